// The fractal layering engine: per-layer transforms of the manifold, the soft absolute value,
// the weight laws with erosion, accumulation and normalisation. Scalar (float) and colour forms.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include <tessera/framework/batch_allocator.h>
#include <tessera/framework/counts.h>
#include <tessera/framework/generator.h>
#include <tessera/framework/inputs.h>
#include <tessera/framework/lanes.h>
#include <tessera/framework/manifold.h>
#include <tessera/framework/numeric.h>
#include <tessera/framework/param_decl.h>
#include <tessera/framework/rix/services.h>
#include "layering_lanes.h"

namespace tessera {

// |x| with its corner smoothed over a half-width w around 0; w = 0 gives |x| exactly.
inline float softabs(float x, float w) {
    const float t = linstep(-1.f, 1.f, x);
    const float lo = static_cast<float>(0.5 - double(w)), hi = static_cast<float>(0.5 + double(w));
    return lerp(-x, x, smoothstep(lo, hi, t));
}

// --- declaration ---------------------------------------------------------------------------

// The thirteen parameters of the layering block. The fractalized nodes name them with the frac
// prefix; qnFractalizer, whose block is the same, mostly without, and its offset also moves the
// manifold nodes upstream.
struct FractalNames {
    std::array<const char*, 13> names;
    const char* offsetHelp;
};
inline constexpr FractalNames kFractalNames{
    {"fracType", "fracAbsOption", "fracAbsWidth", "fracInvert", "fracLayers", "fracOffset",
     "fracRotation", "fracVariation", "fracFrequency", "fracLacunarity", "fracDimension",
     "fracGain", "fracErosion"},
    "How far each layer is randomly shifted."};
inline constexpr FractalNames kFractalizerNames{
    {"fracType", "absOption", "absWidth", "invert", "layers", "offset", "rotation", "variation",
     "frequency", "lacunarity", "dimension", "gain", "erosion"},
    "How far each layer is randomly shifted (published to the manifold nodes upstream)."};

template <const FractalNames& Names>
struct FractalDeclaration {
    static constexpr auto kType =
        uniformInt(Names.names[0], 0)
            .label("Type")
            .choices({{"Dimension", 0}, {"Gain", 1}, {"Equal weights", 2}})
            .help(
                "How the layers are weighted: by fractal dimension, by a gain per layer, or all "
                "alike.");
    static constexpr auto kAbsOption =
        uniformInt(Names.names[1], 0)
            .label("Absolute")
            .checkBox()
            .help("Folds each layer around its middle value, which gives ridges and creases.");
    static constexpr auto kAbsWidth =
        varyingFloat(Names.names[2], 0.f)
            .label("Absolute Width")
            .min(0.f)
            .slider(0.f, 1.f)
            .help("Softens the fold of Absolute; 0 gives a sharp crease.");
    static constexpr auto kInvert = uniformInt(Names.names[3], 0)
                                        .label("Invert")
                                        .checkBox()
                                        .help("Inverts the layered result.");
    static constexpr auto kLayers =
        uniformInt(Names.names[4], 3)
            .label("Layers")
            .min(1.f)
            .atMost(kMaxLayers)
            .slider(1.f, 10.f)
            .help("How many layers are stacked. More layers add finer detail and cost more.");
    static constexpr auto kOffset =
        uniformFloat(Names.names[5], 1.f).label("Offset").slider(0.f, 10.f).help(Names.offsetHelp);
    static constexpr auto kRotation =
        uniformFloat(Names.names[6], 180.f)
            .label("Rotation")
            .slider(0.f, 360.f)
            .help("How far each layer is randomly rotated, in degrees.");
    static constexpr auto kVariation =
        uniformInt(Names.names[7], 0)
            .label("Variation")
            .slider(0.f, 100.f)
            .help("Picks another set of random layer shifts and rotations.");
    static constexpr auto kFrequency = uniformFloat(Names.names[8], 1.f)
                                           .label("Frequency")
                                           .min(0.f)
                                           .slider(0.f, 10.f)
                                           .help(
                                               "The frequency of the first layer. With the "
                                               "Dimension type, 0 gives a layer an infinite "
                                               "weight (1 / 0): the result is then NaN, not a "
                                               "number.");
    static constexpr auto kLacunarity =
        uniformFloat(Names.names[9], 2.f)
            .label("Lacunarity")
            .slider(1.f, 4.f)
            .help(
                "How much finer each layer is than the one before. With the Dimension type, 0 "
                "gives every later layer an infinite weight, and a negative value has no real "
                "weight where 3 - 2 Dimension is not a whole number: the result is then NaN.");
    static constexpr auto kDimension =
        uniformFloat(Names.names[10], 1.f)
            .label("Dimension")
            .slider(0.f, 2.f)
            .help(
                "With the Dimension type: lower values keep the fine layers strong, higher "
                "values fade them. Far outside 0 to 2 (100, say) the weights overflow the float "
                "range: the result is then NaN.");
    static constexpr auto kGain =
        uniformFloat(Names.names[11], 0.5f)
            .label("Gain")
            .slider(0.f, 1.f)
            .help("With the Gain type: each layer's weight is this times the previous one's.");
    static constexpr auto kErosion =
        uniformFloat(Names.names[12], 0.f)
            .label("Erosion")
            .slider(-1.f, 1.f)
            .help(
                "Lets the layers so far change the weight of the next: positive values erode "
                "the low areas, negative the high.");
    static constexpr auto kParams =
        params(page("Fractal"), kType, kAbsOption, kAbsWidth, kInvert, kLayers, kOffset, kRotation,
               kVariation, kFrequency, kLacunarity, kDimension, kGain, kErosion);
};
using FractalBlock = FractalDeclaration<kFractalNames>;
using FractalizerBlock = FractalDeclaration<kFractalizerNames>;

// The block evaluated for one batch.
struct FractalParams {
    int type = 0;
    bool absOption = false;
    const float* absWidth = nullptr;  // per point
    bool invert = false;
    int layers = 3;
    float offset = 1.f, rotation = 180.f;
    int variation = 0;
    float frequency = 1.f, lacunarity = 2.f, dimension = 1.f, gain = 0.5f, erosion = 0.f;

