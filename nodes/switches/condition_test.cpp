// The custom condition evaluator: the rewriting rules users' texts depend on, surprising cases
// included, and texts that must never crash, throw or hang.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "condition.h"
#include "condition_groups.h"
#include "fuzz/condition_literal.h"

using tessera::Condition;
using tessera::evaluateCondition;

namespace {

struct Case {
    const char* text;
    float x;
    bool expected;
};

const float kNaN = std::nanf("");

}  // namespace

TEST(Condition, ExamplesOfTheRules) {
    const Case cases[] = {
        {"<0.5", 0.4f, true},
        {"<0.5", 0.5f, false},
        {"<=0.5", 0.5f, true},
        {"==0.25", 0.25f, true},
        {"==0.25", 0.26f, false},
        {"!=0.25", 0.25f, false},
        {"!=0.25", 0.3f, true},
        {"  <  0.5  ", 0.4f, true},
        {"  <  0.5  ", 0.6f, false},
        {">= 0.5", 0.5f, true},
        // At the top level the first term is an OR term: the AND term decides alone.
        {">0.2&&<0.8", 0.1f, true},
        {">0.2&&<0.8", 0.9f, false},
        // Inside a group the first term is an AND term.
        {"(>0.2&&<0.8)", 0.1f, false},
        {"(>0.2&&<0.8)", 0.5f, true},
        {"<0.1||>0.9", 0.05f, true},
        {"<0.1||>0.9", 0.95f, true},
        {"<0.1||>0.9", 0.5f, false},
        {"(<0.1)||(>0.9)", 0.05f, true},
        {"(<0.1)||(>0.9)", 0.95f, true},
        {"(<0.1)||(>0.9)", 0.5f, false},
        // Gates decide alone when nothing else is left.
        {"(>0.2)&&(<0.8)", 0.1f, true},
        {"(>0.2)&&(<0.8)", 0.9f, false},
        {"&&(>0.2)<0.8", 0.5f, true},
        {"&&(>0.2)<0.8", 0.1f, false},
        {"&&(>0.2)<0.8", 0.9f, false},
        {"0.5", 0.5f, false},
        {"", 0.f, false},
        {"(>0.2&&<0.8", 0.5f, true},
        {"(>0.2&&<0.8", 0.9f, false},
        // A failing remainder leaves the result to the alternative groups, even after gates.
        {"&&(>0.2)<0.5||(>0.9)", 0.95f, true},
        {"&&(>0.2)<0.5||(>0.9)", 0.7f, false},
        // A ';' separates like an inserted one; a piece after it without && or || is dropped.
        {"<0.5;>0.9", 0.95f, false},
        {"<0.5;||>0.9", 0.95f, true},
        // Comparisons with NaN: equality false, inequality true, ordered tests false.
        {"==0.5", kNaN, false},
        {"!=0.5", kNaN, true},
        {"<0.5", kNaN, false},
        {"!=nan", 1.f, true},
        // Several operators in one term each count.
        {"<=>=0.5", 0.5f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evaluateCondition(c.text, c.x), c.expected) << '"' << c.text << "\" at " << c.x;
        EXPECT_EQ(Condition::compile(c.text).test(c.x), c.expected) << "compiled once";
    }
}

