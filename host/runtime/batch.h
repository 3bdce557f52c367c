// Evaluation of a network on one batch of points: the shading contexts nodes receive, lazy and
// memoised evaluation of upstream nodes, override contexts with named values.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "arena.h"
#include "network.h"
#include "spaces.h"

namespace tessera::host {

// A named primitive variable carried by the points: 1 float or 3 floats per point.
struct PrimVar {
    RtUString name;
    int components = 1;
    std::vector<float> values;
};

// The trait bits and shading mode of a batch that the camera sees directly. An indirect batch
// (one that a bounce or a lookup from elsewhere shades) carries neither.
inline constexpr int kDirectTraits = 0b101;
inline constexpr int kDirectShadingMode = 3;

// The geometry of one batch, in current space.
struct BatchPoints {
    int count = 0;
    std::vector<RtPoint3> P;
    std::vector<float> radius;
    std::vector<RtPoint3> Po;
    std::vector<RtFloat2> st;
    std::vector<float> stRadius;
    std::vector<PrimVar> primvars;
    int traits = kDirectTraits;
    int shadingMode = kDirectShadingMode;

    // Sizes every array for n points (keeping capacity, so no allocation once warm).
    void resize(int n);
    void setIndirect(bool indirect) {
        traits = indirect ? 0 : kDirectTraits;
        shadingMode = indirect ? 0 : kDirectShadingMode;
    }
};

// The default a node passed with an input it evaluated, as numbers (ints, floats, three per
// colour or point) or text; absent when it passed none.
struct DefaultSeen {
    bool present = false;
    std::vector<float> numbers;
    std::string text;
};

// Told of every input a node evaluates, with its default and whether it asked for one value per
// point. For inspecting nodes (tessera info), never set on a render.
class ParamReadObserver {
public:
    virtual ~ParamReadObserver() = default;
    virtual void read(int node, int id, bool perPoint, const DefaultSeen& dflt) = 0;
};

// What the network's nodes consume and the run requests: an output is "connected" when either
// reads it.
struct EvaluationPlan {
    const Network* network = nullptr;
    const Spaces* spaces = nullptr;
    std::vector<OutputRef> requests;
    std::vector<std::vector<std::uint8_t>> wanted;  // [node][param id]
    ParamReadObserver* observer = nullptr;          // single-threaded inspection only

    EvaluationPlan(const Network& net, std::vector<OutputRef> requests, const Spaces& spaces);
};

// The first node that returned a non-zero status in a batch, or that was not run because the
// run was cancelled.
struct NodeFailure {
    int node = -1;
    int status = 0;
    bool cancelled = false;
    // Non-zero when the batch's memory refused an allocation while the node ran: the size of the
    // last one refused, in bytes. The node failed for want of memory.
    std::size_t refusedBytes = 0;
    // An input of the failed node that had neither a value nor a default when the node asked
    // for it (-1: none): most likely why it failed.
    int missingParam = -1;
    explicit operator bool() const { return node >= 0; }
};

class Batch;

// Named values and memoised node results of one evaluation scope: the batch itself, or an
// override context. Lives in the batch arena.
struct Scope;
struct MemoEntry;

class NodeContext final : public RixShadingContext {
public:
    NodeContext(Batch* batch, int node, Scope* scope, bool isOverride = false);

    RixInterface* GetRixInterface(RixInterfaceId id) const override;

