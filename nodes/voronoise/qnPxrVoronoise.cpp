// qnPxrVoronoise (class PxrVoronoise): a blend between cell noise and smooth noise.
#include "voronoise_generator.h"

// Registers the plain voronoise node, one evaluation per point without fractal layers. The
// overflow in the help text comes from scaling by lacunarity: at defaults, 1e38 reaches 4e38 in
// the third octave, becomes infinite, and infinity minus its own lattice point is NaN.
TESSERA_GENERATOR_PLUGIN(
    qnPxrVoronoise, tessera::VoronoiseGenerator, 1168388,
    "Voronoise: a blend between cell noise and smooth noise. Low smoothness gives flat cells with "
    "sharp edges, high smoothness a soft noise; several octaves add detail, and the pattern fades "
    "to grey where it becomes too fine to show. Without a manifold it works in object space, so it "
    "sticks to a moving object. Coordinates near the float range (about 1e37 and beyond), where "
    "the "
    "octaves' positions overflow, have no defined value: the result is then NaN, not a number.")
