// qnFractalizer: layers any upstream network. For each layer it publishes the layer-state values
// on an override of its context and evaluates `input` again through it, then weights the layers
// with the fractal engine's law and keeps the running colour normalised after every layer.
#include <tessera/fractal/layer_state.h>
#include <tessera/fractal/layering.h>
#include <tessera/framework/manifold.h>
#include <tessera/framework/outputs.h>

using namespace tessera;

namespace {

struct FractalizerDeclaration {
    static constexpr auto kInput =
        manualColor("input", 0.5f, 0.5f, 0.5f)
            .help(
                "The network to layer. It must be connected; its manifolds should be "
                "qnFractalizerManifold nodes so that each layer is moved, turned and scaled.");
    static constexpr auto kParams =
        params(outColor("resultRGB"), page("Input"), kInput, FractalizerBlock::kParams);
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};
    static constexpr int kResultRGB = paramId(kParams, "resultRGB");
};

}  // namespace

class qnFractalizer final : public Pattern<FractalizerDeclaration> {
public:
    static constexpr tessera::NodeInfo kNode{
        1168393,
        "Stacks any upstream network in fractal layers: for each layer it re-evaluates Input with "
        "the layer's frequency, rotation and variation, which qnFractalizerManifold nodes upstream "
        "turn into moved, turned and scaled coordinates."};

private:
    using D = FractalizerDeclaration;

    int compute(const RixShadingContext* ctx, int* numOutputs,
                OutputSpec** outputs) const override {
        const auto in = evaluateInputs(ctx);
        constexpr int kInputId = idOf<D, D::kInput>;
        if (!isConnected(ctx, kInputId)) return -1;  // nothing to layer; no outputs
        const FractalParams frac = FractalParams::from(in.block<FractalizerBlock>());

        const Outputs out = allocateLayeredColorOutput(ctx);
        out.publish(numOutputs, outputs);
        RtColorRGB* C = out.colors(D::kResultRGB);
        const int n = ctx->numPts;
        const BatchAllocator alloc(ctx);
        float* W = alloc.floats(n);
        float* S = alloc.floats(n);
        for (int k = 0; k < n; ++k) W[k] = 1.f, S[k] = 0.f;

        RixShadingContext* layerCtx = ctx->CreateOverrideContext();
        // Without an override context (the host had no memory for one) no layer can run: a
        // failure, never a zero colour that would pass for a result.
        if (!layerCtx) {
            services().messages->LogMessage(
                "qnFractalizer: no memory for the context its layers are evaluated in; no result "
                "for this batch");
            return 1;
        }
        const LayerStateNames& names = layerStateNames();
        bool inputFailed = false;
        forEachLayer(frac, [&](int j, float f) {
            const float layerVariation = static_cast<float>(frac.variation) + static_cast<float>(j);
            // A value the host could not store (no memory) would leave the last layer's.
            const bool published =
                layerCtx->SetNamedValue(names.offset, 1, &frac.offset, nullptr) == 0 &&
                layerCtx->SetNamedValue(names.rotation, 1, &frac.rotation, nullptr) == 0 &&
                layerCtx->SetNamedValue(names.variation, 1, &layerVariation, nullptr) == 0 &&
                layerCtx->SetNamedValue(names.frequency, 1, &f, nullptr) == 0;
            const RtColorRGB* x = nullptr;
            const RixSCDetail detail = published
                                           ? layerCtx->EvalParam(kInputId, -1, &x, nullptr, false)
                                           : k_RixSCInvalidDetail;
            // The connected input gave nothing back: an upstream node failed, memory ran out
            // or the run was stopped. Going on would layer the same failure again and again.
            if (!x || detail == k_RixSCInvalidDetail) {
                services().messages->LogMessage(
                    "qnFractalizer: the network connected to 'input' failed in layer %d; "
                    "no result for this batch",
                    j);
                inputFailed = true;
                return false;
            }
            // A single value serves every point rather than being read past its end.
            const int stride = detail != k_RixSCVarying ? 0 : 1;

            // The weights after this layer use the next layer's frequency.
            const WeightLaw law = WeightLaw::fractalizerAfterLayer(frac, j, f * frac.lacunarity);
            for (int k = 0; k < n; ++k) {
                const RtColorRGB v = foldedIfAsked(frac, x[k * stride], frac.absWidth[k]);
                const RtColorRGB sum = addWeightedLayer(C[k], v, W[k], S[k], law);
                C[k] = sum * reciprocalOrTiny(S[k]);
            }
            return true;
        });
        if (inputFailed) return 1;
        if (frac.invert)
            for (int k = 0; k < n; ++k) C[k] = {1.f - C[k].r, 1.f - C[k].g, 1.f - C[k].b};
        return 0;
    }
};

TESSERA_PATTERN_ENTRY_POINTS(qnFractalizer)
