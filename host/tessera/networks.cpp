// tessera networks: the shading networks a scene file holds, one line each.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "command_line.h"
#include "commands.h"
#include "messages.h"
#include "network_file.h"
#include "output.h"

namespace tessera::cli {

namespace {

int networks(const std::string& path) {
    host::NetworkFile file;
    try {
        file = host::readNetworkFile(path);
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
    for (const std::string& w : file.warnings)
        std::fprintf(stderr, "tessera: %s\n", host::printable(w).c_str());
    if (!file.skipped.empty())
        std::fprintf(stderr, "tessera: %s: %s\n", host::printable(file.path).c_str(),
                     host::printable(file.skipped).c_str());
    std::string rows = "identifier\tbxdf\tnodes\tconsumes\n";
    for (const host::ShadingNetwork& n : file.networks) rows += host::describeNetwork(n) + "\n";
    writeStdout(rows);
    finishStdout();
    return 0;
}

}  // namespace

Command addNetworksCommand(CLI::App& app) {
    auto path = std::make_shared<std::string>();
    CLI::App* c = app.add_subcommand(
        "networks",
        "Lists the shading networks of a scene file: identifier, Bxdf, node count and the "
        "outputs the Bxdf consumes, one per line.");
    c->footer(kHelpFooter);
    c->add_option("scene", *path, "the scene file (RIB, plain or gzip)")
        ->required()
        ->type_name("SCENE.rib");
    return [path] { return networks(*path); };
}

}  // namespace tessera::cli
