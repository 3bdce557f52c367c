// The one way numbers are written in network files, on the command line and in point files:
// decimal or scientific notation ("0.5", "-2", "1e-3", ".5", "3."), within the float range.
// No nan, inf or hexadecimal floats: a typo must not become a value no one meant.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessera::host {

enum class NumberText { Number, NotANumber, OutOfRange, NonFinite };

// Reads text whole. NonFinite names a written nan or inf (any sign or case), which only callers
// that take such values (probe points) accept: *value is then that value. OutOfRange leaves
// *value at the infinity of its sign.
NumberText readNumber(std::string_view text, double* value);

// Reads a number of the usual form ([+-] digits [. digits] [(e|E) [+-] digits]) from the start
// of [first, last) when it is exact in one step: at most 19 digits whose integer a double holds
// (2^53 at most), times a power of ten within 10^±22, which a double also holds. One IEEE
// multiplication or division of the two then rounds as from_chars rounds: readNumber's bits, and
// always within the float range. Returns where the number ends, or nullptr for anything else
// (more digits, a larger power, a word, malformed text), which readNumber reads.
const char* readExactDecimal(const char* first, const char* last, double* value);

// The same, faster, for text followed by at least eight readable bytes of which the first (the
// byte at last) is not a digit: a line in a buffer, with its newline or a sentinel after it.
const char* readExactDecimalPadded(const char* first, const char* last, double* value);

// readExactDecimalPadded's number rounded to a float, as a float cast of its double rounds it,
// mostly without the division a negative power of ten takes.
const char* readExactFloatPadded(const char* first, const char* last, float* value);

// The room writeFloat needs at out: the text is at most 15 characters ("-1.17549435e-38"), and
// the bytes after it up to this many may be overwritten (it stores whole words).
constexpr std::size_t kFloatTextBytes = 24;

// Writes value as printf's "%.9g" writes it ("0.100000001", "1e+09", "-0", "nan", "-inf"): nine
// significant digits, enough for every float to read back as itself. Returns its length.
std::size_t writeFloat(float value, char* out);

// What to tell a user whose number was refused: "'0x1p3' is not a number (expected ...)".
std::string numberProblem(std::string_view text, NumberText what);

}  // namespace tessera::host
