// studioStripes: stripes across the manifold's x, on the Tessera framework. Each unit of
// x * frequency holds one stripe of value 1 over the first `width` of it, 0 elsewhere.
#include <cmath>

#include <tessera/framework/generator.h>

namespace studio {

using namespace tessera;

struct StripesGenerator {
    using Value = float;
    static constexpr auto kFrequency = varyingFloat("frequency", 4.f);
    static constexpr auto kWidth = varyingFloat("width", 0.5f);
    static constexpr auto kParams = params(kFrequency, kWidth);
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

TESSERA_GENERATOR_PLUGIN(studioStripes, studio::StripesGenerator)
