// The fractalized node of a generator adapter (framework/generator.h describes the adapter). Its
// table is the outputs, the generator's inputs, the manifold, remap blocks A and B and the
// fractal block; per batch it evaluates them, allocates the outputs, resolves the manifold, runs
// the layers (transform, generator, remap A, remap B, accumulate), normalises and writes the
// outputs.
#pragma once

#include <tessera/framework/generator.h>
#include <tessera/framework/manifold.h>
#include <tessera/framework/outputs.h>
#include "layering.h"
#include "remap.h"

namespace tessera {

template <class G>
struct FractalizedDeclaration {
    static_assert(checkGeneratorAdapter<G>());
    static_assert(std::is_same<typename G::Value, float>::value,
                  "the fractalized composition layers float generators");
    static constexpr auto kManifold = generatorManifoldInput<G>();
    static constexpr auto kParams = params(generatorOutputs<float>(), G::kParams, kManifold,
                                           RemapA::kParams, RemapB::kParams, FractalBlock::kParams);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};
};

template <class G>
class FractalizedPattern : public Pattern<FractalizedDeclaration<G>> {
    using D = FractalizedDeclaration<G>;

protected:
    int compute(const RixShadingContext* ctx, int* numOutputs,
                OutputSpec** outputs) const override {
        const auto in = this->evaluateInputs(ctx);
        const GeneratorBatch<G> generator(in.template block<G>());
        const auto remapA = RemapBlock<float>::from(in.template block<RemapA>());
        const auto remapB = RemapBlock<float>::from(in.template block<RemapB>());
        const FractalParams frac = FractalParams::from(in.template block<FractalBlock>());

        const Outputs out = allocateAllOutputs(ctx, D::kParams);
        out.publish(numOutputs, outputs);
        float* v = out.floats(0);             // resultF: the layer values, then the result
        if (ctx->numPts > 0 && !v) return 1;  // the host gave no memory
        const Manifold m = resolveManifold(ctx, idOf<D, D::kManifold>);

        const RixShadeFunctions& sf = *this->services().shadeFunctions;
        const Accumulator<float> acc =
            runLayers(ctx, frac, m, sf, v, [&](PointBatch points, float* values) {
                points.noise = this->services().batchNoise;
                runGenerator<G>(generator, sf, points, GeneratorOutput<float>(values));
                remapA.apply(values, points.n);
                remapB.apply(values, points.n);
            });
        finishLayers(frac, acc, v, ctx->numPts);
        RtColorRGB* rgb = out.colors(paramId(D::kParams, "resultRGB"));
        for (int k = 0; k < ctx->numPts; ++k) rgb[k] = grey(v[k]);
        return 0;
    }
};

}  // namespace tessera

// A plug-in that is the fractalized node of generator adapter G, with its two entry points.
#define TESSERA_FRACTALIZED_PLUGIN(NodeClass, G, ...)               \
    class NodeClass final : public tessera::FractalizedPattern<G> { \
    public:                                                         \
        static constexpr tessera::NodeInfo kNode{__VA_ARGS__};      \
    };                                                              \
    TESSERA_PATTERN_ENTRY_POINTS(NodeClass)

// The plain and the fractalized node of generator adapter G from one source, each with its
// NodeInfo (tessera::node(id, help)): the build compiles the source twice (tessera_add_pattern's
// FRACTALIZED), the second time with TESSERA_FRACTALIZED, which makes NodeClass##Fractalizer
// instead of NodeClass.
#if defined(TESSERA_FRACTALIZED)
#define TESSERA_GENERATOR_PLUGINS(NodeClass, G, PlainInfo, FractalInfo)          \
    class NodeClass##Fractalizer final : public tessera::FractalizedPattern<G> { \
    public:                                                                      \
        static constexpr tessera::NodeInfo kNode = FractalInfo;                  \
    };                                                                           \
    TESSERA_PATTERN_ENTRY_POINTS(NodeClass##Fractalizer)
#else
#define TESSERA_GENERATOR_PLUGINS(NodeClass, G, PlainInfo, FractalInfo) \
    class NodeClass final : public tessera::GeneratorPattern<G> {       \
    public:                                                             \
        static constexpr tessera::NodeInfo kNode = PlainInfo;           \
    };                                                                  \
    TESSERA_PATTERN_ENTRY_POINTS(NodeClass)
#endif
