// tessera eval: the values of outputs at given points, as CSV.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <limits>
#include <system_error>
#include <thread>

#include <unistd.h>

#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "messages.h"
#include "numbers.h"
#include "output.h"
#include "points_csv.h"
#include "progress.h"
#include "session.h"

namespace tessera::cli {

namespace {

// A cell as CSV writes it: in double quotes, its quotes doubled, when it holds a comma, a quote
// or a line break (a passed-through cell read from a quoted or tab-separated input).
std::string csvCell(const std::string& cell) {
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The same written at out, which has room for 2 x its size + 2; the end of what was written.
char* writeCsvCell(const std::string& cell, char* out) {
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return std::copy(cell.begin(), cell.end(), out);
    *out++ = '"';
    for (const char c : cell) {
        if (c == '"') *out++ = '"';
        *out++ = c;
    }
    *out++ = '"';
    return out;
}

// The CSV columns of one value of the given type.
std::vector<std::string> columnsOf(const host::OutputRef& ref) {
    if (ref.type == k_RixSCColor) return {ref.label + ".r", ref.label + ".g", ref.label + ".b"};
    if (host::componentsOf(ref.type) == 3)
        return {ref.label + ".x", ref.label + ".y", ref.label + ".z"};
    return {ref.label};
}

// Where the CSV goes, a chunk at a time: stdout ("-"), a device or FIFO written into as it stands,
// or a file written whole or not at all (output.h). The rows of a file go to a new temporary file
// beside it, renamed over it once the last row is written; any failure or signal before that
// removes the temporary file.
class CsvOutput {
public:
    explicit CsvOutput(const std::string& path) : m_target(resolveOutput(path)) {}
    CsvOutput(const CsvOutput&) = delete;
    CsvOutput& operator=(const CsvOutput&) = delete;
    ~CsvOutput() {
        if (m_target.kind == OutputTarget::Stream && m_fd >= 0) ::close(m_fd);
    }

    void write(std::string_view text) {
        if (m_target.kind == OutputTarget::Stdout) return writeStdout(text);
        if (m_fd < 0) open();  // with the first rows, so that bad input leaves no trace
        writeAll(m_fd, text.data(), text.size(), "'" + m_target.name + "'");
    }

    // Puts the file in place, or ends the stream.
    void finish() {
        if (m_target.kind == OutputTarget::Stdout) return finishStdout();
        if (m_fd < 0) open();
        const int fd = m_fd;
        m_fd = -1;
        if (m_tmp) {
            if (!m_tmp->close()) throw cannotWrite();
            m_tmp->commit(m_target.path, m_target.name);
        } else if (::close(fd) != 0 && errno != EINTR) {
            throw cannotWrite();
        }
    }

private:
    void open() {
        if (m_target.kind == OutputTarget::Stream) {
            m_fd = openStream(m_target);
            return;
        }
        const std::filesystem::path p(m_target.path);
        m_tmp = std::make_unique<TempFile>(
            p.parent_path().string(), "." + p.stem().string() + ".tmp", p.extension().string());
        m_fd = m_tmp->fd();
    }
    Failure cannotWrite() const {
        return badInput("cannot write '" + m_target.name + "': " + std::strerror(errno));
    }

    OutputTarget m_target;
    std::unique_ptr<TempFile> m_tmp;  // for a file, once opened
    int m_fd = -1;
};

// Rows on their way out, formatted in place into a buffer that is handed to the output whenever
// the next row might not fit: small enough to stay in the cache, and never cleared.
class RowBuffer {
public:
    explicit RowBuffer(CsvOutput& out) : m_out(out) {}

    // Room for at least bytes more, at the returned address; commit() says how much was used.
    char* reserve(std::size_t bytes) {
        if (m_used + bytes > m_size) {
            flush();
            if (bytes > m_size) m_data.reset(new char[bytes]), m_size = bytes;
        }
        return m_data.get() + m_used;
    }
    void commit(const char* end) { m_used = static_cast<std::size_t>(end - m_data.get()); }
    void append(std::string_view text) {
        commit(std::copy(text.begin(), text.end(), reserve(text.size())));
    }
    // Writes what the buffer holds.
    void flush() {
        if (m_used > 0) m_out.write(std::string_view(m_data.get(), m_used));
        m_used = 0;
    }

private:
    static constexpr std::size_t kBytes = std::size_t(64) << 10;
    CsvOutput& m_out;
    std::unique_ptr<char[]> m_data{new char[kBytes]};
    std::size_t m_size = kBytes, m_used = 0;
};

// The memory a chunk of points may take, whatever --threads and --batch ask for: half for the
// points with their values, half for the lines read. Two chunks are held at once, one read while
// the other is evaluated. Chunks exist to stream; a larger one only holds more at once.
constexpr std::size_t kChunkBytes = std::size_t(32) << 20;

// Points per chunk: enough batches to give every thread work and to spread the cost of starting
// the workers over some 64K points, but at most 64 batches when each thread has one, so that
// small batches also stream in small chunks; and no more than half of kChunkBytes holds, at
// bytesPerPoint each.
int chunkPoints(const host::RunOptions& options, std::size_t bytesPerPoint) {
    const int threads = options.threads > 0
                            ? options.threads
                            : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int size = options.batchSize;
    const int batches = std::max(threads, std::min(64, (65536 + size - 1) / size));
    const long long byBytes = static_cast<long long>(kChunkBytes / 2 / bytesPerPoint);
    return static_cast<int>(
        std::max(1LL, std::min({static_cast<long long>(batches) * size, byBytes,
                                static_cast<long long>(std::numeric_limits<int>::max())})));
}

// What one point of a chunk holds besides its passed-through cells: its geometry, its primitive
// variables and the values of the outputs (their text goes out through a RowBuffer).
std::size_t bytesPerPoint(const std::vector<host::OutputRef>& refs, std::size_t primvarFloats) {
    std::size_t bytes =
        sizeof(RtPoint3) * 2 + sizeof(float) * 2 + sizeof(RtFloat2) + sizeof(float) * primvarFloats;
    for (const host::OutputRef& ref : refs)
        bytes += static_cast<std::size_t>(host::componentsOf(ref.type)) * sizeof(float);
    return bytes;
}

// Copies points [begin, begin + count) of a chunk into a batch, array by array (each a memcpy);
// an array the chunk left empty gives its default (PointChunk).
void fillBatch(const host::BatchPoints& all, int begin, int count, host::BatchPoints& pts) {
    if (pts.primvars.size() != all.primvars.size()) {  // first batch of this thread
        for (const host::PrimVar& pv : all.primvars)
            pts.primvars.push_back({pv.name, pv.components, {}});
        pts.resize(count);
    }
    const auto copy = [&](const auto& from, auto& to, int per) {
        std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(begin) * per, count * per,
                    to.begin());
    };
    copy(all.P, pts.P, 1);
    copy(all.Po.empty() ? all.P : all.Po, pts.Po, 1);
    if (all.radius.empty())
        std::fill_n(pts.radius.begin(), count, 0.f);
    else
        copy(all.radius, pts.radius, 1);
    std::copy_n(pts.radius.begin(), count, pts.stRadius.begin());
    if (all.st.empty()) {
        for (int i = 0; i < count; ++i) pts.st[i] = {pts.P[i].x, pts.P[i].y};
    } else {
        copy(all.st, pts.st, 1);
    }
    for (std::size_t v = 0; v < all.primvars.size(); ++v)
        copy(all.primvars[v].values, pts.primvars[v].values, all.primvars[v].components);
}

// The requested outputs of one chunk's points, and their CSV rows.
class ChunkValues {
public:
    explicit ChunkValues(const std::vector<host::OutputRef>& refs)
        : m_refs(refs), m_values(refs.size()) {}

