// The one way numbers are written in network files, on the command line and in point files:
// decimal or scientific notation ("0.5", "-2", "1e-3", ".5", "3."), within the float range.
// No nan, inf or hexadecimal floats: a typo must not become a value no one meant.
#pragma once

#include <string>
#include <string_view>

namespace tessera::host {

enum class NumberText { Number, NotANumber, OutOfRange, NonFinite };

// Reads text whole. NonFinite names a written nan or inf (any sign or case), which only callers
// that take such values (probe points) accept: *value is then that value. OutOfRange leaves
// *value at the infinity of its sign.
NumberText readNumber(std::string_view text, double* value);

// What to tell a user whose number was refused: "'0x1p3' is not a number (expected ...)".
std::string numberProblem(std::string_view text, NumberText what);

}  // namespace tessera::host
