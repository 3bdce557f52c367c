// The pure parts of the brick wall, one function at a time, with scripted noise so that every
// expected value is worked by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "bricks.h"
#include "support.h"

using namespace tessera;

namespace {

void expectColorNear(RtColorRGB got, RtColorRGB want, float tol) {
    EXPECT_NEAR(got.r, want.r, tol);
    EXPECT_NEAR(got.g, want.g, tol);
    EXPECT_NEAR(got.b, want.b, tol);
}

// Scripts noise that always answers n (the calls are still counted).
void constantNoise(test::ScriptedShadeFunctions& sf, float n) {
    sf.noise = [n](RtPoint3, float) { return n; };
}

}  // namespace

TEST(BricksNoise, RowAndSignedNoise) {
    test::ScriptedShadeFunctions sf;
    RtPoint3 seenP{};
    float seenT = 0.f;
    sf.noise = [&](RtPoint3 p, float t) {
        seenP = p, seenT = t;
        return 0.75f;
    };
    EXPECT_EQ(rowNoise(sf, 2.5f, 7.f), 0.5f);  // 2 * 0.75 - 1
    EXPECT_EQ(seenP.x, 2.5f);
    EXPECT_EQ(seenP.y, 2.5f);
    EXPECT_EQ(seenP.z, 2.5f);
    EXPECT_EQ(seenT, 7.f);

    // 2 smoothstep(0.2, 0.8, n) - 1: n = 0.65 is u = 0.75, 0.75^2 (3 - 1.5) = 0.84375.
    const struct {
        float n, expected;
    } cases[] = {{0.1f, -1.f}, {0.2f, -1.f}, {0.5f, 0.f}, {0.65f, 0.6875f}, {0.9f, 1.f}};
    for (const auto& c : cases) {
        sf.noise = [&](RtPoint3, float) { return c.n; };
        EXPECT_NEAR(signedNoise(sf, {1, 2, 3}, 0.f), c.expected, 1e-6f) << "noise " << c.n;
    }
}

TEST(BricksNoise, FractalSumStopsOnceTheFilterWidthReachesOne) {
    // Octave widths are w, 2w, 4w, ...; an octave runs while its width is below 1. Noise 0.8 is
    // signed noise 1, so the sum is 1 + gain + gain^2 + ... over the octaves that run.
    const struct {
        float w;
        int octaves;
        long calls;
        float sum;  // gain 0.5
    } cases[] = {
        {0.1f, 4, 4, 1.875f},                      // 0.1 0.2 0.4 0.8
        {0.3f, 4, 2, 1.5f},                        // 0.3 0.6, then 1.2
        {0.9f, 3, 1, 1.f},                         // 0.9, then 1.8
        {1.f, 3, 0, 0.f},                          // already at 1
        {7.f, 3, 0, 0.f},     {0.f, 3, 3, 1.75f},  // a zero width runs every octave
        {0.01f, 0, 0, 0.f},                        // no octaves asked for
    };
    for (const auto& c : cases) {
        test::ScriptedShadeFunctions sf;
        constantNoise(sf, 0.8f);
        EXPECT_EQ(fractalSum(sf, {0.1f, 0.2f, 0.3f}, 0.f, c.w, c.octaves, 2.f, 0.5f), c.sum)
            << "w " << c.w;
        EXPECT_EQ(sf.noiseCalls.load(), c.calls) << "w " << c.w;
    }
}

TEST(BricksNoise, FractalSumScalesThePointByTheLacunarity) {
    test::ScriptedShadeFunctions sf;
    std::vector<RtPoint3> seen;
    sf.noise = [&](RtPoint3 p, float t) {
        seen.push_back(p);
        EXPECT_EQ(t, 4.f);
        return 0.5f;
    };
    fractalSum(sf, {1.f, -2.f, 0.5f}, 4.f, 0.f, 3, 3.f, 0.5f);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].x, 3.f);
    EXPECT_EQ(seen[1].y, -6.f);
    EXPECT_EQ(seen[2].z, 4.5f);
}

