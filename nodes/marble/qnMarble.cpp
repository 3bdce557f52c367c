// qnMarble: bands along a ramp through space, perturbed by turbulence.
#include "marble_generator.h"

TESSERA_GENERATOR_PLUGIN(qnMarble, tessera::MarbleGenerator)
