// The texture service's work through one OpenImageIO TextureSystem per host: the files along the
// search path, their headers checked before any pixel is read, atlases, filtered lookups and the
// per-thread flags of points that take the missing value.
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/texture.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "images.h"
#include "memory.h"
#include "texture.h"

namespace tessera::host {

namespace fs = std::filesystem;

namespace {  // all but the factory at the end

using Handle = OIIO::TextureSystem::TextureHandle;

struct Texture {
    Handle* handle = nullptr;  // the file, or OpenImageIO's atlas; null: it cannot be opened
    bool atlas = false;
    // The tiles of an atlas whose names OpenImageIO does not know, by u + v * columns.
    std::vector<Handle*> tiles;
    int columns = 0;
    int nchannels = 0, width = 0, height = 0;
    std::vector<int> formats;
    // How lookups beyond the edges wrap in s and t (OpenImageIO's TextureOpt::Wrap).
    int swrap = OIIO::TextureOpt::WrapPeriodic, twrap = OIIO::TextureOpt::WrapPeriodic;
    std::string name;  // as the network gives it
    // Set once a read failed (a truncated file): what was read of it cannot be trusted, so every
    // later lookup gives the missing value.
    mutable std::atomic<bool> broken{false};
};

namespace {

// Zero-based tiles "_u0_v0", which OpenImageIO does not name: found by listing the folder.
constexpr const char* kZeroBasedTile = "_u<u>_v<v>";

// The last lookup's flags on this thread, whichever service made it.
struct ThreadFlags {
    std::vector<int> flags;
    bool valid = false;
};
thread_local ThreadFlags t_flags;

int formatCode(OIIO::TypeDesc t) {
    switch (t.basetype) {
        case OIIO::TypeDesc::UINT8:
        case OIIO::TypeDesc::INT8:
            return 1;
        case OIIO::TypeDesc::UINT16:
        case OIIO::TypeDesc::INT16:
            return 2;
        case OIIO::TypeDesc::HALF:
            return 3;
        case OIIO::TypeDesc::FLOAT:
            return 4;
        default:
            return 0;
    }
}

// The wrap modes a file records (maketx --wrap: "clamp" or "clamp,periodic"). Periodic, clamp
// and mirror are honoured; black, maketx's default whether or not anyone chose it, repeats as a
// file without a record does, so that the files made for this host keep their tiling.
void recordedWrap(const OIIO::ImageSpec& spec, int* swrap, int* twrap) {
    const std::string modes = spec.get_string_attribute("wrapmodes");
    if (modes.empty()) return;
    OIIO::TextureOpt::Wrap s = OIIO::TextureOpt::WrapPeriodic, t = s;
    OIIO::TextureOpt::parse_wrapmodes(modes.c_str(), s, t);
    const auto kept = [](OIIO::TextureOpt::Wrap w) {
        return w == OIIO::TextureOpt::WrapClamp || w == OIIO::TextureOpt::WrapMirror
                   ? w
                   : OIIO::TextureOpt::WrapPeriodic;
    };
    *swrap = kept(s), *twrap = kept(t);
}

// Filter codes as the nodes pass them; every filter wider than bilinear is a cubic here.
OIIO::TextureOpt::InterpMode interpolation(int filter) {
    if (filter <= 0) return OIIO::TextureOpt::InterpClosest;
    if (filter <= 2) return OIIO::TextureOpt::InterpBilinear;
    return OIIO::TextureOpt::InterpBicubic;
}

}  // namespace

class OiioTextures final : public TextureBackend {
public:
    explicit OiioTextures(RixMessages* messages);
    ~OiioTextures() override;
    OiioTextures(const OiioTextures&) = delete;
    OiioTextures& operator=(const OiioTextures&) = delete;

    void setSearchPath(std::vector<std::string> folders) override;
    int TextureOpen(RtUString filename, int atlasStyle, TxInfo* info) override;
    int TextureRelease(TxInfo* info) override;
    int TextureLookup2(const TxInfo* info, const TxParams& params, int n, const RtFloat2* st,
                       const float* widths, float* result, int* flags) override;
    int TextureLookup3(const TxInfo* info, const TxParams& params, int n, const RtPoint3* Q,
                       const float* widths, float* result, int* flags) override;
    const int* TextureValidity() override;

private:
    const Texture* find(RtUString filename, int atlasStyle);
    std::unique_ptr<Texture> open(const std::string& name, int atlasStyle);
    template <class Coordinates>
    int lookup(const TxInfo* info, const TxParams& params, int n, const Coordinates& at,
               const float* widths, float* result, int* flags);

