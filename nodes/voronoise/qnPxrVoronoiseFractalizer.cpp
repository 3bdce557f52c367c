// qnPxrVoronoiseFractalizer: the voronoise generator, octaves and all, layered by the fractal
// engine.
#include <tessera/fractal/fractalized.h>
#include "voronoise_layer_generator.h"

TESSERA_FRACTALIZED_PLUGIN(
    qnPxrVoronoiseFractalizer, tessera::VoronoiseLayerGenerator, 1168400,
    "Voronoise stacked in fractal layers: cells blended into noise at many scales, for mottled "
    "stone, lichen and soft cellular detail. Each of the stacked layers is randomly shifted and "
    "rotated, passes through two optional remap curves, and is weighted by the fractal settings.")
