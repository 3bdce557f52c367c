// libFuzzer target: any text through the network-file reader. It must never crash, hang or read
// out of bounds, and every complaint must be the reader's own Error (file:line:column and what
// was expected), never another exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const tessera::host::NetworkFile file = tessera::host::parseNetworkText(text, "fuzz.rib");
        tessera::host::pluginSearchPath(file, {"/defaults"});
        for (const tessera::host::ShadingNetwork& n : file.networks)
            tessera::host::describeNetwork(n);
        if (!file.networks.empty()) tessera::host::chooseNetwork(file, file.networks[0].name());
        tessera::host::RenderState state;
        tessera::host::applyUserOptions(file, state);
    } catch (const tessera::host::Error& e) {
        if (std::string(e.what()).rfind("fuzz.rib", 0) != 0) std::abort();  // unplaced complaint
    } catch (...) {
        std::abort();
    }
    return 0;
}
