// qnWorleyFPlus: Worley cells as flat values, weighted F1 or F2, borders or rings.
#include "worley_fplus_generator.h"

TESSERA_GENERATOR_PLUGIN(
    qnWorleyFPlus, tessera::WorleyFPlusGenerator, 1168386,
    "Cellular (Worley) pattern with flat-shaded cells, cell borders and rings: seven modes turn "
    "the nearest and second-nearest feature points into a flat random value per cell, weighted "
    "distances, hard or soft borders between cells, or rings.")
