// The remap stage: a block of nine parameters that maps an input window onto [0, 1], bends the
// result with the bias and gain curves and maps it onto an output window. Scalar and
// channel-wise forms, applied to a whole batch at a time.
#pragma once

#include <array>
#include <type_traits>

#include <tessera/framework/inputs.h>
#include <tessera/framework/numeric.h>
#include <tessera/framework/param_decl.h>

namespace tessera {

// The rational bias curve; b is floored at 0.0001, so 0 never divides.
inline float bias(float t, float b) {
    const float bb = tessera::max(b, 0.0001f);
    return clamp(t / ((1.f / bb - 2.f) * (1.f - t) + 1.f), 0.f, 1.f);
}

// The rational gain curve; g is kept inside [0.0001, 0.9999].
inline float gain(float t, float g) {
    const float gg = clamp(g, 0.0001f, 0.9999f);
    const float k = (1.f / gg - 2.f) * (1.f - 2.f * t);
    const float r = t < 0.5f ? t / (k + 1.f) : (k - t) / (k - 1.f);
    return clamp(r, 0.f, 1.f);
}

// One block's values at one point.
struct RemapParams {
    float inputMin = 0.f, inputMax = 1.f, bias = 0.5f, gain = 0.5f, outputMin = 0.f,
          outputMax = 1.f;
    bool clampInput = true, clampOutput = true;
};

// Steps 2 to 5 once the value is normalised: bias, gain, output window, output clamp.
inline float remapCurve(float v, float b, float g, const RemapParams& p) {
    v = lerp(p.outputMin, p.outputMax, gain(bias(v, b), g));
    return p.clampOutput ? clamp(v, 0.f, 1.f) : v;
}

inline float remap(float v, const RemapParams& p) {
    if (p.inputMin == p.inputMax) {
        v = p.inputMin > v ? 0.f : 1.f;  // an empty window is a step; no input clamp
    } else {
        v = (v - p.inputMin) / (p.inputMax - p.inputMin);
        if (p.clampInput) v = clamp(v, 0.f, 1.f);
    }
    return remapCurve(v, p.bias, p.gain, p);
}

// The channel-wise form: float windows, colour bias and gain.
inline RtColorRGB remap(RtColorRGB c, RtColorRGB b, RtColorRGB g, const RemapParams& p) {
    float ch[3] = {c.r, c.g, c.b};
    const float bs[3] = {b.r, b.g, b.b}, gs[3] = {g.r, g.g, g.b};
    const float width = p.inputMax - p.inputMin;
    const float scale = 1.f / (width == 0.f ? 0.00000001f : width);  // never 0 after the test below
    for (int k = 0; k < 3; ++k) {
        float v = ch[k];
        if (p.inputMin == p.inputMax) {
            v = p.inputMin > v ? 0.f : 1.f;
        } else {
            v = (v - p.inputMin) * scale;
            if (p.clampInput) v = clamp(v, 0.f, 1.f);
        }
        ch[k] = remapCurve(v, bs[k], gs[k], p);
    }
    return {ch[0], ch[1], ch[2]};
}

// --- declaration ---------------------------------------------------------------------------

// A remap block's names and page: the two blocks differ in nothing else.
struct RemapNames {
    std::array<const char*, 9> names;
    const char* page;
    const char* onHelp;       // of a float layer
    const char* onHelpColor;  // of a colour layer, remapped channel by channel
};
inline constexpr RemapNames kRemapNamesA{
    {"remapOnA", "inputMinA", "inputMaxA", "clampInputA", "biasA", "gainA", "outputMinA",
     "outputMaxA", "clampOutputA"},
    "Remap A",
    "Turns remap curve A on. Off, the layer value passes through unchanged.",
    "Turns remap curve A on; it acts on each colour channel of the layer. Off, the layer colour "
    "passes through unchanged."};
inline constexpr RemapNames kRemapNamesB{
    {"remapOnB", "inputMinB", "inputMaxB", "clampInputB", "biasB", "gainB", "outputMinB",
     "outputMaxB", "clampOutputB"},
    "Remap B",
    "Turns remap curve B on. Off, the layer value passes through unchanged.",
    "Turns remap curve B on; it acts on each colour channel of the layer. Off, the layer colour "
    "passes through unchanged."};

namespace detail {
// Bias and gain: floats kept within 0 to 1, or colours, per the form.
template <class Curve>
constexpr Entry<Curve, Eval::Varying> curveEntry(const char* name, const char* label,
                                                 const char* help, const char* helpColor) {
    if constexpr (std::is_same<Curve, float>::value)
        return varyingFloat(name, 0.5f).label(label).min(0.f).max(1.f).slider(0.f, 1.f).help(help);
    else
        return varyingColor(name, 0.5f, 0.5f, 0.5f).label(label).help(helpColor);
}
template <class Curve>
constexpr const char* forLayer(const char* floatText, const char* colorText) {
    return std::is_same<Curve, float>::value ? floatText : colorText;
}
}  // namespace detail

// The nine parameters of a remap block, named by Names; Curve is float, or RtColorRGB for the
// channel-wise form whose bias and gain are colours.
template <const RemapNames& Names, class Curve = float>
struct RemapDeclaration {
    static constexpr auto kOn = uniformInt(Names.names[0], 0)
                                    .label("Enable")
                                    .checkBox()
                                    .help(detail::forLayer<Curve>(Names.onHelp, Names.onHelpColor));
    static constexpr auto kInputMin =
        varyingFloat(Names.names[1], 0.f)
            .label("Input Min")
            .slider(0.f, 1.f)
            .help(detail::forLayer<Curve>(
                "The layer value that maps to the start of the curve.",
                "The layer's channel value that maps to the start of the curve."));
    static constexpr auto kInputMax =
        varyingFloat(Names.names[2], 1.f)
            .label("Input Max")
            .slider(0.f, 1.f)
            .help(detail::forLayer<Curve>(
                "The layer value that maps to the end of the curve.",
                "The layer's channel value that maps to the end of the curve."));
    static constexpr auto kClampInput =
        uniformInt(Names.names[3], 1)
            .label("Clamp Input")
            .checkBox()
            .help("Clamps the normalised value to 0 to 1 before the curve.");
    static constexpr auto kBias = detail::curveEntry<Curve>(
        Names.names[4], "Bias",
        "Bias curve: below 0.5 pushes values down, above 0.5 pushes them up; 0.5 leaves them.",
        "Bias curve, per channel: below 0.5 pushes values down, above 0.5 pushes them up; 0.5 "
        "leaves them.");
    static constexpr auto kGain = detail::curveEntry<Curve>(
        Names.names[5], "Gain",
        "Gain curve: below 0.5 flattens the middle, above 0.5 steepens it; 0.5 leaves it.",
        "Gain curve, per channel: below 0.5 flattens the middle, above 0.5 steepens it; 0.5 "
        "leaves it.");
    static constexpr auto kOutputMin = varyingFloat(Names.names[6], 0.f)
                                           .label("Output Min")
                                           .slider(0.f, 1.f)
                                           .help("The value a curve result of 0 maps to.");
    static constexpr auto kOutputMax = varyingFloat(Names.names[7], 1.f)
                                           .label("Output Max")
                                           .slider(0.f, 1.f)
                                           .help("The value a curve result of 1 maps to.");
    static constexpr auto kClampOutput = uniformInt(Names.names[8], 1)
                                             .label("Clamp Output")
                                             .checkBox()
                                             .help("Clamps the remapped value to 0 to 1.");
    static constexpr auto kParams = params(page(Names.page), kOn, kInputMin, kInputMax, kClampInput,
                                           kBias, kGain, kOutputMin, kOutputMax, kClampOutput);
};
using RemapA = RemapDeclaration<kRemapNamesA>;
using RemapB = RemapDeclaration<kRemapNamesB>;

// --- a block evaluated for one batch --------------------------------------------------------

// Bias and gain are float or colour arrays, per the form.
template <class Curve>
struct RemapBlock {
    bool on = false;
    bool clampInput = true, clampOutput = true;
    const float *inputMin = nullptr, *inputMax = nullptr, *outputMin = nullptr,
                *outputMax = nullptr;
    const Curve *bias = nullptr, *gain = nullptr;