    bool tooLargeToReadWhole(const OIIO::ImageSpec& spec, const std::string& path);
    void markBroken(const Texture& tex, const std::string& why);
    void report(const std::string& text);

    RixMessages* m_messages;
    OIIO::TextureSystem* m_system;
    std::vector<std::string> m_searchPath;
    std::shared_mutex m_mutex;
    std::unordered_map<std::string, std::unique_ptr<Texture>> m_opened;
};

OiioTextures::OiioTextures(RixMessages* messages)
    : m_messages(messages), m_system(OIIO::TextureSystem::create(false)) {
    // Plain scanline images are mip-mapped as they are read, so that any image filters.
    m_system->attribute("automip", 1);
}

OiioTextures::~OiioTextures() { OIIO::TextureSystem::destroy(m_system); }

void OiioTextures::setSearchPath(std::vector<std::string> folders) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_searchPath = std::move(folders);
    m_opened.clear();
}

namespace {

// The digits at text[k...] as a tile index, advancing k; -1 when there are none or too many.
int readTileIndex(const std::string& text, std::size_t& k) {
    int value = 0, digits = 0;
    for (; k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])); ++k, ++digits)
        value = value * 10 + (text[k] - '0');
    return digits > 0 && digits <= 3 ? value : -1;
}

int channelsOf(OIIO::TextureSystem& ts, OIIO::TextureSystem::Perthread* thread, Handle* h) {
    int n = 0;
    return ts.get_texture_info(h, thread, 0, OIIO::ustring("channels"), OIIO::TypeInt, &n) ? n : 0;
}

// A one-channel tile of an atlas whose other tiles have colour reads as grey: its channel 0 in
// every channel asked for (the texture node expands grey only for an atlas without colour).
void greyTile(OIIO::TextureSystem& ts, OIIO::TextureSystem::Perthread* thread, Handle* h,
              int firstChannel, int channels, float* out) {
    if (channels < 2 || firstChannel != 0 || channelsOf(ts, thread, h) != 1) return;
    for (int c = 1; c < channels; ++c) out[c] = out[0];
}

// The files of a zero-based atlas "<prefix>_u<u>_v<v><suffix>" found in its folder, as a grid of
// handles. Returns the first good tile, or null when there is none.
Handle* listZeroBasedTiles(OIIO::TextureSystem& ts, OIIO::TextureSystem::Perthread* thread,
                           const std::string& pattern, std::vector<Handle*>& grid, int& columns) {
    const fs::path path(pattern);
    const std::string file = path.filename().string();
    const std::size_t at = file.find(kZeroBasedTile);
    if (at == std::string::npos) return nullptr;
    const std::string prefix = file.substr(0, at) + "_u";
    const std::string suffix = file.substr(at + std::char_traits<char>::length(kZeroBasedTile));
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct Tile {
        int u, v;
        std::string path;
    };
    std::vector<Tile> found;
    int maxU = -1, maxV = -1;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::size_t k = prefix.size();
        const int u = readTileIndex(name, k);
        if (u < 0 || name.compare(k, 2, "_v") != 0) continue;
        k += 2;
        const int v = readTileIndex(name, k);
        if (v < 0 || k != name.size() - suffix.size()) continue;
        found.push_back({u, v, (folder / name).string()});
        maxU = std::max(maxU, u), maxV = std::max(maxV, v);
    }
    columns = maxU + 1;
    grid.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(maxV + 1), nullptr);
    Handle* first = nullptr;
    for (const Tile& tile : found) {
        Handle* h = ts.get_texture_handle(OIIO::ustring(tile.path), thread);
        if (!h || !ts.good(h)) continue;
        grid[static_cast<std::size_t>(tile.u + tile.v * columns)] = h;
        if (!first) first = h;
    }
    return first;
}

}  // namespace

