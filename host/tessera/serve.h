// tessera serve: a web page for look development. It lists the networks under one folder, shows
// each node's inputs as its declaration describes them, and renders previews of an output with
// changed values through the same session and render path as tessera render.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"

namespace tessera::cli {

// A path the page names, relative to the served folder, resolved inside it: nullopt for an
// empty, absolute or ".." path, a NUL, or one that leads out of root through a symbolic link.
// root must be canonical. A path that does not exist yet resolves when its folder is inside.
std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& root,
                                                   const std::string& relative);

// Whether an address is the loopback (127.0.0.0/8, ::1 or localhost): anything else lets other
// machines read the folder's networks, which serve warns about.
bool isLoopback(const std::string& address);

}  // namespace tessera::cli
