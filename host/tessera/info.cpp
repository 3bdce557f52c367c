// tessera nodes and tessera info: what node types there are, and what each one takes. The
// artist's view joins the plug-in's own table and defaults with the help of its Args file;
// --json and --raw give the table exactly as the plug-in reports it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "args_file.h"
#include "commands.h"
#include "host.h"
#include "info.h"
#include "messages.h"
#include "network.h"
#include "output.h"
#include "probe.h"

namespace tessera::cli {

namespace {

using Json = nlohmann::ordered_json;

// digits 9 round-trips every float exactly; 7 reads as a person typed it (0.8, not 0.800000012).
std::string numbers(const std::vector<float>& v, const char* separator, int digits = 9) {
    // An empty vector gives an empty string. The separator goes in front of each number but the
    // first, so 1, 2, 3 with " " comes out as "1 2 3" with nothing trailing.
    std::string out;
    char number[32];
    for (std::size_t k = 0; k < v.size(); ++k) {
        // A float at nine digits needs at most 15 characters, as in -3.40282347e+38, so 32 leaves
        // ample room for a short separator. A long separator would be cut off here.
        std::snprintf(number, sizeof number, "%s%.*g", k ? separator : "", digits, double(v[k]));
        out += number;
    }
    return out;
}

// Three shapes tell the cases apart: null for no default, a string when the reading holds no
// numbers, and otherwise an array, even for a single number. A float of 0.5 is therefore [0.5],
// and a reader of the JSON need not treat scalars and colours differently.
Json jsonDefault(const host::InputReading& r) {
    if (!r.dflt.present) return nullptr;
    if (r.dflt.numbers.empty()) return r.dflt.text;
    Json list = Json::array();
    for (const float v : r.dflt.numbers) list.push_back(v);
    return list;
}

// The read flag is tested first, so perPoint counts only for an input the probe saw being read.
const char* readName(const host::InputReading& r) {
    return !r.read ? "unread" : r.perPoint ? "per point" : "per batch";
}

// The args file of a loaded plug-in, when it has one that reads.
std::unique_ptr<args::ArgsFile> argsFor(const std::string& pluginPath) {
    // A null result means the node is described from the plug-in's own table alone; the functions
    // that take the args pointer test it before use.
    const std::string path = args::argsPathFor(pluginPath);
    std::error_code ec;
    // With an error code exists() does not throw; a path that cannot be examined counts as having
    // no Args file, without a warning.
    if (!std::filesystem::exists(path, ec)) return nullptr;
    try {
        return std::make_unique<args::ArgsFile>(args::readArgsFile(path));
    } catch (const args::ArgsError& e) {
        // A file that is there but does not parse costs only the labels and help: the user is
        // warned and the command goes on as if there were none.
        warn(e.what());
        return nullptr;
    }
}

// text wrapped to lines of at most width characters, each line starting with indent.
std::string wrapped(const std::string& text, const std::string& indent, std::size_t width = 92) {
    // Reading word by word folds line breaks and runs of spaces in the text into single spaces.
    // Text with no words gives an empty string, not an empty line.
    std::istringstream words(text);
    std::string out, line;
    for (std::string w; words >> w;) {
        // The 1 is the space before the new word. With an indent of 8 and a line of 80, a word of
        // 3 makes 92 and still fits; one of 4 starts a new line. A word too long for any line gets
        // one to itself, uncut, because an empty line is not flushed.
        if (!line.empty() && indent.size() + line.size() + 1 + w.size() > width)
            out += indent + line + "\n", line.clear();
        line += (line.empty() ? "" : " ") + w;
    }
    if (!line.empty()) out += indent + line + "\n";
    return out;
}

// A number as the Args file writes it, null when it gives none, and a string when it is not a
// number JSON can hold (an Args file from elsewhere may say anything).
Json jsonNumber(const std::string& text) {
    if (text.empty()) return nullptr;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod takes more than JSON does: hex, inf, nan, leading blanks. The character set keeps
    // those out, so "0x10" stays a string although strtod reads it as 16. The tests on text[0]
    // turn away "+1" and ".5", and are valid because empty text has already returned.
    const bool plain = text.find_first_not_of("+-0123456789.eE") == std::string::npos &&
                       text[0] != '+' && text[0] != '.';
    // A character left at end means only part of the text was a number, or none of it: "1 2" stops
    // at the space and "-" does not start. "1e999" overflows to infinity. All of these are
    // returned as the original string.
    if (*end != '\0' || !std::isfinite(v) || !plain) return text;
    // Whole numbers stay integers, so "3" is written 3 and not 3.0. At most 17 characters always
    // fit a long long, so stoll cannot throw for overflow; longer ones go out as doubles.
    if (text.find_first_of(".eE") == std::string::npos && text.size() < 18) return std::stoll(text);
    return v;
}

// What the Args file says of an input: its label, page, widget, choices, range and help.
void addPanel(Json& entry, const args::Param& p) {
    // An array of label and value pairs, not an object keyed by label, keeps the file's order and
    // lets two choices share a label. An input without choices gets an empty array.
    Json choices = Json::array();
    for (const auto& [label, value] : p.options)
        choices.push_back({{"label", label}, {"value", jsonNumber(value)}});
    entry["label"] = p.label;
    entry["page"] = p.page;
    entry["widget"] = p.widget;
    entry["choices"] = choices;
    entry["min"] = jsonNumber(p.min);
    entry["max"] = jsonNumber(p.max);
    entry["sliderMin"] = jsonNumber(p.sliderMin);
    entry["sliderMax"] = jsonNumber(p.sliderMax);
    entry["help"] = p.help;
}

// The id is the entry's index in the plug-in's table, so ids in the JSON have gaps where a
// struct's end entry was left out. For an output the reading's per-batch or per-point state is not
// reported; "read" just says "output".
Json jsonEntry(int id, const RixSCParamInfo& e, const host::InputReading& r) {
    Json j;
    j["id"] = id;
    j["name"] = e.name.CStr();
    j["type"] = host::typeName(e.type);
    j["code"] = static_cast<int>(e.type);
    j["access"] = e.access == k_RixSCOutput ? "output" : "input";
    j["arrayLength"] = e.arraySize;
    j["structName"] = e.customtype.CStr();
    j["default"] = jsonDefault(r);
    j["read"] = e.access == k_RixSCOutput ? "output" : readName(r);
    return j;
}

// The table as the plug-in reports it, each input on the panel with what its Args file says;
// a struct (a manifold) is one entry, its members within it.
std::string json(const std::string& type, const host::NetworkNode& n,
                 const std::vector<host::InputReading>& readings, const args::ArgsFile* a) {
    // The ordered JSON type writes keys in the order they are set here. Setting a key again, as is
    // done for a struct's "type", replaces its value and keeps its place.
    Json out;
    out["node"] = type;
    if (a) out["nodeid"] = jsonNumber(a->nodeid), out["help"] = a->help;
    Json params = Json::array();
    for (int id = 0; id < n.numParams; ++id) {
        const RixSCParamInfo& e = n.table[id];
        // Readings are looked up by table index, so there must be one for every entry of the
        // table, a struct's members and outputs included.
        Json entry = jsonEntry(id, e, readings[static_cast<std::size_t>(id)]);
        // Only inputs are looked up in the Args file, so an output that shares a parameter's name
        // does not pick up its label and range.
        const args::Param* p = a && e.access == k_RixSCInput ? a->find(e.name.CStr()) : nullptr;
        if (p) addPanel(entry, *p);
        if (e.type == k_RixSCStructBegin) {
            entry["type"] = "struct";
            Json members = Json::array();
            // The bound is tested before the entry is read, so a table that ends inside a struct
            // ends the walk too. With a struct beginning at 4, members 5 and 6 and its end at 7,
            // the loop stops with id at 6, the step below makes it 7, and the for loop goes on at
            // 8.
            while (id + 1 < n.numParams && n.table[id + 1].type != k_RixSCStructEnd) {
                ++id;
                members.push_back(
                    jsonEntry(id, n.table[id], readings[static_cast<std::size_t>(id)]));
            }
            entry["members"] = members;
            ++id;  // the struct's end entry
        }
        params.push_back(entry);
    }
    out["params"] = params;
    // An indent of -1 keeps the object on one line, which info relies on to print one node per
    // line. Bytes that are not valid UTF-8 are replaced, where the default handler would throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Every table entry gets a row, struct begin and end markers included, so the ids run without
// gaps, unlike in the JSON.
std::string rawTable(const std::string& type, const host::NetworkNode& n) {
    std::string out = type + "  " + n.library->path() + "\n";
    out += "  id  access  type          code  array  name\n";
    char line[512];
    for (int id = 0; id < n.numParams; ++id) {
        const RixSCParamInfo& e = n.table[id];
        const std::string structName =
            e.customtype.Empty() ? "" : std::string(" (") + e.customtype.CStr() + ")";
        std::snprintf(line, sizeof line, "  %2d  %-6s  %-12s  %4d  %5d  %s%s\n", id,
                      e.access == k_RixSCOutput ? "output" : "input", host::typeName(e.type),
                      static_cast<int>(e.type), e.arraySize, e.name.CStr(), structName.c_str());
        out += line;
    }
    return out;
}

// The type as an artist reads it: a manifold, a colour, a list of colours.
std::string artistType(const RixSCParamInfo& e) {
    std::string t =
        e.type == k_RixSCStructBegin
            ? (std::string(e.customtype.CStr()) == "PxrManifold" ? "manifold" : "struct")
            : host::typeName(e.type);
    // An array size of 0 reads as a list of open length, a positive one as a fixed array (4 adds
    // "[4]"), and a negative one as a single value with nothing added.
    if (e.arraySize == 0) t += " list";
    if (e.arraySize > 0) t += "[" + std::to_string(e.arraySize) + "]";
    return t;
}

std::string artistDefault(const RixSCParamInfo& e, const host::InputReading& r,
                          const args::Param* p) {
    // The default the probe found in the plug-in wins over the one in the Args file, which is only
    // a fallback. Strings are quoted in both cases, so an empty one shows as "" and not as a gap
    // in the column.
    if (r.dflt.present)
        return r.dflt.numbers.empty() ? "\"" + r.dflt.text + "\"" : numbers(r.dflt.numbers, " ", 7);
    if (p && p->hasDefault) return p->type == "string" ? "\"" + p->dflt + "\"" : p->dflt;
    return e.type == k_RixSCStructBegin ? "unconnected" : "none";
}

std::string artistRead(const RixSCParamInfo& e, const host::InputReading& r) {
    // Structs and arrays of any length are answered before the probe's reading is looked at; the
    // JSON form gives that reading for them as well.
    if (e.type == k_RixSCStructBegin || e.arraySize >= 0) return "when connected";
    return !r.read ? "not read" : r.perPoint ? "per point" : "per batch";
}

std::string artist(const std::string& type, const host::NetworkNode& n,
                   const std::vector<host::InputReading>& readings, const args::ArgsFile* a) {
    std::string out = type + "\n";
    if (a) out += wrapped(a->help, "  ");
    out += "\n  plug-in  " + n.library->path() + "\n";
    out += "  args     " + (a ? a->path : std::string("none (no Args/" + type + ".args)")) + "\n";
    out +=
        "\nInputs (per batch: one value for all points of a batch, so it cannot vary across a "
        "surface;\nper point: it can be connected to a pattern)\n";
    // The page last printed. It starts as a name no page is expected to have, so the first input
    // with an Args entry prints its heading.
    std::string page = "-";
    char line[512];
    for (int id = 0; id < n.numParams; ++id) {
        const RixSCParamInfo& e = n.table[id];
        if (e.access == k_RixSCOutput) continue;
        const args::Param* p = a ? a->find(e.name.CStr()) : nullptr;
        // The assignment inside the expression both prints the new page and remembers it. Inputs
        // on pages A, A, B give two headings; a later return to A would print A again. An input
        // without an Args entry stays under the current heading.
        if (p && p->page != page) out += "\n  " + (page = p->page) + "\n";
        const host::InputReading& r = readings[static_cast<std::size_t>(id)];
        std::snprintf(line, sizeof line, "    %-22s %-9s default %-20s %s\n", e.name.CStr(),
                      artistType(e).c_str(), artistDefault(e, r, p).c_str(),
                      artistRead(e, r).c_str());
        out += line;
        if (p && !p->options.empty()) {
            std::string choices;
            for (const auto& [label, value] : p->options)
                choices += (choices.empty() ? "" : ", ") + value + " " + label;
            out += wrapped("choices: " + choices, "        ");
        }
        if (p && p->widget == "checkBox") out += "        on/off: 0 off, 1 on\n";
        if (p) out += wrapped(p->help, "        ");
        // Leaves id on the struct's end entry, which the for loop then steps past, so a manifold
        // takes one line and its members none.
        if (e.type == k_RixSCStructBegin)
            while (n.table[id].type != k_RixSCStructEnd) ++id;
    }
    out += "\nOutputs\n";
    // The loop ends at the first entry that is not an output, so the listing counts on the outputs
    // standing ahead of the inputs in the table.
    for (int id = 0; id < n.numParams && n.table[id].access == k_RixSCOutput; ++id) {
        const RixSCParamInfo& e = n.table[id];
        std::snprintf(line, sizeof line, "    %-22s %s\n", e.name.CStr(), artistType(e).c_str());
        out += line;
        if (e.type == k_RixSCStructBegin)
            while (n.table[id].type != k_RixSCStructEnd) ++id;
    }
    return out;
}

struct NodesOptions {
    bool json = false;
    std::vector<std::string> pluginPath;
};

int nodes(const NodesOptions& o) {
    host::PluginRegistry registry(host::defaultSearchPath(checkedPluginPath(o.pluginPath)));
    // Files that do not load become warnings, so the list still comes out and the command still
    // returns 0.
    const std::vector<NodeFound> found =
        findNodes(registry, [](const std::string& why) { warn("skipped " + why); });
    std::string out;
    Json list = Json::array();
    for (const NodeFound& n : found) {
        if (o.json)
            list.push_back({{"name", n.name},
                            {"path", n.path},
                            {"args", n.args.empty() ? Json(nullptr) : Json(n.args)}});
        else
            out += host::printable(n.name) + "\n";
    }
    // With nothing found this is still an object, with an empty "nodes" array, so a script can
    // parse the result either way.
    if (o.json)
        out = Json{{"nodes", list}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    writeStdout(out);
    finishStdout();
    return 0;
}

struct InfoOptions {
    std::vector<std::string> types;
    bool json = false, raw = false;
    std::vector<std::string> pluginPath;
};

// Each node in turn: with --json one object per line, else the descriptions a blank line apart.
int info(const InfoOptions& o) {
    // Tested before the host is made, so a contradictory command line fails without searching for
    // plug-ins.
    if (o.json && o.raw)
        throw usage(
            "info: --json and --raw ask for two forms; give one (--json already holds the "
            "raw table's codes)");
    host::Host h(host::defaultSearchPath(checkedPluginPath(o.pluginPath)));
    std::string out;
    for (const std::string& type : o.types) {
        if (!out.empty() && !o.json) out += "\n";
        out += o.json ? nodeInfoJson(h, type) : nodeInfoText(h, type, o.raw);
    }
    // Output is written once, after every type has been described. If the third of three types is
    // unknown, describe throws and nothing of the first two is printed.
    writeStdout(out);
    finishStdout();
    return 0;
}

// One node of the host's type, with the inputs a probe saw it read and its Args file.
struct DescribedNode {
    // Holds exactly one node, at index 0, once describe has filled it.
    host::Network network;
    std::vector<host::InputReading> readings;
    std::unique_ptr<args::ArgsFile> args;
    explicit DescribedNode(host::Host& h) : network(h) {}
};

std::unique_ptr<DescribedNode> describe(host::Host& h, const std::string& type, bool withArgs) {
    // The sink belongs to the host, not to this node, and is not put back here: later messages on
    // the same host are dropped too until another sink is set.
    h.messages().setSink([](const std::string&) {});  // what the probe runs make nodes say
    auto d = std::make_unique<DescribedNode>(h);  // one node: its table read as a render reads it
    // A type that cannot be added and one that fails while being probed end alike, as bad input
    // with the host's own message.
    try {
        d->network.addNode(type, "info", {});
        d->readings = host::probeInputs(h, type);
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
    // Left null for the raw table, which shows nothing from the Args file, so a broken one raises
    // no warning there.
    if (withArgs) d->args = argsFor(d->network.node(0).library->path());
    return d;
}

}  // namespace

std::vector<NodeFound> findNodes(host::PluginRegistry& registry,
                                 const std::function<void(const std::string&)>& skipped) {
    std::vector<NodeFound> found;
    // A file is a node type only if it loads as a pattern plug-in; the others are named once.
    for (const std::string& type : registry.available()) {
        try {
            const auto lib = registry.load(type);
            // Cleared when the file is not there, so an empty args path in the result means no
            // Args file; nodes prints it as null.
            std::string argsPath = args::argsPathFor(lib->path());
            std::error_code ec;
            if (!std::filesystem::exists(argsPath, ec)) argsPath.clear();
            found.push_back({type, lib->path(), argsPath});
        } catch (const host::Error& e) {
            // The failure is handed to the caller and the loop goes on, so one bad file does not
            // hide the node types after it.
            skipped(e.what());
        }
    }
    return found;
}

std::string nodeInfoJson(host::Host& h, const std::string& type) {
    // The description owns the node, readings and Args file that json only borrows, so it must
    // stay alive until the string is built.
    const auto d = describe(h, type, true);
    return json(type, d->network.node(0), d->readings, d->args.get());
}

std::string nodeInfoText(host::Host& h, const std::string& type, bool raw) {
    const auto d = describe(h, type, !raw);
    const host::NetworkNode& n = d->network.node(0);
    return raw ? rawTable(type, n) : artist(type, n, d->readings, d->args.get());
}

Command addNodesCommand(CLI::App& app) {
    // The options are shared because parsing happens after this function returns: CLI11 writes
    // into these fields, and the returned command, holding the pointer, keeps them alive and reads
    // them when run.
    auto o = std::make_shared<NodesOptions>();
    CLI::App* c = app.add_subcommand("nodes", "Lists the node types found on the plug-in path.");
    c->footer(kHelpFooter);
    c->add_flag("--json", o->json, "one JSON object: each node's name, plug-in and Args file");
    addPluginPathOption(c, &o->pluginPath);
    return [o] { return nodes(*o); };
}

Command addInfoCommand(CLI::App& app) {
    auto o = std::make_shared<InfoOptions>();
    CLI::App* c = app.add_subcommand(
        "info",
        "Describes a node: each input's default, choices, help and whether it is read "
        "per batch or per point; its outputs.");
    c->footer(kHelpFooter);
    // A name without dashes makes this a positional argument, and the vector takes several. Being
    // required, it leaves info at least one type to describe.
    c->add_option("node", o->types, "the node types, such as qnPxrWorley")
        ->required()
        ->type_name("NODE...");
    c->add_flag("--json", o->json,
                "the parameter table as the plug-in reports it, with the defaults it evaluates "
                "with, and each input's label, page, widget, choices, range and help from its "
                "Args file, as one JSON object per node, one per line; a manifold is one entry "
                "with its members");
    c->add_flag("--raw", o->raw, "the parameter table with its type codes, as a table");
    addPluginPathOption(c, &o->pluginPath);
    return [o] { return info(*o); };
}

}  // namespace tessera::cli
