// qnPxrVoronoise (class PxrVoronoise): a blend between cell noise and smooth noise.
#include "voronoise_generator.h"

TESSERA_GENERATOR_PLUGIN(PxrVoronoise, tessera::VoronoiseGenerator)
