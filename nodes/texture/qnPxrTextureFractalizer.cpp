// qnPxrTextureFractalizer: an image layered by the fractal engine. Each layer reads the texture
// at rotated, scaled and shifted (s, t) (or manifold points), remaps the colour channel-wise and
// accumulates it with the colour form of the engine; resultA is the last layer's alpha.
#include <cstring>

#include <tessera/fractal/layering.h>
#include <tessera/fractal/remap.h>
#include <tessera/framework/manifold.h>
#include <tessera/framework/outputs.h>
#include <tessera/framework/pattern.h>
#include "texture_atlas.h"

using namespace tessera;

namespace {

using RemapColorA = RemapDeclaration<kRemapNamesA, RtColorRGB>;
using RemapColorB = RemapDeclaration<kRemapNamesB, RtColorRGB>;

// The fixed tables the node is built from: its inputs and outputs, the host services it asks for,
// and the ids compute() uses to find outputs. The "manual" inputs are those compute() evaluates
// itself, because it must tell unset from set, let a render option win, or put the work off until
// a lookup fails.
struct TextureDeclaration {
    // Has no default, so an unset name comes back as null and compute() fails. An empty string is
    // a set name: it goes on to the lookup.
    static constexpr auto kFilename = manualWithoutDefault<RtUString>("filename", k_RixSCString)
                                          .fileInput()
                                          .connectable(false)
                                          .help(
                                              "The image file to layer. With an atlas style, "
                                              "_MAPID_ in the name stands for the tile number.");
    static constexpr auto kFirstChannel = uniformInt("firstChannel", 0)
                                              .min(0.f)
                                              .slider(0.f, 8.f)
                                              .help(
                                                  "The first channel of the image read as red; the "
                                                  "next two are read as green and blue.");
    static constexpr auto kAtlasStyle =
        uniformInt("atlasStyle", 0)
            .choices({{"None", 0},
                      {"UDIM", 1},
                      {"UV Tile (base 1, Mudbox)", 2},
                      {"UV Tile (base 0, ZBrush)", 3}})
            .help(
                "How _MAPID_ in the file name is filled in when the image is split into tiles: not "
                "at all, by UDIM number, or by Mudbox (u1_v1) or ZBrush (u0_v0) tile names. An "
                "atlas is always read with t flipped unless a manifold is connected.");
    static constexpr auto kInvertT =
        uniformInt("invertT", 1)
            .checkBox()
            .help("Flips the image vertically. Ignored when a manifold is connected.");
    // compute() writes the value 1 (Box) directly when it optimizes indirect batches, so the
    // numbering here cannot change on its own.
    static constexpr auto kFilter =
        uniformInt("filter", 1)
            .choices({{"Nearest", 0},
                      {"Box", 1},
                      {"Bilinear", 2},
                      {"B-spline", 3},
                      {"Mitchell", 4},
                      {"Catmull-Rom", 5},
                      {"Gaussian", 6},
                      {"Lagrangian", 7}})
            .help(
                "How the image is filtered: Nearest reads single texels, Box and Bilinear blend "
                "them, the wider kinds are smoother.");
    // Without a default, a null result can mean unset, which is fine, or out of memory, which is
    // not; compute() separates the two with isSet.
    static constexpr auto kBlur = manualWithoutDefault<float>("blur", k_RixSCFloat)
                                      .min(0.f)
                                      .slider(0.f, 1.f)
                                      .help("Blurs the image; 0 keeps it sharp.");
    static constexpr auto kLerp = uniformInt("lerp", 1).checkBox().help(
        "Blends between two resolution levels of the image, which avoids visible steps where the "
        "level changes.");
    static constexpr auto kMissingColor =
        manualColor("missingColor", 1.f, 0.f, 1.f)
            .help("The colour used where the image cannot be read.");
    static constexpr auto kMissingAlpha =
        manualFloat("missingAlpha", 1.f)
            .slider(0.f, 1.f)
            .help("The alpha used where the image cannot be read.");
    // The numbers must match TextureAtlas::Linearize, since the value is handed over as a plain
    // int.
    static constexpr auto kLinearize = uniformInt("linearize", 0)
                                           .choices({{"Off", 0}, {"Always", 1}, {"Automatic", 2}})
                                           .help(
                                               "Converts sRGB-encoded colours to linear: Off, "
                                               "Always, or Automatic (only 8-bit colour images).");
    static constexpr auto kMipBias =
        manualInt("mipBias", 0)
            .slider(-10.f, 10.f)
            .connectable(false)
            .help(
                "Reads sharper (negative) or blurrier (positive) resolution levels than the filter "
                "would pick. A render option user:texturemipbias overrides it.");
    // Declared as a float but truncated to an int after the render option is applied, so 1023.9
    // acts as 1023 and 0.9 acts as 0, no limit.
    static constexpr auto kMaxResolution =
        manualFloat("maxResolution", 0.f)
            .min(0.f)
            .slider(0.f, 8192.f)
            .connectable(false)
            .help(
                "Limits how fine a resolution level of the image is read, which keeps distant or "
                "large images soft and cheap; 0 means no limit. A render option "
                "user:maxtextureresolution overrides it.");
    static constexpr auto kOptimizeIndirect =
        uniformInt("optimizeIndirect", 1)
            .checkBox()
            .help(
                "Uses the cheap Box filter for reflections and indirect light, where detail is "
                "seldom seen.");
    static constexpr auto kManifold = manifoldInput().help(
        "The coordinates the image is read at. Connect a manifold node to read it in 3D space; "
        "unconnected, the image uses the surface's st coordinates, and each layer turns about "
        "their origin.");
    // The order here fixes the parameter ids; pages take none. The five outputs are 0 to 4 and
    // filename is 5. The manifold struct fills 18 to 21 with its begin, Q, Qradius and end
    // entries, and the remap blocks start at 22. Keep resultR, resultG and resultB together in
    // this order, because writeComponentOutputs is given the id of resultR alone.
    static constexpr auto kParams =
        params(outColor("resultRGB"), outFloat("resultR"), outFloat("resultG"), outFloat("resultB"),
               outFloat("resultA"), page("Texture"), kFilename, kFirstChannel, kAtlasStyle,
               kInvertT, kFilter, kBlur, kLerp, kMissingColor, kMissingAlpha, kLinearize, kMipBias,
               kMaxResolution, kOptimizeIndirect, page("Manifold"), kManifold, RemapColorA::kParams,
               RemapColorB::kParams, FractalBlock::kParams);
    // Init fails when one of these is withheld, which is why compute() uses them without a null
    // check. The render state is left out on purpose: it is asked for per batch, and without it
    // the parameters hold.
    static constexpr std::array<RixInterfaceId, 3> kServices{k_RixTexture, k_RixMessages,
                                                             k_RixShadeFunctions};
    static constexpr int kResultRGB = paramId(kParams, "resultRGB"),
                         kResultR = paramId(kParams, "resultR"),
                         kResultA = paramId(kParams, "resultA");
};

// The coordinates every layer transforms: (s, t) as the x and y of points, or the manifold's
// points; and the filter widths that go with them.
struct Coordinates {
    // Null tells compute() that no coordinates could be had, which is an error unless the batch is
    // empty.
    const RtPoint3* Q = nullptr;
    const float* widths = nullptr;
    // Selects the lookup: by point when true, by (s, t) pairs when false.
    bool fromManifold = false;
};

}  // namespace

