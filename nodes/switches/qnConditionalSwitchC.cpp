// qnConditionalSwitchC: per point, conditionTrueOutput where the condition holds, else
// conditionFalseOutput.
#include <tessera/framework/outputs.h>
#include "conditional.h"

using namespace tessera;

namespace {

// Picks one of two colours for every point and delivers it both as a colour and as separate
// channels. compute lets SwitchCondition read the condition inputs first, and evaluates the branch
// colours only if that succeeds. SwitchCondition::route then calls the lambda once per point with
// the outcome of the test, and the lambda copies from the matching branch into rgb. The channel
// outputs are taken from rgb, so they come last.
struct ConditionalSwitchCDeclaration {
    // Evaluated only once the condition text is known to be there.
    static constexpr auto kTrue = manualColor("conditionTrueOutput", 0.f, 0.f, 0.f)
                                      .label("If True")
                                      .help("The colour where the condition holds.");
    static constexpr auto kFalse = manualColor("conditionFalseOutput", 0.f, 0.f, 0.f)
                                       .label("If False")
                                       .help("The colour where it does not.");
    static constexpr auto kParams =
        params(outColor("resultRGB"), outFloat("resultR"), outFloat("resultG"), outFloat("resultB"),
               ConditionInputs::kParams, page("Outputs"), kTrue, kFalse);
    static constexpr std::array<RixInterfaceId, 1> kServices{k_RixMessages};
    // writeComponentOutputs is given only the id of the first channel, so resultR, resultG and
    // resultB stand next to each other in kParams, in that order.
    static constexpr int kResultRGB = paramId(kParams, "resultRGB"),
                         kResultR = paramId(kParams, "resultR");
};

}  // namespace

class qnConditionalSwitchC final : public Pattern<ConditionalSwitchCDeclaration> {
public:
    static constexpr tessera::NodeInfo kNode{1168406,
                                             "Routes one of two colours per point, by comparing A "
                                             "with B or by testing A against a custom expression."};

private:
    using D = ConditionalSwitchCDeclaration;

    int compute(const RixShadingContext* ctx, int* numOutputs,
                OutputSpec** outputs) const override {
        const auto in = evaluateInputs(ctx);
        SwitchCondition condition;
        // Must come before the outputs are published: on a missing text the caller's numOutputs
        // and outputs keep the values they had.
        if (!SwitchCondition::read(in.block<ConditionInputs>(), *services().messages, &condition))
            return 1;
        const RtColorRGB *whenTrue = nullptr, *whenFalse = nullptr;
        // The last argument asks for a varying result, so a constant or unconnected branch can be
        // indexed by point like a connected one.
        ctx->EvalParam(in.id<D::kTrue>(), -1, &whenTrue, &defaultOf<D::kTrue>(), true);
        ctx->EvalParam(in.id<D::kFalse>(), -1, &whenFalse, &defaultOf<D::kFalse>(), true);
        // With a default each comes back as numPts values, or not at all when memory ran out.
        if (ctx->numPts > 0 && (!whenTrue || !whenFalse)) return 1;

        const Outputs out = allocateConnectedOutputs(ctx, D::kParams);
        out.publish(numOutputs, outputs);
        RtColorRGB* rgb = out.colors(D::kResultRGB);
        if (!rgb) rgb = BatchAllocator(ctx).colors(ctx->numPts);  // computed even when unread
        // With A = 0.3, B = 0.5 and code 2 (A < B), holds is true and point i takes whenTrue[i].
        condition.route(ctx->numPts,
                        [&](int i, bool holds) { rgb[i] = holds ? whenTrue[i] : whenFalse[i]; });
        writeComponentOutputs(out, D::kResultR, rgb, ctx->numPts);
        return 0;
    }
};

TESSERA_PATTERN_ENTRY_POINTS(qnConditionalSwitchC)
