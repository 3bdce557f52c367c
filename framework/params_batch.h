// The inputs of a block for one batch, unpacked into the generator's parameter struct: each entry
// bound to a field with into() fills it, an input read per batch once, an input read per point at
// every at(i). This is all the unpacking a generator needs when its inputs map to fields one to
// one; what a generator derives per batch (a metric from its code, a seed as a float) it adds in
// its own batch type, built on this one.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "inputs.h"
#include "param_decl.h"

namespace tessera {

template <class Block, class P>
class ParamsBatch {
    using Bindings = std::decay_t<decltype(Block::kParams.bindings)>;
    static constexpr std::size_t kBindings = std::tuple_size<Bindings>::value;
    template <std::size_t K>
    using BindingAt = std::tuple_element_t<K, Bindings>;

public:
    explicit ParamsBatch(const InputView<Block>& in) {
        read(in, std::make_index_sequence<kBindings>{});
    }

    // Point i's parameters: the batch's values with point i's per-point values over them.
    P at(int i) const {
        P p = m_uniform;
        fill(p, i, std::make_index_sequence<kBindings>{});
        return p;
    }

    // The values every point shares, for a generator to complete per batch.
    P& uniform() { return m_uniform; }
    const P& uniform() const { return m_uniform; }

private:
    template <std::size_t... K>
    void read(const InputView<Block>& in, std::index_sequence<K...>) {
        (readOne<K>(in), ...);
    }
    template <std::size_t K>
    void readOne(const InputView<Block>& in) {
        using B = BindingAt<K>;
        static_assert(std::is_same<typename B::Params, P>::value,
                      "every bound entry of the block fills a field of the same struct");
        constexpr B b = std::get<K>(Block::kParams.bindings);
        const auto* values = in.template valuesAt<typename B::Value>(b.id);
        if constexpr (B::kEval == Eval::Uniform)
            b.field.of(m_uniform) = static_cast<typename B::Type>(values[0]);
        else
            m_perPoint[K] = values;
    }

    template <std::size_t... K>
    void fill(P& p, int i, std::index_sequence<K...>) const {
        (fillOne<K>(p, i), ...);
    }
    template <std::size_t K>
    void fillOne(P& p, int i) const {
        using B = BindingAt<K>;
        if constexpr (B::kEval == Eval::Varying) {
            constexpr B b = std::get<K>(Block::kParams.bindings);
            b.field.of(p) = static_cast<typename B::Type>(
                static_cast<const typename B::Value*>(m_perPoint[K])[i]);
        }
    }

    P m_uniform{};
    std::array<const void*, kBindings> m_perPoint{};
};

}  // namespace tessera