// Adds no data members of its own: what a batch needs lives in locals of compute() or in batch
// memory.
class qnPxrTextureFractalizer final : public Pattern<TextureDeclaration> {
public:
    static constexpr tessera::NodeInfo kNode{
        1168403,
        "An image layered with itself by the fractal engine: each layer reads the image at "
        "rotated, scaled and shifted coordinates, so a small texture becomes a detailed, "
        "non-repeating surface. Each layer's colour passes through two optional remap curves, "
        "channel by channel, and is weighted by the fractal settings. Coordinates near the float "
        "range (about 1e37 and beyond), where a layer's rotation, scale and shift overflow, have "
        "no defined value: the result is then NaN, not a number."};

private:
    using D = TextureDeclaration;

    // Gathers the texture options, publishes the outputs, then lets the engine call back once per
    // layer to read and remap the image. Returns 0 on success and 1 when the filename, memory or
    // coordinates are missing; an unreadable image is no failure, as the missing colour stands in
    // for it.
    int compute(const RixShadingContext* ctx, int* numOutputs,
                OutputSpec** outputs) const override {
        const bool indirect = isIndirect(ctx);
        RixMessages& messages = *services().messages;
        const RtUString* filename = nullptr;
        // Done before anything is published, so a failure here leaves the caller's numOutputs and
        // outputs untouched.
        ctx->EvalParam(idOf<D, D::kFilename>, -1, &filename, nullptr, false);
        if (!filename) {
            messages.LogMessage("PxrTexture failed: filename missing");
            return 1;
        }

        const auto in = evaluateInputs(ctx);
        RixTexture::TxParams options;
        options.firstchannel = in.uniform<D::kFirstChannel>();
        const int atlasStyle = in.uniform<D::kAtlasStyle>();
        // Provisional: coordinates() may still override it for a manifold or an atlas.
        options.invertT = in.uniform<D::kInvertT>() != 0;
        const float* blur = nullptr;
        // The last argument asks for a varying result, so even a uniform blur arrives as one value
        // per point and the varying flags below match the data.
        const bool blurVarying =
            ctx->EvalParam(idOf<D, D::kBlur>, -1, &blur, nullptr, true) == k_RixSCVarying;
        // A blur that is set comes back as numPts values, or not at all when memory ran out.
        if (!blur && ctx->numPts > 0 && isSet(ctx, idOf<D, D::kBlur>)) return 1;
        options.lerp = in.uniform<D::kLerp>() != 0;
        const int mipBias = queryMipBias(ctx, idOf<D, D::kMipBias>, &defaultOf<D::kMipBias>());
        const int maxResolution = truncToInt(
            queryMaxResolution(ctx, idOf<D, D::kMaxResolution>, &defaultOf<D::kMaxResolution>()));
        // For example, filter 3 becomes 1 on an indirect batch and stays 3 on a direct one.
        const bool optimize = in.uniform<D::kOptimizeIndirect>() != 0 && indirect;
        options.filter = optimize ? 1 : in.uniform<D::kFilter>();
        // Both directions share one array by pointer, so it has to stay valid until the last layer
        // has been read.
        options.sblur = options.tblur = blur;
        options.sblurVarying = options.tblurVarying = blurVarying;
        const auto remapA = RemapBlock<RtColorRGB>::from(in.block<RemapColorA>());
        const auto remapB = RemapBlock<RtColorRGB>::from(in.block<RemapColorB>());
        const FractalParams frac = FractalParams::from(in.block<FractalBlock>());

        const Outputs out = allocateConnectedOutputs(ctx, D::kParams);
        out.publish(numOutputs, outputs);
        const int n = ctx->numPts;
        const BatchAllocator alloc(ctx);
        RtColorRGB* v = out.colors(D::kResultRGB);
        if (!v) v = alloc.colors(n);  // the layers need their colour when only channels are read
        float* alpha = out.floats(D::kResultA);
        for (int i = 0; alpha && i < n; ++i) alpha[i] = 0.f;  // defined even where no layer reads
        if (n > 0 && !v) return 1;                            // the host gave no memory

        // Has to run before the layers, because it also settles options.invertT, which each lookup
        // reads.
        const Coordinates at =
            coordinates(ctx, options, atlasStyle, mipBias, maxResolution, indirect);
        if (n > 0 && !at.Q) return 1;
        // Scratch pairs for the (s, t) lookup. A null st is also how the layer callback knows that
        // it must read by point.
        RtFloat2* st = at.fromManifold ? nullptr : alloc.require<RtFloat2>(n);
        const TextureAtlas atlas(services().texture, *filename, atlasStyle,
                                 in.uniform<D::kLinearize>());
        // Evaluated at the first failing layer and kept, so later layers of the batch reuse the
        // same values.
        const RtColorRGB* missingColor = nullptr;
        const float* missingAlpha = nullptr;

        const Manifold layered{at.Q, at.widths};
        const RixShadeFunctions& sf = *services().shadeFunctions;
        const Accumulator<RtColorRGB> acc =
            runLayers(ctx, frac, layered, sf, v, [&](const PointBatch& pts, RtColorRGB* values) {
                // The engine moves points, so the pairs are taken back from x and y after the
                // layer's transform.
                if (st)
                    for (int i = 0; i < n; ++i) st[i] = {pts.Q[i].x, pts.Q[i].y};
                // alpha is null when resultA is not connected, which saves the second read. Each
                // layer writes over the alpha of the one before, while the colour is accumulated
                // by the engine.
                const int status =
                    atlas.lookup(options, n, st, st ? nullptr : pts.Q, pts.radius, values, alpha);
                if (status == 1) {
                    // An empty name gets the missing colour silently. An atlas is left to the
                    // check below, since a single absent tile is no reason to report the whole
                    // file.
                    if (atlasStyle == 0 && !filename->Empty())
                        messages.LogMessage("PxrTexture could not open \"%s\"", filename->CStr());
                    if (!missingColor) missingColor = evaluateVarying<D::kMissingColor>(ctx);
                    if (!missingAlpha && alpha)
                        missingAlpha = evaluateVarying<D::kMissingAlpha>(ctx);
                    // Filled before the remaps, so the missing colour is remapped and weighted
                    // like image data. At the default settings the layer weights are 1, 1 and 0.5,
                    // and a red of 1 ends as (2 + 2 + 1.5) / 2 / 2.5 = 1.1.
                    atlas.fillMissing(n, missingColor, values);
                    // Does nothing when alpha is not connected, as both pointers are then null.
                    atlas.fillMissing(n, missingAlpha, alpha);
                    // Asked after the fill, which reads the flags of the lookup itself.
                    if (atlasStyle != 0 && std::strstr(filename->CStr(), "_MAPID_") &&
                        !atlas.opens())
                        messages.LogMessage("PxrTexture found no tiles of the atlas \"%s\"",
                                            filename->CStr());
                }
                // Block B works on the output of block A, so swapping the two calls changes the
                // result.
                remapA.apply(values, n);
                remapB.apply(values, n);
            });
        // Turns the accumulated sum into the final colour in v, so it must come before the
        // component outputs are copied from v.
        finishLayers(frac, acc, v, n);
        writeComponentOutputs(out, D::kResultR, v, n);
        return 0;
    }

