// Memory exhaustion: networks whose evaluation outgrows a capped address space fail with the
// node named and exit 3, the host words its own shortage, no plug-in writes through memory it was
// refused, and evaluation holds memory for what it evaluates, not for the whole network.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "memory_support.h"
#include "support.h"

using namespace tessera;
using cli::Cli;
using cli::fs::exists;
using hostile::kGiB;
using hostile::runCapped;
using test::intParam;
using test::reference;

namespace {

// n gray-cell nodes, each one's frequency connected to the previous one's value.
std::string grayChain(int n) {
    std::string text = "Pattern \"qnGrayCells\" \"n0\" \"float frequency\" [4]\n";
    for (int k = 1; k < n; ++k)
        text += "Pattern \"qnGrayCells\" \"n" + std::to_string(k) +
                "\" \"reference float frequency\" [\"n" + std::to_string(k - 1) + ":resultF\"]\n";
    return text;
}

// `unused` gray cells that nothing reads, then a layer manifold and gray cells layered by a
// chain of `depth` qnFractalizers of one layer each, each layering the one before: f<depth - 1>
// is the last.
std::string fractalizerChain(int depth, int unused = 0) {
    std::string text;
    for (int k = 0; k < unused; ++k)
        text += "Pattern \"qnGrayCells\" \"u" + std::to_string(k) + "\"\n";
    text +=
        "Pattern \"qnFractalizerManifold\" \"m\"\n"
        "Pattern \"qnGrayCells\" \"g\" \"reference struct manifold\" [\"m:result\"]\n";
    for (int k = 0; k < depth; ++k)
        text += "Pattern \"qnFractalizer\" \"f" + std::to_string(k) +
                "\" \"int layers\" [1] \"reference color input\" [\"" +
                (k == 0 ? std::string("g") : "f" + std::to_string(k - 1)) + ":resultRGB\"]\n";
    return text;
}

std::string lastLine(const std::string& text) {
    const std::size_t end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
    const std::size_t start = text.rfind('\n', end ? end - 1 : 0);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// Whether line is the one a node that ran out of batch memory ends tessera with (status 3):
// tessera: node 'HANDLE' (TYPE) returned status 1: out of memory while evaluating it (N UNIT
// refused), for one of the chain's node types. (Plain string checks: <regex> trips GCC's
// maybe-uninitialized warning in the sanitizer build.)
bool isNodeOutOfMemory(const std::string& line) {
    const std::string head = "tessera: node '", tail = " refused)";
    const std::string what = ") returned status 1: out of memory while evaluating it (";
    if (line.rfind(head, 0) != 0 || line.size() < tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::size_t type = line.find("' (", head.size()), status = line.find(what);
    if (type == std::string::npos || status == std::string::npos || status < type) return false;
    const std::string handle = line.substr(head.size(), type - head.size());
    const std::string name = line.substr(type + 3, status - type - 3);
    const std::string amount =
        line.substr(status + what.size(), line.size() - tail.size() - status - what.size());
    const std::size_t space = amount.find(' ');
    const std::string number = amount.substr(0, space), unit = amount.substr(space + 1);
    return !handle.empty() &&
           handle.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos &&
           (name == "qnGrayCells" || name == "qnFractalizer" || name == "qnFractalizerManifold") &&
           space != std::string::npos && !number.empty() &&
           number.find_first_not_of("0123456789.") == std::string::npos &&
           (unit == "bytes" || unit == "KB" || unit == "MB" || unit == "GB");
}

class HostileMemory : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        if (hostile::sanitized()) GTEST_SKIP() << "an address-space cap cannot bind a sanitizer";
    }
};

}  // namespace

