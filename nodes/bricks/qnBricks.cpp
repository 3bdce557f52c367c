// qnBricks: a running-bond brick wall on the manifold's x and y, or on st.
#include <tessera/framework/manifold.h>
#include <tessera/framework/outputs.h>
#include <tessera/framework/params_batch.h>
#include <tessera/framework/pattern.h>
#include "bricks.h"

namespace tessera {
namespace {

// Compile-time table of the node's parameters. An input constant gives a name, a default and
// limits, and into(), where present, names the member of BricksParams that receives the value; two
// member pointers, as in &BricksParams::wall and &WallLayout::frequency, lead into a nested
// struct. The constants take effect through kParams, so a new one has to be added both here and in
// that list before compute can get it from batch.at(i).
struct BricksDeclaration {
    // Declares a lower limit but no upper one: the 10 is the end of the slider, not a max. Compare
    // rowShift, which sets min, max and slider separately.
    static constexpr auto kFrequency =
        varyingFloat("frequency", 1.f)
            .min(0.f)
            .slider(0.f, 10.f)
            .help("Scales the whole wall: higher values give smaller bricks.")
            .into(&BricksParams::wall, &WallLayout::frequency);
    static constexpr auto kShiftUpDown = varyingFloat("shiftUpDown", 0.f)
                                             .label("Shift Up/Down")
                                             .slider(-1.f, 1.f)
                                             .help("Moves the wall up or down.")
                                             .into(&BricksParams::wall, &WallLayout::shiftUpDown);
    static constexpr auto kShiftLeftRight =
        varyingFloat("shiftLeftRight", 0.f)
            .label("Shift Left/Right")
            .slider(-1.f, 1.f)
            .help("Moves the wall left or right.")
            .into(&BricksParams::wall, &WallLayout::shiftLeftRight);
    // Measured in brick widths, so the offset keeps its proportion when brickWidth changes: 0.5
    // with the default width of 0.25 comes to 0.125.
    static constexpr auto kRowShift =
        varyingFloat("rowShift", 0.5f)
            .min(0.f)
            .max(1.f)
            .slider(0.f, 1.f)
            .help("How far each row is randomly offset, in brick widths.")
            .into(&BricksParams::wall, &WallLayout::rowShift);
    static constexpr auto kRowShiftRand = varyingFloat("rowShiftRand", 0.f)
                                              .label("Row Shift Seed")
                                              .help("Picks another set of row offsets.")
                                              .into(&BricksParams::wall, &WallLayout::rowShiftRand);
    static constexpr auto kMortarColor = varyingColor("mortarColor", 0.183f, 0.158f, 0.139f)
                                             .help("The colour of the mortar.")
                                             .into(&BricksParams::mortarColor);
    static constexpr auto kMortarWidth =
        varyingFloat("mortarWidth", 0.05f)
            .min(0.f)
            .max(1.f)
            .slider(0.f, 1.f)
            .help("The width of the vertical joints, as a fraction of a brick's width.")
            .into(&BricksParams::wall, &WallLayout::mortarWidth);
    // Each joint is a fraction of its own brick dimension. With the defaults the vertical joint is
    // 0.05 * 0.25 = 0.0125 wide and the horizontal one 0.085 * 0.11 = 0.00935 high; equal
    // fractions would give joints of unequal thickness, because a default brick is wider than it
    // is high.
    static constexpr auto kMortarHeight =
        varyingFloat("mortarHeight", 0.085f)
            .min(0.f)
            .max(1.f)
            .slider(0.f, 1.f)
            .help("The height of the horizontal joints, as a fraction of a brick's height.")
            .into(&BricksParams::wall, &WallLayout::mortarHeight);
    // The parameter name and the member say sharpness, yet a larger value gives a softer edge, as
    // the label says. Code that reads cornerSharpness has to treat it as a softness, with 0 as the
    // hard edge.
    static constexpr auto kCornerSharpness =
        varyingFloat("mortarCornerSharpness", 0.f)
            .label("Mortar Softness")
            .min(0.f)
            .slider(0.f, 0.5f)
            .help("Softens the edge between brick and mortar; 0 gives a hard edge.")
            .into(&BricksParams::cornerSharpness);
    static constexpr auto kMortarFreq =
        varyingFloat("mortarFreq", 100.f)
            .label("Mortar Noise Frequency")
            .min(0.f)
            .slider(0.f, 200.f)
            .help("The frequency of the noise that roughens the mortar's edge.")
            .into(&BricksParams::mortarFreq);
    // The seeds carry no min, max or slider: another number selects another pattern, and a larger
    // one does not mean more of anything.
    static constexpr auto kMortarFreqSeed =
        varyingFloat("mortarFreqSeed", 0.f)
            .label("Mortar Noise Seed")
            .help("Picks another roughening of the mortar's edge.")
            .into(&BricksParams::mortarFreqSeed);
    static constexpr auto kBrickColor = varyingColor("brickColor", 0.426f, 0.212f, 0.106f)
                                            .help("The base colour of the bricks.")
                                            .into(&BricksParams::look, &BrickLook::brickColor);
    static constexpr auto kBrickWidth = varyingFloat("brickWidth", 0.25f)
                                            .min(0.f)
                                            .slider(0.f, 1.f)
                                            .help("The width of a brick.")
                                            .into(&BricksParams::wall, &WallLayout::brickWidth);
    // Accepted and kept in the table, but nothing reads them: brick sizes do not vary.
    static constexpr auto kWidthVariance =
        manualFloat("widthVariance", 0.f)
            .connectable(false)
            .help("Kept for compatibility; it does not change the wall.");
    static constexpr auto kBrickHeight = varyingFloat("brickHeight", 0.11f)
                                             .min(0.f)
                                             .slider(0.f, 1.f)
                                             .help("The height of a brick.")
                                             .into(&BricksParams::wall, &WallLayout::brickHeight);
    static constexpr auto kHeightVariance =
        manualFloat("heightVariance", 0.f)
            .connectable(false)
            .help("Kept for compatibility; it does not change the wall.");
    // The three variation amounts share the range 0 to 1 but start apart: hue at 0, saturation at
    // 0.1 and lightness at 0.5. With default settings the bricks therefore differ mainly in
    // lightness and keep one hue.
    static constexpr auto kVaryHue = varyingFloat("brickVaryHue", 0.f)
                                         .label("Vary Hue")
                                         .min(0.f)
                                         .max(1.f)
                                         .slider(0.f, 1.f)
                                         .help("How much the hue varies from brick to brick.")
                                         .into(&BricksParams::variation, &BrickVariation::hue);
    static constexpr auto kVarySat =
        varyingFloat("brickVarySat", 0.1f)
            .label("Vary Saturation")
            .min(0.f)
            .max(1.f)
            .slider(0.f, 1.f)
            .help("How much the saturation varies from brick to brick.")
            .into(&BricksParams::variation, &BrickVariation::sat);
    static constexpr auto kVaryLum = varyingFloat("brickVaryLum", 0.5f)
                                         .label("Vary Lightness")
                                         .min(0.f)
                                         .max(1.f)
                                         .slider(0.f, 1.f)
                                         .help("How much the lightness varies from brick to brick.")
                                         .into(&BricksParams::variation, &BrickVariation::lum);
    static constexpr auto kEdgeColor =
        varyingColor("brickEdgeColor", 0.101f, 0.074f, 0.051f)
            .label("Edge Color")
            .help("The colour blended in along the edges of each brick.")
            .into(&BricksParams::look, &BrickLook::edgeColor);
    // Labels and parameter names part ways here: Edge Strength is brickEdgeFade and Edge Softness
    // is brickEdgeCreep. Lookups such as paramId(kParams, ...) go by the parameter name, so a
    // label can be reworded without touching them.
    static constexpr auto kEdgeFade =
        varyingFloat("brickEdgeFade", 0.25f)
            .label("Edge Strength")
            .min(0.f)
            .max(1.f)
            .slider(0.f, 1.f)
            .help("How strongly the edge colour shows; 0 turns the edges off.")
            .into(&BricksParams::look, &BrickLook::edgeFade);
    static constexpr auto kEdgeCreep = varyingFloat("brickEdgeCreep", 0.f)
                                           .label("Edge Softness")
                                           .min(0.f)
                                           .slider(0.f, 1.f)
                                           .help("How softly the edge colour fades into the brick.")
                                           .into(&BricksParams::look, &BrickLook::edgeCreep);
    static constexpr auto kEdgeWidthX =
        varyingFloat("brickEdgeWidthX", 0.f)
            .label("Edge Width X")
            .min(0.f)
            .slider(0.f, 1.f)
            .help("The width of the edge band at the left and right of each brick.")
            .into(&BricksParams::look, &BrickLook::edgeWidthX);
    static constexpr auto kEdgeWidthY =
        varyingFloat("brickEdgeWidthY", 0.f)
            .label("Edge Width Y")
            .min(0.f)
            .slider(0.f, 1.f)
            .help("The width of the edge band at the top and bottom of each brick.")
            .into(&BricksParams::look, &BrickLook::edgeWidthY);
    // One seed drives two effects: changing it to get other edges also changes the mottling.
    static constexpr auto kEdgeVariSeed =
        varyingFloat("brickEdgeVariSeed", 0.f)
            .label("Edge Seed")
            .help("Picks another variation of the edges and the mottling.")
            .into(&BricksParams::look, &BrickLook::edgeVariSeed);
    static constexpr auto kMottlingColor =
        varyingColor("mottlingColor", 0.066f, 0.036f, 0.018f)
            .help("The colour of the mottling.")
            .into(&BricksParams::look, &BrickLook::mottlingColor);
    static constexpr auto kMottling =
        varyingFloat("mottling", 0.5f)
            .min(0.f)
            .max(1.f)
            .slider(0.f, 1.f)
            .help("How strongly the bricks are mottled; 0 turns mottling off.")
            .into(&BricksParams::look, &BrickLook::mottling);
    static constexpr auto kMottleFreq = varyingFloat("mottleFreq", 0.5f)
                                            .label("Mottling Frequency")
                                            .min(0.f)
                                            .slider(0.f, 10.f)
                                            .help("The frequency of the mottling.")
                                            .into(&BricksParams::look, &BrickLook::mottleFreq);
    static constexpr auto kSpeckColor = varyingColor("speckColor", 0.f, 0.f, 0.f)
                                            .help("The colour of the specks.")
                                            .into(&BricksParams::look, &BrickLook::speckColor);
    // Starts at 0, which turns the specks off, so a change to speckColor shows nothing until this
    // is raised.
    static constexpr auto kSpeck = varyingFloat("speck", 0.f)
                                       .min(0.f)
                                       .max(1.f)
                                       .slider(0.f, 1.f)
                                       .help("How many specks the bricks show; 0 turns them off.")
                                       .into(&BricksParams::look, &BrickLook::speck);
    // Has no into(), because it stands for a set of coordinates and not for a single value in
    // BricksParams. compute fetches it by id and hands it to resolveManifold2D, apart from the
    // batch.
    static constexpr auto kManifold = manifoldInput().help(
        "The coordinates the wall is laid out on (only x and y are used). Unconnected, the wall "
        "uses the surface's st coordinates.");
    // The four outputs come first, and each page() heads the inputs that follow it, up to the next
    // page(). Keep resultR, resultG and resultB together and in this order, because compute passes
    // writeComponentOutputs the id of resultR alone. An input constant left out of this list is
    // not in the table, even if it is declared above.
    static constexpr auto kParams = params(
        outColor("resultRGB"), outFloat("resultR"), outFloat("resultG"), outFloat("resultB"),
        page("Layout"), kFrequency, kShiftUpDown, kShiftLeftRight, kRowShift, kRowShiftRand,
        page("Mortar"), kMortarColor, kMortarWidth, kMortarHeight, kCornerSharpness, kMortarFreq,
        kMortarFreqSeed, page("Bricks"), kBrickColor, kBrickWidth, kWidthVariance, kBrickHeight,
        kHeightVariance, kVaryHue, kVarySat, kVaryLum, page("Edges"), kEdgeColor, kEdgeFade,
        kEdgeCreep, kEdgeWidthX, kEdgeWidthY, kEdgeVariSeed, page("Mottling and Specks"),
        kMottlingColor, kMottling, kMottleFreq, kSpeckColor, kSpeck, page("Manifold"), kManifold);
    // The array length has to keep up with the list: a third service needs the 2 raised as well,
    // or the initialiser does not compile. k_RixShadeFunctions is required because ColorBrick and
    // compute both dereference services().shadeFunctions directly.
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};
    // Looked up by name at compile time, so that the ids follow when kParams is reordered.
    static constexpr int kResultRGB = paramId(kParams, "resultRGB");
    static constexpr int kResultR = paramId(kParams, "resultR");
};

}  // namespace
}  // namespace tessera

