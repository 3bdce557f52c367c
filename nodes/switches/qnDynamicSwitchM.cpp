// qnDynamicSwitchM: the manifold input that indexNumber - indexBase selects for the whole batch,
// or the fallback manifold (with at most one message per batch).
#include <cstdint>

#include <tessera/framework/manifold.h>
#include <tessera/framework/numeric.h>
#include "conditional.h"

using namespace tessera;

namespace {

// Routes one of ten manifold inputs for a whole batch, chosen by a single index less a base.
// compute starts with the fallback as the source and replaces it only when the index falls on an
// input that is connected. An index outside the inputs keeps the fallback and logs one message,
// unless messages are suppressed. The source's Q and Qradius are then copied for every point, and
// the component outputs are written from Q.
struct DynamicSwitchMDeclaration {
    // Uniform, unlike the index of the colour switch: a connected pattern is read as one value per
    // batch, so points in different batches can get different inputs.
    static constexpr auto kIndexNumber =
        uniformFloat("indexNumber", 0.f)
            .label("Index")
            .help("Which manifold is routed: input number Index minus Index Base.");
    static constexpr auto kIndexBase =
        uniformFloat("indexBase", 0.f).help("The number of the first input.");
    static constexpr auto kSuppress =
        uniformInt("supressErrMsg", 0)
            .label("Suppress Messages")
            .checkBox()
            .help("Silences the message printed when the index chooses no input.");
    static constexpr auto kFallback =
        manifoldInput("fallbackManifold")
            .label("Fallback")
            .help("The manifold routed where the index chooses no input.");
    static constexpr auto kParams =
        params(outFloat("resultX"), outFloat("resultY"), outFloat("resultZ"), manifoldOutput(),
               page("Switch"), kIndexNumber, kIndexBase, kSuppress, kFallback, page("Inputs"),
               manifoldInput("inputManifold0").label("Input 0").help("Manifold number 0."),
               manifoldInput("inputManifold1").label("Input 1").help("Manifold number 1."),
               manifoldInput("inputManifold2").label("Input 2").help("Manifold number 2."),
               manifoldInput("inputManifold3").label("Input 3").help("Manifold number 3."),
               manifoldInput("inputManifold4").label("Input 4").help("Manifold number 4."),
               manifoldInput("inputManifold5").label("Input 5").help("Manifold number 5."),
               manifoldInput("inputManifold6").label("Input 6").help("Manifold number 6."),
               manifoldInput("inputManifold7").label("Input 7").help("Manifold number 7."),
               manifoldInput("inputManifold8").label("Input 8").help("Manifold number 8."),
               manifoldInput("inputManifold9").label("Input 9").help("Manifold number 9."));
    static constexpr std::array<RixInterfaceId, 1> kServices{k_RixMessages};
    // The first of the three component outputs, which writeComponentOutputs fills from Q in the
    // order declared in kParams.
    static constexpr int kResultX = paramId(kParams, "resultX"),
                         kQ = memberId(kParams, "result", "Q"),
                         kQradius = memberId(kParams, "result", "Qradius");
    // Sets both the length of kInputBegins and the upper end of the accepted index range, so the
    // two can't drift apart; a further input also needs its own entry in kParams and in the table.
    static constexpr int kInputs = 10;
    // The struct begin of each selectable input.
    static constexpr std::array<int, kInputs> kInputBegins{
        paramId(kParams, "inputManifold0"), paramId(kParams, "inputManifold1"),
        paramId(kParams, "inputManifold2"), paramId(kParams, "inputManifold3"),
        paramId(kParams, "inputManifold4"), paramId(kParams, "inputManifold5"),
        paramId(kParams, "inputManifold6"), paramId(kParams, "inputManifold7"),
        paramId(kParams, "inputManifold8"), paramId(kParams, "inputManifold9")};
};

}  // namespace

class qnDynamicSwitchM final : public Pattern<DynamicSwitchMDeclaration> {
public:
    static constexpr tessera::NodeInfo kNode{1168405,
                                             "Routes one of ten manifolds, chosen by an index, so "
                                             "that one pattern can be placed in different ways."};

private:
    using D = DynamicSwitchMDeclaration;

    int compute(const RixShadingContext* ctx, int* numOutputs,
                OutputSpec** outputs) const override {
        const auto in = evaluateInputs(ctx);
        const bool quiet = in.uniform<D::kSuppress>() != 0;
        const Outputs out = allocateManifoldOutputs(ctx, D::kParams);
        out.publish(numOutputs, outputs);
        // The starting value for every path below: the two message branches leave it alone, and so
        // does a selected input without a connection.
        Manifold source = resolveManifold(ctx, in.id<D::kFallback>());

        // NaN and values beyond the int range truncate to the most negative int.
        const int n = truncToInt(in.uniform<D::kIndexNumber>());
        // Index and base are truncated separately before the subtraction, so 2.5 with base 0.75
        // gives 2 - 0 = 2, not 1.
        const int b = truncToInt(in.uniform<D::kIndexBase>());
        // With base 1 the accepted numbers run from 1 to 10.
        const std::int64_t last = std::int64_t(b) + (D::kInputs - 1);  // no overflow near INT_MAX
        RixMessages& messages = *services().messages;
        // The sign is tested before the base is considered: index -1 with base -3 lies two above
        // the base, yet it takes the fallback. This is also where NaN ends up.
        if (n < 0) {
            if (!quiet)
                messages.LogMessage(
                    "Index value can not be less than 0. Using fallback inputManifold instead.");
        } else if (n > last || n < b) {
            // The message prints int values, so the 64-bit last is narrowed to its low 32 bits;
            // for a base of INT_MIN that prints -2147483639.
            if (!quiet)
                messages.LogMessage(
                    "Requested index '%d' in qnDynamicSwitchM does not exist; index input ranges "
                    "between '%d' and '%d'. Using fallback manifold instead.",
                    n, b, static_cast<int>(static_cast<std::uint32_t>(last)));
        } else {
            // The range tests leave n - b between 0 and 9, a valid position in the table: index 3
            // with base 1 gives 2, which is inputManifold2.
            const int begin = D::kInputBegins[static_cast<std::size_t>(std::int64_t(n) - b)];
            // An unconnected input is passed over without a message, since its number is a valid
            // one.
            if (isConnected(ctx, begin)) source = resolveManifold(ctx, begin);
        }

        RtPoint3* Q = out.triples(D::kQ);
        float* Qradius = out.floats(D::kQradius);
        // The same source serves all points, so no choice is made inside the loop.
        for (int i = 0; i < ctx->numPts; ++i) Q[i] = source.Q[i], Qradius[i] = source.Qradius[i];
        writeComponentOutputs(out, D::kResultX, Q, ctx->numPts);
        return 0;
    }
};

TESSERA_PATTERN_ENTRY_POINTS(qnDynamicSwitchM)
