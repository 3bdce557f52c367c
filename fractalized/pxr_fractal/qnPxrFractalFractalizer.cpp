// qnPxrFractalFractalizer: band-limited fractal noise, layered by the fractal engine.
#include "fractalized.h"
#include "pxr_fractal_generator.h"

TESSERA_FRACTALIZED_PLUGIN(AEqnPxrFractalFractalizer, tessera::PxrFractalGenerator)