TEST(Condition, UnreadableTermsAreFalseWithoutThrowing) {
    const Case cases[] = {
        {"<abc", 0.f, false},
        {">1e99", 1e30f, false},
        {"<1e99", 0.f, false},
        {"<-1e99", 0.f, false},
        {"&&(&&(", 0.f, false},
        {"inputA<0.5", 0.f, false},
        {"<", 0.f, false},
        {"(((", 0.f, false},
        {")))", 0.f, false},
        {"||(||(||(", 0.f, false},
        {"&&&&&&", 0.f, false},
        {"<1e-50", -1.f, true},
        // The same gate twice: its copies go with the first; the second turn finds no opener.
        {"&&(>0.2)&&(>0.2)", 0.5f, true},
        {"&&(>0.2)&&(>0.2)", 0.1f, false},
        {"||(<0.1)||(<0.1)", 0.05f, true},
        // An inner "(" stays in front of the number and makes it unreadable.
        {"&&((>0.2))", 0.5f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluateCondition(c.text, c.x), c.expected) << '"' << c.text << "\" at " << c.x;
    // Long and hostile texts. 500 gates &&(>0.k) (k = 0..499, so the thresholds include 0.5 and
    // 0.99) each followed by "||(": any failing gate makes the whole condition false, so 0 and
    // 0.5 fail; 0.995 passes every gate and, as the three-gate text shows, then holds.
    std::string big, small;
    for (int k = 0; k < 500; ++k) big += "&&(>0." + std::to_string(k) + ")||(";
    for (int k = 0; k < 3; ++k) small += "&&(>0." + std::to_string(k) + ")||(";
    EXPECT_TRUE(evaluateCondition(small, 0.5f));
    EXPECT_FALSE(evaluateCondition(big, 0.f));
    EXPECT_FALSE(evaluateCondition(big, 0.5f));
    EXPECT_TRUE(evaluateCondition(big, 0.995f));
    EXPECT_FALSE(evaluateCondition(std::string(100000, '('), 0.5f));
    // A NUL inside the text is an ordinary character: the number before it ends there.
    const std::string withNul("<0.5\0>0.2", 9);
    for (float x : {0.1f, 0.3f, 0.7f})
        EXPECT_EQ(evaluateCondition(withNul, x), evaluateCondition("<0.5>0.2", x)) << x;
}

// Taking groups out joins what is left around each removed copy, and a join can make a new
// opener. Worked by hand with the literal rule:
//   "&&(a)&&&&(a)(b)": "&&(a)" is removed at 0 and again at 2 of "&&&&(a)(b)", which leaves
//   "&&(b)", a group made by the join; the second turn takes it: groups a, b and nothing left.
//   "x&&(a)y&&(a)&&(b)": both copies of "&&(a)" go, leaving "xy&&(b)"; then "&&(b)": groups a, b.
//   "&&(a&&(b)c": one group "ab" (openers inside a group are dropped), "c" left.
//   "&&(a)&&(a": the group "&&(a)" and the unclosed "&&(a", which runs to the end: a, a.
TEST(ConditionGroups, JoinsLeftByRemovedCopiesAreReadAgain) {
    struct GroupCase {
        const char* text;
        std::vector<std::string> groups;
        const char* left;
    };
    const GroupCase cases[] = {
        {"&&(a)&&&&(a)(b)", {"a", "b"}, ""},
        {"x&&(a)y&&(a)&&(b)", {"a", "b"}, "xy"},
        {"&&(a&&(b)c", {"ab"}, "c"},
        {"&&(a)&&(a", {"a", "a"}, ""},
        {"<0.5", {}, "<0.5"},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string r = c.text;
        EXPECT_EQ(tessera::takeGroups(r, "&&("), c.groups);
        EXPECT_EQ(r, c.left);
    }
}

// The linear-time group taking agrees with the rule applied literally on texts made of the
// pieces that matter (openers, brackets, half openers), where joins and copies are frequent.
TEST(ConditionGroups, AgreeWithTheLiteralRuleOnRandomTexts) {
    const char* pieces[] = {"&&(", "||(", ")", "&", "|", "(", "&&", "||", "<0.5", "a", "b", "1"};
    std::mt19937 random(20261212);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) text += pieces[random() % std::size(pieces)];
        for (const char* opener : {"&&(", "||("}) {
            std::string fast = text, slow = text;
            ASSERT_EQ(tessera::takeGroups(fast, opener), literal::takeGroups(slow, opener))
                << text << " " << opener;
            ASSERT_EQ(fast, slow) << text << " " << opener;
        }
    }
}