TEST(BricksPulses, SoftAndEdgePulses) {
    // Hard steps (equal edges): 1 from a to just below c.
    const struct {
        float x, expected;
    } hard[] = {{0.0249f, 0.f}, {0.025f, 1.f}, {0.5f, 1.f}, {0.9749f, 1.f}, {0.975f, 0.f}};
    for (const auto& c : hard)
        EXPECT_EQ(softPulse(0.025f, 0.025f, 0.975f, 0.975f, c.x), c.expected) << "x " << c.x;

    // Soft edges 0.1..0.3 and 0.7..0.9: the rise starts at the middle of the first, 0.2; at
    // 0.25 smoothstep is 0.84375, so 2 * 0.84375 - 1 = 0.6875; the fall ends at the middle of
    // the second, 0.8; at 0.75 smoothstep is 0.15625, so 1 - 0.3125.
    const struct {
        float x, expected;
    } soft[] = {{0.15f, 0.f},     {0.2f, 0.f}, {0.25f, 0.6875f}, {0.5f, 1.f},
                {0.75f, 0.6875f}, {0.8f, 0.f}, {0.95f, 0.f}};
    for (const auto& c : soft)
        EXPECT_NEAR(softPulse(0.1f, 0.3f, 0.7f, 0.9f, c.x), c.expected, 1e-6f) << "x " << c.x;

    // The edge pulse is the plain difference of its two smoothsteps.
    const struct {
        float x, expected;
    } edge[] = {{0.05f, 0.f}, {0.15f, 0.5f}, {0.5f, 1.f}, {0.85f, 0.5f}, {0.95f, 0.f}};
    for (const auto& c : edge)
        EXPECT_NEAR(edgePulse(0.1f, 0.2f, 0.8f, 0.9f, c.x), c.expected, 1e-6f) << "x " << c.x;
}

TEST(BricksHsl, ColourToHueSaturationLightness) {
    // brickColor (0.426, 0.212, 0.106): max 0.426 (red), min 0.106, range 0.32; l = 0.266 < 0.5
    // so s = 0.32 / 0.532; h = (db - dg) / 6 = (1 - 0.214 / 0.32) / 6 = 0.33125 / 6.
    // Magenta: red is the max, h = (0 - 1) / 6, negative, plus 1; l = 0.5, s = 1 / (2 - 1).
    const struct {
        RtColorRGB c;
        Hsl expected;
    } cases[] = {
        {{0.3f, 0.3f, 0.3f}, {0.f, 0.f, 0.3f}},
        {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.5f}},
        {{0.f, 1.f, 0.f}, {1.f / 3.f, 1.f, 0.5f}},
        {{0.f, 0.f, 1.f}, {2.f / 3.f, 1.f, 0.5f}},
        {{1.f, 0.f, 1.f}, {5.f / 6.f, 1.f, 0.5f}},
        {{0.426f, 0.212f, 0.106f}, {0.33125f / 6.f, 0.32f / 0.532f, 0.266f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c.r << " " << c.c.g << " " << c.c.b);
        const Hsl h = rgbToHsl(c.c);
        EXPECT_NEAR(h.h, c.expected.h, 1e-6f);
        EXPECT_NEAR(h.s, c.expected.s, 1e-6f);
        EXPECT_NEAR(h.l, c.expected.l, 1e-6f);
    }
}

