/*
 * Builds networks of plug-in nodes, evaluates chosen outputs at given points and hands back plain
 * float vectors. An evaluation resolves output names, makes a plan, and lets the batch runner pull
 * points through a fill callback and push results through a store callback, both working on arrays
 * that span the whole run. Scripted shade functions count calls and fall back to those of one
 * process-wide host. Direct calls to a single node skip the runner and keep plan, evaluator and
 * points alive between calls.
 */
#include "support.h"

#include <cmath>
#include <iterator>
#include <stdexcept>

namespace tessera::test {

std::vector<std::string> testSearchPath() {
    return {TESSERA_TEST_PLUGIN_DIR, TESSERA_TEST_FIXTURE_DIR};
}

// Created on the first call and never deleted, so no destructor runs at exit while other statics
// may still refer to it.
host::Host& sharedHost() {
    static host::Host* h = new host::Host(testSearchPath());
    return *h;
}

std::unique_ptr<host::Network> makeNetwork(const std::vector<NodeSpec>& nodes, host::Host& h) {
    auto net = std::make_unique<host::Network>(h);
    for (const NodeSpec& n : nodes) net->addNode(n.type, n.handle, n.params);
    net->finalize();
    return net;
}

namespace {
// Taken from the shared host, not from the ScriptedHost that serves the scripts, so an unscripted
// call is not sent back to the object that forwarded it.
const host::ShadeFunctions& real() { return sharedHost().shadeFunctions(); }
}  // namespace

// The call is counted before the choice, so scripted and forwarded calls both show up. A script
// gets the point by value, so p must not be null when one is set.
float ScriptedShadeFunctions::Noise(const RtPoint3* p, float t) const {
    ++noiseCalls;
    return noise ? noise(*p, t) : real().Noise(p, t);
}
float ScriptedShadeFunctions::CellNoise(const RtPoint3* p, float t) const {
    ++cellNoiseCalls;
    return cellNoise ? cellNoise(*p, t) : real().CellNoise(p, t);
}
float ScriptedShadeFunctions::PointCellNoise(const RtPoint3* p) const {
    ++pointCellNoiseCalls;
    return pointCellNoise ? pointCellNoise(*p) : real().PointCellNoise(p);
}
float ScriptedShadeFunctions::FloatCellNoise(float x) const {
    ++floatCellNoiseCalls;
    return floatCellNoise ? floatCellNoise(x) : real().FloatCellNoise(x);
}
RtFloat3 ScriptedShadeFunctions::VectorCellNoise(const RtPoint3* p, float t) const {
    ++vectorCellNoiseCalls;
    return vectorCellNoise ? vectorCellNoise(*p, t) : real().VectorCellNoise(p, t);
}
// Each counter is atomic but the chain is five separate stores, so reset only while no evaluation
// is running.
void ScriptedShadeFunctions::resetCounts() {
    noiseCalls = cellNoiseCalls = pointCellNoiseCalls = floatCellNoiseCalls = vectorCellNoiseCalls =
        0;
}

host::BatchPoints pointsAt(const std::vector<RtPoint3>& P, float radius) {
    host::BatchPoints pts;
    pts.resize(static_cast<int>(P.size()));
    for (std::size_t i = 0; i < P.size(); ++i) {
        pts.P[i] = pts.Po[i] = P[i];
        pts.radius[i] = pts.stRadius[i] = radius;
        pts.st[i] = {P[i].x, P[i].y};
    }
    return pts;
}

std::vector<RtPoint3> gridPoints(int n, float scale, RtPoint3 origin) {
    std::vector<RtPoint3> P;
    // Points are cell centres, row by row with x fastest: n = 16 and scale 2 give x from 0.0625 to
    // 1.9375 in steps of 0.125.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            P.push_back(
                {origin.x + (i + 0.5f) * scale / n, origin.y + (j + 0.5f) * scale / n, origin.z});
    return P;
}

std::vector<RtPoint3> gridWithOddPoints(int n, float scale, RtPoint3 origin, int first,
                                        int spacing) {
    std::vector<RtPoint3> P = gridPoints(n, scale, origin);
    const RtPoint3 odd[] = {{NAN, 0.f, 0.f},
                            {INFINITY, 1.f, 1.f},
                            {1e30f, -2.f, 3.f},
                            {-0.f, 0.f, -0.f},
                            {3.5f, -7.25f, 1e-30f}};
    // Five points are replaced; first 3 and spacing 7 hit 3, 10, 17, 24 and 31. at() throws if the
    // grid is too small for the last one.
    for (std::size_t k = 0; k < std::size(odd); ++k) P.at(first + k * spacing) = odd[k];
    return P;
}

