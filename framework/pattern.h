// The base every node derives from: the plug-in operations with their common behaviour, the
// parameter table and defaults derived from the node's declaration, and the shared per-batch
// evaluation of its inputs.
//
// A node's declaration is a struct with
//   static constexpr auto kParams = tessera::params(...);          // its one parameter list
//   static constexpr std::array<RixInterfaceId, K> kServices{...}; // fetched by Init, in order
// and the node class derives from Pattern<Declaration> and implements compute().
#pragma once

#include <array>
#include <atomic>
#include <new>
#include <type_traits>

#include "batch_allocator.h"
#include "batch_noise.h"
#include "inputs.h"
#include "param_decl.h"
#include "rix/pattern.h"

namespace tessera {

// A default value held by the node object; its address is passed to the evaluation.
union DefaultSlot {
    int i;
    float f;
    RtFloat3 v;
    RtColorRGB c;
    RtUString s;
    DefaultSlot() : v{} {}
};

namespace detail {
template <class T>
const T& slotValue(const DefaultSlot& slot) {
    if constexpr (std::is_same<T, int>::value) return slot.i;
    if constexpr (std::is_same<T, float>::value) return slot.f;
    if constexpr (std::is_same<T, RtColorRGB>::value) return slot.c;
    if constexpr (std::is_same<T, RtFloat3>::value) return slot.v;
    if constexpr (std::is_same<T, RtUString>::value) return slot.s;
}
}  // namespace detail

struct Services {
    RixMessages* messages = nullptr;
    RixShadeFunctions* shadeFunctions = nullptr;
    // The host's noise for many points at once, where the host offers it (ours does, the
    // renderer does not); asked for with the shade functions, and never required.
    const TesseraBatchNoise* batchNoise = nullptr;
    RixRenderState* renderState = nullptr;
    RixTexture* texture = nullptr;
};

template <class Decl>
class Pattern : public RixPattern {
public:
    using Declaration = Decl;
    static constexpr std::size_t kNumParams = kParamCount<decltype(Decl::kParams)>;
    static_assert(wellFormed(Decl::kParams), "outputs first, struct begin and end paired");
    static_assert(namesUnique(Decl::kParams),
                  "every parameter outside a struct, and every struct, needs a name of its own");

    Pattern() {
        for (std::size_t id = 0; id < kNumParams; ++id) {
            const ParamDecl& d = Decl::kParams[id];
            if (!d.hasDefault) continue;
            if (d.type == k_RixSCInteger)
                m_defaults[id].i = d.i;
            else if (d.type == k_RixSCFloat)
                m_defaults[id].f = d.f[0];
            else if (d.type == k_RixSCString)
                m_defaults[id].s = RtUString::UstrMakeUnique(d.s);
            else
                m_defaults[id].v = {d.f[0], d.f[1], d.f[2]};
        }
    }

    int Init(RixContext& ctx, RtUString pluginPath) override {
        rememberType(pluginPath.CStr());
        bool missing = false;
        for (RixInterfaceId id : Decl::kServices) {
            RixInterface* service = ctx.GetRixInterface(id);
            missing = missing || !service;
            switch (id) {
                case k_RixMessages:
                    m_services.messages = static_cast<RixMessages*>(service);
                    break;
                case k_RixShadeFunctions:
                    m_services.shadeFunctions = static_cast<RixShadeFunctions*>(service);
                    m_services.batchNoise = static_cast<const TesseraBatchNoise*>(
                        ctx.GetRixInterface(k_TesseraBatchNoise));
                    break;
                case k_RixRenderState:
                    m_services.renderState = static_cast<RixRenderState*>(service);
                    break;
                case k_RixTexture:
                    m_services.texture = static_cast<RixTexture*>(service);
                    break;
            }
        }
        return missing ? 1 : 0;
    }

    void Finalize(RixContext&) override {}

