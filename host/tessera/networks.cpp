// tessera networks: the shading networks a scene file holds, one line each, and what keeps each
// from rendering (node types with no plug-in, references that lead nowhere).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "command_line.h"
#include "commands.h"
#include "host.h"
#include "json.h"
#include "messages.h"
#include "network_file.h"
#include "output.h"

namespace tessera::cli {

namespace {

struct NetworksOptions {
    std::string path;
    std::vector<std::string> pluginPath;
    bool json = false;
};

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

// "-", or "no plug-in: PxrRemap; leads nowhere: x:resultF (no node 'x')".
std::string problems(const host::NetworkCheck& c) {
    std::string text;
    if (!c.missingTypes.empty()) text = "no plug-in: " + joined(c.missingTypes, ", ");
    if (!c.dangling.empty())
        text +=
            (text.empty() ? "" : "; ") + std::string("leads nowhere: ") + joined(c.dangling, ", ");
    return text.empty() ? "-" : host::printable(text);
}

std::string jsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items) out += (out.size() > 1 ? ", " : "") + jsonString(item);
    return out + "]";
}

std::string jsonNetwork(const host::NetworkFile& file, std::size_t index, host::Host& host) {
    const host::ShadingNetwork& n = file.networks[index];
    const host::NetworkCheck check = host::checkNetwork(n, host);
    std::string nodes;
    for (const host::PatternStatement& p : n.patterns)
        nodes += std::string(nodes.empty() ? "" : ", ") + "{\"handle\": " + jsonString(p.handle) +
                 ", \"type\": " + jsonString(p.type) + "}";
    return "{\"name\": " + jsonString(host::networkName(file, index)) +
           ", \"identifier\": " + jsonString(n.identifier) + ", \"bxdf\": " + jsonString(n.bxdf) +
           ", \"bxdfType\": " + jsonString(n.bxdfType) + ", \"origin\": " + jsonString(n.origin) +
           ", \"nodes\": [" + nodes + "], \"consumes\": " + jsonList(n.consumed) +
           ", \"missingTypes\": " + jsonList(check.missingTypes) +
           ", \"dangling\": " + jsonList(check.dangling) + "}";
}

int networks(const NetworksOptions& o) {
    host::NetworkFile file;
    try {
        file = host::readNetworkFile(o.path);
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
    host::Host host(
        host::pluginSearchPath(file, host::defaultSearchPath(checkedPluginPath(o.pluginPath))));
    for (const std::string& w : file.warnings)
        std::fprintf(stderr, "tessera: %s\n", host::printable(w).c_str());
    if (!file.skipped.empty())
        std::fprintf(stderr, "tessera: %s: %s\n", host::printable(file.path).c_str(),
                     host::printable(file.skipped).c_str());
    std::string out;
    if (o.json) {
        out = "{\"scene\": " + jsonString(file.path) + ", \"networks\": [";
        for (std::size_t k = 0; k < file.networks.size(); ++k)
            out += (k ? ", " : "") + jsonNetwork(file, k, host);
        out += "], \"warnings\": " + jsonList(file.warnings) +
               ", \"skipped\": " + jsonString(file.skipped) + "}\n";
    } else {
        out = "network\tidentifier\tbxdf\tnodes\tconsumes\tproblems\n";
        for (std::size_t k = 0; k < file.networks.size(); ++k) {
            const std::string name = host::networkName(file, k);
            out += (name.empty() ? "-" : host::printable(name)) + "\t" +
                   host::describeNetwork(file.networks[k]) + "\t" +
                   problems(host::checkNetwork(file.networks[k], host)) + "\n";
        }
    }
    writeStdout(out);
    finishStdout();
    return 0;
}

}  // namespace

Command addNetworksCommand(CLI::App& app) {
    auto o = std::make_shared<NetworksOptions>();
    CLI::App* c = app.add_subcommand(
        "networks",
        "Lists the shading networks of a scene file, one per line: the name --network takes, "
        "identifier, Bxdf, node count, the outputs the Bxdf consumes, and what keeps it from "
        "rendering (node types with no plug-in, references that lead nowhere).");
    c->footer(kHelpFooter);
    c->add_option("scene", o->path, "the scene file (RIB, plain or gzip)")
        ->required()
        ->type_name("SCENE.rib");
    c->add_flag("--json", o->json, "the networks as one JSON object");
    addPluginPathOption(c, &o->pluginPath);
    return [o] { return networks(*o); };
}

}  // namespace tessera::cli
