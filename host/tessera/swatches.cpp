// tessera swatches: every node on the plug-in path working, on the plane and on the sphere, in
// one labelled contact sheet: alone at its defaults, or the pack's nodes that need input in a
// small network that feeds them.
#include <algorithm>
#include <filesystem>
#include <memory>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "image_file.h"
#include "image_library.h"
#include "output.h"
#include "render.h"

namespace tessera::cli {

namespace {

// Turns each node type that loads into network text, opens a session on that text and renders it
// twice, then copies both pictures into one float RGB buffer that is written at the end.
// swatches() drives this: it checks the options and the image path first, loads the plug-ins to
// learn how many cells the sheet needs, and only then sizes the buffer. One SwatchTexture lives
// through the whole loop, so networks that read a texture share one file. A render that ends in a
// Failure costs its own view and changes the caption, while the sheet goes on.
struct SwatchOptions {
    std::string image, tile = "128", samples = "2", columns = "4", threads;
    std::vector<std::string> pluginPath;
};

// The nodes of the pack that show nothing alone, or little, at their defaults, each in a small
// network that shows it working. The node is "swatch"; show, when given, is the output pictured
// (a pattern reading a manifold node's result, say). {TEXTURE} is a texture the sheet bakes.
struct SwatchNetwork {
    // Compared with the plug-in's type name exactly; a type without a row is rendered alone.
    const char* type;
    const char* network;
    const char* show;
};
// Each reference names a node declared earlier in the same text. Where show is empty, "swatch" is
// the last node; the other rows picture "look", which reads "swatch" directly or through "cells".
const SwatchNetwork kSwatchNetworks[] = {
    {"qnGrayCells", "Pattern \"qnGrayCells\" \"swatch\" \"float frequency\" [8]\n", ""},
    {"qnConditionalSwitchC",
     "Pattern \"qnGrayCells\" \"cells\" \"float frequency\" [6]\n"
     "Pattern \"qnConditionalSwitchC\" \"swatch\" \"reference float inputA\" [\"cells:resultF\"]\n"
     "  \"int condition\" [6] \"string conditionCustomInput\" [\"(<0.3)||(>0.7)\"]\n"
     "  \"color conditionTrueOutput\" [0.9 0.55 0.2] \"color conditionFalseOutput\" [0.1 0.2 "
     "0.4]\n",
     ""},
    {"qnConditionalSwitchM",
     "Pattern \"qnGrayCells\" \"cells\" \"float frequency\" [3]\n"
     "Pattern \"qnManifold3DPlus\" \"fine\" \"vector scale\" [6 6 6]\n"
     "Pattern \"qnConditionalSwitchM\" \"swatch\" \"reference float inputA\" [\"cells:resultF\"]\n"
     "  \"int condition\" [3] \"float inputB\" [0.5] \"string conditionCustomInput\" [\"\"]\n"
     "  \"reference struct conditionTrueOutput\" [\"fine:result\"]\n"
     "Pattern \"qnPxrWorley\" \"look\" \"reference struct manifold\" [\"swatch:result\"]\n"
     "  \"float frequency\" [3]\n",
     "look:resultRGB"},
    {"qnDynamicSwitchC",
     "Pattern \"qnWaves1D\" \"index\" \"float min\" [0] \"float max\" [2.99] \"int shape\" [1]\n"
     "Pattern \"qnDynamicSwitchC\" \"swatch\" \"reference float indexNumber\" [\"index:resultF\"]\n"
     "  \"color[3] inputColor\" [0.8 0.3 0.2  0.9 0.8 0.3  0.2 0.4 0.7]\n",
     ""},
    {"qnDynamicSwitchM",
     "Pattern \"qnManifold3DPlus\" \"fine\" \"vector scale\" [6 6 6]\n"
     "Pattern \"qnDynamicSwitchM\" \"swatch\" \"float indexNumber\" [1]\n"
     "  \"reference struct inputManifold1\" [\"fine:result\"]\n"
     "Pattern \"qnGrayCells\" \"look\" \"reference struct manifold\" [\"swatch:result\"]\n",
     "look:resultRGB"},
    {"qnFractalizer",
     "Pattern \"qnFractalizerManifold\" \"layer\" \"vector scale\" [2 2 2]\n"
     "Pattern \"qnGrayCells\" \"cells\" \"reference struct manifold\" [\"layer:result\"]\n"
     "Pattern \"qnFractalizer\" \"swatch\" \"reference color input\" [\"cells:resultRGB\"]\n"
     "  \"int layers\" [4]\n",
     ""},
    {"qnFractalizerManifold",
     "Pattern \"qnFractalizerManifold\" \"swatch\" \"vector scale\" [2 2 2]\n"
     "Pattern \"qnGrayCells\" \"cells\" \"reference struct manifold\" [\"swatch:result\"]\n"
     "Pattern \"qnFractalizer\" \"look\" \"reference color input\" [\"cells:resultRGB\"]\n",
     "look:resultRGB"},
    {"qnPxrTextureFractalizer",
     "Pattern \"qnPxrTextureFractalizer\" \"swatch\" \"string filename\" [\"{TEXTURE}\"]\n"
     "  \"int fracLayers\" [3]\n",
     ""},
};

// What the texture node of the sheet reads: a little marble, baked once per sheet.
const char* const kSwatchTexture = "Pattern \"qnMarble\" \"marble\"\n";

// The texture {TEXTURE} names, baked when a swatch first asks for it and removed with the sheet.
class SwatchTexture {
public:
    // The session options are held by reference and must outlive this object; the run options are
    // copied.
    SwatchTexture(const SessionOptions& session, const host::RunOptions& run)
        : m_session(session), m_run(run) {}
    // Bakes on the first call, which therefore opens a session and renders, and can throw as they
    // do; later calls return the same path.
    const std::string& path() {
        if (m_file) return m_file->path();
        std::error_code ec;
        // Given ec, a failed lookup of the temporary directory yields an empty path instead of an
        // exception.
        m_file = std::make_unique<TempFile>(std::filesystem::temp_directory_path(ec).string(),
                                            "tessera-swatch-", ".tx");
        // Closed before the render because writeImage is given the path, not this object; m_file
        // keeps the object alive until the sheet is done.
        m_file->close();
        Picture p;
        p.width = p.height = 128;
        // Only the window's far corner is set here; the near corner keeps Picture's default.
        p.window[2] = p.window[3] = 2.f;
        p.options = m_run;
        const Session s =
            openSession(host::parseNetworkText(kSwatchTexture, "<texture>"), m_session);
        host::RunResult result;
        writeImage(m_file->path(), p.width, p.height, renderPicture(s, "", p, &result));
        return m_file->path();
    }

private:
    const SessionOptions& m_session;
    host::RunOptions m_run;
    std::unique_ptr<TempFile> m_file;
};

// The network a node's swatch renders: its own small network, or the node alone.
struct SwatchText {
    std::string network, show;
};
// For a type outside the table, say qnMarble, the result is one line declaring it as "swatch",
// with show empty. It may bake the texture, so callers must expect what path() throws.
SwatchText swatchNetwork(const std::string& type, SwatchTexture& texture) {
    for (const SwatchNetwork& n : kSwatchNetworks) {
        if (type != n.type) continue;
        std::string text = n.network;
        const std::size_t at = text.find("{TEXTURE}");
        // The placeholder is 9 characters long and only its first occurrence is replaced. path()
        // is called only when it is found, so a sheet without such a node bakes nothing.
        if (at != std::string::npos) text.replace(at, 9, texture.path());
        return {text, n.show};
    }
    return {"Pattern \"" + type + "\" \"swatch\"\n", ""};
}

int swatches(const SwatchOptions& o) {
    const int tile = parsePositiveInt("--tile", o.tile, 2048);
    const int samples = parsePositiveInt("--samples", o.samples, 16);
    const int columns = parsePositiveInt("--columns", o.columns, 64);
    host::RunOptions run;
    // Empty and "0" both leave RunOptions' own thread count in place.
    if (!o.threads.empty() && o.threads != "0")
        run.threads = parsePositiveInt("--threads", o.threads, 1024);
    // Comes before plug-ins are loaded and nodes rendered, so a bad output name costs no render
    // time.
    checkImagePath(o.image);

    SessionOptions session;
    session.pluginPath = checkedPluginPath(o.pluginPath);
    // Built from the same plug-in path that the sessions get below.
    host::PluginRegistry registry(host::defaultSearchPath(session.pluginPath));
    std::vector<std::string> nodes;
    // The try is the loop's body: a plug-in that raises host::Error is skipped with a warning and
    // the next one is tried. A type is added only after its load succeeds, so skipped ones take up
    // no cell.
    for (const std::string& type : registry.available()) try {
            registry.load(type);
            nodes.push_back(type);
        } catch (const host::Error& e) {
            warn(std::string("skipped ") + e.what());
        }
    // Past this point there is at least one node, so rows and shown are at least 1.
    if (nodes.empty()) throw badInput("swatches: no node plug-ins on the plug-in path");

    // At the default tile of 128 the gap is 4 and the label 18 pixels high, so a cell is 260 x
    // 146. The minimums keep small tiles apart and their labels legible.
    const int gap = std::max(4, tile / 32), labelHeight = std::max(14, tile / 7);
    const int cellWidth = 2 * tile + gap, cellHeight = tile + labelHeight;
    // Rounded up: 10 nodes in 4 columns need (10 + 3) / 4 = 3 rows.
    const int rows = (static_cast<int>(nodes.size()) + columns - 1) / columns;
    // With fewer nodes than columns the sheet is only as wide as its nodes. Ten nodes at the
    // defaults give 4 + 4 * 264 = 1060 by 4 + 3 * 150 = 454 pixels.
    const int shown = std::min(columns, static_cast<int>(nodes.size()));
    const int width = gap + shown * (cellWidth + gap), height = gap + rows * (cellHeight + gap);
    // The fill is the background, and also what remains where a view could not be rendered. The
    // size is widened before multiplying so that a large sheet does not overflow int.
    std::vector<float> rgb(static_cast<std::size_t>(width) * height * 3, 0.02f);

    const host::ImageLibrary& images = host::imageLibrary();  // loaded by checkImagePath
    bool labelled = true;
    // Declared after session, which it refers to, and outside the loop, so that one bake serves
    // every node and both views.
    SwatchTexture texture(session, run);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const int x0 = gap + static_cast<int>(k % columns) * (cellWidth + gap);
        const int y0 = gap + static_cast<int>(k / columns) * (cellHeight + gap);
        // Also tells whether this node has failed already: it equals the node's name until the
        // first failure.
        std::string caption = nodes[k];
        // View 0 is the plane, on the left; view 1 the sphere, tile + gap pixels to its right.
        for (int view = 0; view < 2; ++view) {
            Picture p;
            p.width = p.height = tile;
            p.samples = samples;
            p.sphere = view == 1;
            p.options = run;
            // The sphere is framed by a window centred on the origin, 2.2 units a side; the plane
            // keeps Picture's default window.
            if (p.sphere) p.window[0] = p.window[1] = -1.1f, p.window[2] = p.window[3] = 1.1f;
            try {
                // Inside the try because it may bake the texture: a Failure there counts against
                // this node's view, not the whole sheet.
                const SwatchText net = swatchNetwork(nodes[k], texture);
                Session s =
                    openSession(host::parseNetworkText(net.network, "<" + nodes[k] + ">"), session);
                // Silences the nodes while they render. It is set once the session is open, so
                // warnings from reading and building the network still get out.
                s.host->messages().setSink([](const std::string&) {});
                host::RunResult result;
                const std::vector<float> image = renderPicture(s, net.show, p, &result);
                // Copies row by row, since a row of the sheet is wider than a row of the view. At
                // the defaults, view 1 lands at x0 + 132.
                for (int y = 0; y < tile; ++y)
                    std::copy_n(&image[static_cast<std::size_t>(y * tile) * 3], tile * 3,
                                &rgb[(static_cast<std::size_t>(y0 + y) * width + x0 +
                                      static_cast<std::size_t>(view * (tile + gap))) *
                                     3]);
            } catch (const Failure& f) {
                // A node of another pack that needs input to show anything.
                if (caption == nodes[k]) warn(nodes[k] + ": no swatch (" + f.what() + ")");
                // Set after the warning's test, so a node that fails in both views is warned about
                // once.
                caption = nodes[k] + " (needs input)";
            }
        }
        // drawText stands before && so that it runs for every node; the other way round, one
        // failed label would stop all later ones from being drawn.
        labelled = images.drawText(rgb.data(), width, height, x0 + 2,
                                   y0 + tile + labelHeight * 4 / 5, caption, labelHeight * 3 / 4) &&
                   labelled;
    }
    // Missing labels do not stop the sheet: one warning covers them all and the image is still
    // written.
    if (!labelled) warn("no font found for the labels (install fonts-dejavu-core)");
    writeImage(o.image, width, height, rgb);
    if (!quiet())
        std::fprintf(stderr, "tessera: wrote %s: %zu nodes on the plane and the sphere\n",
                     o.image.c_str(), nodes.size());
    return 0;
}

}  // namespace

// The options are bound to fields of o and filled in when the command line is parsed, after this
// function has returned. The returned command holds the shared pointer, which keeps those fields
// alive until it runs.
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
