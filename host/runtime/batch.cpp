/*
 * Evaluates a shading network lazily over one batch of points. A request for an output runs its
 * node unless the scope already remembers the result; the node then asks its context for inputs,
 * which requests upstream outputs in the same scope, so the recursion follows the connections. An
 * override context opens a child scope with named values and a borrowed arena, where upstream
 * nodes run again and see those values. All scopes share the batch's points, its count of refused
 * allocations and its first failure. Plan, points, arena and pool must outlive the batch.
 */
#include "batch.h"

#include <cstring>
#include <limits>
#include <new>

namespace tessera::host {

// Sizes only the primvars already listed: 100 points with 3 components get 300 floats. Growth can
// move an array, so pointers taken earlier may dangle.
void BatchPoints::resize(int n) {
    count = n;
    const auto size = static_cast<std::size_t>(n);
    P.resize(size);
    radius.resize(size);
    Po.resize(size);
    st.resize(size);
    stRadius.resize(size);
    for (PrimVar& pv : primvars) pv.values.resize(size * static_cast<std::size_t>(pv.components));
}

// Starts from what the nodes consume and adds what the run requests. The plan keeps the addresses
// of net and sp, so both must outlive it.
EvaluationPlan::EvaluationPlan(const Network& net, std::vector<OutputRef> reqs, const Spaces& sp)
    : network(&net), spaces(&sp), requests(std::move(reqs)) {
    wanted.resize(static_cast<std::size_t>(net.size()));
    for (int k = 0; k < net.size(); ++k) wanted[static_cast<std::size_t>(k)] = net.node(k).consumed;
    for (const OutputRef& r : requests) {
        const NetworkNode& n = net.node(r.node);
        auto& w = wanted[static_cast<std::size_t>(r.node)];
        w[static_cast<std::size_t>(r.id)] = 1;
        // With the struct at id 4 and its end marker at id 7, ids 5 and 6 are marked. The walk
        // stops only at the marker, so the table must hold one.
        if (n.table[r.id].type == k_RixSCStructBegin)  // a requested struct wants its members
            for (int m = r.id + 1; n.table[m].type != k_RixSCStructEnd; ++m)
                w[static_cast<std::size_t>(m)] = 1;
    }
}

// --- scopes --------------------------------------------------------------------------------

struct NamedValue {
    RtUString name;
    int count = 0;
    float* values = nullptr;
    NamedValue* next = nullptr;
};

// One node's result in one scope. A failed node ends as Done too, without outputs, so the next
// reader does not run it again.
struct MemoEntry {
    enum State : unsigned char { NotRun, Running, Done };
    int node = -1;  // -1: a free slot of the table
    State state = NotRun;
    int status = 0;
    int numOutputs = 0;
    OutputSpec* outputs = nullptr;
};

// For an override scope, home is the parent's arena, so the scope and its named values survive
// when arena is emptied. For the root both are the batch arena.
struct Scope {
    const Scope* parent = nullptr;
    NamedValue* values = nullptr;
    // The nodes evaluated in this scope, in an open-addressing table in the scope's own arena: its
    // size follows what the scope evaluates, not the network's size, so that override scopes
    // nested down a long chain each hold a few entries.
    MemoEntry* memo = nullptr;
    std::size_t capacity = 0;  // a power of two, or 0 before the first node
    std::size_t used = 0;
    Arena* arena = nullptr;       // what nodes evaluated in this scope allocate from
    Arena* home = nullptr;        // where the scope itself and its named values live
    Scope* firstChild = nullptr;  // scopes made by nodes evaluated in this one
    Scope* nextSibling = nullptr;

