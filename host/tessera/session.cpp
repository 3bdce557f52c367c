/*
 * Turns a network file and the command line's options into a session ready to evaluate, then runs
 * it and turns failures into the command's own errors. openSession makes the host, picks one
 * network, edits its statements with applySet, and only then builds nodes from them, so a --set
 * acts on the network's description and not on live nodes. A session holds its host through a
 * shared pointer, which rebuildSession reuses for a changed network. Runs end in endRun, either
 * through run, or through runPart for the pieces and finishRun after the last one.
 */
#include "session.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "args_file.h"
#include "interrupts.h"
#include "memory.h"
#include "messages.h"
#include "numbers.h"

namespace tessera::cli {

// CLI11 keeps references to the fields of options and writes them while parsing, so the object
// must outlive the command's parse.
void addSessionOptions(CLI::App* command, SessionOptions* options) {
    // Without allow_extra_args(false) a repeatable option would go on taking the words after it:
    // in "--set a.b=1 net.rib" the network file's name would become a second --set.
    command
        ->add_option("--set", options->sets,
                     "sets a parameter of a node of the network, typed by the node's table "
                     "(repeatable): --set cells.frequency=8, --set g.tint=\"1 0.5 0\"; an "
                     "array's elements one after another; HANDLE:OUTPUT of a node of the network "
                     "connects it: --set stone.c1=cells:resultF")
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

// Commas count as spaces, so "1,0.5,0" and "1 0.5 0" both give three numbers. A word that is not a
// number throws with what in front, and blank text gives an empty list.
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

// Returns a reference into network.patterns, so it holds only while no statement is added or
// removed; the callers here change the statement's parameters and nothing else. The handles
// gathered on the way serve the suggestion when none matches.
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
    // A statement records just the type, the handle and what the file assigned, so the declared
    // types and array sizes have to come from a real node. It goes into a network of its own,
    // which leaves the user's network unbuilt while its statements are still being edited.
    host::Network probe(host);
    probe.addNode(statement.type, statement.handle, {});
    const host::NetworkNode& n = probe.node(0);
    const int id = host::findParam(n, name, false);
    if (id < 0) {
        std::vector<std::string> inputs;
        // Outputs share the table with inputs, so they are filtered out here and are not suggested
        // as something to set.
        for (int k = 0; k < n.numParams; ++k)
            if (n.table[k].access == k_RixSCInput) inputs.push_back(n.table[k].name.CStr());
        throw host::Error(what + ": " + n.describe() + ": unknown parameter '" + name + "'" +
                          host::didYouMean(name, inputs));
    }
    // Returned by value because n belongs to probe, which is destroyed on return.
    return n.table[id];
}

// a in place of what the statement gave its parameter before, if anything.
void replaceParam(host::PatternStatement& statement, host::ParamAssignment a) {
    auto& params = statement.params;
    // Matching is by name alone, so a value replaces a connection and a connection replaces a
    // value. With two --set options for one parameter, the later one stands.
    params.erase(std::remove_if(params.begin(), params.end(),
                                [&](const host::ParamAssignment& p) { return p.name == a.name; }),
                 params.end());
    params.push_back(std::move(a));
}

}  // namespace

