// Cell-value sources: what the cellular generators ask for a lattice cell's random values. These
// call the host's shade functions once per lookup; a per-batch cache of the same pure functions
// can stand in for them without changing any value.
#pragma once

#include "rix/services.h"

namespace tessera {

// CellNoise(K, seed): one float per cell.
struct CellNoiseSource {
    const RixShadeFunctions& sf;
    float seed;
    float operator()(const RtPoint3& K) const { return sf.CellNoise(&K, seed); }
};

// PointCellNoise(K): one float per cell, without a seed.
struct PointCellNoiseSource {
    const RixShadeFunctions& sf;
    float operator()(const RtPoint3& K) const { return sf.PointCellNoise(&K); }
};

// VectorCellNoise(K, seed): three floats per cell.
struct VectorCellNoiseSource {
    const RixShadeFunctions& sf;
    float seed;
    RtFloat3 operator()(const RtPoint3& K) const { return sf.VectorCellNoise(&K, seed); }
};

}  // namespace tessera