    template <class Block>
    static FractalParams from(const InputView<Block>& in) {
        FractalParams p;
        p.type = in.template uniform<Block::kType>();
        p.absOption = in.template uniform<Block::kAbsOption>() == 1;
        p.absWidth = in.template varying<Block::kAbsWidth>();
        p.invert = in.template uniform<Block::kInvert>() == 1;
        p.layers = in.template uniform<Block::kLayers>();
        p.offset = in.template uniform<Block::kOffset>();
        p.rotation = in.template uniform<Block::kRotation>();
        p.variation = in.template uniform<Block::kVariation>();
        p.frequency = in.template uniform<Block::kFrequency>();
        p.lacunarity = in.template uniform<Block::kLacunarity>();
        p.dimension = in.template uniform<Block::kDimension>();
        p.gain = in.template uniform<Block::kGain>();
        p.erosion = in.template uniform<Block::kErosion>();
        return p;
    }
};

// Calls layer(j, f) for every layer j with its frequency f: fracFrequency times lacunarity^j,
// by repeated single-precision multiplication; at most kMaxLayers layers (framework/counts.h).
// Layers run in order, as each one's weights depend on the layers before it. A layer that returns
// false stops the loop (its input failed).
template <class Layer>
void forEachLayer(const FractalParams& p, const Layer& layer) {
    float f = p.frequency;
    for (int j = 0; j < capped(p.layers, kMaxLayers); ++j) {
        if constexpr (std::is_same<decltype(layer(j, f)), bool>::value) {
            if (!layer(j, f)) return;
        } else {
            layer(j, f);
        }
        f = f * p.lacunarity;
    }
}

// --- the layer transform -------------------------------------------------------------------

// The random change of one layer, made from FloatCellNoise of the layer's seed alone: an angle
// within +-rotation degrees (from seed + 31) and a shift factor u in [-0.5, 0.5] (from seed), kept
// in double for the callers that scale it in double. qnFractalizerManifold makes the same change
// for the layer a qnFractalizer publishes.
struct LayerRandom {
    float sine = 0.f, cosine = 1.f;
    double u = 0.0;

