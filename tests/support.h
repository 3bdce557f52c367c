// Shared helpers for tests that run the real plug-ins in the real host runtime.
#pragma once

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tessera/framework/numeric.h>
#include "evaluator.h"
#include "host.h"
#include "network.h"

namespace tessera::test {

using host::ParamAssignment;

// A host whose search path holds the built plug-ins and the test fixtures.
host::Host& sharedHost();
std::vector<std::string> testSearchPath();

// Shade functions a test scripts and counts: each function is the host's own unless the test
// sets its replacement; every call is counted. Safe to call from several threads, as long as
// the scripts are pure.
struct ScriptedShadeFunctions final : RixShadeFunctions {
    std::function<float(RtPoint3, float)> noise, cellNoise;
    std::function<float(RtPoint3)> pointCellNoise;
    std::function<float(float)> floatCellNoise;
    std::function<RtFloat3(RtPoint3, float)> vectorCellNoise;
    mutable std::atomic<long> noiseCalls{0}, cellNoiseCalls{0}, pointCellNoiseCalls{0},
        floatCellNoiseCalls{0}, vectorCellNoiseCalls{0};

    float Noise(const RtPoint3* p, float t) const override;
    float CellNoise(const RtPoint3* p, float t) const override;
    float PointCellNoise(const RtPoint3* p) const override;
    float FloatCellNoise(float x) const override;
    RtFloat3 VectorCellNoise(const RtPoint3* p, float t) const override;
    void resetCounts();
};

// A host of its own serving the given shade functions; networks made with it use them.
class ScriptedHost {
public:
    explicit ScriptedHost(ScriptedShadeFunctions& sf) : m_host(testSearchPath()) {
        m_host.serveShadeFunctions(&sf);
    }
    host::Host& host() { return m_host; }

private:
    host::Host m_host;
};

inline ParamAssignment intParam(const std::string& name, std::vector<double> v) {
    ParamAssignment a;
    a.type = "int", a.name = name, a.numbers = std::move(v);
    return a;
}
inline ParamAssignment floatParam(const std::string& name, std::vector<double> v,
                                  const std::string& type = "float") {
    ParamAssignment a;
    a.type = type, a.name = name, a.numbers = std::move(v);
    return a;
}
inline ParamAssignment stringParam(const std::string& name, const std::string& v) {
    ParamAssignment a;
    a.type = "string", a.name = name, a.strings = {v};
    return a;
}
inline ParamAssignment reference(const std::string& type, const std::string& name,
                                 std::vector<std::string> refs, int arraySize = -1) {
    ParamAssignment a;
    a.type = type, a.name = name, a.reference = true, a.strings = std::move(refs),
    a.arraySize = arraySize;
    return a;
}

struct NodeSpec {
    std::string type, handle;
    std::vector<ParamAssignment> params;
};

std::unique_ptr<host::Network> makeNetwork(const std::vector<NodeSpec>& nodes,
                                           host::Host& h = sharedHost());

// Points on a line, a grid or at given positions; radius r, st = (x, y), Po = P.
host::BatchPoints pointsAt(const std::vector<RtPoint3>& P, float radius = 0.01f);
std::vector<RtPoint3> gridPoints(int n, float scale, RtPoint3 origin = {0.f, 0.f, 0.f});
// Whether a fast path's value is the plain path's: the same bits, or NaN for NaN. Which NaN
// survives an operation on two may follow the operand order a vector form picks; nothing reads
// NaN payloads.
inline bool sameBitsOrBothNaN(float a, float b) {
    return tessera::sameBits(a, b) || (std::isnan(a) && std::isnan(b));
}

// The same grid with odd positions in place of every `spacing`-th point from `first`: NaN and
// infinite coordinates, a huge one, -0 and a tiny one.
std::vector<RtPoint3> gridWithOddPoints(int n, float scale, RtPoint3 origin, int first,
                                        int spacing);

// What the points see besides their positions: coordinate systems, the alternative position
// (default P) and primitive variables (values for every point).
struct Scene {
    host::Spaces spaces;
    std::vector<RtPoint3> Po;
    std::vector<float> radius;  // per point, of the position and of st; 0.01 when empty
    std::vector<host::PrimVar> primvars;
};

// Evaluates outputs on the given points with the runtime's batch runner. Each result is the
// flat list of values (1 or 3 per point).
std::vector<std::vector<float>> evaluate(const host::Network& net,
                                         const std::vector<std::string>& outputs,
                                         const std::vector<RtPoint3>& P,
                                         host::RunOptions options = {}, const Scene& scene = {});

// One output of a network of the given nodes at the points, built on host h.
std::vector<float> evalOne(const std::vector<NodeSpec>& nodes, const std::string& output,
                           const std::vector<RtPoint3>& P, host::Host& h = sharedHost());

// Calls one node's ComputeOutputParams directly, on one batch of points, as the host would in a
// run that requests `requested` ("handle:output"). The records stay valid until the next call.
class NodeCall {
public:
    NodeCall(const host::Network& net, const std::string& requested,
             const std::vector<RtPoint3>& P);

    // The count and records start as given, so a test can see that a node left them alone.
    int call(const std::string& handle, int presetCount = 0, OutputSpec* presetRecords = nullptr);

    int numOutputs = 0;
    OutputSpec* outputs = nullptr;
    host::BatchEvaluator& evaluator() { return m_evaluator; }
    const host::BatchPoints& points() const { return m_points; }

private:
    const host::Network& m_net;
    host::Spaces m_spaces;
    host::EvaluationPlan m_plan;
    host::BatchEvaluator m_evaluator;
    host::BatchPoints m_points;
};

// Batch memory for a per-batch cache in a test, from the heap: get<T>(n) as a BatchAllocator's.
struct HeapMemory {
    mutable std::vector<std::vector<char>> blocks;
    template <class T>
    T* get(int n) const {
        blocks.emplace_back(static_cast<std::size_t>(n) * sizeof(T));
        return reinterpret_cast<T*>(blocks.back().data());
    }
};

}  // namespace tessera::test