// An untiled image is read whole, as floats, to be mip-mapped: a header that claims more than the
// limit (a truncated or hostile file, or a huge scan) is refused before any pixel is read.
bool OiioTextures::tooLargeToReadWhole(const OIIO::ImageSpec& spec, const std::string& path) {
    if (spec.tile_width > 0) return false;  // tiles are read as lookups need them
    const double bytes = double(spec.width) * double(spec.height) * double(spec.depth) *
                         double(spec.nchannels) * sizeof(float);
    const std::size_t limit = TextureService::untiledLimitBytes();
    if (!(bytes > double(limit))) return false;
    const std::size_t shown = bytes >= double(std::numeric_limits<std::size_t>::max())
                                  ? std::numeric_limits<std::size_t>::max()
                                  : static_cast<std::size_t>(bytes);
    report("texture '" + path + "': its header claims " + std::to_string(spec.width) + "x" +
           std::to_string(spec.height) + " pixels of " + std::to_string(spec.nchannels) +
           " channels, " + byteCount(shown) + " to read untiled, more than " + byteCount(limit) +
           "; refused (make it a tiled texture, or raise TESSERA_MAX_TEXTURE_MB)");
    return true;
}

void OiioTextures::markBroken(const Texture& tex, const std::string& why) {
    if (tex.broken.exchange(true)) return;  // told once
    constexpr std::size_t kShown = 200;     // the reader's first words say what failed
    report("texture '" + tex.name + "' cannot be read (" +
           (why.size() > kShown ? why.substr(0, kShown) + "..." : why) +
           "); its points take the missing colour");
}

void OiioTextures::report(const std::string& text) {
    if (!m_messages) return;
    std::string line = text;  // one line, whatever the reader's message held
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    m_messages->LogMessage("%s", line.c_str());
}

std::unique_ptr<Texture> OiioTextures::open(const std::string& name, int atlasStyle) {
    auto tex = std::make_unique<Texture>();
    tex->name = name;
    const std::string pattern = TextureService::atlasPattern(name, atlasStyle);
    tex->atlas = pattern != name;
    std::vector<std::string> candidates;
    if (!fs::path(pattern).is_absolute())
        for (const std::string& folder : m_searchPath)
            candidates.push_back((fs::path(folder) / pattern).string());
    candidates.push_back(pattern);

    OIIO::TextureSystem::Perthread* thread = m_system->get_perthread_info();
    for (const std::string& candidate : candidates) {
        Handle* file = nullptr;  // the file whose header describes the texture
        int tileChannels = 0;    // the most channels of an atlas's tiles
        if (tex->atlas && atlasStyle == k_AtlasUvTile0) {
            file = listZeroBasedTiles(*m_system, thread, candidate, tex->tiles, tex->columns);
            tex->handle = file;
            for (Handle* h : tex->tiles)
                if (h) tileChannels = std::max(tileChannels, channelsOf(*m_system, thread, h));
        } else if (tex->atlas) {
            Handle* set = m_system->get_texture_handle(OIIO::ustring(candidate), thread);
            if (!set || !m_system->is_udim(set)) continue;
            std::vector<OIIO::ustring> tiles;
            int nu = 0, nv = 0;
            m_system->inventory_udim(set, thread, tiles, nu, nv);
            for (OIIO::ustring tile : tiles) {
                Handle* h = tile.empty() ? nullptr : m_system->get_texture_handle(tile, thread);
                if (!h || !m_system->good(h)) continue;
                if (!file) file = h;
                tileChannels = std::max(tileChannels, channelsOf(*m_system, thread, h));
            }
            tex->handle = set;
        } else {
            std::error_code ec;
            if (!fs::is_regular_file(candidate, ec)) continue;
            // The header alone, read before the texture system reads (and mip-maps) the image.
            if (auto in = OIIO::ImageInput::open(candidate)) {
                const bool refused = tooLargeToReadWhole(in->spec(), candidate);
                in->close();
                if (refused) break;
            }
            file = m_system->get_texture_handle(OIIO::ustring(candidate), thread);
            tex->handle = file;
        }
        OIIO::ImageSpec spec;
        if (file && m_system->good(file) && m_system->get_imagespec(file, thread, 0, spec)) {
            if (tooLargeToReadWhole(spec, candidate)) {
                tex->handle = nullptr;
                tex->tiles.clear();
                break;
            }
            // An atlas has as many channels as its richest tile: grey tiles beside colour ones
            // are made grey in the lookup, tile by tile.
            tex->nchannels = std::max(spec.nchannels, tileChannels);
            tex->width = spec.width, tex->height = spec.height;
            if (!tex->atlas) recordedWrap(spec, &tex->swrap, &tex->twrap);
            for (int c = 0; c < spec.nchannels; ++c)
                tex->formats.push_back(formatCode(c < int(spec.channelformats.size())
                                                      ? spec.channelformats[std::size_t(c)]
                                                      : spec.format));
            break;
        }
        tex->handle = nullptr;
        tex->tiles.clear();
    }
    (void)m_system->geterror();  // failures are the status's to report, not a pending error
    return tex;
}

