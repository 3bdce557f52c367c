/*
 * Holds a shading network that callers edit node by node, and evaluates a built session over
 * arrays of points. An edit checks itself against a probe host made on first need, changes the
 * file's one network and drops the current session, which session() builds again when next asked.
 * After construction, each public method defined here holds the one mutex for its whole run, and
 * the private helpers count on their caller holding it. evaluate() works on a session alone,
 * outside that mutex, copying points in and results out batch by batch.
 */
#include "python_network.h"

#include <algorithm>
#include <utility>

namespace tessera::python {

void MessageQueue::push(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
}

std::vector<std::string> MessageQueue::take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The swap under the lock hands each line out once; a line pushed later waits for the next
    // call.
    return std::exchange(m_lines, {});
}

NetworkState::NetworkState(host::NetworkFile file, const NetworkSettings& settings,
                           std::shared_ptr<MessageQueue> messages)
    : m_file(std::move(file)) {
    // network() returns the front of this list, so it must hold at least one.
    if (m_file.networks.empty()) m_file.networks.emplace_back();
    m_options.pluginPath = settings.pluginPath;
    m_options.texturePath = settings.texturePath;
    m_options.options = settings.options;
    // The callback owns a share of the queue, so a copy of it can still report after this object
    // is gone.
    m_options.report = [messages](const std::string& line) { messages->push(line); };
}

host::ShadingNetwork& NetworkState::network() {
    if (m_closed) throw cli::usage("the network is closed");
    return m_file.networks.front();
}

host::Host& NetworkState::probe() {
    if (!m_probe) {
        m_probe = std::make_unique<host::Host>(host::pluginSearchPath(
            m_file, host::defaultSearchPath(cli::checkedPluginPath(m_options.pluginPath))));
        // The empty sink keeps the probe host's messages out of the queue.
        m_probe->messages().setSink([](const std::string&) {});
    }
    return *m_probe;
}

// Reached only after an edit has succeeded. A run that holds the old session keeps it alive
// through its own shared_ptr.
void NetworkState::changed() {
    if (m_session) m_built = m_session;
    m_session.reset();
}

// The checks all come before push_back, so a failed add leaves both the network and the session as
// they were. network() is called first, so a closed one is refused without making a probe host.
void NetworkState::add(const std::string& type, const std::string& handle,
                       const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    host::ShadingNetwork& net = network();
    if (handle.empty()) throw host::Error(what + ": a node needs a handle");
    for (const host::PatternStatement& p : net.patterns)
        if (p.handle == handle)
            throw host::Error(what + ": the network already has a node '" + handle + "' (" +
                              p.type + ")");
    try {
        probe().plugins().load(type);
    } catch (const host::Error& e) {
        throw host::Error(what + ": " + e.what());
    }
    net.patterns.push_back({type, handle, what, {}});
    changed();
}

void NetworkState::set(const std::string& handle, const std::string& name, const std::string& value,
                       const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    cli::setParameter(network(), probe(), handle, name, value, what);
    changed();
}

void NetworkState::connect(const std::string& from, const std::string& handle,
                           const std::string& name, const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    cli::connectParameter(network(), probe(), from, handle, name, what);
    changed();
}

std::string NetworkState::text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Called for its check alone, so that a closed network throws.
    network();
    return host::networkText(m_file);
}

std::vector<std::pair<std::string, std::string>> NetworkState::nodes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (const host::PatternStatement& p : network().patterns) out.emplace_back(p.handle, p.type);
    return out;
}

// Builds under the lock, so callers that arrive together share one session. If openSession throws,
// m_session stays null and the next call tries again.
std::shared_ptr<const cli::Session> NetworkState::session() {
    std::lock_guard<std::mutex> lock(m_mutex);
    network();
    if (!m_session)
        m_session = std::make_shared<const cli::Session>(cli::openSession(m_file, m_options));
    return m_session;
}

// m_file is kept, so path() still answers; nothing sets m_closed back.
void NetworkState::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_session.reset();
    m_built.reset();
    m_probe.reset();
}

bool NetworkState::closed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

namespace {

RtPoint3 point(const float* p, std::int64_t i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }

// Points [begin, begin + count) into a batch, with the defaults tessera eval gives a missing
// column: Po is P, st is P's x and y, the radius (also st's) is 0 unless one is given.
void fill(const PointArrays& a, int begin, int count, host::BatchPoints& b) {
    if (b.primvars.size() != a.primvars.size()) {  // the first batch of this thread
        for (const PointArrays::PrimVar& pv : a.primvars)
            b.primvars.push_back({pv.name, pv.components, {}});
        b.resize(count);
    }
    for (int k = 0; k < count; ++k) {
        // k counts within the batch, i within the caller's arrays: with begin 100 and k 2, P is
        // read from floats 306 to 308.
        const std::int64_t i = begin + k;
        b.P[k] = point(a.P, i);
        b.Po[k] = a.Po ? point(a.Po, i) : b.P[k];
        b.st[k] = a.st ? RtFloat2{a.st[2 * i], a.st[2 * i + 1]} : RtFloat2{b.P[k].x, b.P[k].y};
        b.radius[k] = b.stRadius[k] = a.radius ? a.radius[i] : a.radiusValue;
        for (std::size_t v = 0; v < a.primvars.size(); ++v) {
            const int c = a.primvars[v].components;
            std::copy_n(a.primvars[v].values + i * c, c,
                        b.primvars[v].values.begin() + static_cast<std::ptrdiff_t>(k) * c);
        }
    }
}

}  // namespace

host::RunResult evaluate(const cli::Session& s, const PointArrays& points,
                         const std::vector<host::OutputRef>& refs, const std::vector<float*>& outs,
                         const host::RunOptions& options) {
    const host::EvaluationPlan plan(*s.network, refs, s.spaces);
    const auto fillBatch = [&](int begin, int count, host::BatchPoints& b) {
        fill(points, begin, count, b);
    };
    const auto store = [&](int begin, int count, const std::vector<const void*>& results) {
        for (std::size_t r = 0; r < refs.size(); ++r) {
            // Nothing is written for a null result, so an array that should read zero there must
            // be zeroed before the call.
            if (!results[r]) continue;
            const int c = host::componentsOf(refs[r].type);
            const float* values = static_cast<const float*>(results[r]);
            std::copy_n(values, count * c, outs[r] + static_cast<std::ptrdiff_t>(begin) * c);
        }
    };
    return cli::run(s, plan, static_cast<int>(points.count), fillBatch, store, options);
}

}  // namespace tessera::python
