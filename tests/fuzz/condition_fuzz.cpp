// libFuzzer target: any text, at a few values, through the condition evaluator. It must never
// crash, throw, hang or read out of bounds, compiling once must agree with the one-call form, and
// taking the groups out must agree with the rule applied literally.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <tessera/nodes/switches/condition.h>
#include <tessera/nodes/switches/condition_groups.h>
#include "condition_literal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tessera::Condition compiled = tessera::Condition::compile(text);
    for (float x : {0.f, 0.5f, -1.f, 1e30f, std::nanf("")})
        if (compiled.test(x) != tessera::evaluateCondition(text, x)) std::abort();
    // The literal rule is quadratic: hold the two against each other on texts it finishes fast.
    if (size <= 4096)
        for (const char* opener : {"&&(", "||("}) {
            std::string fast(text), slow(text);
            if (tessera::takeGroups(fast, opener) != literal::takeGroups(slow, opener) ||
                fast != slow)
                std::abort();
        }
    return 0;
}
