// Writing a network back as RIB: what parseNetworkText reads, so that a network built or changed
// in memory can be saved, or sent to another process, and read back to the same statements.
#include <cstdio>

#include "network_file.h"

namespace tessera::host {

namespace {

// A RIB string: quotes and backslashes escaped, control characters as octal escapes.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\', out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// 17 significant digits read back to the same double, so the value the node gets is unchanged.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string declaration(const ParamAssignment& a) {
    std::string d = a.reference ? "reference " + a.type : a.type;
    if (a.arraySize >= 0) d += "[" + std::to_string(a.arraySize) + "]";
    return quoted(d + " " + a.name);
}

std::string values(const ParamAssignment& a) {
    std::string out = "[";
    for (const std::string& s : a.strings) out += (out.size() > 1 ? " " : "") + quoted(s);
    for (double v : a.numbers) out += (out.size() > 1 ? " " : "") + number(v);
    return out + "]";
}

std::string statement(const char* kind, const std::string& type, const std::string& handle,
                      const std::vector<ParamAssignment>& params, const std::string& indent) {
    std::string out = indent + kind + " " + quoted(type) + " " + quoted(handle);
    for (const ParamAssignment& a : params)
        out += "\n" + indent + "    " + declaration(a) + " " + values(a);
    return out + "\n";
}

}  // namespace

std::string networkText(const NetworkFile& file) {
    std::string out = "##RenderMan RIB\nversion 3.04\n";
    if (file.pluginSearchPath)
        out +=
            "Option \"searchpath\" \"string rixplugin\" [" + quoted(*file.pluginSearchPath) + "]\n";
    if (file.textureSearchPath)
        out +=
            "Option \"searchpath\" \"string texture\" [" + quoted(*file.textureSearchPath) + "]\n";
    for (const ParamAssignment& a : file.userOptions)
        out += "Option \"user\" " + declaration(a) + " " + values(a) + "\n";
    if (file.networks.empty()) return out;
    const ShadingNetwork& n = file.networks.front();
    // A named network, or one a Bxdf consumes, lives in an attribute block of its own, as a scene
    // holds it; a bare list of patterns at the top level, as a network file does.
    const bool block = !n.identifier.empty() || !n.bxdf.empty();
    const std::string indent = block ? "    " : "";
    if (block) out += "AttributeBegin\n";
    if (!n.identifier.empty())
        out += indent + "Attribute \"identifier\" \"string name\" [" + quoted(n.identifier) + "]\n";
    for (const PatternStatement& p : n.patterns)
        out += statement("Pattern", p.type, p.handle, p.params, indent);
    if (!n.bxdf.empty()) out += statement("Bxdf", n.bxdfType, n.bxdf, n.bxdfParams, indent);
    if (block) out += "AttributeEnd\n";
    return out;
}

}  // namespace tessera::host
