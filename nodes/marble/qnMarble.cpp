// qnMarble: bands along a ramp through space, perturbed by turbulence.
#include "marble_generator.h"

TESSERA_GENERATOR_PLUGIN(qnMarble, tessera::MarbleGenerator, 1168389,
                         "Marble veins: bands along a direction, bent by turbulent noise. "
                         "Coordinates near the float range (about 1e36 and beyond), where the "
                         "bands or the finer noise octaves overflow, have no defined value: the "
                         "result is then NaN, not a number.")
