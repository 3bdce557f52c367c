// Numbers as text: the one-step reading of plain decimals gives the bits from_chars gives, and
// floats are written as printf's %.9g writes them.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "numbers.h"

using namespace tessera::host;

namespace {

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::uint32_t floatBitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float floatOf(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// What from_chars reads from the whole text (which takes no '+'), or nothing.
bool fromChars(const std::string& text, double* v) {
    const std::string t = !text.empty() && text[0] == '+' ? text.substr(1) : text;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), *v);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Reads text with both one-step readers (the padded one with a comma and random digits after
// it) and readNumber; each must agree with from_chars. Returns whether the one-step path read it.
bool readsAsFromChars(const std::string& text, std::mt19937& random) {
    double expected = 0;
    EXPECT_TRUE(fromChars(text, &expected)) << text;
    double plain = -1, padded = -2, whole = -3;
    const char* end = readExactDecimal(text.data(), text.data() + text.size(), &plain);
    std::string buffer = text + ",";
    for (int i = 0; i < 8; ++i) buffer += static_cast<char>('0' + random() % 10);
    const char* paddedEnd =
        readExactDecimalPadded(buffer.data(), buffer.data() + text.size(), &padded);
    // readNumber takes what rounds to a finite float.
    const bool inRange = std::isfinite(static_cast<float>(expected));
    EXPECT_EQ(readNumber(text, &whole), inRange ? NumberText::Number : NumberText::OutOfRange)
        << text;
    if (inRange) {
        EXPECT_EQ(bitsOf(whole), bitsOf(expected)) << text;
    }
    // Both end at the same place, or both leave the text to from_chars.
    EXPECT_EQ(end ? end - text.data() : -1, paddedEnd ? paddedEnd - buffer.data() : -1) << text;
    float single = -4.f;
    const char* floatEnd =
        readExactFloatPadded(buffer.data(), buffer.data() + text.size(), &single);
    EXPECT_EQ(floatEnd, paddedEnd) << text;
    if (end != text.data() + text.size()) return false;
    EXPECT_EQ(bitsOf(plain), bitsOf(expected)) << text;
    EXPECT_EQ(bitsOf(padded), bitsOf(expected)) << text;
    EXPECT_EQ(floatBitsOf(single), floatBitsOf(static_cast<float>(expected))) << text;
    return true;
}

std::string printed(float f) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%.9g", double(f));
    return std::string(text, static_cast<std::size_t>(n));
}

std::string written(float f) {
    char text[kFloatTextBytes];
    return std::string(text, writeFloat(f, text));
}

}  // namespace

TEST(Numbers, PlainDecimalsReadInOneStepGiveTheBitsOfFromChars) {
    std::mt19937 random(1);
    const struct {
        const char* text;
        bool oneStep;  // within 19 digits, an integer of at most 2^53, a power within 10^±22
    } cases[] = {
        {"0.1", true},  // 1 / 10: one correctly rounded division
        {"-0", true},   // a zero of its sign
        {"+.5", true},  // 5 / 10
        {"3.", true},   // 3
        {"7.998046875", true},
        {"1e22", true},   // 10^22, the largest power of ten a double holds
        {"1e23", false},  // 10^23 does not fit 53 bits
        {"1e-22", true},
        {"1e-23", false},
        {"9007199254740992", true},        // 2^53
        {"9007199254740993", false},       // 2^53 + 1, not a double
        {"9007199254740992e22", true},     // 2^53 x 10^22, about 9e37: still a float
        {"123456789012345678", false},     // 18 digits above 2^53
        {".0000000000000000001", true},    // 19 digits, 1 x 10^-19
        {"0.0000000000000000001", false},  // 20 digits, the first zero counted too
        {"0e999", false},                  // a power beyond 10^22, even of zero
        {"1E+00005", false},               // five exponent digits: read as far as four
        {"1E+0005", true},                 // four: 10^5
        {"2.675", true},                   // 2675 / 1000, just below 2.675 as a double
        {"4.35e-3", true},                 // 435 / 10^5
    };
    for (const auto& c : cases) EXPECT_EQ(readsAsFromChars(c.text, random), c.oneStep) << c.text;
}

TEST(Numbers, RandomDecimalsReadInOneStepGiveTheBitsOfFromChars) {
    std::mt19937 random(2);
    int oneStep = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        std::string t = i % 3 == 1 ? "-" : i % 3 == 2 ? "+" : "";
        const int digits = 1 + static_cast<int>(random() % 21),
                  point = static_cast<int>(random() % static_cast<unsigned>(digits + 2));
        for (int d = 0; d < digits; ++d) {
            if (d == point) t += '.';
            t += static_cast<char>('0' + random() % 10);
        }
        if (point == digits) t += '.';
        if (random() % 2) t += (random() % 2 ? "e" : "E") + std::to_string(int(random() % 50) - 25);
        oneStep += readsAsFromChars(t, random) ? 1 : 0;
    }
    // Both paths taken: about half the texts have at most 16 digits and a power within 10^±22.
    EXPECT_GT(oneStep, n / 4);
    EXPECT_LT(oneStep, n);
}

