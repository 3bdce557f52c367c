// qnBricks with every effect on, against the cost of the shade-function calls it makes: the
// calls per point counted on one run of the same network, each priced at the host's cost of one
// call. (At its defaults it is timed with every other node, in nodes_bench.cpp.)
#include "support.h"

using namespace tessera;

namespace {

// 32 x 32 points over one unit of st: bricks of 8 x 3.5 points, radius 1/32.
constexpr float kExtent = 1.f;

host::ParamAssignment floatParam(const std::string& name, std::vector<double> v,
                                 const std::string& type = "float") {
    host::ParamAssignment a;
    a.type = type, a.name = name, a.numbers = std::move(v);
    return a;
}

// Mottling, edges with creep, specks, every variation, soft corners, and a mortar noise with an
// octave at this radius.
void BM_qnBricksEveryEffect(benchmark::State& state) {
    bench::runAgainstCalls(
        state,
        bench::oneNode(
            "qnBricks",
            {floatParam("brickVaryHue", {0.04}), floatParam("brickVarySat", {0.5}),
             floatParam("brickVaryLum", {0.7}), floatParam("mottling", {0.8}),
             floatParam("mottleFreq", {4}), floatParam("brickEdgeFade", {0.6}),
             floatParam("brickEdgeWidthX", {0.02}), floatParam("brickEdgeWidthY", {0.05}),
             floatParam("brickEdgeCreep", {0.1}), floatParam("speck", {0.7}),
             floatParam("mortarCornerSharpness", {0.015}), floatParam("mortarFreq", {25})}),
        bench::patchPoints(kExtent));
}
BENCHMARK(BM_qnBricksEveryEffect)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
