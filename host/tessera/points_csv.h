// Points for tessera eval, as CSV with a header:
//   x,y,z              the shading position (required)
//   radius             its filter radius (default 0)
//   s,t                texture coordinates (default x, y)
//   ax,ay,az           the alternative position (default x, y, z)
//   pv:NAME.x,.y,.z    a named primitive variable of three floats
//   pv:NAME            a named primitive variable of one float
//   any other          passed through to the output as written (an id, a label)
// Cells are separated by commas, or by tabs when the header has tabs and no comma. A cell in
// double quotes may hold the separator ("" is a quote within it) but must close on its line. A
// UTF-8 byte order mark before the header is dropped, and so is one empty cell after the header's
// last name (a trailing separator), and then after each row's last value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"

namespace tessera::cli {

// Some consecutive rows of a points file.
struct PointChunk {
    int count = 0;
    // The chunk's points, as one batch would hold them, but for the columns the file does not
    // have: radius, st and Po are then left empty (a batch takes their defaults: 0, P's x and y,
    // P), and stRadius always is (it is radius). The others hold at least count points (they
    // keep their size from chunk to chunk, so that they are not cleared again); those beyond
    // count are left from earlier chunks.
    host::BatchPoints points;
    std::vector<std::string> passedValues;  // the passed-through cells, row after row
};

// Reads a points file a chunk at a time, so that a file of any length needs the memory of one
// chunk. Every failure is a Failure(1) naming source, line and column: a missing or repeated
// column (when constructed), a value that is not a number (decimal or scientific notation, or a
// written nan or inf), or a row with the wrong number of values.
class PointReader {
public:
    // The longest line read by default; TESSERA_MAX_LINE_BYTES sets another.
    static constexpr std::size_t kMaxLineBytes = std::size_t(1) << 20;

    // Reads the header. A line longer than maxLineBytes is refused, naming it.
    PointReader(std::istream& in, std::string source, std::size_t maxLineBytes = kMaxLineBytes);

    // Replaces the chunk's rows by the next rows, at most maxPoints of them and as many as fit in
    // maxBytes of lines (at least one); returns how many were read, 0 at the end of the input.
    int read(PointChunk& chunk, int maxPoints, std::size_t maxBytes = SIZE_MAX);

    // The columns passed through, in input order.
    const std::vector<std::string>& passedNames() const { return m_passedNames; }
    // The floats of a point's primitive variables.
    std::size_t primvarFloats() const {
        std::size_t n = 0;
        for (const host::PrimVar& pv : m_primvars) n += static_cast<std::size_t>(pv.components);
        return n;
    }
    // Rows read so far with a nan or inf value: allowed, but worth a warning.
    std::int64_t nonFiniteRows() const { return m_nonFiniteRows; }

private:
    // Where each column's value goes.
    struct Target {
        std::size_t primvar;
        int component;
    };
    struct ColumnMap {
        int x = -1, y = -1, z = -1, radius = -1, s = -1, t = -1, ax = -1, ay = -1, az = -1;
        std::map<int, Target> primvars;  // by column
        std::vector<int> passed;         // columns passed through to the output as they are
    };

    void readHeader();
    // A row of plain decimal numbers (and passed-through cells without quotes), straight into
    // m_row and the chunk's passed values; false, having added nothing, for any other row.
    bool readPlainRow(std::string_view line, PointChunk& chunk);
    // Any row, into m_row and the chunk's passed values, or a Failure naming what is wrong.
    void readRow(std::string_view line, PointChunk& chunk);
    // Puts m_row's point into the chunk, as its point number chunk.count (below maxPoints).
    void storePoint(PointChunk& chunk, int maxPoints);
    // Sizes the chunk's arrays for the file's columns to hold the given number of points.
    void growChunk(host::BatchPoints& pts, int points) const;
    // The next line, without its newline, valid until the next call; false at the end of the
    // input. The line is followed by kLinePadding readable bytes, the first of them a newline.
    bool nextLine(std::string_view& line);
    // Fetches what the input has ready (at least one character); false at its end.
    bool refill();
    // The line's cells, valid until the next call.
    const std::vector<std::string_view>& cellsOf(std::string_view line);

    // What follows every line nextLine gives, for readers that look eight bytes ahead.
    static constexpr std::size_t kLinePadding = 8;

    std::istream& m_in;
    std::string m_source;
    std::size_t m_maxLineBytes;
    std::vector<char> m_buffer = std::vector<char>((std::size_t(1) << 16) + kLinePadding, '\n');
    std::string m_line;  // a line that did not lie whole in m_buffer, and its padding
    std::size_t m_pos = 0, m_end = 0;
    char m_separator = ',';
    bool m_trailingSeparator = false;  // the header ends with one
    std::int64_t m_lineNo = 0, m_nonFiniteRows = 0;
    std::vector<std::string> m_header, m_passedNames;
    std::vector<bool> m_isPassed;           // by column
    std::vector<host::PrimVar> m_primvars;  // named and sized, without values
    ColumnMap m_map;
    std::vector<std::pair<int, Target>> m_primvarColumns;  // m_map.primvars, for walking per row
    std::vector<float> m_row;                              // the current row's numbers, by column
    std::vector<std::string_view> m_cells;   // the current line's, into it or m_quotedCells
    std::vector<std::string> m_quotedCells;  // a line with quotes, its cells unquoted
};

}  // namespace tessera::cli
