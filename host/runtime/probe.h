// What a node does with its inputs, learnt by running it: which inputs it evaluates, whether
// per batch or per point, and the default it passes with each. The parameter table alone says
// none of this; a node's defaults live in the node object and reach the host only as the default
// of each evaluation.
#pragma once

#include <string>
#include <vector>

#include "batch.h"
#include "host.h"

namespace tessera::host {

struct InputReading {
    bool read = false;      // the node evaluated it in some probe run
    bool perPoint = false;  // asked for one value per point (promoted)
    DefaultSeen dflt;
};

// Runs node type `type` on a few points, unconnected, first at its defaults and then once per
// other value 0..7 of each int input it reads per batch (modes and switches that decide which
// other inputs it reads) and with an empty text for each text it reads without a default. Returns
// one reading per parameter id. Throws Error when the node cannot be loaded.
std::vector<InputReading> probeInputs(Host& host, const std::string& type);

}  // namespace tessera::host
