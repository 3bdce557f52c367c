// tessera networks: the shading networks a scene file holds, one line each.
#include <cstdio>

#include "command_line.h"
#include "commands.h"
#include "network_file.h"

namespace tessera::cli {

int networksCommand(const std::vector<std::string>& args) {
    const ParsedArgs a = parseArgs("networks", args, {});
    if (a.positional.size() != 1) throw usage("networks: expected one scene file");
    host::NetworkFile file;
    try {
        file = host::readNetworkFile(a.positional[0]);
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
    for (const std::string& w : file.warnings) std::fprintf(stderr, "tessera: %s\n", w.c_str());
    if (!file.skipped.empty())
        std::fprintf(stderr, "tessera: %s: %s\n", file.path.c_str(), file.skipped.c_str());
    std::printf("identifier\tbxdf\tnodes\tconsumes\n");
    for (const host::ShadingNetwork& n : file.networks)
        std::printf("%s\n", host::describeNetwork(n).c_str());
    return 0;
}

}  // namespace tessera::cli
