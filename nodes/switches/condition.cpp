#include "condition.h"
#include "condition_groups.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace tessera {

namespace {

// Replaces every f in s by r. Searching goes on after each replacement, so matches never overlap
// and a replacement is never searched again: one pass over s, building the result.
bool replaceAll(std::string& s, std::string_view f, std::string_view r) {
    if (f.empty()) return false;
    std::size_t pos = s.find(f);
    if (pos == std::string::npos) return false;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (; pos != std::string::npos; pos = s.find(f, from)) {
        out.append(s, from, pos - from);
        out.append(r);
        from = pos + f.size();
    }
    out.append(s, from, std::string::npos);
    s = std::move(out);
    return true;
}

bool contains(const std::string& s, std::string_view f) { return s.find(f) != std::string::npos; }

std::size_t countOf(const std::string& s, std::string_view f) {
    if (f.empty()) return 0;
    std::size_t n = 0;
    for (std::size_t pos = s.find(f); pos != std::string::npos; pos = s.find(f, pos + f.size()))
        ++n;
    return n;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> pieces(1);
    for (char c : s) {
        if (c == ';')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

// The standard text-to-float reading (blanks skipped, the longest numeric prefix, the rest
// ignored), without the exceptions: no number, or one beyond the float range, is unreadable.
Condition::Comparison readComparison(Condition::Comparison::Op op, const std::string& rest) {
    Condition::Comparison c;
    c.op = op;
    const char* begin = rest.c_str();
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(begin, &end);
    c.readable = end != begin && !(errno == ERANGE && std::isinf(v));
    c.value = c.readable ? v : 0.f;
    return c;
}

// The comparison op of term t: t with every op removed, then read as a number; a term that does
// not contain op has none.
void addComparison(Condition::Term& term, const std::string& t, std::string_view op,
                   Condition::Comparison::Op kind) {
    std::string rest = t;
    if (!replaceAll(rest, op, "")) return;
    term.comparisons[term.count++] = readComparison(kind, rest);
}

Condition::Term compileTerm(const std::string& t) {
    using C = Condition::Comparison;
    Condition::Term term;
    if (contains(t, "==")) addComparison(term, t, "==", C::Equal);
    if (contains(t, "!=")) addComparison(term, t, "!=", C::NotEqual);
    if (contains(t, "<="))
        addComparison(term, t, "<=", C::LessEqual);
    else if (contains(t, "<"))
        addComparison(term, t, "<", C::Less);
    if (contains(t, ">="))
        addComparison(term, t, ">=", C::GreaterEqual);
    else if (contains(t, ">"))
        addComparison(term, t, ">", C::Greater);
    return term;
}

// A group's text, or the remainder: "&&" and "||" start new pieces; the first piece is an AND
// term in a group and an OR term in the remainder; later pieces without either are dropped.
Condition::Group compileGroup(std::string s, bool firstIsAnd) {
    replaceAll(s, "&&", ";&&");
    replaceAll(s, "||", ";||");
    const std::vector<std::string> pieces = split(s);
    Condition::Group g;
    (firstIsAnd ? g.andTerms : g.orTerms).push_back(compileTerm(pieces[0]));
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        std::string p = pieces[k];
        if (replaceAll(p, "&&", "")) g.andTerms.push_back(compileTerm(p));
        if (replaceAll(p, "||", "")) g.orTerms.push_back(compileTerm(p));
    }
    return g;
}

// Takes the groups that open with `opener` out of r: each runs to the first ")" after its
// opener's start (or to the end), every copy of it is removed from r, and its text loses the
// openers and ")". The count is taken first; an identical group removed with an earlier copy
// leaves no opener for its turn, which is then skipped.
//
// Done literally, each group costs a pass over the whole text. Instead r is cut after every ")"
// into segments: a group holds exactly one ")", its last character, so every copy of it is the end
// of one segment, and removing it joins what is left of that segment to the next one. Segments
// are found by the text after their last opener, so each group looks only at the segments that
// can end with it.
class GroupTaker {
public:
    GroupTaker(const std::string& r, std::string_view opener) : m_opener(opener) {
        m_segments.reserve(countOf(r, ")") + 1);
        std::size_t from = 0;
        for (std::size_t close = r.find(')'); close != std::string::npos;
             from = close + 1, close = r.find(')', from))
            addSegment(r.substr(from, close - from), true);
        addSegment(r.substr(from), false);
        for (int k = 0; k < static_cast<int>(m_segments.size()); ++k)
            if (file(k)) m_filedFirst.emplace_back(at(k).key, k);
        std::sort(m_filedFirst.begin(), m_filedFirst.end());
        for (std::size_t rank = 0; rank < m_filedFirst.size(); ++rank) {
            Segment& filed = at(m_filedFirst[rank].second);
            filed.rank = static_cast<int>(rank);
            filed.alone =
                (rank == 0 || m_filedFirst[rank - 1].first != filed.key) &&
                (rank + 1 == m_filedFirst.size() || m_filedFirst[rank + 1].first != filed.key);
        }
    }

    std::vector<std::string> take(std::size_t count) {
        std::vector<std::string> groups;
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t at = 0;
            const int first = firstOpener(&at);
            if (first < 0) break;  // every later turn would be skipped too
            groups.push_back(takeGroupAt(first, at));
        }
        return groups;
    }

    std::string text() const {
        std::string r;
        for (int k = m_head; k >= 0; k = at(k).next) {
            r += at(k).text;
            if (at(k).closed) r += ')';
        }
        return r;
    }

private:
    struct Segment {
        std::string text;  // without its closing ")"
        bool closed = false;
        int prev = -1, next = -1;  // the live segments around it
        bool live = true;
        bool filed = false;   // closed and holding an opener: it may end with a group
        std::size_t key = 0;  // then the hash of its text from its last opener on
        int rank = -1;        // its place among the segments as cut, while its key is unchanged
        bool alone = false;   // and no other segment as cut has that key
    };

    Segment& at(int k) { return m_segments[static_cast<std::size_t>(k)]; }
    const Segment& at(int k) const { return m_segments[static_cast<std::size_t>(k)]; }

    void addSegment(std::string text, bool closed) {
        const int k = static_cast<int>(m_segments.size());
        m_segments.push_back(Segment{std::move(text), closed, k - 1, -1});
        if (k > 0) at(k - 1).next = k;
    }

    // Keys a closed segment by its text from its last opener: only such a segment can end with
    // a group, and a copy of a group ends with the group's own last opener and what follows it.
    bool file(int k) {
        Segment& s = at(k);
        const std::size_t last = s.text.rfind(m_opener);
        s.filed = s.closed && last != std::string::npos;
        if (s.filed) s.key = std::hash<std::string_view>()(std::string_view(s.text).substr(last));
        return s.filed;
    }
    void refile(int k) {
        at(k).rank = -1;
        if (file(k)) m_filedLater[at(k).key].push_back(k);
    }

    // The first opener of r: segments before m_cursor have none, and only ever change after it.
    int firstOpener(std::size_t* pos) {
        for (int k = m_cursor; k >= 0; k = at(k).next) {
            const std::size_t found = at(k).text.find(m_opener, k == m_cursor ? m_searchFrom : 0);
            m_cursor = k;
            if (found != std::string::npos) {
                *pos = found;
                return k;
            }
            m_searchFrom = 0;
        }
        m_cursor = -1;
        return -1;
    }

    std::string takeGroupAt(int first, std::size_t pos) {
        Segment& s = at(first);
        std::string group = s.text.substr(pos);
        if (!s.closed) {  // the group runs to the end of r: nothing follows to hold a copy
            s.text.resize(pos);
            m_searchFrom = pos;
            return stripped(std::move(group));
        }
        removeCopies(first, group);
        group += ')';
        return stripped(std::move(group));
    }

    // Every live segment from `first` on whose text ends with body (the group without its ")"),
    // in order; `first` itself is one of them.
    std::vector<int> copiesOf(int first, const std::string& body) {
        // `first` ends with body, so it is filed under body's key.
        const std::size_t key = at(first).key;
        if (at(first).rank >= 0 && at(first).alone &&
            (m_filedLater.empty() || m_filedLater.find(key) == m_filedLater.end()))
            return {first};  // the usual case: a group written once
        std::vector<int> copies;
        const auto consider = [&](int k) {
            const Segment& s = at(k);
            if (s.live && s.filed && s.key == key && k >= first && s.text.size() >= body.size() &&
                s.text.compare(s.text.size() - body.size(), body.size(), body) == 0)
                copies.push_back(k);
        };
        // The segments as cut under this key sit next to each other, around `first` when it
        // still has its first key.
        auto begin = m_filedFirst.begin(), end = m_filedFirst.end();
        if (at(first).rank >= 0) {
            begin += at(first).rank;
            end = begin;
            while (begin != m_filedFirst.begin() && (begin - 1)->first == key) --begin;
            while (end != m_filedFirst.end() && end->first == key) ++end;
        } else {
            const auto byKey = [](const auto& x, const auto& y) { return x.first < y.first; };
            std::tie(begin, end) = std::equal_range(begin, end, std::make_pair(key, 0), byKey);
        }
        for (auto it = begin; it != end; ++it) consider(it->second);
        if (!m_filedLater.empty()) {
            const auto later = m_filedLater.find(key);
            if (later != m_filedLater.end())
                for (int k : later->second) consider(k);
        }
        std::sort(copies.begin(), copies.end());
        copies.erase(std::unique(copies.begin(), copies.end()), copies.end());
        return copies;
    }

    // Removes each copy. What is left of its segment goes in front of the next segment that keeps
    // its ")", which keeps its own place and key unless it had no opener.
    void removeCopies(int first, const std::string& body) {
        const std::vector<int> copies = copiesOf(first, body);
        std::size_t c = 0;
        while (c < copies.size()) {
            std::string left;
            int k = copies[c];
            // Before the group taken, its segment holds no opener: the search for the next one
            // goes on near the end of that, where a join may make one.
            const bool atFirst = k == first;
            const std::size_t before = at(k).text.size() - body.size();
            const std::size_t searchFrom = before < 2 ? 0 : before - 2;
            for (;;) {
                Segment& s = at(k);
                left.append(s.text, 0, s.text.size() - body.size());
                unlink(k);
                k = s.next;
                if (c + 1 < copies.size() && copies[c + 1] == k)
                    ++c;
                else
                    break;
            }
            Segment& keeper = at(k);  // a closed segment always has a live one after it
            const bool hadOpener = keeper.filed || keeper.text.find(m_opener) != std::string::npos;
            if (atFirst) m_cursor = k, m_searchFrom = searchFrom;
            if (!left.empty()) {
                keeper.text.insert(0, left);
                // Its last opener is unchanged when it had one; else one may come from the join.
                if (!hadOpener) refile(k);
            }
            ++c;
        }
    }

    void unlink(int k) {
        Segment& s = at(k);
        s.live = false;
        if (s.prev >= 0)
            at(s.prev).next = s.next;
        else
            m_head = s.next;
        if (s.next >= 0) at(s.next).prev = s.prev;
    }

    std::string stripped(std::string group) const {
        replaceAll(group, m_opener, "");
        replaceAll(group, ")", "");
        return group;
    }

    std::string_view m_opener;
    std::vector<Segment> m_segments;
    std::vector<std::pair<std::size_t, int>> m_filedFirst;           // by key: the segments as cut
    std::unordered_map<std::size_t, std::vector<int>> m_filedLater;  // joins filed since
    int m_head = 0;
    int m_cursor = 0;
    std::size_t m_searchFrom = 0;  // where the first opener may be in the cursor's segment
};

}  // namespace