namespace {

// The tile of an atlas that (s, t) falls in, or null where the atlas has none.
Handle* tileAt(OIIO::TextureSystem& ts, OIIO::TextureSystem::Perthread* thread, const Texture& tex,
               float s, float t) {
    if (!std::isfinite(s) || !std::isfinite(t)) return nullptr;  // no tile has that number
    // OpenImageIO numbers a tile from int(s) and int(t), which overflow past 2^31 (s = 3e9 gave
    // tile 1001): no atlas has tiles that far out. Far negative values are brought within the
    // int range, still far outside any atlas.
    constexpr float kIntRange = 2147483648.f, kFarNegative = -1073741824.f;
    if (s >= kIntRange || t >= kIntRange) return nullptr;
    if (tex.columns == 0)
        return ts.resolve_udim(tex.handle, thread, std::max(s, kFarNegative),
                               std::max(t, kFarNegative));
    const float u = std::floor(s), v = std::floor(t);
    const auto rows = static_cast<float>(tex.tiles.size() / static_cast<std::size_t>(tex.columns));
    if (!(u >= 0.f && u < static_cast<float>(tex.columns) && v >= 0.f && v < rows)) return nullptr;
    return tex.tiles[static_cast<std::size_t>(u) +
                     static_cast<std::size_t>(v) * static_cast<std::size_t>(tex.columns)];
}

}  // namespace

const Texture* OiioTextures::find(RtUString filename, int atlasStyle) {
    const std::string key = std::to_string(atlasStyle) + ":" + filename.CStr();
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        const auto it = m_opened.find(key);
        if (it != m_opened.end()) return it->second.get();
    }
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    auto& slot = m_opened[key];
    if (!slot) slot = open(filename.CStr(), atlasStyle);
    return slot.get();
}

int OiioTextures::TextureOpen(RtUString filename, int atlasStyle, TxInfo* info) {
    t_flags.valid = false;
    if (!info) return 1;
    const Texture* tex = find(filename, atlasStyle);
    if (!tex->handle) return 1;
    info->nchannels = tex->nchannels;
    info->width = tex->width;
    info->height = tex->height;
    info->formats = tex->formats.data();
    info->host = const_cast<Texture*>(tex);
    return 0;
}

int OiioTextures::TextureRelease(TxInfo* info) {
    if (info) info->host = nullptr;  // the record itself lives as long as the service
    return 0;
}

