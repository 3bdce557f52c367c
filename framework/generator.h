// The plain node of a generator adapter. A generator adapter G is a struct with
//
//   using Value = float;                          // or RtColorRGB: what one point yields
//   using Params = GrayCellsParams;               // the pure function's parameter struct
//   static constexpr auto kParams = params(       // its inputs, declared once each: name,
//       page("Gray Cells"),                       // default, how they are read, their panel,
//       uniformInt("seed", 0).help("...").into(&Params::seed),  // and the field they fill
//       varyingFloat("frequency", 1.f).slider(0.f, 20.f).help("...").into(&Params::frequency));
//   static constexpr std::array<RixInterfaceId, K> kServices{...}; // the plain node's Init
//   static Value point(const Params&, RtPoint3 Q, const RixShadeFunctions&);  // one point
//
// A generator that works on a whole batch at once (caches, octave sums over the batch) replaces
// point with
//
//   static void run(const Batch&, const RixShadeFunctions&, const PointBatch&,
//                   const GeneratorOutput<Value>& out);  // out.set(i, value) for every point
//
// where Batch is ParamsBatch<G, Params> (b.at(i) is point i's Params), or a struct Batch of G's
// own, built from it, when the generator derives more per batch. Optionally, a hook replaces the
// standard manifold input:
//
//   static Manifold manifold(const RixShadingContext*, const Batch&, int manifoldId);
//
// GeneratorPattern<G> is then the whole plug-in: its table is the outputs (resultF and resultRGB
// for a float generator, resultC for a colour one), G's inputs and the manifold; per batch it
// evaluates the inputs, makes the Batch, allocates every output, resolves the manifold, runs the
// generator over the points and writes the outputs. FractalizedPattern<G> layers the same
// adapter.
#pragma once

#include <type_traits>
#include <utility>

#include "batch_allocator.h"
#include "manifold.h"
#include "numeric.h"
#include "outputs.h"
#include "params_batch.h"
#include "pattern.h"

