// The texture service: filtered, mip-mapped lookups through one OpenImageIO TextureSystem per
// host, shared by every render thread. Files are found along a search path; a file name with
// "_MAPID_" and an atlas style names a set of tiles, one per unit square of (s, t). The lookups
// are done by libtessera_images.so (image_library.h), loaded when the first texture is opened, so
// that a network without textures never loads OpenImageIO.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tessera/framework/rix/services.h>

namespace tessera::host {

class TextureBackend;

class TextureService final : public RixTexture {
public:
    // messages, when given, is told why a file cannot be read (once per file and reason), or
    // why the image library cannot be loaded.
    explicit TextureService(RixMessages* messages = nullptr);
    ~TextureService() override;
    TextureService(const TextureService&) = delete;
    TextureService& operator=(const TextureService&) = delete;

    // Folders searched, in order, for a relative file name; the name as given (from the working
    // folder) is tried last. Forgets the files opened so far.
    void setSearchPath(std::vector<std::string> folders);
    const std::vector<std::string>& searchPath() const { return m_searchPath; }

    // Status 1 when the file cannot be opened, or the image library cannot be loaded.
    int TextureOpen(RtUString filename, int atlasStyle, TxInfo* info) override;
    int TextureRelease(TxInfo* info) override;
    // Status 0 when every point was looked up, 1 when some point's file (or atlas tile) could
    // not be read: TextureValidity then flags those points with 1.
    int TextureLookup2(const TxInfo* info, const TxParams& params, int n, const RtFloat2* st,
                       const float* widths, float* result, int* flags) override;
    // A point lookup reads the image at (Q.x, Q.y), as a two-dimensional manifold delivers it.
    int TextureLookup3(const TxInfo* info, const TxParams& params, int n, const RtPoint3* Q,
                       const float* widths, float* result, int* flags) override;
    // The flags of this thread's last lookup (one per point, 1 where the missing value is due),
    // or null when its last TextureOpen failed: then every point is due.
    const int* TextureValidity() override;

    // The name OpenImageIO resolves for a file name and atlas style: "_MAPID_" becomes "<UDIM>"
    // (style 1), "_u<U>_v<V>" (style 2, Mudbox tiles counted from 1) or "_u<u>_v<v>" (style 3,
    // ZBrush tiles counted from 0). Other styles, and names without the token, stay as they are.
    static std::string atlasPattern(const std::string& name, int atlasStyle);

    // The most memory an untiled image may take when it is read whole (its pixels as floats, as
    // it is mip-mapped on reading): 2 GB, or TESSERA_MAX_TEXTURE_MB megabytes. A file whose
    // header claims more is refused when it is opened, with the reason, before it is read.
    static std::size_t untiledLimitBytes();

private:
    // The lookups, made on the first call; null when the image library cannot be loaded.
    TextureBackend* backend();

    RixMessages* m_messages;
    std::vector<std::string> m_searchPath;
    std::mutex m_mutex;
    std::unique_ptr<TextureBackend> m_backend;
    std::atomic<TextureBackend*> m_ready{nullptr};
    bool m_tried = false;
};

}  // namespace tessera::host
