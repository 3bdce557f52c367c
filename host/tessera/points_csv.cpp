/*
 * Turns CSV text into batches of shading points. Construction reads the header once and settles
 * the separator, what each column means and the layout of the primitive variables. read() then
 * takes line after line, first through a fast parse of plain cells and, when that declines,
 * through a slower one that handles quotes and words the errors. Both leave their numbers in m_row
 * by column, and storePoint spreads that row over the chunk's arrays. Lines and cells are views
 * into buffers that later calls reuse, so a row must be stored before the next line is fetched.
 */
#include "points_csv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "command_line.h"
#include "numbers.h"

namespace tessera::cli {

namespace {

// A string of blanks alone makes both searches return npos; testing a before the subtraction turns
// that into "".
std::string trim(const std::string& s, const char* blanks = " \t\r") {
    const std::size_t a = s.find_first_not_of(blanks);
    const std::size_t b = s.find_last_not_of(blanks);
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Builds the failure and returns it; the throw is left to the caller.
Failure failAt(const std::string& source, std::int64_t line, const std::string& what) {
    return badInput(source + ":" + std::to_string(line) + ": " + what);
}

// The cells of a row, each trimmed of blanks (tabs too, unless they separate). A cell that
// begins with a double quote runs to its closing quote, "" standing for a quote within it.
// Returns the problem with the row, or "".
std::string splitRow(const std::string& line, char separator, std::vector<std::string>& cells) {
    const char* blanks = separator == '\t' ? " \r" : " \t\r";
    cells.clear();
    std::size_t start = 0;
    for (;;) {
        std::size_t end = line.find(separator, start);
        const std::size_t first = line.find_first_not_of(blanks, start);
        // In the last cell end is npos, the largest size_t, so first < end holds there too. A
        // quote after other text opens nothing: ab"c goes to the other branch and keeps its quote.
        if (first != std::string::npos && first < end && line[first] == '"') {
            std::string cell;
            std::size_t k = first + 1;
            for (;; ++k) {
                if (k >= line.size())
                    return "cell " + std::to_string(cells.size() + 1) +
                           ": a quoted value is not closed on its line";
                if (line[k] != '"') {
                    cell += line[k];
                } else if (k + 1 < line.size() && line[k + 1] == '"') {
                    // Steps over the second quote of the pair, and the loop's own ++k then moves
                    // on: "a""b" gives a"b.
                    cell += '"', ++k;
                } else {
                    break;
                }
            }
            // The end found above may be a separator inside the quotes, so it is searched again
            // after the closing one. In "a,b",2 the first search stops at index 2, this one at 5.
            end = line.find(separator, k + 1);
            if (!trim(line.substr(k + 1, end == std::string::npos ? end : end - k - 1), blanks)
                     .empty())
                return "cell " + std::to_string(cells.size() + 1) +
                       ": text after the closing quote of a quoted value";
            // Not trimmed, unlike an unquoted cell, so blanks within the quotes are kept.
            cells.push_back(cell);
        } else {
            cells.push_back(
                trim(line.substr(start, end == std::string::npos ? std::string::npos : end - start),
                     blanks));
        }
        // The test comes after the push, so a line that ends in a separator yields a last empty
        // cell: 1,2, has three cells. cellsOf decides whether that one is dropped.
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

// A tab that separates must not count as blank: readPlainRow skips blanks before it knows where a
// cell ends, and would run across the separators around an empty cell.
bool isBlank(char c, char separator) {
    return c == ' ' || c == '\r' || (c == '\t' && separator != '\t');
}

// Tabs are blank here even when they separate, so a line of nothing but tabs is skipped instead of
// being read as a row of empty cells.
bool blankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The cells of a row without quotes, as views into it, trimmed as splitRow trims them.
void splitPlainRow(std::string_view line, char separator, std::vector<std::string_view>& cells) {
    cells.clear();
    for (std::size_t start = 0;;) {
        std::size_t end = line.find(separator, start);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        // Both ends close in on each other but never cross, so a blank cell becomes an empty view.
        std::size_t a = start, b = stop;
        while (a < b && isBlank(line[a], separator)) ++a;
        while (b > a && isBlank(line[b - 1], separator)) --b;
        cells.push_back(line.substr(a, b - a));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// The separator a header uses: commas, or tabs when it has tabs and no comma outside quotes.
char separatorOf(const std::string& header) {
    // A doubled quote flips quoted twice and so changes nothing. One comma outside quotes decides
    // at once, however many tabs came before it; a header with neither, such as a single name,
    // gets the comma.
    bool quoted = false, tab = false;
    for (const char c : header) {
        if (c == '"') quoted = !quoted;
        if (!quoted && c == ',') return ',';
        tab = tab || (!quoted && c == '\t');
    }
    return tab ? '\t' : ',';
}

}  // namespace

// The stream is kept by reference and must outlive the reader. A bad header throws from here, so a
// constructed reader has a complete column map.
PointReader::PointReader(std::istream& in, std::string source, std::size_t maxLineBytes)
    : m_in(in), m_source(std::move(source)), m_maxLineBytes(maxLineBytes) {
    readHeader();
}

// Overwrites the buffer from its start, so it may run only once m_pos has reached m_end, and after
// any unfinished line has been copied to m_line.
bool PointReader::refill() {
    // One character waits for the input; the rest is what its buffer already holds, so that
    // rows written to a pipe are read as they come.
    std::streambuf* in = m_in.rdbuf();
    const int first = in->sbumpc();
    if (first == std::char_traits<char>::eof()) return false;
    m_buffer[0] = static_cast<char>(first);
    // in_avail() may be negative, which counts as nothing ready. The cap leaves room for the
    // character already taken and for the padding, so m_end is at most 65536 in a buffer of 65544.
    const std::streamsize ready =
        std::min<std::streamsize>(std::max<std::streamsize>(in->in_avail(), 0),
                                  static_cast<std::streamsize>(m_buffer.size() - kLinePadding - 1));
    m_pos = 0;
    m_end = 1 + static_cast<std::size_t>(ready > 0 ? in->sgetn(m_buffer.data() + 1, ready) : 0);
    std::fill_n(m_buffer.data() + m_end, kLinePadding, '\n');  // the last line's padding
    return true;
}

bool PointReader::nextLine(std::string_view& line) {
    // A line whole in the buffer is given where it lies (its newline, and the buffer's padding,
    // follow it); one that runs past the buffer's end is gathered in m_line.
    bool any = false, gathering = false;
    for (;;) {
        // Input that ends without a newline leaves the loop here, and the text gathered so far is
        // still returned as the last line.
        if (m_pos == m_end && !refill()) break;
        any = true;
        const char* begin = m_buffer.data() + m_pos;
        const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', m_end - m_pos));
        const std::size_t n = newline ? static_cast<std::size_t>(newline - begin) : m_end - m_pos;
        // Unless this call is gathering, m_line still holds an earlier line, whose length must not
        // count.
        const std::size_t before = gathering ? m_line.size() : 0;
        // Tested before the append, so m_line never holds more than the limit, newline excluded.
        // The callers raise m_lineNo only after this method returns, hence the + 1.
        if (before + n > m_maxLineBytes)
            throw failAt(m_source, m_lineNo + 1,
                         "the line is longer than " + std::to_string(m_maxLineBytes) +
                             " bytes (TESSERA_MAX_LINE_BYTES allows longer lines)");
        m_pos += n + (newline ? 1 : 0);
        if (newline && !gathering) {
            // The view stays good until the next refill, which only a later call can cause.
            line = std::string_view(begin, n);
            return true;
        }
        if (!gathering) m_line.clear(), gathering = true;
        m_line.append(begin, n);
        if (newline) break;
    }
    if (!any) return false;
    // The length is taken before the padding goes on, and the view after it, because the append
    // may move the string's storage.
    const std::size_t n = m_line.size();
    m_line.append(kLinePadding, '\n');
    line = std::string_view(m_line.data(), n);
    return true;
}

const std::vector<std::string_view>& PointReader::cellsOf(std::string_view line) {
    std::vector<std::string_view>& cells = m_cells;
    if (line.find('"') == std::string_view::npos) {
        splitPlainRow(line, m_separator, cells);
    } else {
        const std::string problem = splitRow(std::string(line), m_separator, m_quotedCells);
        if (!problem.empty()) throw failAt(m_source, m_lineNo, problem);
        // These views point into m_quotedCells, which must stay untouched for as long as they are
        // used.
        cells.assign(m_quotedCells.begin(), m_quotedCells.end());
    }
    // Drops a single empty cell, and only when it is the one in excess. After the header x,y,z,
    // the row 1,2,3, has four cells and becomes three, while 1,2,3,, keeps five and is refused by
    // readRow. While the header itself is being split the flag is still false.
    if (m_trailingSeparator && cells.size() == m_header.size() + 1 && cells.back().empty())
        cells.pop_back();
    return cells;
}

void PointReader::readHeader() {
    const auto fail = [&](const std::string& what) { return failAt(m_source, m_lineNo, what); };
    std::string_view view;
    bool more = nextLine(view);
    // An owned copy: the names split from it may be views into it, and the view from nextLine ends
    // with the next call.
    std::string line(view);
    // A byte order mark, as some spreadsheets write before the first line.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    while (more && trim(line).empty()) ++m_lineNo, more = nextLine(view), line = view;
    // Blank lines were counted in the loop and this counts the header, so after two blank lines
    // m_lineNo is 3.
    ++m_lineNo;
    if (trim(line).empty()) throw fail("expected a header line such as x,y,z");
    // Must be set before cellsOf, which splits by it.
    m_separator = separatorOf(line);
    const std::vector<std::string_view>& names = cellsOf(line);
    m_header.assign(names.begin(), names.end());
    // Only one empty name is forgiven; after x,y,z,, another is left and fails below as a column
    // with no name.
    if (m_header.size() > 1 && m_header.back().empty()) {
        m_header.pop_back();
        m_trailingSeparator = true;
    }

    ColumnMap& map = m_map;
    std::map<std::string, std::size_t> primvarIndex;
    std::map<std::string, int> primvarComponentsSeen;
    m_isPassed.assign(m_header.size(), false);
    for (int c = 0; c < static_cast<int>(m_header.size()); ++c) {
        const std::string& name = m_header[static_cast<std::size_t>(c)];
        if (name.empty()) throw fail("column " + std::to_string(c + 1) + " has no name");
        int* fixed = name == "x"        ? &map.x
                     : name == "y"      ? &map.y
                     : name == "z"      ? &map.z
                     : name == "radius" ? &map.radius
                     : name == "s"      ? &map.s
                     : name == "t"      ? &map.t
                     : name == "ax"     ? &map.ax
                     : name == "ay"     ? &map.ay
                     : name == "az"     ? &map.az
                                        : nullptr;
        if (fixed) {
            // Minus one marks a column not yet seen, so any index from 0 up means a repeat.
            if (*fixed >= 0) throw fail("column '" + name + "' appears twice");
            *fixed = c;
            continue;
        }
        // A bare "pv:" names no variable and is passed through like any unknown column.
        if (name.rfind("pv:", 0) != 0 || name.size() <= 3) {
            if (std::find(m_passedNames.begin(), m_passedNames.end(), name) != m_passedNames.end())
                throw fail("column '" + name + "' appears twice");
            map.passed.push_back(c);
            m_isPassed[static_cast<std::size_t>(c)] = true;
            m_passedNames.push_back(name);
            continue;
        }
        std::string pv = name.substr(3);
        int component = -1;
        const std::size_t dot = pv.rfind('.');
        // Only a single x, y or z after the last dot is a component: Cd.y is component 1 of Cd,
        // a.b.z is component 2 of a.b, and a.b is one float with a dot in its name.
        if (dot != std::string::npos && dot + 2 == pv.size() &&
            std::string("xyz").find(pv.back()) != std::string::npos) {
            component = static_cast<int>(std::string("xyz").find(pv.back()));
            pv = pv.substr(0, dot);
        }
        const int components = component < 0 ? 1 : 3;
        // The first column of a variable creates it and fixes its number of components; later ones
        // must agree, so pv:a beside pv:a.x is refused.
        auto it = primvarIndex.find(pv);
        if (it == primvarIndex.end()) {
            it = primvarIndex.emplace(pv, m_primvars.size()).first;
            m_primvars.push_back({RtUString::UstrMakeUnique(pv.c_str()), components, {}});
        } else if (m_primvars[it->second].components != components) {
            throw fail("primitive variable '" + pv +
                       "' is given both as one float and as .x, .y, .z");
        }
        // A lone float is stored as component 0, so this one test catches both pv:a given twice
        // and pv:a.x given twice.
        for (const auto& [col, target] : map.primvars)
            if (target.primvar == it->second && target.component == std::max(component, 0))
                throw fail("column '" + name + "' appears twice");
        map.primvars[c] = {it->second, std::max(component, 0)};
        primvarComponentsSeen[pv] += 1;
    }
    for (const auto& [name, column] :
         {std::pair<const char*, int>{"x", map.x}, {"y", map.y}, {"z", map.z}})
        if (column < 0) throw fail(std::string("missing column '") + name + "'");
    // Repeats were refused above, so a count of three means that x, y and z are each there once.
    for (const auto& [pv, seen] : primvarComponentsSeen)
        if (m_primvars[primvarIndex[pv]].components == 3 && seen != 3)
            throw fail("primitive variable '" + pv + "' needs the columns pv:" + pv +
                       ".x, .y and .z");
    // Each comparison adds 0 or 1. Since partial groups are refused here, storePoint and growChunk
    // need test only ax and s to know that the whole group exists.
    const int hasAlt = (map.ax >= 0) + (map.ay >= 0) + (map.az >= 0),
              hasSt = (map.s >= 0) + (map.t >= 0);
    if (hasAlt != 0 && hasAlt != 3) throw fail("the alternative position needs ax, ay and az");
    if (hasSt == 1) throw fail("texture coordinates need both s and t");
    m_row.resize(m_header.size());
    m_primvarColumns.assign(map.primvars.begin(), map.primvars.end());
}

int PointReader::read(PointChunk& chunk, int maxPoints, std::size_t maxBytes) {
    host::BatchPoints& pts = chunk.points;
    // A chunk is set up on first use and recognised later by its number of primitive variables,
    // which lets its grown arrays survive. Keep a chunk with one reader.
    if (pts.primvars.size() != m_primvars.size()) pts.primvars = m_primvars;
    chunk.passedValues.clear();
    chunk.count = 0;
    std::string_view line;
    std::size_t bytes = 0;
    // The limits come before nextLine, which would otherwise consume a line that no chunk
    // receives. Bytes are compared before the line is added: with maxBytes 100 and lines of 40
    // bytes, newline included, three rows are read. Blank lines add to bytes but not to count.
    while (chunk.count < maxPoints && (chunk.count == 0 || bytes < maxBytes) && nextLine(line)) {
        ++m_lineNo;
        bytes += line.size() + 1;
        if (blankLine(line)) continue;
        // A declined row has left the passed values as they were, so readRow can begin it afresh.
        if (!readPlainRow(line, chunk)) readRow(line, chunk);
        storePoint(chunk, maxPoints);
        // Raised only after storePoint, which uses count as the index of the new point.
        ++chunk.count;
    }
    if (m_in.bad()) throw badInput(m_source + ": read error");
    pts.count = chunk.count;
    return chunk.count;
}

bool PointReader::readPlainRow(std::string_view line, PointChunk& chunk) {
    const char separator = m_separator;
    const char *p = line.data(), *end = p + line.size();
    const std::size_t passedBefore = chunk.passedValues.size();
    const auto otherRow = [&] {
        // Takes back the cells this row had added, or readRow would add them twice. Numbers
        // already in m_row may stay, as readRow writes every numeric column again.
        chunk.passedValues.resize(passedBefore);
        return false;
    };
    const std::size_t columns = m_header.size();
    for (std::size_t c = 0; c < columns; ++c) {
        while (p != end && isBlank(*p, separator)) ++p;
        if (m_isPassed[c]) {
            // Quotes need unescaping and may hide a separator, which the plain search below would
            // take for the cell's end.
            if (p != end && *p == '"') return otherRow();
            const auto* stop = static_cast<const char*>(
                std::memchr(p, separator, static_cast<std::size_t>(end - p)));
            const char* last = stop ? stop : end;
            while (last > p && isBlank(last[-1], separator)) --last;
            chunk.passedValues.emplace_back(p, static_cast<std::size_t>(last - p));
            p = stop ? stop : end;
        } else {
            // The padding after the line lets the number be read eight bytes at a time.
            p = host::readExactFloatPadded(p, end, &m_row[c]);
            if (!p) return otherRow();
            while (p != end && isBlank(*p, separator)) ++p;
        }
        if (c + 1 < columns) {
            // Ends the fast path for a row with too few cells or with text after a number; readRow
            // finds the same trouble and names it.
            if (p == end || *p != separator) return otherRow();
            ++p;
        }
    }
    if (p == end) return true;
    // The one empty cell a trailing separator leaves.
    if (!m_trailingSeparator || *p != separator) return otherRow();
    // A second separator is not blank, so it sends the row to readRow, which reports the count.
    for (++p; p != end; ++p)
        if (!isBlank(*p, separator)) return otherRow();
    return true;
}

void PointReader::readRow(std::string_view line, PointChunk& chunk) {
    const std::vector<std::string_view>& cells = cellsOf(line);
    // Checked first because the loops below index cells by header column.
    if (cells.size() != m_header.size())
        throw failAt(
            m_source, m_lineNo,
            std::to_string(cells.size()) + " values, expected " + std::to_string(m_header.size()));
    bool finite = true;
    // In column order, as readPlainRow adds them, so the values line up with passedNames()
    // whichever way a row was read.
    for (int c : m_map.passed) chunk.passedValues.emplace_back(cells[static_cast<std::size_t>(c)]);
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (m_isPassed[c]) continue;
        double v = 0;
        const host::NumberText read = host::readNumber(cells[c], &v);
        // A written nan or inf is a point someone wants to probe; anything else must be a
        // plain number.
        if (read != host::NumberText::Number && read != host::NumberText::NonFinite)
            throw failAt(m_source, m_lineNo,
                         "column '" + m_header[c] + "': " + host::numberProblem(cells[c], read));
        finite = finite && read == host::NumberText::Number;
        m_row[c] = static_cast<float>(v);
    }
    // Counts rows, not cells: a row with three nan values adds one.
    m_nonFiniteRows += finite ? 0 : 1;
}

void PointReader::storePoint(PointChunk& chunk, int maxPoints) {
    host::BatchPoints& pts = chunk.points;
    const auto i = static_cast<std::size_t>(chunk.count);
    // P's size stands for all the arrays, which growChunk sizes together. With maxPoints 10000
    // they hold 4096 points at first and, when point 4096 arrives, min(10000, 16384) = 10000. As
    // count is below maxPoints, the new size always has room for i.
    if (pts.P.size() <= i) growChunk(pts, std::min(maxPoints, std::max(4096, 4 * chunk.count)));
    const std::vector<float>& row = m_row;
    const auto at = [&](int col) { return row[static_cast<std::size_t>(col)]; };
    pts.P[i] = {at(m_map.x), at(m_map.y), at(m_map.z)};
    if (m_map.radius >= 0) pts.radius[i] = at(m_map.radius);
    if (m_map.s >= 0) pts.st[i] = {at(m_map.s), at(m_map.t)};
    if (m_map.ax >= 0) pts.Po[i] = {at(m_map.ax), at(m_map.ay), at(m_map.az)};
    for (const auto& [col, target] : m_primvarColumns) {
        host::PrimVar& pv = pts.primvars[target.primvar];
        // Components of one point lie side by side: component 1 of point 2 in a variable of three
        // goes to index 2 * 3 + 1 = 7.
        pv.values[i * static_cast<std::size_t>(pv.components) +
                  static_cast<std::size_t>(target.component)] = at(col);
    }
}

void PointReader::growChunk(host::BatchPoints& pts, int points) const {
    // Grown fourfold up to a chunk's size, and never cleared (every point up to count is
    // written): the first pages a process touches are costly, and a doubling vector touches twice
    // its size. The optional columns the file does not have stay empty.
    const auto n = static_cast<std::size_t>(points);
    pts.P.resize(n);
    if (m_map.radius >= 0) pts.radius.resize(n);
    if (m_map.s >= 0) pts.st.resize(n);
    if (m_map.ax >= 0) pts.Po.resize(n);
    for (host::PrimVar& pv : pts.primvars)
        pv.values.resize(n * static_cast<std::size_t>(pv.components));
}

}  // namespace tessera::cli
