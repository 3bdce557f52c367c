// studioStripes: stripes across the manifold's x, on the Tessera framework. Each unit of
// x * frequency holds one stripe of value 1 over the first `width` of it, 0 elsewhere.
#include <cmath>

#include <tessera/framework/generator.h>

namespace studio {

using namespace tessera;

struct StripesGenerator {
    using Value = float;
    static constexpr const char* kManifoldHelp =
        "The coordinates the stripes are laid on; unconnected, the shading position.";
    static constexpr auto kFrequency = varyingFloat("frequency", 4.f)
                                           .min(0.f)
                                           .slider(0.f, 20.f)
                                           .help("How many stripes fit in one unit of x.");
    static constexpr auto kWidth = varyingFloat("width", 0.5f)
                                       .min(0.f)
                                       .max(1.f)
                                       .slider(0.f, 1.f)
                                       .help("The share of each unit the stripe covers.");
    static constexpr auto kParams = params(page("Stripes"), kFrequency, kWidth);
    static constexpr std::array<RixInterfaceId, 1> kServices{k_RixMessages};

    struct Batch {
        const float* frequency;
        const float* width;
        explicit Batch(const InputView<StripesGenerator>& in)
            : frequency(in.varying<kFrequency>()), width(in.varying<kWidth>()) {}
    };

    static void run(const Batch& b, const RixShadeFunctions&, const PointBatch& pts,
                    const GeneratorOutput<float>& out) {
        for (int i = 0; i < pts.n; ++i) {
            const float x = pts.Q[i].x * b.frequency[i];
            out.set(i, x - std::floor(x) < b.width[i] ? 1.f : 0.f);
        }
    }
};

}  // namespace studio

TESSERA_GENERATOR_PLUGIN(
    studioStripes, studio::StripesGenerator, 1168447,
    "Stripes across x: an example of a studio's own node on the Tessera framework.")
