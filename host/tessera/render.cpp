// tessera render: a network's output as an image, on a plane or on a sphere.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <memory>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "image_file.h"
#include "memory.h"
#include "messages.h"
#include "output.h"
#include "progress.h"
#include "render.h"

namespace tessera::cli {

namespace {

// Where each sample of the image lands. Samples of one pixel are consecutive; pixels run
// left to right, top row first.
class View {
public:
    enum Kind { Plane, Sphere };

    View(Kind kind, int width, int height, int samplesPerAxis, const float window[4])
        : m_kind(kind), m_width(width), m_height(height), m_n(samplesPerAxis) {
        for (int k = 0; k < 4; ++k) m_window[k] = window[k];
        m_footprint = std::fabs(m_window[2] - m_window[0]) / m_width;
    }

    int samplesPerPixel() const { return m_n * m_n; }

    struct Sample {
        RtPoint3 P;
        RtFloat2 st;
        float radius;
    };

    // Sample s of the pixel at column px, row py of the whole image.
    Sample at(int px, int py, int s) const {
        const RtFloat2 xy = windowPosition(px, py, s);
        const float x = xy.x, y = xy.y;
        Sample out{{x, y, 0.f}, {x, y}, m_footprint};
        const float r2 = x * x + y * y;
        if (m_kind == Plane || r2 > 1.f) return out;  // off the sphere: weight() drops it
        const float z = std::sqrt(1.f - r2);
        out.P = {x, y, z};
        out.st = {0.5f + std::atan2(x, z) / (2.f * 3.14159265f), 0.5f + std::asin(y) / 3.14159265f};
        return out;
    }

    // How much of a sample's value reaches its pixel: 1 on the plane; on the sphere 0 outside it
    // and the light within, so that the sphere's form reads without hiding the pattern.
    float weight(int px, int py, int s) const {
        if (m_kind == Plane) return 1.f;
        const RtFloat2 p = windowPosition(px, py, s);
        const float r2 = p.x * p.x + p.y * p.y;
        if (r2 > 1.f) return 0.f;
        const float l[3] = {-0.4f, 0.55f, 0.73f};  // from the upper left
        const float d = p.x * l[0] + p.y * l[1] + std::sqrt(1.f - r2) * l[2];
        return 0.45f + 0.55f * (d > 0.f ? d : 0.f);
    }

private:
    // The sample's position in the window. Stratified: one sample per cell of an n x n grid over
    // the pixel, jittered inside its cell by a hash of pixel and sample (the centre when n is 1),
    // so renders repeat exactly.
    RtFloat2 windowPosition(int px, int py, int s) const {
        if (m_n == 1) {  // the pixel's centre: what the general form gives, less its divisions
            const float u = (px + 0.5f) / m_width, v = (py + 0.5f) / m_height;
            return {m_window[0] + u * (m_window[2] - m_window[0]),
                    m_window[3] - v * (m_window[3] - m_window[1])};
        }
        float jx = 0.5f, jy = 0.5f;
        if (m_n > 1) {
            const long pixel = static_cast<long>(py) * m_width + px;
            const std::uint32_t h =
                hash(static_cast<std::uint32_t>(pixel) * 977u + static_cast<std::uint32_t>(s));
            jx = (h & 0xffffu) / 65536.f, jy = (h >> 16) / 65536.f;
        }
        const float u = (px + ((s % m_n) + jx) / m_n) / m_width;
        const float v = (py + ((s / m_n) + jy) / m_n) / m_height;
        return {m_window[0] + u * (m_window[2] - m_window[0]),
                m_window[3] - v * (m_window[3] - m_window[1])};
    }

