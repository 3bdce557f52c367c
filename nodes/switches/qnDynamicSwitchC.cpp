// qnDynamicSwitchC: per point, the element of inputColor that indexBase + indexNumber selects, or
// outOfIndexColor with a message when no element has that index.
#include <tessera/framework/numeric.h>
#include "conditional.h"

using namespace tessera;

namespace {

// Looks up a colour in an array of inputs, with an index worked out separately for each point.
// compute asks for the array length, evaluates every element for the whole batch, and only then
// loops over the points, because two points of one batch may need different elements. A point
// whose index misses the array takes the fallback colour and logs a message of its own. The
// channel outputs are split from the finished colours at the end.
struct DynamicSwitchCDeclaration {
    static constexpr auto kIndexNumber =
        varyingFloat("indexNumber", 0.f)
            .label("Index")
            .help(
                "Which colour is chosen; its number is Index plus Index Base. Connect a pattern to "
                "choose per point.");
    // Varying like the index, so the sum is formed per point and truncated once: 0.5 + 1.75 = 2.25
    // gives element 2, where truncating each term first would give 1.
    static constexpr auto kIndexBase =
        varyingFloat("indexBase", 0.f).help("Added to Index before the choice.");
    static constexpr auto kFallback =
        varyingColor("outOfIndexColor", 1.f, 0.f, 1.f)
            .label("Out of Range Color")
            .help("The colour where the index chooses none of the inputs.");
    // Declared with length 0, so a node with no elements is valid; every index then misses and the
    // fallback is used throughout.
    static constexpr auto kInputColor = inArray<RtColorRGB>("inputColor", k_RixSCColor, 0)
                                            .label("Inputs")
                                            .help("The colours to choose from, in order.");
    static constexpr auto kParams =
        params(outColor("resultRGB"), outFloat("resultR"), outFloat("resultG"), outFloat("resultB"),
               page("Switch"), kIndexNumber, kIndexBase, kFallback, kInputColor);
    static constexpr std::array<RixInterfaceId, 1> kServices{k_RixMessages};
    static constexpr int kResultRGB = paramId(kParams, "resultRGB"),
                         kResultR = paramId(kParams, "resultR");
};

constexpr RtColorRGB kBlack{0.f, 0.f, 0.f};  // the default of every inputColor element

}  // namespace

class qnDynamicSwitchC final : public Pattern<DynamicSwitchCDeclaration> {
public:
    static constexpr tessera::NodeInfo kNode{
        1168404,
        "Chooses one of several colours per point by an index; connect a pattern to the index to "
        "scatter the colours."};

private:
    using D = DynamicSwitchCDeclaration;

    int compute(const RixShadingContext* ctx, int* numOutputs,
                OutputSpec** outputs) const override {
        const auto in = evaluateInputs(ctx);
        const float* indexNumber = in.varying<D::kIndexNumber>();
        const float* indexBase = in.varying<D::kIndexBase>();
        const RtColorRGB* fallback = in.varying<D::kFallback>();
        const int arrayId = in.id<D::kInputColor>();

        // The array's length is the scene's, asked for every batch.
        RixSCType type = k_RixSCColor;
        RixSCConnectionInfo cinfo = k_RixSCDefaultValue;
        int count = 0;
        ctx->GetParamInfo(arrayId, &type, &cinfo, &count);
        const int n = ctx->numPts;
        const BatchAllocator alloc(ctx);
        // Holds one pointer per element, not per point; each pointer leads to a batch of n
        // colours, hence elements[index][i] below.
        const RtColorRGB** elements = alloc.require<const RtColorRGB*>(count);
        for (int e = 0; e < count; ++e) {
            ctx->EvalParam(arrayId, e, &elements[e], &kBlack, true);
            // Keeps the point loop free of null tests: an element that yields no values is read as
            // black.
            if (!elements[e]) elements[e] = fillBlack(alloc, n);
        }

        const Outputs out = allocateConnectedOutputs(ctx, D::kParams);
        out.publish(numOutputs, outputs);
        RtColorRGB* rgb = out.colors(D::kResultRGB);
        // rgb needs storage even when resultRGB has none, as the channel outputs are copied from
        // it.
        if (!rgb) rgb = alloc.colors(n);  // computed even when only channels are read
        RixMessages& messages = *services().messages;
        for (int i = 0; i < n; ++i) {
            // NaN and sums beyond the int range count as the most negative index.
            const int index = truncToInt(indexBase[i] + indexNumber[i]);
            // Tested against the length first, so with 3 elements the sum 1 + 2 = 3 lands here,
            // and with no elements so does index 0.
            if (index >= count) {
                messages.LogMessage(
                    "Requested index '%d' in qnDynamicSwitchC does not exist (total of inputs is "
                    "%d). "
                    "Using fallback color instead.",
                    index, count);
                rgb[i] = fallback[i];
            } else if (index < 0) {
                // Reached for -1.5, which truncates to -1, but not for -0.5, which truncates to 0
                // and selects the first element.
                messages.LogMessage(
                    "Index value can not be less than 0. Using fallback color instead.");
                rgb[i] = fallback[i];
            } else {
                // Here 0 <= index < count holds, as both tests above have failed.
                rgb[i] = elements[index][i];
            }
        }
        writeComponentOutputs(out, D::kResultR, rgb, n);
        return 0;
    }

    static const RtColorRGB* fillBlack(const BatchAllocator& alloc, int n) {
        RtColorRGB* a = alloc.colors(n);
        for (int i = 0; i < n; ++i) a[i] = kBlack;
        return a;
    }
};

TESSERA_PATTERN_ENTRY_POINTS(qnDynamicSwitchC)
