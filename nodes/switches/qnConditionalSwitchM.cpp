// qnConditionalSwitchM: per point, the manifold conditionTrueOutput where the condition holds,
// else conditionFalseOutput; an unconnected branch is the current position.
#include <tessera/framework/manifold.h>
#include "conditional.h"

using namespace tessera;

namespace {

// Routes a position Q and a radius Qradius, point by point, from one of two manifold inputs.
// compute reads the condition and returns 1 if that fails; otherwise it publishes the outputs,
// resolves both branches and has SwitchCondition::route tell the lambda which branch each point
// copies. The resultX, resultY and resultZ outputs are derived from the finished Q, so they are
// written after the loop.
struct ConditionalSwitchMDeclaration {
    static constexpr auto kTrue = manifoldInput("conditionTrueOutput")
                                      .label("If True")
                                      .help("The manifold routed where the condition holds.");
    static constexpr auto kFalse = manifoldInput("conditionFalseOutput")
                                       .label("If False")
                                       .help("The manifold routed where it does not.");
    static constexpr auto kParams =
        params(outFloat("resultX"), outFloat("resultY"), outFloat("resultZ"), manifoldOutput(),
               ConditionInputs::kParams, page("Outputs"), kTrue, kFalse);
    static constexpr std::array<RixInterfaceId, 1> kServices{k_RixMessages};
    // Q and Qradius are members of the result struct and are looked up by struct and member name,
    // while resultX is a plain parameter that starts the run of three component outputs.
    static constexpr int kResultX = paramId(kParams, "resultX"),
                         kQ = memberId(kParams, "result", "Q"),
                         kQradius = memberId(kParams, "result", "Qradius");
};

}  // namespace

class qnConditionalSwitchM final : public Pattern<ConditionalSwitchMDeclaration> {
public:
    static constexpr tessera::NodeInfo kNode{
        1168407,
        "Routes one of two manifolds per point, by comparing A with B or by testing A against a "
        "custom expression."};

private:
    using D = ConditionalSwitchMDeclaration;

    int compute(const RixShadingContext* ctx, int* numOutputs,
                OutputSpec** outputs) const override {
        const auto in = evaluateInputs(ctx);
        SwitchCondition condition;
        if (!SwitchCondition::read(in.block<ConditionInputs>(), *services().messages, &condition))
            return 1;

        const Outputs out = allocateManifoldOutputs(ctx, D::kParams);
        out.publish(numOutputs, outputs);
        // Both branches are resolved for the whole batch up front, since neighbouring points may
        // choose differently.
        const Manifold whenTrue = resolveManifold(ctx, idOf<D, D::kTrue>),
                       whenFalse = resolveManifold(ctx, idOf<D, D::kFalse>);
        RtPoint3* Q = out.triples(D::kQ);
        float* Qradius = out.floats(D::kQradius);
        // Q and Qradius are taken from the same branch, so a point never pairs one input's
        // position with the other's radius.
        condition.route(ctx->numPts, [&](int i, bool holds) {
            const Manifold& m = holds ? whenTrue : whenFalse;
            Q[i] = m.Q[i];
            Qradius[i] = m.Qradius[i];
        });
        writeComponentOutputs(out, D::kResultX, Q, ctx->numPts);
        return 0;
    }
};

TESSERA_PATTERN_ENTRY_POINTS(qnConditionalSwitchM)