    static LayerRandom of(float seed, float rotationDegrees, const RixShadeFunctions& sf) {
        const float a = radians(rotationDegrees);
        const float angle = lerp(-a, a, sf.FloatCellNoise(seed + 31.f));
        LayerRandom r;
        r.u = lerpd(-0.5, 0.5, sf.FloatCellNoise(seed));
        sincos(angle, &r.sine, &r.cosine);
        return r;
    }
};

// The transform of one layer: rotation about z, the layer's frequency, and a shift of every
// coordinate by fracOffset times u. The same for every point of the layer, so it is made once
// per layer rather than once per point: the same values.
struct LayerTransform {
    float cosine = 1.f, sine = 0.f, shift = 0.f, frequency = 1.f;

    static LayerTransform of(const FractalParams& p, int layer, float frequency,
                             const RixShadeFunctions& sf) {
        // variation + layer as an int sum; wrapped explicitly, as signed overflow is undefined.
        const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.variation) +
                                                   static_cast<std::uint32_t>(layer));
        const LayerRandom r = LayerRandom::of(static_cast<float>(sum), p.rotation, sf);
        LayerTransform t;
        t.cosine = r.cosine, t.sine = r.sine;
        t.shift = static_cast<float>(double(p.offset) * r.u);
        t.frequency = frequency;
        return t;
    }

    // Rotates about z, scales by the layer frequency, shifts every coordinate.
    RtPoint3 point(RtPoint3 Q) const {
        const float f = frequency, c = cosine, s = sine, d = shift;
        return {(Q.x * c - Q.y * s) * f + d, (Q.x * s + Q.y * c) * f + d, Q.z * f + d};
    }
    float radius(float R) const { return R * frequency + shift; }

    void apply(const RtPoint3* Q, const float* R, int n, RtPoint3* Qout, float* Rout) const {
        for (int k = 0; k < n; ++k) Qout[k] = point(Q[k]);
        if (R && Rout)
            for (int k = 0; k < n; ++k) Rout[k] = radius(R[k]);
    }
};

// --- accumulation --------------------------------------------------------------------------

inline float luminanceOf(float v) { return luminance({v, v, v}); }
inline float luminanceOf(RtColorRGB c) { return luminance(c); }

// The working arrays of one batch: weight, weight sum and accumulator per point.
template <class Value>
struct Accumulator {
    float* W = nullptr;
    float* S = nullptr;
    Value* A = nullptr;
    int layersRun = 0;
};

namespace detail {
// (x - 0.5) * 2, in double precision for the scalar form and in single for the colour form.
inline float unfold(float x) { return static_cast<float>((double(x) - 0.5) * 2.0); }
inline RtColorRGB unfold(RtColorRGB c) {
    return {(c.r - 0.5f) * 2.f, (c.g - 0.5f) * 2.f, (c.b - 0.5f) * 2.f};
}
inline float fold(float x, float w) { return softabs(x, w); }
inline RtColorRGB fold(RtColorRGB c, float w) {
    return {softabs(c.r, w), softabs(c.g, w), softabs(c.b, w)};
}
inline float weighted(float v, float w, float x) { return v + w * x; }
inline RtColorRGB weighted(RtColorRGB v, float w, RtColorRGB x) {
    return {v.r + w * x.r, v.g + w * x.g, v.b + w * x.b};
}
}  // namespace detail