    static std::uint32_t hash(std::uint32_t h) {
        h ^= h >> 16, h *= 0x7feb352du, h ^= h >> 15, h *= 0x846ca68bu, h ^= h >> 16;
        return h;
    }
    Kind m_kind;
    int m_width, m_height, m_n;
    float m_window[4];
    float m_footprint;  // the window's width over the image's: each sample's filter radius
};

// The pixels a picture renders, and where each of its samples lies in the whole image.
struct PixelRegion {
    explicit PixelRegion(const Picture& p) : imageWidth(p.width) {
        const int* r = p.region;
        const bool whole = r[0] == 0 && r[1] == 0 && r[2] == 0 && r[3] == 0;
        x0 = whole ? 0 : r[0], y0 = whole ? 0 : r[1];
        width = whole ? p.width : r[2] - r[0], height = whole ? p.height : r[3] - r[1];
        if (x0 < 0 || y0 < 0 || width < 1 || height < 1 || x0 + width > p.width ||
            y0 + height > p.height)
            throw usage("region " + std::to_string(r[0]) + " " + std::to_string(r[1]) + " " +
                        std::to_string(r[2]) + " " + std::to_string(r[3]) +
                        ": expected pixels inside the " + std::to_string(p.width) + "x" +
                        std::to_string(p.height) + " image, not empty");
    }

    // Walks the region's samples in order from a sample index: the pixel's column and row in
    // the whole image and the sample within it, without a division per sample.
    struct Cursor {
        Cursor(const PixelRegion& r, long index, int samples) : region(r), spp(samples) {
            const long pixel = index / spp;
            s = static_cast<int>(index % spp);
            px = r.x0 + static_cast<int>(pixel % r.width);
            py = r.y0 + static_cast<int>(pixel / r.width);
        }
        void next() {
            if (++s < spp) return;
            s = 0;
            if (++px < region.x0 + region.width) return;
            px = region.x0, ++py;
        }
        const PixelRegion& region;
        int spp, px = 0, py = 0, s = 0;
    };

