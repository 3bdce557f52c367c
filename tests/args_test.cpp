// Every plug-in built into the plug-in folder has Args/<Node>.args, and the file agrees with what
// the plug-in reports (tessera info --json): its parameter table and the defaults it evaluates
// with. The nodes are found from the built plug-ins, so a new node without an Args file fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "args_file.h"
#include "network.h"
#include "probe.h"
#include "support.h"

namespace tessera {
namespace {

namespace fs = std::filesystem;

// One top-level entry of a node's table (a struct counts once, by its begin entry), with what
// the node was seen to do with it.
struct Entry {
    // structName holds the table's customtype, such as PxrManifold, and arrayLength the table's
    // array size, which is -1 for a single float such as qnPxrWorley's c2.
    std::string name, type, structName;
    bool output = false;
    int arrayLength = -1;
    host::InputReading reading;
};

// Loads the node into a network of its own to read its table, and pairs each entry with what
// probeInputs saw at the same id.
std::vector<Entry> reportOf(const std::string& type) {
    host::Host h(test::testSearchPath());
    h.messages().setSink([](const std::string&) {});
    host::Network net(h);
    net.addNode(type, "n", {});
    const host::NetworkNode& n = net.node(0);
    const std::vector<host::InputReading> readings = host::probeInputs(h, type);
    std::vector<Entry> entries;
    for (int id = 0; id < n.numParams; ++id) {
        const RixSCParamInfo& e = n.table[id];
        entries.push_back({e.name.CStr(), host::typeName(e.type), e.customtype.CStr(),
                           e.access == k_RixSCOutput, e.arraySize,
                           readings[static_cast<std::size_t>(id)]});
        // A struct's members are skipped: the inner loop stops on the end entry and the outer ++id
        // steps past it. With the begin at 4 and the end at 9, the next entry is 10.
        if (e.type == k_RixSCStructBegin)
            while (n.table[id].type != k_RixSCStructEnd) ++id;
    }
    return entries;
}

// Splits at blanks and reads each word as a float. ok turns false when a word has anything after
// its number, and stays true for an empty text, which gives no numbers. The text "0.5 1x" gives
// 0.5 and 1 with ok false.
std::vector<float> numbersIn(const std::string& text, bool* ok) {
    std::vector<float> out;
    std::istringstream in(text);
    std::string word;
    *ok = true;
    while (in >> word) {
        char* end = nullptr;
        out.push_back(std::strtof(word.c_str(), &end));
        *ok = *ok && *end == '\0';
    }
    return out;
}

std::string argsTypeOf(const Entry& e) { return e.type == "struct-begin" ? "struct" : e.type; }

bool hasTag(const std::vector<std::string>& tags, const std::string& t) {
    return std::find(tags.begin(), tags.end(), t) != tags.end();
}

// Every way the args file disagrees with the node's report; empty when they agree.
std::vector<std::string> problems(const std::vector<Entry>& report, const args::ArgsFile& f) {
    std::vector<std::string> out;
    if (f.shaderType != "pattern") out.push_back("shaderType is '" + f.shaderType + "'");
    if (f.help.empty()) out.push_back("the node has no help");
    if (f.nodeid.empty() || f.classification.rfind("rendernode/RenderMan/pattern", 0) != 0)
        out.push_back("rfmdata lacks a node id or a pattern classification");

    std::vector<const Entry*> inputs, outputs;
    // Both vectors point into report, which must outlive them, and keep the table's order, since
    // positions are compared below.
    for (const Entry& e : report) (e.output ? outputs : inputs).push_back(&e);
    std::map<std::string, int> seen;
    // Counting to exactly 2 gives one message for a name, even when it appears three times.
    for (const args::Param& p : f.params)
        if (++seen[p.name] == 2) out.push_back("'" + p.name + "' appears twice");
    // Inputs are compared by position, up to the longer list, so a surplus on either side is
    // reported. A parameter left out in the middle therefore shows as name mismatches from there
    // on, and only the last name is called missing.
    for (std::size_t k = 0; k < std::max(inputs.size(), f.params.size()); ++k) {
        if (k >= inputs.size()) {
            out.push_back("'" + f.params[k].name + "' is not a parameter of the node");
            continue;
        }
        const Entry& e = *inputs[k];
        if (k >= f.params.size()) {
            out.push_back("'" + e.name + "' is missing");
            continue;
        }
        const args::Param& p = f.params[k];
        const std::string at = "'" + e.name + "': ";
        // The checks after this would compare two different parameters, so this position ends
        // here.
        if (p.name != e.name) {
            out.push_back("parameter " + std::to_string(k) + " is '" + p.name +
                          "', the table has '" + e.name + "' there");
            continue;
        }
        if (p.type != argsTypeOf(e)) out.push_back(at + "type " + p.type + ", table " + e.type);
        if (p.arraySize != e.arrayLength)
            out.push_back(at + "array size " + std::to_string(p.arraySize) + ", table " +
                          std::to_string(e.arrayLength));
        if (p.help.empty()) out.push_back(at + "no help");
        if (e.type == "struct-begin" && e.structName == "PxrManifold" &&
            (!hasTag(p.tags, "manifold") || !p.connectable))
            out.push_back(at + "a manifold is a connectable struct tagged manifold");
        if ((p.widget == "mapper" || p.widget == "checkBox") && p.type != "int")
            out.push_back(at + p.widget + " on a " + p.type);
        if (p.widget == "mapper" && p.options.empty()) out.push_back(at + "mapper without choices");
        const host::DefaultSeen& d = e.reading.dflt;
        if (!e.reading.read) continue;  // the node never evaluated it: no default to compare
        // A text the node takes without a default may still show the empty text on its panel,
        // so that hosts which send every panel value send one; nothing else may.
        const bool panelText = !d.present && p.type == "string" && p.hasDefault && p.dflt.empty();
        // Catches a difference in either direction. For a node without a default, a string with an
        // empty default passes and one with the default "x" is reported. The two branches after
        // this need d.present, so the passing case goes through them untouched.
        if (d.present != p.hasDefault && !panelText) {
            out.push_back(at +
                          (d.present ? "default missing" : "default given, the node has none"));
        } else if (d.present && d.numbers.empty() && p.dflt != d.text) {
            out.push_back(at + "default '" + p.dflt + "', the node's is '" + d.text + "'");
        } else if (d.present && !d.numbers.empty()) {
            bool ok = false;
            const std::vector<float> v = numbersIn(p.dflt, &ok);
            // The counts are compared first, so the loop cannot run past the shorter list. The
            // floats must then match exactly: "0.75" agrees with 0.75, "0.7" does not.
            bool same = ok && v.size() == d.numbers.size();
            for (std::size_t c = 0; same && c < v.size(); ++c) same = v[c] == d.numbers[c];
            if (!same) {
                std::ostringstream node;
                for (float x : d.numbers) node << (node.tellp() > 0 ? " " : "") << x;
                out.push_back(at + "default '" + p.dflt + "', the node's is '" + node.str() + "'");
            }
        }
    }
    // The size tests come before the indexing they guard. The first difference ends the loop,
    // since one output added or left out shifts those after it.
    for (std::size_t k = 0; k < std::max(outputs.size(), f.outputs.size()); ++k) {
        if (k >= outputs.size() || k >= f.outputs.size() || f.outputs[k].name != outputs[k]->name) {
            out.push_back("outputs differ at output " + std::to_string(k));
            break;
        }
        const Entry& e = *outputs[k];
        const bool tagged = e.type == "struct-begin" ? hasTag(f.outputs[k].tags, "struct") &&
                                                           hasTag(f.outputs[k].tags, "manifold")
                                                     : hasTag(f.outputs[k].tags, e.type);
        if (!tagged) out.push_back("output '" + e.name + "' is not tagged " + argsTypeOf(e));
    }
    return out;
}

// Takes a node's name from its file: qnPxrWorley.so gives qnPxrWorley. The order of a directory
// listing is unspecified, so the sort keeps the checks in the same order from run to run.
std::vector<std::string> builtNodes() {
    std::vector<std::string> nodes;
    for (const auto& e : fs::directory_iterator(TESSERA_TEST_PLUGIN_DIR))
        if (e.path().extension() == ".so") nodes.push_back(e.path().stem().string());
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::string argsPath(const std::string& node) {
    return (fs::path(TESSERA_TEST_PLUGIN_DIR) / "Args" / (node + ".args")).string();
}

TEST(ArgsFiles, EveryBuiltNodeHasOneThatAgreesWithThePlugin) {
    const std::vector<std::string> nodes = builtNodes();
    // Without a lower bound, an empty or half-built folder would pass with little or nothing
    // checked.
    ASSERT_GE(nodes.size(), 18u);
    std::map<std::string, std::string> nodeIds;
    for (const std::string& node : nodes) {
        SCOPED_TRACE(node);
        // ASSERT ends the whole test here, as readArgsFile needs the file. The disagreements below
        // are only recorded, so later nodes are still checked.
        ASSERT_TRUE(fs::exists(argsPath(node)))
            << node << " has no " << node << ".args beside its source";
        const args::ArgsFile f = args::readArgsFile(argsPath(node));
        for (const std::string& p : problems(reportOf(node), f)) ADD_FAILURE() << p;
        // emplace keeps the first node to claim an id, so the message can name it when a second
        // one comes.
        EXPECT_TRUE(nodeIds.emplace(f.nodeid, node).second)
            << "node id " << f.nodeid << " is also " << nodeIds[f.nodeid] << "'s";
    }
}

// The comparison itself: each change to an agreeing file, or to what the plug-in reports, is
// found. The file is qnPxrWorley's own.
class ArgsMismatch : public testing::Test {
protected:
    // Runs once for the suite, so the plug-in is probed and the file read a single time. The tests
    // share both and must change only copies.
    static void SetUpTestSuite() {
        s_report = new std::vector<Entry>(reportOf("qnPxrWorley"));
        std::ifstream in(argsPath("qnPxrWorley"));
        s_text = new std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void TearDownTestSuite() {
        delete s_report;
        delete s_text;
    }
    // The problems of the file with `from` replaced by `to` (once), against report.
    std::vector<std::string> problemsAfter(const std::string& from, const std::string& to,
                                           const std::vector<Entry>& report = *s_report) {
        std::string text = *s_text;
        // "a|b" -> "c|d" replaces a with c, then b after it with d.
        std::size_t at = 0;
        std::istringstream froms(from), tos(to);
        for (std::string f, t; std::getline(froms, f, '|') && std::getline(tos, t, '|');) {
            // The search goes on from the previous replacement, so a second piece is found after
            // the first, such as the closing page tag that follows the opening one of the Manifold
            // page.
            at = text.find(f, at);
            EXPECT_NE(at, std::string::npos) << f;
            // EXPECT only records the failure; without the break, replace would throw at npos.
            if (at == std::string::npos) break;
            text.replace(at, f.size(), t);
        }
        // The process id keeps test processes that run at the same time from overwriting each
        // other's file.
        const fs::path path =
            fs::temp_directory_path() / ("tessera-args-" + std::to_string(::getpid()) + ".args");
        // The unnamed stream closes at the end of this statement, so the text is written out
        // before it is read back.
        std::ofstream(path) << text;
        std::vector<std::string> found;
        // A file that cannot be parsed counts as a problem with the reader's own message, which is
        // how the ill-formed case is checked, and the remove below still runs.
        try {
            found = problems(report, args::readArgsFile(path.string()));
        } catch (const args::ArgsError& e) {
            found.push_back(e.what());
        }
        fs::remove(path);
        return found;
    }
    static std::string joined(const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& x : v) s += x + "\n";
        return s;
    }
    static std::vector<Entry>* s_report;
    static std::string* s_text;
};
std::vector<Entry>* ArgsMismatch::s_report = nullptr;
std::string* ArgsMismatch::s_text = nullptr;

TEST_F(ArgsMismatch, EachChangeToTheFileIsFound) {
    // Replacing a text by itself leaves the file as it is. If it had problems of its own, the
    // cases below could match those instead of the change.
    EXPECT_EQ(joined(problemsAfter("<help>", "<help>")), "") << "the file as it stands agrees";
    const struct {
        const char* what;
        const char* from;
        const char* to;
        const char* problem;
    } cases[] = {
        {"a default", "name=\"jitter\" label=\"Jitter\" type=\"float\" default=\"0.75\"",
         "name=\"jitter\" label=\"Jitter\" type=\"float\" default=\"0.7\"",
         "'jitter': default '0.7', the node's is '0.75'"},
        {"a default of an int", "type=\"int\" default=\"1\"", "type=\"int\" default=\"0\"",
         "'clamp': default '0', the node's is '1'"},
        {"a type", "name=\"c1\" label=\"C1\" type=\"float\"",
         "name=\"c1\" label=\"C1\" type=\"int\"", "'c1': type int, table float"},
        {"an array size", "name=\"c2\" label=\"C2\" type=\"float\"",
         "name=\"c2\" label=\"C2\" type=\"float\" arraySize=\"2\"", "'c2': array size 2, table -1"},
        {"the order", "name=\"seed\" label=\"Seed\"", "name=\"frequency\" label=\"Seed\"",
         "parameter 1 is 'frequency', the table has 'seed' there"},
        {"a parameter twice", "name=\"seed\" label=\"Seed\"", "name=\"frequency\" label=\"Seed\"",
         "'frequency' appears twice"},
        {"a missing parameter", "<page name=\"Manifold\" open=\"True\">|</page>",
         "<page name=\"Manifold\" open=\"True\"><unused>|</unused></page>",
         "'manifold' is missing"},
        {"an output", "<output name=\"resultRGB\">", "<output name=\"resultC\">",
         "outputs differ at output 1"},
        {"an output's tag", "<tag value=\"color\"/>", "<tag value=\"float\"/>",
         "output 'resultRGB' is not tagged color"},
        {"the manifold tag", "<tag value=\"manifold\"/>", "<tag value=\"point\"/>",
         "'manifold': a manifold is a connectable struct tagged manifold"},
        {"ill-formed XML", "</page>", "</pages>", "Start-end tags mismatch"},
    };
    // Only a part of the text is looked for, since one edit can cause several problems: renaming
    // seed to frequency gives both a wrong name at parameter 1 and a name that appears twice.
    for (const auto& c : cases) {
        const std::string found = joined(problemsAfter(c.from, c.to));
        EXPECT_NE(found.find(c.problem), std::string::npos) << c.what << ":\n" << found;
    }
}

TEST_F(ArgsMismatch, EachChangeToThePluginsSideIsFound) {
    std::vector<Entry> changed = *s_report;
    for (Entry& e : changed)
        if (e.name == "frequency") e.reading.dflt.numbers = {3.f};
    EXPECT_NE(joined(problemsAfter("<help>", "<help>", changed))
                  .find("'frequency': default '4', the node's is '3'"),
              std::string::npos);
    // Starts again from the unchanged report, so that the swap is the only difference.
    changed = *s_report;
    // Table entries count outputs too. Two of the first three are outputs, so entry 3 is input 1,
    // the number in the message.
    std::swap(changed[3], changed[4]);  // seed and frequency change places in the table
    EXPECT_NE(joined(problemsAfter("<help>", "<help>", changed))
                  .find("parameter 1 is 'seed', the table has 'frequency' there"),
              std::string::npos);
}

}  // namespace
}  // namespace tessera
