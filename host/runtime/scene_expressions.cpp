/*
 * Expands variables in text and evaluates conditions, both against a caller's lookup and both
 * reading '$' names through the same scanner. A condition is evaluated while it is parsed: no tree
 * is built, and each parser method advances one shared position and returns its result. The first
 * form the parser cannot read throws, which unwinds the whole descent to evaluateCondition, where
 * it becomes a Condition that is true but not understood.
 */
#include "scene_expressions.h"

#include <cctype>

#include "numbers.h"

namespace tessera::host {

namespace {

// The cast matters: std::isalnum is undefined for a negative char, which a non-ASCII byte can be.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The name after a '$' at text[at] (at is past the '$'): braced, or a plain name; "user:" takes
// the option name that follows. Empty when there is none; *end is past the name.
std::string variableAt(const std::string& text, std::size_t at, std::size_t* end) {
    if (at < text.size() && text[at] == '{') {
        const std::size_t close = text.find('}', at + 1);
        // *end is left untouched here, so callers test for an empty name before using it.
        if (close == std::string::npos || close == at + 1) return "";
        *end = close + 1;
        return text.substr(at + 1, close - at - 1);
    }
    std::size_t k = at;
    while (k < text.size() && isNameChar(text[k])) ++k;
    std::string name = text.substr(at, k - at);
    // The ':' is taken only when a name character follows, and only after "user". "$ROOT:/x"
    // therefore yields "ROOT" and leaves the colon as a path separator.
    if (name == "user" && k < text.size() && text[k] == ':' && k + 1 < text.size() &&
        isNameChar(text[k + 1])) {
        std::size_t j = k + 1;
        while (j < text.size() && isNameChar(text[j])) ++j;
        name = text.substr(at, j - at);
        k = j;
    }
    *end = k;
    return name;
}

// A value of a condition: text, and whether it reads as a number.
struct Value {
    std::string text;
    bool isNumber = false;
    double number = 0;

    static Value of(std::string text) {
        Value v;
        v.text = std::move(text);
        v.isNumber = readNumber(v.text, &v.number) == NumberText::Number;
        return v;
    }
    bool truth() const { return isNumber ? number != 0 : !text.empty(); }
    bool equals(const Value& o) const {
        return isNumber && o.isNumber ? number == o.number : text == o.text;
    }
};

// Thrown by ConditionParser::fail() and caught only in evaluateCondition.
struct NotUnderstood {
    std::string what;
};

// Recursive descent over the condition, lowest precedence first: ||, &&, !, == and !=, then the
// primaries.
class ConditionParser {
public:
    ConditionParser(const std::string& text, const VariableLookup& lookup)
        : m_text(text), m_lookup(lookup) {}

    // The whole text must be consumed: "$user:quality >= 2" yields a value first, then fails here
    // at ">=", column 15.
    bool parse() {
        const bool v = orExpression();
        skipBlanks();
        if (m_at != m_text.size()) fail();
        return v;
    }

private:
    void skipBlanks() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }
    // Moves past op only on a match, so alternatives can be tried in turn. m_at never passes the
    // end of the text, which keeps compare() from throwing.
    bool accept(const char* op) {
        skipBlanks();
        const std::string o(op);
        if (m_text.compare(m_at, o.size(), o) != 0) return false;
        m_at += o.size();
        return true;
    }
    [[noreturn]] void fail() const {
        throw NotUnderstood{"at '" + m_text.substr(m_at, 20) + "' (column " +
                            std::to_string(m_at + 1) + ")"};
    }

