// What render and eval share: the host, the network read from a file, the requested outputs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "evaluator.h"
#include "network_file.h"

namespace tessera::cli {

// The options of every command that evaluates a network (render, eval). An option for how a
// network is read or run belongs here, so that both commands take it alike.
struct SessionOptions {
    std::vector<std::string> pluginPath;
    std::vector<std::string> sets;         // HANDLE.PARAM=VALUE
    std::vector<std::string> texturePath;  // before the network file's own texture searchpath
    std::vector<std::string> options;      // user options NAME=VALUE, over the file's
    bool indirect = false;                 // batches marked indirect
    std::string network;  // which network of a scene: identifier or Bxdf handle ("" the only one)
    // The outputs the command will ask for ("handle:param"): only the nodes upstream of them are
    // built. Empty: the Bxdf's first consumed output, else every node.
    std::vector<std::string> outputs;
    std::string missing = "error";  // --missing: error, or unconnected (host::BuildOptions)
    // Where the reader's warnings and the nodes' messages go, a line at a time (from any
    // thread); unset, to stderr, quiet once a signal has stopped the run.
    std::function<void(const std::string& line)> report;
};
void addSessionOptions(CLI::App* command, SessionOptions* options);

struct Session {
    std::shared_ptr<host::Host> host;  // shared by the sessions rebuildSession makes of this one
    std::unique_ptr<host::Network> network;
    host::Spaces spaces;
    std::string defaultOutput;  // the first output the Bxdf consumes, else the last node's first
    host::BuildOptions build;   // how the network was built, for rebuildSession
    std::optional<std::pair<int, int>> format;  // the scene's Format: its image size
};

// Reads the file ("-" reads stdin), chooses its network (--network, or the only one; with several
// and none named, Failure(2) listing them), applies the --set values and builds it; Failure(1)
// for anything wrong in it, Failure(2) for a bad --option.
Session openSession(const std::string& networkPath, const SessionOptions& options);

// The same from a network already read.
Session openSession(host::NetworkFile file, const SessionOptions& options);

// Another network of the file a session was opened on, built on the session's host (its plug-in
// path, options, textures and messages): for a network changed since, much cheaper than opening
// the file again. Failure(1) as openSession.
Session rebuildSession(const Session& s, const host::ShadingNetwork& network,
                       const std::string& path);

// "HANDLE.PARAM=VALUE" applied to the network's node HANDLE, the value read as the node's table
// types the parameter (numbers separated by spaces or commas, an array's elements one after
// another, or a text). A VALUE "handle:output" naming a node of the network connects the
// parameter to that output. An int given a value its menu does not offer is set, with a warning.
void applySet(host::ShadingNetwork& network, host::Host& host, const std::string& set);

// After a run: a warning for each --option that no node of the network asked for.
void warnUnreadOptions(const Session& s, const SessionOptions& options);

// The same, parameter by parameter: host::Error beginning with what (where the value came from)
// for a handle or parameter the network lacks (with the nearest name) or a value that does not
// read. The value replaces what the network gave the parameter, a constant or a connection.
void setParameter(host::ShadingNetwork& network, host::Host& host, const std::string& handle,
                  const std::string& name, const std::string& value, const std::string& what);

// Connects input NAME of node HANDLE to the output from ("handle:output"), typed by the node's
// table; whether the output exists and fits is checked when the network is built.
void connectParameter(host::ShadingNetwork& network, host::Host& host, const std::string& from,
                      const std::string& handle, const std::string& name, const std::string& what);

// "handle:param" as the run will request it: a struct output becomes its members.
struct RequestedOutput {
    std::string label;                  // as the user wrote it
    std::vector<host::OutputRef> refs;  // one, or one per struct member
};
RequestedOutput requestOutput(const host::Network& net, const std::string& label);

// A node returned a non-zero status (Failure 3): which node, and the status.
struct NodeFailed : Failure {
    // detail follows the status in the message (": out of memory while ...").
    NodeFailed(std::string nodeHandle, std::string nodeType, int nodeStatus,
               const std::string& detail = "", const std::string& input = "")
        : Failure(3, "node '" + nodeHandle + "' (" + nodeType + ") returned status " +
                         std::to_string(nodeStatus) + detail),
          handle(std::move(nodeHandle)),
          type(std::move(nodeType)),
          status(nodeStatus) {
        node = handle;
        parameter = input;
    }
    std::string handle, type;
    int status;
};

// Runs the batches; NodeFailed when a node returns a non-zero status.
host::RunResult run(const Session& s, const host::EvaluationPlan& plan, int totalPoints,
                    const host::FillBatch& fill, const host::StoreBatch& store,
                    const host::RunOptions& options, const host::Progress& progress = {});

// A run in parts, for points that come a chunk at a time: runPart runs one part's batches on
// the runner's workers (kept from part to part; see stoppable) and, when a node fails or a signal
// came, ends the run as run() does; finishRun ends it after the last part, reporting the messages
// repeated over all parts (each counted once over the run).
host::RunResult runPart(const Session& s, host::BatchRunner& runner, int totalPoints,
                        const host::FillBatch& fill, const host::StoreBatch& store);
// The options of a run that SIGINT stops, unless the caller gave a cancel flag of its own.
host::RunOptions stoppable(const host::RunOptions& options);
void finishRun(const Session& s);

}  // namespace tessera::cli
