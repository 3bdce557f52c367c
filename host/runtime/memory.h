// How the host words running out of memory, the same for every part of it: what it was doing and
// how much it asked for.
#pragma once

#include <cstddef>
#include <string>

#include "plugin.h"

namespace tessera::host {

// A size for people: "512 bytes", "64 KB", "1.5 GB" (units of 1024).
std::string byteCount(std::size_t bytes);

// The error "out of memory while <what> (<how much>)", for a std::bad_alloc met while doing what.
Error outOfMemory(const std::string& what, std::size_t bytes);

}  // namespace tessera::host
