// tessera swatches: every node on the plug-in path at its defaults, on the plane and on the
// sphere, in one labelled contact sheet.
#include <algorithm>
#include <memory>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "image_file.h"
#include "image_library.h"
#include "render.h"

namespace tessera::cli {

namespace {

struct SwatchOptions {
    std::string image, tile = "128", samples = "2", columns = "4", threads;
    std::vector<std::string> pluginPath;
};

int swatches(const SwatchOptions& o) {
    const int tile = parsePositiveInt("--tile", o.tile, 2048);
    const int samples = parsePositiveInt("--samples", o.samples, 16);
    const int columns = parsePositiveInt("--columns", o.columns, 64);
    host::RunOptions run;
    if (!o.threads.empty() && o.threads != "0")
        run.threads = parsePositiveInt("--threads", o.threads, 1024);
    checkImagePath(o.image);

    SessionOptions session;
    session.pluginPath = checkedPluginPath(o.pluginPath);
    host::PluginRegistry registry(host::defaultSearchPath(session.pluginPath));
    std::vector<std::string> nodes;
    for (const std::string& type : registry.available()) try {
            registry.load(type);
            nodes.push_back(type);
        } catch (const host::Error& e) {
            warn(std::string("skipped ") + e.what());
        }
    if (nodes.empty()) throw badInput("swatches: no node plug-ins on the plug-in path");

    const int gap = std::max(4, tile / 32), labelHeight = std::max(14, tile / 7);
    const int cellWidth = 2 * tile + gap, cellHeight = tile + labelHeight;
    const int rows = (static_cast<int>(nodes.size()) + columns - 1) / columns;
    const int shown = std::min(columns, static_cast<int>(nodes.size()));
    const int width = gap + shown * (cellWidth + gap), height = gap + rows * (cellHeight + gap);
    std::vector<float> rgb(static_cast<std::size_t>(width) * height * 3, 0.02f);

    const host::ImageLibrary& images = host::imageLibrary();  // loaded by checkImagePath
    bool labelled = true;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const int x0 = gap + static_cast<int>(k % columns) * (cellWidth + gap);
        const int y0 = gap + static_cast<int>(k / columns) * (cellHeight + gap);
        std::string caption = nodes[k];
        for (int view = 0; view < 2; ++view) {
            Picture p;
            p.width = p.height = tile;
            p.samples = samples;
            p.sphere = view == 1;
            p.options = run;
            if (p.sphere) p.window[0] = p.window[1] = -1.1f, p.window[2] = p.window[3] = 1.1f;
            try {
                Session s =
                    openSession(host::parseNetworkText("Pattern \"" + nodes[k] + "\" \"swatch\"\n",
                                                       "<" + nodes[k] + ">"),
                                session);
                s.host->messages().setSink([](const std::string&) {});
                host::RunResult result;
                const std::vector<float> image = renderPicture(s, "", p, &result);
                for (int y = 0; y < tile; ++y)
                    std::copy_n(&image[static_cast<std::size_t>(y * tile) * 3], tile * 3,
                                &rgb[(static_cast<std::size_t>(y0 + y) * width + x0 +
                                      static_cast<std::size_t>(view * (tile + gap))) *
                                     3]);
            } catch (const Failure&) {
                caption = nodes[k] + " (needs input)";  // nothing to show at its defaults
            }
        }
        labelled = images.drawText(rgb.data(), width, height, x0 + 2,
                                   y0 + tile + labelHeight * 4 / 5, caption, labelHeight * 3 / 4) &&
                   labelled;
    }
    if (!labelled) warn("no font found for the labels (install fonts-dejavu-core)");
    writeImage(o.image, width, height, rgb);
    std::fprintf(stderr, "tessera: wrote %s: %zu nodes on the plane and the sphere\n",
                 o.image.c_str(), nodes.size());
    return 0;
}

}  // namespace

Command addSwatchesCommand(CLI::App& app) {
    auto o = std::make_shared<SwatchOptions>();
    CLI::App* c = app.add_subcommand(
        "swatches",
        "Renders every node on the plug-in path at its defaults, on the plane and "
        "on the sphere, into one labelled contact sheet.");
    c->footer(kHelpFooter);
    c->add_option("-o,--out", o->image, "the sheet: .png, .exr, .tif or .jpg")
        ->required()
        ->type_name("IMAGE");
    c->add_option("--tile", o->tile, "the size of each view in pixels")
        ->type_name("N")
        ->capture_default_str();
    c->add_option("--samples", o->samples, "N x N samples per pixel")
        ->type_name("N")
        ->capture_default_str();
    c->add_option("--columns", o->columns, "nodes per row")->type_name("N")->capture_default_str();
    c->add_option("--threads", o->threads, "worker threads (default: every core)")->type_name("N");
    addPluginPathOption(c, &o->pluginPath);
    return [o] { return swatches(*o); };
}

}  // namespace tessera::cli
