// libFuzzer target: any text through the network-file reader. It must never crash, hang or read
// out of bounds, and every complaint must be the reader's own Error (file:line:column and what
// was expected), never another exception. The read limits are small, so that inputs of a few
// kilobytes reach each of them; gzip content (a bomb) is read as a file, as tessera reads one.
// Every input is also read in its binary RIB form (binaryForm below): an input that reads must
// read the same in binary, to the same statements and values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "network_file.h"
#include "numbers.h"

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

void byte(std::string& out, int b) { out += static_cast<char>(b); }

void bigEndian(std::string& out, std::uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) byte(out, static_cast<int>((v >> (8 * k)) & 0xff));
}

void binaryString(std::string& out, const std::string& s) {
    if (s.size() < 16) {
        byte(out, 0220 + static_cast<int>(s.size()));
    } else {
        byte(out, 0243);
        bigEndian(out, s.size(), 4);
    }
    out += s;
}

// The input with each token binary-encoded: words as defined requests, plain strings as encoded
// strings, numbers as doubles (the very value the ASCII reader makes of them), brackets as they
// are, comments dropped. Empty when the input has what this simple encoder does not write
// (escapes, text that is no token, more than 256 request names).
std::string binaryForm(const std::string& text) {
    std::string out;
    std::map<std::string, int> requests;
    std::size_t k = 0;
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    while (k < text.size()) {
        const char c = text[k];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++k;
        } else if (c == '#') {
            while (k < text.size() && text[k] != '\n') ++k;
        } else if (c == '[' || c == ']') {
            out += c, ++k;
        } else if (c == '"') {
            const std::size_t close = text.find('"', k + 1);
            const std::string s = text.substr(k + 1, close - k - 1);
            if (close == std::string::npos || s.find('\\') != std::string::npos ||
                s.find('\0') != std::string::npos)
                return "";
            binaryString(out, s);
            k = close + 1;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t end = k;
            while (std::isalnum(static_cast<unsigned char>(at(end))) || at(end) == '_') ++end;
            const std::string word = text.substr(k, end - k);
            auto found = requests.find(word);
            if (found == requests.end()) {
                if (requests.size() == 256) return "";
                found = requests.emplace(word, static_cast<int>(requests.size())).first;
                byte(out, 0314), byte(out, found->second);
                binaryString(out, word);
            }
            byte(out, 0246), byte(out, found->second);
            k = end;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' ||
                   c == '.') {
            std::size_t end = k;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
                   text[end] != '[' && text[end] != ']' && text[end] != '"' && text[end] != '#')
                ++end;
            double v = 0;
            if (tessera::host::readNumber(text.substr(k, end - k), &v) !=
                tessera::host::NumberText::Number)
                return "";
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            byte(out, 0245);
            bigEndian(out, bits, 8);
            k = end;
        } else {
            return "";
        }
    }
    return out;
}

// What a read made, less where each thing was written: the networks, the options, the file's
// first network as text.
std::string statements(const tessera::host::NetworkFile& file) {
    std::string out = tessera::host::networkText(file);
    for (std::size_t k = 0; k < file.networks.size(); ++k)
        out += tessera::host::networkName(file, k) + "\t" +
               tessera::host::describeNetwork(file.networks[k]) + "\n";
    return out + file.skipped;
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
        if (!gzip) {
            const std::string binary = binaryForm(text);
            if (!binary.empty()) {
                // A binary number takes more bytes than its digits.
                tessera::host::ReadLimits wider = limits;
                wider.bytes = limits.bytes * 16;
                const tessera::host::NetworkFile again =
                    tessera::host::parseNetworkText(binary, "binary.rib", wider);
                if (statements(again) != statements(file)) std::abort();
            }
        }
        // The name each network is listed by chooses that network and no other.
        for (std::size_t k = 0; k < file.networks.size(); ++k)
            if (&tessera::host::chooseNetwork(file, tessera::host::networkName(file, k)) !=
                &file.networks[k])
                std::abort();
        tessera::host::RenderState state;
        tessera::host::applyUserOptions(file, state);
    } catch (const tessera::host::Error& e) {
        if (std::string(e.what()).rfind(path, 0) != 0) std::abort();  // unplaced complaint
    } catch (...) {
        std::abort();
    }
    return 0;
}
