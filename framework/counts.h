// The most octaves and layers a node evaluates. A count is an int an artist types, and the time a
// point takes grows with it: 2^31 - 1 octaves would never end. Past these counts another octave
// or layer cannot change a float result at the defaults, so a larger count is evaluated as the
// cap, with one warning (Pattern, from the entry's atMost()); every count up to the cap gives the
// bits it always gave.
//
// Why 256. Octave (or layer) k reads its noise at the point scaled by lacunarity^k, by repeated
// float multiplication, with an amplitude that falls by a constant ratio each time (gain, or
// lacunarity^-h, or the dimension law's lacunarity^-(3 - 2 dimension)). At the defaults that ratio
// is at most 1/2 (marble's gain 0.5; ridged 2.5^-0.8 = 0.48; voronoise's gain 0.5; the fractal
// block's lacunarity 2 with dimension 1, 2^-1), so octave k weighs at most 2^-k of the first. From
// k = 150 on, 2^-k is at most half the smallest positive float (2^-149), and the amplitude rounds
// to exactly 0; long before that, from k = 26, the octave is below half an ulp of every running
// value of magnitude 1/2 or more that these sums add it to. And with lacunarity 2 every non-zero
// coordinate, at least 2^-149 in magnitude, is at least 2^23 after 172 octaves: a whole number,
// where the noise is its lattice value, or past the float range. 256 is the next power of two above
// both bounds. Settings whose amplitudes fall more slowly than the defaults (a gain near 1, a
// lacunarity near 1) can still change the last bits of a result beyond 256 octaves; for them 256 is
// the documented maximum rather than a limit of the arithmetic.
#pragma once

namespace tessera {

inline constexpr int kMaxOctaves = 256;  // octaves of qnMarble, qnRidgedMF, qnPxrVoronoise, the
                                         // layers of qnPxrFractalFractalizer's noise
inline constexpr int kMaxLayers = 256;   // fracLayers of the fractalized nodes, qnFractalizer's
                                         // layers

// count, or cap when count is larger.
constexpr int capped(int count, int cap) { return count < cap ? count : cap; }

}  // namespace tessera