    const RixSCParamInfo* GetParamTable() override {
        try {
            return table();
        } catch (...) {
            return nullptr;  // the next call builds the table again
        }
    }

    void Synchronize(RixContext&, int, const void*) override {}
    int CreateInstanceData(RixContext&, RtUString, const void*, void*) override { return -1; }

    int ComputeOutputParams(const RixShadingContext* ctx, int* numOutputs, OutputSpec** outputs,
                            const void*) override {
        try {
            return compute(ctx, numOutputs, outputs);
        } catch (...) {
            // Nothing may escape into the host; a batch array the host could not give
            // (std::bad_alloc from BatchAllocator::require) ends here too, before any write.
            if (numOutputs) *numOutputs = 0;
            if (outputs) *outputs = nullptr;
            return 1;
        }
    }

    bool Bake2dOutput(const void*, void*, const void*) override { return false; }
    bool Bake3dOutput(const void*, void*, const void*) override { return false; }

    // The table, built once per process; concurrent first callers wait for one builder.
    static const RixSCParamInfo* table() {
        static const std::array<RixSCParamInfo, kNumParams + 1> built = buildTable();
        return built.data();
    }

protected:
    // The node's work on one batch: evaluate, allocate outputs, loop over the points.
    virtual int compute(const RixShadingContext* ctx, int* numOutputs,
                        OutputSpec** outputs) const = 0;

    // Evaluates every input the declaration marks Uniform or Varying, in table order, with the
    // node's default member.
    Inputs<Decl> evaluateInputs(const RixShadingContext* ctx) const {
        return Inputs<Decl>(ctx, [this, ctx](int id) { return evaluateOne(ctx, id); });
    }

    // An input the node evaluates itself (Manual), evaluated now as the shared evaluation reads a
    // Varying one: promoted, with its default member, numPts values.
    template <const auto& E>
    const typename detail::EntryOf<E>::Value* evaluateVarying(const RixShadingContext* ctx) const {
        constexpr int id = idOf<Decl, E>;
        return evaluateAs(ctx, id, Decl::kParams[id], &defaultOf<E>(), true);
    }

    // The default member of input E, whose address the evaluations pass.
    template <const auto& E>
    const typename detail::EntryOf<E>::Value& defaultOf() const {
        return detail::slotValue<typename detail::EntryOf<E>::Value>(m_defaults[idOf<Decl, E>]);
    }

    const Services& services() const { return m_services; }

private:
    static std::array<RixSCParamInfo, kNumParams + 1> buildTable() {
        std::array<RixSCParamInfo, kNumParams + 1> t{};
        for (std::size_t k = 0; k < kNumParams; ++k) {
            const ParamDecl& d = Decl::kParams[k];
            t[k].name = RtUString::UstrMakeUnique(d.name);
            t[k].customtype = RtUString::UstrMakeUnique(d.structType);
            t[k].type = d.type;
            t[k].access = d.access;
            t[k].arraySize = d.arraySize;
        }
        t[kNumParams] = RixSCParamInfo{};  // empty names, type 0, access 255, array size -1
        return t;
    }

    const void* evaluateOne(const RixShadingContext* ctx, int id) const {
        const ParamDecl& d = Decl::kParams[id];
        if (d.access != k_RixSCInput || d.eval == Eval::Manual) return nullptr;
        const DefaultSlot& slot = m_defaults[id];
        const bool promote = d.eval == Eval::Varying;
        switch (d.type) {
            case k_RixSCInteger: {
                const int* v = evaluateAs(ctx, id, d, &slot.i, promote);
                if (d.atMost > 0 && v) warnAbove(ctx, d, v, promote ? ctx->numPts : 1);
                return v;
            }
            case k_RixSCFloat:
                return evaluateAs(ctx, id, d, &slot.f, promote);
            case k_RixSCColor:
                return evaluateAs(ctx, id, d, &slot.c, promote);
            case k_RixSCPoint:
            case k_RixSCVector:
            case k_RixSCNormal:
                return evaluateAs(ctx, id, d, &slot.v, promote);
            case k_RixSCString:
                return evaluateAs(ctx, id, d, &slot.s, promote);
            default:
                return nullptr;
        }
    }