// The weight of the next layer at one point. Law 0 (dimension): 1 / f^((3 - 2 dimension) + e)
// with e = lerp(-erosion, erosion, L); law 1 (gain): (gain + e)^power with
// e = lerp(erosion / 2, -erosion / 2, L); any other law keeps the weight. L is the point's running
// normalised value. Without erosion e is 0 and the weight is the same for every point, so it is
// computed once per layer; a point whose e is not exactly 0 (erosion on, or a NaN running value)
// takes its own.
class WeightLaw {
public:
    // The fractalized nodes' law after layer j, whose frequency is f. The gain law's power j + 1
    // is a product when it is 2.
    static WeightLaw afterLayer(const FractalParams& p, int j, float f) {
        return WeightLaw(p, f, j + 1, GainPower::ProductForSquare);
    }
    // qnFractalizer's law after layer j: f is already the next layer's frequency, and the gain
    // law always raises with powf.
    static WeightLaw fractalizerAfterLayer(const FractalParams& p, int j, float nextFrequency) {
        return WeightLaw(p, nextFrequency, j + 1, GainPower::Powf);
    }

    // The weight at a point whose running value is luminance / S (L); only a non-zero e reads
    // it, so without erosion it is not divided out.
    float next(float luminance, float S, float current) const {
        if (m_type == 0) {
            const float e = lerpAtRatio(-m_erosion, m_erosion, luminance, S);
            return e == 0.f ? m_dimensionWeight : 1.f / std::pow(m_f, m_exponent + e);
        }
        if (m_type == 1) {
            const float e = lerpAtRatio(m_erosion / 2.f, -m_erosion / 2.f, luminance, S);
            return e == 0.f ? m_gainWeight : gainPower(m_gain + e);
        }
        return current;
    }

    // The one weight every point takes where the law has no erosion: e is then 0 wherever the
    // running value over S is finite. False for a law with erosion, or one that keeps weights.
    bool uniformWeight(float& w) const {
        if (!(m_erosion == 0.f) || (m_type != 0 && m_type != 1)) return false;
        w = m_type == 0 ? m_dimensionWeight : m_gainWeight;
        return true;
    }

private:
    enum class GainPower { Powf, ProductForSquare };

    WeightLaw(const FractalParams& p, float f, int power, GainPower form)
        : m_type(p.type),
          m_f(f),
          m_exponent(3.f - 2.f * p.dimension),
          m_erosion(p.erosion),
          m_gain(p.gain),
          m_power(power),
          m_form(form) {
        m_dimensionWeight = 1.f / std::pow(m_f, m_exponent);
        m_gainWeight = gainPower(m_gain);
    }

    float gainPower(float b) const {
        return m_form == GainPower::ProductForSquare && m_power == 2
                   ? b * b
                   : std::pow(b, static_cast<float>(m_power));
    }

    int m_type;
    float m_f, m_exponent, m_erosion, m_gain;
    int m_power;
    GainPower m_form;
    float m_dimensionWeight = 1.f, m_gainWeight = 1.f;
};

// A layer value folded when fracAbsOption asks: (x - 0.5) * 2 (double precision for a float,
// single per channel for a colour), then the soft absolute value of half-width w.
template <class Value>
Value foldedIfAsked(const FractalParams& p, Value x, float w) {
    return p.absOption ? detail::fold(detail::unfold(x), w) : x;
}

// One layer's step at one point: the running value plus W times the layer value x; W joins the
// weight sum S and becomes the next layer's weight by the law. Returns the new running value.
template <class Value>
Value addWeightedLayer(Value running, Value x, float& W, float& S, const WeightLaw& law) {
    const Value v = detail::weighted(running, W, x);
    S += W;
    W = law.next(luminanceOf(v), S, W);
    return v;
}

// 1 / S, or a tiny factor where S is exactly 0, as the colour forms normalise.
inline float reciprocalOrTiny(float S) { return S == 0.f ? 0.00000001f : 1.f / S; }

