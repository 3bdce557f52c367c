// tessera serve: the HTTP server behind the look-development page. JSON endpoints list the folder's
// networks and the installed nodes, describe a network's nodes with their declarations, render
// previews and save a network with changed values; the page itself is static files installed under
// share/tessera/serve. Every preview runs through openSession and renderPicture, as tessera render
// does, on one render thread that all requests share.
#include "serve.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "image_file.h"
#include "info.h"
#include "interrupts.h"
#include "messages.h"
#include "network_file.h"
#include "output.h"
#include "render.h"
#include "session.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace tessera::cli {

// Returns the canonical path of relative under root, or nothing when it is empty, absolute, holds
// a NUL or a "..", or ends up outside. The check compares text, so root must itself be canonical,
// as serve() makes it. The file need not exist: save resolves the names of new files here too.
std::optional<fs::path> resolveInside(const fs::path& root, const std::string& relative) {
    if (relative.empty() || relative.find('\0') != std::string::npos || relative[0] == '/')
        return std::nullopt;
    const fs::path rel(relative);
    for (const fs::path& part : rel)
        if (part == "..") return std::nullopt;
    // weakly_canonical resolves the part of the path that exists and appends the rest as written,
    // so a file not yet created is no error.
    std::error_code ec;
    // Symbolic links in the existing part are followed, so a link out of root is caught below.
    const fs::path full = fs::weakly_canonical(root / rel, ec);
    if (ec) return std::nullopt;
    const std::string r = root.string(), f = full.string();
    // The character after the prefix must be a slash, or a sibling folder would pass: with root
    // /srv/a, the path /srv/ab/x starts with the same 6 characters, but f[6] is 'b'. The length
    // test comes first, so that f[r.size()] exists, and it refuses root itself.
    if (f.size() <= r.size() || f.compare(0, r.size(), r) != 0 || f[r.size()] != '/')
        return std::nullopt;
    return full;
}

// Tells whether only this machine can reach the address; run() warns when it is false. A host name
// other than localhost is not looked up and counts as reachable from outside.
bool isLoopback(const std::string& address) {
    if (address == "localhost" || address == "::1") return true;
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

namespace {

constexpr std::size_t kMaxBody = 1 << 20;  // a request's body: values, never files
// The running job is not counted, so up to 17 jobs can be held at once.
constexpr std::size_t kMaxQueued = 16;     // renders waiting; more are refused with 503
constexpr std::size_t kMaxLogLines = 500;  // the message log keeps the latest lines
constexpr std::size_t kMaxListed = 5000;   // files listed from the folder
// Bounds width and height each, so the largest preview holds 2048 * 2048 * 3 floats, about 50 MB.
constexpr int kMaxPreviewSide = 2048;

struct ServeOptions {
    std::string folder = ".";
    int port = 8080;
    std::string bind = "127.0.0.1";
    // Kept as the text given and parsed for each job; when empty, the run options keep their own
    // default.
    std::string threads;
    std::vector<std::string> pluginPath;
};

// An indent of -1 keeps the JSON on one line, which the preview stream relies on, as it sends one
// object per line. Bytes that are not UTF-8, possible in file names and node messages, are
// replaced; the default handler would throw on them.
std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void sendJson(httplib::Response& res, const Json& j, int status = 200) {
    res.status = status;
    res.set_content(dumped(j), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, {{"error", host::printable(message)}}, status);
}

// Reports from nodes and readers, numbered, for the page's message log.
class MessageBoard {
public:
    // Numbers start at 1 and are never reused, so since(0) gives every line still kept. HTTP
    // threads, the render thread and a run's workers all call this, hence the lock.
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({++m_last, line});
        if (m_lines.size() > kMaxLogLines) m_lines.pop_front();
    }
    // Returns the kept lines numbered above after, with the latest number, which the caller can
    // pass next time to get only what is new. Lines dropped in between are skipped: after 600
    // reports the board holds 101 to 600, and since(50) starts at 101.
    Json since(std::int64_t after) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        Json lines = Json::array();
        for (const auto& [n, line] : m_lines)
            if (n > after) lines.push_back({{"n", n}, {"text", line}});
        return {{"last", m_last}, {"lines", lines}};
    }

private:
    mutable std::mutex m_mutex;
    std::deque<std::pair<std::int64_t, std::string>> m_lines;
    std::int64_t m_last = 0;
};

