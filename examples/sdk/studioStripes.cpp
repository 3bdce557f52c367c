// studioStripes and studioStripesFractalizer: stripes across the manifold's x, on the Tessera
// framework, as a plain node and layered in fractal layers, from this one source. Each unit of
// x * frequency holds one stripe of value 1 over the first `width` of it, 0 elsewhere.
#include <cmath>

#include <tessera/fractal/fractalized.h>

namespace studio {

using namespace tessera;

struct StripesParams {
    float frequency = 4.f;
    float width = 0.5f;
};

inline float stripes(const StripesParams& p, RtPoint3 Q) {
    const float x = Q.x * p.frequency;
    return x - std::floor(x) < p.width ? 1.f : 0.f;
}

struct StripesGenerator {
    using Value = float;
    using Params = StripesParams;
    static constexpr const char* kManifoldHelp =
        "The coordinates the stripes are laid on; unconnected, the shading position.";
    static constexpr auto kParams = params(page("Stripes"),
                                           varyingFloat("frequency", 4.f)
                                               .min(0.f)
                                               .slider(0.f, 20.f)
                                               .help("How many stripes fit in one unit of x.")
                                               .into(&Params::frequency),
                                           varyingFloat("width", 0.5f)
                                               .min(0.f)
                                               .max(1.f)
                                               .slider(0.f, 1.f)
                                               .help("The share of each unit the stripe covers.")
                                               .into(&Params::width));
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    static float point(const Params& p, RtPoint3 Q, const RixShadeFunctions&) {
        return stripes(p, Q);
    }
};

}  // namespace studio

TESSERA_GENERATOR_PLUGINS(
    studioStripes, studio::StripesGenerator,
    tessera::node(1168447,
                  "Stripes across x: an example of a studio's own node on the Tessera framework."),
    tessera::node(
        1168446,
        "Stripes across x stacked in fractal layers: the same generator as studioStripes, "
        "layered by the Tessera fractal engine."))
