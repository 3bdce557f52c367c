// qnMarble: bands along a ramp through space, perturbed by turbulence.
#include "marble_generator.h"

TESSERA_GENERATOR_PLUGIN(qnMarble, tessera::MarbleGenerator, 1168389,
                         "Marble veins: bands along a direction, bent by turbulent noise.")
