// qnWaves1DFractalizer: the waves, layered by the fractal engine.
#include "fractalized.h"
#include "waves_generator.h"

TESSERA_FRACTALIZED_PLUGIN(qnWaves1DFractalizer, tessera::WavesGenerator)