// The layer step of points k to end - 1, one by one.
template <class Value>
void accumulatePoints(const FractalParams& p, const WeightLaw& law, Value* v,
                      Accumulator<Value>& acc, int k, int end) {
    for (; k < end; ++k) {
        const Value x = foldedIfAsked(p, v[k], p.absWidth[k]);
        v[k] = addWeightedLayer(v[k], x, acc.W[k], acc.S[k], law);
        acc.A[k] = detail::weighted(acc.A[k], 0.5f, v[k]);
    }
}

// Folds and weights layer j's values v (overwritten with v + W x), adds to S and A, and computes
// each point's next weight. f is layer j's frequency. Unfolded float layers under a law without
// erosion go eight points at a time in lanes (layering_lanes.h) where InLanes is true: in a build
// with fast paths, and in every build for the tests of that path.
template <bool InLanes = kFastPaths, class Value>
void accumulateLayer(const FractalParams& p, int j, float f, Value* v, Accumulator<Value>& acc,
                     int n) {
    const WeightLaw law = WeightLaw::afterLayer(p, j, f);
    int k = 0;
    if constexpr (InLanes && std::is_same<Value, float>::value) {
        float weight = 1.f;
        if (!p.absOption && law.uniformWeight(weight))
            for (; k + kFloatLanes <= n; k += kFloatLanes)
                if (!accumulateLanes(weight, v + k, acc.W + k, acc.S + k, acc.A + k))
                    accumulatePoints(p, law, v, acc, k, k + kFloatLanes);
    }
    accumulatePoints(p, law, v, acc, k, n);
    ++acc.layersRun;
}

// Runs every layer over the batch and leaves the accumulated state: per layer, the transform of
// the manifold, layer(points, v) which fills v with the layer's (remapped) values at the
// transformed points, and the accumulation. The arrays come from the batch memory; without it the
// node's compute ends (std::bad_alloc) before any layer runs.
template <class Value, class Layer>
Accumulator<Value> runLayers(const RixShadingContext* ctx, const FractalParams& frac,
                             const Manifold& m, const RixShadeFunctions& sf, Value* v,
                             const Layer& layer) {
    const BatchAllocator alloc(ctx);
    const int n = ctx->numPts;
    Accumulator<Value> acc;
    acc.W = alloc.floats(n);
    acc.S = alloc.floats(n);
    acc.A = alloc.require<Value>(n);
    RtPoint3* Qt = alloc.triples(n);
    float* Rt = alloc.floats(n);
    for (int k = 0; k < n; ++k) acc.W[k] = 1.f, acc.S[k] = 0.f, acc.A[k] = Value{};

    forEachLayer(frac, [&](int j, float f) {
        LayerTransform::of(frac, j, f, sf).apply(m.Q, m.Qradius, n, Qt, Rt);
        layer(PointBatch{Qt, m.Qradius ? Rt : nullptr, m.Qradius, n, &alloc}, v);
        accumulateLayer(frac, j, f, v, acc, n);
    });
    return acc;
}

// The final value of every point: (1 - A) or A, divided by S.
inline void finishLayers(const FractalParams& p, const Accumulator<float>& acc, float* out, int n) {
    for (int k = 0; k < n; ++k) {
        const float a = p.invert ? 1.f - acc.A[k] : acc.A[k];
        // With no layer at all S is 0 for every point; 0 is written rather than 0/0.
        out[k] = acc.layersRun == 0 ? 0.f : a / acc.S[k];
    }
}

inline void finishLayers(const FractalParams& p, const Accumulator<RtColorRGB>& acc,
                         RtColorRGB* out, int n) {
    for (int k = 0; k < n; ++k) {
        const RtColorRGB a = acc.A[k];
        const RtColorRGB c = p.invert ? RtColorRGB{1.f - a.r, 1.f - a.g, 1.f - a.b} : a;
        out[k] = c * reciprocalOrTiny(acc.S[k]);
    }
}

}  // namespace tessera
