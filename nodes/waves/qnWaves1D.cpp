// qnWaves1D: a one-dimensional wave along an axis, a distance or an angle.
#include "waves_generator.h"

TESSERA_GENERATOR_PLUGIN(qnWaves1D, tessera::WavesGenerator)
