// Variables and conditions of scene files, as pure functions of their text and a lookup.
#include <gtest/gtest.h>

#include <map>

#include "scene_expressions.h"

namespace tessera::host {
namespace {

// The variables every case sees: a text, numbers written two ways, an empty value.
VariableLookup lookup() {
    static const std::map<std::string, std::string> values = {
        {"user:pass", "beauty"}, {"user:quality", "2"}, {"user:half", "2.0"},
        {"user:empty", ""},      {"user:zero", "0"},    {"ROOT", "/studio"}};
    return [](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(SceneConditions, EachFormExportersWriteEvaluates) {
    struct Case {
        const char* expression;
        bool value;
    } cases[] = {
        {"defined(user:pass)", true},
        {"defined(user:missing)", false},
        {"!defined(user:missing)", true},
        {"$user:pass == 'beauty'", true},
        {"${user:pass} != \"beauty\"", false},
        {"$user:quality == $user:half", true},  // both numbers: 2 == 2.0
        {"'2' == 2", true},                     // a quoted 2 is text, compared as text "2"
        {"$user:half == '2'", false},           // text "2.0" against text "2"
        {"$user:empty", false},                 // an empty text is false
        {"$user:zero", false},                  // the number 0 is false
        {"$user:pass", true},
        {"$user:missing == ''", true},  // an unset variable is ""
        {"1 || 0 && 0", true},          // && binds tighter: 1 || (0 && 0)
        {"(1 || 0) && 0", false},
        {"!(1 && !0) || !!1", true},  // !(true) || true
        {"  $user:quality==2&&$user:pass!='x'  ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const Condition r = evaluateCondition(c.expression, lookup());
        EXPECT_TRUE(r.understood) << r.problem;
        EXPECT_EQ(r.value, c.value);
    }
}

TEST(SceneConditions, FormsOutsideTheSetAreNamedAndReadAsTrue) {
    struct Case {
        const char* expression;
        const char* problem;
    } cases[] = {
        {"$user:quality >= 2", "at '>= 2' (column 15)"},
        {"$user:pass =~ 'b*'", "at '=~ 'b*'' (column 12)"},
        {"beauty", "at 'beauty' (column 1)"},
        {"(1 || 0", "at '' (column 8)"},
        {"defined(user:pass", "at '' (column 18)"},
        {"", "at '' (column 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const Condition r = evaluateCondition(c.expression, lookup());
        EXPECT_FALSE(r.understood);
        EXPECT_TRUE(r.value);
        EXPECT_EQ(r.problem, c.problem);
    }
}

TEST(SceneVariables, BothFormsExpandAndUnsetOnesStayAsWritten) {
    struct Case {
        const char* text;
        const char* expanded;
        std::vector<std::string> unset;
    } cases[] = {
        {"${ROOT}/lib:@", "/studio/lib:@", {}},
        {"$ROOT/lib:$user:pass", "/studio/lib:beauty", {}},  // $user:NAME takes the name
        {"$ROOT:${Pipeline:path}:&", "/studio:${Pipeline:path}:&", {"Pipeline:path"}},
        {"$NOPE.rib", "$NOPE.rib", {"NOPE"}},
        {"cost $5 and ${} and $", "cost $5 and ${} and $", {"5"}},
        {"no variables", "no variables", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> unset;
        EXPECT_EQ(expandVariables(c.text, lookup(), &unset), c.expanded);
        EXPECT_EQ(unset, c.unset);
    }
}

}  // namespace
}  // namespace tessera::host
