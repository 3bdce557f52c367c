// A texture bake into a UDIM set, split into tiles that any engine can render apart and put
// together: a Dask cluster (tessera.distributed), a farm queue, or one machine. Each tile is a
// region of its UDIM's image (render.h), rendered with the pixel centres and samples of the whole
// image, so the tiles put together are the image a single render makes, to the bit.
#pragma once

#include <string>
#include <vector>

namespace tessera::cli {

struct Tile {
    int udim = 1001;
    int index = 0;                       // within its UDIM, row by row from the top left
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // its pixels, x1 and y1 excluded, top row 0
};

// The tiles of a bake of udims (each 1001 to 9999, without repeats) at resolution x resolution
// pixels, tile x tile pixels each (the last row and column smaller when tile does not divide the
// resolution); UDIM by UDIM in the order given. Failure(2) naming the value for a bad one.
std::vector<Tile> planTiles(const std::vector<int>& udims, int resolution, int tile);

// The part of the plane, (s, t) = (x, y), that UDIM covers: u = (udim - 1001) % 10 and
// v = (udim - 1001) / 10 give the unit square from (u, v) to (u + 1, v + 1), as the texture node
// reads a UDIM set. Failure(2) outside 1001 to 9999.
void udimWindow(int udim, float window[4]);

// The file of one UDIM: "<UDIM>" or "_MAPID_" in pattern replaced by its number. Failure(2) when
// pattern has neither.
std::string udimPath(const std::string& pattern, int udim);

}  // namespace tessera::cli
