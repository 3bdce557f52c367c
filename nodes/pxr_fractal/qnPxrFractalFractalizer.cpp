// qnPxrFractalFractalizer: band-limited fractal noise, layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "pxr_fractal_generator.h"

// Registers the fractal noise as a layered node: the generator runs on each layer's transformed
// points and scaled radius, so cost grows with layers times octaves.
TESSERA_FRACTALIZED_PLUGIN(
    qnPxrFractalFractalizer, tessera::PxrFractalGenerator, 1168396,
    "Fractal noise (a sum of noise octaves), itself stacked in fractal layers, for clouds, dirt "
    "and breakup. Each of the stacked layers is randomly shifted and rotated, passes through two "
    "optional remap curves, and is weighted by the fractal settings.")
