// The host's noise for many points in one call: an extension this project's host offers beside
// its shade functions, which a node asks for by its own interface id. A host without it (the
// renderer) answers null, and the node calls RixShadeFunctions::Noise, CellNoise or
// PointCellNoise point by point as before; the values are the same either way, to the bit.
#pragma once

#include <tessera/framework/rix/services.h>

// Outside the renderer's own ids, so that no host mistakes it for one of its services. The id
// changed (from 0x7e550001) when the entries over coordinate arrays joined the interface: a
// plug-in built against the shorter interface is answered null and calls point by point, rather
// than calling an entry its host lacks.
inline constexpr RixInterfaceId k_TesseraBatchNoise = static_cast<RixInterfaceId>(0x7e550002);

class TesseraBatchNoise : public RixInterface {
public:
    // out[i] = Noise(&p[i], t[i]) of the same host's shade functions, for i < n. The host works
    // on eight points at a time where it can, which costs a fraction of n separate calls.
    virtual void Noise(int n, const RtPoint3* p, const float* t, float* out) const = 0;
    // out[i] = CellNoise(&p[i], t), for i < n: the cells a cellular node looks up for a batch,
    // all with the node's one seed, hashed eight at a time.
    virtual void CellNoise(int n, const RtPoint3* p, float t, float* out) const = 0;
    // out[i] = PointCellNoise(&p[i]), for i < n, the same way.
    virtual void PointCellNoise(int n, const RtPoint3* p, float* out) const = 0;
    // The same two with the cells' coordinates in three arrays, x[i], y[i] and z[i] for cell i:
    // the host loads eight of each at once, and a caller that works out cells eight at a time
    // stores them so, without interleaving them into points.
    virtual void CellNoiseXYZ(int n, const float* x, const float* y, const float* z, float t,
                              float* out) const = 0;
    virtual void PointCellNoiseXYZ(int n, const float* x, const float* y, const float* z,
                                   float* out) const = 0;
};