    // The manifold's points and radii (the t direction then never inverted), or (s, t) and its
    // radius as points (t inverted whenever an atlas is read); the widths adjusted once for the
    // batch when a mip bias or a maximum resolution asks.
    static Coordinates coordinates(const RixShadingContext* ctx, RixTexture::TxParams& options,
                                   int atlasStyle, int mipBias, int maxResolution, bool indirect) {
        // The memory belongs to the batch, not to this local object, so the pointers returned in
        // Coordinates outlive the call.
        const BatchAllocator alloc(ctx);
        const int n = ctx->numPts;
        Coordinates at;
        const float* radius = nullptr;
        constexpr int manifoldId = idOf<D, D::kManifold>;
        if (isConnected(ctx, manifoldId)) {
            const Manifold m = resolveManifold(ctx, manifoldId);
            at.Q = m.Q, radius = m.Qradius;
            at.fromManifold = true;
            // Overrides both the invertT parameter and the atlas rule below.
            options.invertT = false;
        } else {
            const RtFloat2* st = nullptr;
            ctx->GetPrimVar(Rix::k_st, RtFloat2{0.f, 0.f}, &st, &radius);
            RtPoint3* Q = alloc.triples(n);
            // Lays (s, t) in the plane z = 0, so the engine can treat both kinds of coordinates as
            // points.
            for (int i = 0; Q && st && i < n; ++i) Q[i] = {st[i].x, st[i].y, 0.f};
            at.Q = st ? Q : nullptr;
            // Applies even when the invertT parameter is 0.
            if (atlasStyle != 0) options.invertT = true;
        }
        const bool adjust = FilterWidthAdjustment::applies(mipBias, maxResolution);
        // The host's radii are passed on as they are, without a copy. This also keeps a radius
        // such as 1.25 whole, where the adjustment would keep its fractional part, 0.25.
        if (!adjust && radius) {
            at.widths = radius;
            return at;
        }
        float* widths = alloc.floats(n);
        // The host's radii are read-only, so the adjustment works on a copy; a missing radius
        // counts as width 0.
        for (int i = 0; widths && i < n; ++i) widths[i] = radius ? radius[i] : 0.f;
        // Applied here, before the engine derives the layers' own radii. With a mip bias of -3 a
        // radius of 0.3 becomes 0.3 / 8 = 0.0375 on a direct batch; on an indirect one the bias is
        // held at -1, giving 0.15.
        if (widths && adjust)
            FilterWidthAdjustment(mipBias, maxResolution, indirect).apply(widths, n);
        at.widths = widths;
        return at;
    }
};

TESSERA_PATTERN_ENTRY_POINTS(qnPxrTextureFractalizer)
