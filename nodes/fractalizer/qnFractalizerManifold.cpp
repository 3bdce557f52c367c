// qnFractalizerManifold: the manifold source, rotated and scaled for the layer that an enclosing
// qnFractalizer is evaluating.
#include <tessera/fractal/layer_state.h>
#include <tessera/fractal/layering.h>
#include "manifold_source.h"

using namespace tessera;

namespace {

constexpr auto kScale = varyingVector("scale", 1.f, 1.f, 1.f)
                            .help(
                                "Scales the coordinates on each axis; the enclosing fractalizer's "
                                "layer frequency multiplies it.");
constexpr auto kOffset = varyingVector("offset", 0.f, 0.f, 0.f)
                             .help("How much each layer randomly changes the scale on each axis.");

struct FractalizerManifoldDeclaration : ManifoldNodeDeclaration<kScale, kOffset> {
    static constexpr std::array<RixInterfaceId, 1> kServices{k_RixShadeFunctions};
};

// The layer's value of name, or fill when no qnFractalizer publishes it. A value that is there
// but does not come back (the host had no memory for its copy) must not become the default.
float firstValue(const RixShadingContext* ctx, RtUString name, float fill) {
    const float* v = nullptr;
    const RixSCDetail detail = ctx->GetPrimVar(name, fill, &v);
    if (!v && detail != k_RixSCInvalidDetail && ctx->numPts > 0) throw std::bad_alloc();
    return v ? v[0] : fill;
}

}  // namespace

class qnFractalizerManifold final : public Pattern<FractalizerManifoldDeclaration> {
public:
    static constexpr tessera::NodeInfo kNode{
        1168394,
        "Coordinates for a network layered by qnFractalizer: each layer scales them by its "
        "frequency and turns them by a random rotation."};

private:
    using D = FractalizerManifoldDeclaration;

    int compute(const RixShadingContext* ctx, int* numOutputs,
                OutputSpec** outputs) const override {
        const auto in = evaluateInputs(ctx);
        const ManifoldSource source = ManifoldSource::from(in.block<ManifoldSourceInputs>());
        const LayerStateNames& names = layerStateNames();
        const float frequency = firstValue(ctx, names.frequency, kDefaultLayerFrequency);
        const float rotation = firstValue(ctx, names.rotation, kDefaultLayerRotation);
        const float variation = firstValue(ctx, names.variation, kDefaultLayerVariation);

        const Outputs out = allocateManifoldOutputs(ctx, D::kParams);
        out.publish(numOutputs, outputs);
        RtPoint3* Q = out.triples(D::kQ);
        float* Qradius = out.floats(D::kQradius);
        source.fill(ctx, Q, Qradius);

        // The layer's rotation and scale change depend on the variation alone: once per batch,
        // made as the fractal engine makes a layer's.
        const LayerRandom layer = LayerRandom::of(variation, rotation, *services().shadeFunctions);
        const float c = layer.cosine, s = layer.sine, u = static_cast<float>(layer.u);

        const RtFloat3* scale = in.varying<D::kScale>();
        const RtFloat3* offset = in.varying<D::kOffset>();
        for (int i = 0; i < ctx->numPts; ++i) {
            const RtFloat3 sv = scale[i] * frequency;
            const RtFloat3 m = sv + offset[i] * -1.f * u;
            const RtPoint3 q = Q[i];
            Q[i] = {(q.x * c - q.y * s) * m.x, (q.x * s + q.y * c) * m.y, q.z * m.z};
            const float r = Qradius[i];
            Qradius[i] = tessera::max(r * m.x, tessera::max(r * m.y, r * m.z));
        }
        writeComponentOutputs(out, D::kResultX, Q, ctx->numPts);
        return 0;
    }
};

TESSERA_PATTERN_ENTRY_POINTS(qnFractalizerManifold)
