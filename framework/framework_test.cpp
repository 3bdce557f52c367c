// The plug-in framework as the host sees it: entry points, lifecycle, parameter tables,
// output records, numeric functions, the octave engine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <tessera/framework/octaves.h>
#include "numeric.h"
#include "param_decl.h"
#include "support.h"

using namespace tessera;
using namespace tessera::host;
namespace fs = std::filesystem;

namespace {

// Opens a private copy of a plug-in, so that its statics (the parameter table) are fresh.
struct FreshLibrary {
    explicit FreshLibrary(const std::string& type) {
        const fs::path src = fs::path(TESSERA_TEST_PLUGIN_DIR) / (type + ".so");
        copy = fs::temp_directory_path() /
               ("tessera-fresh-" + std::to_string(::getpid()) + "-" + type + ".so");
        fs::copy_file(src, copy, fs::copy_options::overwrite_existing);
        handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        create = reinterpret_cast<CreateRixPatternFunc>(dlsym(handle, "CreateRixPattern"));
        destroy = reinterpret_cast<DestroyRixPatternFunc>(dlsym(handle, "DestroyRixPattern"));
    }
    ~FreshLibrary() { fs::remove(copy); }  // stays loaded: its table lives in it
    fs::path copy;
    void* handle = nullptr;
    CreateRixPatternFunc create = nullptr;
    DestroyRixPatternFunc destroy = nullptr;
};

}  // namespace

TEST(Lifecycle, ACreatedObjectAnswersBeforeInit) {
    FreshLibrary lib("qnGrayCells");
    ASSERT_TRUE(lib.create && lib.destroy);
    RixPattern* p = lib.create(nullptr);
    RixPattern* q = lib.create("another hint");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(p, q) << "one object per call";
    EXPECT_EQ(p->GetInterfaceVersion(), 224);
    EXPECT_EQ(p->GetPluginKind(), 1);
    // The table needs no service, so a host may read it before Init.
    EXPECT_EQ(validateParamTable(p->GetParamTable(), "qnGrayCells"), 8);
    EXPECT_EQ(q->GetParamTable(), p->GetParamTable()) << "one table per process";
    lib.destroy(q);
    lib.destroy(p);
}

TEST(Lifecycle, FixedAnswersOfTheUnusedOperations) {
    FreshLibrary lib("qnGrayCells");
    RixPattern* p = lib.create(nullptr);
    Host& host = test::sharedHost();
    EXPECT_EQ(p->Init(host, RtUString()), 0);
    EXPECT_FALSE(p->Bake2dOutput(nullptr, nullptr, nullptr));
    EXPECT_FALSE(p->Bake3dOutput(nullptr, nullptr, nullptr));
    EXPECT_EQ(p->CreateInstanceData(host, RtUString(), nullptr, nullptr), -1);
    p->Synchronize(host, 0, nullptr);
    p->Finalize(host);
    lib.destroy(p);
}

TEST(Lifecycle, InitFailsWhenAServiceIsMissing) {
    for (RixInterfaceId missing : {k_RixMessages, k_RixShadeFunctions}) {
        Host host(test::testSearchPath());
        host.withhold(missing);
        RixPattern* p = host.plugins().load("qnGrayCells")->create()(nullptr);
        EXPECT_EQ(p->Init(host, RtUString()), 1) << "service " << missing;
        host.plugins().load("qnGrayCells")->destroy()(p);
    }
}