TEST(BricksHsl, HueSaturationLightnessToColour) {
    // l = 0.25, s = 0.6: m2 = 0.25 * 1.6 = 0.4, m1 = 0.1. Hue 0.1 (< 1/6): red sits at 0.4333 (a
    // plateau, m2), green rises, 0.1 + 0.3 * 0.6 = 0.28, blue at 0.7667 is m1.
    // l = 0.75, s = 0.5: m2 = 0.75 + 0.5 - 0.375 = 0.875, m1 = 0.625; hue 0.5 puts red at 0.8333
    // (m1), green at 0.5 on the falling side, 0.625 + 0.25 * 1 = 0.875, blue at 0.5 - 1/3, where
    // the rise reaches m2.
    const struct {
        Hsl in;
        RtColorRGB expected;
    } cases[] = {
        {{0.3f, 0.f, 0.6f}, {0.6f, 0.6f, 0.6f}},
        {{0.1f, 0.6f, 0.25f}, {0.4f, 0.28f, 0.1f}},
        {{-0.9f, 0.6f, 0.25f}, {0.4f, 0.28f, 0.1f}},  // a negative hue wraps to 0.1
        {{0.5f, 0.5f, 0.75f}, {0.625f, 0.875f, 0.875f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.h << " " << c.in.s << " " << c.in.l);
        expectColorNear(hslToRgb(c.in), c.expected, 1e-6f);
    }
}

TEST(BricksHsl, RoundTripReturnsTheColour) {
    const RtColorRGB colours[] = {
        {0.f, 0.f, 0.f},          {0.5f, 0.5f, 0.5f},       {1.f, 1.f, 1.f},
        {1.f, 0.f, 0.f},          {0.f, 1.f, 0.f},          {0.f, 0.f, 1.f},
        {0.426f, 0.212f, 0.106f}, {0.183f, 0.158f, 0.139f}, {0.101f, 0.074f, 0.051f},
        {0.066f, 0.036f, 0.018f}, {0.4f, 0.4f, 0.1f},       {0.2f, 0.7f, 0.7f},
        {0.9f, 0.3f, 0.9f},       {0.1f, 0.1f, 0.8f},       {0.8f, 0.8f, 0.95f},
        {0.05f, 0.6f, 0.6f},      {0.7f, 0.2f, 0.5f},       {0.3f, 0.9f, 0.1f},
    };
    for (const RtColorRGB& c : colours) {
        SCOPED_TRACE(testing::Message() << c.r << " " << c.g << " " << c.b);
        expectColorNear(hslToRgb(rgbToHsl(c)), c, 2e-6f);
    }
}

TEST(BricksColor, StepsAreOffAtStrengthZeroOrBelow) {
    for (float strength : {0.f, -0.5f}) {
        test::ScriptedShadeFunctions sf;
        constantNoise(sf, 0.9f);
        BrickLook look;
        look.mottling = look.edgeFade = look.speck = strength;
        RtColorRGB c{0.3f, 0.2f, 0.1f};
        colorBrick({5.f, -0.2f, 1.3f, 0.001f, 0.001f}, look, sf, c);  // outside the face
        EXPECT_EQ(c.r, 0.3f);
        EXPECT_EQ(c.g, 0.2f);
        EXPECT_EQ(c.b, 0.1f);
        EXPECT_EQ(sf.noiseCalls.load(), 0);
    }
}

TEST(BricksColor, EachStepAlone) {
    const RtColorRGB base{0.4f, 0.2f, 0.1f}, towards{0.f, 0.5f, 1.f};
    const auto mix = [&](float t) {
        return RtColorRGB{0.4f * (1 - t), 0.2f * (1 - t) + 0.5f * t, 0.1f * (1 - t) + t};
    };
    const auto run = [&](float noise, BrickLook look, BrickFace face) {
        test::ScriptedShadeFunctions sf;
        constantNoise(sf, noise);
        look.brickColor = base;
        RtColorRGB c = base;
        colorBrick(face, look, sf, c);
        return c;
    };
    const BrickFace centre{3.f, 0.5f, 0.5f, 0.001f, 0.002f};
    BrickLook off;
    off.mottling = off.edgeFade = off.speck = 0.f;

    // Mottling 0.5, noise 0.8 (signed 1), w = 0.002 * 0.5: four octaves, gains 0.65:
    // n = 1 + 0.65 + 0.4225 + 0.274625 = 2.347125; t = 0.5 (0.6 n + 0.2) = 0.8041375.
    BrickLook mottle = off;
    mottle.mottling = 0.5f, mottle.mottlingColor = towards;
    expectColorNear(run(0.8f, mottle, centre), mix(0.8041375f), 1e-6f);
    // Past mottling 1 / (0.6 n + 0.2) the blend is clamped at 1.
    mottle.mottling = 4.f;
    expectColorNear(run(0.8f, mottle, centre), towards, 1e-6f);

    // Edges with widths 0 and no creep, noise 0.5 (no jitter): the face [0, 1) keeps its colour,
    // outside it the edge colour comes in at the fade.
    BrickLook edge = off;
    edge.edgeFade = 0.25f, edge.edgeColor = towards;
    expectColorNear(run(0.5f, edge, centre), base, 0.f);
    expectColorNear(run(0.5f, edge, {3.f, -0.01f, 0.5f, 0.001f, 0.002f}), mix(0.25f), 1e-6f);
    expectColorNear(run(0.5f, edge, {3.f, 0.5f, 1.f, 0.001f, 0.002f}), mix(0.25f), 1e-6f);
    // An edge band of 0.2 with creep 0.1: at pu = 0.25, ex = smoothstep(0.2, 0.3) = 0.5, so
    // 1 - ex * ey = 0.5 and the blend is 0.25 * 0.5.
    edge.edgeWidthX = edge.edgeWidthY = 0.2f, edge.edgeCreep = 0.1f;
    expectColorNear(run(0.5f, edge, {3.f, 0.25f, 0.5f, 0.001f, 0.002f}), mix(0.125f), 1e-6f);

    // Specks at full strength where the noise is high, none where it is low.
    BrickLook speck = off;
    speck.speck = 1.f, speck.speckColor = towards;
    expectColorNear(run(0.8f, speck, centre), towards, 0.f);
    expectColorNear(run(0.4f, speck, centre), base, 0.f);
}

TEST(BricksColor, SpeckNoiseTakesNinetyTimesTheWidthAsItsFloatArgument) {
    test::ScriptedShadeFunctions sf;
    float seenT = -1.f;
    RtPoint3 seenP{};
    sf.noise = [&](RtPoint3 p, float t) {
        seenT = t, seenP = p;
        return 0.5f;
    };
    BrickLook look;
    look.mottling = look.edgeFade = 0.f, look.speck = 1.f;
    RtColorRGB c{};
    colorBrick({2.f, 0.5f, 0.25f, 0.01f, 0.02f}, look, sf, c);
    EXPECT_NEAR(seenT, 1.8f, 1e-6f);  // 90 * max(0.01, 0.02)
    EXPECT_EQ(seenP.x, 45.f);
    EXPECT_EQ(seenP.y, 22.5f);
    EXPECT_EQ(seenP.z, 10.f);  // id + 8
}

TEST(BricksVariation, PerBrickLightness) {
    // Lightness factor 1 - lum (FloatCellNoise(id + 37) - 0.5): 1.5 for noise 0 and lum 1. With
    // l < 0.5 before and after and s unchanged, scaling l scales every channel alike.
    test::ScriptedShadeFunctions sf;
    sf.floatCellNoise = [](float x) { return x == 44.f ? 0.f : 0.5f; };
    const BrickVariation lum{0.f, 0.f, 1.f};
    expectColorNear(varyBrick({0.2f, 0.1f, 0.04f}, 7.f, lum, sf), {0.3f, 0.15f, 0.06f}, 1e-6f);
    expectColorNear(varyBrick({0.2f, 0.1f, 0.04f}, 8.f, lum, sf), {0.2f, 0.1f, 0.04f}, 1e-6f);
    EXPECT_EQ(sf.floatCellNoiseCalls.load(), 6);
}

TEST(BricksVariation, HueAndSaturation) {
    // Pure red (h 0, s 1, l 0.5). Hue noise 0 with amplitude 0.4 moves h by -0.2, which wraps to
    // 0.8: red m2 = 1 at 0.8 + 1/3 - 1 = 0.1333 rising: 0 + 6 * 0.1333 = 0.8; green at 0.8 is m1
    // = 0; blue at 0.4667 is m2 = 1. Saturation noise 1 with amplitude 1 halves s: m2 = 0.75,
    // m1 = 0.25, so grey-ward red (0.75, 0.25, 0.25).
    test::ScriptedShadeFunctions hue;
    hue.floatCellNoise = [](float x) { return x == 3.f ? 0.f : 0.5f; };  // id 0
    expectColorNear(varyBrick({1.f, 0.f, 0.f}, 0.f, {0.4f, 0.f, 0.f}, hue), {0.8f, 0.f, 1.f},
                    1e-5f);
    test::ScriptedShadeFunctions sat;
    sat.floatCellNoise = [](float x) { return x == -14.f ? 1.f : 0.5f; };
    expectColorNear(varyBrick({1.f, 0.f, 0.f}, 0.f, {0.f, 1.f, 0.f}, sat), {0.75f, 0.25f, 0.25f},
                    1e-6f);
}

TEST(BricksWall, LayoutOfWorkedPoints) {
    // Default sizes 0.25 x 0.11, joints 0.05 and 0.085 (half joints 0.025, 0.0425), no row
    // shift. Face coordinates: pu = (ss - bs - 0.025) / 0.95, pv = (tt - bt - 0.0425) / 0.915.
    test::ScriptedShadeFunctions sf;
    WallLayout w;
    w.rowShift = 0.f;
    const struct {
        float s, t;
        WallPoint expected;  // ss, tt, bs, bt, fs, ft, pu, pv, id
    } cases[] = {
        // The middle of brick 0.
        {0.125f, 0.055f, {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0.475f / 0.95f, 0.4575f / 0.915f, 0}},
        // tt = 1.5: an odd row, half a brick further: ss = 1 sits on the joint of brick 14.
        {0.125f, 0.165f, {1.f, 1.5f, 1, 1, 0.f, 0.5f, -0.025f / 0.95f, 0.4575f / 0.915f, 14}},
        // ss = 0.12 + 0.5 in row 1: brick 0 + 13.
        {0.03f, 0.165f, {0.62f, 1.5f, 0, 1, 0.62f, 0.5f, 0.595f / 0.95f, 0.4575f / 0.915f, 13}},
        // Negative s: the remainder is -0.5, the floor -1.
        {-0.125f, 0.055f, {-0.5f, 0.5f, -1, 0, -0.5f, 0.5f, 0.475f / 0.95f, 0.4575f / 0.915f, -1}},
        // tt = -1.5: the truncating remainder of -0.75 is negative, so the row is not shifted.
        {0.125f, -0.165f, {0.5f, -1.5f, 0, -2, 0.5f, -0.5f, 0.475f / 0.95f, 0.4575f / 0.915f, -26}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.s << ", " << c.t << ")");
        const WallPoint p = wallPoint(w, c.s, c.t, sf);
        const WallPoint& e = c.expected;
        EXPECT_NEAR(p.ss, e.ss, 1e-6f);
        EXPECT_NEAR(p.tt, e.tt, 1e-6f);
        EXPECT_EQ(p.bs, e.bs);
        EXPECT_EQ(p.bt, e.bt);
        EXPECT_NEAR(p.fs, e.fs, 1e-6f);
        EXPECT_NEAR(p.ft, e.ft, 1e-6f);
        EXPECT_NEAR(p.pu, e.pu, 1e-6f);
        EXPECT_NEAR(p.pv, e.pv, 1e-6f);
        EXPECT_EQ(p.id, e.id);
    }
}

TEST(BricksWall, RowOffsetFromTheRowNoise) {
    // Row noise at (bt + 0.5) with the rowShiftRand seed: noise 0.75 is an offset of 0.5 brick
    // widths times rowShift 0.5.
    test::ScriptedShadeFunctions sf;
    sf.noise = [](RtPoint3 p, float t) { return p.x == 0.5f && t == 3.f ? 0.75f : 0.5f; };
    WallLayout w;
    w.rowShiftRand = 3.f;
    const WallPoint p = wallPoint(w, 0.125f, 0.055f, sf);
    EXPECT_EQ(p.ss, 0.75f);
    EXPECT_EQ(p.bs, 0.f);
    const WallPoint q = wallPoint(w, 0.125f, 0.165f, sf);  // row 1: noise at 1.5, no offset
    EXPECT_EQ(q.ss, 1.f);
}

TEST(BricksWall, MortarWhereTheLayoutIsUndefined) {
    // A zero brick size divides by zero, joints of 1 or more leave no face: mortar, never NaN.
    // Noise 0.2 is signed noise -1, so with three octaves running (radius 0.001, mortarFreq 100)
    // n = -(1 + 0.6 + 0.36) = -1.96 and the joint threshold 0.15 n + 0.05 is below 0: the plain
    // arithmetic would show the brick there. The mortar shade is smoothstep(0, 1, 0.4 n + 0.5):
    // 0 at n = -1.96; where the coordinates themselves are infinite the mortar noise is 0 and
    // the shade 0.5.
    const struct {
        const char* name;
        float brickWidth, brickHeight, mortarWidth, mortarHeight, shade;
    } cases[] = {
        {"brickWidth 0", 0.f, 0.11f, 0.05f, 0.085f, 0.5f},
        {"brickHeight 0", 0.25f, 0.f, 0.05f, 0.085f, 0.5f},
        {"both sizes 0", 0.f, 0.f, 0.05f, 0.085f, 0.5f},
        {"mortarWidth 1", 0.25f, 0.11f, 1.f, 0.085f, 0.f},
        {"mortarHeight 1", 0.25f, 0.11f, 0.05f, 1.f, 0.f},
        {"mortarWidth 3", 0.25f, 0.11f, 3.f, 0.085f, 0.f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (float s : {0.f, 0.125f, 0.3f, -0.7f}) {
            test::ScriptedShadeFunctions sf;
            constantNoise(sf, 0.2f);
            BricksParams p;
            p.wall.brickWidth = c.brickWidth, p.wall.brickHeight = c.brickHeight;
            p.wall.mortarWidth = c.mortarWidth, p.wall.mortarHeight = c.mortarHeight;
            p.mortarColor = {0.4f, 0.3f, 0.2f};
            const RtColorRGB got = bricks(p, s, 0.055f, 0.001f, sf,
                                          [&sf](const BrickFace& f, const BrickLook& k,
                                                RtColorRGB& col) { colorBrick(f, k, sf, col); });
            expectColorNear(got, {0.4f * c.shade, 0.3f * c.shade, 0.2f * c.shade}, 1e-6f);
        }
    }
}

TEST(BricksWall, RemainderByOneIsTheTruncatingOne) {
    // fmod(x, 1): the sign of x, and no value at all for infinities.
    for (float x : {-2.75f, -1.f, -0.5f, 0.f, 0.3f, 1.5f, 1e20f, 3e38f, 16777215.5f / 2.f, INFINITY,
                    -INFINITY, NAN}) {
        const float want = std::fmod(x, 1.f), got = remainder1(x);
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got)) << x;
        else
            EXPECT_EQ(got, want) << x;
        const double wantD = std::fmod(double(x) * 0.5, 1.0), gotD = remainder1(double(x) * 0.5);
        if (std::isnan(wantD))
            EXPECT_TRUE(std::isnan(gotD)) << x;
        else
            EXPECT_EQ(gotD, wantD) << x;
    }
}
