// A node's inputs evaluated for one batch, read by their declared entries: the entry's type gives
// the value type, and its evaluation mode decides whether it reads as one value or one per point.
#pragma once

#include <array>
#include <type_traits>

#include "param_decl.h"
#include "rix/shading.h"

namespace tessera {

namespace detail {
template <const auto& E>
using EntryOf = std::remove_cv_t<std::remove_reference_t<decltype(E)>>;
}  // namespace detail

// The evaluated inputs of Owner's parameters (Owner::kParams): a whole node's, or one block's
// inside them. values[id] is the array of the node's parameter id, and Owner's parameters start
// at id first.
template <class Owner>
class InputView {
public:
    InputView(const RixShadingContext* ctx, const void* const* values, int first = 0)
        : m_ctx(ctx), m_values(values), m_first(first) {}

    // numPts values of a per-point input.
    template <const auto& E>
    const typename detail::EntryOf<E>::Value* varying() const {
        static_assert(detail::EntryOf<E>::kEval == Eval::Varying,
                      "this input is read once per batch: use uniform<>()");
        return values<E>();
    }

    // The one value of a per-batch input.
    template <const auto& E>
    typename detail::EntryOf<E>::Value uniform() const {
        static_assert(detail::EntryOf<E>::kEval == Eval::Uniform,
                      "this input is read per point: use varying<>()");
        return values<E>()[0];
    }

    // Whether a downstream connection feeds the input, rather than a constant or the default.
    template <const auto& E>
    bool connected() const {
        RixSCType type = E[0].type;
        RixSCConnectionInfo cinfo = k_RixSCDefaultValue;
        m_ctx->GetParamInfo(id<E>(), &type, &cinfo);
        return cinfo == k_RixSCNetworkValue;
    }

    // The inputs of a block of Owner's parameters (Block::kParams, found by its first name).
    template <class Block>
    InputView<Block> block() const {
        constexpr int offset = paramId(Owner::kParams, Block::kParams[0].name);
        static_assert(containsAt(Owner::kParams, offset, Block::kParams),
                      "the block's parameters must appear in the table as the block declares them");
        return InputView<Block>(m_ctx, m_values, m_first + offset);
    }

    // The id of E in the node's table, for the node's own evaluations of it.
    template <const auto& E>
    int id() const {
        return m_first + idOf<Owner, E>;
    }

    const RixShadingContext* context() const { return m_ctx; }

    // The values of the parameter at id in Owner's table, as T: for reads driven by a table's
    // bindings (framework/params_batch.h), whose types the bindings carry.
    template <class T>
    const T* valuesAt(int id) const {
        return static_cast<const T*>(m_values[m_first + id]);
    }

private:
    template <const auto& E>
    const typename detail::EntryOf<E>::Value* values() const {
        return static_cast<const typename detail::EntryOf<E>::Value*>(m_values[id<E>()]);
    }

    const RixShadingContext* m_ctx;
    const void* const* m_values;
    int m_first;
};

namespace detail {
template <std::size_t N>
struct InputStorage {
    std::array<const void*, N> storage{};
};
}  // namespace detail

// A whole node's evaluated inputs: the storage (one array pointer per parameter id, filled by
// evaluate(id) at construction) and the view over it. Not copyable, as the view points into it.
template <class Decl>
class Inputs : private detail::InputStorage<kParamCount<decltype(Decl::kParams)>>,
               public InputView<Decl> {
public:
    template <class Evaluate>
    Inputs(const RixShadingContext* ctx, const Evaluate& evaluate)
        : InputView<Decl>(ctx, this->storage.data()) {
        for (std::size_t k = 0; k < this->storage.size(); ++k)
            this->storage[k] = evaluate(static_cast<int>(k));
    }
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;
};

}  // namespace tessera