TEST(ParamTable, GrayCellsShapeAndIds) {
    FreshLibrary lib("qnGrayCells");
    RixPattern* p = lib.create(nullptr);
    const RixSCParamInfo* t = p->GetParamTable();
    struct Row {
        const char* name;
        const char* structType;
        RixSCType type;
        RixSCAccess access;
    };
    const Row expected[] = {
        {"resultF", "", k_RixSCFloat, k_RixSCOutput},
        {"resultRGB", "", k_RixSCColor, k_RixSCOutput},
        {"seed", "", k_RixSCInteger, k_RixSCInput},
        {"frequency", "", k_RixSCFloat, k_RixSCInput},
        {"manifold", "PxrManifold", k_RixSCStructBegin, k_RixSCInput},
        {"Q", "", k_RixSCPoint, k_RixSCInput},
        {"Qradius", "", k_RixSCFloat, k_RixSCInput},
        {"manifold", "PxrManifold", k_RixSCStructEnd, k_RixSCInput},
    };
    for (int id = 0; id < 8; ++id) {
        SCOPED_TRACE(id);
        EXPECT_STREQ(t[id].name.CStr(), expected[id].name);
        EXPECT_STREQ(t[id].customtype.CStr(), expected[id].structType);
        EXPECT_EQ(t[id].type, expected[id].type);
        EXPECT_EQ(t[id].access, expected[id].access);
        EXPECT_EQ(t[id].arraySize, -1);
    }
    EXPECT_TRUE(t[8].name.Empty());
    EXPECT_TRUE(t[8].customtype.Empty());
    EXPECT_EQ(t[8].type, k_RixSCInvalidType);
    EXPECT_EQ(t[8].access, k_RixSCInvalidAccess);
    EXPECT_EQ(t[8].arraySize, -1);
    EXPECT_EQ(p->GetParamTable(), t) << "the same table on every call";
    EXPECT_EQ(t[0].name, RtUString::UstrMakeUnique("resultF")) << "names are host unique strings";
    lib.destroy(p);
}

TEST(ParamTable, ConcurrentFirstCallsGetOneCompleteTable) {
    FreshLibrary lib("qnGrayCells");
    constexpr int kThreads = 8;
    RixPattern* objects[kThreads];
    for (auto& o : objects) o = lib.create(nullptr);
    const RixSCParamInfo* seen[kThreads] = {};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([&, k] {
            ++ready;
            while (ready < kThreads) {
            }
            seen[k] = objects[k]->GetParamTable();
        });
    for (auto& t : threads) t.join();
    for (int k = 0; k < kThreads; ++k) {
        ASSERT_EQ(seen[k], seen[0]);
        EXPECT_EQ(validateParamTable(seen[k], "qnGrayCells"), 8);
    }
    for (auto& o : objects) lib.destroy(o);
}

TEST(ParamTable, HostRejectsMalformedTables) {
    const RtUString a = RtUString::UstrMakeUnique("a"), m = RtUString::UstrMakeUnique("m"),
                    pm = RtUString::UstrMakeUnique("PxrManifold");
    const RixSCParamInfo end{};
    struct Case {
        const char* what;
        std::vector<RixSCParamInfo> table;
        const char* message;
    };
    const Case cases[] = {
        {"output after input",
         {{a, {}, k_RixSCFloat, k_RixSCInput, -1}, {m, {}, k_RixSCFloat, k_RixSCOutput, -1}, end},
         "follows an input"},
        {"unknown type", {{a, {}, RixSCType(5), k_RixSCInput, -1}, end}, "unknown type code 5"},
        {"bad access", {{a, {}, k_RixSCFloat, RixSCAccess(7), -1}, end}, "access 7"},
        {"unclosed struct", {{m, pm, k_RixSCStructBegin, k_RixSCInput, -1}, end}, "never closed"},
        {"end without begin", {{m, pm, k_RixSCStructEnd, k_RixSCInput, -1}, end}, "does not close"},
        {"nameless entry", {{RtUString(), {}, k_RixSCFloat, k_RixSCInput, -1}, end}, "has no name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            validateParamTable(c.table.data(), "lib.so");
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("lib.so", 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(validateParamTable(nullptr, "lib.so"), Error);
}

// Declarations are checked when they compile: these fail the build when a lookup or a shape
// rule is wrong. tests/compile_checks holds the declarations that must not compile.
namespace {
struct Probe {
    static constexpr auto kSeed = uniformInt("seed", 3);
    static constexpr auto kManifold = manifoldInput();
    static constexpr auto kParams = params(outFloat("resultF"), manifoldOutput(), kSeed, kManifold);
};
static_assert(Probe::kParams.size() == 10);
static_assert(idOf<Probe, Probe::kSeed> == 5);
static_assert(idOf<Probe, Probe::kManifold> == 6);
static_assert(memberId(Probe::kParams, "manifold", "Qradius") == 8);
static_assert(memberId(Probe::kParams, "result", "Q") == 2);
static_assert(countLeadingOutputs(Probe::kParams) == 5);
static_assert(wellFormed(Probe::kParams) && namesUnique(Probe::kParams));
static_assert(!wellFormed(params(uniformInt("a", 0), outFloat("b"))));
static_assert(!namesUnique(params(outFloat("a"), uniformInt("a", 0))));
static_assert(namesUnique(params(manifoldInput("m"), manifoldInput("n"))),
              "members and struct ends may repeat");
}  // namespace

// --- output records, through the real runtime -----------------------------------------------

TEST(OutputRecords, ZeroPointBatchStillHandsBackTheRecords) {
    auto net = test::makeNetwork({{"qnGrayCells", "g", {}}});
    test::NodeCall node(*net, "g:resultF", {});
    EXPECT_EQ(node.call("g"), 0);
    ASSERT_EQ(node.numOutputs, 2);
    const OutputSpec* out = node.outputs;
    ASSERT_NE(out, nullptr);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(out[k].paramId, k);
        EXPECT_EQ(out[k].value, nullptr) << "no array for zero points";
    }
}

TEST(OutputRecords, ManifoldPolicyProducesComponentsOnlyWhenConsumed) {
    // resultY is consumed downstream; resultX and resultZ are not.
    auto net =
        test::makeNetwork({{"testManifold", "m", {}},
                           {"testProbe", "p", {test::reference("float", "value", {"m:resultY"})}}});
    test::NodeCall node(*net, "p:resultF", {{1, 2, 3}, {4, 5, 6}});
    ASSERT_EQ(node.call("m"), 0);
    ASSERT_EQ(node.numOutputs, 5);
    const OutputSpec* out = node.outputs;
    const int ids[5] = {0, 1, 2, 4, 5};
    const bool produced[5] = {false, true, false, true, true};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out[k].paramId, ids[k]);
        EXPECT_EQ(out[k].detail, produced[k] ? k_RixSCVarying : k_RixSCInvalidDetail);
        EXPECT_EQ(out[k].value != nullptr, produced[k]);
    }
    EXPECT_EQ(static_cast<float*>(out[1].value)[1], 5.f);
}

