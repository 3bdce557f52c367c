// qnWaves1DFractalizer: the waves, layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "waves_generator.h"

TESSERA_FRACTALIZED_PLUGIN(qnWaves1DFractalizer, tessera::WavesGenerator)
