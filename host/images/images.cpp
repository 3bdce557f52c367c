// libtessera_images.so: the host's images and textures through OpenImageIO, behind the
// ImageLibrary interface that the runtime loads on first use (image_library.h).
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <sstream>

#include "images.h"

namespace tessera::host {

namespace {

// Writes image into its file, or into its memory through a stream.
bool encodeImage(const ImageEncoding& image, std::string* why) {
    const bool linear = image.linear != nullptr;
    std::unique_ptr<OIIO::Filesystem::IOVecOutput> proxy;
    if (image.path.empty()) proxy = std::make_unique<OIIO::Filesystem::IOVecOutput>(*image.memory);
    const std::string name = image.path.empty() ? "image" + image.extension : image.path;
    auto out = OIIO::ImageOutput::create(name, proxy.get());
    if (!out) {
        *why = OIIO::geterror();
        return false;
    }
    const OIIO::TypeDesc type = linear ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8;
    OIIO::ImageSpec spec(image.width, image.height, image.channels, type);
    if (!image.channelNames.empty()) spec.channelnames = image.channelNames;
    spec.attribute("oiio:ColorSpace", linear ? "Linear" : "sRGB");
    spec.attribute("Software", "tessera");
    if (!image.compression.empty()) spec.attribute("compression", image.compression);
    // The writer asks between scanlines whether to go on: a signal stops a large write at once.
    const auto interrupted = [](void* flag, float) {
        return flag && static_cast<const std::atomic<bool>*>(flag)->load();
    };
    void* flag = const_cast<std::atomic<bool>*>(image.stop);
    const void* data = linear ? static_cast<const void*>(image.linear) : image.srgb;
    const auto stride = OIIO::AutoStride;
    bool ok = (!proxy || out->set_ioproxy(proxy.get())) && out->open(name, spec);
    ok = ok && out->write_image(type, data, stride, stride, stride, interrupted, flag);
    ok = out->close() && ok;
    if (!ok) *why = out->geterror();
    return ok;
}

// A tiled, mip-mapped texture, made as maketx makes one, with the colour space recorded in the
// words each reader knows: OpenImageIO's name (which TIFF, the texture's container, does not
// keep), EXIF's "uncalibrated" (not sRGB) and the description.
bool makeTiledTexture(const TextureEncoding& texture, std::string* why) {
    OIIO::ImageSpec spec(texture.width, texture.height, texture.channels, OIIO::TypeDesc::FLOAT);
    spec.attribute("oiio:ColorSpace", "Linear");
    spec.attribute("Exif:ColorSpace", 65535);
    spec.attribute("ImageDescription", "colorspace: linear");
    spec.attribute("Software", "tessera");
    const OIIO::ImageBuf image(spec, const_cast<float*>(texture.pixels));
    OIIO::ImageSpec config;
    config.tile_width = config.tile_height = 64;
    config.tile_depth = 1;
    config.set_format(texture.half ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::FLOAT);
    // TIFF, a float texture's container, holds no half floats (OpenImageIO would widen them):
    // a half texture is a tiled, mip-mapped OpenEXR, as maketx --format openexr -d half makes.
    if (texture.half) config.attribute("maketx:fileformatname", "openexr");
    config.attribute("wrapmodes", texture.wrap + "," + texture.wrap);  // s and t, as maketx does
    std::stringstream log;
    if (OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxTexture, image, texture.path,
                                         config, &log))
        return true;
    *why = OIIO::geterror();
    if (why->empty()) *why = log.str();
    return false;
}

// Fonts OpenImageIO finds by name, then Debian's own file of the first.
const char* const kFonts[] = {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};

class OiioImages final : public ImageLibrary {
public:
    std::unique_ptr<TextureBackend> textures(RixMessages* messages) const override {
        return oiioTextures(messages);
    }
    bool encode(const ImageEncoding& image, std::string* why) const override {
        return encodeImage(image, why);
    }
    bool makeTexture(const TextureEncoding& texture, std::string* why) const override {
        return makeTiledTexture(texture, why);
    }
    bool drawText(float* rgb, int width, int height, int x, int y, const std::string& text,
                  int size) const override {
        OIIO::ImageBuf sheet(OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::FLOAT), rgb);
        const float white[3] = {0.9f, 0.9f, 0.9f};
        for (const char* font : kFonts)
            if (OIIO::ImageBufAlgo::render_text(sheet, x, y, text, size, font, white)) return true;
        return false;
    }
};

}  // namespace

}  // namespace tessera::host

extern "C" const tessera::host::ImageLibrary* tesseraImageLibrary() {
    static const tessera::host::OiioImages library;
    return &library;
}
