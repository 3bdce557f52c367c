// The text a scene computes while it is read: variables in search paths and archive names, and
// the conditions of IfBegin and ElseIf.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessera::host {

// A variable's value, or nothing when it is not set. Names are as written: "RMSTREE",
// "user:lightgroups", "Pipeline:archiveSearchPath".
using VariableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// text with ${NAME} and $NAME replaced by their values. $NAME is letters, digits and '_'
// ("$user:NAME" takes the option's name too, as conditions write it); ${NAME} takes anything up
// to '}'. A variable with no value is left as written and its name added to unset.
std::string expandVariables(const std::string& text, const VariableLookup& lookup,
                            std::vector<std::string>* unset);

// An IfBegin or ElseIf condition, in the forms exporters write: defined(NAME), $NAME and
// ${NAME}, 'string' and "string" literals, numbers, ==, !=, !, &&, || and parentheses. Two
// values are equal as numbers when both read as numbers, else as text; a value alone is true when
// it is a number other than 0 or a text that is not empty; an unset variable is "".
struct Condition {
    bool value = true;
    bool understood = true;  // false: a form outside that set; value is then true
    std::string problem;     // what was not understood, and where
};
Condition evaluateCondition(const std::string& expression, const VariableLookup& lookup);

}  // namespace tessera::host
