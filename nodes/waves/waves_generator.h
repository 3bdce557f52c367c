// The waves generator adapter: seed, shape and domain once per batch, the rest per point.
#pragma once

#include <tessera/framework/generator.h>
#include "waves.h"

namespace tessera {

// Declares the inputs of the wave pattern and passes every shading point on to waves(), which does
// the arithmetic. Each declaration names an input, gives its default and uses into() to tie it to
// one WaveParams field; kParams gathers them for the framework. The filled struct then reaches
// point() with the position and the shade functions. Nothing is kept between points, so a result
// depends on these arguments alone.
struct WavesGenerator {
    using Value = float;
    using Params = WaveParams;
    static constexpr auto kSeed =
        uniformInt("seed", 0).help("Picks another random set of waves.").into(&WaveParams::seed);
    // The codes are the contract with waves(), so they must change together. A code outside 0 to 4
    // yields min.
    static constexpr auto kShape =
        uniformInt("shape", 0)
            .choices(
                {{"Square", 0}, {"Triangle", 1}, {"Smooth", 2}, {"Noise", 3}, {"Cell noise", 4}})
            .help("The profile of the waves.")
            .into(&WaveParams::shape);
    // Zero leaves the ramp straight. A bias of 0.5 lifts a Triangle ramp of 0.25 to 0.25 / 0.625 =
    // 0.4.
    static constexpr auto kShapeFactor =
        varyingFloat("shapeFactor", 0.f)
            .slider(-1.f, 1.f)
            .help(
                "Biases the ramp of the Square, Triangle and Smooth shapes, or sets the gain of "
                "the Noise shape.")
            .into(&WaveParams::shapeFactor);
    // At 1 both edges of a cell can meet; the 0 / 0 ramp there counts as wave 0, so the result is
    // min.
    static constexpr auto kFreqVariance =
        varyingFloat("freqVariance", 0.f)
            .label("Frequency Variance")
            .min(0.f)
            .max(1.f)
            .slider(0.f, 1.f)
            .help("Randomly moves the edges of the waves (Square, Triangle and Smooth).")
            .into(&WaveParams::freqVariance);
    static constexpr auto kAmpVariance = varyingFloat("ampVariance", 0.f)
                                             .label("Amplitude Variance")
                                             .min(0.f)
                                             .max(1.f)
                                             .slider(0.f, 1.f)
                                             .help(
                                                 "Randomly varies the low and high level of each "
                                                 "wave (Square, Triangle and Smooth).")
                                             .into(&WaveParams::ampVariance);
    // Positions are measured from (-1, -1, -1), which is also the Radial centre. For the angular
    // choices a full turn holds frequency waves, so a fractional frequency leaves a seam.
    static constexpr auto kDomain = uniformInt("domain", 0)
                                        .choices({{"Along X", 0},
                                                  {"Along Y", 1},
                                                  {"Along Z", 2},
                                                  {"Radial", 3},
                                                  {"Around Z", 4},
                                                  {"Around X", 5},
                                                  {"Around Y", 6}})
                                        .help(
                                            "Which way the waves run: along an axis, outwards from "
                                            "a centre, or around an axis.")
                                        .into(&WaveParams::domain);
    // May exceed max, which turns the wave over: min 1 and max 0 map a wave of 0.25 to 0.75.
    static constexpr auto kMin = varyingFloat("min", 0.f)
                                     .slider(0.f, 1.f)
                                     .help("The value at the bottom of a wave.")
                                     .into(&WaveParams::min);
    static constexpr auto kMax = varyingFloat("max", 1.f)
                                     .slider(0.f, 1.f)
                                     .help("The value at the top of a wave.")
                                     .into(&WaveParams::max);
    // A wave spans two cells, so the coordinate is 2 * frequency * (x + 1) along X: at 2, x from
    // -1 to 0 covers 0 to 4, two waves.
    static constexpr auto kFrequency = varyingFloat("frequency", 2.f)
                                           .min(0.f)
                                           .slider(0.f, 20.f)
                                           .help("How many waves fit in one unit.")
                                           .into(&WaveParams::frequency);
    // Subtracted from the coordinate after frequency is applied, so 2 shifts the pattern by one
    // whole wave at any frequency.
    static constexpr auto kVelocity =
        varyingFloat("velocity", 0.f)
            .slider(-10.f, 10.f)
            .help("Moves the waves along their direction; animate it to make them travel.")
            .into(&WaveParams::velocity);
    static constexpr auto kParams =
        params(page("Waves"), kSeed, kShape, kShapeFactor, kFreqVariance, kAmpVariance, kDomain,
               kMin, kMax, kFrequency, kVelocity);
    // The shade functions supply the noise for shapes 3 and 4 and for both variances.
    static constexpr std::array<RixInterfaceId, 2> kServices{k_RixMessages, k_RixShadeFunctions};

    static float point(const WaveParams& p, RtPoint3 Q, const RixShadeFunctions& sf) {
        return waves(p, Q, sf);
    }
};

}  // namespace tessera