    // The block R (RemapA or RemapB of this form) of a node's inputs.
    template <class R>
    static RemapBlock from(const InputView<R>& in) {
        RemapBlock b;
        b.on = in.template uniform<R::kOn>() != 0;
        b.inputMin = in.template varying<R::kInputMin>();
        b.inputMax = in.template varying<R::kInputMax>();
        b.clampInput = in.template uniform<R::kClampInput>() != 0;
        b.bias = in.template varying<R::kBias>();
        b.gain = in.template varying<R::kGain>();
        b.outputMin = in.template varying<R::kOutputMin>();
        b.outputMax = in.template varying<R::kOutputMax>();
        b.clampOutput = in.template uniform<R::kClampOutput>() != 0;
        return b;
    }
    RemapParams at(int k) const {
        RemapParams p;
        p.inputMin = inputMin[k], p.inputMax = inputMax[k], p.outputMin = outputMin[k],
        p.outputMax = outputMax[k];
        p.clampInput = clampInput, p.clampOutput = clampOutput;
        return p;
    }

    // Remaps n values in place; the switch is tested once for the batch.
    void apply(float* v, int n) const {
        static_assert(std::is_same<Curve, float>::value, "the scalar form has float bias and gain");
        if (!on) return;
        for (int k = 0; k < n; ++k) {
            RemapParams p = at(k);
            p.bias = bias[k], p.gain = gain[k];
            v[k] = remap(v[k], p);
        }
    }
    void apply(RtColorRGB* v, int n) const {
        static_assert(std::is_same<Curve, RtColorRGB>::value,
                      "the channel-wise form has colour bias and gain");
        if (!on) return;
        for (int k = 0; k < n; ++k) v[k] = remap(v[k], bias[k], gain[k], at(k));
    }
};

}  // namespace tessera
