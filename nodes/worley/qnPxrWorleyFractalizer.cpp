// qnPxrWorleyFractalizer: the Worley generator, layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "worley_layer_generator.h"

TESSERA_FRACTALIZED_PLUGIN(qnPxrWorleyFractalizer, tessera::WorleyLayerGenerator)
