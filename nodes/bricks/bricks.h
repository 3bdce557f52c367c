// Bricks: a running-bond wall in two dimensions. Rows of bricks between mortar joints, every
// second row shifted by half a brick and each row by a random offset; per-brick colour variation
// in hue, saturation and lightness, mottling, darkened edges, specks, and a noisy joint boundary.
// Each step is a small function here; the plug-in only evaluates, allocates and loops.
#pragma once

#include <cmath>

#include <tessera/framework/numeric.h>
#include <tessera/framework/octaves.h>
#include <tessera/framework/rix/services.h>

namespace tessera {

// The truncating remainder of x by 1 (fmod(x, 1), its sign that of x): x minus its integer part
// is exact in floating point, and spares the library call per point.
inline float remainder1(float x) { return x - std::trunc(x); }
inline double remainder1(double x) { return x - std::trunc(x); }

// --- noise helpers -------------------------------------------------------------------------------

// The random offset of row r, in [-1, 1].
inline float rowNoise(const RixShadeFunctions& sf, float r, float t) {
    const RtPoint3 p{r, r, r};
    return 2.f * sf.Noise(&p, t) - 1.f;
}

// Noise in [-1, 1], sharpened around its middle: of the noise value x, and looked up at p.
inline float signedNoiseOf(float x) { return 2.f * smoothstep(0.2f, 0.8f, x) - 1.f; }
inline float signedNoise(const RixShadeFunctions& sf, RtPoint3 p, float t) {
    return signedNoiseOf(sf.Noise(&p, t));
}

// One point's sum of signed noise octaves (sumOctaves). w is the filter width of the first
// octave; an octave whose width has grown to 1 or more would only alias, so the sum stops there
// (and starts nowhere when w >= 1), which makes distant and blurred points cheaper.
class SignedNoiseSum {
public:
    SignedNoiseSum(RtPoint3 p, float t, float w, int octaves, float lacunarity, float gain)
        : m_p(p), m_t(t), m_w(w), m_octaves(octaves), m_lacunarity(lacunarity), m_gain(gain) {}
    bool next(int k) {
        if (k > 0) {
            m_amplitude *= m_gain;
            m_p = m_p * m_lacunarity;
            m_w *= m_lacunarity;
        }
        return m_octaves > k && m_w < 1.f;
    }
    OctaveLookup lookup() const { return {&m_p, m_t}; }
    void add(int, float x) { m_sum += m_amplitude * signedNoiseOf(x); }
    float value() const { return m_sum; }

private:
    RtPoint3 m_p;
    float m_t, m_w;
    int m_octaves;
    float m_lacunarity, m_gain;
    float m_amplitude = 1.f, m_sum = 0.f;
};

inline float fractalSum(const RixShadeFunctions& sf, RtPoint3 p, float t, float w, int octaves,
                        float lacunarity, float gain) {
    return sumOctaves(SignedNoiseSum(p, t, w, octaves, lacunarity, gain), sf);
}

// 1 between the rising edge a..b and the falling edge c..d, each transition starting at its
// midpoint; 0 outside.
inline float softPulse(float a, float b, float c, float d, float x) {
    return clamp(2.f * smoothstep(a, b, x) - 1.f, 0.f, 1.f) -
           clamp(2.f * smoothstep(c, d, x), 0.f, 1.f);
}

inline float edgePulse(float a, float b, float c, float d, float x) {
    return smoothstep(a, b, x) - smoothstep(c, d, x);
}

// --- hue, saturation, lightness ------------------------------------------------------------------

struct Hsl {
    float h, s, l;
};

inline Hsl rgbToHsl(RtColorRGB c) {
    const float mx = c.r > c.g ? (c.r > c.b ? c.r : c.b) : (c.g > c.b ? c.g : c.b);
    const float mn = c.r < c.g ? (c.r < c.b ? c.r : c.b) : (c.g < c.b ? c.g : c.b);
    const float l = (mx + mn) / 2.f;
    if (mx == mn) return {0.f, 0.f, l};
    const float range = mx - mn;
    const float s = l < 0.5f ? range / (mx + mn) : range / (2.f - mx - mn);
    const float dr = (mx - c.r) / range, dg = (mx - c.g) / range, db = (mx - c.b) / range;
    float h = c.r == mx ? db - dg : (c.g == mx ? 2.f + dr - db : 4.f + dg - dr);
    h = h / 6.f;
    if (h < 0.f) h += 1.f;
    return {h, s, l};
}

namespace detail {
// One channel of the hue wheel at hue x, between the lightness bounds m1 and m2.
inline float hueChannel(float m1, float m2, float x) {
    const bool negative = x < 0.f;
    x = x - std::trunc(x);
    if (negative) x += 1.f;
    if (x < 0.16666667f) return m1 + (m2 - m1) * 6.f * x;
    if (x < 0.5f) return m2;
    if (x < 0.6666667f) return m1 + (m2 - m1) * (4.f - 6.f * x);
    return m1;
}
}  // namespace detail

inline RtColorRGB hslToRgb(Hsl c) {
    if (c.s == 0.f) return {c.l, c.l, c.l};
    const float m2 = c.l <= 0.5f ? c.l * (1.f + c.s) : c.l + c.s - c.l * c.s;
    const float m1 = 2.f * c.l - m2;
    return {detail::hueChannel(m1, m2, c.h + 0.33333334f), detail::hueChannel(m1, m2, c.h),
            detail::hueChannel(m1, m2, c.h - 0.33333334f)};
}

// --- one brick's colour --------------------------------------------------------------------------

// Where a point sits on its brick: the brick id, the brick-interior coordinates (0 to 1 across
// the visible face) and the filter widths along the two axes.
struct BrickFace {
    float id = 0.f, pu = 0.f, pv = 0.f, sw = 0.f, tw = 0.f;
};

// The inputs that colour a brick.
struct BrickLook {
    float edgeWidthX = 0.f, edgeWidthY = 0.f, edgeFade = 0.25f, edgeCreep = 0.f;
    float mottling = 0.5f, speck = 0.f, mottleFreq = 0.5f, edgeVariSeed = 0.f;
    RtColorRGB brickColor{0.426f, 0.212f, 0.106f}, edgeColor{0.101f, 0.074f, 0.051f};
    RtColorRGB mottlingColor{0.066f, 0.036f, 0.018f}, speckColor{0.f, 0.f, 0.f};
};

inline RtColorRGB lerpColor(RtColorRGB a, RtColorRGB b, float t) {
    return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t)};
}

