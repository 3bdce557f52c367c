// Lane types, the processor's vector instructions, and the choice between fast paths and the plain
// code they stand in for, in one place: no other file of the pack names an intrinsic or declares
// a vector type.
//
// Fast paths compute what the plain code beside them computes, to the bit, in less time: the
// Worley search in lanes (nodes/worley/worley_search_lanes.h beside worley_search.h), the
// per-batch cell cache (framework/cell_cache.h, standing in for the direct lookups of
// cell_sources.h), the layer step in lanes (fractal/layering_lanes.h beside layering.h), the
// octave sums of marble and pxr_fractal in lanes, and the host's floor of a point. Each place that
// chooses reads kFastPaths with `if constexpr`. A build with TESSERA_REFERENCE_PATHS defined (the
// CMake option of that name) runs the plain code only: to step through it in a debugger, and to
// check that the fast paths give its bits.
//
// The lane types are GCC vector extensions, which GCC and Clang compile for any target: as
// vector instructions where the target has them, as loops over the lanes where not. The few x86
// intrinsics are used only where TESSERA_LANES_SSE2 is 1, each beside a portable form that gives
// the same bits. TESSERA_PORTABLE_LANES forces the portable forms on x86 too; a build with
// reference paths uses them as well, so that it runs no intrinsic at all.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "rix/types.h"

namespace tessera {

#ifdef TESSERA_REFERENCE_PATHS
inline constexpr bool kFastPaths = false;
#else
inline constexpr bool kFastPaths = true;
#endif

}  // namespace tessera

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSERA_SANITIZED_BUILD 1
#endif

#if defined(__SSE2__) && !defined(TESSERA_PORTABLE_LANES) && !defined(TESSERA_REFERENCE_PATHS)
#define TESSERA_LANES_SSE2 1
#include <emmintrin.h>
#else
#define TESSERA_LANES_SSE2 0
#endif

// Runtime dispatch for loops the compiler vectorizes: TESSERA_SIMD_CLONES before a function
// builds it twice, for any x86-64 and for processors with AVX2, and picks one when the plug-in is
// loaded. The plug-ins are compiled without FMA contraction, so both clones do the same IEEE
// operations in the same order and give the same bits; only the width of the vectors differs.
//
// Sanitizer builds build one clone and leave TESSERA_UNROLL's loops rolled: both only multiply
// the instrumented code of the same source lines (they cost most of those builds' time) and
// check nothing more. The normal build's tests check the clones' bits. A build with reference
// paths builds one clone and rolled loops too: the code a debugger steps through is the source.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(TESSERA_SANITIZED_BUILD) && !defined(TESSERA_REFERENCE_PATHS)
#define TESSERA_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TESSERA_SIMD_CLONES
#endif

// Unrolls the loop that follows n times, where that pays: in the normal build.
#if defined(__GNUC__) && !defined(__clang__) && !defined(TESSERA_SANITIZED_BUILD) && \
    !defined(TESSERA_REFERENCE_PATHS)
#define TESSERA_UNROLL(n) _Pragma(TESSERA_UNROLL_TEXT(GCC unroll n))
#define TESSERA_UNROLL_TEXT(text) #text
#else
#define TESSERA_UNROLL(n)
#endif

// Functions that take or return lane vectors are always inlined into the clone that calls them:
// an out-of-line copy would be compiled for any x86-64 and pass 32-byte vectors in memory, while
// the AVX2 clone passes them in registers, so a call between the two would read garbage. Hot
// per-point helpers of a clone's loop are inlined the same way, so that they are built for its
// processor too (an out-of-line floor, for one, is a dozen instructions without SSE4.1).
#define TESSERA_LANES_INLINE [[gnu::always_inline]] inline

// GCC warns (-Wpsabi, on by default) that a function taking or returning a 32-byte lane vector
// passes it differently with and without AVX. No such call is ever made (see above), so the
// warning is silenced, for the rest of the translation unit that includes this file: GCC reports
// it where a template is instantiated with lane vectors, which is often the end of the node's own
// source, so a push and pop around these declarations would not reach it. Without this, a
// studio's plain -I build of a node with -Werror fails on our headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace tessera {

// Eight floats as one value (GCC's vector extension): arithmetic and comparisons act per lane and
// `mask ? a : b` selects per lane. One register in the AVX2 clone, two otherwise. A comparison of
// FloatLanes gives IntLanes: -1 (all ones) in the lanes where it holds, 0 elsewhere.
using FloatLanes = float __attribute__((vector_size(32)));
using IntLanes = int __attribute__((vector_size(32)));
using UIntLanes = std::uint32_t __attribute__((vector_size(32)));  // wrapping, logical shifts
inline constexpr int kFloatLanes = int(sizeof(FloatLanes) / sizeof(float));
static_assert(sizeof(IntLanes) == sizeof(FloatLanes), "an int lane per float lane");

