// JSON text as the commands write it (tessera info --json, tessera networks --json).
#pragma once

#include <cstdio>
#include <string>

namespace tessera::cli {

// A JSON string: quotes and backslashes escaped, control characters as \u escapes.
inline std::string jsonString(const std::string& s) {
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

}  // namespace tessera::cli