// 2,000 chained gray cells on one batch of 1,048,576 points need 2,000 * 2^20 * 20 bytes (a
// promoted frequency, resultF and resultRGB per node), 40 GB: far past a 1 GB cap. A node whose
// memory is refused fails, is named, and tessera exits 3 without an image.
TEST_F(HostileMemory, AChainAtALargeBatchFailsNamingTheNode) {
    write("chain.rib", grayChain(2000));
    const cli::Result r = runCapped(dir,
                                    {"render", "chain.rib", "-o", "chain.png", "--size",
                                     "1024x1024", "--batch", "1048576", "--threads", "1"},
                                    kGiB);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(isNodeOutOfMemory(lastLine(r.err))) << r.err;
    EXPECT_FALSE(exists(dir / "chain.png"));
}

// 9,990 chained fractalizers on 65,536 points hold per level a colour, a weight and a weight sum
// per point (20 bytes), 1.3 MB, while the levels above wait: 13 GB in all, past the 1 GB cap.
// The level that gets no memory fails and the failure reaches the top: no zero colour passes for
// a result.
TEST_F(HostileMemory, ADeepFractalizerChainFailsRatherThanGivingZero) {
    write("deep.rib", fractalizerChain(9990));
    const cli::Result r =
        runCapped(dir,
                  {"render", "deep.rib", "-o", "deep.exr", "--size", "256x256", "--batch", "65536",
                   "--threads", "1", "--show", "f9989:resultRGB"},
                  kGiB);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(isNodeOutOfMemory(lastLine(r.err))) << r.err;
    EXPECT_FALSE(exists(dir / "deep.exr"));
}

// The image of a 16384 x 16384 render, which a 1 GB cap refuses: tessera says what it was doing
// and how much it asked for, not the exception's name. A colour's image is 16384^2 * 3 floats *
// 4 bytes = 3 * 2^30 bytes; a float output's keeps one grey channel, 2^30 bytes, still more than
// the cap leaves beside the program itself.
TEST_F(HostileMemory, TheHostSaysWhatItWasDoingAndHowMuch) {
    write("cells.rib", "Pattern \"qnGrayCells\" \"g\"\n");
    const struct {
        const char* show;
        const char* asked;
    } cases[] = {{"g:resultRGB", "3.0 GB"}, {"g:resultF", "1.0 GB"}};
    for (const auto& c : cases) {
        const cli::Result r = runCapped(
            dir,
            {"render", "cells.rib", "-o", "big.png", "--size", "16384x16384", "--show", c.show},
            kGiB);
        EXPECT_EQ(r.status, 1) << c.show;
        EXPECT_EQ(r.err, std::string("tessera: out of memory while allocating the 16384x16384 "
                                     "image (") +
                             c.asked + ")\n")
            << c.show;
    }
}

