// Every node of the pack at its defaults, on the coherent batch (a 32 x 32 patch) and on the
// incoherent one (points scattered over +-100): BM_<node>/coherent and BM_<node>/incoherent, each
// on one and two threads; the Worley nodes also on the dense batch (the patch over 0.5 units, as a
// render's batches are), BM_<node>/dense, where their cell cache and grouped search pay most; with
// ns_per_point, the shade-function calls per point counted on the same batch (calls_per_point) and
// the ratio of the time to the naive cost of those calls. A node that makes less than one call per
// point (none, or a few per batch) has no ratio. Nodes that need an input to do anything get a
// cheap one at their defaults: gray cells, manifolds, the bench texture; their figures include it.
#include "plugin.h"
#include "support.h"

using namespace tessera;

namespace {

using bench::NetworkSpec;
using bench::NodeSpec;

host::ParamAssignment reference(const std::string& type, const std::string& name,
                                std::vector<std::string> refs, int arraySize = -1) {
    host::ParamAssignment a;
    a.type = type, a.name = name, a.reference = true, a.strings = std::move(refs);
    a.arraySize = arraySize;
    return a;
}

host::ParamAssignment number(const std::string& type, const std::string& name,
                             std::vector<double> values) {
    host::ParamAssignment a;
    a.type = type, a.name = name, a.numbers = std::move(values);
    return a;
}

host::ParamAssignment text(const std::string& name, const std::string& value) {
    host::ParamAssignment a;
    a.type = "string", a.name = name, a.strings = {value};
    return a;
}

// The node at its defaults with what it needs to work: the fractalizer layers gray cells read in
// the layer's manifold; the colour switches choose between two sets of gray cells, the manifold
// switches between manifolds; the conditional switches test the first set's value and get a
// custom text (without any they give no output); the texture fractalizer reads the bench texture.
NetworkSpec networkFor(const std::string& type) {
    const NodeSpec cellsA{"qnGrayCells", "a", {}},
        cellsB{"qnGrayCells", "b", {number("int", "seed", {1})}},
        spaceA{"qnManifold3DPlus", "ma", {}},
        spaceB{"qnManifold3DPlus", "mb", {number("vector", "scale", {2, 2, 2})}};
    if (type == "qnFractalizer")
        return {{"qnFractalizerManifold", "layer", {}},
                {"qnGrayCells", "cells", {reference("struct", "manifold", {"layer:result"})}},
                {type, "n", {reference("color", "input", {"cells:resultRGB"})}}};
    if (type == "qnDynamicSwitchC")
        return {cellsA,
                cellsB,
                {type, "n", {reference("color", "inputColor", {"a:resultRGB", "b:resultRGB"}, 2)}}};
    if (type == "qnConditionalSwitchC")
        return {cellsA,
                cellsB,
                {type,
                 "n",
                 {reference("float", "inputA", {"a:resultF"}), text("conditionCustomInput", "<0.5"),
                  reference("color", "conditionTrueOutput", {"a:resultRGB"}),
                  reference("color", "conditionFalseOutput", {"b:resultRGB"})}}};
    if (type == "qnDynamicSwitchM")
        return {spaceA, {type, "n", {reference("struct", "inputManifold0", {"ma:result"})}}};
    if (type == "qnConditionalSwitchM")
        return {cellsA,
                spaceA,
                spaceB,
                {type,
                 "n",
                 {reference("float", "inputA", {"a:resultF"}), text("conditionCustomInput", "<0.5"),
                  reference("struct", "conditionTrueOutput", {"ma:result"}),
                  reference("struct", "conditionFalseOutput", {"mb:result"})}}};
    if (type == "qnPxrTextureFractalizer")
        return bench::oneNode(type, {text("filename", bench::benchTexture())});
    return bench::oneNode(type);
}

// The batch kinds a node is timed on: the dense one for the Worley nodes only, whose cell search
// is what a render's dense batches test.
std::vector<bench::BatchKind> batchKindsFor(const std::string& type) {
    if (type.find("Worley") != std::string::npos)
        return {bench::BatchKind::coherent, bench::BatchKind::incoherent, bench::BatchKind::dense};
    return {bench::BatchKind::coherent, bench::BatchKind::incoherent};
}

// One benchmark per node of the build's plug-in folder and batch kind.
bool registerNodeBenchmarks() {
    for (const std::string& type : host::availableIn({TESSERA_BENCH_PLUGIN_DIR})) {
        if (type.rfind("qn", 0) != 0) continue;
        for (const bench::BatchKind kind : batchKindsFor(type))
            benchmark::RegisterBenchmark(("BM_" + type + "/" + bench::batchName(kind)).c_str(),
                                         [type, kind](benchmark::State& state) {
                                             bench::runAgainstCalls(state, networkFor(type),
                                                                    bench::batchPoints(kind));
                                         })
                ->Threads(1)
                ->Threads(2)
                ->UseRealTime();
    }
    return true;
}

[[maybe_unused]] const bool registered = registerNodeBenchmarks();

}  // namespace
