/*
 * Turns a node type name into an opened plug-in and checks the parameter table that a plug-in
 * hands over. defaultSearchPath puts the folders together; PluginRegistry::load walks them in
 * order, opens the first matching .so, takes its two entry points and keeps the result in
 * m_loaded, where later calls for the same type find it. A search without a match ends in an Error
 * that lists the folders and, through availableIn and didYouMean, may offer a near name.
 * validateParamTable stands apart: it takes a bare table and throws at the first broken rule.
 */
#include "plugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace tessera::host {

namespace fs = std::filesystem;

PluginLibrary::PluginLibrary(std::string type, std::string path, CreateRixPatternFunc createFn,
                             DestroyRixPatternFunc destroyFn)
    : m_type(std::move(type)), m_path(std::move(path)), m_create(createFn), m_destroy(destroyFn) {}

namespace {

// Empty parts are dropped: "a::b" gives "a", nothing between the colons, then "b". After the last
// part start is size + 1, which ends the loop. A null list, as getenv gives for an unset variable,
// adds nothing.
void appendColonList(std::vector<std::string>& out, const char* list) {
    if (!list) return;
    std::string s(list);
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t end = std::min(s.find(':', start), s.size());
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

// Levenshtein distance, letter case aside, held in a single row. Before its update row[j] still
// belongs to the previous prefix of a, and diag keeps the value up and to the left, which the row
// has already overwritten. "sed" against "seed" gives 1.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            const bool same = std::tolower(a[i - 1]) == std::tolower(b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string didYouMean(const std::string& name, const std::vector<std::string>& candidates) {
    std::string best;
    // One above the largest distance accepted, since the test below is strict: "sed" allows max(2,
    // 1) = 2 edits, a name of 12 letters allows 4. On a tie the earlier candidate stays.
    std::size_t bestDistance = std::max<std::size_t>(2, name.size() / 3) + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t d = editDistance(name, candidate);
        if (d < bestDistance) bestDistance = d, best = candidate;
    }
    return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

std::string ownPluginDir() {
    // Where this runtime library is, not the program that loaded it: tessera and the Python
    // module (loaded by python3, wherever that is) find the same plug-ins.
    Dl_info self{};
    std::error_code ec;
    fs::path library;
    if (dladdr(reinterpret_cast<const void*>(&ownPluginDir), &self) != 0 && self.dli_fname)
        library = fs::canonical(self.dli_fname, ec);
    // This second try sets ec afresh, so the test of ec further down tells whether both ways
    // failed.
    if (library.empty() || ec) library = fs::read_symlink("/proc/self/exe", ec);
#ifdef TESSERA_BUILD_DIR
    // The runtime of the build tree (tessera, the tests, the module) uses the plug-ins built
    // beside it.
    const std::string build = std::string(TESSERA_BUILD_DIR) + "/";
    // The slash at the end of build keeps a sibling folder such as build2 from matching.
    if (ec || library.string().rfind(build, 0) == 0) return TESSERA_BUILD_PLUGIN_DIR;
#endif
    // An installed runtime: PREFIX/lib/libtessera_runtime.so uses PREFIX/lib/plugins, wherever
    // PREFIX is now.
    return (library.parent_path().parent_path() / TESSERA_INSTALL_PLUGIN_DIR)
        .lexically_normal()
        .string();
}

std::vector<std::string> defaultSearchPath(const std::vector<std::string>& first) {
    std::vector<std::string> path = first;
    appendColonList(path, std::getenv("TESSERA_PLUGIN_PATH"));
    appendColonList(path, std::getenv("RMAN_RIXPLUGINPATH"));
    path.push_back(ownPluginDir());
    return path;
}

PluginRegistry::PluginRegistry(std::vector<std::string> searchPath)
    : m_searchPath(std::move(searchPath)) {}

namespace {

// Plug-ins resolve the host's symbols (the unique-string table, the standard names) against the
// libraries loaded globally. A program linked with the runtime has it there; a module loaded
// privately (Python imports extensions with RTLD_LOCAL) has not, so the runtime makes itself
// global before the first plug-in is opened.
void makeRuntimeGlobal() {
    // The initialiser of a static runs once, also when several threads arrive together.
    // RTLD_NOLOAD loads nothing new: it only gives the library already in memory the global flag.
    static const bool done = [] {
        Dl_info self{};
        if (dladdr(reinterpret_cast<const void*>(&makeRuntimeGlobal), &self) != 0 && self.dli_fname)
            dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
        return true;
    }();
    (void)done;
}

}  // namespace

std::shared_ptr<const PluginLibrary> PluginRegistry::load(const std::string& type) {
    // Held through dlopen and the insertion, so two threads asking for one type open it once and
    // share the entry.
    std::lock_guard<std::mutex> lock(m_mutex);
    makeRuntimeGlobal();
    for (const auto& lib : m_loaded)
        if (lib->type() == type) return lib;

    // A type that is not a bare file name is not looked up, but the loop still runs to gather the
    // folders for the message.
    const bool plainName =
        !type.empty() && type.find('/') == std::string::npos && type != "." && type != "..";
    std::string looked;
    for (const std::string& dir : m_searchPath) {
        looked += (looked.empty() ? "" : ":") + dir;
        if (!plainName) continue;
        const fs::path file = fs::path(dir) / (type + ".so");
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;

        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A file that is found but does not load ends the search. Later folders are not tried, so
        // a broken plug-in is reported rather than hidden by another of the same name.
        if (!handle) throw Error(file.string() + ": cannot load: " + dlerror());
        auto create = reinterpret_cast<CreateRixPatternFunc>(dlsym(handle, "CreateRixPattern"));
        auto destroy = reinterpret_cast<DestroyRixPatternFunc>(dlsym(handle, "DestroyRixPattern"));
        if (!create || !destroy)
            throw Error(file.string() +
                        ": not a pattern plug-in (expected CreateRixPattern and "
                        "DestroyRixPattern)");
        auto lib = std::make_shared<const PluginLibrary>(type, file.string(), create, destroy);
        m_loaded.push_back(lib);
        return lib;
    }
    throw Error("unknown node type '" + type + "' (no " + type + ".so in " +
                (looked.empty() ? std::string("an empty search path") : looked) + ")" +
                didYouMean(type, availableIn(m_searchPath)));
}

std::vector<std::string> PluginRegistry::available() const { return availableIn(m_searchPath); }

std::vector<std::string> availableIn(const std::vector<std::string>& searchPath) {
    std::set<std::string> types;
    for (const std::string& dir : searchPath) {
        std::error_code ec;
        // A folder that cannot be opened sets ec and is passed over. A name like x.so.1 has the
        // extension .1 and is left out.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".so" && it->is_regular_file(ec))
                types.insert(it->path().stem().string());
    }
    return {types.begin(), types.end()};
}

namespace {

bool knownType(int t) {
    switch (t) {
        case k_RixSCInteger:
        case k_RixSCFloat:
        case k_RixSCColor:
        case k_RixSCPoint:
        case k_RixSCVector:
        case k_RixSCNormal:
        case k_RixSCString:
        case k_RixSCStructBegin:
        case k_RixSCStructEnd:
            return true;
        default:
            return false;
    }
}

}  // namespace

int validateParamTable(const RixSCParamInfo* table, const std::string& library) {
    constexpr int kMaxEntries = 4096;
    auto fail = [&](int id, const std::string& what) -> int {
        throw Error(library + ": parameter table entry " + std::to_string(id) + ": " + what);
    };
    if (!table) throw Error(library + ": GetParamTable returned no table");

    bool inputsStarted = false;
    // Name of the struct being read, null outside one. One pointer is enough because structs may
    // not nest.
    const char* openStruct = nullptr;
    for (int id = 0; id < kMaxEntries; ++id) {
        const RixSCParamInfo& e = table[id];
        // Tested before the type check, as knownType refuses the terminator's code.
        if (e.type == k_RixSCInvalidType) {
            if (openStruct) fail(id, std::string("struct '") + openStruct + "' is never closed");
            return id;
        }
        const std::string name = e.name.CStr();
        if (name.empty()) fail(id, "has no name");
        if (!knownType(e.type))
            fail(id, "'" + name + "' has unknown type code " + std::to_string(e.type));
        if (e.access != k_RixSCInput && e.access != k_RixSCOutput)
            fail(id, "'" + name + "' has access " + std::to_string(e.access) + ", expected 0 or 1");
        if (e.arraySize < -1)
            fail(id, "'" + name + "' has array length " + std::to_string(e.arraySize));
        // Struct begin and end entries pass through here as well, so their access must keep the
        // order too.
        if (e.access == k_RixSCInput)
            inputsStarted = true;
        else if (inputsStarted)
            fail(id, "output '" + name + "' follows an input; outputs come first");

        if (e.type == k_RixSCStructBegin) {
            if (openStruct)
                fail(id, "struct '" + name + "' opens inside struct '" + openStruct + "'");
            if (e.customtype.Empty()) fail(id, "struct '" + name + "' has no struct type name");
            openStruct = e.name.CStr();
        } else if (e.type == k_RixSCStructEnd) {
            if (!openStruct || name != openStruct)
                fail(id, "struct end '" + name + "' does not close an open struct of that name");
            openStruct = nullptr;
        }
    }
    throw Error(library + ": parameter table has no terminating entry within " +
                std::to_string(kMaxEntries) + " entries");
}

}  // namespace tessera::host
