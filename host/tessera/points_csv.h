// Points for tessera eval, as CSV with a header:
//   x,y,z              the shading position (required)
//   radius             its filter radius (default 0)
//   s,t                texture coordinates (default x, y)
//   ax,ay,az           the alternative position (default x, y, z)
//   pv:NAME.x,.y,.z    a named primitive variable of three floats
//   pv:NAME            a named primitive variable of one float
//   any other          passed through to the output as written (an id, a label)
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "batch.h"

namespace tessera::cli {

struct PointTable {
    int count = 0;
    host::BatchPoints points;  // every point, as one batch would hold them
    int nonFiniteRows = 0;     // rows with a nan or inf value, allowed but worth a warning
    std::vector<std::string> passedNames;   // the columns passed through, in input order
    std::vector<std::string> passedValues;  // their cells, row after row
};

// Throws Failure(1) naming source, line and column for a missing or repeated column, a value
// that is not a number (decimal or scientific notation, or a written nan or inf), or a row
// with the wrong number of values.
PointTable readPoints(std::istream& in, const std::string& source);

}  // namespace tessera::cli
