// The remap stage and the fractal layering engine as pure functions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "layering.h"
#include "remap.h"
#include "support.h"

using namespace tessera;

namespace {

RemapParams on() { return RemapParams(); }

// A shade-function service whose FloatCellNoise the test scripts and records.
struct ScriptedNoise final : RixShadeFunctions {
    std::function<float(float)> floatCell = [](float) { return 0.5f; };
    mutable std::vector<float> asked;
    float Noise(const RtPoint3*, float) const override { return 0.5f; }
    float CellNoise(const RtPoint3*, float) const override { return 0.5f; }
    float PointCellNoise(const RtPoint3*) const override { return 0.5f; }
    float FloatCellNoise(float x) const override {
        asked.push_back(x);
        return floatCell(x);
    }
    RtFloat3 VectorCellNoise(const RtPoint3*, float) const override { return {0.5f, 0.5f, 0.5f}; }
};

// Layers a generator that returns `value` at every point through the engine; one point.
float layerConstant(const FractalParams& p, float value, float absWidth = 0.f) {
    float W = 1.f, S = 0.f, A = 0.f;
    Accumulator<float> acc{&W, &S, &A, 0};
    FractalParams q = p;
    q.absWidth = &absWidth;
    float f = q.frequency;
    for (int j = 0; j < q.layers; ++j) {
        float v = value;
        accumulateLayer(q, j, f, &v, acc, 1);
        f *= q.lacunarity;
    }
    float out = -1.f;
    finishLayers(q, acc, &out, 1);
    return out;
}

}  // namespace

