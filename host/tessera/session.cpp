#include "session.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <sstream>

#include "interrupts.h"
#include "memory.h"
#include "messages.h"
#include "numbers.h"

namespace tessera::cli {

void addSessionOptions(CLI::App* command, SessionOptions* options) {
    command
        ->add_option("--set", options->sets,
                     "sets a parameter of a node of the network, typed by the node's table "
                     "(repeatable): --set cells.frequency=8, --set g.tint=\"1 0.5 0\"")
        ->type_name("HANDLE.PARAM=VALUE")
        ->allow_extra_args(false);
    command
        ->add_option("--texture-path", options->texturePath,
                     "a folder searched for texture files before the network file's own "
                     "searchpath (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    command
        ->add_option("--option", options->options,
                     "sets a user option over the network file's Option \"user\" lines "
                     "(repeatable): --option texturemipbias=1")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    command
        ->add_option("--network", options->network,
                     "the network of a scene file to use: its Attribute \"identifier\" name or "
                     "its Bxdf's handle (tessera networks lists them)")
        ->type_name("NAME");
    command
        ->add_option("--missing", options->missing,
                     "what to do with nodes that have no plug-in (the renderer's own): error "
                     "lists their types; unconnected leaves them out, and the inputs they feed "
                     "take their defaults")
        ->check(CLI::IsMember({"error", "unconnected"}))
        ->type_name("error|unconnected");
    command->add_flag("--indirect", options->indirect,
                      "marks every batch as an indirect ray's, as a node sees it in a renderer");
    addPluginPathOption(command, &options->pluginPath);
}

namespace {

host::NetworkFile readNetwork(const std::string& path) {
    if (path != "-") return host::readNetworkFile(path);
    return host::readNetworkStream(std::cin, "<stdin>");
}

std::vector<double> numbersOf(const std::string& what, const std::string& text) {
    std::vector<double> out;
    std::string spaced = text;
    for (char& c : spaced)
        if (c == ',') c = ' ';
    std::istringstream words(spaced);
    for (std::string w; words >> w;) {
        double v = 0;
        const host::NumberText read = host::readNumber(w, &v);
        if (read != host::NumberText::Number)
            throw host::Error(what + ": " + host::numberProblem(w, read));
        out.push_back(v);
    }
    return out;
}

}  // namespace

namespace {

host::PatternStatement& statementOf(host::ShadingNetwork& network, const std::string& handle,
                                    const std::string& what) {
    std::vector<std::string> handles;
    for (host::PatternStatement& p : network.patterns) {
        if (p.handle == handle) return p;
        handles.push_back(p.handle);
    }
    throw host::Error(what + ": no node has handle '" + handle + "'" +
                      host::didYouMean(handle, handles));
}

// The input's entry in its node's table, which a lone node of the type reads.
RixSCParamInfo inputOf(host::Host& host, const host::PatternStatement& statement,
                       const std::string& name, const std::string& what) {
    host::Network probe(host);
    probe.addNode(statement.type, statement.handle, {});
    const host::NetworkNode& n = probe.node(0);
    const int id = host::findParam(n, name, false);
    if (id < 0) {
        std::vector<std::string> inputs;
        for (int k = 0; k < n.numParams; ++k)
            if (n.table[k].access == k_RixSCInput) inputs.push_back(n.table[k].name.CStr());
        throw host::Error(what + ": " + n.describe() + ": unknown parameter '" + name + "'" +
                          host::didYouMean(name, inputs));
    }
    return n.table[id];
}

// a in place of what the statement gave its parameter before, if anything.
void replaceParam(host::PatternStatement& statement, host::ParamAssignment a) {
    auto& params = statement.params;
    params.erase(std::remove_if(params.begin(), params.end(),
                                [&](const host::ParamAssignment& p) { return p.name == a.name; }),
                 params.end());
    params.push_back(std::move(a));
}

}  // namespace

void setParameter(host::ShadingNetwork& network, host::Host& host, const std::string& handle,
                  const std::string& name, const std::string& value, const std::string& what) {
    host::PatternStatement& statement = statementOf(network, handle, what);
    const RixSCParamInfo info = inputOf(host, statement, name, what);
    if (info.type == k_RixSCStructBegin || info.arraySize >= 0)
        throw host::Error(what + ": '" + name + "' is a struct or an array, which can only be " +
                          "connected or written in the network file");
    host::ParamAssignment a;
    a.type = host::typeName(info.type);
    a.name = name;
    a.origin = what;
    if (info.type == k_RixSCString)
        a.strings = {value};
    else
        a.numbers = numbersOf(what, value);
    replaceParam(statement, std::move(a));
}

void connectParameter(host::ShadingNetwork& network, host::Host& host, const std::string& from,
                      const std::string& handle, const std::string& name, const std::string& what) {
    host::PatternStatement& statement = statementOf(network, handle, what);
    const RixSCParamInfo info = inputOf(host, statement, name, what);
    if (info.arraySize >= 0)
        throw host::Error(what + ": '" + name + "' is an array, which is connected in the " +
                          "network file");
    host::ParamAssignment a;
    a.type = info.type == k_RixSCStructBegin ? "struct" : host::typeName(info.type);
    a.name = name;
    a.reference = true;
    a.strings = {from};
    a.origin = what;
    replaceParam(statement, std::move(a));
}

void applySet(host::ShadingNetwork& network, host::Host& host, const std::string& set) {
    const std::size_t eq = set.find('='), dot = set.substr(0, eq).rfind('.');
    if (eq == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 == eq)
        throw usage("--set expects HANDLE.PARAM=VALUE, got '" + set + "'");
    setParameter(network, host, set.substr(0, dot), set.substr(dot + 1, eq - dot - 1),
                 set.substr(eq + 1), "--set " + set);
}

Session openSession(const std::string& networkPath, const SessionOptions& options) {
    try {
        return openSession(readNetwork(networkPath), options);
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
}

namespace {

// The network the user asked for; with several and none named, a usage failure that lists them.
host::ShadingNetwork chosenNetwork(const host::NetworkFile& file, const std::string& name) {
    if (file.networks.empty())
        throw host::Error(file.path + ": the network has no Pattern statements" +
                          (file.skipped.empty() ? "" : " (" + file.skipped + ")"));
    try {
        return host::chooseNetwork(file, name);
    } catch (const host::Error& e) {
        if (name.empty()) throw usage(e.what());
        throw;
    }
}

// The network built on the session's host (the nodes upstream of what it shows), and what it
// shows by default.
void buildOn(Session& s, const host::ShadingNetwork& network, const std::string& path,
             const std::function<void(const std::string&)>& report) {
    s.network = std::make_unique<host::Network>(*s.host);
    host::BuildOptions build = s.build;
    if (build.outputs.empty() && !network.consumed.empty())
        build.outputs = {network.consumed.front()};
    for (const std::string& w : host::buildNetwork(network, path, *s.network, build))
        if (report) report("tessera: " + w);
    s.defaultOutput =
        network.consumed.empty() ? s.network->defaultOutput().label : network.consumed.front();
}

}  // namespace

Session openSession(host::NetworkFile file, const SessionOptions& options) {
    const std::string networkPath = file.path;
    try {
        Session s;
        s.host = std::make_shared<host::Host>(host::pluginSearchPath(
            file, host::defaultSearchPath(checkedPluginPath(options.pluginPath))));
        // What nodes say once a signal has stopped the run is about the stop itself (inputs
        // that no longer come back): the one line tessera prints says it better.
        const auto report = options.report ? options.report : [](const std::string& line) {
            if (!interruptFlag()->load())
                std::fprintf(stderr, "%s\n", host::printable(line).c_str());
        };
        s.host->messages().setSink(report);
        for (const std::string& w : file.warnings) report("tessera: " + w);
        host::ShadingNetwork chosen = chosenNetwork(file, options.network);
        if (!file.skipped.empty()) report("tessera: " + networkPath + ": " + file.skipped);
        for (const std::string& set : options.sets) applySet(chosen, *s.host, set);
        host::applyUserOptions(file, s.host->renderState());
        for (const std::string& option : options.options) {
            try {
                s.host->renderState().setFromText(option);
            } catch (const host::Error& e) {
                throw usage(e.what());
            }
        }
        s.host->textures().setSearchPath(host::textureSearchPath(file, options.texturePath));
        s.build.outputs = options.outputs;
        s.build.missingUnconnected = options.missing == "unconnected";
        s.format = file.format;
        buildOn(s, chosen, networkPath, report);
        return s;
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
}

Session rebuildSession(const Session& s, const host::ShadingNetwork& network,
                       const std::string& path) {
    Session again;
    again.host = s.host;
    again.build = s.build;
    again.format = s.format;
    try {
        buildOn(again, network, path, nullptr);
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
    return again;
}

RequestedOutput requestOutput(const host::Network& net, const std::string& label) {
    if (label.find(':') == std::string::npos || label.front() == ':' || label.back() == ':')
        throw usage("--show expects HANDLE:PARAM, got '" + label + "'");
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

namespace {

host::RunResult runStoppable(const host::EvaluationPlan& plan, int totalPoints,
                             const host::FillBatch& fill, const host::StoreBatch& store,
                             const host::RunOptions& options, const host::Progress& progress) {
    host::RunOptions stoppable = options;
    if (!stoppable.cancel) stoppable.cancel = interruptFlag();  // a caller's own flag, or SIGINT
    return host::runBatches(plan, totalPoints, fill, store, stoppable, progress);
}

void endRun(const Session& s, const host::RunResult& result) {
    s.host->messages().flush();
    stopIfInterrupted();
    if (result.failure) {
        const host::NetworkNode& n = s.network->node(result.failure.node);
        const std::string why = result.failure.refusedBytes
                                    ? ": out of memory while evaluating it (" +
                                          host::byteCount(result.failure.refusedBytes) + " refused)"
                                    : "";
        throw NodeFailed(n.handle, n.type, result.failure.status, why);
    }
}

}  // namespace

host::RunResult run(const Session& s, const host::EvaluationPlan& plan, int totalPoints,
                    const host::FillBatch& fill, const host::StoreBatch& store,
                    const host::RunOptions& options, const host::Progress& progress) {
    const host::RunResult result = runStoppable(plan, totalPoints, fill, store, options, progress);
    endRun(s, result);
    return result;
}

host::RunResult runPart(const Session& s, const host::EvaluationPlan& plan, int totalPoints,
                        const host::FillBatch& fill, const host::StoreBatch& store,
                        const host::RunOptions& options) {
    const host::RunResult result = runStoppable(plan, totalPoints, fill, store, options, {});
    if (result.failure || result.cancelled) endRun(s, result);
    return result;
}

void finishRun(const Session& s) { endRun(s, {}); }

}  // namespace tessera::cli
