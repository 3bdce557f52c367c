/*
 * Finds out how a node type reads its inputs by running it and listening in. Each runOnce builds a
 * network of that one node, requests its outputs on four points and lets a Recorder, attached to
 * the plan as observer, write into a vector indexed by parameter id. probeInputs passes one vector
 * through all its runs, so what a later run uncovers is added to what the first one found.
 */
#include "probe.h"

#include "evaluator.h"

namespace tessera::host {

namespace {

class Recorder final : public ParamReadObserver {
public:
    explicit Recorder(std::vector<InputReading>& readings) : m_readings(readings) {}
    void read(int node, int id, bool perPoint, const DefaultSeen& dflt) override {
        if (node != 0) return;
        InputReading& r = m_readings[static_cast<std::size_t>(id)];
        if (r.read) return;  // the first reading stands: later runs change other inputs
        r.read = true;
        r.perPoint = perPoint;
        r.dflt = dflt;
    }

private:
    std::vector<InputReading>& m_readings;
};

// One run of a lone node with the given inputs set; every output is requested.
void runOnce(Host& host, const std::string& type, const std::vector<ParamAssignment>& params,
             std::vector<InputReading>& readings) {
    Network net(host);
    net.addNode(type, "probe", params);
    net.finalize();
    const NetworkNode& n = net.node(0);
    // Sized before the recorder indexes it by id. On later runs the size is the same, so earlier
    // readings stay.
    readings.resize(static_cast<std::size_t>(n.numParams));
    std::vector<OutputRef> requests;
    for (int id = 0; id < n.numParams && n.table[id].access == k_RixSCOutput; ++id) {
        if (n.table[id].type == k_RixSCStructEnd) continue;
        requests.push_back({0, id, n.table[id].type, "probe"});
        // A struct is asked for by its begin entry alone: with begin at 2 and end at 5, id stops
        // at 5 and the outer loop goes on at 6.
        if (n.table[id].type == k_RixSCStructBegin)
            while (n.table[id].type != k_RixSCStructEnd) ++id;
    }
    const Spaces spaces;
    EvaluationPlan plan(net, requests, spaces);
    Recorder recorder(readings);
    plan.observer = &recorder;
    BatchPoints points;
    points.resize(4);
    for (int i = 0; i < 4; ++i) {
        const float x = 0.3f + 0.7f * i;
        points.P[static_cast<std::size_t>(i)] =
            points.Po[static_cast<std::size_t>(i)] = {x, 0.5f * x, 0.25f};
        points.st[static_cast<std::size_t>(i)] = {x, 0.5f * x};
        points.radius[static_cast<std::size_t>(i)] = points.stRadius[static_cast<std::size_t>(i)] =
            0.01f;
    }
    BatchEvaluator evaluator(plan);
    std::vector<const void*> results;
    evaluator.evaluate(points, results);  // a failing status still tells what was read
}

}  // namespace

std::vector<InputReading> probeInputs(Host& host, const std::string& type) {
    std::vector<InputReading> readings;
    runOnce(host, type, {}, readings);
    // The loop below goes by this copy, so an input first read in a varied run starts no
    // variations of its own.
    const std::vector<InputReading> atDefaults = readings;
    Network net(host);
    net.addNode(type, "probe", {});
    const NetworkNode& n = net.node(0);
    for (int id = 0; id < n.numParams; ++id) {
        const InputReading& r = atDefaults[static_cast<std::size_t>(id)];
        ParamAssignment a;
        a.name = n.table[id].name.CStr();
        // A text the node needs and has no default for: given one, the node goes on to read
        // what it reads after it.
        if (r.read && n.table[id].type == k_RixSCString && !r.dflt.present) {
            a.type = "string";
            a.strings = {""};
            runOnce(host, type, {a}, readings);
        }
        if (!r.read || r.perPoint || n.table[id].type != k_RixSCInteger || !r.dflt.present)
            continue;
        for (int v = 0; v < 8; ++v) {
            // The first run has covered the default: with default 2, seven runs follow.
            if (v == static_cast<int>(r.dflt.numbers[0])) continue;
            a.type = "int";
            a.numbers = {double(v)};
            runOnce(host, type, {a}, readings);
        }
    }
    return readings;
}

}  // namespace tessera::host
