// Writes a node's Args file, the XML a renderer's interface reads to draw the node's parameter
// panel, from the node's declaration: the same entries give the host's table, so the two cannot
// drift. A plug-in source compiled with TESSERA_ARGS_WRITER becomes a program that prints its
// node's file (the build does this for every node; see cmake/plugin.cmake).
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "param_decl.h"

namespace tessera::args_writer {

// text with the characters XML reserves escaped; quotes too inside an attribute.
inline std::string escaped(const char* text, bool attribute) {
    std::string out;
    for (const char* c = text; *c; ++c) {
        switch (*c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += attribute ? "&quot;" : "\"";
                break;
            default:
                out += *c;
        }
    }
    return out;
}

// The shortest decimal that reads back as v: 0.8, not 0.800000012; whole numbers as such (20,
// not 2e+01).
inline std::string number(float v) {
    char text[32];
    if (std::fabs(v) < 1e7f && v == static_cast<float>(static_cast<long>(v))) {
        std::snprintf(text, sizeof text, "%s%ld", std::signbit(v) && v == 0.f ? "-" : "",
                      static_cast<long>(v));
        return text;
    }
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, double(v));
        if (std::strtof(text, nullptr) == v) break;
    }
    return text;
}

inline const char* typeName(RixSCType type) {
    switch (type) {
        case k_RixSCInteger:
            return "int";
        case k_RixSCFloat:
            return "float";
        case k_RixSCColor:
            return "color";
        case k_RixSCString:
            return "string";
        case k_RixSCPoint:
            return "point";
        case k_RixSCVector:
            return "vector";
        case k_RixSCNormal:
            return "normal";
        case k_RixSCStructBegin:
            return "struct";
        default:
            return "";
    }
}

inline const char* widgetName(Widget w) {
    switch (w) {
        case Widget::CheckBox:
            return "checkBox";
        case Widget::Mapper:
            return "mapper";
        case Widget::FileInput:
            return "fileInput";
        default:
            return "default";
    }
}

// The label an input without one of its own shows: its name split at its capitals, the first
// letter raised ("inputMin": "Input Min").
inline std::string labelOf(const ParamDecl& d) {
    if (d.ui.label) return d.ui.label;
    std::string out;
    for (const char* c = d.name; *c; ++c) {
        const bool wordStart = c > d.name && c[-1] >= 'a' && c[-1] <= 'z' && *c >= 'A' && *c <= 'Z';
        const bool digitStart =
            c > d.name && c[-1] >= '0' && c[-1] <= '9' && *c >= 'A' && *c <= 'Z';
        if (wordStart || digitStart) out += ' ';
        out += c == d.name && *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
    }
    return out;
}

inline std::string defaultOf(const ParamDecl& d) {
    switch (d.type) {
        case k_RixSCInteger:
            return std::to_string(d.i);
        case k_RixSCFloat:
            return number(d.f[0]);
        case k_RixSCString:
            return escaped(d.s, true);
        default:
            return number(d.f[0]) + " " + number(d.f[1]) + " " + number(d.f[2]);
    }
}

// Whether a connection may feed the input: those read per point or by the node itself may be
// connected, those read once per batch may not, unless the declaration says otherwise.
inline bool connectableOf(const ParamDecl& d) {
    if (d.ui.connectable >= 0) return d.ui.connectable != 0;
    return d.eval != Eval::Uniform;
}

inline void writeTags(std::FILE* f, const char* indent, const ParamDecl& d) {
    std::fprintf(f, "%s<tags>\n", indent);
    if (d.type == k_RixSCStructBegin) {
        std::fprintf(f, "%s    <tag value=\"struct\"/>\n", indent);
        std::fprintf(f, "%s    <tag value=\"manifold\"/>\n", indent);
    } else {
        std::fprintf(f, "%s    <tag value=\"%s\"/>\n", indent, typeName(d.type));
    }
    std::fprintf(f, "%s</tags>\n", indent);
}

