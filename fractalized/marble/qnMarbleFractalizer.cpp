// qnMarbleFractalizer: the marble, layered by the fractal engine.
#include "fractalized.h"
#include "marble_generator.h"

TESSERA_FRACTALIZED_PLUGIN(qnMarbleFractalizer, tessera::MarbleGenerator)
