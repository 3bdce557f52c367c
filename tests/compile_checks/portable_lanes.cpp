// The lane code built from the portable forms of framework/lanes.h alone, as for a processor
// without SSE2: run.sh compiles this with TESSERA_PORTABLE_LANES defined. It instantiates the
// Worley search in lanes for every metric, the layer step in lanes and the host's floors.
#include <tessera/fractal/layering.h>
#include <tessera/framework/lanes.h>
#include <tessera/nodes/worley/worley_batch_search.h>

#if TESSERA_LANES_SSE2 || defined(_EMMINTRIN_H_INCLUDED)
#error "TESSERA_PORTABLE_LANES leaves SSE2 intrinsics in use"
#endif

using namespace tessera;

namespace {

struct Source {
    using Value = float;
    float operator()(const RtPoint3& K) const { return K.x * 0.25f - K.y + K.z; }
};
struct Params {
    float frequency = 2.f, jitter = 0.75f;
};
struct Points {
    Params at(int) const { return {}; }
};
struct Out {
    float* v;
    void set(int i, float x) const { v[i] = x; }
};

}  // namespace

float searchEveryMetric(const PointBatch& pts, float* v) {
    for (DistanceMetric metric :
         {DistanceMetric::Euclidean, DistanceMetric::SquaredEuclidean, DistanceMetric::Manhattan,
          DistanceMetric::Chebyshev, DistanceMetric::Minkowski})
        withMetric(metric, [&](auto m) {
            searchInLanes<decltype(m)::value>(
                Points{}, 2.f, pts, Source{}, Out{v},
                [](const Params&, const WorleyGroup& g, int lane) { return g.result(lane).F1; });
        });
    return v[0];
}

void layerStep(const FractalParams& p, float* v, Accumulator<float>& acc, int n) {
    accumulateLayer<true>(p, 0, 1.f, v, acc, n);
}

bool floors(const RtPoint3& p, std::int32_t cell[3]) { return floorsOf(p, cell); }
