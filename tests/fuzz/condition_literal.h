// The group-taking rule of custom conditions applied literally, string edit by string edit, as
// the rule is written: the oracle the compiler's linear-time version is held against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace literal {

// Replaces f by r, searching on after each inserted r.
inline void replaceAll(std::string& s, std::string_view f, std::string_view r) {
    for (std::size_t pos = s.find(f); pos != std::string::npos; pos = s.find(f, pos + r.size()))
        s.replace(pos, f.size(), r);
}

// n = the number of openers; n times: the first opener up to the first ")" after it (or the
// end) is a group; every copy of it is removed from r; the group loses openers and ")".
inline std::vector<std::string> takeGroups(std::string& r, std::string_view opener) {
    std::size_t n = 0;
    for (std::size_t pos = r.find(opener); pos != std::string::npos;
         pos = r.find(opener, pos + opener.size()))
        ++n;
    std::vector<std::string> groups;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t s = r.find(opener);
        if (s == std::string::npos) continue;
        const std::size_t e = r.find(')', s + 1);
        std::string g = r.substr(s, e == std::string::npos ? std::string::npos : e - s + 1);
        replaceAll(r, g, "");
        replaceAll(g, opener, "");
        replaceAll(g, ")", "");
        groups.push_back(g);
    }
    return groups;
}

}  // namespace literal
