#include "numbers.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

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
    std::size_t k = 0;
    const bool negative = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) k = 1;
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

}  // namespace

NumberText readNumber(std::string_view text, double* value) {
    *value = 0;
    if (nonFiniteWord(text, value)) return NumberText::NonFinite;
    if (!decimalSyntax(text)) return NumberText::NotANumber;
    const std::string copy(text);
    const double v = std::strtod(copy.c_str(), nullptr);
    if (!(std::abs(v) <= double(FLT_MAX))) {
        *value = v < 0 ? -HUGE_VAL : HUGE_VAL;
        return NumberText::OutOfRange;
    }
    *value = v;
    return NumberText::Number;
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
