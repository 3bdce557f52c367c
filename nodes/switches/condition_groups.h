// The step of compiling a condition that takes its bracketed groups out of the text; apart so
// that tests and the fuzzer can hold it against the rule it follows, applied literally.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessera {

// Takes the groups that open with `opener` ("&&(" or "||(") out of r, in the order the rule
// gives, and returns their texts without openers and ")". Linear in the length of r for the
// texts people and programs write.
std::vector<std::string> takeGroups(std::string& r, std::string_view opener);

}  // namespace tessera
