// qnPxrWorleyFractalizer: the Worley generator, layered by the fractal engine.
#include "fractalized.h"
#include "worley_layer_generator.h"

TESSERA_FRACTALIZED_PLUGIN(qnPxrWorleyFractalizer, tessera::WorleyLayerGenerator)