// Mottling, then darkened edges, then specks, each only at a strength above 0, blended into c.
inline void colorBrick(const BrickFace& f, const BrickLook& k, const RixShadeFunctions& sf,
                       RtColorRGB& c) {
    const float w = max(f.sw, f.tw);
    if (k.mottling > 0.f) {
        const RtPoint3 q = RtPoint3{f.pu, f.pv, f.id} * k.mottleFreq;
        const float n = fractalSum(sf, q, k.edgeVariSeed, k.mottleFreq * w, 4, 2.f, 0.65f);
        c = lerpColor(c, k.mottlingColor, clamp(k.mottling * (0.6f * n + 0.2f), 0.f, 1.f));
    }
    if (k.edgeFade > 0.f) {
        const float u = 10.f * f.pu, v = 10.f * f.pv;
        const float dx =
            0.05f * fractalSum(sf, {u, v, f.id + 10.f}, k.edgeVariSeed, 10.f * w, 2, 2.f, 0.5f);
        const float dy =
            0.05f * fractalSum(sf, {u, v, f.id - 3.f}, k.edgeVariSeed, 10.f * w, 2, 2.f, 0.5f);
        const float X = k.edgeWidthX, Y = k.edgeWidthY, r = k.edgeCreep;
        const float ex = edgePulse(X, X + r, 1.f - X - r, 1.f - X, f.pu + dx);
        const float ey = edgePulse(Y, Y + r, 1.f - Y - r, 1.f - Y, f.pv + dy);
        c = lerpColor(c, k.edgeColor, k.edgeFade * (1.f - ex * ey));
    }
    if (k.speck > 0.f) {
        const float v = signedNoise(sf, {90.f * f.pu, 90.f * f.pv, f.id + 8.f}, 90.f * w);
        c = lerpColor(c, k.speckColor, k.speck * smoothstep(0.55f, 0.7f, v));
    }
}

// Amplitudes of the per-brick hue, saturation and lightness variation.
struct BrickVariation {
    float hue = 0.f, sat = 0.1f, lum = 0.5f;
};

// c varied for brick id: a random hue shift and random saturation and lightness factors.
inline RtColorRGB varyBrick(RtColorRGB c, float id, const BrickVariation& v,
                            const RixShadeFunctions& sf) {
    Hsl x = rgbToHsl(c);
    x.h = x.h + v.hue * (sf.FloatCellNoise(id + 3.f) - 0.5f);
    x.s = x.s * (1.f - v.sat * (sf.FloatCellNoise(id - 14.f) - 0.5f));
    x.l = x.l * (1.f - v.lum * (sf.FloatCellNoise(id + 37.f) - 0.5f));
    x.l = clamp(x.l, 0.f, 1.f);
    x.s = clamp(x.s, 0.f, 1.f);
    x.h = remainder1(x.h);
    return hslToRgb(x);
}

// --- the wall ------------------------------------------------------------------------------------