// Every check comes before replaceParam, so a value that is refused leaves the statement as it
// was. The declared type decides how the text is read, and what goes along as the origin of the
// assignment.
void setParameter(host::ShadingNetwork& network, host::Host& host, const std::string& handle,
                  const std::string& name, const std::string& value, const std::string& what) {
    host::PatternStatement& statement = statementOf(network, handle, what);
    const RixSCParamInfo info = inputOf(host, statement, name, what);
    if (info.type == k_RixSCStructBegin)
        throw host::Error(what + ": '" + name + "' is a struct, which can only be connected");
    host::ParamAssignment a;
    a.type = host::typeName(info.type);
    a.name = name;
    a.origin = what;
    if (info.type == k_RixSCString && info.arraySize >= 0)
        throw host::Error(what + ": '" + name + "' is a list of texts, which is written in the " +
                          "network file");
    // Text is taken whole, with its spaces and commas, while other types go through numbersOf.
    if (info.type == k_RixSCString)
        a.strings = {value};
    else
        a.numbers = numbersOf(what, value);
    // A negative arraySize means the parameter is not an array, 0 an array of no fixed length, and
    // a positive one the exact number of elements.
    if (info.arraySize >= 0) {
        // An array takes its elements' numbers one after another: "1 0 0  0 0 1" is two colours.
        const std::size_t per = static_cast<std::size_t>(host::componentsOf(info.type));
        const std::size_t wanted = static_cast<std::size_t>(info.arraySize) * per;
        // For colours per is 3. A colour array of fixed size 4 needs exactly 12 numbers; one of
        // open length accepts 6 as two elements but refuses 7, since 7 % 3 is 1, and refuses an
        // empty list.
        if (a.numbers.empty() || a.numbers.size() % per != 0 ||
            (info.arraySize > 0 && a.numbers.size() != wanted))
            throw host::Error(what + ": '" + name + "' is an array of " +
                              (info.arraySize > 0 ? std::to_string(info.arraySize) + " " : "") +
                              host::typeName(info.type) + (per > 1 ? " values" : "s") +
                              ", expected " +
                              (info.arraySize > 0 ? std::to_string(wanted)
                                                  : "a multiple of " + std::to_string(per)) +
                              " numbers, got " + std::to_string(a.numbers.size()));
        a.arraySize = static_cast<int>(a.numbers.size() / per);
    }
    replaceParam(statement, std::move(a));
}

// Writes the same kind of assignment as setParameter, but marked as a reference whose one string
// is the label of the output. Whether from names a real output is not checked here.
void connectParameter(host::ShadingNetwork& network, host::Host& host, const std::string& from,
                      const std::string& handle, const std::string& name, const std::string& what) {
    host::PatternStatement& statement = statementOf(network, handle, what);
    const RixSCParamInfo info = inputOf(host, statement, name, what);
    if (info.arraySize >= 0)
        throw host::Error(what + ": '" + name + "' is an array, which is connected in the " +
                          "network file");
    host::ParamAssignment a;
    // A struct can be connected though it cannot be given a value, and its type is written as the
    // word "struct" instead of being taken from typeName.
    a.type = info.type == k_RixSCStructBegin ? "struct" : host::typeName(info.type);
    a.name = name;
    a.reference = true;
    a.strings = {from};
    a.origin = what;
    replaceParam(statement, std::move(a));
}

