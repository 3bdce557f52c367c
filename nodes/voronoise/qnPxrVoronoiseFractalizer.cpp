// qnPxrVoronoiseFractalizer: the voronoise generator, octaves and all, layered by the fractal
// engine.
#include <tessera/fractal/fractalized.h>
#include "voronoise_layer_generator.h"

TESSERA_FRACTALIZED_PLUGIN(qnPxrVoronoiseFractalizer, tessera::VoronoiseLayerGenerator)
