// tessera bake: a UDIM set baked on a Dask cluster. The work is the Python module's
// (tessera.distributed), which this runs with every argument as given, in Debian's python3 with
// the module that belongs to this tessera: the build tree's, or the one installed beside it.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"

namespace tessera::cli {

namespace {

namespace fs = std::filesystem;

#ifdef TESSERA_PYTHON
// The folder holding the tessera package: a program of the build tree uses the build tree's,
// an installed one PREFIX/lib/python3/dist-packages, wherever PREFIX is now.
std::string packageFolder() {
    std::error_code ec;
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    const std::string build = std::string(TESSERA_BUILD_DIR) + "/";
    if (ec || self.string().rfind(build, 0) == 0) return TESSERA_PYTHON_BUILD_DIR;
    return (self.parent_path().parent_path() / TESSERA_INSTALL_PYTHON_DIR)
        .lexically_normal()
        .string();
}

[[noreturn]] void runPython(const std::vector<std::string>& args) {
    const char* old = std::getenv("PYTHONPATH");
    const std::string path = packageFolder() + (old && *old ? std::string(":") + old : "");
    ::setenv("PYTHONPATH", path.c_str(), 1);
    std::vector<std::string> line = {TESSERA_PYTHON, "-m", "tessera.distributed"};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : line) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(TESSERA_PYTHON, argv.data());
    throw Failure(1,
                  std::string("bake: cannot run ") + TESSERA_PYTHON + ": " + std::strerror(errno));
}
#else
[[noreturn]] void runPython(const std::vector<std::string>&) {
    throw Failure(1, "bake: this tessera was built without its Python module (TESSERA_PYTHON)");
}
#endif

}  // namespace

Command addBakeCommand(CLI::App& app) {
    CLI::App* c = app.add_subcommand(
        "bake",
        "Bakes a network into a UDIM set of textures, split into tiles that run on a Dask "
        "cluster or on this machine (tessera bake --help tells its options).");
    // Every argument, --help included, is the Python command's to read.
    c->prefix_command();
    c->set_help_flag();
    c->allow_extras();
    c->fallthrough(false);  // not even tessera's own options: Python reads them all
    return [c] {
        runPython(c->remaining());
        return 1;
    };
}

}  // namespace tessera::cli
