// The Worley search, qnPxrWorley and qnPxrWorleyFractalizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support.h"
#include "worley.h"
#include "worley_layer.h"

using namespace tessera;
using test::evalOne;
using test::floatParam;
using test::intParam;
using test::reference;

namespace {

// The fractalizer test evaluates a layer by hand with this noise and compares it exactly with the
// node's output, so both must draw the same cell noise.
const RixShadeFunctions& sf() { return test::sharedHost().shadeFunctions(); }

// Feature points at the cell centres (every cell value 0.5, or jitter 0).
const auto kCentres = [](const RtPoint3&) { return 0.5f; };

template <DistanceMetric M>
WorleyResult searchCentres(RtPoint3 P, float e = 4.f) {
    return worleySearch<M>(P, 0.75f, e, kCentres);
}

// The cell inputs of both Worley nodes, each set to its documented default.
std::vector<test::ParamAssignment> worleyCellDefaults() {
    // Both ExplicitDefaultsChangeNothing tests build on this list, so a default that changes in a
    // node has to change here too.
    return {floatParam("frequency", {4}),
            intParam("distancemetric", {0}),
            floatParam("jitter", {0.75}),
            intParam("clamp", {1}),
            floatParam("c1", {0.8}),
            floatParam("c2", {-0.2}),
            floatParam("minkowskiExponent", {4}),
            intParam("shape", {0})};
}

// Distance from P to the nearest lattice cell centre, by hand.
float distanceToNearestCentre(RtPoint3 P) {
    // The centre of the cell that holds P is at most 0.5 away on each axis, so no other centre can
    // be nearer. Because floor rounds down below zero as well, x = -3.1 gives cell -4, centre -3.5
    // and dx = 0.4.
    const float dx = P.x - (std::floor(P.x) + 0.5f), dy = P.y - (std::floor(P.y) + 0.5f),
                dz = P.z - (std::floor(P.z) + 0.5f);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

// The second nearest centre is the same for all these metrics because stepping one cell towards
// P's side grows |x| from 0.3 to 0.7, |y| from 0.2 to 0.8 or |z| from 0.1 to 0.9, and the x step
// is the cheapest.
TEST(WorleySearch, MetricsAgainstDistancesByHand) {
    // P = (0.2, 0.3, 0.6): the nearest centre (0.5, 0.5, 0.5) lies at (0.3, 0.2, -0.1); the second
    // nearest is (-0.5, 0.5, 0.5) at (-0.7, 0.2, -0.1) under every metric here.
    const RtPoint3 P{0.2f, 0.3f, 0.6f};
    struct Case {
        const char* metric;
        WorleyResult r;
        float F1, F2;
    };
    // Squared Euclidean gives 0.09 + 0.04 + 0.01 = 0.14 and 0.49 + 0.04 + 0.01 = 0.54. Manhattan
    // adds the same offsets to 0.6 and 1.0, and Chebyshev keeps the largest, 0.3 and 0.7.
    // Minkowski with exponent 0.5 squares the sum of the roots, about 1.311^2 = 1.719 for F1.
    const Case cases[] = {
        {"euclidean", searchCentres<DistanceMetric::Euclidean>(P), std::sqrt(0.14f),
         std::sqrt(0.54f)},
        {"squared", searchCentres<DistanceMetric::SquaredEuclidean>(P), 0.14f, 0.54f},
        {"manhattan", searchCentres<DistanceMetric::Manhattan>(P), 0.6f, 1.0f},
        {"chebyshev", searchCentres<DistanceMetric::Chebyshev>(P), 0.3f, 0.7f},
        {"minkowski 2", searchCentres<DistanceMetric::Minkowski>(P, 2.f), std::sqrt(0.14f),
         std::sqrt(0.54f)},
        {"minkowski 0.5", searchCentres<DistanceMetric::Minkowski>(P, 0.5f),
         std::pow(std::sqrt(0.3f) + std::sqrt(0.2f) + std::sqrt(0.1f), 2.f),
         std::pow(std::sqrt(0.7f) + std::sqrt(0.2f) + std::sqrt(0.1f), 2.f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metric);
        EXPECT_NEAR(c.r.F1, c.F1, 2e-6f);
        EXPECT_NEAR(c.r.F2, c.F2, 2e-6f);
        // The result holds the feature point itself, not its offset from P. The x coordinate tells
        // the two candidates apart: 0.5 for the nearest, -0.5 for the second.
        EXPECT_FLOAT_EQ(c.r.nearest.x, 0.5f);
    }
    // Codes outside the known metrics, above or below the range, fall back to squared Euclidean
    // rather than to code 0.
    EXPECT_EQ(metricFromCode(7), DistanceMetric::SquaredEuclidean);
    EXPECT_EQ(metricFromCode(-1), DistanceMetric::SquaredEuclidean);
    // Exponents below 0.5 are raised to 0.5.
    EXPECT_EQ(minkowskiExponent(0.1f), 0.5f);
}

TEST(WorleySearch, FeaturePointsLieOnTheCellDiagonalAndTiesGoToF2) {
    // Cell value 1 with jitter 1: every feature point sits at K + 0.5 on each axis, a lattice
    // corner, and P at a corner finds F1 = 0 at its own cell and 0 again from the next cell.
    const auto corner = [](const RtPoint3&) { return 1.f; };
    const WorleyResult r =
        worleySearch<DistanceMetric::Euclidean>({1.f, 1.f, 1.f}, 1.f, 4.f, corner);
    // Exact comparison works because all coordinates here are multiples of 0.5. The cell centred
    // at (0.5, 0.5, 0.5) puts its point on (1, 1, 1), so F1 is 0, while points such as (0, 1, 1)
    // and (2, 1, 1) tie for F2 at distance 1.
    EXPECT_EQ(r.F1, 0.f);
    EXPECT_EQ(r.F2, 1.f)
        << "the corner of cell (0, 0, 0) coincides with P; the next nearest corners are 1 away";
}

// Hand-worked tie: P = (1, 1, 1), jitter 1, value 0.5 everywhere except the cell centred at
// (1.5, 1.5, 1.5), whose value 0.25 moves its feature point to (1.25, 1.25, 1.25). The eight
// centres around P, (0.5|1.5, 0.5|1.5, 0.5|1.5), lie sqrt(0.75) away; in visiting order (x
// slowest) the first is (0.5, 0.5, 0.5), then (0.5, 0.5, 1.5). The moved point is nearer still,
// sqrt(3 * 0.0625) = 0.433. F1 is then that point and F2 the first tied centre, (0.5, 0.5, 0.5),
// which its tie with the second centre must not displace.
TEST(WorleySearch, ANearerPointDisplacesTheFirstOfTiedCandidates) {
    // Cell centres are half-integers, which floats hold exactly, so comparing them with == is
    // reliable. The chosen cell's point moves by 1 * (0.25 - 0.5) = -0.25 on each axis, from 1.5
    // to 1.25.
    const auto cells = [](const RtPoint3& K) {
        return K.x == 1.5f && K.y == 1.5f && K.z == 1.5f ? 0.25f : 0.5f;
    };
    // The search reports its candidates through these two callbacks. nearer() does not hand the
    // old nearest point on to secondNearest, so a point pushed out of first place has to arrive
    // through second().
    struct Tracker {
        RtPoint3 nearest{}, secondNearest{};
        void nearer(const RtPoint3&, const RtPoint3& f) { nearest = f; }
        void second(const RtPoint3& f) { secondNearest = f; }
    };
    const RtPoint3 P{1.f, 1.f, 1.f};
    Tracker plain;
    // When the moved point is reached, (0.5, 0.5, 0.5) holds first place and a tied centre holds
    // second. The displaced first must then take over second place, although its distance equals
    // the one already there.
    const WorleyResult r = worleySearch<DistanceMetric::Euclidean>(P, 1.f, 4.f, cells, plain);
    EXPECT_FLOAT_EQ(r.F1, std::sqrt(0.1875f));
    EXPECT_FLOAT_EQ(r.F2, std::sqrt(0.75f));
    EXPECT_EQ(plain.nearest.x, 1.25f);
    // The F2 distance is sqrt(0.75) whichever tied centre is kept, so the check on r.F2 above
    // cannot tell them apart. Comparing the reported point does.
    EXPECT_TRUE(plain.secondNearest.x == 0.5f && plain.secondNearest.y == 0.5f &&
                plain.secondNearest.z == 0.5f)
        << plain.secondNearest.x << " " << plain.secondNearest.y << " " << plain.secondNearest.z;

    // The grouped search, every lane at P.
    WorleyLaneGroup g;
    // The group is used in a fixed order: load each lane, fetch the cell values, search, then read
    // each lane's result. With the same P in all lanes, each one must settle the tie exactly as
    // the single search did.
    for (int lane = 0; lane < kSearchGroup; ++lane) g.load(lane, P, 1.f, cells);
    g.fetch<DistanceMetric::Euclidean>(cells);
    g.search<DistanceMetric::Euclidean>(4.f);
    for (int lane = 0; lane < kSearchGroup; ++lane) {
        Tracker grouped;
        // A new Tracker for each lane keeps a point reported by an earlier lane from hiding a lane
        // that reports nothing.
        g.result(lane, grouped);
        EXPECT_TRUE(grouped.secondNearest.x == 0.5f && grouped.secondNearest.y == 0.5f &&
                    grouped.secondNearest.z == 0.5f)
            << "lane " << lane;
    }
}

TEST(Worley, JitterZeroGivesDistancesToCellCentres) {
    const auto P = test::gridPoints(40, 7.3f, {-3.1f, -2.2f, 0.37f});
    // Frequency 1 leaves the lookup position equal to P, and c1 = 1 with c2 = 0 reduces the output
    // to F1, so it can be compared directly with a distance.
    const auto v =
        evalOne({{"qnPxrWorley",
                  "w",
                  {floatParam("jitter", {0}), floatParam("frequency", {1}), intParam("clamp", {0}),
                   floatParam("c1", {1}), floatParam("c2", {0})}}},
                "w:resultF", P);
    for (std::size_t i = 0; i < P.size(); ++i) {
        ASSERT_NEAR(v[i], distanceToNearestCentre(P[i]), 1e-6f);
        // Half the diagonal of a unit cell, about 0.866, is the farthest a point can lie from the
        // centre of its own cell.
        ASSERT_LE(v[i], std::sqrt(3.f) / 2.f);
    }
    // Shape 2 squares the distances, shape 1 takes their roots.
    const std::vector<test::ParamAssignment> base = {
        floatParam("jitter", {0}), floatParam("frequency", {1}), intParam("clamp", {0}),
        floatParam("c1", {1}), floatParam("c2", {0})};
    // Each call extends its own copy of base. The casts to double are needed because braces reject
    // a narrowing conversion from an int variable.
    auto with = [&](int shape, int metric) {
        auto params = base;
        params.push_back(intParam("shape", {double(shape)}));
        params.push_back(intParam("distancemetric", {double(metric)}));
        return evalOne({{"qnPxrWorley", "w", params}}, "w:resultF", P);
    };
    // Metric 0 with shape 2 gives squared Euclidean distances; metric 3 with shape 1 gives roots
    // of Chebyshev distances.
    const auto squared = with(2, 0), roots = with(1, 3);
    for (std::size_t i = 0; i < P.size(); ++i) {
        const float d = distanceToNearestCentre(P[i]);
        ASSERT_NEAR(squared[i], d * d, 1e-6f);
        const RtPoint3 c{std::floor(P[i].x) + 0.5f, std::floor(P[i].y) + 0.5f,
                         std::floor(P[i].z) + 0.5f};
        // The centre of P's own cell is also the nearest one under Chebyshev, since its largest
        // axis offset is at most 0.5. An offset of (0.3, 0.2, 0.1) gives 0.3, and the node returns
        // its root, about 0.548.
        const float chebyshev =
            std::max({std::fabs(P[i].x - c.x), std::fabs(P[i].y - c.y), std::fabs(P[i].z - c.z)});
        ASSERT_FLOAT_EQ(roots[i], std::sqrt(chebyshev));
    }
}

TEST(Worley, ParameterRules) {
    const auto P = test::gridPoints(24, 3.f, {0.1f, 0.2f, 0.3f});
    const auto worley = [&](std::vector<test::ParamAssignment> params) {
        return evalOne({{"qnPxrWorley", "w", params}}, "w:resultF", P);
    };
    // The list is taken by value, so the clamp setting is added to a copy.
    const auto noClamp = [](std::vector<test::ParamAssignment> p) {
        p.push_back(intParam("clamp", {0}));
        return p;
    };
    // The vectors are compared element by element with exact equality. The node must therefore
    // apply the same fallbacks as metricFromCode and minkowskiExponent, without rounding
    // differences.
    EXPECT_EQ(worley({intParam("distancemetric", {7})}), worley({intParam("distancemetric", {1})}));
    EXPECT_EQ(worley({intParam("distancemetric", {4}), floatParam("minkowskiExponent", {0.1})}),
              worley({intParam("distancemetric", {4}), floatParam("minkowskiExponent", {0.5})}));
    // The root has to be taken of each distance before c1 and c2 weigh it. A squared distance of
    // 0.25 becomes 0.5 and then 0.8 * 0.5 = 0.4, whereas rooting the weighted value would give
    // sqrt(0.2) = 0.447.
    EXPECT_EQ(worley(noClamp({intParam("distancemetric", {1}), intParam("shape", {1})})),
              worley(noClamp({intParam("distancemetric", {0})})))
        << "square roots of squared distances are the distances";
    EXPECT_EQ(worley({floatParam("randomScaleCenter", {0.7})}), worley({})) << "random scaling off";
    const auto inverted = worley({intParam("invert", {1})}), plain = worley({});
    // Inversion is the last step: it applies to the finished value, after the default clamp.
    for (std::size_t i = 0; i < P.size(); ++i) ASSERT_EQ(inverted[i], 1.f - plain[i]);
    // Frequency 0 sends all points to the same lookup position, so the image must be constant.
    // Comparing from element 0 onwards also rejects NaN, which is not equal to itself.
    const auto zero = worley({floatParam("frequency", {0})});
    for (float x : zero) ASSERT_EQ(x, zero[0]);
}

TEST(Worley, RandomScaling) {
    // One point, P = (0.1, 0.2, 0.3), frequency 4: Q = (0.4, 0.8, 1.2). With jitter 0 the feature
    // points are the cell centres; the nearest is (0.5, 0.5, 1.5) at F1 = sqrt(0.19) = 0.4358899,
    // the next ones (0.5, 1.5, 1.5) and (0.5, 0.5, 0.5) at F2 = sqrt(0.59) = 0.7681146.
    // t = (F2 - F1)^0.25 = 0.7592031. PointCellNoise of the nearest feature is scripted to 0.6.
    // c1 = c2 = 0 and randomScale 1 make v the rescaled value itself:
    //   center 0:   smoothstep(0, 1, t) = 0.8539749, v = 0.6 * 0.8539749 = 0.5123849;
    //   center 0.5: u = (t - 0.5) / 0.5 = 0.5184062, smoothstep = 0.5275968,
    //               v = (0.6 * 0.5275968 - 0.5) / 0.5 = -0.3668838.
    test::ScriptedShadeFunctions scripted;
    // A constant fixes the arithmetic of the two cases below but cannot show which point the noise
    // was asked for. The network named outside, further down, checks that.
    scripted.pointCellNoise = [](RtPoint3) { return 0.6f; };
    // The callbacks in scripted are replaced later while this host stays in use, so the test
    // relies on the host seeing those changes.
    test::ScriptedHost host(scripted);
    const struct { float center, expected; } cases[] = {{0.f, 0.5123849f}, {0.5f, -0.3668838f}};
    for (const auto& c : cases) {
        auto net = test::makeNetwork(
            {{"qnPxrWorley",
              "w",
              {floatParam("randomScale", {1}), floatParam("randomScaleCenter", {c.center}),
               floatParam("c1", {0}), floatParam("c2", {0}), floatParam("jitter", {0})}}},
            host.host());
        // The clamp is at its default of 1, yet the result for center 0.5 is negative. Random
        // scaling must therefore come after the clamp.
        EXPECT_NEAR(test::evaluate(*net, {"w:resultF"}, {{0.1f, 0.2f, 0.3f}})[0][0], c.expected,
                    2e-6f)
            << "center " << c.center;
    }
    // The nearest feature point outside the point's own cell: every cell value 1 and jitter 1 put
    // each feature point at K + 0.5, the lattice {0, 1, 2}^3 around P = (0.1, 0.2, 0.3) at
    // frequency 1. The nearest is (0, 0, 0) (cell centre (-0.5, -0.5, -0.5)), F1 = sqrt(0.14) =
    // 0.3741657; the second (0, 0, 1), F2 = sqrt(0.54) = 0.7348469. t = (F2 - F1)^0.25 =
    // 0.7749629, smoothstep(0, 1, t) = 0.8708673, and PointCellNoise is 0.6 only at (0, 0, 0):
    // v = 0.6 * 0.8708673 = 0.5225204 (0.1741735 if any other point were asked).
    scripted.cellNoise = [](RtPoint3, float) { return 1.f; };
    // The comparison with 0 is exact because -0.5 + 1 * (1 - 0.5) is exactly 0. Asking for the
    // cell centre (-0.5, -0.5, -0.5) instead of the feature point would return 0.2 and fail the
    // test.
    scripted.pointCellNoise = [](RtPoint3 p) {
        return p.x == 0.f && p.y == 0.f && p.z == 0.f ? 0.6f : 0.2f;
    };
    auto outside = test::makeNetwork(
        {{"qnPxrWorley",
          "w",
          {floatParam("randomScale", {1}), floatParam("c1", {0}), floatParam("c2", {0}),
           floatParam("jitter", {1}), floatParam("frequency", {1})}}},
        host.host());
    EXPECT_NEAR(test::evaluate(*outside, {"w:resultF"}, {{0.1f, 0.2f, 0.3f}})[0][0], 0.5225204f,
                2e-6f);

    const auto P = test::gridPoints(20, 2.f, {0.1f, 0.2f, 0.3f});
    // A center of 1 leaves no room: the rescaled value is 0, so v = v * (1 - randomScale).
    const auto half =
        evalOne({{"qnPxrWorley",
                  "w",
                  {floatParam("randomScale", {0.5}), floatParam("randomScaleCenter", {1})}}},
                "w:resultF", P);
    const auto plain = evalOne({{"qnPxrWorley", "w", {}}}, "w:resultF", P);
    for (std::size_t i = 0; i < P.size(); ++i) {
        // Rescaling divides by 1 - center, which is 0 here, so the node has to treat this case
        // separately or it would produce an infinity or NaN.
        ASSERT_TRUE(std::isfinite(half[i]));
        // Half of the weight goes to the plain value and half to a rescaled value of 0, so a plain
        // 0.4 becomes 0.2.
        ASSERT_FLOAT_EQ(half[i], plain[i] * 0.5f);
    }
}

TEST(Worley, ObjectSpaceFallbackAndConnectedManifold) {
    // Object space is current space scaled by 1/2; the alternative position is 2 P.
    auto net = test::makeNetwork(
        {{"qnPxrWorley", "alt", {intParam("surfacePosition", {1})}},
         {"qnPxrWorley", "pos", {intParam("surfacePosition", {2}), floatParam("frequency", {2})}},
         {"testManifold", "m", {floatParam("scale", {0.5})}},
         {"qnPxrWorley",
          "via",
          {reference("struct", "manifold", {"m:result"}), intParam("surfacePosition", {1})}}});
    host::Spaces spaces;
    // The matrix leads from object to current space, so converting a position into object space
    // halves it.
    spaces.set("object", host::Matrix4::scale(2, 2, 2));
    const host::EvaluationPlan plan(
        *net, {net->output("alt:resultF"), net->output("pos:resultF"), net->output("via:resultF")},
        spaces);
    host::BatchEvaluator ev(plan);
    const auto P = test::gridPoints(16, 3.f, {0.1f, 0.2f, 0.3f});
    host::BatchPoints pts = test::pointsAt(P);
    // Po is the position that surfacePosition 1 reads. Doubling it lets the halving into object
    // space give back P exactly, since scaling by powers of two does not round these values.
    for (auto& po : pts.Po) po = {po.x * 2, po.y * 2, po.z * 2};
    std::vector<const void*> results;
    // A false return means success. The results then hold one pointer per requested output, in the
    // order given to the plan.
    ASSERT_FALSE(ev.evaluate(pts, results));

    // The same patterns with current = object and the frequency folded in, at P.
    const auto plain = [&](double frequency) {
        return evalOne({{"qnPxrWorley", "w", {floatParam("frequency", {frequency})}}}, "w:resultF",
                       P);
    };
    const auto expectEqual = [&](const void* got, const std::vector<float>& expected,
                                 const char* what) {
        // resultF holds floats behind an untyped pointer. Exact equality is possible because the
        // space changes and frequencies are all powers of two.
        for (std::size_t i = 0; i < P.size(); ++i)
            ASSERT_EQ(static_cast<const float*>(got)[i], expected[i]) << what << " at " << i;
    };
    expectEqual(results[0], plain(4), "surfacePosition 1: object(2 P) = P, at frequency 4");
    expectEqual(results[1], plain(1),
                "surfacePosition 2 reads P: object(P) = P / 2, at frequency 2");
    // A connected manifold overrides surfacePosition and skips the object transform. P / 2 at
    // frequency 4 is P at frequency 2; transforming it once more would match plain(1), and
    // ignoring the connection would match plain(4).
    expectEqual(results[2], plain(2), "connected: Q = P / 2 as it comes, at frequency 4");
}

TEST(WorleyFractalizer, OneUntransformedLayerIsTheGenerator) {
    const auto P = test::gridPoints(20, 2.f, {0.3f, -0.7f, 0.2f});
    struct Case {
        int metric, shape, clamp, invert;
    };
    // The cases switch shape, clamp and invert in different combinations, so a setting that fails
    // to reach the layer shows up in at least one of them.
    for (const Case c : {Case{0, 0, 1, 0}, Case{1, 1, 1, 1}, Case{2, 2, 0, 0}, Case{4, 0, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << "metric " << c.metric << " shape " << c.shape);
        const auto v = evalOne(
            {{"qnPxrWorleyFractalizer",
              "f",
              {intParam("fracLayers", {1}), floatParam("fracRotation", {0}),
               floatParam("fracOffset", {0}), intParam("distancemetric", {double(c.metric)}),
               intParam("shape", {double(c.shape)}), intParam("clamp", {double(c.clamp)}),
               intParam("invert", {double(c.invert)}), floatParam("frequency", {3})}}},
            "f:resultF", P);
        WorleyParams p;
        // Fields not set here keep the defaults of WorleyParams. The comparison holds only while
        // those agree with the node's own defaults for jitter, c1, c2 and the exponent.
        p.frequency = 3.f;
        p.shape = c.shape, p.clamp = c.clamp != 0, p.invert = c.invert != 0;
        for (std::size_t i = 0; i < P.size(); ++i) {
            float expected = 0.f;
            // withMetric turns the runtime code into a type whose value is a compile-time
            // constant, which worleyLayer needs as its template argument. The result comes back
            // through the captured expected, so the lambda has to run before withMetric returns.
            withMetric(metricFromCode(c.metric), [&](auto m) {
                expected = worleyLayer<decltype(m)::value>(p, P[i], PointCellNoiseSource{sf()});
            });
            ASSERT_EQ(v[i], expected);
        }
    }
}

TEST(WorleyFractalizer, ShapeClampInvertAndLayerCounts) {
    const auto P = test::gridPoints(16, 2.f);
    const auto frac = [&](std::vector<test::ParamAssignment> params) {
        return evalOne({{"qnPxrWorleyFractalizer", "f", params}}, "f:resultF", P);
    };
    // Unlike in qnPxrWorley, where shape 1 takes roots and shape 2 squares, both codes mean the
    // same here. The next check makes sure shape is not simply ignored.
    EXPECT_EQ(frac({intParam("shape", {2})}), frac({intParam("shape", {1})}));
    EXPECT_NE(frac({}), frac({intParam("shape", {1})}));
    // Zero or negative layer counts give 0 and skip fracInvert, which would otherwise turn the
    // empty sum into 1.
    for (double layers : {0.0, -2.0})
        for (float v : frac({intParam("fracLayers", {layers}), intParam("fracInvert", {1})}))
            ASSERT_EQ(v, 0.f);
    // Every layer value is 1 - clamp(v) before remapping: with remap A mapping [0, 1] onto
    // [1, 0], clamp and invert cancel out.
    const auto straight = frac({});
    // Inversion comes before the remap. A clamped value of 0.3 becomes 0.7, and the remap gives 1
    // + 0.7 * (0 - 1) = 0.3 again. Subtracting twice can round, hence the small tolerance.
    const auto twice = frac({intParam("invert", {1}), intParam("remapOnA", {1}),
                             floatParam("outputMinA", {1}), floatParam("outputMaxA", {0})});
    for (std::size_t i = 0; i < P.size(); ++i) ASSERT_NEAR(twice[i], straight[i], 1e-6f);
}

TEST(WorleyFractalizer, ExplicitDefaultsChangeNothing) {
    // Every input set to the value documented as its default gives the same image as none.
    const auto P = test::gridPoints(16, 2.f, {0.2f, 0.1f, 0.4f});
    std::vector<test::ParamAssignment> defaults = worleyCellDefaults();
    for (auto p :
         {intParam("invert", {0}), intParam("fracType", {0}), intParam("fracAbsOption", {0}),
          floatParam("fracAbsWidth", {0}), intParam("fracInvert", {0}), intParam("fracLayers", {3}),
          floatParam("fracOffset", {1}), floatParam("fracRotation", {180}),
          intParam("fracVariation", {0}), floatParam("fracFrequency", {1}),
          floatParam("fracLacunarity", {2}), floatParam("fracDimension", {1}),
          floatParam("fracGain", {0.5}), floatParam("fracErosion", {0})})
        defaults.push_back(p);
    // The loop adds both remap blocks switched off. It also puts remapOnA in the list, which the
    // lookup further down relies on: if the name were absent, the index would be one past the end.
    for (const char* s : {"A", "B"}) {
        // A std::string is needed because adding two character pointers does not compile.
        const std::string x = s;
        for (auto p : {intParam("remapOn" + x, {0}), floatParam("inputMin" + x, {0}),
                       floatParam("inputMax" + x, {1}), intParam("clampInput" + x, {1}),
                       floatParam("bias" + x, {0.5}), floatParam("gain" + x, {0.5}),
                       floatParam("outputMin" + x, {0}), floatParam("outputMax" + x, {1}),
                       intParam("clampOutput" + x, {1})})
            defaults.push_back(p);
    }
    EXPECT_EQ(evalOne({{"qnPxrWorleyFractalizer", "f", defaults}}, "f:resultF", P),
              evalOne({{"qnPxrWorleyFractalizer", "f", {}}}, "f:resultF", P));
    // With the remap blocks switched on at their defaults, layer values stay in [0, 1] already.
    defaults[static_cast<std::size_t>(
        std::find_if(defaults.begin(), defaults.end(),
                     [](const auto& a) { return a.name == "remapOnA"; }) -
        defaults.begin())] = intParam("remapOnA", {1});
    // Input and output ranges of [0, 1] with bias and gain at 0.5 must form an exact identity,
    // since even a rounding difference fails this comparison.
    EXPECT_EQ(evalOne({{"qnPxrWorleyFractalizer", "f", defaults}}, "f:resultF", P),
              evalOne({{"qnPxrWorleyFractalizer", "f", {}}}, "f:resultF", P));
}

TEST(WorleyTables, NamesAndTypesInOrder) {
    struct Node {
        const char* type;
        std::vector<std::string> names;
    };
    const std::vector<std::string> remapA = {"remapOnA",    "inputMinA",  "inputMaxA",
                                             "clampInputA", "biasA",      "gainA",
                                             "outputMinA",  "outputMaxA", "clampOutputA"};
    // The name manifold appears twice because a struct takes one entry to open and one to close,
    // with its members Q and Qradius between them.
    std::vector<std::string> fractalized = {
        "resultF", "resultRGB", "frequency", "distancemetric",    "jitter",
        "clamp",   "c1",        "c2",        "minkowskiExponent", "shape",
        "invert",  "manifold",  "Q",         "Qradius",           "manifold"};
    for (const auto& n : remapA) fractalized.push_back(n);
    // The loop copies each name because replace changes it in place: remapOnA becomes remapOnB.
    // The B block thus follows A in the same order.
    for (auto n : remapA) fractalized.push_back(n.replace(n.size() - 1, 1, "B"));
    for (const char* n : {"fracType", "fracAbsOption", "fracAbsWidth", "fracInvert", "fracLayers",
                          "fracOffset", "fracRotation", "fracVariation", "fracFrequency",
                          "fracLacunarity", "fracDimension", "fracGain", "fracErosion"})
        fractalized.push_back(n);
    const Node nodes[] = {
        {"qnPxrWorley",
         {"resultF", "resultRGB", "surfacePosition", "seed", "frequency", "distancemetric",
          "jitter", "clamp", "c1", "c2", "minkowskiExponent", "shape", "randomScale",
          "randomScaleCenter", "invert", "manifold", "Q", "Qradius", "manifold"}},
        {"qnPxrWorleyFractalizer", fractalized},
    };
    for (const Node& n : nodes) {
        SCOPED_TRACE(n.type);
        auto net = test::makeNetwork({{n.type, "n", {}}});
        const host::NetworkNode& node = net->node(0);
        // The count is asserted first so that the loop below cannot read past the end of the
        // expected names.
        ASSERT_EQ(node.numParams, static_cast<int>(n.names.size()));
        // One side is a std::string, so this compares the text and not the pointers.
        for (int id = 0; id < node.numParams; ++id)
            EXPECT_EQ(node.table[id].name.CStr(), n.names[static_cast<std::size_t>(id)]) << id;
    }
    auto net = test::makeNetwork({{"qnPxrWorleyFractalizer", "n", {}}});
    const RixSCParamInfo* t = net->node(0).table;
    // Ids 0 and 1 are the outputs, 2 to 10 the cell inputs, 11 to 14 the manifold, 15 to 23 remap
    // A, 24 to 32 remap B and 33 to 45 the layer controls. Inserting a parameter shifts all ids
    // behind it.
    EXPECT_EQ(t[11].type, k_RixSCStructBegin);
    EXPECT_EQ(t[15].type, k_RixSCInteger);  // remapOnA
    EXPECT_EQ(t[19].type, k_RixSCFloat);    // biasA
    EXPECT_EQ(t[35].type, k_RixSCFloat);    // fracAbsWidth
    EXPECT_EQ(t[45].type, k_RixSCFloat);    // fracErosion
}

TEST(Worley, ExplicitDefaultsChangeNothing) {
    const auto P = test::gridPoints(16, 2.f, {0.2f, 0.1f, 0.4f});
    // These two inputs, like the random scaling ones below, belong to qnPxrWorley and are absent
    // from the fractalizer, so they are not part of the shared list.
    std::vector<test::ParamAssignment> defaults = {intParam("surfacePosition", {0}),
                                                   intParam("seed", {0})};
    for (const auto& p : worleyCellDefaults()) defaults.push_back(p);
    for (auto p : {floatParam("randomScale", {0}), floatParam("randomScaleCenter", {0}),
                   intParam("invert", {0})})
        defaults.push_back(p);
    EXPECT_EQ(evalOne({{"qnPxrWorley", "w", defaults}}, "w:resultF", P),
              evalOne({{"qnPxrWorley", "w", {}}}, "w:resultF", P));
}

TEST(WorleyFractalizer, AZeroPointBatchHandsBackEmptyRecords) {
    auto net = test::makeNetwork({{"qnPxrWorleyFractalizer", "f", {}}});
    // The empty point list makes this a batch of zero points.
    test::NodeCall node(*net, "f:resultF", {});
    ASSERT_EQ(node.call("f"), 0);
    // Both outputs are still counted although resultF alone is requested, and their values stay
    // null because there is nothing to store. Asserting the count first protects the indexing
    // below.
    ASSERT_EQ(node.numOutputs, 2);
    const OutputSpec* out = node.outputs;
    EXPECT_EQ(out[0].value, nullptr);
    EXPECT_EQ(out[1].value, nullptr);
}
