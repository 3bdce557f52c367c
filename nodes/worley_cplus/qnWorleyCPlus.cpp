// qnWorleyCPlus (class qnWorleyFPlus): Worley cells in random colours, or blended between two.
#include "worley_cplus_generator.h"

TESSERA_GENERATOR_PLUGIN(qnWorleyFPlus, tessera::WorleyCPlusGenerator)