    RixSCDetail EvalParam(int id, int arrayIndex, RtUString const** result, RtUString const* dflt,
                          bool promote) const override;
    RixSCDetail EvalParam(int id, int arrayIndex, RtFloat3 const** result, RtFloat3 const* dflt,
                          bool promote) const override;
    RixSCDetail EvalParam(int id, int arrayIndex, RtColorRGB const** result, RtColorRGB const* dflt,
                          bool promote) const override;
    RixSCDetail EvalParam(int id, int arrayIndex, float const** result, float const* dflt,
                          bool promote) const override;
    RixSCDetail EvalParam(int id, int arrayIndex, int const** result, int const* dflt,
                          bool promote) const override;
    int GetParamInfo(int id, RixSCType* type, RixSCConnectionInfo* cinfo,
                     int* arraySize) const override;
    RixSCDetail GetBuiltinVar(BuiltinVar var, RtFloat3 const** result) const override;
    RixSCDetail GetBuiltinVar(BuiltinVar var, float const** result) const override;
    RixSCDetail GetPrimVar(RtUString name, RtFloat3 fill, RtFloat3 const** result,
                           float const** radius) const override;
    RixSCDetail GetPrimVar(RtUString name, RtFloat2 fill, RtFloat2 const** result,
                           float const** radius) const override;
    RixSCDetail GetPrimVar(RtUString name, float fill, float const** result,
                           float const** radius) const override;
    int Transform(TransformInterpretation interp, RtUString fromSpace, RtUString toSpace,
                  RtFloat3* values, float* radius) const override;
    void* AllocateBatchMemory(size_t count, size_t elementSize,
                              MemCategory category) const override;
    RixShadingContext* CreateOverrideContext() const override;
    int SetNamedValue(RtUString name, int count, const float* values,
                      const void* reserved) override;

private:
    template <class T>
    RixSCDetail eval(int id, int arrayIndex, const T** result, const T* dflt, bool promote,
                     bool (*fits)(RixSCType)) const;
    template <class T>
    const T* fill(const T& value) const;

    Batch* m_batch;
    int m_node;
    Scope* m_scope;
    bool m_isOverride;  // made by CreateOverrideContext: the one kind that takes named values
};

class Batch {
public:
    // cancel, when set, stops the batch: no node runs once it reads true.
    Batch(const EvaluationPlan& plan, const BatchPoints& points, Arena& arena, ArenaPool& pool,
          const std::atomic<bool>* cancel = nullptr);

    // The record of output id of node k, evaluating the node in scope when it has not run there.
    // Null when the node failed or does not produce that output.
    const OutputSpec* output(Scope* scope, int node, int id);
    Scope* root() { return m_root; }
    // A scope below parent, for an override context; its evaluations allocate from an arena of
    // their own, emptied whenever the scope's named values change.
    Scope* newScope(Scope* parent);
    // Forgets the results computed in scope and in the scopes made below it, and their memory.
    void forget(Scope* scope);
    // Memory from the batch's own arena, valid until the batch ends.
    void* allocate(std::size_t count, std::size_t size);
    // count elements of size bytes from arena; null (and the refusal noted for the failure
    // report) when it has no more memory.
    void* allocateIn(Arena& arena, std::size_t count, std::size_t size);

    const EvaluationPlan& plan() const { return m_plan; }
    const BatchPoints& points() const { return m_points; }
    const NetworkNode& node(int k) const { return m_plan.network->node(k); }
    NodeFailure failure() const { return m_failure; }
    std::size_t refusedBytes() const { return m_refusedBytes; }  // the last refused allocation
    // Node k asked for input id, which had neither a value nor a default.
    void noteMissing(int k, int id) { m_missingNode = k, m_missingParam = id; }

private:
    // Node k's entry in scope, added when absent; null when there is no memory for it.
    MemoEntry* memo(Scope* scope, int k);
    // Runs node k in scope and records its result; its override scopes end with it.
    MemoEntry* run(Scope* scope, int k);
    // Gives back the scopes made below scope since keep was its newest.
    void releaseChildrenSince(Scope* scope, Scope* keep);

    const EvaluationPlan& m_plan;
    const BatchPoints& m_points;
    Arena& m_arena;
    ArenaPool& m_pool;
    const std::atomic<bool>* m_cancel;
    unsigned long m_refusals = 0;                 // allocations refused so far
    std::size_t m_refusedBytes = 0;               // the size of the last one
    int m_missingNode = -1, m_missingParam = -1;  // the last input asked for without a value
    Scope* m_root;
    NodeFailure m_failure;
};

}  // namespace tessera::host
