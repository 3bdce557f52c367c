// Runtime dispatch for loops the compiler vectorizes: TESSERA_SIMD_CLONES before a function
// builds it twice, for any x86-64 and for processors with AVX2, and picks one when the plug-in is
// loaded. The plug-ins are compiled without FMA contraction, so both clones do the same IEEE
// operations in the same order and give the same bits; only the width of the vectors differs.
//
// Sanitizer builds build one clone and leave TESSERA_UNROLL's loops rolled: both only multiply
// the instrumented code of the same source lines (they cost most of those builds' time) and
// check nothing more. The normal build's tests check the clones' bits.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSERA_SANITIZED_BUILD 1
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(TESSERA_SANITIZED_BUILD)
#define TESSERA_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TESSERA_SIMD_CLONES
#endif

// Unrolls the loop that follows n times, where that pays: in the normal build.
#if defined(__GNUC__) && !defined(__clang__) && !defined(TESSERA_SANITIZED_BUILD)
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

#include <cstring>

namespace tessera {

// Eight floats as one value (GCC's vector extension): arithmetic and comparisons act per lane and
// `mask ? a : b` selects per lane. One register in the AVX2 clone, two otherwise.
using FloatLanes = float __attribute__((vector_size(32)));
inline constexpr int kFloatLanes = int(sizeof(FloatLanes) / sizeof(float));

TESSERA_LANES_INLINE FloatLanes loadLanes(const float* p) {
    FloatLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
TESSERA_LANES_INLINE void storeLanes(float* p, FloatLanes v) { std::memcpy(p, &v, sizeof v); }

}  // namespace tessera