// One preview asked for by the page.
struct RenderJob {
    fs::path file;
    std::string network, output, client;
    // The page's number of the change the preview is for, rising with each change; 0: none
    // given, the job is the newest of its client.
    std::int64_t seq = 0;
    std::vector<std::string> sets;
    int width = 128, height = 128, samples = 1;
    bool sphere = false;
    // Set from other threads (a newer job, a lost connection, shutdown) and read by the run
    // through a pointer, so it is atomic and needs no lock.
    std::atomic<bool> cancel{false};
    // Taken when the job is made, so the progress lines count the time in the queue as well as the
    // render.
    std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
    // Set by the render thread when it ends the job.
    std::mutex mutex;
    std::condition_variable finished;
    // Guarded by mutex. The render thread writes png, error and milliseconds before it sets this,
    // so whoever sees it true under the lock can read them; before that they belong to the render
    // thread.
    bool ended = false;
    std::string png, error;
    std::mutex messagesMutex;  // nodes report from the run's worker threads
    std::vector<std::string> messages;
    double milliseconds = 0;
};

// The one render thread: jobs run in turn, each on the run's own worker threads (every core, or
// --threads), so that a storm of requests queues rather than multiplying the threads. A job from
// a client cancels that client's older ones, waiting or running.
class RenderQueue {
public:
    RenderQueue(ServeOptions options, MessageBoard& board)
        : m_options(std::move(options)), m_board(board), m_thread([this] { loop(); }) {}
    // Cancels everything and then waits for the thread. The loop still takes each waiting job,
    // which run() ends at once as cancelled, so that no response is left waiting for a job that
    // never ends.
    ~RenderQueue() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            for (auto& j : m_waiting) j->cancel = true;
            if (m_running) m_running->cancel = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // False when too many jobs wait. A job cancels its client's jobs for older changes. The
    // requests of a page travel on several connections, so one for an older change can arrive
    // after a newer one: that one is cancelled itself, and the newer goes on.
    bool submit(const std::shared_ptr<RenderJob>& job) {
        {
            // One lock covers the comparison and the insertion, so two submits of the same client
            // cannot miss each other.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Jobs without a client name are independent: they cancel nothing and no other job
            // cancels them.
            if (!job->client.empty()) {
                const auto weigh = [&job](RenderJob& other) {
                    if (other.client != job->client) return;
                    // With seq 5 waiting, a new 6 cancels it, while a late 4 is cancelled itself.
                    // Equal numbers leave both alone, and a job with seq 0 cancels all the others
                    // of its client.
                    if (job->seq == 0 || other.seq < job->seq)
                        other.cancel = true;
                    else if (other.seq > job->seq)
                        job->cancel = true;
                };
                for (auto& j : m_waiting) weigh(*j);
                if (m_running) weigh(*m_running);
            }
            if (m_waiting.size() >= kMaxQueued) return false;
            // A job cancelled on arrival is queued all the same: the render thread then ends it
            // with the error "cancelled", and its request gets an answer.
            m_waiting.push_back(job);
        }
        m_wake.notify_one();
        return true;
    }

private:
    void loop() {
        for (;;) {
            std::shared_ptr<RenderJob> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
                // Stopping alone does not end the loop; the queue has to be empty too, so that the
                // remaining jobs are marked as ended.
                if (m_stopping && m_waiting.empty()) return;
                job = m_waiting.front();
                m_waiting.pop_front();
                // Moved from waiting to running under one lock, so submit and the destructor find
                // the job in one place or the other and can cancel it.
                m_running = job;
            }
            // Runs without m_mutex, so that new jobs can be submitted, and can cancel this one,
            // while it renders.
            run(*job);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_running.reset();
            }
            {
                // The flag is set under the job's mutex; otherwise the change could fall between a
                // waiter's test and its sleep, and the notification would be lost.
                std::lock_guard<std::mutex> lock(job->mutex);
                job->ended = true;
            }
            job->finished.notify_all();
        }
    }

    // Takes the job from its file to a PNG: opens the session with the changed values, frames the
    // picture, renders and encodes. The outcome is left in the job, either png or a non-empty
    // error, and loop() then publishes it.
    void run(RenderJob& job) {
        // A job cancelled while it waited costs nothing: the network is not even opened.
        if (job.cancel) {
            job.error = "cancelled";
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        try {
            SessionOptions so;
            so.pluginPath = m_options.pluginPath;
            so.sets = job.sets;
            so.network = job.network;
            // With no output named, the list stays as it is and renderPicture, given the empty
            // name, takes the network's default output.
            if (!job.output.empty()) so.outputs = {job.output};
            // Called from several worker threads at once, so the job's list is locked. That lock
            // is released before the board takes its own, so the two are never held together.
            so.report = [&](const std::string& line) {
                {
                    std::lock_guard<std::mutex> lock(job.messagesMutex);
                    job.messages.push_back(line);
                }
                m_board.add(line);
            };
            const Session s = openSession(job.file.string(), so);
            Picture p;
            p.width = job.width, p.height = job.height, p.samples = job.samples;
            p.sphere = job.sphere;
            // The default goes in first and stays unless the file's own window fits this view. A
            // file framed as "sphere" and previewed as a plane keeps the unit square.
            defaultWindow(p.sphere, p.window);
            // The window of the file's render line, for the view it frames (plane unless it
            // names one), as tessera render frames the file.
            const RenderFraming framing = renderLineFraming(job.file.string());
            const bool framed = (framing.view.empty() ? "plane" : framing.view) ==
                                (job.sphere ? "sphere" : "plane");
            if (framed && framing.window.size() == 4)
                std::copy(framing.window.begin(), framing.window.end(), p.window);
            // The run keeps a pointer into the job; loop() holds a shared_ptr to it until run()
            // has returned, even when the request is long gone.
            p.options.cancel = &job.cancel;
            if (!m_options.threads.empty())
                p.options.threads = parsePositiveInt("--threads", m_options.threads, 1024);
            host::RunResult result;
            const std::vector<float> rgb = renderPicture(s, job.output, p, &result);
            // Both flags are tested: a cancel that comes just after the last point is not in the
            // result, but it still spares the encoding.
            if (result.cancelled || job.cancel) {
                job.error = "cancelled";
                m_board.add("tessera: preview of " + job.file.string() + " cancelled");
                return;
            }
            job.png = encodePng(job, rgb);
        } catch (const std::exception& e) {
            // Every standard exception ends here as the job's error. One that left the thread's
            // function would terminate the whole server, so a bad network costs only its own
            // preview.
            job.error = e.what();
            m_board.add("tessera: " + job.error);
        }
        // Covers opening, rendering and encoding, but not the time in the queue. Cancelled jobs
        // return earlier and leave it 0.
        job.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }

    // The PNG tessera render writes (8-bit sRGB), through the same image writer.
    static std::string encodePng(RenderJob& job, const std::vector<float>& rgb) {
        // The image writer works on a path, so the PNG goes through a temporary file and is read
        // back whole, to be sent inside the JSON answer.
        TempFile file(fs::temp_directory_path().string(), "tessera-serve-", ".png");
        file.close();
        writeImage(file.path(), job.width, job.height, rgb, "png", &job.cancel);
        std::ifstream in(file.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    ServeOptions m_options;
    MessageBoard& m_board;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<RenderJob>> m_waiting;
    std::shared_ptr<RenderJob> m_running;
    bool m_stopping = false;
    // Declared last, because the thread starts running loop() as soon as it is constructed and
    // uses the mutex, the condition and the queue above.
    std::thread m_thread;
};

// Encodes each 3 bytes as 4 digits of 6 bits, padding the last group with '='. An empty input
// gives an empty text.
std::string base64(const std::string& bytes) {
    static const char* const digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        // Missing bytes count as 0. The cast matters: a plain char above 127 can be negative, and
        // its sign bits would overwrite the bytes already in v.
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n bytes give n + 1 digits, and the rest is padding. For the single byte "M" (0x4D), v is
        // 0x4D0000, the digits are 19 and 16, and the result is "TQ==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Goes by the end of the file name, case included. Something must stand before the ending, so a
// file called just ".rib" does not count.
bool isNetworkFile(const fs::path& p) {
    const std::string name = p.filename().string();
    const auto endsWith = [&](const std::string& tail) {
        return name.size() > tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith(".rib") || endsWith(".rib.gz");
}

// Nanoseconds from the file clock's own epoch, which need not be that of Unix: good for telling
// whether a file changed, not for showing a date. It is 0 when the time cannot be read.
std::int64_t modified(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    return ec ? 0
              : std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The folder's network and scene files, relative to it, with no link leading out.
Json listFiles(const fs::path& root) {
    Json files = Json::array();
    std::error_code ec;
    // Linked folders are not entered, as follow_directory_symlink is not given, so a cycle of
    // links cannot trap the walk. An unreadable root sets ec and gives an empty list.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
        end;
    for (; !ec && it != end && files.size() < kMaxListed; it.increment(ec)) {
        if (!isNetworkFile(it->path()) || !it->is_regular_file(ec)) continue;
        // Lexically: a link inside is listed under its own name, not its target's.
        const std::string rel = it->path().lexically_relative(root).string();
        // is_regular_file follows links, so a link to a file elsewhere gets this far; resolving it
        // drops the ones that lead out of root.
        if (!resolveInside(root, rel)) continue;
        files.push_back({{"path", rel}, {"mtime", modified(it->path())}});
    }
    // The walk gives files in no specified order, so the list is sorted to stay the same from one
    // request to the next.
    std::sort(files.begin(), files.end(),
              [](const Json& a, const Json& b) { return a["path"] < b["path"]; });
    return files;
}

// Empty lists and a negative arraySize are left out, so the page tells by the missing key that the
// assignment has none.
Json assignmentJson(const host::ParamAssignment& a) {
    Json j = {{"name", a.name}, {"type", a.type}, {"reference", a.reference}};
    if (!a.strings.empty()) j["strings"] = a.strings;
    if (!a.numbers.empty()) j["numbers"] = a.numbers;
    if (a.arraySize >= 0) j["arraySize"] = a.arraySize;
    return j;
}

// What the page needs to draw a network: its nodes, what each was given, and each node type's
// declaration as tessera info --json gives it.
class Catalogue {
public:
    explicit Catalogue(const std::vector<std::string>& pluginPath)
        : m_pluginPath(pluginPath), m_host(host::defaultSearchPath(pluginPath)) {}

    // Gives a node type's declaration, read once and then kept for the server's life. A failure is
    // kept too, as an object with "error", so one missing node does not stop the rest of its
    // network from being drawn. The lock covers the shared host as well as the map, since requests
    // run on several threads.
    Json declaration(const std::string& type) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_declarations.find(type);
        if (found == m_declarations.end()) {
            Json j;
            try {
                j = Json::parse(nodeInfoJson(m_host, type));
            } catch (const std::exception& e) {
                j = {{"node", type}, {"error", e.what()}};
            }
            found = m_declarations.emplace(type, j).first;
        }
        return found->second;
    }

    Json nodes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        Json list = Json::array();
        for (const NodeFound& n : findNodes(m_host.plugins(), [](const std::string&) {}))
            list.push_back(n.name);
        return list;
    }

    // Reads the file anew on every call, so edits made outside show at once. It must not hold
    // m_mutex: declaration() takes it for each node, and a std::mutex locked twice by one thread
    // deadlocks.
    Json network(const fs::path& file, const std::string& rel, const std::string& name) {
        const host::NetworkFile nf = host::readNetworkFile(file.string());
        Json j;
        j["file"] = rel;
        j["mtime"] = modified(file);
        j["networks"] = Json::array();
        for (std::size_t k = 0; k < nf.networks.size(); ++k)
            j["networks"].push_back(host::networkName(nf, k));
        if (nf.networks.empty()) throw host::Error(rel + ": the file has no Pattern statements");
        // With none named, a scene's first network: the page offers the others.
        const std::string chosen = name.empty() ? host::networkName(nf, 0) : name;
        const host::ShadingNetwork& n = host::chooseNetwork(nf, chosen);
        // n refers to an element of nf.networks, so the distance from the first one is its index:
        // for the third network it is 2. This relies on chooseNetwork returning a reference into
        // the vector and not to a copy.
        j["network"] = host::networkName(nf, static_cast<std::size_t>(&n - nf.networks.data()));
        j["consumed"] = n.consumed;
        j["warnings"] = nf.warnings;
        // The file's own framing, as tessera render takes it from the file's render line: the
        // page starts on its view.
        const RenderFraming framing = renderLineFraming(file.string());
        j["framing"] = {{"view", framing.view}, {"window", framing.window}};
        Json nodes = Json::array();
        for (const host::PatternStatement& p : n.patterns) {
            Json given = Json::array();
            for (const host::ParamAssignment& a : p.params) given.push_back(assignmentJson(a));
            nodes.push_back({{"handle", p.handle},
                             {"type", p.type},
                             {"given", given},
                             {"declaration", declaration(p.type)}});
        }
        j["nodes"] = nodes;
        return j;
    }

    // The network with the values changed, as the text of a network file of its own.
    std::string changedText(const fs::path& file, const std::string& name,
                            const std::vector<std::string>& sets) {
        host::NetworkFile nf = host::readNetworkFile(file.string());
        if (nf.networks.empty()) throw host::Error(file.string() + ": no Pattern statements");
        // A copy, which applySet changes; nf supplies the rest of the text.
        host::ShadingNetwork chosen = host::chooseNetwork(nf, name);
        // A host of its own, because the file can add to the plug-in search path. It is local to
        // the call, so no lock is needed.
        host::Host h(host::pluginSearchPath(nf, host::defaultSearchPath(m_pluginPath)));
        // Applied in the order given, each on the result of the ones before.
        for (const std::string& set : sets) applySet(chosen, h, set);
        // Only the chosen network is written; the others of a scene are dropped from the text.
        nf.networks = {chosen};
        return host::networkText(nf);
    }

private:
    std::vector<std::string> m_pluginPath;
    // Guards m_host and m_declarations. m_pluginPath is not changed after construction and is read
    // without it.
    std::mutex m_mutex;
    host::Host m_host;
    std::map<std::string, Json> m_declarations;
};

// A missing key gives an empty list. A value that is no list, or an element that is no text,
// throws, and the handlers answer with an error status.
std::vector<std::string> stringsOf(const Json& body, const char* key) {
    std::vector<std::string> out;
    if (!body.contains(key)) return out;
    if (!body.at(key).is_array()) throw usage(std::string(key) + " expects a list of texts");
    for (const Json& s : body.at(key)) out.push_back(s.get<std::string>());
    return out;
}

// A missing key and a value of another type both give the empty text. For "file" that ends in a
// refusal, as resolveInside takes no empty path.
std::string stringOf(const Json& body, const char* key) {
    return body.contains(key) && body.at(key).is_string() ? body.at(key).get<std::string>() : "";
}

// Reads a number from 1 to most, or fallback when the key is missing. The range is tested on the
// fallback too, and a value that is no number throws.
int sideOf(const Json& body, const char* key, int fallback, int most) {
    const int v = body.contains(key) ? body.at(key).get<int>() : fallback;
    if (v < 1 || v > most)
        throw usage(std::string(key) + " expects a whole number from 1 to " + std::to_string(most) +
                    ", got " + std::to_string(v));
    return v;
}

// Where the page's files are: the installed share/tessera/serve beside bin/tessera, else the
// source tree's (tessera run from its build folder).
fs::path pageFolder() {
    std::error_code ec;
    // The link leads to the running binary: /opt/t/bin/tessera gives /opt/t/share/tessera/serve,
    // so an installation can be moved as a whole.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path installed = exe.parent_path().parent_path() / "share/tessera/serve";
    // If the link could not be read, exe is empty and installed would be relative to the current
    // folder; testing ec first keeps that folder from being used.
    if (!ec && fs::exists(installed / "index.html", ec)) return installed;
    return TESSERA_SERVE_PAGE_DIR;
}

class Server {
public:
    Server(ServeOptions options, fs::path root)
        : m_options(options),
          m_root(std::move(root)),
          m_page(pageFolder()),
          m_catalogue(options.pluginPath),
          m_queue(options, m_board) {
        m_http.set_payload_max_length(kMaxBody);
        m_http.set_keep_alive_max_count(100);
        m_http.set_read_timeout(10, 0);
        // For exceptions that a handler does not catch itself. Rethrowing is the way to get at the
        // message behind an exception_ptr; anything not derived from std::exception keeps the
        // general text.
        m_http.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr e) {
                std::string what = "internal error";
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    what = x.what();
                } catch (...) {
                }
                sendError(res, 500, what);
            });
        routes();
    }

    // Binds, prints the address, then listens until an interrupt stops the server.
    int run() {
        // Binding is separate from listening so that the port is known before the address is
        // printed: with port 0 the system picks it. Either way a failure gives a negative number.
        const int port = m_options.port == 0 ? m_http.bind_to_any_port(m_options.bind)
                         : m_http.bind_to_port(m_options.bind, m_options.port) ? m_options.port
                                                                               : -1;
        if (port < 0)
            throw badInput("serve: cannot listen on " + m_options.bind + ":" +
                           std::to_string(m_options.port) + " (in use, or not this machine's)");
        if (!isLoopback(m_options.bind))
            warn("serve: listening on " + m_options.bind +
                 ": anyone who can reach it can read the networks in " + m_root.string());
        const std::string host = m_options.bind.find(':') != std::string::npos
                                     ? "[" + m_options.bind + "]"
                                     : m_options.bind;
        writeStdout("tessera: serving " + m_root.string() + " at http://" + host + ":" +
                    std::to_string(port) + "/\n");
        // SIGINT and SIGTERM end the server cleanly: listening stops, the render thread ends.
        std::atomic<bool> over{false};
        // listen_after_bind blocks this thread, so another one looks at the interrupt flag every
        // 50 ms and calls stop(), which makes the listening return.
        std::thread watch([&] {
            while (!over && !interruptFlag()->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_http.stop();
        });
        m_http.listen_after_bind();
        // Ends the watch thread when listening ended without an interrupt; the join below would
        // otherwise wait for a signal.
        over = true;
        watch.join();
        stopIfInterrupted();
        return 0;
    }

private:
    // On refusal the 403 is already in res, so a caller only has to return. The path is not
    // promised to exist.
    std::optional<fs::path> inside(const std::string& rel, httplib::Response& res) {
        auto p = resolveInside(m_root, rel);
        if (!p) sendError(res, 403, "'" + rel + "' is not a file under the served folder");
        return p;
    }

    // Returns the body when it is a JSON object; otherwise the 400 is already in res and the
    // caller just returns.
    std::optional<Json> bodyOf(const httplib::Request& req, httplib::Response& res) {
        try {
            Json j = Json::parse(req.body);
            if (!j.is_object()) throw std::runtime_error("expected a JSON object");
            return j;
        } catch (const std::exception& e) {
            sendError(res, 400, std::string("the request body is not JSON: ") + e.what());
            return std::nullopt;
        }
    }

    // The file is read on each request, so a changed page shows on reload. name comes from the
    // fixed routes below and not from the request.
    void staticFile(const std::string& route, const std::string& name, const std::string& type) {
        m_http.Get(route, [this, name, type](const httplib::Request&, httplib::Response& res) {
            std::ifstream in(m_page / name, std::ios::binary);
            if (!in) return sendError(res, 404, (m_page / name).string() + ": not installed");
            std::ostringstream text;
            text << in.rdbuf();
            res.set_content(text.str(), type.c_str());
        });
    }

    void routes() {
        staticFile("/", "index.html", "text/html; charset=utf-8");
        staticFile("/serve.css", "serve.css", "text/css");
        staticFile("/serve.js", "serve.js", "application/javascript");
        m_http.Get("/api/files", [this](const httplib::Request&, httplib::Response& res) {
            sendJson(res, {{"folder", m_root.string()}, {"files", listFiles(m_root)}});
        });
        m_http.Get("/api/nodes", [this](const httplib::Request&, httplib::Response& res) {
            sendJson(res, {{"nodes", m_catalogue.nodes()}});
        });
        m_http.Get("/api/node", [this](const httplib::Request& req, httplib::Response& res) {
            // A node type is a plug-in's file name: no path to another library is taken.
            const std::string type = req.get_param_value("type");
            if (type.empty() || type.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq"
                                                       "rstuvwxyz0123456789_") != std::string::npos)
                return sendError(res, 400, "node type '" + type + "' expects letters, digits, _");
            // A type that cannot be read still answers with status 200; the object then holds
            // "error".
            sendJson(res, m_catalogue.declaration(type));
        });
        m_http.Get("/api/network", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string rel = req.get_param_value("file");
            const auto file = inside(rel, res);
            if (!file) return;
            try {
                // A broken or unreadable network is reported as 422 and goes to the message log
                // too, not to the general 500 handler.
                sendJson(res, m_catalogue.network(*file, rel, req.get_param_value("network")));
            } catch (const std::exception& e) {
                m_board.add("tessera: " + std::string(e.what()));
                sendError(res, 422, e.what());
            }
        });
        m_http.Get("/api/mtime", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string rel = req.get_param_value("file");
            if (const auto file = inside(rel, res)) sendJson(res, {{"mtime", modified(*file)}});
        });
        m_http.Get("/api/log", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string after = req.get_param_value("since");
            // Text that is no number reads as 0 and gives every line kept.
            sendJson(res, m_board.since(after.empty() ? 0 : std::atoll(after.c_str())));
        });
        m_http.Post("/api/render", [this](const httplib::Request& req, httplib::Response& res) {
            render(req, res);
        });
        m_http.Post("/api/save", [this](const httplib::Request& req, httplib::Response& res) {
            save(req, res);
        });
    }

    // The preview streams as lines of JSON: progress while the render runs (a write that fails
    // tells that the page went away, and cancels the render), then the image or the error.
    void render(const httplib::Request& req, httplib::Response& res) {
        const auto body = bodyOf(req, res);
        if (!body) return;
        // Shared between the queue and the response, which end in either order: a lost connection
        // leaves the job to the render thread, and a finished job lives on until its image is
        // sent.
        auto job = std::make_shared<RenderJob>();
        try {
            const auto file = inside(stringOf(*body, "file"), res);
            if (!file) return;
            job->file = *file;
            job->network = stringOf(*body, "network");
            job->output = stringOf(*body, "output");
            job->client = stringOf(*body, "client");
            job->seq = body->contains("seq") ? body->at("seq").get<std::int64_t>() : 0;
            job->sets = stringsOf(*body, "sets");
            job->width = sideOf(*body, "width", 128, kMaxPreviewSide);
            // Height falls back to the width, so a request with only "width": 256 gives a 256 by
            // 256 preview.
            job->height = sideOf(*body, "height", job->width, kMaxPreviewSide);
            job->samples = sideOf(*body, "samples", 1, 8);
            // Any value other than "sphere" means the plane.
            job->sphere = stringOf(*body, "view") == "sphere";
        } catch (const std::exception& e) {
            return sendError(res, 400, e.what());
        }
        if (!m_queue.submit(job)) return sendError(res, 503, "too many previews waiting");
        // The server calls the provider again and again until it calls done() or returns false.
        // The last argument runs when the response is over, however it ended; by then a finished
        // job no longer looks at cancel.
        res.set_chunked_content_provider(
            "application/x-ndjson",
            [job](std::size_t, httplib::DataSink& sink) {
                std::unique_lock<std::mutex> lock(job->mutex);
                // Waits up to 100 ms for the end, which also sets the pace of the progress lines.
                // The predicate catches a job that ended before this call.
                if (!job->finished.wait_for(lock, std::chrono::milliseconds(100),
                                            [&] { return job->ended; })) {
                    // Released before writing: a slow connection would otherwise hold the mutex
                    // that the render thread needs to mark the job as ended.
                    lock.unlock();
                    const auto waited = std::chrono::steady_clock::now() - job->asked;
                    const std::string line =
                        "{\"waited\":" +
                        std::to_string(
                            std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) +
                        "}\n";
                    if (!sink.write(line.data(), line.size())) {
                        job->cancel = true;
                        return false;
                    }
                    return true;
                }
                Json last;
                // run() leaves a non-empty error for cancelled and failed jobs, so an empty one
                // means png holds the image.
                if (!job->error.empty())
                    last = {{"error", host::printable(job->error)}};
                else
                    last = {{"image", "data:image/png;base64," + base64(job->png)},
                            {"width", job->width},
                            {"height", job->height},
                            {"milliseconds", job->milliseconds}};
                // Sent with an image and with an error alike, as the nodes' messages often explain
                // the failure.
                last["messages"] = job->messages;
                const std::string line = dumped(last) + "\n";
                sink.write(line.data(), line.size());
                sink.done();
                return true;
            },
            [job](bool) { job->cancel = true; });
    }

    // Writes the source network with the changed values under a new name, or over an existing file
    // when the request says so. Every check comes before the first change on disk.
    void save(const httplib::Request& req, httplib::Response& res) {
        const auto body = bodyOf(req, res);
        if (!body) return;
        const std::string from = stringOf(*body, "file"), name = stringOf(*body, "name");
        const auto source = inside(from, res);
        if (!source) return;
        // isNetworkFile also accepts ".rib.gz", but the text is written uncompressed, so the
        // second comparison leaves only ".rib".
        if (!isNetworkFile(name) || name.size() < 5 || name.compare(name.size() - 4, 4, ".rib"))
            return sendError(res, 400, "save: the name '" + name + "' expects to end in .rib");
        const auto target = inside(name, res);
        if (!target) return;
        std::error_code ec;
        // symlink_status looks at the link itself. A link whose target is missing stays unresolved
        // in target and would seem absent to plain exists(); here it counts as existing, and the
        // regular-file test below refuses it.
        const bool exists = fs::exists(fs::symlink_status(*target, ec));
        if (exists && !(body->contains("overwrite") && body->at("overwrite").get<bool>()))
            return sendError(res, 409, "save: '" + name + "' exists; ask to overwrite it");
        if (exists && !fs::is_regular_file(*target, ec))
            return sendError(res, 409, "save: '" + name + "' is not a regular file");
        try {
            // Made before any folder or file is created, so a value that cannot be applied leaves
            // the disk as it was.
            const std::string text = m_catalogue.changedText(*source, stringOf(*body, "network"),
                                                             stringsOf(*body, "sets"));
            fs::create_directories(target->parent_path());
            // The text goes to a temporary file beside the target, and commit comes only after all
            // of it is written, so the target's name is not given to a half-written file.
            TempFile out = temporaryBeside(target->string());
            writeAll(out.fd(), text.data(), text.size(), name);
            out.commit(target->string(), name);
            m_board.add("tessera: saved " + name);
            sendJson(res, {{"saved", name}, {"mtime", modified(*target)}});
        } catch (const std::exception& e) {
            sendError(res, 422, e.what());
        }
    }

    ServeOptions m_options;
    fs::path m_root, m_page;
    MessageBoard m_board;
    Catalogue m_catalogue;
    // The order of these members matters. The queue's thread reports to m_board, so the board is
    // declared earlier and destroyed later; m_http comes last and goes first, while what its
    // handlers use still exists.
    RenderQueue m_queue;
    httplib::Server m_http;
};

