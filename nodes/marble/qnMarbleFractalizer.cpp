// qnMarbleFractalizer: the marble, layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "marble_generator.h"

TESSERA_FRACTALIZED_PLUGIN(qnMarbleFractalizer, tessera::MarbleGenerator)