namespace {

// Whether a --set value names an output of the network, "handle:param" with handle one of its
// nodes: a connection, not a value.
bool namesOutput(const host::ShadingNetwork& network, const std::string& value) {
    const std::size_t colon = value.find(':');
    // Needs one colon with text on both sides and no space, comma or second colon after it; other
    // text stays a plain value.
    if (colon == std::string::npos || colon == 0 || colon + 1 == value.size() ||
        value.find_first_of(" \t,:", colon + 1) != std::string::npos)
        return false;
    const std::string handle = value.substr(0, colon);
    // The handle must belong to a node, so a text such as "C:stone.tex" remains a value unless
    // some node is called C. The output's name is not looked at, so "cells:typo" still counts as a
    // connection when cells exists.
    return std::any_of(network.patterns.begin(), network.patterns.end(),
                       [&](const host::PatternStatement& p) { return p.handle == handle; });
}

// A warning when an int with a menu of choices is given a value the menu does not offer: the
// node's own rule for it stands, but it is most likely a slip.
void checkChoice(host::Host& host, const host::ShadingNetwork& network, const std::string& handle,
                 const std::string& name, const std::string& value, const std::string& what) {
    // Used below without a test for end(): applySet calls this after setParameter, which has
    // already thrown if no node has the handle.
    const auto statement =
        std::find_if(network.patterns.begin(), network.patterns.end(),
                     [&](const host::PatternStatement& p) { return p.handle == handle; });
    std::string path;
    try {
        path = args::argsPathFor(host.plugins().load(statement->type)->path());
    } catch (const host::Error&) {
        // The check only adds a warning, so a plug-in that does not load, or an args file that is
        // absent or unreadable, ends it quietly and the value stays set.
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    try {
        const args::ArgsFile file = args::readArgsFile(path);
        const args::Param* p = file.find(name);
        if (!p || p->options.empty() || p->type != "int") return;
        std::string offered;
        for (const auto& [label, v] : p->options) {
            if (v == value) return;
            // Choices "Off" with value 0 and "On" with value 1 are listed as "0 Off, 1 On", the
            // value first because that is what the user has to type.
            offered += (offered.empty() ? "" : ", ") + v + " " + label;
        }
        warn(what + ": " + value + " is not one of the choices for " + statement->type + " '" +
             name + "' (" + offered + "); the node treats it by its own rule");
    } catch (const args::ArgsError&) {
    }
}

}  // namespace

void applySet(host::ShadingNetwork& network, host::Host& host, const std::string& set) {
    // The first '=' ends the name and the last '.' before it splits off the parameter, so the
    // value may hold both characters. In "cells.frequency=8" dot is 5 and eq is 15, which gives
    // "cells", the 9 letters of "frequency", and "8".
    const std::size_t eq = set.find('='), dot = set.substr(0, eq).rfind('.');
    if (eq == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 == eq)
        throw usage("--set expects HANDLE.PARAM=VALUE, got '" + set + "'");
    const std::string handle = set.substr(0, dot), name = set.substr(dot + 1, eq - dot - 1);
    const std::string value = set.substr(eq + 1), what = "--set " + set;
    // Tested before the value is read by type, since "cells:resultF" would fail as a number. The
    // menu check is left out for a connection, which has no value to compare.
    if (namesOutput(network, value))
        return connectParameter(network, host, value, handle, name, what);
    setParameter(network, host, handle, name, value, what);
    checkChoice(host, network, handle, name, value, what);
}

// Relies on the render state's record of which names were asked for, so it tells something only
// after the nodes have had their chance to read options.
void warnUnreadOptions(const Session& s, const SessionOptions& options) {
    for (const std::string& option : options.options) {
        const std::string name = option.substr(0, option.find('='));
        if (!s.host->renderState().wasQueried(name))
            warn("--option " + name + ": no node of the network read it");
    }
}

Session openSession(const std::string& networkPath, const SessionOptions& options) {
    try {
        // The file is read inside the try, so a file that cannot be read is reported as bad input,
        // just like a network that cannot be built.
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
        // With no name given, the user has to choose, which is a matter of usage. A name that was
        // given but fails keeps its host::Error, which openSession turns into bad input.
        if (name.empty()) throw usage(e.what());
        throw;
    }
}

// The network built on the session's host (the nodes upstream of what it shows), and what it
// shows by default.
void buildOn(Session& s, const host::ShadingNetwork& network, const std::string& path,
             const std::function<void(const std::string&)>& report) {
    s.network = std::make_unique<host::Network>(*s.host);
    // A copy, so that s.build keeps what the caller asked for. If the default output were stored
    // there, rebuildSession would carry it into a changed network whose first consumed output may
    // be another.
    host::BuildOptions build = s.build;
    if (build.outputs.empty() && !network.consumed.empty())
        build.outputs = {network.consumed.front()};
    // The build runs whether or not there is a report; a null one just drops the warnings.
    for (const std::string& w : host::buildNetwork(network, path, *s.network, build))
        if (report) report("tessera: " + w);
    // Comes after the build because, when nothing is consumed, the default is asked of the nodes
    // just made.
    s.defaultOutput =
        network.consumed.empty() ? s.network->defaultOutput().label : network.consumed.front();
}

}  // namespace

Session openSession(host::NetworkFile file, const SessionOptions& options) {
    // The order of steps below matters: the message sink is set before any node is loaded, the
    // --set edits come before the build, and the file's user options come before the command
    // line's, which are meant to override them.
    const std::string networkPath = file.path;
    try {
        Session s;
        s.host = std::make_shared<host::Host>(host::pluginSearchPath(
            file, host::defaultSearchPath(checkedPluginPath(options.pluginPath))));
        // What nodes say once a signal has stopped the run is about the stop itself (inputs
        // that no longer come back): the one line tessera prints says it better.
        const auto reported = options.report ? options.report : [](const std::string& line) {
            if (!interruptFlag()->load()) report(line);
        };
        s.host->messages().setSink(reported);
        for (const std::string& w : file.warnings) reported("tessera: " + w);
        host::ShadingNetwork chosen = chosenNetwork(file, options.network);
        if (!file.skipped.empty()) reported("tessera: " + networkPath + ": " + file.skipped);
        for (const std::string& set : options.sets) applySet(chosen, *s.host, set);
        host::applyUserOptions(file, s.host->renderState());
        for (const std::string& option : options.options) {
            try {
                s.host->renderState().setFromText(option);
            } catch (const host::Error& e) {
                // A malformed --option is the command line's fault, so it becomes a usage failure
                // before the outer catch can call it bad input.
                throw usage(e.what());
            }
        }
        s.host->textures().setSearchPath(host::textureSearchPath(file, options.texturePath));
        s.build.outputs = options.outputs;
        s.build.missingUnconnected = options.missing == "unconnected";
        s.format = file.format;
        buildOn(s, chosen, networkPath, reported);
        return s;
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
}

// Shares the host with s, and so the user options and texture path already set there; nothing from
// the command line is applied again. The nodes are new and s is not changed, so s remains usable
// if the build throws.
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
    // The search for a colon comes first, so an empty label is refused before front() and back(),
    // which need at least one character.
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
        // A struct's members follow its entry in the table up to the closing one, and each becomes
        // an output of its own. If "g:out" has members a and b, refs holds "g:a" and "g:b" in
        // table order, while r.label stays "g:out".
        for (int m = ref.id + 1; n.table[m].type != k_RixSCStructEnd; ++m)
            r.refs.push_back({ref.node, m, n.table[m].type, handle + ":" + n.table[m].name.CStr()});
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
    return r;
}

