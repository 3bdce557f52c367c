// The octave loop of the noise family, written once. Each octave of a sum looks up the host's
// noise at a point of its own (the shading point scaled by the octave's frequency) and adds a
// step of arithmetic on the value to a running sum. The drivers here own the loop, the lookups
// and, for a batch, which points are summed together and which alone; a generator supplies only
// its octave's arithmetic (a step) and its rule for which points share the first one's octaves.
#pragma once

#include <algorithm>
#include <optional>

#include <tessera/framework/batch_noise.h>
#include <tessera/framework/counts.h>
#include <tessera/framework/generator.h>
#include <tessera/framework/lanes.h>
#include <tessera/framework/rix/services.h>

namespace tessera {

// Where one octave reads the host's noise: at *p with the seed. An octave whose value is known
// without the noise is skipped (kNoLookup): it makes no lookup and is handed kNoNoise instead.
// The flag, not a null point, says so: a step that never skips then costs no test.
struct OctaveLookup {
    const RtPoint3* p;
    float seed;
    bool skipped = false;
};
inline constexpr OctaveLookup kNoLookup{nullptr, 0.f, true};

// The value handed for a lookup that is not made: the noise's mean, a finite number, so that
// arithmetic over a whole batch in vector lanes stays finite at the points that ignore it.
inline constexpr float kNoNoise = 0.5f;

// The host is handed the point's address as it is: in a batch the point lies in the batch's
// memory, out of the step's way.
inline float noiseAt(OctaveLookup at, const RixShadeFunctions& sf) {
    return at.skipped ? kNoNoise : sf.Noise(at.p, at.seed);
}

// The host is handed a copy of the point instead: one point's step holds its point itself, and
// a step whose address reached the host would have to keep its running values in memory and
// could not fold its constant settings.
inline float noiseAtCopy(OctaveLookup at, const RixShadeFunctions& sf) {
    if (at.skipped) return kNoNoise;
    const RtPoint3 p = *at.p;
    return sf.Noise(&p, at.seed);
}

// One point's octave sum. The step is the point's running sum:
//   bool next(int k)             prepares octave k (its frequency and amplitude); false once the
//                                sum ends before octave k
//   OctaveLookup lookup()        where octave k reads the noise
//   void add(int k, float x)     adds octave k, of noise value x
//   float value() const          the sum
// Always inlined, as the loops it stands for were: the step's calls then cost nothing.
template <class Step>
[[gnu::always_inline]] inline float sumOctaves(Step step, const RixShadeFunctions& sf) {
    for (int k = 0; step.next(k); ++k) step.add(k, noiseAtCopy(step.lookup(), sf));
    return step.value();
}

// n elements of each array from a batch's memory (memory.get<T>(n) gives n elements); false when
// any is missing.
template <class Memory, class... T>
bool allocateArrays(const Memory& memory, int n, T*&... arrays) {
    return ((arrays = memory.template get<T>(n)) && ...);
}

// One octave's noise values x of a batch through the host's batch noise: the points that share
// the octaves and look it up are packed into p and seeds, the host fills their values in one call,
// and the values are spread back over x from the end, each to its point (a point's packed place is
// never after its own); the others take kNoNoise, as a lookup point by point would give them. An
// octave that no point looks up (its footprints all a cell or more) costs no call.
template <class Sums, class SettingAt>
void lookUpTogether(Sums& sums, const SettingAt& at, const int* shares,
                    const TesseraBatchNoise& noise, int n, RtPoint3* p, float* seeds, int* looked,
                    float* x) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const OctaveLookup l = shares[i] ? sums.lookup(i, at(i)) : kNoLookup;
        looked[i] = !l.skipped;
        if (l.skipped) continue;
        p[m] = *l.p;
        seeds[m++] = l.seed;
    }
    if (m == n) {  // every point looked it up: the values are in place
        noise.Noise(n, p, seeds, x);
    } else if (m == 0) {
        std::fill_n(x, n, kNoNoise);
    } else {
        noise.Noise(m, p, seeds, x);
        for (int i = n - 1; i >= 0; --i) x[i] = looked[i] ? x[--m] : kNoNoise;
    }
}

// The octave sums of every point of a batch; at(i) is point i's settings. The points that share
// the batch's first point's octaves are summed octave by octave over the batch: each octave's
// lookups in one pass, then its arithmetic in one pass (in vector lanes where the step has them),
// which does the operations of one point at a time in the same order, so gives the same bits.
// What the octaves of that one setting need (frequencies, amplitudes, their powers) is worked out
// once per batch instead of per point and octave. The points that do not share them, those whose
// shared sum the step gives back (value(i) empty) and every point of a batch without scratch
// memory (memory null) are summed one at a time.
//
// Sums (the generator's step over a batch) is made from the first point's settings:
//   Sums(const Params& first, const PointBatch&)  what the first point's octaves need, per batch
//   bool allocate(const Memory&)   its running arrays; false when no octave is shared
//   bool shares(const Params& own) const   whether a point's octaves are the first point's
//   bool next(int k)               prepares octave k; false once the shared sums end before it
//   OctaveLookup lookup(int i, const Params& own)   where point i reads octave k's noise: a
//                                  point in the batch's memory
//   void add(const float* x, const int* shares, const SettingAt& at)   adds octave k, of noise
//                                  values x: kNoNoise at the points that do not share
//   std::optional<float> value(int i) const   point i's value, or none to sum it alone after all
//   float alone(const Params& own, int i, const RixShadeFunctions&) const   point i by itself
// Batched false (a build with reference paths only) sums every point by itself; tests of the
// batch form name it true.
template <class Sums, bool Batched = kFastPaths, class SettingAt, class Memory, class Out>
void sumOctavesOverBatch(const SettingAt& at, const PointBatch& pts, const Memory* memory,
                         const RixShadeFunctions& sf, const Out& out) {
    const int n = pts.n;
    if (n <= 0) return;
    Sums sums(at(0), pts);
    // Per point whether it shares the first point's octaves, and one octave's noise values. A
    // first point that does not take the shared octaves itself has no point to share them with.
    int* shares = nullptr;
    float* x = nullptr;
    const bool batched = Batched && memory && sums.shares(at(0)) && sums.allocate(*memory) &&
                         allocateArrays(*memory, n, shares, x);
    // With the host's batch noise, each octave's lookups are gathered and made in one call.
    RtPoint3* p = nullptr;
    float* seeds = nullptr;
    int* looked = nullptr;
    const bool together = batched && pts.noise && allocateArrays(*memory, n, p, seeds, looked);
    if (batched) {
        for (int i = 0; i < n; ++i) shares[i] = sums.shares(at(i));
        for (int k = 0; sums.next(k); ++k) {
            if (together)
                lookUpTogether(sums, at, shares, *pts.noise, n, p, seeds, looked, x);
            else
                for (int i = 0; i < n; ++i)
                    x[i] = shares[i] ? noiseAt(sums.lookup(i, at(i)), sf) : kNoNoise;
            sums.add(x, shares, at);
        }
    }
    for (int i = 0; i < n; ++i) {
        const std::optional<float> v = batched && shares[i] ? sums.value(i) : std::nullopt;
        out.set(i, v ? *v : sums.alone(at(i), i, sf));
    }
}

}  // namespace tessera
