// qnGrayCells: one random grey level per unit cube of the scaled manifold coordinate.
#include "gray_cells_generator.h"

TESSERA_GENERATOR_PLUGIN(qnGrayCells, tessera::GrayCellsGenerator, 1168384,
                         "A random grey level for each cell of a grid: a quick random value per "
                         "region, for breaking up uniform surfaces.")