int serve(const ServeOptions& o) {
    std::error_code ec;
    // The canonical form is required, not just convenient: resolveInside compares it as text with
    // paths whose links are resolved. It also fails for a folder that does not exist.
    const fs::path root = fs::canonical(o.folder, ec);
    if (ec || !fs::is_directory(root, ec))
        throw badInput("serve: '" + o.folder + "' is not a folder");
    // The result is dropped: this only makes a bad value fail at the start instead of in every
    // preview.
    if (!o.threads.empty()) parsePositiveInt("--threads", o.threads, 1024);
    ServeOptions options = o;
    options.pluginPath = checkedPluginPath(o.pluginPath);
    Server server(options, root);
    return server.run();
}

}  // namespace

Command addServeCommand(CLI::App& app) {
    // The options are filled when the command line is parsed, after this function has returned.
    // The returned command shares ownership, so the fields that the parser writes to stay alive.
    auto o = std::make_shared<ServeOptions>();
    CLI::App* c = app.add_subcommand(
        "serve",
        "serves a web page on which to pick a network under FOLDER, change its values "
        "and see previews as they change, and save the result");
    c->add_option("folder", o->folder, "the folder whose networks are served (default: .)")
        ->type_name("FOLDER");
    c->add_option("--port", o->port, "the port to listen on; 0 picks a free one (default 8080)")
        ->check(CLI::Range(0, 65535));
    c->add_option("--bind", o->bind,
                  "the address to listen on (default 127.0.0.1: this machine only)")
        ->type_name("ADDR");
    c->add_option("--threads", o->threads, "threads per preview (default: every core)")
        ->type_name("N");
    addPluginPathOption(c, &o->pluginPath);
    return [o] { return serve(*o); };
}

}  // namespace tessera::cli