TESSERA_LANES_INLINE FloatLanes loadLanes(const float* p) {
    FloatLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
TESSERA_LANES_INLINE void storeLanes(float* p, FloatLanes v) { std::memcpy(p, &v, sizeof v); }

// Lane `lane` of the result is lane order[lane] of v; only the low three bits of an index count,
// as in GCC's __builtin_shuffle, which is one permutation instruction in the AVX2 clone.
TESSERA_LANES_INLINE FloatLanes shuffleLanes(FloatLanes v, IntLanes order) {
#if defined(__GNUC__) && !defined(__clang__)
    return __builtin_shuffle(v, order);
#else
    FloatLanes r;
    for (int lane = 0; lane < kFloatLanes; ++lane) r[lane] = v[order[lane] & (kFloatLanes - 1)];
    return r;
#endif
}

// Lane `lane` is bits 4 lane to 4 lane + 3 of nibbles, a number from 0 to 15: the value in
// every lane, each shifted by its own count (one instruction each in the AVX2 clone).
TESSERA_LANES_INLINE IntLanes lanesOfNibbles(std::uint32_t nibbles) {
    const UIntLanes shifts{0, 4, 8, 12, 16, 20, 24, 28};
    return IntLanes(((UIntLanes{} + nibbles) >> shifts) & 15u);
}

// The portable forms, for every target; plain C++ that gives the bits the intrinsics give.
namespace lanes_portable {

// Bit `lane` set for every lane of m whose sign bit is set (every lane of a comparison's mask
// that holds).
TESSERA_LANES_INLINE unsigned laneBits(IntLanes m) {
    unsigned bits = 0;
    for (int lane = 0; lane < kFloatLanes; ++lane)
        bits |= (static_cast<std::uint32_t>(m[lane]) >> 31) << lane;
    return bits;
}

// What x86's conversion of a float to a 32-bit int gives: truncation toward zero, and INT32_MIN
// for NaN and for values outside the int range (where a C++ conversion is undefined).
TESSERA_LANES_INLINE std::int32_t truncateOrIntMin(float v) {
    return v >= -2147483648.f && v < 2147483648.f ? static_cast<std::int32_t>(v) : INT32_MIN;
}

// The floors of p's three coordinates, found by truncating toward zero and stepping down where
// that rounded up, into cell. False, with cell left as it was, where a coordinate truncates to
// INT32_MIN: NaN, values beyond the int range, and -2^31 itself, which the processor's
// conversion does not tell apart; the caller has its own rule for those points.
TESSERA_LANES_INLINE bool floorsOf(const RtPoint3& p, std::int32_t cell[3]) {
    const float v[3] = {p.x, p.y, p.z};
    const std::int32_t t[3] = {truncateOrIntMin(v[0]), truncateOrIntMin(v[1]),
                               truncateOrIntMin(v[2])};
    if (t[0] == INT32_MIN || t[1] == INT32_MIN || t[2] == INT32_MIN) return false;
    // No step down can wrap: every truncation is above INT32_MIN.
    for (int a = 0; a < 3; ++a) cell[a] = t[a] - (v[a] < static_cast<float>(t[a]) ? 1 : 0);
    return true;
}

}  // namespace lanes_portable

#if TESSERA_LANES_SSE2
// The same with SSE2, which every x86-64 has.
namespace lanes_sse2 {

TESSERA_LANES_INLINE unsigned laneBits(IntLanes m) {
    __m128 lo, hi;
    std::memcpy(&lo, &m, sizeof lo);
    std::memcpy(&hi, reinterpret_cast<const char*>(&m) + sizeof lo, sizeof hi);
    return unsigned(_mm_movemask_ps(lo)) | unsigned(_mm_movemask_ps(hi)) << 4;
}

// All three coordinates at once: truncate, then step down where that rounded up (the negative
// fractions).
TESSERA_LANES_INLINE bool floorsOf(const RtPoint3& p, std::int32_t cell[3]) {
    // x and y as one 8-byte load, z beside them: no store and reload through the stack.
    const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(&p.x)));
    const __m128 v = _mm_movelh_ps(xy, _mm_load_ss(&p.z));
    const __m128i truncated = _mm_cvttps_epi32(v);
    // Checked before the step down, which would wrap a negative lane's 0x80000000 around.
    const __m128i outOfRange = _mm_cmpeq_epi32(truncated, _mm_set1_epi32(INT32_MIN));
    if (__builtin_expect(_mm_movemask_epi8(outOfRange) & 0x0fff, 0)) return false;
    const __m128i i =
        _mm_add_epi32(truncated, _mm_castps_si128(_mm_cmplt_ps(v, _mm_cvtepi32_ps(truncated))));
    cell[0] = _mm_cvtsi128_si32(i);
    cell[1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, 0x55));
    cell[2] = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, 0xaa));
    return true;
}

}  // namespace lanes_sse2
using lanes_sse2::floorsOf;
using lanes_sse2::laneBits;
#else
using lanes_portable::floorsOf;
using lanes_portable::laneBits;
#endif

}  // namespace tessera
