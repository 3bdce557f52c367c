// qnManifold3DPlus: the manifold source, scaled (by a frequency from PxrFractalizerState when a
// renderer publishes it) and offset.
#include "manifold_source.h"

using namespace tessera;

namespace {

// Produces one manifold per batch by letting ManifoldSource write positions and radii straight
// into the Q and Qradius output buffers, then rewriting both in place. Scale and offset are read
// per point, while the published frequency is one number for the whole batch. The component
// outputs are written last, from the finished Q.
constexpr auto kScale = varyingVector("scale", 1.f, 1.f, 1.f)
                            .help(
                                "Scales the coordinates on each axis; inside a fractalizer the "
                                "layer state scales it further.");
constexpr auto kOffset = varyingVector("offset", 0.f, 0.f, 0.f).help("Moves the coordinates.");

struct Manifold3DDeclaration : ManifoldNodeDeclaration<kScale, kOffset> {
    // Empty because compute calls no host service; code that starts using services() must list the
    // interface here.
    static constexpr std::array<RixInterfaceId, 0> kServices{};
};

// The function-local static builds the name once, on first use, and C++ makes that initialisation
// thread-safe.
RtUString fractalizerStateName() {
    static const RtUString name = RtUString::UstrMakeUnique("PxrFractalizerState");
    return name;
}

}  // namespace

class qnManifold3DPlus final : public Pattern<Manifold3DDeclaration> {
public:
    static constexpr tessera::NodeInfo kNode{
        1168395,
        "3D coordinates from the position or a reference primitive variable, scaled and moved, in "
        "a chosen coordinate system."};

private:
    using D = Manifold3DDeclaration;

    int compute(const RixShadingContext* ctx, int* numOutputs,
                OutputSpec** outputs) const override {
        const auto in = evaluateInputs(ctx);
        const ManifoldSource source = ManifoldSource::from(in.block<ManifoldSourceInputs>());
        // Only the y of the first value is a frequency; x and z are not used.
        const RtFloat3* state = nullptr;
        ctx->GetPrimVar(fractalizerStateName(), RtFloat3{0.f, 1.f, 0.f}, &state, nullptr);
        // With no published state the frequency is 1 by either route: the y of the fill value
        // above, or this fallback when the pointer stays null.
        const float frequency = state ? state[0].y : 1.f;

        const Outputs out = allocateManifoldOutputs(ctx, D::kParams);
        out.publish(numOutputs, outputs);
        RtPoint3* Q = out.triples(D::kQ);
        float* Qradius = out.floats(D::kQradius);
        // Must run before the loop, which reads its input from the same buffers it overwrites.
        source.fill(ctx, Q, Qradius);

        const RtFloat3* scale = in.varying<D::kScale>();
        const RtFloat3* offset = in.varying<D::kOffset>();
        for (int i = 0; i < ctx->numPts; ++i) {
            const RtFloat3 sv = scale[i] * frequency, o = offset[i];
            // The offset is subtracted after scaling, so neither scale nor frequency affects it: x
            // 2, scale 3, frequency 2 and offset 1 give 2 * 6 - 1 = 11.
            Q[i] = {sv.x * Q[i].x - o.x, sv.y * Q[i].y - o.y, sv.z * Q[i].z - o.z};
            const float r = Qradius[i];
            Qradius[i] = tessera::max(r * sv.x - o.x, tessera::max(r * sv.y - o.y, r * sv.z - o.z));
        }
        writeComponentOutputs(out, D::kResultX, Q, ctx->numPts);
        return 0;
    }
};

TESSERA_PATTERN_ENTRY_POINTS(qnManifold3DPlus)