    // Every value 0 for count points: an output that is not produced stays 0.
    void reset(int count) {
        for (std::size_t r = 0; r < m_refs.size(); ++r)
            m_values[r].assign(static_cast<std::size_t>(count) *
                                   static_cast<std::size_t>(host::componentsOf(m_refs[r].type)),
                               0.f);
    }

    void store(int begin, int count, const std::vector<const void*>& results) {
        for (std::size_t r = 0; r < m_refs.size(); ++r) {
            if (!results[r]) continue;
            const int c = host::componentsOf(m_refs[r].type);
            const float* src = static_cast<const float*>(results[r]);
            std::copy(src, src + count * c,
                      m_values[r].begin() + static_cast<std::ptrdiff_t>(begin) * c);
        }
    }

    // One row per point: the passed-through cells, then the values with 9 significant digits
    // (printf's %.9g: enough for every float to read back as itself), formatted in place.
    void appendRows(const PointChunk& chunk, std::size_t passed, RowBuffer& rows) const {
        std::size_t values = 0;
        for (const host::OutputRef& ref : m_refs)
            values += static_cast<std::size_t>(host::componentsOf(ref.type));
        for (int i = 0; i < chunk.count; ++i) {
            const std::string* cells =
                chunk.passedValues.data() + static_cast<std::size_t>(i) * passed;
            std::size_t bound = values * (host::kFloatTextBytes + 1) + 1;
            for (std::size_t c = 0; c < passed; ++c) bound += 2 * cells[c].size() + 3;
            char* out = rows.reserve(bound);
            for (std::size_t c = 0; c < passed; ++c) {
                if (c) *out++ = ',';
                out = writeCsvCell(cells[c], out);
            }
            for (std::size_t r = 0; r < m_refs.size(); ++r) {
                const int c = host::componentsOf(m_refs[r].type);
                const float* v = m_values[r].data() + static_cast<std::ptrdiff_t>(i) * c;
                for (int j = 0; j < c; ++j) {
                    if (r > 0 || j > 0 || passed > 0) *out++ = ',';
                    out += host::writeFloat(v[j], out);
                }
            }
            *out++ = '\n';
            rows.commit(out);
        }
    }

private:
    const std::vector<host::OutputRef>& m_refs;
    std::vector<std::vector<float>> m_values;  // per request, point after point
};

std::string headerLine(const std::vector<std::string>& passedNames,
                       const std::vector<host::OutputRef>& refs) {
    std::string text;
    for (const std::string& col : passedNames) text += (text.empty() ? "" : ",") + csvCell(col);
    for (const host::OutputRef& ref : refs)
        for (const std::string& col : columnsOf(ref))
            text += (text.empty() ? "" : ",") + csvCell(col);
    return text + '\n';
}

// The points file to read ("-" is stdin), opened into file.
std::istream& openPoints(const std::string& path, std::ifstream& file) {
    if (path == "-") return std::cin;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw badInput(path + ": is a folder, expected a points file");
    file.open(path);
    if (!file) throw badInput(path + ": cannot read the points file");
    return file;
}

struct EvalOptions {
    std::string network, points = "-", out = "-", threads, batch = "1024";
    std::vector<std::string> shows, deprecatedOutputs;
    bool json = false;
    SessionOptions session;
};

// The size of the points file when it is a regular file (what progress is measured against),
// else 0.
std::int64_t pointsFileBytes(const std::string& path) {
    if (path == "-") return 0;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

void printSummary(const EvalOptions& o, const std::vector<std::string>& labels, std::int64_t points,
                  const host::RunResult& totals, double seconds) {
    if (!o.json) return;
    nlohmann::ordered_json j;
    j["command"] = "eval";
    j["file"] = o.out == "-" ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(o.out);
    j["points"] = points;
    j["outputs"] = labels;
    j["batches"] = totals.batches;
    j["threads"] = totals.threads;
    j["seconds"] = std::round(seconds * 1000.0) / 1000.0;
    j["warnings"] = warningsSoFar();
    printJsonSummary(j.dump(), o.out == "-");
}

int evaluate(const EvalOptions& o) {
    std::vector<std::string> labels = o.shows;
    if (!o.deprecatedOutputs.empty()) {
        warn("--output is deprecated and will be removed in the next release; use --show");
        labels.insert(labels.end(), o.deprecatedOutputs.begin(), o.deprecatedOutputs.end());
    }
    if (labels.empty()) throw usage("eval: expected at least one --show HANDLE:PARAM");
    host::RunOptions options;
    if (!o.threads.empty() && o.threads != "0")
        options.threads = parsePositiveInt("--threads", o.threads, 1024);
    options.batchSize = parsePositiveInt("--batch", o.batch, 1 << 20);
    options.indirect = o.session.indirect;
    for (const std::string& label : labels)
        if (label.find(':') == std::string::npos || label.front() == ':' || label.back() == ':')
            throw usage("--show expects HANDLE:PARAM, got '" + label + "'");

    CsvOutput out(o.out);  // resolved first, so that an output that cannot be written costs nothing
    SessionOptions session = o.session;
    session.outputs = labels;
    const Session s = openSession(o.network, session);
    std::vector<host::OutputRef> refs;
    for (const std::string& label : labels) {
        const RequestedOutput r = requestOutput(*s.network, label);
        refs.insert(refs.end(), r.refs.begin(), r.refs.end());
    }

    std::ifstream file;
    const std::string source = o.points == "-" ? "<stdin>" : o.points;
    std::size_t maxLine = PointReader::kMaxLineBytes;
    try {
        maxLine = static_cast<std::size_t>(host::limitFromEnvironment(
            "TESSERA_MAX_LINE_BYTES", static_cast<std::int64_t>(maxLine)));
    } catch (const host::Error& e) {
        throw badInput(e.what());
    }
    PointReader reader(openPoints(o.points, file), source, maxLine);

    const host::EvaluationPlan plan(*s.network, refs, s.spaces);
    host::BatchRunner runner(plan, stoppable(options));
    ChunkValues values(refs);
    // The header goes out with the first rows, so that a bad first chunk writes nothing.
    RowBuffer rows(out);
    rows.append(headerLine(reader.passedNames(), refs));
    const int maxPoints = chunkPoints(options, bytesPerPoint(refs, reader.primvarFloats()));
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t fileBytes = pointsFileBytes(o.points);
    ProgressReport progress("eval " + source);
    host::RunResult totals;
    std::int64_t points = 0;
    const std::size_t passed = reader.passedNames().size();
    // Evaluates a chunk and writes its rows.
    const auto evaluateChunk = [&](const PointChunk& chunk) {
        values.reset(chunk.count);
        const auto fill = [&](int begin, int count, host::BatchPoints& pts) {
            fillBatch(chunk.points, begin, count, pts);
        };
        const auto store = [&](int begin, int count, const std::vector<const void*>& results) {
            values.store(begin, count, results);
        };
        const host::RunResult part = runPart(s, runner, chunk.count, fill, store);
        totals.batches += part.batches;
        totals.threads = std::max(totals.threads, part.threads);
        points += chunk.count;
        values.appendRows(chunk, passed, rows);
        rows.flush();  // each chunk's rows out before the next is evaluated
    };
    // Two chunks: this thread reads the next while another evaluates the last and writes its rows,
    // so that reading the text, most of the work for a cheap network, overlaps the rest. What
    // comes out is what one chunk after the other gives: rows in order, and a chunk's failure
    // reported before a bad line in the chunk after it.
    PointChunk chunks[2];
    std::future<void> written;  // the chunk being evaluated and written, if any
    bool workersStarted = false;
    for (int next = 0;; next ^= 1) {
        int count = 0;
        try {
            // The passed-through cells are held as read, so the lines' bytes count too.
            count = reader.read(chunks[next], maxPoints, kChunkBytes / 2);
        } catch (...) {
            if (written.valid()) written.get();
            throw;
        }
        if (written.valid()) written.get();
        if (fileBytes > 0 && file.is_open()) progress.update(file.tellg(), fileBytes);
        if (count == 0) break;
        // The first chunk starts the runner's workers from here, before any thread of this loop:
        // a process allowed one thread fewer runs as it did before the overlap, without it.
        if (!workersStarted) {
            workersStarted = true;
            evaluateChunk(chunks[next]);
            continue;
        }
        try {
            written = std::async(std::launch::async, evaluateChunk, std::cref(chunks[next]));
        } catch (const std::system_error&) {  // no thread to be had: the chunk in its turn here
            evaluateChunk(chunks[next]);
        }
    }
    progress.finish();

    const std::int64_t nonFinite = reader.nonFiniteRows();
    if (nonFinite > 0)
        warn(source + ": " + std::to_string(nonFinite) +
             (nonFinite == 1 ? " row has" : " rows have") + " a nan or inf value");
    finishRun(s);
    warnUnreadOptions(s, o.session);
    rows.flush();  // the header alone when there were no points
    out.finish();
    printSummary(o, labels, points, totals,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

}  // namespace

Command addEvalCommand(CLI::App& app) {
    auto o = std::make_shared<EvalOptions>();
    CLI::App* c = app.add_subcommand(
        "eval", "Evaluates outputs of a network at points read as CSV, and writes CSV.");
    c->footer(std::string("Points: a CSV header, then one row per point. Columns: x,y,z "
                          "(required), radius (default 0),\n"
                          "  s,t (default x, y), ax,ay,az (default x, y, z), pv:NAME or "
                          "pv:NAME.x,.y,.z (primitive\n"
                          "  variables). Any other column (an id, say) is passed through to "
                          "the output, first.\n") +
              kHelpFooter);
    c->add_option("network", o->network, "the network file (RIB subset); - reads stdin")
        ->required()
        ->type_name("NET.rib");
    c->add_option("--show", o->shows,
                  "an output to write, as columns named after it (repeatable; a colour has "
                  ".r,.g,.b, a manifold Q.x,Q.y,Q.z,Qradius)")
        ->type_name("HANDLE:PARAM")
        ->allow_extra_args(false);
    c->add_option("--output", o->deprecatedOutputs, "deprecated spelling of --show")
        ->type_name("HANDLE:PARAM")
        ->allow_extra_args(false)
        ->group("Deprecated");
    c->add_option("--points", o->points, "the points, as CSV; - reads stdin")
        ->type_name("FILE.csv")
        ->capture_default_str();
    c->add_option("-o,--out", o->out, "where the CSV goes; - writes stdout")
        ->type_name("FILE.csv")
        ->capture_default_str();
    c->add_option("--threads", o->threads, "worker threads (default: every core)")->type_name("N");
    c->add_option("--batch", o->batch, "points per shading batch")
        ->type_name("N")
        ->capture_default_str();
    c->add_flag("--json", o->json,
                "prints a summary as one JSON object (on stdout, or on stderr when the CSV goes "
                "to stdout): file, points, outputs, batches, threads, seconds, warnings");
    addSessionOptions(c, &o->session);
    return [o] { return evaluate(*o); };
}

}  // namespace tessera::cli
