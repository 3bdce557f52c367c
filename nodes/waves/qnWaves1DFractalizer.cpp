// qnWaves1DFractalizer: the waves, layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "waves_generator.h"

TESSERA_FRACTALIZED_PLUGIN(
    qnWaves1DFractalizer, tessera::WavesGenerator, 1168402,
    "Waves stacked in fractal layers. Each of the stacked layers is randomly shifted and rotated, "
    "passes through two optional remap curves, and is weighted by the fractal settings.")
