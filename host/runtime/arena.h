// Bump allocation for one batch. Chunks are kept from batch to batch, so after the first few
// batches a thread allocates nothing from the heap.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tessera::host {

class Arena {
public:
    // Chunks start at chunkBytes and double, up to maxChunkBytes, as the arena fills: an arena
    // that holds little (one layer of one point) holds a small chunk. An allocation larger than
    // that has a chunk of its own size.
    explicit Arena(std::size_t chunkBytes = std::size_t(1) << 20, std::size_t maxChunkBytes = 0)
        : m_chunkBytes(chunkBytes), m_maxChunkBytes(maxChunkBytes ? maxChunkBytes : chunkBytes) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // 16-byte aligned memory, valid until reset(). Null for zero bytes, or when the system has no
    // more memory: callers report that rather than throw through a plug-in.
    void* allocate(std::size_t bytes);
    // Forgets every allocation; keeps the memory for the next batch.
    void reset();
    std::size_t bytesInUse() const;
    std::size_t bytesReserved() const;  // what its chunks hold, in use or not

private:
    struct Chunk {
        std::unique_ptr<unsigned char[]> data;
        std::size_t size = 0;
    };
    std::vector<Chunk> m_chunks;
    std::size_t m_current = 0;  // index of the chunk being filled
    std::size_t m_used = 0;     // bytes used in it
    std::size_t m_chunkBytes;
    std::size_t m_maxChunkBytes;
};

// Arenas lent to scopes that are emptied and refilled many times within one batch (one per layer
// of an override context), so that a batch needs the memory of one layer, not of all of them.
// Arenas come back by release(), or all at once by reset() when the batch is over.
class ArenaPool {
public:
    Arena* acquire();  // null when the system has no more memory
    void release(Arena* arena);
    void reset();
    std::size_t bytesReserved() const;

private:
    std::vector<std::unique_ptr<Arena>> m_arenas;
    std::vector<Arena*> m_free;
};

}  // namespace tessera::host
