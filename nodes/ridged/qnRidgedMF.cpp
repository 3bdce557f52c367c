// qnRidgedMF: a ridged multifractal sum of host noise.
#include "ridged_generator.h"

TESSERA_GENERATOR_PLUGIN(qnRidgedMF, tessera::RidgedGenerator)
