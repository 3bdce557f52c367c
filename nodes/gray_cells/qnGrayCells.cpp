// qnGrayCells: one random grey level per unit cube of the scaled manifold coordinate.
#include "gray_cells_generator.h"

TESSERA_GENERATOR_PLUGIN(qnGrayCells, tessera::GrayCellsGenerator)
