#include "numbers.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace tessera::host {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits]
bool decimalSyntax(std::string_view t) {
    std::size_t k = 0;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    std::size_t digits = 0;
    while (k < t.size() && isDigit(t[k])) ++k, ++digits;
    if (k < t.size() && t[k] == '.') {
        ++k;
        while (k < t.size() && isDigit(t[k])) ++k, ++digits;
    }
    if (digits == 0) return false;
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
        ++k;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        std::size_t exponent = 0;
        while (k < t.size() && isDigit(t[k])) ++k, ++exponent;
        if (exponent == 0) return false;
    }
    return k == t.size();
}

bool nonFiniteWord(std::string_view t, double* value) {
    // Every spelling of nan and inf has a letter n or i where a number has a digit or a point.
    std::size_t k = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    const char c =
        k < t.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(t[k]))) : '\0';
    if (c != 'n' && c != 'i') return false;
    const bool negative = t[0] == '-';
    std::string word;
    for (; k < t.size(); ++k)
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(t[k])));
    if (word == "nan") {
        *value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (word == "inf" || word == "infinity") {
        *value = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    return false;
}

// Whether v rounds to a finite float: 3.4028235e38, the shortest text of the largest float (and
// what eval writes for it, 3.40282347e+38), lies a little above it, yet reads as it.
NumberText inFloatRange(double v, double* value) {
    if (!std::isfinite(static_cast<float>(v))) {
        *value = v < 0 ? -HUGE_VAL : HUGE_VAL;
        return NumberText::OutOfRange;
    }
    *value = v;
    return NumberText::Number;
}

// 10^0 .. 10^22: the powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

__extension__ typedef unsigned __int128 Wide;

// 10^0 .. 10^38, every one that 128 bits hold.
struct WidePowersOfTen {
    Wide p[39] = {};
    constexpr WidePowersOfTen() {
        Wide v = 1;
        for (Wide& q : p) q = v, v *= 10;
    }
};
constexpr WidePowersOfTen kWide10;

// floor(|f| x 10^scale) for the float k x 2^e2, and whether the rest is below, at or above one
// half (-1, 0, 1): exact, in 64 bits when they hold it (|f| from about 1e-3 to 1e9), else in 128.
// False when those cannot hold it either (|f| below about 1e-22).
bool scaled(std::uint32_t k, int e2, int scale, std::uint64_t* floor, int* rest) {
    if (scale > 30) return false;
    if (scale < 0) {  // |f| >= 1e9, an integer: k x 2^e2 < 2^128 for every float
        const Wide n = Wide(k) << e2, d = kWide10.p[-scale], r = n % d;
        *floor = static_cast<std::uint64_t>(n / d);
        *rest = 2 * r < d ? -1 : 2 * r > d ? 1 : 0;
        return true;
    }
    if (e2 >= 0) {  // |f| >= 2^23, so scale <= 2
        *floor = (std::uint64_t(k) * static_cast<std::uint64_t>(kWide10.p[scale])) << e2;
        *rest = -1;
        return true;
    }
    const int shift = -e2;
    if (scale <= 11 && shift < 64) {  // k x 10^11 < 2^61
        const std::uint64_t n = std::uint64_t(k) * static_cast<std::uint64_t>(kWide10.p[scale]);
        const std::uint64_t r = n & ((std::uint64_t(1) << shift) - 1), half = std::uint64_t(1)
                                                                              << (shift - 1);
        *floor = n >> shift, *rest = r < half ? -1 : r > half ? 1 : 0;
        return true;
    }
    if (shift > 126) return false;
    const Wide n = Wide(k) * kWide10.p[scale];  // below 2^24 x 10^30 < 2^124
    const Wide r = n & ((Wide(1) << shift) - 1), half = Wide(1) << (shift - 1);
    *floor = static_cast<std::uint64_t>(n >> shift);
    *rest = r < half ? -1 : r > half ? 1 : 0;
    return true;
}

// 10^-45 .. 10^39, the nearest doubles: where a float's first digit stands, but for the rare
// float within a double's rounding of a power of ten, which nineDigits then corrects.
constexpr double kNearPowersOfTen[] = {
    1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33,
    1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20,
    1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,
    1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,
    1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,
    1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,
    1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39};

// The nine significant digits of a normal float's magnitude, rounded half to even as printf
// rounds, and the power of ten of the first: |f| ~ digits x 10^(x - 8). False for zero,
// denormals, inf, nan and magnitudes below about 1e-22.
bool nineDigits(float f, std::uint32_t* digits, int* x) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const int biased = static_cast<int>((bits >> 23) & 0xff);
    if (biased == 0 || biased == 255) return false;
    const std::uint32_t k = (bits & 0x7fffff) | (1u << 23);
    const int e2 = biased - 150;  // |f| = k x 2^e2, k in [2^23, 2^24)
    // |f| lies in [2^(e2 + 23), 2^(e2 + 24)): floor(log10 |f|) is this or one more
    // (1233 / 4096 just below log10(2)), and the next power of ten says which.
    int p = ((e2 + 23) * 1233) >> 12;
    p += std::fabs(double(f)) >= kNearPowersOfTen[p + 1 + 45] ? 1 : 0;
    // Checked exactly: nine digits before the point of |f| x 10^(8 - p), or p moves.
    std::uint64_t q = 0;
    int rest = 0;
    for (int tries = 0;; ++tries) {
        if (tries == 3 || !scaled(k, e2, 8 - p, &q, &rest)) return false;
        if (q < 100000000) {
            --p;
        } else if (q >= 1000000000) {
            ++p;
        } else {
            break;
        }
    }
    if (rest > 0 || (rest == 0 && (q & 1))) ++q;
    if (q == 1000000000) q = 100000000, ++p;  // 999999999.5 rounds up to the next power of ten
    *digits = static_cast<std::uint32_t>(q), *x = p;
    return true;
}