namespace tessera {

// The points a generator evaluates: a batch's, or one layer's transformed copy of them.
struct PointBatch {
    const RtPoint3* Q = nullptr;
    const float* radius = nullptr;          // Q's filter radius (a layer's R'); may be null
    const float* manifoldRadius = nullptr;  // the manifold's own radius, untransformed
    int n = 0;
    const BatchAllocator* memory = nullptr;    // the batch's scratch memory, for per-batch caches
    const TesseraBatchNoise* noise = nullptr;  // the host's noise for many points, if it has one
};

// Where a generator writes its values, with out.set(i, v). The plain node of a float generator
// writes the grey colour in the same pass; a fractalized node's layer writes the float only.
template <class Value>
class GeneratorOutput;

template <>
class GeneratorOutput<float> {
public:
    explicit GeneratorOutput(float* values, RtColorRGB* grey = nullptr)
        : m_values(values), m_grey(grey) {}
    void set(int i, float v) const {
        m_values[i] = v;
        if (m_grey) m_grey[i] = {v, v, v};
    }

private:
    float* m_values;
    RtColorRGB* m_grey;
};

template <>
class GeneratorOutput<RtColorRGB> {
public:
    explicit GeneratorOutput(RtColorRGB* values) : m_values(values) {}
    void set(int i, RtColorRGB c) const { m_values[i] = c; }

private:
    RtColorRGB* m_values;
};

namespace detail {

template <class G, class = void>
struct HasParams : std::false_type {};
template <class G>
struct HasParams<G, std::void_t<decltype(detail::entryCount(&G::kParams))>> : std::true_type {};

template <class G, class = void>
struct HasValue : std::false_type {};
template <class G>
struct HasValue<G, std::void_t<typename G::Value>>
    : std::integral_constant<bool, std::is_same<typename G::Value, float>::value ||
                                       std::is_same<typename G::Value, RtColorRGB>::value> {};

// G's own Batch, or the unpacking of its bound inputs into its Params.
template <class G, class = void>
struct BatchOf {
    using type = ParamsBatch<G, typename G::Params>;
};
template <class G>
struct BatchOf<G, std::void_t<typename G::Batch>> {
    using type = typename G::Batch;
};

template <class G, class = void>
struct HasBatch : std::false_type {};
template <class G>
struct HasBatch<G, std::void_t<typename BatchOf<G>::type>>
    : std::is_constructible<typename BatchOf<G>::type, const InputView<G>&> {};

template <class G, class = void>
struct HasRun : std::false_type {};
template <class G>
struct HasRun<G, std::void_t<decltype(G::run(
                     std::declval<const typename BatchOf<G>::type&>(),
                     std::declval<const RixShadeFunctions&>(), std::declval<const PointBatch&>(),
                     std::declval<const GeneratorOutput<typename G::Value>&>()))>>
    : std::true_type {};

template <class G, class = void>
struct HasPoint : std::false_type {};
template <class G>
struct HasPoint<
    G, std::void_t<decltype(G::point(std::declval<const typename BatchOf<G>::type&>().at(0),
                                     RtPoint3{}, std::declval<const RixShadeFunctions&>()))>>
    : std::is_same<decltype(G::point(std::declval<const typename BatchOf<G>::type&>().at(0),
                                     RtPoint3{}, std::declval<const RixShadeFunctions&>())),
                   typename G::Value> {};

template <class G, class = void>
struct HasManifoldHook : std::false_type {};
template <class G>
struct HasManifoldHook<
    G, std::void_t<decltype(G::manifold(std::declval<const RixShadingContext*>(),
                                        std::declval<const typename BatchOf<G>::type&>(), 0))>>
    : std::is_same<decltype(G::manifold(std::declval<const RixShadingContext*>(),
                                        std::declval<const typename BatchOf<G>::type&>(), 0)),
                   Manifold> {};

}  // namespace detail

// Checks the adapter contract above, with a message for each part that is missing.
template <class G>
constexpr bool checkGeneratorAdapter() {
    static_assert(detail::HasParams<G>::value,
                  "a generator adapter declares its inputs: static constexpr auto kParams = "
                  "params(...)");
    static_assert(detail::HasValue<G>::value,
                  "a generator adapter says what a point yields: using Value = float (or "
                  "RtColorRGB)");
    static_assert(detail::HasBatch<G>::value,
                  "a generator adapter names its parameter struct (using Params = ...) or has a "
                  "struct Batch constructible from const InputView<G>&");
    static_assert(detail::HasRun<G>::value || detail::HasPoint<G>::value,
                  "a generator adapter has static Value point(const Params&, RtPoint3, const "
                  "RixShadeFunctions&) or static void run(const Batch&, const RixShadeFunctions&, "
                  "const PointBatch&, const GeneratorOutput<Value>& out)");
    return true;
}

// The inputs of generator G for one batch.
template <class G>
using GeneratorBatch = typename detail::BatchOf<G>::type;

// Runs generator G over the points: its own batch pass, or its point function at each point.
template <class G>
void runGenerator(const GeneratorBatch<G>& b, const RixShadeFunctions& sf, const PointBatch& pts,
                  const GeneratorOutput<typename G::Value>& out) {
    if constexpr (detail::HasRun<G>::value)
        G::run(b, sf, pts, out);
    else
        for (int i = 0; i < pts.n; ++i) out.set(i, G::point(b.at(i), pts.Q[i], sf));
}

// The outputs of a generator node: a float and its grey colour, or one colour.
template <class Value>
constexpr auto generatorOutputs() {
    if constexpr (std::is_same<Value, float>::value)
        return params(outFloat("resultF"), outColor("resultRGB"));
    else
        return params(outColor("resultC"));
}

// The plain node's writer: the first output (resultF or resultC), and for a float generator its
// grey colour resultRGB in the same pass.
inline GeneratorOutput<float> generatorOutput(const Outputs& out, float*) {
    return GeneratorOutput<float>(out.floats(0),
                                  out.colors(paramId(generatorOutputs<float>(), "resultRGB")));
}
inline GeneratorOutput<RtColorRGB> generatorOutput(const Outputs& out, RtColorRGB*) {
    return GeneratorOutput<RtColorRGB>(out.colors(0));
}

template <class G, class = void>
struct ManifoldHelp {
    static constexpr const char* kText =
        "The coordinates the pattern is evaluated at. Connect a manifold node to move, scale or "
        "rotate the pattern; unconnected, the pattern uses the shading position.";
};
// An adapter whose manifold hook reads another position when nothing is connected says so.
template <class G>
struct ManifoldHelp<G, std::void_t<decltype(G::kManifoldHelp)>> {
    static constexpr const char* kText = G::kManifoldHelp;
};

// The manifold input of a generator node, on its own page.
template <class G>
constexpr auto generatorManifoldInput() {
    return params(page("Manifold"), manifoldInput().help(ManifoldHelp<G>::kText));
}

template <class G>
struct GeneratorDeclaration {
    static_assert(checkGeneratorAdapter<G>());
    static constexpr auto kManifold = generatorManifoldInput<G>();
    static constexpr auto kParams =
        params(generatorOutputs<typename G::Value>(), G::kParams, kManifold);
    static constexpr auto kServices = G::kServices;
};

// The manifold a generator reads: its own hook's, or the standard input.
template <class G>
Manifold generatorManifold(const RixShadingContext* ctx, const GeneratorBatch<G>& batch,
                           int manifoldId) {
    if constexpr (detail::HasManifoldHook<G>::value)
        return G::manifold(ctx, batch, manifoldId);
    else
        return resolveManifold(ctx, manifoldId);
}

template <class G>
class GeneratorPattern : public Pattern<GeneratorDeclaration<G>> {
    using D = GeneratorDeclaration<G>;
    using Value = typename G::Value;

protected:
    int compute(const RixShadingContext* ctx, int* numOutputs,
                OutputSpec** outputs) const override {
        const auto in = this->evaluateInputs(ctx);
        const GeneratorBatch<G> batch(in.template block<G>());
        const Outputs out = allocateAllOutputs(ctx, D::kParams);
        out.publish(numOutputs, outputs);
        const int n = ctx->numPts;
        if (n > 0 && !out.array(0)) return 1;  // the host gave no memory
        const Manifold m = generatorManifold<G>(ctx, batch, idOf<D, D::kManifold>);
        const BatchAllocator memory(ctx);
        runGenerator<G>(
            batch, *this->services().shadeFunctions,
            PointBatch{m.Q, m.Qradius, m.Qradius, n, &memory, this->services().batchNoise},
            generatorOutput(out, static_cast<Value*>(nullptr)));
        return 0;
    }
};

}  // namespace tessera

// A plug-in that is the plain node of generator adapter G, with its two entry points; the rest
// of the arguments are its NodeInfo (id, help).
#define TESSERA_GENERATOR_PLUGIN(NodeClass, G, ...)               \
    class NodeClass final : public tessera::GeneratorPattern<G> { \
    public:                                                       \
        static constexpr tessera::NodeInfo kNode{__VA_ARGS__};    \
    };                                                            \
    TESSERA_PATTERN_ENTRY_POINTS(NodeClass)
