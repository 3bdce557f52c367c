// How the Worley generators search a batch's points: searchInGroups, the one place that chooses
// between the fast path, eight points at once in vector lanes (worley_search_lanes.h), and the
// plain search of worley_search.h one point at a time, which a build with reference paths runs
// (framework/lanes.h). Both give the same bits.
#pragma once

#include <tessera/framework/lanes.h>
#include "worley_search.h"
#include "worley_search_lanes.h"

namespace tessera {

// out.set(i, valueOf(b.at(i), g, lane)) for every point i, where lane `lane` of the WorleyGroup g
// holds point i's search: its search position (b.at(i).frequency) searched with its jitter, the
// metric M and the exponent e. Keeps says what the caller reads of a result: with
// SearchKeeps::Distances, the fast path leaves the nearest feature point out.
template <DistanceMetric M, SearchKeeps Keeps = SearchKeeps::Features, class Batch, class Cells,
          class Out, class ValueOf>
void searchInGroups(const Batch& b, float e, const PointBatch& pts, const Cells& cells,
                    const Out& out, const ValueOf& valueOf) {
    if constexpr (kFastPaths)
        searchInLanes<M, Keeps>(b, e, pts, cells, out, valueOf);
    else
        searchPointByPoint<M>(b, e, pts, cells, out, valueOf);
}

}  // namespace tessera