// --- numeric functions ----------------------------------------------------------------------

TEST(Numeric, StepsAndRamps) {
    struct Case {
        float e0, e1, x, smooth, lin;
    };
    const Case cases[] = {
        {0, 1, -1, 0, 0},
        {0, 1, 0, 0, 0},
        {0, 1, 0.5f, 0.5f, 0.5f},
        {0, 1, 0.25f, 0.15625f, 0.25f},
        {0, 1, 1, 1, 1},
        {0, 1, 2, 1, 1},
        {1, 0, 0.25f, 0.84375f, 0.75f},
        {1, 0, -1, 1, 1},
        {1, 0, 2, 0, 0},
        {0.5f, 0.5f, 0.4f, 0, 0},
        {0.5f, 0.5f, 0.5f, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.e0 << " " << c.e1 << " " << c.x);
        EXPECT_FLOAT_EQ(smoothstep(c.e0, c.e1, c.x), c.smooth);
        EXPECT_FLOAT_EQ(linstep(c.e0, c.e1, c.x), c.lin);
    }
    EXPECT_EQ(step(1.f, 0.5f), 0.f);
    EXPECT_EQ(step(1.f, 1.f), 1.f);
    EXPECT_FLOAT_EQ(luminance({1, 1, 1}), 1.f);
    EXPECT_FLOAT_EQ(radians(180.f), 3.1415926f);
    EXPECT_FLOAT_EQ(lerp(2.f, 4.f, 0.25f), 2.5f);
}

// Without erosion a law's change is a zero found without dividing: wherever the division gives
// a zero, and the same NaN or value where it does not, so that a test against 0 and the
// exponent plus the change keep every bit.
TEST(Numeric, LerpAtRatioSkipsTheDivisionOnlyWhereItGivesZero) {
    const float inf = INFINITY, nan = NAN;
    for (float erosion : {0.f, -0.f, 0.5f})
        for (float num : {0.f, 0.3f, -2.7f, 1e30f, inf, nan})
            for (float den : {1.f, 3.5f, -1.f, 0.5f, 1e-30f, 0.f, inf, nan}) {
                const float got = lerpAtRatio(-erosion, erosion, num, den),
                            want = lerp(-erosion, erosion, num / den);
                for (float exponent : {0.f, 1.f, -2.f})
                    EXPECT_TRUE(sameBits(exponent + got, exponent + want))
                        << erosion << " " << num << " / " << den << " exponent " << exponent;
                EXPECT_EQ(got == 0.f, want == 0.f) << erosion << " " << num << " / " << den;
            }
}

