#include "image_library.h"

#include <dlfcn.h>

#include <filesystem>

#include "plugin.h"

namespace tessera::host {

namespace {

// libtessera_images.so beside this runtime library, wherever it is: in the build tree and in an
// installed (and moved) prefix alike.
std::string modulePath() {
    Dl_info self{};
    std::error_code ec;
    std::filesystem::path library;
    if (dladdr(reinterpret_cast<const void*>(&modulePath), &self) != 0 && self.dli_fname)
        library = std::filesystem::canonical(self.dli_fname, ec);
    const std::filesystem::path folder = library.empty() || ec ? "." : library.parent_path();
    return (folder / "libtessera_images.so").string();
}

struct Loaded {
    const ImageLibrary* library = nullptr;
    std::string error;
};

Loaded load() {
    const std::string path = modulePath();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return {nullptr, "cannot load the image library: " + std::string(dlerror())};
    using Entry = const ImageLibrary* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, "tesseraImageLibrary"));
    const ImageLibrary* library = entry ? entry() : nullptr;
    if (!library) return {nullptr, path + ": not tessera's image library (no tesseraImageLibrary)"};
    return {library, ""};  // stays loaded for the life of the process
}

}  // namespace

const ImageLibrary& imageLibrary() {
    static const Loaded loaded = load();
    if (!loaded.library) throw Error(loaded.error);
    return *loaded.library;
}

}  // namespace tessera::host
