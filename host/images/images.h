// The parts of libtessera_images.so, each over OpenImageIO.
#pragma once

#include <memory>

#include "image_library.h"

namespace tessera::host {

// The texture service's lookups through an OpenImageIO TextureSystem (textures.cpp).
std::unique_ptr<TextureBackend> oiioTextures(RixMessages* messages);

}  // namespace tessera::host