std::vector<std::vector<float>> evaluate(const host::Network& net,
                                         const std::vector<std::string>& outputs,
                                         const std::vector<RtPoint3>& P, host::RunOptions options,
                                         const Scene& scene) {
    std::vector<host::OutputRef> refs;
    for (const std::string& o : outputs) refs.push_back(net.output(o));
    const host::EvaluationPlan plan(net, refs, scene.spaces);
    host::BatchPoints all = pointsAt(P);
    // An override replaces the whole array and is indexed by point without a bounds check, so it
    // needs one entry per point.
    if (!scene.Po.empty()) all.Po = scene.Po;
    if (!scene.radius.empty()) all.radius = all.stRadius = scene.radius;
    std::vector<std::vector<float>> values(refs.size());
    for (std::size_t r = 0; r < refs.size(); ++r)
        values[r].assign(P.size() * static_cast<std::size_t>(host::componentsOf(refs[r].type)),
                         0.f);

    const auto fill = [&](int begin, int count, host::BatchPoints& pts) {
        for (int i = 0; i < count; ++i) {
            const auto k = static_cast<std::size_t>(begin + i);
            pts.P[i] = all.P[k], pts.Po[i] = all.Po[k], pts.radius[i] = all.radius[k];
            pts.st[i] = all.st[k], pts.stRadius[i] = all.stRadius[k];
        }
        pts.primvars.resize(scene.primvars.size());
        for (std::size_t v = 0; v < scene.primvars.size(); ++v) {
            const host::PrimVar& src = scene.primvars[v];
            const auto c = static_cast<std::size_t>(src.components);
            pts.primvars[v].name = src.name, pts.primvars[v].components = src.components;
            // Copies this batch's slice: 3 components, begin 64 and count 64 take values 192 up
            // to, not including, 384.
            pts.primvars[v].values.assign(
                src.values.begin() + static_cast<std::ptrdiff_t>(begin * c),
                src.values.begin() + static_cast<std::ptrdiff_t>((begin + count) * c));
        }
    };
    // Workers may store concurrently without a lock, because each batch writes only its own range
    // of vectors sized beforehand.
    const auto store = [&](int begin, int count, const std::vector<const void*>& results) {
        for (std::size_t r = 0; r < refs.size(); ++r) {
            // A missing result leaves the zeros assigned above.
            if (!results[r]) continue;
            const int c = host::componentsOf(refs[r].type);
            const float* src = static_cast<const float*>(results[r]);
            std::copy(src, src + count * c,
                      values[r].begin() + static_cast<std::ptrdiff_t>(begin * c));
        }
    };
    const host::RunResult run =
        host::runBatches(plan, static_cast<int>(P.size()), fill, store, options);
    if (run.failure)
        throw std::runtime_error("node " + net.node(run.failure.node).handle + " failed");
    return values;
}

// Members initialise in declaration order, and the plan needs m_spaces and the evaluator needs
// m_plan, so keep that order in the class.
NodeCall::NodeCall(const host::Network& net, const std::string& requested,
                   const std::vector<RtPoint3>& P)
    : m_net(net),
      m_plan(net, {net.output(requested)}, m_spaces),
      m_evaluator(m_plan),
      m_points(pointsAt(P)) {}

// The handle must name a node of the network, since the index found is used unchecked.
int NodeCall::call(const std::string& handle, int presetCount, OutputSpec* presetRecords) {
    const int k = m_net.find(handle);
    numOutputs = presetCount;
    outputs = presetRecords;
    return m_net.node(k).object->ComputeOutputParams(m_evaluator.contextFor(k, m_points),
                                                     &numOutputs, &outputs, nullptr);
}

std::vector<float> evalOne(const std::vector<NodeSpec>& nodes, const std::string& output,
                           const std::vector<RtPoint3>& P, host::Host& h) {
    // The temporary network lives until the end of this statement, and the returned values are
    // copies that don't point into it.
    return evaluate(*makeNetwork(nodes, h), {output}, P)[0];
}

}  // namespace tessera::test