// "00", "01", ... "99".
struct DigitPairs {
    char text[200] = {};
    constexpr DigitPairs() {
        for (int i = 0; i < 100; ++i)
            text[2 * i] = static_cast<char>('0' + i / 10),
                     text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
};
constexpr DigitPairs kDigitPairs;

// printf's %g form for d (nine digits) x 10^(x - 8): fixed notation when -4 <= x < 9, else
// scientific with at least two exponent digits; trailing zeros and a bare point dropped.
// The two characters of i (0 to 99), as a little-endian pair of bytes.
std::uint64_t pairOf(std::uint32_t i) {
    std::uint16_t pair;
    std::memcpy(&pair, kDigitPairs.text + 2 * i, 2);
    return pair;
}

// Eight bytes at p, from a register: one store, where copying a length known only at run time
// would call memmove.
void store8(char* p, std::uint64_t bytes) { std::memcpy(p, &bytes, 8); }

// Writes d (nine digits) x 10^(x - 8) at p in printf's %g form, and returns the end: fixed
// notation when -4 <= x < 9, else scientific with at least two exponent digits; trailing zeros
// and a bare point dropped. Whole words are stored, so p needs room for 18 bytes; what lies past
// the returned end is scratch.
char* writeDigits(std::uint32_t d, int x, char* p) {
    // The first digit, and the other eight as bytes of one word (the second lowest), built two
    // digits at a time so that the divisions by 100 do not wait on one another.
    const std::uint32_t high = d / 10000, low = d % 10000;
    const char first = static_cast<char>('0' + high / 10000);
    const std::uint64_t rest = pairOf(high / 100 % 100) | pairOf(high % 100) << 16 |
                               pairOf(low / 100) << 32 | pairOf(low % 100) << 48;
    // Significant digits: nine less the trailing zeros, the highest '0' bytes of rest.
    const std::uint64_t zeros = rest ^ 0x3030303030303030u;
    const int n = 9 - (zeros ? __builtin_clzll(zeros) >> 3 : 8);
    if (x >= 9 || x < -4) {
        p[0] = first, p[1] = '.';
        store8(p + 2, rest);
        p += n > 1 ? n + 1 : 1;
        const int e = x < 0 ? -x : x;  // at most 38 for a float
        p[0] = 'e', p[1] = x < 0 ? '-' : '+';
        std::memcpy(p + 2, kDigitPairs.text + 2 * e, 2);
        return p + 4;
    }
    if (x < 0) {  // "0.", then -x - 1 zeros
        std::memcpy(p, "0.000000", 8);
        p += 1 - x;
        p[0] = first;
        store8(p + 1, rest);
        return p + n;
    }
    const int whole = x + 1;  // digits before the point, all of them when n <= whole
    p[0] = first;
    store8(p + 1, rest);
    if (n <= whole) return p + whole;
    p[whole] = '.';
    store8(p + whole + 1, rest >> (8 * (whole - 1)));  // the digits after the point
    return p + n + 1;
}

// How many of the eight bytes at p are digits before the first that is not, and their value: all
// eight at once, without a branch per digit. Only the bytes before the first non-digit count, so
// what follows it (the rest of a line) does not matter.
int leadingDigits(const char* p, std::uint64_t* value) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, 8);  // little-endian: p[0] in the lowest byte
    const std::uint64_t t = chunk - 0x3030303030303030u;
    // A byte's high nibble is set in t or in t + 6 unless it was '0'..'9'; a borrow or carry
    // runs only towards later bytes, beyond the first non-digit.
    const std::uint64_t other = (t | (t + 0x0606060606060606u)) & 0xF0F0F0F0F0F0F0F0u;
    const int n = other ? __builtin_ctzll(other) >> 3 : 8;
    if (n == 0) return *value = 0, 0;
    // The n digits moved to the top, zeros (leading zeros) below: pairs, fours, then eight.
    std::uint64_t x = t << (8 * (8 - n));
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFu;
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFu;
    x = (x * 10000 + (x >> 32)) & 0xFFFFFFFFu;
    *value = x;
    return n;
}

