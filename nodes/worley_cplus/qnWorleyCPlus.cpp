// qnWorleyCPlus (class qnWorleyFPlus): Worley cells in random colours, or blended between two.
#include "worley_cplus_generator.h"

TESSERA_GENERATOR_PLUGIN(
    qnWorleyCPlus, tessera::WorleyCPlusGenerator, 1168387,
    "Cellular (Worley) pattern in colour: every cell takes a random colour, or a shade between two "
    "colours of your choice, for mosaics, stained glass and stone tiles.")
