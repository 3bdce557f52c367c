// Args files: the parameter UI and artists' help of a node, in the XML format renderer hosts read
// (Args/<Node>.args beside the plug-ins).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessera::args {

struct ArgsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Param {
    std::string name, label, type, widget, help, page;
    bool hasDefault = false;
    std::string dflt;    // as written: "0.5", "1 0 1", a text
    int arraySize = -1;  // -1 single value, 0 open array (isDynamicArray), n fixed
    bool connectable = false;
    std::string min, max;                                      // empty when not given
    std::string sliderMin, sliderMax;                          // empty without a slider
    std::vector<std::pair<std::string, std::string>> options;  // mapper: label, value
    std::vector<std::string> tags;                             // a struct's tags
};

struct Output {
    std::string name;
    std::vector<std::string> tags;
};

struct ArgsFile {
    std::string path;
    std::string shaderType;  // the shaderType tag: "pattern"
    std::string help;
    std::vector<Param> params;  // in file order, pages flattened
    std::vector<Output> outputs;
    std::string nodeid, classification;

    const Param* find(const std::string& name) const;
};

// Reads and parses path; ArgsError naming the file (and the offset of an XML error) when it
// cannot be read or is not an args document.
ArgsFile readArgsFile(const std::string& path);

// Where a plug-in's args file lives: Args/<Node>.args in the plug-in's folder.
std::string argsPathFor(const std::string& pluginPath);

}  // namespace tessera::args
