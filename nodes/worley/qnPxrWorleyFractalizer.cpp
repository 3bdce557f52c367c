// qnPxrWorleyFractalizer: the Worley generator, layered by the fractal engine.
#include <tessera/fractal/fractalized.h>
#include "worley_layer_generator.h"

// Builds the layered node from WorleyLayerGenerator, not the WorleyGenerator of the single-layer
// node, so check both generators when changing an input they share.
TESSERA_FRACTALIZED_PLUGIN(
    qnPxrWorleyFractalizer, tessera::WorleyLayerGenerator, 1168398,
    "Worley cells stacked in fractal layers, for stones, cracked mud and cellular detail at many "
    "scales. Each of the stacked layers is randomly shifted and rotated, passes through two "
    "optional remap curves, and is weighted by the fractal settings.")
