// The layer between the texture node and the host's texture service: the atlas object that opens
// a texture, looks up colour and alpha for a batch, linearizes and expands grey, and releases
// it; the fill of missing values; the two render options that override the mip bias and the
// maximum resolution; and the filter-width adjustment they drive.
#pragma once

#include <cmath>

#include <tessera/framework/numeric.h>
#include <tessera/framework/rix/shading.h>

namespace tessera {

// A batch is direct only when trait bits 0 and 2 are both set and its shading mode is 3.
inline bool isIndirect(const RixShadingContext* ctx) {
    return !((ctx->scTraits & 0b101) == 0b101 && ctx->shadingMode == 3);
}

// The sRGB transfer function undone.
inline float srgbToLinear(float x) {
    return x < 0.04045f ? x * 0.07739938f : std::pow((x + 0.055f) * 0.9478673f, 2.4f);
}

// Where alpha lives: channel 3 of four or more, channel 1 of two, else channel 0.
inline int alphaChannel(int nchannels) { return nchannels >= 4 ? 3 : nchannels == 2 ? 1 : 0; }

class TextureAtlas {
public:
    enum Linearize : int { k_Off = 0, k_Always = 1, k_Automatic = 2 };
    static constexpr int kNoCoordinates = 4;

    TextureAtlas(RixTexture* service, RtUString filename, int atlasStyle, int linearize)
        : m_service(service),
          m_filename(filename),
          m_atlasStyle(atlasStyle),
          m_linearize(linearize) {}

    // Colour (and alpha, when asked) of n points at (s, t) pairs or at points Q; exactly one is
    // given. 0 on success, kNoCoordinates without either, otherwise the service's status (1:
    // the file could not be opened). The options' channel count and first channel are restored.
    int lookup(RixTexture::TxParams& options, int n, const RtFloat2* st, const RtPoint3* Q,
               const float* widths, RtColorRGB* colour, float* alpha, int* flags = nullptr) const {
        if (!st && !Q) return kNoCoordinates;
        RixTexture::TxInfo info;
        const int opened = m_service->TextureOpen(m_filename, m_atlasStyle, &info);
        if (opened != 0) return opened;
        const int nchannels = options.nchannels, firstchannel = options.firstchannel;
        options.nchannels = 3;
        int status = read(info, options, n, st, Q, widths, reinterpret_cast<float*>(colour), flags);
        if (linearizes(info)) forFlagged(n, flags, [&](int i) { linearize(colour[i]); });
        if (info.nchannels < 3)
            forFlagged(n, flags, [&](int i) { colour[i].g = colour[i].b = colour[i].r; });
        if (alpha && status == 0) {
            options.nchannels = 1;
            options.firstchannel = firstchannel + alphaChannel(info.nchannels);
            status = read(info, options, n, st, Q, widths, alpha, flags);
        }
        options.nchannels = nchannels;
        options.firstchannel = firstchannel;
        m_service->TextureRelease(&info);
        return status;
    }

    // Whether the file (or, for an atlas, at least one of its tiles) can be opened. The service's
    // flags of the last lookup are gone afterwards.
    bool opens() const {
        RixTexture::TxInfo info;
        if (m_service->TextureOpen(m_filename, m_atlasStyle, &info) != 0) return false;
        m_service->TextureRelease(&info);
        return true;
    }

    // After a failed lookup: missing[i] into destination[i] wherever the service flags point i,
    // or at every point when it has no flags.
    template <class T>
    void fillMissing(int n, const T* missing, T* destination) const {
        if (!missing || !destination) return;
        const int* flags = m_service->TextureValidity();
        for (int i = 0; i < n; ++i)
            if (!flags || flags[i] == 1) destination[i] = missing[i];
    }

private:
    int read(const RixTexture::TxInfo& info, const RixTexture::TxParams& options, int n,
             const RtFloat2* st, const RtPoint3* Q, const float* widths, float* out,
             int* flags) const {
        return st ? m_service->TextureLookup2(&info, options, n, st, widths, out, flags)
                  : m_service->TextureLookup3(&info, options, n, Q, widths, out, flags);
    }

