// qnPxrWorley (class PxrWorley): the Worley cellular pattern.
#include "worley_generator.h"

TESSERA_GENERATOR_PLUGIN(PxrWorley, tessera::WorleyGenerator)
