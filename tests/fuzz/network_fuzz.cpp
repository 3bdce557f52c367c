// libFuzzer target: any text through the network-file reader. It must never crash, hang or read
// out of bounds, and every complaint must be the reader's own Error (file:line:column and what
// was expected), never another exception. The read limits are small, so that inputs of a few
// kilobytes reach each of them; gzip content (a bomb) is read as a file, as tessera reads one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "network_file.h"

namespace {

tessera::host::ReadLimits smallLimits() {
    tessera::host::ReadLimits l;
    l.archiveReads = 100;
    l.bytes = 1 << 20;
    l.tokenBytes = 4096;
    l.arrayValues = 1000;
    l.nesting = 100;
    l.searchPathBytes = 4096;
    return l;
}

// The input as a file of its own, for the gzip reader.
std::string asFile(const std::string& text) {
    static const std::string path =
        "/tmp/tessera-network-fuzz-" + std::to_string(::getpid()) + ".rib";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::string path = gzip ? asFile(text) : "fuzz.rib";
    try {
        tessera::host::ReadLimits limits = smallLimits();
        // A file follows ReadArchive; reading none keeps every complaint in the input's own file.
        if (gzip) limits.archiveReads = 0;
        const tessera::host::NetworkFile file =
            gzip ? tessera::host::readNetworkFile(path, limits)
                 : tessera::host::parseNetworkText(text, path, limits);
        tessera::host::pluginSearchPath(file, {"/defaults"});
        for (const tessera::host::ShadingNetwork& n : file.networks)
            tessera::host::describeNetwork(n);
        if (!file.networks.empty()) tessera::host::chooseNetwork(file, file.networks[0].name());
        tessera::host::RenderState state;
        tessera::host::applyUserOptions(file, state);
    } catch (const tessera::host::Error& e) {
        if (std::string(e.what()).rfind(path, 0) != 0) std::abort();  // unplaced complaint
    } catch (...) {
        std::abort();
    }
    return 0;
}
