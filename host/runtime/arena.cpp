/*
 * Hands out memory by moving an offset through a list of heap chunks, and takes it all back at
 * once by setting that offset to zero. Single blocks are not freed. A pool owns small arenas and
 * lends them through a free list, which takes them back empty. Nothing here locks, so an arena or
 * a pool serves one thread at a time.
 */
#include "arena.h"

#include <new>

namespace tessera::host {

namespace {
constexpr std::size_t kAlign = 16;
// Needs kAlign to be a power of two: 16 stays 16 and 17 becomes 32.
std::size_t roundUp(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
}  // namespace

void* Arena::allocate(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    bytes = roundUp(bytes);
    while (m_current < m_chunks.size()) {
        Chunk& c = m_chunks[m_current];
        if (m_used + bytes <= c.size) {
            void* p = c.data.get() + m_used;
            m_used += bytes;
            return p;
        }
        // The tail of a chunk too full for the request stays unused until reset().
        ++m_current;
        m_used = 0;
    }
    // An arena of the pool starts at 1 KiB, then takes 2 KiB, 4 KiB and so on up to 64 KiB.
    std::size_t next = m_chunks.empty() ? m_chunkBytes : 2 * m_chunks.back().size;
    if (next > m_maxChunkBytes) next = m_maxChunkBytes;
    const std::size_t size = bytes > next ? bytes : next;
    // operator new[] of unsigned char is aligned for any fundamental type (16 on x86-64).
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size]);
    if (!data) return nullptr;
    try {
        m_chunks.push_back(Chunk{std::move(data), size});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    m_current = m_chunks.size() - 1;
    m_used = bytes;
    return m_chunks.back().data.get();
}

void Arena::reset() {
    m_current = 0;
    m_used = 0;
}

std::size_t Arena::bytesInUse() const {
    std::size_t n = m_used;
    // Chunks already passed count in full, skipped tails included.
    for (std::size_t k = 0; k < m_current && k < m_chunks.size(); ++k) n += m_chunks[k].size;
    return n;
}

std::size_t Arena::bytesReserved() const {
    std::size_t n = 0;
    for (const Chunk& c : m_chunks) n += c.size;
    return n;
}

std::size_t ArenaPool::bytesReserved() const {
    std::size_t n = 0;
    for (const auto& a : m_arenas) n += a->bytesReserved();
    return n;
}

Arena* ArenaPool::acquire() {
    try {
        if (m_free.empty()) {
            // Override scopes nest as deep as a network's chain: each starts small.
            m_arenas.push_back(
                std::make_unique<Arena>(std::size_t(1) << 10, std::size_t(64) << 10));
            m_free.reserve(m_arenas.size());
            return m_arenas.back().get();
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Arena* a = m_free.back();
    m_free.pop_back();
    return a;
}

void ArenaPool::release(Arena* arena) {
    arena->reset();
    m_free.push_back(arena);  // capacity reserved in acquire(): cannot throw
}

void ArenaPool::reset() {
    // Without this, an arena that was already free would be listed twice.
    m_free.clear();
    for (auto& a : m_arenas) {
        a->reset();
        m_free.push_back(a.get());
    }
}

}  // namespace tessera::host
