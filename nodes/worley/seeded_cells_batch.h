// The per-batch inputs of a cell generator G with a seed (G::kSeed) and per-point frequencies
// (G::kFrequency), as qnWorleyFPlus and qnWorleyCPlus declare them: the parameters, the seed as
// the float the cell noise takes, and the frequencies the cell cache is keyed on.
#pragma once

#include <tessera/framework/params_batch.h>

namespace tessera {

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