inline void writeParam(std::FILE* f, const ParamDecl& d) {
    const ParamUi& u = d.ui;
    std::string a = "name=\"" + escaped(d.name, true) + "\" label=\"" +
                    escaped(labelOf(d).c_str(), true) + "\" type=\"" + typeName(d.type) + "\"";
    if (d.arraySize == 0) a += " isDynamicArray=\"1\"";
    if (d.hasDefault) a += " default=\"" + defaultOf(d) + "\"";
    if (!d.hasDefault && u.panelDefault) a += " default=\"" + escaped(u.panelDefault, true) + "\"";
    a += std::string(" widget=\"") + widgetName(u.widget) + "\"";
    if (u.hasMin) a += " min=\"" + number(u.min) + "\"";
    if (u.hasMax) a += " max=\"" + number(u.max) + "\"";
    if (u.hasSlider)
        a += " slider=\"True\" slidermin=\"" + number(u.sliderMin) + "\" slidermax=\"" +
             number(u.sliderMax) + "\"";
    a += std::string(" connectable=\"") + (connectableOf(d) ? "True" : "False") + "\"";
    if (d.type == k_RixSCStructBegin) a += " readOnly=\"True\"";
    std::fprintf(f, "        <param %s>\n", a.c_str());
    if (d.type == k_RixSCStructBegin) writeTags(f, "            ", d);
    if (u.numChoices > 0) {
        std::fprintf(f, "            <hintdict name=\"options\">\n");
        for (int k = 0; k < u.numChoices; ++k)
            std::fprintf(f, "                <string name=\"%s\" value=\"%d\"/>\n",
                         escaped(u.choices[k].label, true).c_str(), u.choices[k].value);
        std::fprintf(f, "            </hintdict>\n");
    }
    std::fprintf(f, "            <help>%s</help>\n", escaped(u.help, false).c_str());
    std::fprintf(f, "        </param>\n");
}

// The entry after k, or after the struct that k begins: a struct shows as its begin entry alone.
template <std::size_t N>
std::size_t afterStruct(const ParamList<N>& list, std::size_t k) {
    if (list[k].type == k_RixSCStructBegin)
        while (k + 1 < N && list[k].type != k_RixSCStructEnd) ++k;
    return k + 1;
}

// The whole file of a node: its help, its inputs page by page in table order (a struct by its
// begin entry alone), its outputs and its id.
template <std::size_t N>
void write(std::FILE* f, const ParamList<N>& list, const NodeInfo& node) {
    std::fprintf(f,
                 "<args format=\"1.0\">\n    <shaderType>\n        <tag value=\"pattern\"/>\n"
                 "    </shaderType>\n");
    std::fprintf(f, "    <help>%s</help>\n", escaped(node.help, false).c_str());
    const char* page = nullptr;
    for (std::size_t k = 0; k < N; k = afterStruct(list, k)) {
        const ParamDecl& d = list[k];
        if (d.access != k_RixSCInput) continue;
        const char* p = d.ui.page ? d.ui.page : "";
        if (!page || !sameName(page, p)) {
            if (page) std::fprintf(f, "    </page>\n");
            std::fprintf(f, "    <page name=\"%s\" open=\"True\">\n", escaped(p, true).c_str());
            page = p;
        }
        writeParam(f, d);
    }
    if (page) std::fprintf(f, "    </page>\n");
    for (std::size_t k = 0; k < N; k = afterStruct(list, k)) {
        if (list[k].access != k_RixSCOutput) continue;
        std::fprintf(f, "    <output name=\"%s\">\n", escaped(list[k].name, true).c_str());
        writeTags(f, "        ", list[k]);
        std::fprintf(f, "    </output>\n");
    }
    std::fprintf(f,
                 "    <rfmdata nodeid=\"%d\" classification=\"rendernode/RenderMan/pattern/"
                 "tessera\"/>\n</args>\n",
                 node.id);
}

// Writes the file to path (stdout when null); 0 when it is all written, else 1 with a message.
template <std::size_t N>
int writeFile(const char* path, const ParamList<N>& list, const NodeInfo& node) {
    std::FILE* f = path ? std::fopen(path, "w") : stdout;
    if (!f) {
        std::fprintf(stderr, "%s: cannot write the Args file\n", path);
        return 1;
    }
    write(f, list, node);
    const bool ok = !std::ferror(f) && (path ? std::fclose(f) : std::fflush(f)) == 0;
    if (!ok)
        std::fprintf(stderr, "%s: the Args file was not written whole\n", path ? path : "stdout");
    return ok ? 0 : 1;
}

}  // namespace tessera::args_writer
