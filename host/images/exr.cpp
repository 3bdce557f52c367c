// libtessera_exr.so: EXR images through OpenEXR alone, behind the ExrLibrary interface that the
// runtime loads on first use (image_library.h). OpenImageIO writes EXRs through the same
// OpenEXR; this module spares a render the load of OpenImageIO's other codecs.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "image_library.h"

namespace tessera::host {

namespace {

// The compressions by the names OpenImageIO gives them, which tessera's options take.
bool compressionNamed(const std::string& name, Imf::Compression* c) {
    static const struct {
        const char* name;
        Imf::Compression compression;
    } kNamed[] = {{"none", Imf::NO_COMPRESSION},   {"rle", Imf::RLE_COMPRESSION},
                  {"zips", Imf::ZIPS_COMPRESSION}, {"zip", Imf::ZIP_COMPRESSION},
                  {"piz", Imf::PIZ_COMPRESSION},   {"pxr24", Imf::PXR24_COMPRESSION},
                  {"b44", Imf::B44_COMPRESSION},   {"b44a", Imf::B44A_COMPRESSION},
                  {"dwaa", Imf::DWAA_COMPRESSION}, {"dwab", Imf::DWAB_COMPRESSION}};
    for (const auto& n : kNamed)
        if (name == n.name) {
            *c = n.compression;
            return true;
        }
    return false;
}

// An image written into memory, for stdout: OpenEXR seeks back to fill in the table of line
// offsets at the end, so this is a buffer with a position, not an append-only stream.
class MemoryStream : public Imf::OStream {
public:
    explicit MemoryStream(std::vector<unsigned char>& bytes) : OStream("memory"), m_bytes(bytes) {}
    void write(const char c[], int n) override {
        const std::size_t end = m_position + static_cast<std::size_t>(n);
        if (end > m_bytes.size()) m_bytes.resize(end);
        std::memcpy(m_bytes.data() + m_position, c, static_cast<std::size_t>(n));
        m_position = end;
    }
    uint64_t tellp() override { return m_position; }
    void seekp(uint64_t position) override { m_position = static_cast<std::size_t>(position); }

private:
    std::vector<unsigned char>& m_bytes;
    std::size_t m_position = 0;
};

// Scanlines handed to OpenEXR at a time: enough for its threads to compress blocks side by
// side, few enough that a stop is seen soon.
constexpr int kLinesAtATime = 256;

std::vector<std::string> channelNames(const ImageEncoding& image) {
    if (!image.channelNames.empty()) return image.channelNames;
    static const char* const kRgb[] = {"R", "G", "B"};
    std::vector<std::string> names;
    for (int c = 0; c < image.channels; ++c)
        names.push_back(image.channels == 1 ? "Y" : c < 3 ? kRgb[c] : "A");
    return names;
}

class OpenExrImages final : public ExrLibrary {
public:
    // Compression runs on every core, beside the thread that hands over the pixels.
    OpenExrImages() {
        Imf::setGlobalThreadCount(
            static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    }

    bool encode(const ImageEncoding& image, std::string* why) const override {
        try {
            return write(image, why);
        } catch (const std::exception& e) {
            *why = e.what();
            return false;
        }
    }

private:
    static bool write(const ImageEncoding& image, std::string* why) {
        Imf::Header header(image.width, image.height);
        if (!compressionNamed(image.compression.empty() ? "zip" : image.compression,
                              &header.compression())) {
            *why = "no EXR compression is named '" + image.compression + "'";
            return false;
        }
        header.insert("Software", Imf::StringAttribute("tessera"));
        const std::vector<std::string> names = channelNames(image);
        Imf::FrameBuffer frame;
        // A grey image's channels are slices of the one value each pixel stores.
        const std::size_t stored = image.grey ? 1 : static_cast<std::size_t>(image.channels);
        const std::size_t xStride = sizeof(float) * stored;
        const std::size_t yStride = xStride * static_cast<std::size_t>(image.width);
        for (int c = 0; c < image.channels; ++c) {
            header.channels().insert(names[static_cast<std::size_t>(c)], Imf::Channel(Imf::FLOAT));
            const float* first = image.linear + (image.grey ? 0 : c);
            char* base = reinterpret_cast<char*>(const_cast<float*>(first));
            frame.insert(names[static_cast<std::size_t>(c)],
                         Imf::Slice(Imf::FLOAT, base, xStride, yStride));
        }
        std::unique_ptr<MemoryStream> memory;
        if (image.path.empty()) memory = std::make_unique<MemoryStream>(*image.memory);
        std::unique_ptr<Imf::OutputFile> file =
            memory ? std::make_unique<Imf::OutputFile>(*memory, header)
                   : std::make_unique<Imf::OutputFile>(image.path.c_str(), header);
        file->setFrameBuffer(frame);
        for (int y = 0; y < image.height; y += kLinesAtATime) {
            if (image.stop && image.stop->load()) {
                *why = "stopped";
                return false;
            }
            file->writePixels(std::min(kLinesAtATime, image.height - y));
        }
        return true;
    }
};

}  // namespace

}  // namespace tessera::host

extern "C" const tessera::host::ExrLibrary* tesseraExrLibrary() {
    static const tessera::host::OpenExrImages library;
    return &library;
}
