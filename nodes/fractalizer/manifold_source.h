// The manifold source of the two manifold nodes: a base position (a point primitive variable, or
// the builtin position `use` selects) with its radius, moved into the `coordsys` space.
#pragma once

#include <tessera/framework/inputs.h>
#include <tessera/framework/numeric.h>
#include <tessera/framework/outputs.h>
#include <tessera/framework/param_decl.h>
#include <tessera/framework/pattern.h>

namespace tessera {

// Where the base position comes from.
struct ManifoldSourceInputs {
    static constexpr auto kUse =
        uniformInt("use", 0)
            .choices({{"P", 0}, {"Po", 1}, {"pref from world space", 3}})
            .help(
                "Which position the coordinates start from: the shading position, the undisplaced "
                "one, or the pref primitive variable taken from world space.");
    static constexpr auto kPref = uniformString("pref", "")
                                      .help(
                                          "The name of a point primitive variable to start from "
                                          "instead of the position (for example __Pref).");
    static constexpr auto kCoordsys = uniformString("coordsys", "object")
                                          .label("Coordinate System")
                                          .help(
                                              "The coordinate system the coordinates are expressed "
                                              "in; empty means object space.");
    static constexpr auto kParams = params(page("Manifold"), kUse, kPref, kCoordsys);
};

// The manifold nodes' table: component outputs, the manifold struct, then the inputs. Scale and
// offset are each node's own (Scale, Offset: varyingVector entries): they act differently.
template <const auto& Scale, const auto& Offset>
struct ManifoldNodeDeclaration {
    static constexpr const auto& kScale = Scale;
    static constexpr const auto& kOffset = Offset;
    static constexpr auto kParams =
        params(outFloat("resultX"), outFloat("resultY"), outFloat("resultZ"), manifoldOutput(),
               page("Manifold"), kScale, kOffset, ManifoldSourceInputs::kParams);
    static constexpr int kResultX = paramId(kParams, "resultX");
    static constexpr int kQ = memberId(kParams, "result", "Q");
    static constexpr int kQradius = memberId(kParams, "result", "Qradius");
};

struct ManifoldSource {
    RtUString pref;      // empty: no primitive variable
    int use = 0;         // 1: the alternative position; 3 with pref: through object and world
    RtUString coordsys;  // never empty: an empty name means object space

    static ManifoldSource from(const InputView<ManifoldSourceInputs>& in) {
        using D = ManifoldSourceInputs;
        ManifoldSource s;
        s.pref = in.uniform<D::kPref>();
        s.use = in.uniform<D::kUse>();
        s.coordsys = in.uniform<D::kCoordsys>();
        if (s.coordsys.Empty()) s.coordsys = Rix::k_object;
        return s;
    }

    // Fills numPts positions and radii.
    void fill(const RixShadingContext* ctx, RtPoint3* Q, float* Qradius) const {
        const int n = ctx->numPts;
        const bool usePref = !pref.Empty();
        const RtPoint3* P = nullptr;
        const float* radius = nullptr;
        if (!usePref ||
            ctx->GetPrimVar(pref, RtFloat3{0.f, 0.f, 0.f}, &P, &radius) == k_RixSCInvalidDetail) {
            ctx->GetBuiltinVar(use == 1 ? RixShadingContext::k_Po : RixShadingContext::k_P, &P);
            ctx->GetBuiltinVar(RixShadingContext::k_PRadius, &radius);
        }
        for (int i = 0; i < n; ++i) Q[i] = P[i], Qradius[i] = radius[i];
        if (n == 0) return;
        if (usePref && use == 3) {
            ctx->Transform(RixShadingContext::k_AsPoints, Rix::k_current, Rix::k_object, Q,
                           Qradius);
            ctx->Transform(RixShadingContext::k_AsPoints, Rix::k_world, Rix::k_current, Q, Qradius);
        }
        ctx->Transform(RixShadingContext::k_AsPoints, Rix::k_current, coordsys, Q, Qradius);
    }
};

}  // namespace tessera