    // Searches from the inside out, so a nested override hides an outer value of the same name.
    const NamedValue* find(RtUString name) const {
        for (const Scope* s = this; s; s = s->parent)
            for (const NamedValue* v = s->values; v; v = v->next)
                if (v->name == name) return v;
        return nullptr;
    }
};

namespace {
std::size_t slotOf(int node, std::size_t capacity) {
    // The multiplication spreads neighbouring node numbers; the mask replaces a modulo, which
    // works only for a power of two.
    return (static_cast<std::size_t>(node) * 0x9E3779B97F4A7C15ull >> 17) & (capacity - 1);
}
}  // namespace

void* Batch::allocateIn(Arena& arena, std::size_t count, std::size_t size) {
    // An empty request is not a refusal, so a batch without points does not look short of memory.
    if (count == 0 || size == 0) return nullptr;
    // Dividing finds an overflow without causing it: with a 64-bit size_t, 2^61 elements of 16
    // bytes would wrap to 0, but they exceed the limit of 2^60 - 1 and are refused.
    void* p = count > std::numeric_limits<std::size_t>::max() / size ? nullptr
                                                                     : arena.allocate(count * size);
    if (!p) {
        ++m_refusals;
        m_refusedBytes = count > std::numeric_limits<std::size_t>::max() / size
                             ? std::numeric_limits<std::size_t>::max()
                             : count * size;
    }
    return p;
}

// Adding another node may move the table, so a returned entry must not be used after an evaluation
// in the same scope.
MemoEntry* Batch::memo(Scope* scope, int node) {
    const auto find = [scope, node] {
        // Linear probing ends at the node or at a free slot, and the load limit below keeps some
        // slots free.
        std::size_t s = slotOf(node, scope->capacity);
        while (scope->memo[s].node >= 0 && scope->memo[s].node != node)
            s = (s + 1) & (scope->capacity - 1);
        return &scope->memo[s];
    };
    // A known node is returned before the growth test, so finding it again needs no memory and
    // cannot fail.
    if (scope->capacity > 0 && find()->node == node) return find();
    // Keeps the table at most three quarters full: 8 slots take 6 nodes, and the seventh doubles
    // them to 16.
    if (4 * (scope->used + 1) > 3 * scope->capacity) {
        const std::size_t grown = scope->capacity ? 2 * scope->capacity : 8;
        auto* table = static_cast<MemoEntry*>(allocateIn(*scope->arena, grown, sizeof(MemoEntry)));
        if (!table) return nullptr;
        // Arena memory may hold bytes from an earlier use, and probing relies on -1 in the free
        // slots.
        for (std::size_t k = 0; k < grown; ++k) new (&table[k]) MemoEntry();
        for (std::size_t k = 0; k < scope->capacity; ++k) {
            const MemoEntry& e = scope->memo[k];
            if (e.node < 0) continue;
            std::size_t s = slotOf(e.node, grown);
            while (table[s].node >= 0) s = (s + 1) & (grown - 1);
            // Entries move in whatever state they are, Running included: a node can still be
            // computing while its upstream nodes are added.
            table[s] = e;
        }
        scope->memo = table;  // the old table stays in the arena until the scope is emptied
        scope->capacity = grown;
    }
    MemoEntry* e = find();
    e->node = node;
    ++scope->used;
    return e;
}

// --- batch ---------------------------------------------------------------------------------

Batch::Batch(const EvaluationPlan& plan, const BatchPoints& points, Arena& arena, ArenaPool& pool,
             const std::atomic<bool>* cancel)
    : m_plan(plan),
      m_points(points),
      m_arena(arena),
      m_pool(pool),
      m_cancel(cancel),
      m_root(newScope(nullptr)) {}

void* Batch::allocate(std::size_t count, std::size_t size) {
    return allocateIn(m_arena, count, size);
}

// The scope record goes into the parent's arena and its results into one from the pool, so
// emptying the latter leaves the scope usable. Without a parent this makes the root, which works
// directly in the batch arena.
Scope* Batch::newScope(Scope* parent) {
    Arena& home = parent ? *parent->arena : m_arena;
    void* scopeMemory = allocateIn(home, 1, sizeof(Scope));
    Arena* arena = parent && scopeMemory ? m_pool.acquire() : &m_arena;
    if (!arena) {
        ++m_refusals;
        m_refusedBytes = sizeof(Arena);
    }
    if (!scopeMemory || !arena) return nullptr;
    auto* scope = new (scopeMemory) Scope();
    scope->parent = parent;
    scope->arena = arena;
    scope->home = &home;
    if (parent) {
        // Newest first, the order releaseChildrenSince() relies on.
        scope->nextSibling = parent->firstChild;
        parent->firstChild = scope;
    }
    return scope;
}

// Named values stay, so the scope can be evaluated again at once. Override contexts made below it
// end here.
void Batch::forget(Scope* scope) {
    // The scopes below live in this scope's arena and their arenas are lent from the pool.
    for (Scope* child = scope->firstChild; child; child = child->nextSibling) {
        // Depth first, because the child's own children are recorded in the arena that this call
        // empties.
        forget(child);
        m_pool.release(child->arena);
    }
    scope->firstChild = nullptr;
    // The batch arena also holds the root scope and memory from allocate(), so it is not emptied
    // here.
    if (scope->arena != &m_arena) scope->arena->reset();
    scope->memo = nullptr;  // it lived in the arena just emptied
    scope->capacity = scope->used = 0;
}

// Takes scopes off the head of the list until keep is reached; a null keep releases them all.
// Their records stay in the parent's arena, so child can still be read once it is unlinked.
void Batch::releaseChildrenSince(Scope* scope, Scope* keep) {
    while (scope->firstChild && scope->firstChild != keep) {
        Scope* child = scope->firstChild;
        scope->firstChild = child->nextSibling;
        forget(child);
        m_pool.release(child->arena);
    }
}

// On null, eval() falls back on the caller's default. The first failure is the one kept, so a
// failed upstream node is reported and not the node that failed after it.
const OutputSpec* Batch::output(Scope* scope, int k, int id) {
    MemoEntry* e = memo(scope, k);
    if (!e) {  // no memory to remember the node by: it cannot run
        if (!m_failure) m_failure = {k, 1, false, m_refusedBytes};
        return nullptr;
    }
    if (e->state == MemoEntry::Running) return nullptr;  // a cycle; finalize() rules these out
    if (e->state == MemoEntry::NotRun) {
        // Tested only before a node starts: one under way completes its compute, and results
        // already remembered are still served.
        if (m_cancel && m_cancel->load(std::memory_order_relaxed)) {
            if (!m_failure) m_failure = {k, 0, true};
            return nullptr;
        }
        // Without this mark, a request that leads back to this node would recurse without end.
        e->state = MemoEntry::Running;
        e = run(scope, k);
    }
    for (int r = 0; r < e->numOutputs; ++r)
        if (e->outputs[r].paramId == id)
            return e->outputs[r].detail != k_RixSCInvalidDetail && e->outputs[r].value
                       ? &e->outputs[r]
                       : nullptr;
    return nullptr;
}

MemoEntry* Batch::run(Scope* scope, int k) {
    const NetworkNode& n = node(k);
    NodeContext ctx(this, k, scope);
    int numOutputs = 0;
    OutputSpec* outputs = nullptr;
    n.runs.fetch_add(1, std::memory_order_relaxed);
    Scope* const olderChild = scope->firstChild;
    // Compared after the compute to tell whether memory was refused meanwhile, to this node or to
    // one it evaluated.
    const unsigned long refusals = m_refusals;
    // Named values set meanwhile go to override contexts, whose scopes are their own, so the
    // node's entry is still its own; upstream nodes run meanwhile may have moved it, so it is
    // looked up again (it is there: the table only grows).
    const int status = n.object->ComputeOutputParams(&ctx, &numOutputs, &outputs, nullptr);
    // What the node evaluated through override contexts served its compute only.
    releaseChildrenSince(scope, olderChild);
    MemoEntry* e = memo(scope, k);
    e->state = MemoEntry::Done;
    e->status = status;
    // A failure, or success without an array, leaves a count of 0, so output() has nothing to
    // scan.
    e->numOutputs = status == 0 && outputs ? numOutputs : 0;
    e->outputs = status == 0 ? outputs : nullptr;
    // Only the last missing input is remembered, and upstream runs may have replaced it, so it is
    // reported only when it belongs to this node.
    if (status != 0 && !m_failure)
        m_failure = {k, status, false, m_refusals != refusals ? m_refusedBytes : 0,
                     m_missingNode == k ? m_missingParam : -1};
    return e;
}

// --- node context --------------------------------------------------------------------------

NodeContext::NodeContext(Batch* batch, int node, Scope* scope, bool isOverride)
    : m_batch(batch), m_node(node), m_scope(scope), m_isOverride(isOverride) {
    numPts = batch->points().count;
    scTraits = batch->points().traits;
    shadingMode = batch->points().shadingMode;
}

RixInterface* NodeContext::GetRixInterface(RixInterfaceId id) const {
    return m_batch->plan().network->host().GetRixInterface(id);
}

// Repeats one value for all points, in the arena of this context's scope, so callers can index it
// like a varying array.
template <class T>
const T* NodeContext::fill(const T& value) const {
    T* a = static_cast<T*>(
        m_batch->allocateIn(*m_scope->arena, static_cast<std::size_t>(numPts), sizeof(T)));
    if (a)
        for (int i = 0; i < numPts; ++i) a[i] = value;
    return a;  // null when memory ran out: the caller reports no value
}

namespace {
bool fitsInt(RixSCType t) { return t == k_RixSCInteger; }
bool fitsFloat(RixSCType t) { return t == k_RixSCFloat; }
bool fitsString(RixSCType t) { return t == k_RixSCString; }

template <class T>
const T* constantAt(const ParamValue& v, int element);
template <>
const int* constantAt<int>(const ParamValue& v, int e) {
    return &v.ints[static_cast<std::size_t>(e)];
}
template <>
const float* constantAt<float>(const ParamValue& v, int e) {
    return &v.floats[static_cast<std::size_t>(e)];
}
template <>
const RtUString* constantAt<RtUString>(const ParamValue& v, int e) {
    return &v.strings[static_cast<std::size_t>(e)];
}
// Triples are packed, so element 2 starts at float 6. The cast needs a type laid out as three
// floats without padding.
template <>
const RtFloat3* constantAt<RtFloat3>(const ParamValue& v, int e) {
    return reinterpret_cast<const RtFloat3*>(&v.floats[static_cast<std::size_t>(e) * 3]);
}
template <>
const RtColorRGB* constantAt<RtColorRGB>(const ParamValue& v, int e) {
    return reinterpret_cast<const RtColorRGB*>(&v.floats[static_cast<std::size_t>(e) * 3]);
}
DefaultSeen seen(const int* d) { return d ? DefaultSeen{true, {float(*d)}, {}} : DefaultSeen{}; }
DefaultSeen seen(const float* d) { return d ? DefaultSeen{true, {*d}, {}} : DefaultSeen{}; }
DefaultSeen seen(const RtFloat3* d) {
    return d ? DefaultSeen{true, {d->x, d->y, d->z}, {}} : DefaultSeen{};
}
DefaultSeen seen(const RtColorRGB* d) {
    return d ? DefaultSeen{true, {d->r, d->g, d->b}, {}} : DefaultSeen{};
}
DefaultSeen seen(const RtUString* d) {
    return d ? DefaultSeen{true, {}, d->CStr()} : DefaultSeen{};
}
}  // namespace

// Connected: the upstream array. Constant: the network's value. Unset, or an upstream output
// that is not produced: the caller's default. Promotion copies a single value to every point.
template <class T>
RixSCDetail NodeContext::eval(int id, int arrayIndex, const T** result, const T* dflt, bool promote,
                              bool (*fits)(RixSCType)) const {
    *result = nullptr;
    const NetworkNode& n = m_batch->node(m_node);
    // The declared type must match T before untyped values are cast to it.
    if (id < 0 || id >= n.numParams || n.table[id].access != k_RixSCInput ||
        !fits(n.table[id].type))
        return k_RixSCInvalidDetail;
    if (ParamReadObserver* o = m_batch->plan().observer) o->read(m_node, id, promote, seen(dflt));
    const ParamValue& v = n.params[static_cast<std::size_t>(id)];
    // A negative index means element 0, and negative elements mark an input that is not an array.
    // With 3 elements, index 3 is out of range and gets the default.
    const int element = arrayIndex < 0 ? 0 : arrayIndex;
    const bool inRange = v.elements < 0 ? element == 0 : element < v.elements;

    const T* single = dflt;
    if (inRange && v.kind == ParamValue::Connected) {
        const OutputLink& link = v.links[static_cast<std::size_t>(element)];
        // Evaluating in this context's own scope is what makes upstream nodes run again under an
        // override's named values.
        if (const OutputSpec* rec = m_batch->output(m_scope, link.node, link.output)) {
            const T* values = static_cast<const T*>(rec->value);
            if (rec->detail == k_RixSCVarying) {
                *result = values;
                // The upstream array is passed on without a copy even when promote is false, so
                // callers must check the detail.
                return k_RixSCVarying;
            }
            single = values;  // an upstream uniform value
        }
    } else if (inRange && v.kind == ParamValue::Constant) {
        single = constantAt<T>(v, element);
    }
    if (!single) {
        // An upstream node that produced nothing, or an index outside a set array, is not noted as
        // a missing input.
        if (!dflt && v.kind == ParamValue::Unset) m_batch->noteMissing(m_node, id);
        return k_RixSCInvalidDetail;
    }
    // The result points at existing storage: the default, the network's constant or the upstream
    // value. A default must therefore live as long as the result is read.
    if (!promote) {
        *result = single;
        return k_RixSCUniform;
    }
    *result = fill(*single);
    // With no points fill() returns null without a refusal, and the empty result still counts as
    // varying.
    return *result || numPts == 0 ? k_RixSCVarying : k_RixSCInvalidDetail;
}

RixSCDetail NodeContext::EvalParam(int id, int arrayIndex, RtUString const** result,
                                   RtUString const* dflt, bool promote) const {
    return eval(id, arrayIndex, result, dflt, promote, fitsString);
}
RixSCDetail NodeContext::EvalParam(int id, int arrayIndex, RtFloat3 const** result,
                                   RtFloat3 const* dflt, bool promote) const {
    return eval(id, arrayIndex, result, dflt, promote, isTriple);
}
RixSCDetail NodeContext::EvalParam(int id, int arrayIndex, RtColorRGB const** result,
                                   RtColorRGB const* dflt, bool promote) const {
    return eval(id, arrayIndex, result, dflt, promote, isTriple);
}
RixSCDetail NodeContext::EvalParam(int id, int arrayIndex, float const** result, float const* dflt,
                                   bool promote) const {
    return eval(id, arrayIndex, result, dflt, promote, fitsFloat);
}
RixSCDetail NodeContext::EvalParam(int id, int arrayIndex, int const** result, int const* dflt,
                                   bool promote) const {
    return eval(id, arrayIndex, result, dflt, promote, fitsInt);
}

// Answers from the network and the plan without running a node. A bad id returns 1 and leaves the
// results untouched.
int NodeContext::GetParamInfo(int id, RixSCType* type, RixSCConnectionInfo* cinfo,
                              int* arraySize) const {
    const NetworkNode& n = m_batch->node(m_node);
    if (id < 0 || id >= n.numParams) return 1;
    const RixSCParamInfo& info = n.table[id];
    const ParamValue& v = n.params[static_cast<std::size_t>(id)];
    if (type) *type = info.type;
    if (cinfo) {
        if (info.access == k_RixSCOutput)
            *cinfo = m_batch->plan()
                             .wanted[static_cast<std::size_t>(m_node)][static_cast<std::size_t>(id)]
                         ? k_RixSCNetworkValue
                         : k_RixSCDefaultValue;
        else
            *cinfo = v.kind == ParamValue::Connected  ? k_RixSCNetworkValue
                     : v.kind == ParamValue::Constant ? k_RixSCParameterList
                                                      : k_RixSCDefaultValue;
    }
    // An array declared with 4 elements reports 7 when 7 were set, and 4 when left unset.
    if (arraySize)
        *arraySize =
            info.arraySize < 0 ? -1 : (v.kind != ParamValue::Unset ? v.elements : info.arraySize);
    return 0;
}

RixSCDetail NodeContext::GetBuiltinVar(BuiltinVar var, RtFloat3 const** result) const {
    const BatchPoints& pts = m_batch->points();
    *result = var == k_P ? pts.P.data() : var == k_Po ? pts.Po.data() : nullptr;
    // data() may be null for an empty vector, so a batch without points is judged by var.
    return *result || (numPts == 0 && (var == k_P || var == k_Po)) ? k_RixSCVarying
                                                                   : k_RixSCInvalidDetail;
}

RixSCDetail NodeContext::GetBuiltinVar(BuiltinVar var, float const** result) const {
    *result = var == k_PRadius ? m_batch->points().radius.data() : nullptr;
    return var == k_PRadius ? k_RixSCVarying : k_RixSCInvalidDetail;
}

namespace {
// The component count must match as well, since callers read the floats as triples or singles on
// the strength of it.
const PrimVar* findPrimVar(const BatchPoints& pts, RtUString name, int components) {
    for (const PrimVar& pv : pts.primvars)
        if (pv.name == name && pv.components == components) return &pv;
    return nullptr;
}
}  // namespace

RixSCDetail NodeContext::GetPrimVar(RtUString name, RtFloat3 fill, RtFloat3 const** result,
                                    float const** radius) const {
    const BatchPoints& pts = m_batch->points();
    if (radius) *radius = pts.radius.data();
    if (const PrimVar* pv = findPrimVar(pts, name, 3)) {
        *result = reinterpret_cast<const RtFloat3*>(pv->values.data());
        return k_RixSCVarying;
    }
    *result = this->fill(fill);
    // The caller still gets an array, holding the fill value; the detail tells that the points
    // carry no such variable.
    return k_RixSCInvalidDetail;
}

RixSCDetail NodeContext::GetPrimVar(RtUString name, RtFloat2 fill, RtFloat2 const** result,
                                    float const** radius) const {
    const BatchPoints& pts = m_batch->points();
    // This is the only pair served: primvars are not searched for two components.
    if (name == Rix::k_st) {
        *result = pts.st.data();
        if (radius) *radius = pts.stRadius.data();
        return k_RixSCVarying;
    }
    if (radius) *radius = pts.stRadius.data();
    *result = this->fill(fill);
    return k_RixSCInvalidDetail;
}

RixSCDetail NodeContext::GetPrimVar(RtUString name, float fill, float const** result,
                                    float const** radius) const {
    const BatchPoints& pts = m_batch->points();
    if (radius) *radius = pts.radius.data();
    // Named values come before the points' own variables, so an override can replace one. Only the
    // first float is used, and it is repeated for every point although the detail is uniform.
    if (const NamedValue* v = m_scope->find(name)) {
        *result = this->fill(v->values[0]);
        return k_RixSCUniform;
    }
    if (const PrimVar* pv = findPrimVar(pts, name, 1)) {
        *result = pv->values.data();
        return k_RixSCVarying;
    }
    *result = this->fill(fill);
    return k_RixSCInvalidDetail;
}

int NodeContext::Transform(TransformInterpretation interp, RtUString fromSpace, RtUString toSpace,
                           RtFloat3* values, float* radius) const {
    const Spaces& spaces = *m_batch->plan().spaces;
    Matrix4 from, to;
    if (!spaces.toWorld(fromSpace, &from) || !spaces.toWorld(toSpace, &to)) return 1;
    // Applies from, into world space, and then the inverse of to, out of it.
    const Matrix4 m = to.inverse() * from;
    // Null values turn the call into a test of whether both spaces are known; radius is then left
    // alone.
    if (!values) return 0;
    if (interp == k_AsPoints)
        m.transformPoints(values, numPts);
    else if (interp == k_AsVectors)
        m.transformVectors(values, numPts);
    else
        m.transformNormals(values, numPts);
    if (radius) {
        const float s = static_cast<float>(m.linearScale());
        for (int i = 0; i < numPts; ++i) radius[i] *= s;
    }
    return 0;
}

void* NodeContext::AllocateBatchMemory(size_t count, size_t elementSize, MemCategory) const {
    return m_batch->allocateIn(*m_scope->arena, count, elementSize);
}

// Everything read or allocated through an override context lives until its next SetNamedValue,
// which empties its scope: a node layering its upstream network a billion times needs the memory of
// one layer.
RixShadingContext* NodeContext::CreateOverrideContext() const {
    // The new context keeps this node's number, so it reads the same inputs through the child
    // scope. It lives in this scope's arena and survives when the child's is emptied. If its
    // memory is refused, the child scope stays linked and its arena goes back when the running
    // node ends.
    Scope* scope = m_batch->newScope(m_scope);
    void* mem = scope ? m_batch->allocateIn(*m_scope->arena, 1, sizeof(NodeContext)) : nullptr;
    return mem ? new (mem) NodeContext(m_batch, m_node, scope, true) : nullptr;
}

int NodeContext::SetNamedValue(RtUString name, int count, const float* values, const void*) {
    if (!m_isOverride || count <= 0 || !values) return 1;
    // Looks in this scope alone, so an outer override's value of the same name stays as it was.
    NamedValue* v = m_scope->values;
    while (v && v->name != name) v = v->next;
    if (!v) {
        // Taken from home, because forget() below empties the scope's own arena.
        void* mem = m_batch->allocateIn(*m_scope->home, 1, sizeof(NamedValue));
        if (!mem) return 1;
        v = new (mem) NamedValue();
        v->name = name;
        v->next = m_scope->values;
        m_scope->values = v;
    }
    // A count no larger than the last one overwrites the floats in place, so changing a value
    // layer after layer takes no more memory.
    if (v->count < count) {
        auto* grown = static_cast<float*>(
            m_batch->allocateIn(*m_scope->home, static_cast<std::size_t>(count), sizeof(float)));
        if (!grown) return 1;
        v->values = grown;
    }
    v->count = count;
    // Must come before forget(): values may point to a result in the arena that it empties.
    std::memcpy(v->values, values, static_cast<std::size_t>(count) * sizeof(float));
    // Results computed under the old value would be stale.
    m_batch->forget(m_scope);
    return 0;
}

}  // namespace tessera::host