TEST(Numeric, TruncationToIntIsDefinedForEveryFloat) {
    struct Case {
        float x;
        int expected;
    };
    const Case cases[] = {{2.9f, 2},
                          {-2.9f, -2},
                          {0.f, 0},
                          {2147483520.f, 2147483520},
                          {-2147483648.f, INT_MIN},
                          {2147483648.f, INT_MIN},
                          {-3e9f, INT_MIN},
                          {NAN, INT_MIN},
                          {INFINITY, INT_MIN},
                          {-INFINITY, INT_MIN}};
    for (const Case& c : cases) EXPECT_EQ(truncToInt(c.x), c.expected) << c.x;
}

// smoothstepRising is smoothstep with selects for branches, of single values and of lanes: the
// same bits (NaN for NaN) over a sweep of every float's bit pattern in steps, and every float
// within 4096 of each edge.
TEST(Numeric, SmoothstepRisingGivesTheBitsOfSmoothstep) {
    using Lanes = FloatLanes;
    std::vector<float> xs;
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 4093) {
        float x;
        const auto b = static_cast<std::uint32_t>(bits);
        std::memcpy(&x, &b, sizeof x);
        xs.push_back(x);
    }
    const std::pair<float, float> edges[] = {{0.2f, 0.8f}, {0.25f, 1.f}, {-3.f, 1e-30f}};
    for (auto [e0, e1] : edges)
        for (float edge : {e0, e1}) {
            float below = edge, above = edge;
            for (int k = 0; k < 4096; ++k) {
                xs.push_back(below = std::nextafter(below, -INFINITY));
                xs.push_back(above = std::nextafter(above, INFINITY));
            }
        }
    for (float special : {0.f, -0.f, INFINITY, -INFINITY, NAN}) xs.push_back(special);
    while (xs.size() % 8) xs.push_back(0.5f);

    for (auto [e0, e1] : edges) {
        int mismatches = 0;
        for (std::size_t i = 0; i < xs.size(); i += 8) {
            Lanes x;
            std::memcpy(&x, &xs[i], sizeof x);
            const Lanes lanes = smoothstepRising(e0, e1, x);
            for (int lane = 0; lane < 8; ++lane) {
                const float want = smoothstep(e0, e1, xs[i + lane]);
                mismatches +=
                    !test::sameBitsOrBothNaN(smoothstepRising(e0, e1, xs[i + lane]), want);
                mismatches += !test::sameBitsOrBothNaN(lanes[lane], want);
            }
        }
        EXPECT_EQ(mismatches, 0) << e0 << " to " << e1;
    }
}

// --- the octave engine ---------------------------------------------------------------------------

namespace {

// A toy octave sum for the engine: octave k looks up Q * 3^k and adds the noise value. A point
// shares the first point's octaves when it has the same octave count and does not ask to be
// summed alone; a negative seed asks for no lookup (the octave takes kNoNoise); and the batch
// gives back shared sums of 20 or more, to be summed alone after all.
struct ToyParams {
    int octaves = 2;
    float seed = 0.f;
    bool alone = false;
};

class ToySum {
public:
    ToySum(const ToyParams& own, RtPoint3 Q) : m_own(own), m_p(Q) {}
    bool next(int k) {
        if (k >= m_own.octaves) return false;
        if (k > 0) m_p = m_p * 3.f;
        return true;
    }
    OctaveLookup lookup() const {
        return m_own.seed < 0.f ? kNoLookup : OctaveLookup{&m_p, m_own.seed};
    }
    void add(int, float x) { m_sum = m_sum + x; }
    float value() const { return m_sum; }

private:
    const ToyParams& m_own;
    RtPoint3 m_p;
    float m_sum = 0.f;
};

class ToySums {
public:
    ToySums(const ToyParams& first, const PointBatch& pts) : m_first(first), m_pts(pts) {}
    template <class Memory>
    bool allocate(const Memory& memory) {
        if (!allocateArrays(memory, m_pts.n, m_p, m_sum)) return false;
        std::fill(m_sum, m_sum + m_pts.n, 0.f);
        return true;
    }
    bool shares(const ToyParams& own) const { return !own.alone && own.octaves == m_first.octaves; }
    bool next(int k) {
        if (k >= m_first.octaves) return false;
        for (int i = 0; i < m_pts.n; ++i) m_p[i] = k == 0 ? m_pts.Q[i] : m_p[i] * 3.f;
        return true;
    }
    OctaveLookup lookup(int i, const ToyParams& own) {
        return own.seed < 0.f ? kNoLookup : OctaveLookup{&m_p[i], own.seed};
    }
    template <class SettingAt>
    void add(const float* x, const int* shares, const SettingAt&) {
        for (int i = 0; i < m_pts.n; ++i)
            if (shares[i]) m_sum[i] = m_sum[i] + x[i];
    }
    std::optional<float> value(int i) const {
        if (m_sum[i] >= 20.f) return std::nullopt;
        return m_sum[i];
    }
    float alone(const ToyParams& own, int i, const RixShadeFunctions& sf) const {
        return sumOctaves(ToySum(own, m_pts.Q[i]), sf);
    }

private:
    const ToyParams m_first;
    const PointBatch& m_pts;
    RtPoint3* m_p = nullptr;
    float* m_sum = nullptr;
};

}  // namespace