struct WallLayout {
    float frequency = 1.f, shiftUpDown = 0.f, shiftLeftRight = 0.f;
    float rowShift = 0.5f, rowShiftRand = 0.f;
    float brickWidth = 0.25f, brickHeight = 0.11f;
    float mortarWidth = 0.05f, mortarHeight = 0.085f;

    // Half joints: the mortar on each side of a brick, as fractions of its width and height.
    float halfJointS() const { return mortarWidth * 0.5f; }
    float halfJointT() const { return mortarHeight * 0.5f; }
};

// A point of the wall: brick coordinates (ss, tt) after both row shifts, the brick's column and
// row (bs, bt), the truncating remainders (fs, ft), the brick-interior coordinates (pu, pv) and
// the brick id.
struct WallPoint {
    float ss, tt, bs, bt, fs, ft, pu, pv, id;
};

// Lays the wall out at the scaled and shifted coordinates (u, v).
inline WallPoint wallPoint(const WallLayout& w, float u, float v, const RixShadeFunctions& sf) {
    WallPoint p;
    p.ss = u / w.brickWidth;
    p.tt = v / w.brickHeight;
    const float mw = w.halfJointS(), mh = w.halfJointT();
    // Running bond. The truncating remainder keeps the sign of tt, so rows below 0 never shift.
    if (remainder1(static_cast<double>(p.tt) * 0.5) > 0.5) p.ss = p.ss + 0.5f;
    p.bt = std::floor(p.tt);
    p.ss = p.ss + w.rowShift * rowNoise(sf, p.bt + 0.5f, w.rowShiftRand);
    p.bs = std::floor(p.ss);
    // Truncating remainders: negative below 0, which puts negative coordinates in the mortar.
    p.fs = remainder1(p.ss);
    p.ft = remainder1(p.tt);
    p.pu = ((p.ss - p.bs) - mw) / (1.f - 2.f * mw);
    p.pv = ((p.tt - p.bt) - mh) / (1.f - 2.f * mh);
    p.id = p.bs + 13.f * p.bt;
    return p;
}

// 1 on a brick face, 0 in the joints; k softens the transitions.
inline float brickMask(float fs, float ft, float mw, float mh, float k) {
    return softPulse(mw - k, mw + k, 1.f - (mw + k), 1.f - (mw - k), fs) *
           softPulse(mh - k, mh + k, 1.f - (mh + k), 1.f - (mh - k), ft);
}

// Whether the layout gives the point a place on a brick at all. A zero brick size divides by
// zero, and half joints of 0.5 or more leave no face to map (1 - 2 mw <= 0): such points are
// mortar, so no NaN or inf reaches the colour.
inline bool layoutDefined(const WallLayout& w, const WallPoint& p) {
    return 1.f - 2.f * w.halfJointS() > 0.f && 1.f - 2.f * w.halfJointT() > 0.f &&
           std::isfinite(p.pu) && std::isfinite(p.pv);
}

struct BricksParams {
    WallLayout wall;
    float cornerSharpness = 0.f, mortarFreq = 100.f, mortarFreqSeed = 0.f;
    RtColorRGB mortarColor{0.183f, 0.158f, 0.139f};
    BrickVariation variation;
    BrickLook look;
};

// The colour of the wall at (s, t) with filter radius rho. colorBrickStep(face, look, c) colours
// the brick (the plug-in passes its ColorBrick operation; colorBrick above is the standard one).
template <class ColorBrickStep>
RtColorRGB bricks(const BricksParams& p, float s, float t, float rho, const RixShadeFunctions& sf,
                  const ColorBrickStep& colorBrickStep) {
    const WallLayout& w = p.wall;
    const float u = s * w.frequency + w.shiftLeftRight;
    const float v = t * w.frequency + w.shiftUpDown;
    const WallPoint wp = wallPoint(w, u, v, sf);
    const bool defined = layoutDefined(w, wp);

    // The joints' noisy boundary; its coordinates exist only where the layout does.
    const float n = std::isfinite(wp.ss) && std::isfinite(wp.tt)
                        ? fractalSum(sf, RtPoint3{wp.ss, wp.tt, wp.ss} * p.mortarFreq,
                                     p.mortarFreqSeed, p.mortarFreq * rho, 3, 2.f, 0.6f)
                        : 0.f;
    const float m =
        defined ? brickMask(wp.fs, wp.ft, w.halfJointS(), w.halfJointT(), p.cornerSharpness) : 0.f;
    if (!defined || !(0.15f * n + 0.05f < m))
        return p.mortarColor * smoothstep(0.f, 1.f, 0.4f * n + 0.5f);

    const BrickFace face{wp.id, wp.pu, wp.pv, rho * w.brickWidth, rho * w.brickHeight};
    RtColorRGB c = p.look.brickColor;
    colorBrickStep(face, p.look, c);
    return varyBrick(c, wp.id, p.variation, sf);
}

}  // namespace tessera
