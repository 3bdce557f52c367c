/*
 * Words a byte count for people and builds from it the one error text used when memory runs out.
 */
#include "memory.h"

#include <cstdio>
#include <limits>

namespace tessera::host {

std::string byteCount(std::size_t bytes) {
    if (bytes == std::numeric_limits<std::size_t>::max()) return "more than the address space";
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Divides by 1024 until the value fits its unit: 1536 gives "1.5 KB", 65536 gives "64 KB",
    // with a decimal only below 10.
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    for (; value >= 1024.0 && unit < 5; ++unit) value /= 1024.0;
    char text[32];
    std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

Error outOfMemory(const std::string& what, std::size_t bytes) {
    return Error("out of memory while " + what + " (" + byteCount(bytes) + ")");
}

}  // namespace tessera::host
