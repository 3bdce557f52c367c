// qnWorleyFPlusFractalizer (class AEqnWorleyFPlusFractalizer): the Worley F-plus generator,
// layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "worley_fplus_generator.h"

TESSERA_FRACTALIZED_PLUGIN(
    qnWorleyFPlusFractalizer, tessera::WorleyFPlusGenerator, 1168399,
    "Worley F-plus cells stacked in fractal layers: flat cells, borders or rings at many scales, "
    "for crazed glazes, cracked paint and layered tiles. Each of the stacked layers is randomly "
    "shifted and rotated, passes through two optional remap curves, and is weighted by the fractal "
    "settings.")
