// qnWorleyFPlusFractalizer (class AEqnWorleyFPlusFractalizer): the Worley F-plus generator,
// layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "worley_fplus_generator.h"

TESSERA_FRACTALIZED_PLUGIN(AEqnWorleyFPlusFractalizer, tessera::WorleyFPlusGenerator)