template <class Coordinates>
int OiioTextures::lookup(const TxInfo* info, const TxParams& params, int n, const Coordinates& at,
                         const float* widths, float* result, int* flags) {
    ThreadFlags& mine = t_flags;
    mine.valid = false;
    const Texture* tex = info ? static_cast<const Texture*>(info->host) : nullptr;
    if (!tex || !tex->handle || n < 0 || (n > 0 && !result)) return 1;
    mine.flags.assign(static_cast<std::size_t>(n), 0);
    mine.valid = true;

    OIIO::TextureSystem::Perthread* thread = m_system->get_perthread_info();
    OIIO::TextureOpt opt;
    opt.firstchannel = params.firstchannel;
    opt.interpmode = interpolation(params.filter);
    opt.mipmode = params.filter <= 0 ? OIIO::TextureOpt::MipModeNoMIP
                  : params.lerp      ? OIIO::TextureOpt::MipModeTrilinear
                                     : OIIO::TextureOpt::MipModeOneLevel;
    // A plain texture wraps as its file says (repeats by default); an atlas tile stops at its
    // edges, where its neighbour begins.
    opt.swrap = tex->atlas ? OIIO::TextureOpt::WrapClamp : OIIO::TextureOpt::Wrap(tex->swrap);
    opt.twrap = tex->atlas ? OIIO::TextureOpt::WrapClamp : OIIO::TextureOpt::Wrap(tex->twrap);
    opt.swidth = params.swidth;
    opt.twidth = params.twidth;
    const int channels = params.nchannels > 0 ? params.nchannels : 1;
    // Channels the file lacks read as 0; OpenImageIO must never be asked to start past them
    // (it reads outside its tiles).
    const bool noChannel = params.firstchannel < 0 || params.firstchannel >= tex->nchannels;

    int status = 0;
    for (int i = 0; i < n && !tex->broken.load(std::memory_order_relaxed); ++i) {
        float* out = result + static_cast<std::ptrdiff_t>(i) * channels;
        RtFloat2 st = at(i);
        Handle* handle = tex->handle;
        if (tex->atlas) {
            handle = tileAt(*m_system, thread, *tex, st.x, st.y);
            // Inside its tile, the point's coordinates run from 0 to 1.
            st.x -= std::floor(st.x);
            st.y -= std::floor(st.y);
        }
        if (params.invertT) st.y = 1.f - st.y;
        const float w = widths ? widths[i] : 0.f;
        opt.sblur = params.sblur ? params.sblur[params.sblurVarying ? i : 0] : 0.f;
        opt.tblur = params.tblur ? params.tblur[params.tblurVarying ? i : 0] : 0.f;
        if (handle && noChannel) {
            for (int c = 0; c < channels; ++c) out[c] = 0.f;
            continue;
        }
        // Only this lookup's error may mark the file: one left by resolving an atlas tile or
        // by an earlier file is not this file's.
        if (handle && m_system->has_error()) (void)m_system->geterror();
        const bool ok = handle && m_system->texture(handle, thread, opt, st.x, st.y, w, 0.f, 0.f, w,
                                                    channels, out);
        // A tile that could not be read (a truncated file) may still report success, with the
        // values undefined, and tiles read later may hold what was never read.
        if (handle && m_system->has_error()) markBroken(*tex, m_system->geterror());
        if (ok && tex->atlas)
            greyTile(*m_system, thread, handle, params.firstchannel, channels, out);
        if (!ok) {
            for (int c = 0; c < channels; ++c) out[c] = 0.f;
            mine.flags[static_cast<std::size_t>(i)] = 1;
            status = 1;
        }
    }
    if (tex->broken.load(std::memory_order_relaxed)) {  // the whole batch, values read or not
        std::fill(result, result + static_cast<std::ptrdiff_t>(n) * channels, 0.f);
        std::fill(mine.flags.begin(), mine.flags.end(), 1);
        status = n > 0 ? 1 : 0;
    }
    if (status) (void)m_system->geterror();
    if (flags)
        for (int i = 0; i < n; ++i) flags[i] = mine.flags[static_cast<std::size_t>(i)];
    return status;
}

int OiioTextures::TextureLookup2(const TxInfo* info, const TxParams& params, int n,
                                 const RtFloat2* st, const float* widths, float* result,
                                 int* flags) {
    if (!st && n > 0) return 1;
    return lookup(
        info, params, n, [st](int i) { return st[i]; }, widths, result, flags);
}

int OiioTextures::TextureLookup3(const TxInfo* info, const TxParams& params, int n,
                                 const RtPoint3* Q, const float* widths, float* result,
                                 int* flags) {
    if (!Q && n > 0) return 1;
    return lookup(
        info, params, n,
        [Q](int i) {
            return RtFloat2{Q[i].x, Q[i].y};
        },
        widths, result, flags);
}

const int* OiioTextures::TextureValidity() {
    return t_flags.valid ? t_flags.flags.data() : nullptr;
}

}  // namespace

std::unique_ptr<TextureBackend> oiioTextures(RixMessages* messages) {
    return std::make_unique<OiioTextures>(messages);
}

}  // namespace tessera::host