    // One input as T. A value that does not come back falls back to the default itself, and a
    // promoted input that comes back as a single value is copied to every point, so nodes read
    // every input that has a default without a null test or a short array.
    template <class T>
    static const T* evaluateAs(const RixShadingContext* ctx, int id, const ParamDecl& d,
                               const T* dflt, bool promote) {
        const T* v = nullptr;
        const RixSCDetail detail =
            ctx->EvalParam(id, -1, &v, d.hasDefault ? dflt : nullptr, promote);
        if (!v && d.hasDefault) v = dflt;
        if (!v || !promote || detail == k_RixSCVarying) return v;
        T* all = BatchAllocator(ctx).require<T>(ctx->numPts);
        for (int i = 0; i < ctx->numPts; ++i) all[i] = *v;
        return ctx->numPts > 0 ? all : v;
    }

    // The node type, from its library's file name (".../qnMarble.so"), for its messages.
    void rememberType(const char* path) {
        const char* name = path ? path : "";
        for (const char* c = name; *c; ++c)
            if (*c == '/') name = c + 1;
        std::size_t k = 0;
        for (; name[k] && name[k] != '.' && k + 1 < sizeof m_type; ++k) m_type[k] = name[k];
        m_type[k] = '\0';
    }

    // One warning per node when a capped count (ParamDecl::atMost) asks for more than its cap;
    // the node's own code evaluates the cap. The messages come through the batch's context, so a
    // node that does not fetch them in Init warns too.
    void warnAbove(const RixShadingContext* ctx, const ParamDecl& d, const int* v, int n) const {
        for (int i = 0; i < n; ++i) {
            if (v[i] <= d.atMost) continue;
            auto* messages = static_cast<RixMessages*>(ctx->GetRixInterface(k_RixMessages));
            if (!m_warnedCount.exchange(true, std::memory_order_relaxed) && messages)
                messages->LogMessage(
                    "%s: %s %d is more than %d, the most octaves or layers that can change the "
                    "result; %d are evaluated",
                    m_type, d.name, v[i], d.atMost, d.atMost);
            return;
        }
    }

    std::array<DefaultSlot, kNumParams> m_defaults;
    Services m_services;
    char m_type[64] = "node";
    mutable std::atomic<bool> m_warnedCount{false};  // a flag, not a lock: set once, never reset
};

}  // namespace tessera

#if defined(__GNUC__)
#define TESSERA_EXPORT __attribute__((visibility("default")))
#else
#define TESSERA_EXPORT
#endif

#if defined(TESSERA_ARGS_WRITER)
#include "args_writer.h"
// The node's source compiled as the program that writes its Args file to the path it is given
// (the build compiles every node's source a second time so). The node is never made, so nothing
// of the host is used.
#define TESSERA_PATTERN_ENTRY_POINTS(NodeClass)                                                    \
    int main(int argc, char** argv) {                                                              \
        return tessera::args_writer::writeFile(argc == 2 ? argv[1] : nullptr,                      \
                                               NodeClass::Declaration::kParams, NodeClass::kNode); \
    }
#else
// The two undecorated entry points of a plug-in library. Creation never throws into the host.
#define TESSERA_PATTERN_ENTRY_POINTS(NodeClass)                                    \
    extern "C" TESSERA_EXPORT RixPattern* CreateRixPattern(const char* /*hint*/) { \
        try {                                                                      \
            return new (std::nothrow) NodeClass();                                 \
        } catch (...) {                                                            \
            return nullptr;                                                        \
        }                                                                          \
    }                                                                              \
    extern "C" TESSERA_EXPORT void DestroyRixPattern(RixPattern* pattern) { delete pattern; }
#endif