std::vector<std::string> takeGroups(std::string& r, std::string_view opener) {
    const std::size_t n = countOf(r, opener);
    if (n == 0) return {};
    GroupTaker taker(r, opener);
    std::vector<std::string> groups = taker.take(n);
    r = taker.text();
    return groups;
}

bool Condition::Comparison::holds(float x) const noexcept {
    if (!readable) return false;
    switch (op) {
        case Equal:
            return x == value;
        case NotEqual:
            return x != value;
        case LessEqual:
            return x <= value;
        case GreaterEqual:
            return x >= value;
        case Less:
            return x < value;
        case Greater:
            return x > value;
    }
    return false;
}

int Condition::Term::holding(float x) const noexcept {
    int n = 0;
    for (int k = 0; k < count; ++k) n += comparisons[k].holds(x);
    return n;
}

bool Condition::Group::holds(float x) const noexcept {
    if (!andTerms.empty()) {
        std::size_t n = 0;
        for (const Term& t : andTerms) n += static_cast<std::size_t>(t.holding(x));
        return n == andTerms.size();
    }
    for (const Term& t : orTerms)
        if (t.holding(x) > 0) return true;
    return false;
}

Condition Condition::compile(std::string_view text) noexcept {
    Condition c;
    try {
        std::string r(text);
        for (std::string& g : takeGroups(r, "&&("))
            c.m_gates.push_back(compileGroup(std::move(g), true));
        if (r.find('(') == 0) {
            const std::size_t e = r.find(')', 1);
            std::string g = r.substr(0, e == std::string::npos ? std::string::npos : e + 1);
            replaceAll(r, g, "");
            replaceAll(g, "(", "");
            replaceAll(g, ")", "");
            c.m_alternatives.push_back(compileGroup(std::move(g), true));
        }
        std::vector<std::string> alternatives = takeGroups(r, "||(");
        c.m_alternatives.reserve(c.m_alternatives.size() + alternatives.size());
        for (std::string& g : alternatives)
            c.m_alternatives.push_back(compileGroup(std::move(g), true));
        c.m_hasRemainder = !r.empty();
        if (c.m_hasRemainder) c.m_remainder = compileGroup(std::move(r), false);
    } catch (...) {
        return Condition();  // out of memory: a condition that never holds
    }
    return c;
}

bool Condition::test(float x) const noexcept {
    bool t = false;
    if (!m_gates.empty()) {
        for (const Group& g : m_gates)
            if (!g.holds(x)) return false;
        t = true;
    }
    if (m_hasRemainder) {
        if (m_remainder.holds(x)) return true;
        t = false;
    }
    for (const Group& g : m_alternatives)
        if (g.holds(x)) t = true;
    return t;
}

bool evaluateCondition(std::string_view text, float x) noexcept {
    return Condition::compile(text).test(x);
}

}  // namespace tessera
