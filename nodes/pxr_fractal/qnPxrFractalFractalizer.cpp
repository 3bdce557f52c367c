// qnPxrFractalFractalizer: band-limited fractal noise, layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "pxr_fractal_generator.h"

TESSERA_FRACTALIZED_PLUGIN(AEqnPxrFractalFractalizer, tessera::PxrFractalGenerator)
