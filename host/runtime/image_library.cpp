#include "image_library.h"

#include <dlfcn.h>

#include <filesystem>

#include "plugin.h"

namespace tessera::host {

namespace {

// A module beside this runtime library, wherever it is: in the build tree and in an installed
// (and moved) prefix alike.
std::string modulePath(const char* file) {
    Dl_info self{};
    std::error_code ec;
    std::filesystem::path library;
    if (dladdr(reinterpret_cast<const void*>(&modulePath), &self) != 0 && self.dli_fname)
        library = std::filesystem::canonical(self.dli_fname, ec);
    const std::filesystem::path folder = library.empty() || ec ? "." : library.parent_path();
    return (folder / file).string();
}

template <class Library>
struct Loaded {
    const Library* library = nullptr;
    std::string error;
};

// The module's library, from its one entry point; what names it in an error.
template <class Library>
Loaded<Library> load(const char* file, const char* entryName, const char* what) {
    const std::string path = modulePath(file);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return {nullptr, "cannot load the " + std::string(what) + ": " + dlerror()};
    using Entry = const Library* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, entryName));
    const Library* library = entry ? entry() : nullptr;
    if (!library) return {nullptr, path + ": not tessera's " + what + " (no " + entryName + ")"};
    return {library, ""};  // stays loaded for the life of the process
}

}  // namespace

const ImageLibrary& imageLibrary() {
    static const auto loaded =
        load<ImageLibrary>("libtessera_images.so", "tesseraImageLibrary", "image library");
    if (!loaded.library) throw Error(loaded.error);
    return *loaded.library;
}

const ExrLibrary& exrLibrary() {
    static const auto loaded =
        load<ExrLibrary>("libtessera_exr.so", "tesseraExrLibrary", "EXR library");
    if (!loaded.library) throw Error(loaded.error);
    return *loaded.library;
}

}  // namespace tessera::host
