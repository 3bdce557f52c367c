// qnRidgedMFFractalizer: the ridged multifractal, layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "ridged_generator.h"

TESSERA_FRACTALIZED_PLUGIN(qnRidgedMFFractalizer, tessera::RidgedGenerator)