// Which points the engine sums together and which alone, seen in the order of the lookups. Point
// i sits at (x_i, 0, 0) and looks up x_i * 3^k at octave k; the scripted noise records each
// lookup's x and answers it, so a point's sum is x_i (1 + 3 + ...). A batch's lookups run octave
// by octave over the points that share the first one's octaves, then point by point over the
// others; without scratch memory they all run point by point.
TEST(Octaves, SharingPointsAreSummedOctaveByOctaveAndTheOthersAlone) {
    struct Case {
        const char* name;
        std::vector<float> x;
        std::vector<ToyParams> settings;
        bool memory;
        std::vector<float> lookups;  // the x of every lookup, in order
        std::vector<float> values;
    };
    const ToyParams two{2, 0.f, false}, three{3, 0.f, false};
    const Case cases[] = {
        // Points 0 and 1 share two octaves (1, 2; then 3, 6); point 2 sums three alone:
        // 4 + 12 + 36 = 52.
        {"two of three share",
         {1, 2, 4},
         {two, two, three},
         true,
         {1, 2, 3, 6, 4, 12, 36},
         {4, 8, 52}},
        {"no memory", {1, 2, 4}, {two, two, three}, false, {1, 3, 2, 6, 4, 12, 36}, {4, 8, 52}},
        // The first point is alone, so nothing is shared even between points 1 and 2.
        {"a first point summed alone",
         {1, 2, 4},
         {{2, 0.f, true}, two, two},
         true,
         {1, 3, 2, 6, 4, 12},
         {4, 8, 16}},
        // Point 1's shared sum 6 + 18 = 24 is given back: summed again alone, looked up again.
        {"a sum given back", {1, 6}, {two, two}, true, {1, 6, 3, 18, 6, 18}, {4, 24}},
        // Point 0 looks nothing up: two octaves of 0.5 each.
        {"no lookup, shared", {1, 2}, {{2, -1.f, false}, two}, true, {2, 6}, {1, 8}},
        {"no lookup, alone", {1, 2}, {{2, -1.f, false}, two}, false, {2, 6}, {1, 8}},
    };
    for (const Case& c : cases) {
        std::vector<float> seen;
        test::ScriptedShadeFunctions sf;
        sf.noise = [&seen](RtPoint3 p, float) {
            seen.push_back(p.x);
            return p.x;
        };
        std::vector<RtPoint3> Q;
        for (float x : c.x) Q.push_back({x, 0.f, 0.f});
        const PointBatch pts{Q.data(), nullptr, nullptr, int(Q.size()), nullptr};
        const auto at = [&c](int i) { return c.settings[i]; };
        const test::HeapMemory memory;
        std::vector<float> values(Q.size());
        sumOctavesOverBatch<ToySums, true>(at, pts, c.memory ? &memory : nullptr, sf,
                                           GeneratorOutput<float>(values.data()));
        EXPECT_EQ(seen, c.lookups) << c.name;
        EXPECT_EQ(values, c.values) << c.name;
    }
}
