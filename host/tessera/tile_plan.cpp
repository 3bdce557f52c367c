// The tile plan of a UDIM bake (tile_plan.h).
#include "tile_plan.h"

#include <algorithm>

#include "command_line.h"

namespace tessera::cli {

namespace {

// Does the arithmetic of a UDIM bake, with no rendering or file access: it cuts each UDIM's square
// image into pixel rectangles, places a UDIM on the plane and fills its number into a file name,
// each refusing numbers outside this range, both ends included.
constexpr int kFirstUdim = 1001, kLastUdim = 9999;

void checkUdim(int udim) {
    if (udim < kFirstUdim || udim > kLastUdim)
        throw usage("UDIM " + std::to_string(udim) + ": expected " + std::to_string(kFirstUdim) +
                    " to " + std::to_string(kLastUdim));
}

}  // namespace

std::vector<Tile> planTiles(const std::vector<int>& udims, int resolution, int tile) {
    if (udims.empty()) throw usage("udims: expected at least one UDIM");
    if (resolution < 1 || resolution > 65536)
        throw usage("resolution: expected 1 to 65536 pixels, got " + std::to_string(resolution));
    // No upper limit is needed: a tile at least as large as the image leaves only x = 0 and y = 0.
    if (tile < 1) throw usage("tile: expected at least 1 pixel, got " + std::to_string(tile));
    std::vector<Tile> tiles;
    for (std::size_t k = 0; k < udims.size(); ++k) {
        checkUdim(udims[k]);
        // Searches only the entries before k, so a repeat is caught at its second appearance.
        if (std::find(udims.begin(), udims.begin() + static_cast<long>(k), udims[k]) !=
            udims.begin() + static_cast<long>(k))
            throw usage("udims: " + std::to_string(udims[k]) + " is given twice");
        // Restarts for each UDIM, so a tile is identified by udim and index together.
        int index = 0;
        for (int y = 0; y < resolution; y += tile)
            for (int x = 0; x < resolution; x += tile)
                tiles.push_back({udims[k], index++, x, y, std::min(resolution, x + tile),
                                 std::min(resolution, y + tile)});
    }
    return tiles;
}

void udimWindow(int udim, float window[4]) {
    checkUdim(udim);
    // 1012 is 11 past the first, so u = 1 and v = 1. The range check above keeps both from being
    // negative.
    const int u = (udim - kFirstUdim) % 10, v = (udim - kFirstUdim) / 10;
    window[0] = static_cast<float>(u), window[1] = static_cast<float>(v);
    window[2] = static_cast<float>(u + 1), window[3] = static_cast<float>(v + 1);
}

std::string udimPath(const std::string& pattern, int udim) {
    checkUdim(udim);
    std::string path = pattern;
    bool found = false;
    // Replaces every occurrence of both tags: "<UDIM>/t_MAPID_.tx" with 1002 gives
    // "1002/t1002.tx". The search resumes at the inserted digits, which cannot form a tag, so it
    // ends.
    for (const std::string tag : {"<UDIM>", "_MAPID_"})
        for (std::size_t at = path.find(tag); at != std::string::npos; at = path.find(tag, at)) {
            path.replace(at, tag.size(), std::to_string(udim));
            found = true;
        }
    // Without a tag, every UDIM would get the same file name.
    if (!found)
        throw usage("'" + pattern + "': expected <UDIM> or _MAPID_ in the name, where each " +
                    "UDIM's number goes");
    return path;
}

}  // namespace tessera::cli