// The float reader rounds a product in place of a division, except near a point half-way
// between two floats: texts at or beside such points, where one unit of error would tip it.
TEST(Numbers, DecimalsHalfWayBetweenFloatsReadAsTheirDoubleRoundsThem) {
    std::mt19937 random(4);
    const struct {
        const char* text;
        float expected;
    } exact[] = {
        // Floats from 2^23 to 2^24 are the integers: x.5 lies half-way, and rounds to the even.
        {"8388608.5", 8388608.f},    // 83886085 / 10, a tie: down to the even 2^23
        {"8388609.5", 8388610.f},    // up to the even
        {"-8388609.5", -8388610.f},  // the same, negative
        {"8388609.50000001", 8388610.f},
        {"8388608.49999999", 8388608.f},
        // 1 + 2^-24 (1.000000059604644775390625) is half-way from 1 to the next float; a 16-digit
        // text a double's unit above it rounds up, one below it down.
        {"1.000000059604645", 1.00000011920928955078125f},
        {"1.000000059604644", 1.f},
    };
    for (const auto& c : exact) {
        EXPECT_TRUE(readsAsFromChars(c.text, random)) << c.text;
        float v = 0;
        const std::string buffer = std::string(c.text) + "\n0000000";
        readExactFloatPadded(buffer.data(), buffer.data() + std::strlen(c.text), &v);
        EXPECT_EQ(v, c.expected) << c.text;
    }
    // Half-way points of random floats of every size the reader takes, written with 17 digits:
    // at most a unit of the last digit from the point itself.
    for (int i = 0; i < 50000; ++i) {
        const int e = static_cast<int>(random() % 60) - 30;
        const float f = std::ldexp(1.f + float(random() % (1u << 23)) / float(1u << 23), e);
        const double half = (double(f) + double(std::nextafter(f, 2 * f))) / 2;
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", half);
        readsAsFromChars(text, random);
    }
}

TEST(Numbers, OtherTextIsNotReadInOneStep) {
    double v = 0;
    for (const std::string t : {"", "-", ".", "e5", "1e", "1e+", "nan", "inf"})
        EXPECT_EQ(readExactDecimal(t.data(), t.data() + t.size(), &v), nullptr) << t;
    // A number ends where its form does; what follows is the caller's.
    for (const std::string t : {"1.5.3", "1.5x", "1.5 2"}) {
        EXPECT_EQ(readExactDecimal(t.data(), t.data() + t.size(), &v), t.data() + 3) << t;
        EXPECT_EQ(v, 1.5);
    }
    const std::string hex = "0x1p3";
    EXPECT_EQ(readExactDecimal(hex.data(), hex.data() + hex.size(), &v), hex.data() + 1);
}

TEST(Numbers, FloatsAreWrittenAsPrintfWritesThem) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.1f, "0.100000001"},          // 13421773 x 2^-27 = 0.100000001490116...
        {1048576.125f, "1048576.12"},   // 8388609 / 8 exactly: the tenth digit a tie, 2 even
        {1048576.375f, "1048576.38"},   // 8388611 / 8: a tie after the odd 7, up to 8
        {1e9f, "1e+09"},                // exponent 9 = precision: scientific
        {123456792.f, "123456792"},     // exponent 8: still fixed
        {1e-4f, "9.99999975e-05"},      // 0.0000999999974737875...: below 1e-4, scientific
        {0.000123f, "0.000123000005"},  // 528281 x 2^-32 = 0.000123000005260...: exponent -4, fixed
        {-0.f, "-0"},
        {3.40282347e38f, "3.40282347e+38"},   // the largest float
        {1.17549435e-38f, "1.17549435e-38"},  // the smallest normal
        {1.40129846e-45f, "1.40129846e-45"},  // the smallest denormal
        {999999999.f, "1e+09"},               // 10^9 exactly: the float nearest 999999999 is 1e9
        {99999.9921875f, "99999.9922"},       // 12799999 / 128 exactly: ...992|1875 rounds up
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.value), c.text) << c.text;
}

TEST(Numbers, EveryKindOfFloatIsWrittenAsPrintfWritesIt) {
    std::mt19937 random(3);
    int mismatches = 0;
    const auto check = [&](float f) {
        if (written(f) != printed(f) && ++mismatches < 10)
            ADD_FAILURE() << printed(f) << " written as " << written(f);
    };
    for (int i = 0; i < 500000; ++i) check(floatOf(static_cast<std::uint32_t>(random())));
    // Every float k / 8 with k odd near 2^24: ties at the tenth digit.
    for (std::uint32_t k = (1u << 23) + 1; k < (1u << 23) + 200000; k += 2) check(float(k) / 8);
    // The floats on each side of every power of ten, and the special values.
    for (int e = -45; e <= 38; ++e) {
        const float p = std::strtof(("1e" + std::to_string(e)).c_str(), nullptr);
        std::uint32_t bits;
        std::memcpy(&bits, &p, sizeof bits);
        for (std::uint32_t b = bits - 2; b <= bits + 2; ++b) check(floatOf(b)), check(-floatOf(b));
    }
    for (const std::uint32_t b : {0x00000000u, 0x80000000u, 0x7f800000u, 0xff800000u, 0x7fc00000u,
                                  0xffc00000u, 0x00000001u, 0x007fffffu})
        check(floatOf(b));
    EXPECT_EQ(mismatches, 0);
}
