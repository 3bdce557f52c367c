// qnWaves1D: a one-dimensional wave along an axis, a distance or an angle.
#include "waves_generator.h"

TESSERA_GENERATOR_PLUGIN(qnWaves1D, tessera::WavesGenerator, 1168390,
                         "Waves that run along one direction, outwards from a centre or around an "
                         "axis, with square, triangle, smooth or noisy profiles.")
