// tessera nodes and tessera info: what plug-ins there are, and their parameter tables exactly
// as each plug-in reports them.
#include <cstdio>

#include "command_line.h"
#include "commands.h"
#include "host.h"
#include "network.h"
#include "probe.h"

namespace tessera::cli {

namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string jsonDefault(const host::InputReading& r) {
    if (!r.dflt.present) return "null";
    if (r.dflt.numbers.empty()) return jsonString(r.dflt.text);
    std::string out = "[";
    char number[32];
    for (std::size_t k = 0; k < r.dflt.numbers.size(); ++k) {
        std::snprintf(number, sizeof number, "%s%.9g", k ? ", " : "", double(r.dflt.numbers[k]));
        out += number;
    }
    return out + "]";
}

const char* readName(const host::InputReading& r) {
    return !r.read ? "unread" : r.perPoint ? "per point" : "per batch";
}

}  // namespace

int nodesCommand(const std::vector<std::string>& args) {
    const ParsedArgs a = parseArgs("nodes", args, {{"--plugin-path", 1, true}});
    if (!a.positional.empty()) throw usage("nodes: takes no arguments");
    host::PluginRegistry registry(host::defaultSearchPath(a.all("--plugin-path")));
    // A file is a node type only if it loads as a pattern plug-in; the others are named once.
    for (const std::string& type : registry.available()) {
        try {
            registry.load(type);
            std::printf("%s\n", type.c_str());
        } catch (const host::Error& e) {
            std::fprintf(stderr, "tessera: warning: skipped %s\n", e.what());
        }
    }
    return 0;
}

int infoCommand(const std::vector<std::string>& args) {
    const ParsedArgs a =
        parseArgs("info", args, {{"--json", 0, false}, {"--plugin-path", 1, true}});
    if (a.positional.size() != 1) throw usage("info: expected one node type");
    const std::string type = a.positional[0];
    host::Host h(host::defaultSearchPath(a.all("--plugin-path")));
    h.messages().setSink([](const std::string&) {});  // what the probe runs make nodes say
    host::Network net(h);  // one node, so the table is read exactly as a render would read it
    try {
        net.addNode(type, "info", {});
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
    const host::NetworkNode& n = net.node(0);
    const std::vector<host::InputReading> readings = host::probeInputs(h, type);
    std::string out;
    char line[512];
    if (a.has("--json")) {
        out = "{\"node\": " + jsonString(type) + ", \"params\": [";
        for (int id = 0; id < n.numParams; ++id) {
            const RixSCParamInfo& e = n.table[id];
            std::snprintf(
                line, sizeof line,
                "%s{\"id\": %d, \"name\": %s, \"type\": \"%s\", \"code\": %d, \"access\": \"%s\", "
                "\"arrayLength\": %d, \"structName\": %s, \"default\": %s, \"read\": \"%s\"}",
                id ? ", " : "", id, jsonString(e.name.CStr()).c_str(), host::typeName(e.type),
                static_cast<int>(e.type), e.access == k_RixSCOutput ? "output" : "input",
                e.arraySize, jsonString(e.customtype.CStr()).c_str(),
                jsonDefault(readings[static_cast<std::size_t>(id)]).c_str(),
                e.access == k_RixSCOutput ? "output"
                                          : readName(readings[static_cast<std::size_t>(id)]));
            out += line;
        }
        out += "]}\n";
    } else {
        out = type + "  " + n.library->path() + "\n";
        out += "  id  access  type          code  array  name\n";
        for (int id = 0; id < n.numParams; ++id) {
            const RixSCParamInfo& e = n.table[id];
            const std::string structName =
                e.customtype.Empty() ? "" : std::string(" (") + e.customtype.CStr() + ")";
            std::snprintf(line, sizeof line, "  %2d  %-6s  %-12s  %4d  %5d  %s%s\n", id,
                          e.access == k_RixSCOutput ? "output" : "input", host::typeName(e.type),
                          static_cast<int>(e.type), e.arraySize, e.name.CStr(), structName.c_str());
            out += line;
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace tessera::cli
