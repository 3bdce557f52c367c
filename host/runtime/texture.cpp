/*
 * Forwards texture calls to a backend that is created on first use and then shared by all callers.
 * The first open, release or lookup goes through backend(), which tries the load once under the
 * mutex and publishes the result through an atomic pointer, so later calls take no lock. If
 * loading failed, opens and lookups return status 1. A search path set before the load is kept and
 * handed over when the backend is made.
 */
#include "texture.h"

#include <cstdlib>

#include "image_library.h"
#include "plugin.h"

namespace tessera::host {

namespace {

constexpr const char* kMapId = "_MAPID_";
// Zero-based tiles "_u0_v0", which OpenImageIO does not name: the image library lists the folder.
constexpr const char* kZeroBasedTile = "_u<u>_v<v>";

}  // namespace

TextureService::TextureService(RixMessages* messages) : m_messages(messages) {}

TextureService::~TextureService() = default;

void TextureService::setSearchPath(std::vector<std::string> folders) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_searchPath = std::move(folders);
    if (m_backend) m_backend->setSearchPath(m_searchPath);
}

TextureBackend* TextureService::backend() {
    if (TextureBackend* ready = m_ready.load(std::memory_order_acquire)) return ready;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A failed load is remembered too: later calls get null here instead of loading and logging
    // again.
    if (m_tried) return m_backend.get();
    m_tried = true;
    try {
        m_backend = imageLibrary().textures(m_messages);
        m_backend->setSearchPath(m_searchPath);
        // Published only after the search path is set, so a thread that takes the lock-free path
        // sees a configured backend.
        m_ready.store(m_backend.get(), std::memory_order_release);
    } catch (const Error& e) {  // told once; every texture then fails to open
        if (m_messages) m_messages->LogMessage("no textures: %s", e.what());
    }
    return m_backend.get();
}

// Only the first token is replaced: "wood_MAPID_.tex" becomes "wood<UDIM>.tex" or
// "wood_<UVTILE>.tex", the latter putting back an underscore the token consumed.
std::string TextureService::atlasPattern(const std::string& name, int atlasStyle) {
    const std::size_t at = name.find(kMapId);
    if (at == std::string::npos) return name;
    const char* tile = atlasStyle == k_AtlasUdim      ? "<UDIM>"
                       : atlasStyle == k_AtlasUvTile1 ? "_<UVTILE>"
                       : atlasStyle == k_AtlasUvTile0 ? kZeroBasedTile
                                                      : nullptr;
    if (!tile) return name;
    return name.substr(0, at) + tile + name.substr(at + std::char_traits<char>::length(kMapId));
}

std::size_t TextureService::untiledLimitBytes() {
    const char* mb = std::getenv("TESSERA_MAX_TEXTURE_MB");
    char* end = nullptr;
    const unsigned long long v = mb ? std::strtoull(mb, &end, 10) : 0;
    // The bound keeps the shift by 20 below 2^63. "512" gives 536870912 bytes; "0", "512MB" and
    // "-1", which wraps to a huge value, fall back to 2048 MB.
    if (mb && end != mb && *end == '\0' && v > 0 && v < (1ull << 43)) return std::size_t(v) << 20;
    return std::size_t(2048) << 20;
}

int TextureService::TextureOpen(RtUString filename, int atlasStyle, TxInfo* info) {
    TextureBackend* b = backend();
    return b ? b->TextureOpen(filename, atlasStyle, info) : 1;
}

int TextureService::TextureRelease(TxInfo* info) {
    TextureBackend* b = backend();
    return b ? b->TextureRelease(info) : 0;
}

int TextureService::TextureLookup2(const TxInfo* info, const TxParams& params, int n,
                                   const RtFloat2* st, const float* widths, float* result,
                                   int* flags) {
    TextureBackend* b = backend();
    return b ? b->TextureLookup2(info, params, n, st, widths, result, flags) : 1;
}

int TextureService::TextureLookup3(const TxInfo* info, const TxParams& params, int n,
                                   const RtPoint3* Q, const float* widths, float* result,
                                   int* flags) {
    TextureBackend* b = backend();
    return b ? b->TextureLookup3(info, params, n, Q, widths, result, flags) : 1;
}

const int* TextureService::TextureValidity() {
    // Reads the pointer directly, so asking for validity never triggers the load.
    TextureBackend* b = m_ready.load(std::memory_order_acquire);
    return b ? b->TextureValidity() : nullptr;
}

}  // namespace tessera::host
