// qnRidgedMFFractalizer: the ridged multifractal, layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "ridged_generator.h"

// Registers the ridged sum as a layered node; with one layer and no rotation or offset it gives
// exactly the result of qnRidgedMF.
TESSERA_FRACTALIZED_PLUGIN(qnRidgedMFFractalizer, tessera::RidgedGenerator, 1168397,
                           "Ridged multifractal noise stacked in fractal layers. Each of the "
                           "stacked layers is randomly shifted and rotated, passes through two "
                           "optional remap curves, and is weighted by the fractal settings.")
