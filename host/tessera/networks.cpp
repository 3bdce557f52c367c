// tessera networks: the shading networks a scene file holds, one line each, and what keeps each
// from rendering (node types with no plug-in, references that lead nowhere).
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "command_line.h"
#include "commands.h"
#include "host.h"
#include "messages.h"
#include "network_file.h"
#include "output.h"

namespace tessera::cli {

namespace {

// CLI11 fills these options during parsing, and networks() reads them when main runs the command.
// The run reads the scene, builds a host, checks each network against it and gathers the whole
// listing in one string, so an exception before the write leaves no partial listing.
struct NetworksOptions {
    std::string path;
    std::vector<std::string> pluginPath;
    bool json = false;
};

// The separator goes in only once out holds text: "a" and "b" with ", " give "a, b", and an empty
// list gives "".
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

using Json = nlohmann::ordered_json;

Json jsonNetwork(const host::NetworkFile& file, std::size_t index, host::Host& host) {
    const host::ShadingNetwork& n = file.networks[index];
    const host::NetworkCheck check = host::checkNetwork(n, host);
    Json nodes = Json::array();
    // Each inner pair that starts with a string becomes a key and its value, so a node is an
    // object such as {"handle": "x", "type": "PxrRemap"}.
    for (const host::PatternStatement& p : n.patterns)
        nodes.push_back({{"handle", p.handle}, {"type", p.type}});
    Json j;
    j["name"] = host::networkName(file, index);
    j["identifier"] = n.identifier;
    j["bxdf"] = n.bxdf;
    j["bxdfType"] = n.bxdfType;
    j["origin"] = n.origin;
    j["nodes"] = nodes;
    j["consumes"] = n.consumed;
    j["missingTypes"] = check.missingTypes;
    j["dangling"] = check.dangling;
    return j;
}

int networks(const NetworksOptions& o) {
    host::NetworkFile file;
    try {
        file = host::readNetworkFile(o.path);
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
    // Built after the scene is read, because the file itself takes part in the plug-in search
    // path.
    host::Host host(
        host::pluginSearchPath(file, host::defaultSearchPath(checkedPluginPath(o.pluginPath))));
    // Warnings and the skipped note are reported in both modes; the JSON object repeats them.
    for (const std::string& w : file.warnings) report("tessera: " + w);
    if (!file.skipped.empty()) report("tessera: " + file.path + ": " + file.skipped);
    std::string out;
    if (o.json) {
        Json j;
        j["scene"] = file.path;
        j["networks"] = Json::array();
        for (std::size_t k = 0; k < file.networks.size(); ++k)
            j["networks"].push_back(jsonNetwork(file, k, host));
        j["warnings"] = file.warnings;
        j["skipped"] = file.skipped;
        // -1 keeps the object on one line, and replace turns invalid UTF-8 into U+FFFD where dump
        // would otherwise throw.
        out = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    } else {
        // describeNetwork's text fills the four columns between network and problems, so its tabs
        // must stay in step with this header.
        out = "network\tidentifier\tbxdf\tnodes\tconsumes\tproblems\n";
        for (std::size_t k = 0; k < file.networks.size(); ++k) {
            const std::string name = host::networkName(file, k);
            out += (name.empty() ? "-" : host::printable(name)) + "\t" +
                   host::describeNetwork(file.networks[k]) + "\t" +
                   problems(host::checkNetwork(file.networks[k], host)) + "\n";
        }
    }
    writeStdout(out);
    // Closes stdout, so nothing may be written there afterwards; a late write error throws before
    // 0 is returned.
    finishStdout();
    return 0;
}

}  // namespace

Command addNetworksCommand(CLI::App& app) {
    // Parsing writes through references into these options after this function has returned; the
    // returned lambda's shared pointer keeps them alive until then and through the run.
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
