#include "session.h"

#include "interrupts.h"

namespace tessera::cli {

Session openSession(const std::string& networkPath, const std::vector<std::string>& pluginPath,
                    const std::string& networkName) {
    try {
        const host::NetworkFile file = host::readNetworkFile(networkPath);
        if (file.networks.empty())
            throw host::Error(networkPath + ": the network has no Pattern statements" +
                              (file.skipped.empty() ? "" : " (" + file.skipped + ")"));
        if (networkName.empty() && file.networks.size() > 1) {
            try {
                host::chooseNetwork(file, networkName);
            } catch (const host::Error& e) {
                throw usage(e.what());  // the user is to pick one: the message lists them
            }
        }
        const host::ShadingNetwork& chosen = host::chooseNetwork(file, networkName);
        Session s;
        s.host = std::make_unique<host::Host>(
            host::pluginSearchPath(file, host::defaultSearchPath(pluginPath)));
        // What nodes say once a signal has stopped the run is about the stop itself (inputs
        // that no longer come back): the one line tessera prints says it better.
        s.host->messages().setSink([](const std::string& line) {
            if (!interruptFlag()->load()) std::fprintf(stderr, "%s\n", line.c_str());
        });
        for (const std::string& w : file.warnings) std::fprintf(stderr, "tessera: %s\n", w.c_str());
        if (!file.skipped.empty())
            std::fprintf(stderr, "tessera: %s: %s\n", networkPath.c_str(), file.skipped.c_str());
        host::applyUserOptions(file, s.host->renderState());
        s.network = std::make_unique<host::Network>(*s.host);
        host::buildNetwork(chosen, networkPath, *s.network);
        s.defaultOutput =
            chosen.consumed.empty() ? s.network->defaultOutput().label : chosen.consumed.front();
        return s;
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
}

RequestedOutput requestOutput(const host::Network& net, const std::string& label) {
    if (label.find(':') == std::string::npos || label.front() == ':' || label.back() == ':')
        throw usage("--output expects HANDLE:PARAM, got '" + label + "'");
    RequestedOutput r;
    r.label = label;
    try {
        const host::OutputRef ref = net.output(label);
        const host::NetworkNode& n = net.node(ref.node);
        if (ref.type != k_RixSCStructBegin) {
            r.refs.push_back(ref);
            return r;
        }
        const std::string handle = label.substr(0, label.rfind(':'));
        for (int m = ref.id + 1; n.table[m].type != k_RixSCStructEnd; ++m)
            r.refs.push_back({ref.node, m, n.table[m].type, handle + ":" + n.table[m].name.CStr()});
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
    return r;
}

host::RunResult run(const Session& s, const host::EvaluationPlan& plan, int totalPoints,
                    const host::FillBatch& fill, const host::StoreBatch& store,
                    const host::RunOptions& options, const host::Progress& progress) {
    host::RunOptions stoppable = options;
    stoppable.cancel = interruptFlag();
    const host::RunResult result =
        host::runBatches(plan, totalPoints, fill, store, stoppable, progress);
    s.host->messages().flush();
    stopIfInterrupted();
    if (result.failure) {
        const host::NetworkNode& n = s.network->node(result.failure.node);
        throw Failure(3, "node '" + n.handle + "' (" + n.type + ") returned status " +
                             std::to_string(result.failure.status));
    }
    return result;
}

}  // namespace tessera::cli
