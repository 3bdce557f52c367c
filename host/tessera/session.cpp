#include "session.h"

#include "interrupts.h"

namespace tessera::cli {

std::vector<OptionSpec> withHostOptions(std::vector<OptionSpec> specs) {
    specs.push_back({"--texture-path", 1, true});
    specs.push_back({"--option", 1, true});
    specs.push_back({"--indirect", 0, false});
    return specs;
}

HostSettings hostSettings(const ParsedArgs& args) {
    HostSettings s;
    s.texturePath = args.all("--texture-path");
    s.options = args.all("--option");
    s.indirect = args.has("--indirect");
    return s;
}

Session openSession(const std::string& networkPath, const std::vector<std::string>& pluginPath,
                    const HostSettings& settings) {
    try {
        const host::NetworkFile file = host::readNetworkFile(networkPath);
        Session s;
        s.host = std::make_unique<host::Host>(
            host::pluginSearchPath(file, host::defaultSearchPath(pluginPath)));
        // What nodes say once a signal has stopped the run is about the stop itself (inputs
        // that no longer come back): the one line tessera prints says it better.
        s.host->messages().setSink([](const std::string& line) {
            if (!interruptFlag()->load()) std::fprintf(stderr, "%s\n", line.c_str());
        });
        for (const std::string& w : file.warnings) std::fprintf(stderr, "tessera: %s\n", w.c_str());
        host::applyUserOptions(file, s.host->renderState());
        for (const std::string& option : settings.options) {
            try {
                s.host->renderState().setFromText(option);
            } catch (const host::Error& e) {
                throw usage(e.what());
            }
        }
        s.host->textures().setSearchPath(host::textureSearchPath(file, settings.texturePath));
        s.network = std::make_unique<host::Network>(*s.host);
        host::buildNetwork(file, *s.network);
        if (s.network->size() == 0)
            throw host::Error(networkPath + ": the network has no Pattern statements");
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