namespace {

// What is known of why node n failed, to follow its status: memory it could not get, or an
// input it needed that had no value, with the option that gives it one.
std::string whyNodeFailed(const host::NetworkNode& n, const host::NodeFailure& failure) {
    // Refused memory is looked at first and hides a missing input; endRun follows the same order
    // when it picks the parameter's name.
    if (failure.refusedBytes)
        return ": out of memory while evaluating it (" + host::byteCount(failure.refusedBytes) +
               " refused)";
    if (failure.missingParam < 0) return "";
    const RixSCParamInfo& p = n.table[failure.missingParam];
    const std::string example = p.type == k_RixSCString ? "\"\"" : "VALUE";
    // Begins with a colon because it is added after the status. For input c1 of node stone it ends
    // in "--set stone.c1=VALUE".
    return std::string(": its input '") + p.name.CStr() + "' has no value; give it one, such as " +
           "--set " + n.handle + "." + p.name.CStr() + "=" + example;
}

// Flushing first puts the nodes' own messages ahead of the error that ends the run. The interrupt
// is looked at before the failure, so a run stopped by a signal is not blamed on the node it
// stopped in.
void endRun(const Session& s, const host::RunResult& result) {
    s.host->messages().flush();
    stopIfInterrupted();
    // A node stopped by the caller's cancel flag did not fail: the run ends cancelled.
    if (result.failure && !result.failure.cancelled) {
        const host::NetworkNode& n = s.network->node(result.failure.node);
        const int missing = result.failure.refusedBytes ? -1 : result.failure.missingParam;
        throw NodeFailed(n.handle, n.type, result.failure.status, whyNodeFailed(n, result.failure),
                         missing >= 0 ? n.table[missing].name.CStr() : "");
    }
}

}  // namespace

// Returns normally when the run finished or the caller cancelled it, so a caller with its own
// cancel flag must look at the result before using what was stored.
host::RunResult run(const Session& s, const host::EvaluationPlan& plan, int totalPoints,
                    const host::FillBatch& fill, const host::StoreBatch& store,
                    const host::RunOptions& options, const host::Progress& progress) {
    const host::RunResult result =
        host::runBatches(plan, totalPoints, fill, store, stoppable(options), progress);
    endRun(s, result);
    return result;
}

host::RunOptions stoppable(const host::RunOptions& options) {
    host::RunOptions o = options;
    // A flag the caller has set is kept; otherwise the interrupt flag takes its place, so a signal
    // can stop the run between its steps.
    if (!o.cancel) o.cancel = interruptFlag();
    return o;
}

host::RunResult runPart(const Session& s, host::BatchRunner& runner, int totalPoints,
                        const host::FillBatch& fill, const host::StoreBatch& store) {
    const host::RunResult result = runner.run(totalPoints, fill, store);
    // A part that went well skips endRun, so messages may still be waiting after it; finishRun
    // must follow the last part to flush them.
    if (result.failure || result.cancelled) endRun(s, result);
    return result;
}

// An empty result has no failure, so this flushes the messages and looks for an interrupt without
// ever throwing NodeFailed.
void finishRun(const Session& s) { endRun(s, {}); }

}  // namespace tessera::cli