// A 2,000-deep layered chain beside 60,000 nodes nothing reads, at one point. Each level of the
// chain opens a scope; a scope that kept one entry per network node held 2,000 * 62,002 entries
// (3 GB). Now each holds what it evaluates, and the point evaluates within 1 GB.
TEST_F(HostileMemory, MemoryFollowsWhatIsEvaluatedNotTheNetwork) {
    write("wide.rib", fractalizerChain(2000, 60000));
    write("p.csv", "x,y,z\n0.3,0.4,0\n");
    const cli::Result r = runCapped(
        dir, {"eval", "wide.rib", "--points", "p.csv", "--show", "f1999:resultRGB"}, kGiB);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

namespace {

// The memory a thread holds after one batch of 16 points of f<depth - 1>, with `unused` nodes
// beside the chain, built in the runtime from the real plug-ins.
std::size_t bytesForChain(int depth, int unused) {
    std::vector<test::NodeSpec> nodes;
    for (int k = 0; k < unused; ++k) nodes.push_back({"qnGrayCells", "u" + std::to_string(k), {}});
    nodes.push_back({"qnFractalizerManifold", "m", {}});
    nodes.push_back({"qnGrayCells", "g", {reference("struct", "manifold", {"m:result"})}});
    for (int k = 0; k < depth; ++k)
        nodes.push_back(
            {"qnFractalizer",
             "f" + std::to_string(k),
             {intParam("layers", {1}),
              reference("color", "input",
                        {(k ? "f" + std::to_string(k - 1) : std::string("g")) + ":resultRGB"})}});
    const auto net = test::makeNetwork(nodes);
    test::NodeCall call(*net, "f" + std::to_string(depth - 1) + ":resultRGB",
                        test::gridPoints(4, 1.f));
    std::vector<const void*> results;
    EXPECT_FALSE(call.evaluator().evaluate(call.points(), results));
    EXPECT_NE(results[0], nullptr);
    return call.evaluator().bytesReserved();
}

}  // namespace

// Nodes nothing reads cost the evaluation nothing: 5,000 of them beside a 100-deep chain leave
// the memory of a batch as it is (a scope per level that kept an entry per node would hold
// 100 * 5,000 entries more).
TEST(HostileMemoryRuntime, NodesNothingReadsCostNoBatchMemory) {
    EXPECT_EQ(bytesForChain(100, 5000), bytesForChain(100, 0));
}

// Thirty fractalizers side by side, read by one switch. Each layers its input in an override
// scope that ends when the fractalizer returns, so the next one reuses its arena: the arenas lent
// to scopes are those of one fractalizer, however many there are.
TEST(HostileMemoryRuntime, OverrideScopesEndWithTheNodeThatMadeThem) {
    const auto poolBytes = [](int siblings) {
        std::vector<test::NodeSpec> nodes{
            {"qnFractalizerManifold", "m", {}},
            {"qnGrayCells", "g", {reference("struct", "manifold", {"m:result"})}}};
        std::vector<std::string> inputs;
        for (int k = 0; k < siblings; ++k) {
            const std::string h = "f" + std::to_string(k);
            nodes.push_back(
                {"qnFractalizer",
                 h,
                 {intParam("layers", {double(2 + k % 3)}), intParam("variation", {double(k)}),
                  reference("color", "input", {"g:resultRGB"})}});
            inputs.push_back(h + ":resultRGB");
        }
        nodes.push_back(
            {"qnDynamicSwitchC", "s", {reference("color", "inputColor", inputs, siblings)}});
        const auto net = test::makeNetwork(nodes);
        test::NodeCall call(*net, "s:resultRGB", test::gridPoints(16, 1.f));
        std::vector<const void*> results;
        EXPECT_FALSE(call.evaluator().evaluate(call.points(), results));
        return call.evaluator().bytesReserved() - call.evaluator().arena().bytesReserved();
    };
    EXPECT_EQ(poolBytes(30), poolBytes(1));
}

namespace {

// A node's context that gives batch memory for the first `allowed` requests and refuses every
// later one, as a host out of memory does: promoted evaluations and override contexts then come
// back empty too. Everything else is the real context's.
class RefusingContext final : public RixShadingContext {
public:
    RefusingContext(RixShadingContext& real, int allowed) : m_real(real), m_left(allowed) {
        numPts = real.numPts, scTraits = real.scTraits, shadingMode = real.shadingMode;
    }
    RixInterface* GetRixInterface(RixInterfaceId id) const override {
        return m_real.GetRixInterface(id);
    }
    RixSCDetail EvalParam(int id, int i, RtUString const** r, RtUString const* d,
                          bool p) const override {
        return eval(id, i, r, d, p);
    }
    RixSCDetail EvalParam(int id, int i, RtFloat3 const** r, RtFloat3 const* d,
                          bool p) const override {
        return eval(id, i, r, d, p);
    }
    RixSCDetail EvalParam(int id, int i, RtColorRGB const** r, RtColorRGB const* d,
                          bool p) const override {
        return eval(id, i, r, d, p);
    }
    RixSCDetail EvalParam(int id, int i, float const** r, float const* d, bool p) const override {
        return eval(id, i, r, d, p);
    }
    RixSCDetail EvalParam(int id, int i, int const** r, int const* d, bool p) const override {
        return eval(id, i, r, d, p);
    }
    int GetParamInfo(int id, RixSCType* t, RixSCConnectionInfo* c, int* n) const override {
        return m_real.GetParamInfo(id, t, c, n);
    }
    RixSCDetail GetBuiltinVar(BuiltinVar v, RtFloat3 const** r) const override {
        return m_real.GetBuiltinVar(v, r);
    }
    RixSCDetail GetBuiltinVar(BuiltinVar v, float const** r) const override {
        return m_real.GetBuiltinVar(v, r);
    }
    RixSCDetail GetPrimVar(RtUString n, RtFloat3 f, RtFloat3 const** r,
                           float const** rad) const override {
        return m_real.GetPrimVar(n, f, r, rad);
    }
    RixSCDetail GetPrimVar(RtUString n, RtFloat2 f, RtFloat2 const** r,
                           float const** rad) const override {
        return m_real.GetPrimVar(n, f, r, rad);
    }
    RixSCDetail GetPrimVar(RtUString n, float f, float const** r,
                           float const** rad) const override {
        return m_real.GetPrimVar(n, f, r, rad);
    }
    int Transform(TransformInterpretation i, RtUString from, RtUString to, RtFloat3* v,
                  float* r) const override {
        return m_real.Transform(i, from, to, v, r);
    }
    void* AllocateBatchMemory(size_t count, size_t size, MemCategory c) const override {
        return take() ? m_real.AllocateBatchMemory(count, size, c) : nullptr;
    }
    RixShadingContext* CreateOverrideContext() const override {
        return take() ? m_real.CreateOverrideContext() : nullptr;
    }
    int SetNamedValue(RtUString, int, const float*, const void*) override { return 1; }

private:
    bool take() const { return m_left-- > 0; }
    template <class T>
    RixSCDetail eval(int id, int i, const T** r, const T* d, bool promote) const {
        if (promote && !take()) {  // the copy to every point needs memory
            *r = nullptr;
            return k_RixSCInvalidDetail;
        }
        return m_real.EvalParam(id, i, r, d, promote);
    }
    RixShadingContext& m_real;
    mutable int m_left;
};

std::vector<std::string> pluginTypes() {
    std::vector<std::string> types;
    DIR* d = ::opendir(TESSERA_TEST_PLUGIN_DIR);
    for (dirent* e = d ? ::readdir(d) : nullptr; e; e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
            types.push_back(name.substr(0, name.size() - 3));
    }
    if (d) ::closedir(d);
    return types;
}

}  // namespace

// Every plug-in of the pack, on 64 points, with batch memory refused from its first request on,
// then from its second, and so on until it succeeds. A refusal must end in a non-zero status;
// nothing may be written through the missing memory (which would crash this test), and a node
// that succeeds hands back an array for every output it produces.
TEST(HostileMemoryRuntime, NoPluginWritesThroughMemoryItWasRefused) {
    const std::vector<std::string> types = pluginTypes();
    ASSERT_EQ(types.size(), 24u);
    const auto points = test::pointsAt(test::gridPoints(8, 1.f));
    for (const std::string& type : types) {
        SCOPED_TRACE(type);
        std::vector<test::NodeSpec> nodes{{"qnGrayCells", "g", {}}};
        nodes.push_back({type, "n", {}});
        if (type == "qnFractalizer")
            nodes.back().params = {reference("color", "input", {"g:resultRGB"})};
        const auto net = test::makeNetwork(nodes);
        const host::NetworkNode& node = net->node(1);
        host::Spaces spaces;
        const host::EvaluationPlan plan(
            *net, {net->output(std::string("n:") + node.table[0].name.CStr())}, spaces);
        host::BatchEvaluator evaluator(plan);
        int status = 1, allowed = 0;
        for (; status != 0 && allowed < 400; ++allowed) {
            RefusingContext ctx(*evaluator.contextFor(1, points), allowed);
            int numOutputs = 0;
            OutputSpec* outputs = nullptr;
            status = node.object->ComputeOutputParams(&ctx, &numOutputs, &outputs, nullptr);
            for (int r = 0; status == 0 && r < numOutputs; ++r) {
                if (outputs[r].detail == k_RixSCVarying) {
                    EXPECT_NE(outputs[r].value, nullptr);
                }
            }
        }
        EXPECT_GT(allowed, 1) << "a node that asks for no memory cannot be refused any";
    }
}
