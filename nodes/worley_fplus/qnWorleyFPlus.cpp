// qnWorleyFPlus: Worley cells as flat values, weighted F1 or F2, borders or rings.
#include "worley_fplus_generator.h"

TESSERA_GENERATOR_PLUGIN(qnWorleyFPlus, tessera::WorleyFPlusGenerator)
