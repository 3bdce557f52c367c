/*
 * Keeps the user options and hands them to nodes as raw bytes. The setters build a Value and store
 * it under the interned name; setInt and setFloat pass a number on to each other when knownType
 * asks for the other type, and setFromText picks a setter by the look of the text. QueryOption
 * finds an option by the address of its interned name and marks it, which wasQueried reports.
 */
#include "render_state.h"

#include <cmath>
#include <cstring>

#include "numbers.h"
#include "plugin.h"

namespace tessera::host {

RenderState::Type RenderState::knownType(const std::string& name) {
    if (name == "user:texturemipbias") return k_Integer;
    if (name == "user:maxtextureresolution") return k_Float;
    return k_Invalid;
}

void RenderState::set(const std::string& name, const Value& v) {
    // The map compares addresses, which works because equal names intern to one pointer. Each
    // setter's Value brings a queried flag of its own, so setting an option again makes it
    // unqueried.
    m_options[RtUString::UstrMakeUnique(name.c_str()).CStr()] = v;
}

void RenderState::setInt(const std::string& name, int value) {
    if (knownType(name) == k_Float) return setFloat(name, static_cast<float>(value));
    Value v;
    v.type = k_Integer;
    v.i = {value};
    set(name, v);
}

void RenderState::setFloat(const std::string& name, float value) {
    if (knownType(name) == k_Integer) {
        // Written as a negated comparison so that NaN is refused too, and tested before the cast,
        // which is undefined for a float outside the int range.
        if (!(std::fabs(value) < 2147483648.f) || value != std::trunc(value))
            throw Error("option '" + name + "' expects a whole number");
        return setInt(name, static_cast<int>(value));
    }
    Value v;
    v.type = k_Float;
    v.f = {value};
    set(name, v);
}

void RenderState::setString(const std::string& name, const std::string& value) {
    if (knownType(name) != k_Invalid)
        throw Error("option '" + name + "' expects a number, got '" + value + "'");
    Value v;
    v.type = k_String;
    v.s = {RtUString::UstrMakeUnique(value.c_str())};
    set(name, v);
}

// A known option is one number, which an array cannot give.
void RenderState::setInts(const std::string& name, const std::vector<int>& values) {
    if (knownType(name) != k_Invalid) throw Error("option '" + name + "' expects one number");
    Value v;
    v.type = k_Integer;
    v.i = values;
    set(name, v);
}

void RenderState::setFloats(const std::string& name, const std::vector<float>& values) {
    if (knownType(name) != k_Invalid) throw Error("option '" + name + "' expects one number");
    Value v;
    v.type = k_Float;
    v.f = values;
    set(name, v);
}

void RenderState::setStrings(const std::string& name, const std::vector<std::string>& values) {
    if (knownType(name) != k_Invalid) throw Error("option '" + name + "' expects a number");
    Value v;
    v.type = k_String;
    for (const std::string& s : values) v.s.push_back(RtUString::UstrMakeUnique(s.c_str()));
    set(name, v);
}

void RenderState::setFromText(const std::string& assignment) {
    // Only the first '=' splits: "a=b=c" sets user:a to "b=c".
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        throw Error("--option expects NAME=VALUE, got '" + assignment + "'");
    std::string name = assignment.substr(0, eq);
    const std::string text = assignment.substr(eq + 1);
    if (name.rfind("user:", 0) != 0) name = "user:" + name;
    double number = 0;
    const NumberText read = readNumber(text, &number);
    if (read == NumberText::Number) {
        const bool whole = number == std::trunc(number) && std::fabs(number) < 2147483648.0;
        // 3 becomes an int, while 3.0, 1e3 and 3000000000 go in as floats; for a known option the
        // setter then converts.
        if (whole && text.find_first_of(".eE") == std::string::npos)
            setInt(name, static_cast<int>(number));
        else
            setFloat(name, static_cast<float>(number));
    } else if (knownType(name) != k_Invalid) {
        throw Error("--option " + assignment + ": " + numberProblem(text, read));
    } else {
        setString(name, text);
    }
}

bool RenderState::wasQueried(const std::string& name) const {
    const std::string full = name.rfind("user:", 0) == 0 ? name : "user:" + name;
    const auto it = m_options.find(RtUString::UstrMakeUnique(full.c_str()).CStr());
    // Relaxed order will do, as the flag guards no other data.
    return it != m_options.end() && it->second.queried->load(std::memory_order_relaxed);
}

int RenderState::QueryOption(RtUString name, void* result, int resultSize, Type* resultType,
                             int* resultCount) const {
    const auto it = m_options.find(name.CStr());
    if (it == m_options.end()) return 1;
    const Value& v = it->second;
    // Marked before the size test, so a query that fails for want of room still counts as asked.
    v.queried->store(true, std::memory_order_relaxed);
    if (!result) return 1;
    const void* src = v.type == k_Integer ? static_cast<const void*>(v.i.data())
                      : v.type == k_Float ? static_cast<const void*>(v.f.data())
                                          : static_cast<const void*>(v.s.data());
    const std::size_t count = v.type == k_Integer ? v.i.size()
                              : v.type == k_Float ? v.f.size()
                                                  : v.s.size();
    const std::size_t size = count * (v.type == k_String ? sizeof(RtUString) : 4);
    // An int[2] needs 8 bytes: given room for 4, the call returns 1 and writes nothing, neither
    // values nor type nor count.
    if (resultSize < 0 || static_cast<std::size_t>(resultSize) < size) return 1;
    std::memcpy(result, src, size);
    if (resultType) *resultType = v.type;
    if (resultCount) *resultCount = static_cast<int>(count);
    return 0;
}

}  // namespace tessera::host