    // Mode 1 always; mode 2 for 8-bit colour textures (more than two channels).
    bool linearizes(const RixTexture::TxInfo& info) const {
        return m_linearize == k_Always || (m_linearize == k_Automatic && info.nchannels > 2 &&
                                           info.formats && info.formats[0] == 1);
    }
    static void linearize(RtColorRGB& c) {
        c = {srgbToLinear(c.r), srgbToLinear(c.g), srgbToLinear(c.b)};
    }

    // Every point, or only those with a non-zero flag when flags are given.
    template <class F>
    static void forFlagged(int n, const int* flags, const F& f) {
        for (int i = 0; i < n; ++i)
            if (!flags || flags[i] != 0) f(i);
    }

    RixTexture* m_service;
    RtUString m_filename;
    int m_atlasStyle;
    int m_linearize;
};

// The filter widths a mip bias and a maximum resolution ask for: each width w becomes
// max(0.5 / resolution, frac(w * 2^bias)), with the fractional part frac(x) = x - floor(x). An
// indirect batch takes a bias of at least -1.
class FilterWidthAdjustment {
public:
    FilterWidthAdjustment(int mipBias, int maxResolution, bool indirect) {
        m_minimum = maxResolution > 0 ? 0.5f / static_cast<float>(maxResolution) : 0.f;
        const int b = indirect && mipBias < -1 ? -1 : mipBias;
        m_factor = b != 0 ? std::pow(2.f, static_cast<float>(b)) : 1.f;
    }
    // Whether the widths change at all.
    static bool applies(int mipBias, int maxResolution) {
        return mipBias != 0 || maxResolution > 0;
    }

    float minimum() const { return m_minimum; }
    float factor() const { return m_factor; }
    float operator()(float w) const {
        const float x = w * m_factor;
        return max(m_minimum, x - std::floor(x));
    }
    void apply(float* widths, int n) const {
        for (int i = 0; i < n; ++i) widths[i] = (*this)(widths[i]);
    }

private:
    float m_minimum = 0.f, m_factor = 1.f;
};

namespace detail {
// A uniform parameter's value, replaced by the render option when the renderer defines it.
template <class T>
T queryRenderOption(const RixShadingContext* ctx, int id, const T* dflt, RtUString option,
                    const char* missingMessage) {
    const T* evaluated = nullptr;
    ctx->EvalParam(id, -1, &evaluated, dflt, false);
    T value = evaluated ? *evaluated : *dflt;
    auto* state = static_cast<RixRenderState*>(ctx->GetRixInterface(k_RixRenderState));
    if (!state) {
        if (auto* messages = static_cast<RixMessages*>(ctx->GetRixInterface(k_RixMessages)))
            messages->LogMessage("%s", missingMessage);
        return value;
    }
    RixRenderState::Type type = RixRenderState::k_Invalid;
    int count = 0;
    state->QueryOption(option, &value, 4, &type, &count);
    return value;
}
}  // namespace detail

// The int parameter id (the mip bias), or the render option "user:texturemipbias".
inline int queryMipBias(const RixShadingContext* ctx, int id, const int* dflt) {
    static const RtUString option = RtUString::UstrMakeUnique("user:texturemipbias");
    return detail::queryRenderOption(ctx, id, dflt, option,
                                     "[pxrGetMipBias]: Could not acquire render state !");
}

// The float parameter id (the maximum resolution), or "user:maxtextureresolution".
inline float queryMaxResolution(const RixShadingContext* ctx, int id, const float* dflt) {
    static const RtUString option = RtUString::UstrMakeUnique("user:maxtextureresolution");
    return detail::queryRenderOption(ctx, id, dflt, option,
                                     "[pxrGetMaxResolution]: Could not acquire render state !");
}

}  // namespace tessera
