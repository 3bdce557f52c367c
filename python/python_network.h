// What the Python module keeps of a network, apart from Python: the file it came from (its
// options and search paths) with the one network chosen from it, which the builder changes, and
// the session built from it, made anew after a change. Nothing here touches Python objects, so
// it runs with the interpreter's lock released.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network_file.h"
#include "session.h"

namespace tessera::python {

// The lines the reader and the nodes say, from any thread, until Python takes them.
class MessageQueue {
public:
    void push(const std::string& line);
    std::vector<std::string> take();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// How a network is read and run, besides its statements: the plug-in folders searched first,
// the texture folders, the user options over the file's ("NAME=VALUE").
struct NetworkSettings {
    std::vector<std::string> pluginPath, texturePath, options;
};

class NetworkState {
public:
    // file holds the chosen network as its only one; an empty file makes an empty network.
    NetworkState(host::NetworkFile file, const NetworkSettings& settings,
                 std::shared_ptr<MessageQueue> messages);

    // The builder; each throws host::Error beginning with what (the call as the user made it).
    void add(const std::string& type, const std::string& handle, const std::string& what);
    void set(const std::string& handle, const std::string& name, const std::string& value,
             const std::string& what);
    void connect(const std::string& from, const std::string& handle, const std::string& name,
                 const std::string& what);

    // The network as RIB that reads back to it.
    std::string text();
    // (handle, type) of each node, in order.
    std::vector<std::pair<std::string, std::string>> nodes();
    const std::string& path() const { return m_file.path; }

    // The session of the network as it is now, built on first use after a change; it stays
    // valid for a run that holds it while the network changes. Throws cli::Failure.
    std::shared_ptr<const cli::Session> session();

    void close();
    bool closed();

private:
    void changed();
    host::ShadingNetwork& network();
    host::Host& probe();  // reads node tables for the builder, on the network's search path

    std::mutex m_mutex;
    host::NetworkFile m_file;
    cli::SessionOptions m_options;
    std::unique_ptr<host::Host> m_probe;
    std::shared_ptr<const cli::Session> m_session;  // the network as it is; null after a change
    std::shared_ptr<const cli::Session> m_built;    // the last one built, whose host is reused
    bool m_closed = false;
};

// Points given as arrays the caller keeps alive while they are evaluated.
struct PointArrays {
    std::int64_t count = 0;
    const float* P = nullptr;       // 3 per point
    const float* Po = nullptr;      // 3 per point; null: P
    const float* st = nullptr;      // 2 per point; null: x and y of P
    const float* radius = nullptr;  // 1 per point; null: radiusValue at every point
    float radiusValue = 0.f;
    struct PrimVar {
        RtUString name;
        int components = 1;
        const float* values = nullptr;
    };
    std::vector<PrimVar> primvars;
};

// Evaluates the requested outputs at the points into outs (one array per request, count times
// its components, zero where an output is not produced), batch by batch as tessera eval does,
// so the values are the same bits. Throws cli::Failure (NodeFailed for a node's status).
host::RunResult evaluate(const cli::Session& s, const PointArrays& points,
                         const std::vector<host::OutputRef>& refs, const std::vector<float*>& outs,
                         const host::RunOptions& options);

}  // namespace tessera::python