TEST(Remap, EdgeCases) {
    struct Case {
        const char* what;
        RemapParams p;
        float in, expected;
    };
    auto with = [](std::function<void(RemapParams&)> change) {
        RemapParams p = on();
        change(p);
        return p;
    };
    const Case cases[] = {
        {"identity inside [0, 1]", on(), 0.25f, 0.25f},
        {"above the window", on(), 1.7f, 1.f},
        {"below the window, clampInput off: Bias clamps",
         with([](RemapParams& p) { p.clampInput = false; }), -0.3f, 0.f},
        {"above, both clamps off",
         with([](RemapParams& p) { p.clampInput = p.clampOutput = false; }), 1.7f, 1.f},
        {"empty window at its edge", with([](RemapParams& p) { p.inputMin = p.inputMax = 0.4f; }),
         0.4f, 1.f},
        {"empty window below", with([](RemapParams& p) { p.inputMin = p.inputMax = 0.4f; }), 0.39f,
         0.f},
        {"bias 0 acts as 0.0001", with([](RemapParams& p) { p.bias = 0.f; }), 0.5f,
         0.5f / (9998.f * 0.5f + 1.f)},
        {"bias at t = 1", with([](RemapParams& p) { p.bias = 0.f; }), 1.f, 1.f},
        {"gain 0 at t = 0.5", with([](RemapParams& p) { p.gain = 0.f; }), 0.5f, 0.5f},
        {"gain 1 at t = 0.5", with([](RemapParams& p) { p.gain = 1.f; }), 0.5f, 0.5f},
        {"inverted output window",
         with([](RemapParams& p) { p.outputMin = 1.f, p.outputMax = 0.f; }), 0.25f, 0.75f},
        {"wide output window clamped to [0, 1]",
         with([](RemapParams& p) { p.outputMin = -2.f, p.outputMax = 3.f; }), 0.9f, 1.f},
        {"wide output window unclamped",
         with([](RemapParams& p) { p.outputMin = -2.f, p.outputMax = 3.f, p.clampOutput = false; }),
         0.9f, 2.5f},
        {"input window", with([](RemapParams& p) { p.inputMin = 2.f, p.inputMax = 4.f; }), 3.f,
         0.5f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(remap(c.in, c.p), c.expected) << c.what;
}

TEST(Remap, BiasAndGainCurves) {
    EXPECT_FLOAT_EQ(bias(0.25f, 0.5f), 0.25f);
    EXPECT_FLOAT_EQ(bias(0.5f, 0.25f), 0.25f) << "Bias(0.5, b) = b";
    EXPECT_FLOAT_EQ(gain(0.25f, 0.5f), 0.25f);
    EXPECT_FLOAT_EQ(gain(0.25f, 0.25f), 0.125f);  // k = (4 - 2)(1 - 0.5) = 1: 0.25 / 2
    for (float g : {0.f, 0.1f, 0.7f, 1.f, 5.f}) EXPECT_FLOAT_EQ(gain(0.5f, g), 0.5f) << g;
    for (float b : {0.f, 0.3f, 0.9f}) EXPECT_FLOAT_EQ(bias(1.f, b), 1.f) << b;
    // Gain is symmetric about (0.5, 0.5).
    EXPECT_NEAR(gain(0.2f, 0.3f) + gain(0.8f, 0.3f), 1.f, 1e-6f);
}

TEST(Remap, BatchFormsAndTheSwitch) {
    float v[3] = {-0.5f, 0.25f, 1.5f};
    const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1}, half[3] = {0.5f, 0.5f, 0.5f};
    RemapBlock<float> block;
    block.inputMin = block.outputMin = zero;
    block.inputMax = block.outputMax = one;
    block.bias = block.gain = half;
    block.apply(v, 3);
    EXPECT_EQ(v[0], -0.5f) << "a block that is off leaves values outside [0, 1] alone";
    block.on = true;
    block.apply(v, 3);
    EXPECT_EQ(v[0], 0.f);
    EXPECT_EQ(v[2], 1.f);
    // Applying the same block twice applies the curve twice.
    const float b2[1] = {0.25f};
    float twice[1] = {0.5f};
    block.bias = b2;
    block.apply(twice, 1);
    block.apply(twice, 1);
    EXPECT_FLOAT_EQ(twice[0], bias(bias(0.5f, 0.25f), 0.25f));

    // Channel-wise: red unchanged, green pushed down, blue pushed up.
    RemapBlock<RtColorRGB> colour;
    const RtColorRGB biases[1] = {{0.5f, 0.2f, 0.8f}}, gains[1] = {{0.5f, 0.5f, 0.5f}};
    colour.on = true;
    colour.inputMin = colour.outputMin = zero;
    colour.inputMax = colour.outputMax = one;
    colour.bias = biases;
    colour.gain = gains;
    RtColorRGB c[1] = {{0.4f, 0.4f, 0.4f}};
    colour.apply(c, 1);
    EXPECT_FLOAT_EQ(c[0].r, 0.4f);
    EXPECT_LT(c[0].g, 0.4f);
    EXPECT_GT(c[0].b, 0.4f);
}

TEST(Layering, WorkedExampleOfAConstantGenerator) {
    FractalParams p;
    EXPECT_FLOAT_EQ(layerConstant(p, 0.5f), 0.55f);
    p.invert = true;
    EXPECT_FLOAT_EQ(layerConstant(p, 0.5f), -0.15f);
    p.type = 1;
    EXPECT_NEAR(layerConstant(p, 0.5f), -0.1071429f, 1e-6f);
    p.invert = false;
    EXPECT_NEAR(layerConstant(p, 0.5f), 0.6785714f, 1e-6f);
}

TEST(Layering, WeightLawsLayerCountsAndFolding) {
    FractalParams p;
    p.type = 2;  // weights stay 1: v_j = 2 * 0.3, A = 3 * 0.3, S = 3
    EXPECT_FLOAT_EQ(layerConstant(p, 0.3f), 0.3f);
    p.type = 0;
    p.layers = 1;
    EXPECT_FLOAT_EQ(layerConstant(p, 0.8f), 0.8f) << "one layer gives the generator's value";
    p.layers = 0;
    EXPECT_EQ(layerConstant(p, 0.8f), 0.f) << "no layer: 0, not 0/0";
    p.layers = -4;
    EXPECT_EQ(layerConstant(p, 0.8f), 0.f);
    p.invert = true;
    EXPECT_EQ(layerConstant(p, 0.8f), 0.f);

    // Folding: 0.25 -> |2 * 0.25 - 1| = 0.5 before weighting; one layer gives (v + x) / 2.
    p = FractalParams();
    p.layers = 1;
    p.absOption = true;
    EXPECT_FLOAT_EQ(layerConstant(p, 0.25f), 0.5f * (0.25f + 0.5f));
    EXPECT_FLOAT_EQ(layerConstant(p, 0.5f), 0.25f);
    // Erosion: a high running value lowers the next weight (from layer 1 on: f is 1 for layer 0).
    p = FractalParams();
    const float plain = layerConstant(p, 0.9f);
    p.erosion = 1.f;
    // For a constant v the result is 0.5 v (layers + S) / S: the lower third weight shrinks S.
    EXPECT_GT(layerConstant(p, 0.9f), plain);
}

TEST(Layering, SoftAbsoluteValue) {
    struct Case {
        float x, w, expected;
    };
    const Case cases[] = {{-0.5f, 0.f, 0.5f}, {0.5f, 0.f, 0.5f}, {0.f, 0.f, 0.f},
                          {-1.f, 0.f, 1.f},   {0.f, 0.2f, 0.f},  {0.9f, 0.2f, 0.9f},
                          {-0.9f, 0.2f, 0.9f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(softabs(c.x, c.w), c.expected) << c.x << " " << c.w;
    EXPECT_LT(softabs(0.1f, 0.2f), 0.1f) << "smoothed near 0";
    EXPECT_GT(softabs(-0.1f, 0.2f), -0.1f);
    // A negative width reverses the edges of the smoothstep.
    EXPECT_NE(softabs(0.1f, -0.2f), softabs(0.1f, 0.2f));
}

TEST(Layering, LayerTransformSeedsRotationAndShift) {
    ScriptedNoise sf;
    FractalParams p;
    p.variation = 5;
    LayerTransform::of(p, 2, 1.f, sf);
    EXPECT_EQ(sf.asked, (std::vector<float>{7.f + 31.f, 7.f}))
        << "the angle from seed + 31, the shift from seed";

    p.rotation = 0.f;
    sf.floatCell = [](float) { return 0.5f; };
    LayerTransform t = LayerTransform::of(p, 0, 2.f, sf);
    RtPoint3 q = t.point({1, 2, 3});
    EXPECT_EQ(q.x, 2.f);
    EXPECT_EQ(q.y, 4.f);
    EXPECT_EQ(q.z, 6.f) << "r = 0.5: no shift";
    sf.floatCell = [](float) { return 0.f; };
    t = LayerTransform::of(p, 0, 1.f, sf);
    q = t.point({1, 2, 3});
    EXPECT_EQ(q.x, 0.5f);
    EXPECT_EQ(q.z, 2.5f) << "r = 0: a shift of -0.5 on every coordinate";
    EXPECT_EQ(t.radius(0.25f), -0.25f);

    // A rotation of 90 degrees (r1 = 1) turns x into y; z is never rotated.
    p.rotation = 90.f;
    p.offset = 0.f;
    sf.floatCell = [](float x) { return x >= 31.f ? 1.f : 0.5f; };
    t = LayerTransform::of(p, 0, 1.f, sf);
    q = t.point({1, 0, 3});
    EXPECT_NEAR(q.x, 0.f, 1e-6f);
    EXPECT_NEAR(q.y, 1.f, 1e-6f);
    EXPECT_EQ(q.z, 3.f);
    // The seed sum wraps instead of overflowing.
    p.variation = std::numeric_limits<int>::max();
    sf.asked.clear();
    LayerTransform::of(p, 1, 1.f, sf);
    EXPECT_EQ(sf.asked.back(), float(std::numeric_limits<int>::min()));
}

namespace {
// Layers a generator that returns colour c at every point through the colour form; one point.
RtColorRGB layerConstantColour(const FractalParams& p, RtColorRGB c, float absWidth = 0.f) {
    float W = 1.f, S = 0.f;
    RtColorRGB A{};
    Accumulator<RtColorRGB> acc{&W, &S, &A, 0};
    FractalParams q = p;
    q.absWidth = &absWidth;
    forEachLayer(q, [&](int j, float f) {
        RtColorRGB v = c;
        accumulateLayer(q, j, f, &v, acc, 1);
    });
    RtColorRGB out{-1.f, -1.f, -1.f};
    finishLayers(q, acc, &out, 1);
    return out;
}
}  // namespace

TEST(Layering, ColourFormWeightsByLuminanceAndGuardsAnEmptySum) {
    const RtColorRGB c{0.2f, 0.5f, 0.8f};
    struct Case {
        const char* what;
        int layers;
        bool invert;
        RtColorRGB expected;
    };
    // Defaults: weights 1, 1, 0.5 (as in the scalar worked example), so the layer values are
    // 2c, 2c and 1.5c, A = 0.5 (5.5c) = 2.75c and S = 2.5: out = 1.1c; inverted (1 - 2.75c) / 2.5.
    // No layer: S = 0, so the colour form scales by 0.00000001 instead of dividing.
    const Case cases[] = {
        {"defaults", 3, false, {0.22f, 0.55f, 0.88f}},
        {"inverted", 3, true, {0.18f, -0.15f, -0.48f}},
        {"no layer", 0, false, {0.f, 0.f, 0.f}},
        {"no layer, inverted", 0, true, {0.00000001f, 0.00000001f, 0.00000001f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FractalParams p;
        p.layers = k.layers;
        p.invert = k.invert;
        const RtColorRGB out = layerConstantColour(p, c);
        EXPECT_FLOAT_EQ(out.r, k.expected.r);
        EXPECT_FLOAT_EQ(out.g, k.expected.g);
        EXPECT_FLOAT_EQ(out.b, k.expected.b);
    }

    // Folding per channel: 0.25 -> |2 * 0.25 - 1| = 0.5, 0.5 -> 0, 1 -> 1; one layer gives
    // (v + x) / 2 per channel.
    FractalParams fold;
    fold.layers = 1;
    fold.absOption = true;
    const RtColorRGB folded = layerConstantColour(fold, {0.25f, 0.5f, 1.f});
    EXPECT_FLOAT_EQ(folded.r, 0.375f);
    EXPECT_FLOAT_EQ(folded.g, 0.25f);
    EXPECT_FLOAT_EQ(folded.b, 1.f);

    // Erosion reads the running luminance: a grey colour layers exactly as its scalar value.
    FractalParams eroded;
    eroded.erosion = 0.8f;
    eroded.type = 1;
    const RtColorRGB grey = layerConstantColour(eroded, {0.7f, 0.7f, 0.7f});
    EXPECT_FLOAT_EQ(grey.r, layerConstant(eroded, 0.7f));
    EXPECT_FLOAT_EQ(grey.b, grey.r);
}

// A batch's layer steps, eight points at a time in lanes where the law gives every point one
// weight (asked for in every build, reference paths included), against the same points stepped
// one at a time by the plain code:
// the same bits in every array after every layer, for each weight law, with and without erosion
// and folding, where values are NaN, infinite or overflow the running sum, and where infinite
// weights (frequency 0) make the running value over S NaN.
TEST(Layering, EightPointsAtATimeGiveTheBitsOfOnePointAtATime) {
    const float nan = NAN, inf = INFINITY;
    constexpr int n = 45;  // five lane groups and a rest
    const auto layerValue = [&](int k, int j) {
        if (k == 9) return nan;
        if (k == 17 && j == 1) return inf;
        if (k == 30) return 3e38f;  // W x + x overflows
        return float((k * 37 + j * 11) % 23) / 11.f - 0.5f;
    };
    // The weight sums S after each layer: weights 1, then the law's. With gain -0.5, S = 0.5
    // after layer 1: below 1, where the plain step divides to find its change; with gain -1,
    // S = 0, where the running value over S is not finite; frequency -1 gives negative weights.
    struct Setting {
        const char* name;
        int type;
        float erosion, frequency, gain;
        bool fold;
    };
    const Setting settings[] = {
        {"dimension law", 0, 0.f, 1.f, 0.5f, false},
        {"gain law", 1, 0.f, 1.f, 0.5f, false},
        {"kept weights", 2, 0.f, 1.f, 0.5f, false},
        {"erosion -0", 0, -0.f, 1.f, 0.5f, false},
        {"erosion", 0, 0.5f, 1.f, 0.5f, false},
        {"folded", 0, 0.f, 1.f, 0.5f, true},
        {"frequency 0", 0, 0.f, 0.f, 0.5f, false},
        {"gain -0.5: S below 1", 1, 0.f, 1.f, -0.5f, false},
        {"gain -1: S = 0", 1, 0.f, 1.f, -1.f, false},
        {"frequency -1: negative weights", 0, 0.f, -1.f, 0.5f, false},
    };
    std::vector<float> absWidth(n, 0.1f);
    for (const Setting& s : settings) {
        FractalParams p;
        p.type = s.type, p.erosion = s.erosion, p.frequency = s.frequency, p.gain = s.gain;
        p.absOption = s.fold;
        p.layers = 4, p.absWidth = absWidth.data();
        std::vector<float> W(n, 1.f), S(n, 0.f), A(n, 0.f), W1 = W, S1 = S, A1 = A;
        Accumulator<float> batch{W.data(), S.data(), A.data(), 0};
        std::vector<Accumulator<float>> alone(n);
        for (int k = 0; k < n; ++k) alone[k] = {&W1[k], &S1[k], &A1[k], 0};
        float f = p.frequency;
        for (int j = 0; j < p.layers; ++j, f *= p.lacunarity) {
            std::vector<float> v(n), v1(n);
            for (int k = 0; k < n; ++k) v[k] = v1[k] = layerValue(k, j);
            accumulateLayer<true>(p, j, f, v.data(), batch, n);
            for (int k = 0; k < n; ++k) {
                FractalParams one = p;
                one.absWidth = &absWidth[k];
                accumulateLayer<false>(one, j, f, &v1[k], alone[k], 1);
            }
            int differ = 0;
            for (int k = 0; k < n; ++k)
                differ +=
                    !test::sameBitsOrBothNaN(v[k], v1[k]) + !test::sameBitsOrBothNaN(W[k], W1[k]) +
                    !test::sameBitsOrBothNaN(S[k], S1[k]) + !test::sameBitsOrBothNaN(A[k], A1[k]);
            EXPECT_EQ(differ, 0) << s.name << ", layer " << j;
        }
    }
}
