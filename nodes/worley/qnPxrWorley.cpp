// qnPxrWorley (class PxrWorley): the Worley cellular pattern.
#include "worley_generator.h"

// Exposes WorleyGenerator as a plug-in; the macro call is all there is, so changes to the pattern
// belong in the generator.
TESSERA_GENERATOR_PLUGIN(qnPxrWorley, tessera::WorleyGenerator, 1168385,
                         "Cellular (Worley) pattern: distances to randomly placed feature points "
                         "make cells, cracks, scales and stones. Without a manifold it works in "
                         "object space, so it sticks to a moving object.")