// compute drives a batch and ColorBrick colours a brick. The free function bricks sits between
// them: it is called for each point and gets ColorBrick as a callback, so it needs no knowledge of
// this class. Both methods are const and keep a batch's data in locals and arguments, not in the
// node.
class qnBricks final : public tessera::Pattern<tessera::BricksDeclaration> {
public:
    static constexpr tessera::NodeInfo kNode{
        1168392,
        "A running-bond brick wall with per-brick colour variation, darkened edges, mottling, "
        "specks and rough mortar."};

private:
    using D = tessera::BricksDeclaration;

public:
    // The brick-colouring step: mottling, edges and specks blended into c, which starts as the
    // brick colour.
    virtual void ColorBrick(const tessera::BrickFace& face, const tessera::BrickLook& look,
                            RtColorRGB& c) const {
        tessera::colorBrick(face, look, *services().shadeFunctions, c);
    }

private:
    // Works through one batch: evaluate the inputs, allocate and publish the outputs, resolve the
    // coordinates, colour each point, then fill the component outputs. Returns 0 on success and 1
    // when there is no colour array; numOutputs and outputs have been passed to publish by then on
    // both paths.
    int compute(const RixShadingContext* ctx, int* numOutputs,
                OutputSpec** outputs) const override {
        using namespace tessera;
        const auto in = evaluateInputs(ctx);
        const ParamsBatch<BricksDeclaration, BricksParams> batch(in);
        const Outputs out = allocateAllOutputs(ctx, D::kParams);
        out.publish(numOutputs, outputs);
        const int n = ctx->numPts;
        RtColorRGB* rgb = out.colors(D::kResultRGB);
        // A null array counts as a failure only when there are points to write. With n at 0 the
        // loop below does nothing and the method goes on to return 0.
        if (n > 0 && !rgb) return 1;  // the host gave no memory
        // Resolved once for the whole batch. The st and radius arrays in m are indexed by the same
        // i as batch and rgb.
        const Manifold2D m = resolveManifold2D(ctx, in.id<D::kManifold>());
        const RixShadeFunctions& sf = *services().shadeFunctions;
        // Adapts the member function to the callable that bricks takes. It captures this and is a
        // local of compute, used for the length of the loop.
        const auto colorStep = [this](const BrickFace& f, const BrickLook& k, RtColorRGB& c) {
            ColorBrick(f, k, c);
        };
        // Each point is worked out from its own parameters, coordinates and radius, and no result
        // is carried over from the point before. Reading batch.at(i) inside the loop lets a
        // connected input such as brickColor differ from point to point.
        for (int i = 0; i < n; ++i)
            rgb[i] = bricks(batch.at(i), m.st[i].x, m.st[i].y, m.radius[i], sf, colorStep);
        // Has to come after the loop, since the single channels are taken from the finished
        // colours in rgb.
        writeComponentOutputs(out, D::kResultR, rgb, n);
        return 0;
    }
};

TESSERA_PATTERN_ENTRY_POINTS(qnBricks)
