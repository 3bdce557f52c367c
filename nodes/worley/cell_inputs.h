// What the Worley family's cell nodes share: the inputs declared alike on qnPxrWorley,
// qnWorleyFPlus and qnWorleyCPlus (each node binds them to its own parameter struct), and the
// per-batch unpacking of a seeded cell generator.
#pragma once

#include <tessera/framework/params_batch.h>

namespace tessera::cell_inputs {

inline constexpr auto kSeed =
    uniformInt("seed", 0).help("Picks another random layout of the cells.");
inline constexpr auto kFrequency = varyingFloat("frequency", 4.f)
                                       .min(0.f)
                                       .slider(0.f, 20.f)
                                       .help("How many cells fit in one unit.");
inline constexpr auto kJitter = varyingFloat("jitter", 0.75f)
                                    .min(0.f)
                                    .max(1.f)
                                    .slider(0.f, 1.f)
                                    .help(
                                        "How far each feature point may wander from its cell's "
                                        "centre; 0 gives a regular grid.");
inline constexpr auto kClamp =
    uniformInt("clamp", 1).checkBox().help("Clamps the result to 0 to 1.");

}  // namespace tessera::cell_inputs

namespace tessera {

// The per-batch inputs of a cell generator G with a seed (G::kSeed) and per-point frequencies
// (G::kFrequency), as qnWorleyFPlus and qnWorleyCPlus declare them: the parameters, the seed as
// the float the cell noise takes, and the frequencies the cell cache is keyed on.
template <class G, class P>
struct SeededCellsBatch : ParamsBatch<G, P> {
    float seed;
    const float* frequency;

    explicit SeededCellsBatch(const InputView<G>& in)
        : ParamsBatch<G, P>(in),
          seed(static_cast<float>(in.template uniform<G::kSeed>())),
          frequency(in.template varying<G::kFrequency>()) {}
};

}  // namespace tessera