    int imageWidth, x0, y0, width, height;
};

// Samples [begin, begin + count) of whole pixels, values of N components each (null: the output
// was not produced, its pixels 0), averaged by the view's weights into the image's pixels.
template <int N>
void averagePixels(const View& view, const PixelRegion& region, int spp, int begin, int count,
                   const float* v, float* image) {
    PixelRegion::Cursor at(region, begin, spp);
    for (int first = 0; first < count; first += spp) {
        float sum[N] = {};
        for (int k = first; k < first + spp; ++k, at.next()) {
            if (!v) continue;
            const float w = view.weight(at.px, at.py, at.s);
            for (int c = 0; c < N; ++c) sum[c] += w * v[k * N + c];
        }
        float* pixel = image + static_cast<std::size_t>((begin + first) / spp) * N;
        for (int c = 0; c < N; ++c) pixel[c] = sum[c] / static_cast<float>(spp);
    }
}

}  // namespace

void defaultWindow(bool sphere, float window[4]) {
    const float lo = sphere ? -1.1f : 0.f, hi = sphere ? 1.1f : 1.f;
    window[0] = window[1] = lo, window[2] = window[3] = hi;
}

bool showsFloat(const Session& s, const std::string& show) {
    const RequestedOutput requested =
        requestOutput(*s.network, show.empty() ? s.defaultOutput : show);
    return requested.refs.front().type == k_RixSCFloat;
}

std::vector<RenderedOutput> renderOutputs(const Session& s, const std::vector<std::string>& shows,
                                          const Picture& p, host::RunResult* result) {
    const int width = p.width, height = p.height;
    host::RunOptions options = p.options;
    std::vector<RenderedOutput> images;
    std::vector<host::OutputRef> refs;
    std::vector<int> components;
    for (const std::string& show : shows) {
        const RequestedOutput requested =
            requestOutput(*s.network, show.empty() ? s.defaultOutput : show);
        const host::OutputRef ref = requested.refs.front();  // a manifold shows its Q
        const int n = host::componentsOf(ref.type);
        if (ref.type != k_RixSCFloat && n != 3)
            throw badInput("output '" + requested.label + "' is " + host::typeName(ref.type) +
                           ", which cannot be shown");
        refs.push_back(ref);
        components.push_back(n);
        images.push_back({requested.label, ref.type, n, {}});
    }

    const View view(p.sphere ? View::Sphere : View::Plane, width, height, p.samples, p.window);
    const int spp = view.samplesPerPixel();
    const PixelRegion region(p);
    // Whole pixels per batch, so that each pixel is averaged by exactly one thread.
    options.batchSize = std::max(spp, options.batchSize / spp * spp);
    const host::EvaluationPlan plan(*s.network, refs, s.spaces);
    const std::size_t pixels =
        static_cast<std::size_t>(region.width) * static_cast<std::size_t>(region.height);
    std::size_t bytes = 0;
    for (const RenderedOutput& image : images)
        bytes += pixels * static_cast<std::size_t>(image.channels) * sizeof(float);
    try {
        // Uncleared: store() writes every pixel, a missing output's as 0.
        for (RenderedOutput& image : images)
            image.pixels.resize(pixels * static_cast<std::size_t>(image.channels));
    } catch (const std::bad_alloc&) {
        const std::string size = std::to_string(region.width) + "x" + std::to_string(region.height);
        throw host::outOfMemory(
            images.size() == 1
                ? "allocating the " + size + " image"
                : "allocating the " + std::to_string(images.size()) + " " + size + " images",
            bytes);
    }

    const auto fill = [&](int begin, int count, host::BatchPoints& pts) {
        PixelRegion::Cursor at(region, begin, spp);
        for (int i = 0; i < count; ++i, at.next()) {
            const View::Sample smp = view.at(at.px, at.py, at.s);
            pts.P[i] = pts.Po[i] = smp.P;
            pts.radius[i] = pts.stRadius[i] = smp.radius;
            pts.st[i] = smp.st;
        }
    };
    const auto store = [&](int begin, int count, const std::vector<const void*>& results) {
        for (std::size_t r = 0; r < images.size(); ++r) {
            const auto* v = static_cast<const float*>(results[r]);
            float* image = images[r].pixels.data();
            if (components[r] == 1)
                averagePixels<1>(view, region, spp, begin, count, v, image);
            else
                averagePixels<3>(view, region, spp, begin, count, v, image);
        }
    };

    std::unique_ptr<ProgressReport> bar;
    if (!p.progress.empty()) bar = std::make_unique<ProgressReport>(p.progress);
    *result = run(s, plan, region.width * region.height * spp, fill, store, options,
                  [&](int done, int total) {
                      if (bar) bar->update(done, total);
                  });
    return images;
}

PixelBuffer RenderedOutput::rgb() const {
    if (channels == 3) return pixels;
    PixelBuffer out(pixels.size() * 3);
    for (std::size_t k = 0; k < pixels.size(); ++k) std::fill_n(&out[3 * k], 3, pixels[k]);
    return out;
}

std::vector<float> renderPicture(const Session& s, const std::string& show, const Picture& p,
                                 host::RunResult* result) {
    const PixelBuffer rgb = renderOutputs(s, {show}, p, result).front().rgb();
    return std::vector<float>(rgb.begin(), rgb.end());
}

namespace {

struct RenderOptions {
    std::string network, image, deprecatedOutput, format;
    std::vector<std::string> shows;
    std::string size = "512x512", samples = "1", threads, batch = "1024", view = "plane";
    std::string dataFormat, wrap, compression;
    std::vector<std::string> window;
    bool json = false;
    SessionOptions session;
    bool sizeGiven = false;  // else the scene's Format, if it has one
};

// The outputs shown, as the user named them ("" for the default); several only into an image
// format that names its channels.
std::vector<std::string> shownOutputs(const RenderOptions& o) {
    std::vector<std::string> shows = o.shows;
    if (!o.deprecatedOutput.empty()) {
        warn("--output is deprecated and will be removed in the next release; use --show " +
             o.deprecatedOutput);
        if (shows.empty()) shows.push_back(o.deprecatedOutput);
    }
    if (shows.size() > 1 && !holdsNamedChannels(o.image, o.format))
        throw usage(
            "--show given " + std::to_string(shows.size()) +
            " times: only an EXR image holds several outputs (as named channels), "
            "not '" +
            (o.image == "-" ? "--format " + (o.format.empty() ? "png" : o.format) : o.image) + "'");
    if (shows.empty()) shows.push_back("");
    return shows;
}

// The channels an output's layer has in a file of several: a colour's R, G, B; a point's (or a
// manifold's Q) X, Y, Z; a float's one grey Y.
ImageLayer layerOf(RenderedOutput&& out) {
    // a:resultRGB as a.resultRGB, the dots of a layer path, as compositors read it.
    std::string name = out.label;
    std::replace(name.begin(), name.end(), ':', '.');
    ImageLayer layer{name, {}, {}};
    layer.channels = out.type == k_RixSCFloat   ? std::vector<std::string>{"Y"}
                     : out.type == k_RixSCColor ? std::vector<std::string>{"R", "G", "B"}
                                                : std::vector<std::string>{"X", "Y", "Z"};
    layer.pixels = std::move(out.pixels);
    return layer;
}

void printSummary(const RenderOptions& o, const Picture& p, const std::vector<std::string>& shown,
                  const host::RunResult& result, double seconds) {
    const bool toStdout = o.image == "-";
    const int spp = p.samples * p.samples;
    if (o.json) {
        nlohmann::ordered_json j;
        j["command"] = "render";
        j["file"] = toStdout ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(o.image);
        j["size"] = {p.width, p.height};
        j["samples"] = spp;
        j["outputs"] = shown;
        j["batches"] = result.batches;
        j["threads"] = result.threads;
        j["seconds"] = std::round(seconds * 1000.0) / 1000.0;
        j["warnings"] = warningsSoFar();
        printJsonSummary(j.dump(), toStdout);
        return;
    }
    if (quiet()) return;
    std::fprintf(
        stderr,
        "tessera: wrote %s: %dx%d, %d sample%s per pixel, %d batches, %d thread%s, %.2f s\n",
        toStdout ? "the image to stdout" : host::printable(o.image).c_str(), p.width, p.height, spp,
        spp == 1 ? "" : "s", result.batches, result.threads, result.threads == 1 ? "" : "s",
        seconds);
}

int render(const RenderOptions& o) {
    const bool toStdout = o.image == "-";
    std::vector<std::string> shows = shownOutputs(o);
    int width = 512, height = 512;
    parseSize(o.size, &width, &height);
    const int samples = parsePositiveInt("--samples", o.samples, 64);
    host::RunOptions options;
    if (!o.threads.empty() && o.threads != "0")
        options.threads = parsePositiveInt("--threads", o.threads, 1024);
    options.batchSize = parsePositiveInt("--batch", o.batch, 1 << 20);
    options.indirect = o.session.indirect;
    if (o.view != "plane" && o.view != "sphere")
        throw usage("--view expects plane or sphere, got '" + o.view + "'");
    const View::Kind kind = o.view == "sphere" ? View::Sphere : View::Plane;
    float window[4];
    defaultWindow(kind == View::Sphere, window);
    if (!o.window.empty())
        for (int k = 0; k < 4; ++k)
            window[k] = parseFloat("--window", o.window[static_cast<std::size_t>(k)]);
    if (window[0] == window[2] || window[1] == window[3]) throw usage("--window must not be empty");
    const auto checkSamples = [&] {
        if (static_cast<long long>(width) * height * samples * samples > INT_MAX)
            throw usage("render: too many samples (size times samples squared exceeds 2^31)");
    };
    checkSamples();

    checkImagePath(o.image, o.format, false);
    // Loads while the session opens and the network renders. Textures the network reads load
    // it themselves, at their first lookup.
    const ImageLibraryPreload preload(needsImageLibrary(o.image, o.format));
    TextureBake bake = textureBake(o.image, o.format, o.dataFormat, o.wrap);
    const std::string compression = imageCompression(o.image, o.format, o.compression);
    SessionOptions session = o.session;
    for (const std::string& label : shows)  // the outputs asked for choose a scene's network
        if (!label.empty()) session.outputs.push_back(label);
    const Session s = openSession(o.network, session);
    if (!o.sizeGiven && s.format) {  // the scene's own image size
        width = s.format->first, height = s.format->second;
        checkSamples();
    }
    Picture picture;
    picture.width = width, picture.height = height, picture.samples = samples;
    picture.sphere = kind == View::Sphere, picture.options = options;
    picture.progress = "render " + (toStdout ? std::string("to stdout") : o.image);
    std::copy(window, window + 4, picture.window);
    const auto start = std::chrono::steady_clock::now();
    host::RunResult result;
    std::vector<RenderedOutput> images = renderOutputs(s, shows, picture, &result);
    warnUnreadOptions(s, o.session);
    std::vector<std::string> shown;
    for (const RenderedOutput& image : images) shown.push_back(image.label);
    if (images.size() == 1) {
        const RenderedOutput& image = images.front();
        if (image.channels == 1)
            writeGreyImage(o.image, width, height, image.pixels.data(), o.format, nullptr, bake,
                           compression);
        else
            writeImage(o.image, width, height, image.pixels.data(), o.format, nullptr, bake,
                       compression);
    } else {
        std::vector<ImageLayer> layers;
        for (RenderedOutput& image : images) layers.push_back(layerOf(std::move(image)));
        writeLayers(o.image, width, height, layers, o.format, nullptr, compression);
    }
    if (toStdout) finishStdout();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printSummary(o, picture, shown, result, seconds);
    return 0;
}

}  // namespace

namespace {

void addRenderOptions(CLI::App* c, RenderOptions* o);

// The "# render: ..." line among the comments that open the network file, parsed as render's own
// options into scratch and given; false when the file has none or it does not read (warned).
bool parseRenderLine(const std::string& networkPath, CLI::App& scratch, RenderOptions& given) {
    std::error_code ec;
    if (networkPath == "-" || !std::filesystem::is_regular_file(networkPath, ec)) return false;
    std::ifstream in(networkPath);
    std::string line;
    for (int n = 1; n <= 32 && std::getline(in, line) && (line.empty() || line[0] == '#'); ++n) {
        if (line.rfind("# render:", 0) != 0) continue;
        addRenderOptions(&scratch, &given);
        try {
            std::vector<std::string> args = splitArguments(line.substr(9));
            std::reverse(args.begin(), args.end());  // as CLI11 takes a vector
            scratch.parse(args);
        } catch (const std::exception& e) {
            warn(networkPath + ":" + std::to_string(n) + ": the render line does not read (" +
                 std::string(e.what()) + "); it is ignored");
            return false;
        }
        return true;
    }
    return false;
}

// The options of the render line where the command line does not give them: an example renders
// as its author framed it.
void applyRenderLine(CLI::App& command, const std::string& networkPath) {
    CLI::App scratch;
    RenderOptions given;
    if (!parseRenderLine(networkPath, scratch, given)) return;
    for (const CLI::Option* from : scratch.get_options()) {
        CLI::Option* to = command.get_option_no_throw(from->get_name());
        if (from->count() == 0 || !to || to->count() > 0) continue;
        to->add_result(from->results());
        to->run_callback();
    }
}

}  // namespace

RenderFraming renderLineFraming(const std::string& networkPath) {
    CLI::App scratch;
    RenderOptions given;
    RenderFraming framing;
    if (!parseRenderLine(networkPath, scratch, given)) return framing;
    if (scratch.get_option("--view")->count() > 0 &&
        (given.view == "plane" || given.view == "sphere"))
        framing.view = given.view;
    try {
        if (given.window.size() == 4)
            for (const std::string& w : given.window)
                framing.window.push_back(parseFloat("--window", w));
    } catch (const Failure&) {
        framing.window.clear();  // render says why when it renders the file
    }
    return framing;
}

Command addRenderCommand(CLI::App& app) {
    auto o = std::make_shared<RenderOptions>();
    CLI::App* c = app.add_subcommand(
        "render",
        "Renders an output of a network as an image, on a plane or a sphere. A \"# render: "
        "OPTIONS\" line among the comments that open the file gives options the command line "
        "does not.");
    c->footer(kHelpFooter);
    c->add_option("network", o->network, "the network file (RIB subset); - reads stdin")
        ->required()
        ->type_name("NET.rib");
    addRenderOptions(c, o.get());
    c->get_option("--out")->required();
    return [o, c] {
        applyRenderLine(*c, o->network);
        return render(*o);
    };
}

namespace {

// The options of render besides its network, also read from a file's render line.
void addRenderOptions(CLI::App* c, RenderOptions* o) {
    c->add_option("-o,--out", o->image,
                  "the image: .exr (linear float), .png, .tif or .jpg (8-bit sRGB), or .tx (a "
                  "tiled, mip-mapped texture the texture node reads back; one channel for a "
                  "float output); - writes it to stdout in --format")
        ->type_name("IMAGE");
    c->add_option("--show", o->shows,
                  "the output to show: a float as grey, a colour or point as RGB, a manifold "
                  "as its Q (default: the last Pattern's first output). Repeatable into an "
                  ".exr: each output a layer of named channels (a.resultRGB.R, .G, .B; "
                  "b.resultF.Y), all rendered in one pass")
        ->type_name("HANDLE:PARAM")
        ->allow_extra_args(false);
    c->add_option("--output", o->deprecatedOutput, "deprecated spelling of --show")
        ->type_name("HANDLE:PARAM")
        ->group("Deprecated");
    c->add_option("--size", o->size, "image size in pixels (default: the scene's Format, if any)")
        ->type_name("WxH")
        ->capture_default_str()
        ->each([o](const std::string&) { o->sizeGiven = true; });
    c->add_option("--samples", o->samples, "N x N stratified samples per pixel (1 to 64)")
        ->type_name("N")
        ->capture_default_str();
    c->add_option("--threads", o->threads, "worker threads (default: every core)")->type_name("N");
    c->add_option("--batch", o->batch, "points per shading batch")
        ->type_name("N")
        ->capture_default_str();
    c->add_option("--view", o->view,
                  "plane: pixel centres at x, y in the window, z = 0, st = (x, y); sphere: a "
                  "lit unit sphere seen from +z")
        ->type_name("plane|sphere")
        ->capture_default_str();
    c->add_option("--window", o->window,
                  "the part of the plane the image shows, y up (default 0 0 1 1; -1.1 -1.1 1.1 "
                  "1.1 for the sphere)")
        ->expected(4)
        ->type_name("X0 Y0 X1 Y1");
    c->add_option("--format", o->format,
                  "the image format when writing to stdout (default png); with a file name, "
                  "only its own")
        ->type_name("exr|png|tif|jpg|tx");
    c->add_option("--data-format", o->dataFormat,
                  "a .tx bake's texels: float (default) or half, as maketx -d")
        ->type_name("half|float");
    c->add_option("--wrap", o->wrap,
                  "a .tx bake's wrap mode beyond its edges, recorded in the file as maketx "
                  "--wrap (default periodic)")
        ->type_name("periodic|clamp|black|mirror");
    c->add_option("--compression", o->compression,
                  std::string("an .exr's compression, as OpenEXR names it: none, rle, zips, zip, "
                              "piz, pxr24, b44, b44a, dwaa or dwab (default ") +
                      kDefaultCompression + ", chosen for speed)")
        ->type_name("NAME");
    c->add_flag("--json", o->json,
                "prints a summary as one JSON object (on stdout, or on stderr when the image "
                "goes to stdout): file, size, samples, outputs, batches, threads, seconds, "
                "warnings");
    addSessionOptions(c, &o->session);
}

}  // namespace

}  // namespace tessera::cli
