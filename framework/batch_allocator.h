// Arrays for one shading batch, from the host's batch memory.
#pragma once

#include <cstddef>
#include <new>

#include "rix/shading.h"

namespace tessera {

class BatchAllocator {
public:
    explicit BatchAllocator(const RixShadingContext* ctx) : m_ctx(ctx) {}

    // n elements of T, valid until the batch ends; null for n <= 0 without asking the host, and
    // null when the host has no more memory: for scratch a node can do without.
    template <class T>
    T* get(int n) const {
        static_assert(sizeof(T) == 4 || sizeof(T) == 12 || sizeof(T) == 16 || sizeof(T) == 8,
                      "batch arrays hold floats, pairs, triples or output records");
        if (n <= 0) return nullptr;
        return static_cast<T*>(m_ctx->AllocateBatchMemory(static_cast<std::size_t>(n), sizeof(T),
                                                          RixShadingContext::k_BatchMemory));
    }
    // n elements of T that the node cannot do without: throws std::bad_alloc when the host has no
    // more memory, which Pattern turns into the node's failure status (nothing is written through
    // a missing array). Null for n <= 0.
    template <class T>
    T* require(int n) const {
        T* p = get<T>(n);
        if (n > 0 && !p) throw std::bad_alloc();
        return p;
    }
    // The arrays a node cannot do without, by what they hold (require).
    float* floats(int n) const { return require<float>(n); }
    RtFloat3* triples(int n) const { return require<RtFloat3>(n); }
    RtColorRGB* colors(int n) const { return require<RtColorRGB>(n); }
    OutputSpec* records(int n) const { return require<OutputSpec>(n); }

private:
    const RixShadingContext* m_ctx;
};

static_assert(sizeof(OutputSpec) == 16, "an output record is id, detail and pointer");

}  // namespace tessera