    bool orExpression() {
        // The right operand is parsed before v is consulted. Written as v || andExpression(), a
        // true v would skip the call and leave the operand unread.
        bool v = andExpression();
        while (accept("||")) v = andExpression() || v;
        return v;
    }
    bool andExpression() {
        // Operand order matters as in orExpression: a false v must not stop the right side from
        // being read.
        bool v = notExpression();
        while (accept("&&")) v = notExpression() && v;
        return v;
    }
    bool notExpression() {
        skipBlanks();
        // '!' applies to the whole comparison after it, so "!1 == 2" is !(1 == 2), which is true.
        if (m_text.compare(m_at, 2, "!=") != 0 && accept("!")) return !notExpression();
        return comparison();
    }
    bool comparison() {
        skipBlanks();
        // A group returns a bool, not a Value, so it cannot be an operand of == or !=.
        if (m_at < m_text.size() && m_text[m_at] == '(') {
            ++m_at;
            const bool v = orExpression();
            if (!accept(")")) fail();
            return v;
        }
        if (accept("defined")) {
            if (!accept("(")) fail();
            skipBlanks();
            const std::size_t start = m_at;
            while (m_at < m_text.size() && (isNameChar(m_text[m_at]) || m_text[m_at] == ':'))
                ++m_at;
            const std::string name = m_text.substr(start, m_at - start);
            if (name.empty() || !accept(")")) fail();
            // Asks only whether a value exists; a variable set to an empty text counts as defined.
            return m_lookup(name).has_value();
        }
        const Value left = value();
        if (accept("==")) return left.equals(value());
        if (accept("!=")) return !left.equals(value());
        return left.truth();
    }
    Value value() {
        skipBlanks();
        if (m_at >= m_text.size()) fail();
        const char c = m_text[m_at];
        if (c == '$') {
            std::size_t end = m_at + 1;
            const std::string name = variableAt(m_text, m_at + 1, &end);
            if (name.empty()) fail();
            m_at = end;
            return Value::of(m_lookup(name).value_or(""));
        }
        if (c == '\'' || c == '"') {
            const std::size_t close = m_text.find(c, m_at + 1);
            if (close == std::string::npos) fail();
            // There are no escapes: the literal runs to the next quote of the same kind, and the
            // other kind may appear inside.
            Value v = Value::of(m_text.substr(m_at + 1, close - m_at - 1));
            v.isNumber = false;  // a quoted literal is text
            m_at = close + 1;
            return v;
        }
        const std::size_t start = m_at;
        while (m_at < m_text.size() &&
               (std::isdigit(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '.' ||
                m_text[m_at] == '-' || m_text[m_at] == '+' || m_text[m_at] == 'e' ||
                m_text[m_at] == 'E'))
            ++m_at;
        const Value v = Value::of(m_text.substr(start, m_at - start));
        if (!v.isNumber) {
            // Goes back so that the problem names the start of the rejected text.
            m_at = start;
            fail();
        }
        return v;
    }

    // Held by reference, so both arguments must outlive the parser.
    const std::string& m_text;
    const VariableLookup& m_lookup;
    std::size_t m_at = 0;
};

}  // namespace

std::string expandVariables(const std::string& text, const VariableLookup& lookup,
                            std::vector<std::string>* unset) {
    std::string out;
    std::size_t k = 0;
    while (k < text.size()) {
        const std::size_t dollar = text.find('$', k);
        if (dollar == std::string::npos) break;
        out += text.substr(k, dollar - k);
        std::size_t end = dollar + 1;
        const std::string name = variableAt(text, dollar + 1, &end);
        if (name.empty()) {  // a '$' that starts no name stays as it is
            out += '$';
            // Scanning resumes just after the '$', so the braces of "${}" are copied as ordinary
            // text.
            k = dollar + 1;
            continue;
        }
        const std::optional<std::string> value = lookup(name);
        if (value) {
            // The value is not scanned again; a '$' inside it stays literal.
            out += *value;
        } else {
            out += text.substr(dollar, end - dollar);
            // A name is added for each occurrence, so repeats appear more than once.
            if (unset) unset->push_back(name);
        }
        k = end;
    }
    return out + text.substr(std::min(k, text.size()));
}

Condition evaluateCondition(const std::string& expression, const VariableLookup& lookup) {
    Condition c;
    try {
        c.value = ConditionParser(expression, lookup).parse();
    } catch (const NotUnderstood& e) {
        c.value = true;
        c.understood = false;
        c.problem = e.what;
    }
    return c;
}

}  // namespace tessera::host
