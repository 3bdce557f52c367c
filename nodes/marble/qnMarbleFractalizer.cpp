// qnMarbleFractalizer: the marble, layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "marble_generator.h"

TESSERA_FRACTALIZED_PLUGIN(
    qnMarbleFractalizer, tessera::MarbleGenerator, 1168401,
    "Marble veins stacked in fractal layers. Each of the stacked layers is randomly shifted and "
    "rotated, passes through two optional remap curves, and is weighted by the fractal settings.")
