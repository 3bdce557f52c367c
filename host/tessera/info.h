// What tessera nodes and tessera info tell of the node types, for the commands and the Python
// module alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host.h"

namespace tessera::cli {

// A node type found on the search path: its name, plug-in and Args file ("" when it has none).
struct NodeFound {
    std::string name, path, args;
};

// The node types on the registry's search path that load as pattern plug-ins, sorted; each file
// that does not load is told to skipped with the reason.
std::vector<NodeFound> findNodes(host::PluginRegistry& registry,
                                 const std::function<void(const std::string&)>& skipped);

// A node as tessera info --json describes it: one JSON object and a newline. Failure(1) for a
// type that does not load. Silences the host's messages (the probe's runs make nodes speak).
std::string nodeInfoJson(host::Host& host, const std::string& type);

// The same as an artist reads it, or the plug-in's table exactly (raw).
std::string nodeInfoText(host::Host& host, const std::string& type, bool raw);

}  // namespace tessera::cli
