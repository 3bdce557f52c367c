#include "numbers.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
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

}  // namespace

NumberText readNumber(std::string_view text, double* value) {
    *value = 0;
    // The common case in one pass: from_chars (which rounds as strtod does, without a copy of the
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
