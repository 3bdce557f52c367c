// qnRidgedMF: a ridged multifractal sum of host noise.
#include "ridged_generator.h"

TESSERA_GENERATOR_PLUGIN(
    qnRidgedMF, tessera::RidgedGenerator, 1168391,
    "Ridged multifractal noise: sharp ridges and valleys, as in mountain ranges and veined rock.")