constexpr std::uint64_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The mantissa's digits and point, a byte at a time; count digits in all, exponent one less for
// each after the point.
const char* mantissaBytes(const char* p, const char* end, std::uint64_t* digits, int* count,
                          int* exponent) {
    std::uint64_t d = 0;
    int n = 0, e = 0;
    for (; p != end && isDigit(*p); ++p, ++n) d = d * 10 + unsigned(*p - '0');
    if (p != end && *p == '.')
        for (++p; p != end && isDigit(*p); ++p, ++n, --e) d = d * 10 + unsigned(*p - '0');
    *digits = d, *count = n, *exponent = e;
    return p;
}

// The same eight digits at a time, when the text is followed by eight readable bytes and the
// byte at end is not a digit, so that a run of digits stops before it.
const char* mantissaPadded(const char* p, const char* end, std::uint64_t* digits, int* count,
                           int* exponent) {
    std::uint64_t whole = 0, part = 0;
    const int n = leadingDigits(p, &whole);
    if (n == 8) return mantissaBytes(p, end, digits, count, exponent);
    *digits = whole, *count = n, *exponent = 0;
    if (p + n == end || p[n] != '.') return p + n;
    const int m = leadingDigits(p + n + 1, &part);
    if (m == 8) return mantissaBytes(p, end, digits, count, exponent);
    *digits = whole * kTens[m] + part, *count = n + m, *exponent = -m;
    return p + n + 1 + m;
}

// The parts of a number of the usual form that one exact step turns into a double: its sign, at
// most 19 digits of an integer a double holds (2^53 at most), and a power of ten within 10^±22.
// Returns where the number ends, or nullptr for anything else.
template <bool padded>
[[gnu::always_inline]] inline const char* exactParts(const char* p, const char* end, bool* negative,
                                                     std::uint64_t* digits, int* exponent) {
    *negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    int count = 0;
    p = padded && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            ? mantissaPadded(p, end, digits, &count, exponent)
            : mantissaBytes(p, end, digits, &count, exponent);
    // 19 digits cannot overflow 64 bits; more are left to from_chars.
    if (count == 0 || count > 19 || *digits > (std::uint64_t(1) << 53)) return nullptr;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool down = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+')) ++p;
        int e = 0, eDigits = 0;
        for (; p != end && isDigit(*p) && eDigits < 4; ++p, ++eDigits) e = e * 10 + (*p - '0');
        if (eDigits == 0) return nullptr;
        *exponent += down ? -e : e;
    }
    if (*exponent < -22 || *exponent > 22) return nullptr;
    return p;
}

// digits x 10^exponent, correctly rounded: one IEEE operation on two exact doubles.
double exactValue(std::uint64_t digits, int exponent) {
    return exponent < 0 ? static_cast<double>(digits) / kExactPowersOfTen[-exponent]
                        : static_cast<double>(digits) * kExactPowersOfTen[exponent];
}

