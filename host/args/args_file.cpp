/*
 * Turns one args XML document into a plain ArgsFile that owns copies of its strings, so nothing
 * refers to the parsed document afterwards. readArgsFile checks that the XML parses and has an
 * <args> root, then walks the pages, with readParam filling one Param per element and tagsOf
 * serving both params and outputs. Only those two checks and a failed load throw ArgsError; absent
 * optional elements and attributes become empty strings or defaults.
 */
#include "args_file.h"

#include <filesystem>

#include <pugixml.hpp>

namespace tessera::args {

namespace {

std::vector<std::string> tagsOf(const pugi::xml_node& node) {
    std::vector<std::string> tags;
    for (const pugi::xml_node& t : node.child("tags").children("tag"))
        tags.push_back(t.attribute("value").as_string());
    return tags;
}

Param readParam(const pugi::xml_node& p, const std::string& page) {
    Param out;
    out.page = page;
    out.name = p.attribute("name").as_string();
    out.label = p.attribute("label").as_string(out.name.c_str());
    out.type = p.attribute("type").as_string();
    out.widget = p.attribute("widget").as_string("default");
    // hasDefault keeps default="" distinct from no default at all, since dflt is empty in both
    // cases.
    if (const pugi::xml_attribute d = p.attribute("default"))
        out.hasDefault = true, out.dflt = d.value();
    if (p.attribute("isDynamicArray").as_int(0) == 1) out.arraySize = 0;
    // Read after isDynamicArray so that an explicit size wins: isDynamicArray="1" with
    // arraySize="4" ends as 4, not 0.
    if (const pugi::xml_attribute n = p.attribute("arraySize")) out.arraySize = n.as_int(-1);
    // A missing attribute means connectable, but the match is exact: "true" or "1" gives false.
    out.connectable = std::string(p.attribute("connectable").as_string("True")) == "True";
    out.min = p.attribute("min").as_string();
    out.max = p.attribute("max").as_string();
    if (p.attribute("slider").as_bool(false)) {
        out.sliderMin = p.attribute("slidermin").as_string();
        out.sliderMax = p.attribute("slidermax").as_string();
    }
    for (const pugi::xml_node& s : p.child("hintdict").children("string"))
        out.options.emplace_back(s.attribute("name").as_string(), s.attribute("value").as_string());
    out.tags = tagsOf(p);
    out.help = p.child_value("help");
    return out;
}

}  // namespace

// The first match in file order wins. The pointer refers into params, so it dies with this
// ArgsFile or when params reallocates.
const Param* ArgsFile::find(const std::string& name) const {
    for (const Param& p : params)
        if (p.name == name) return &p;
    return nullptr;
}

ArgsFile readArgsFile(const std::string& path) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    if (!parsed)
        throw ArgsError(path + ": " + parsed.description() + " at byte " +
                        std::to_string(parsed.offset));
    const pugi::xml_node root = doc.child("args");
    if (!root) throw ArgsError(path + ": not an args file (no <args> element)");
    ArgsFile f;
    f.path = path;
    f.shaderType = root.child("shaderType").child("tag").attribute("value").as_string();
    f.help = root.child_value("help");
    // Parameters sit in pages, which may nest, or directly under <args>.
    const auto walk = [&f](const pugi::xml_node& parent, const std::string& page,
                           const auto& self) -> void {
        for (const pugi::xml_node& n : parent.children()) {
            // A param takes the name of its innermost page, not a path: inside B within A, its
            // page is "B".
            const std::string tag = n.name();
            if (tag == "param") f.params.push_back(readParam(n, page));
            if (tag == "page") self(n, n.attribute("name").as_string(), self);
        }
    };
    walk(root, "", walk);
    for (const pugi::xml_node& o : root.children("output"))
        f.outputs.push_back({o.attribute("name").as_string(), tagsOf(o)});
    const pugi::xml_node rfm = root.child("rfmdata");
    f.nodeid = rfm.attribute("nodeid").as_string();
    f.classification = rfm.attribute("classification").as_string();
    return f;
}

// Builds the path without checking that it exists: "lib/Foo.so" gives "lib/Args/Foo.args".
std::string argsPathFor(const std::string& pluginPath) {
    const std::filesystem::path p(pluginPath);
    return (p.parent_path() / "Args" / (p.stem().string() + ".args")).string();
}

}  // namespace tessera::args