// 10^-1 .. 10^-22, the nearest doubles.
constexpr double kNegativePowersOfTen[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                           1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                           1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// exactValue(digits, exponent) rounded to a float, mostly without its division. The product of
// the digits and the nearest double of 10^exponent lies within three units of the last place of
// the correctly rounded quotient (two roundings of half a unit, and the quotient's own), so both
// round to the same float unless the product lies that near a point half-way between two floats:
// where the 29 bits that rounding to a float drops are near 2^28. There, the division decides.
// (Every value here is a normal float, from 1e-22 to about 9e37.)
float exactFloat(std::uint64_t digits, int exponent) {
    if (exponent >= 0) return static_cast<float>(exactValue(digits, exponent));
    const double product = static_cast<double>(digits) * kNegativePowersOfTen[-exponent];
    std::uint64_t bits;
    std::memcpy(&bits, &product, sizeof bits);
    const std::uint64_t dropped = bits & ((std::uint64_t(1) << 29) - 1), half = std::uint64_t(1)
                                                                                << 28;
    if (dropped - (half - 16) <= 32) return static_cast<float>(exactValue(digits, exponent));
    return static_cast<float>(product);
}

template <bool padded>
const char* readExact(const char* p, const char* end, double* value) {
    bool negative = false;
    std::uint64_t digits = 0;
    int exponent = 0;
    p = exactParts<padded>(p, end, &negative, &digits, &exponent);
    if (!p) return nullptr;
    const double v = exactValue(digits, exponent);
    *value = negative ? -v : v;
    return p;
}

}  // namespace

const char* readExactDecimal(const char* first, const char* last, double* value) {
    return readExact<false>(first, last, value);
}

const char* readExactDecimalPadded(const char* first, const char* last, double* value) {
    return readExact<true>(first, last, value);
}

const char* readExactFloatPadded(const char* first, const char* last, float* value) {
    bool negative = false;
    std::uint64_t digits = 0;
    int exponent = 0;
    const char* end = exactParts<true>(first, last, &negative, &digits, &exponent);
    if (!end) return nullptr;
    const float v = exactFloat(digits, exponent);
    *value = negative ? -v : v;
    return end;
}

std::size_t writeFloat(float value, char* out) {
    std::uint32_t digits = 0;
    int x = 0;
    if (!nineDigits(value, &digits, &x)) {
        const std::to_chars_result r =
            std::to_chars(out, out + kFloatTextBytes, double(value), std::chars_format::general, 9);
        return static_cast<std::size_t>(r.ptr - out);
    }
    char* p = out;
    if (std::signbit(value)) *p++ = '-';
    return static_cast<std::size_t>(writeDigits(digits, x, p) - out);
}

NumberText readNumber(std::string_view text, double* value) {
    *value = 0;
    // Most numbers: a few digits, exact in one step. At most 2^53 x 10^22, within the float range.
    const char* last = text.data() + text.size();
    double exact = 0;
    if (!text.empty() && readExactDecimal(text.data(), last, &exact) == last) {
        *value = exact;
        return NumberText::Number;
    }
    // Other decimals in one pass: from_chars (which rounds as strtod does, without a copy of the
    // text) reads text whole from a digit or a point, so its syntax is decimalSyntax's.
    const std::size_t lead = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (lead < text.size() && (isDigit(text[lead]) || text[lead] == '.')) {
        const std::string_view digits = text[0] == '+' ? text.substr(1) : text;  // no '+' there
        double v = 0;
        const char* end = digits.data() + digits.size();
        const auto read = std::from_chars(digits.data(), end, v);
        if (read.ec == std::errc() && read.ptr == end) return inFloatRange(v, value);
    }
    if (nonFiniteWord(text, value)) return NumberText::NonFinite;
    if (!decimalSyntax(text)) return NumberText::NotANumber;
    // Over- and underflow, which from_chars leaves unread: strtod's inf, 0 or denormal says which.
    return inFloatRange(std::strtod(std::string(text).c_str(), nullptr), value);
}

std::string numberProblem(std::string_view text, NumberText what) {
    const std::string quoted = "'" + std::string(text) + "'";
    if (what == NumberText::OutOfRange)
        return quoted + " is beyond the float range (at most 3.4e38 in size)";
    return quoted +
           " is not a number (expected decimal or scientific notation, such as 0.5, -2 "
           "or 1e-3)";
}

}  // namespace tessera::host
