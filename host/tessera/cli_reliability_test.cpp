// tessera under hostile input: networks too deep for any stack, layer loops that never end,
// signals in the middle of a write, numbers no one meant, folders where files belong.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cli_support.h"

using namespace cli;

namespace {

// n gray-cell nodes, each one's frequency connected to the previous one's value.
std::string chain(int n) {
    std::string text = "Pattern \"qnGrayCells\" \"n0\" \"float frequency\" [4]\n";
    for (int k = 1; k < n; ++k)
        text += "Pattern \"qnGrayCells\" \"n" + std::to_string(k) +
                "\" \"reference float frequency\" [\"n" + std::to_string(k - 1) + ":resultF\"]\n";
    return text;
}

// A network whose render does not end for minutes: three qnFractalizers of 256 layers each (the
// most a count may ask for) layered inside each other, so every batch evaluates the gray cells
// 256^3 = 16.7 million times.
const char* kEndlessLayers =
    "Pattern \"qnFractalizerManifold\" \"m\"\n"
    "Pattern \"qnGrayCells\" \"g\" \"reference struct manifold\" [\"m:result\"]\n"
    "Pattern \"qnFractalizer\" \"f0\" \"reference color input\" [\"g:resultRGB\"] "
    "\"int layers\" [256]\n"
    "Pattern \"qnFractalizer\" \"f1\" \"reference color input\" [\"f0:resultRGB\"] "
    "\"int layers\" [256]\n"
    "Pattern \"qnFractalizer\" \"f\" \"reference color input\" [\"f1:resultRGB\"] "
    "\"int layers\" [256]\n";

// tessera started in the background in the scratch folder, so that a test can signal it.
class Running {
public:
    Running(const fs::path& dir, const std::vector<std::string>& args) : m_err(dir / ".stderr") {
        std::vector<std::string> argv{TESSERA_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        const std::string err = m_err.string(), folder = dir.string();
        m_pid = fork();
        if (m_pid == 0) {  // only calls that are safe between fork and exec
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::chdir(folder.c_str()) != 0) _exit(126);
            ::dup2(fd, 2);
            ::dup2(fd, 1);
            ::execv(raw[0], raw.data());
            _exit(127);
        }
    }
    void signal(int sig) const { ::kill(m_pid, sig); }
    // True once the program has installed its handler for sig (its SigCgt mask in /proc).
    bool catches(int sig) const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
        return false;
    }
    // The exit status, or 128 + the signal that killed it.
    int wait() {
        int raw = 0;
        ::waitpid(m_pid, &raw, 0);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    std::string err() const { return slurp(m_err); }

private:
    pid_t m_pid = -1;
    fs::path m_err;
};

// Waits up to a minute for pred to hold.
template <class Pred>
bool eventually(const Pred& pred) {
    for (int k = 0; k < 6000; ++k) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool hasTemporaryFile(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
    return false;
}

}  // namespace

// Evaluation recurses once per node of a chain. The deepest chain the host accepts renders on
// every worker's stack; one node more is refused when the network is built, naming the chain.
TEST_F(Cli, NetworkDepthIsBoundedAndTheBoundRenders) {
    write("deep.rib", chain(10000));
    const Result ok = run("render deep.rib -o deep.png --size 8x8 --threads 2");
    EXPECT_EQ(ok.status, 0) << ok.err;

    write("deeper.rib", chain(10001));
    const Result refused = run("render deeper.rib -o deeper.png --size 8x8");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "tessera: deeper.rib: the network is 10001 nodes deep, from 'n10000' up to 'n0'; "
              "at most 10000 connected nodes can be chained\n");
}

// SIGINT while the image is being written: the writer stops, the hidden temporary file is
// removed, and tessera exits 130 with one line.
TEST_F(Cli, AnInterruptDuringTheWriteLeavesNoFile) {
    write("net.rib", "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [8]\n");
    // Quiet: on a loaded machine the render may pass 10 s, and its progress lines are not the
    // point here.
    Running r(dir, {"render", "net.rib", "-o", "big.exr", "--size", "8192x8192", "--quiet"});
    ASSERT_TRUE(eventually([&] { return hasTemporaryFile(dir); }));
    r.signal(SIGINT);
    EXPECT_EQ(r.wait(), 130);
    EXPECT_EQ(r.err(), "tessera: interrupted by SIGINT\n");
    EXPECT_TRUE(userFiles().empty()) << "a file was left behind";
    EXPECT_FALSE(hasTemporaryFile(dir));
}

// SIGTERM during a layer loop that would run for minutes: the workers stop at their next node, in
// the middle of the batch, and tessera exits 143.
TEST_F(Cli, TerminatingAnEndlessLayerLoopStopsIt) {
    write("net.rib", kEndlessLayers);
    Running r(dir, {"render", "net.rib", "-o", "x.png", "--size", "64x64", "--threads", "2"});
    ASSERT_TRUE(eventually([&] { return r.catches(SIGTERM); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the layer loop
    r.signal(SIGTERM);
    EXPECT_EQ(r.wait(), 143);
    EXPECT_EQ(r.err(), "tessera: interrupted by SIGTERM\n");
    EXPECT_TRUE(userFiles().empty());
}

// An upstream node that fails inside the fractalizer's layer loop ends the run with status 3;
// the fractalizer says in which layer its input failed.
TEST_F(Cli, AFailureInsideTheLayerLoopEndsTheRun) {
    write("net.rib",
          "Pattern \"testProbe\" \"probe\" \"int status\" [5] \"int failFromCall\" [2]\n"
          "Pattern \"qnFractalizer\" \"f\" \"reference color input\" [\"probe:resultRGB\"] "
          "\"int layers\" [1000000000]\n");
    const Result r = run("render net.rib -o x.png --size 16x16 --threads 1");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("qnFractalizer: the network connected to 'input' failed in layer 1"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tessera: node 'probe' (testProbe) returned status 5"), std::string::npos)
        << r.err;
    EXPECT_TRUE(userFiles().empty());
}

// Probe points may be non-finite on purpose; they are evaluated, with one warning counting them.
TEST_F(Cli, NonFinitePointsAreEvaluatedWithOneWarning) {
    write("net.rib", "Pattern \"testProbe\" \"p\" \"float value\" [0.5]\n");
    const Result r = run("eval net.rib --show p:resultF", "x,y,z\nnan,2,3\n1,2,3\n-inf,0,INF\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tessera: warning: <stdin>: 2 rows have a nan or inf value\n");
    // No "probe" primitive variable: -1 filled, plus the value 0.5.
    EXPECT_EQ(r.out, "p:resultF\n-0.5\n-0.5\n-0.5\n");
}

// eval writes a file a chunk at a time, yet whole or not at all: a fault met after the first
// chunks (64 points each at --batch 1) were written removes the hidden temporary file and names
// what went wrong in one line.
TEST_F(Cli, EvalFailingAfterTheFirstChunksLeavesNoFile) {
    write("net.rib", "Pattern \"testProbe\" \"p\"\n");
    std::string good = "x,y,z\n";
    for (int k = 0; k < 1000; ++k) good += std::to_string(k) + ",0,0\n";  // lines 2 to 1001
    struct Case {
        const char* what;
        std::string network, rows, message;
    };
    const std::string probe = "Pattern \"testProbe\" \"p\"";
    const Case cases[] = {
        {"not a number", probe, "1,two,3\n",
         "tessera: <stdin>:1002: column 'y': 'two' is not a number (expected decimal or "
         "scientific notation, such as 0.5, -2 or 1e-3)\n"},
        {"ragged row", probe, "1,2,3\n\n1,2\n", "tessera: <stdin>:1004: 2 values, expected 3\n"},
        // The probe fails from its 100th batch, in the second chunk.
        {"node failure", probe + " \"int status\" 5 \"int failFromCall\" 100", "",
         "testProbe: failing with status 5\ntessera: node 'p' (testProbe) returned status 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("net.rib", c.network + "\n");
        const Result r =
            run("eval net.rib --show p:resultF --batch 1 --threads 1 -o values.csv", good + c.rows);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(dir / "values.csv"));
        EXPECT_FALSE(hasTemporaryFile(dir));
    }
}

// eval reads the next chunk while the last one is evaluated, yet reports what one chunk after the
// other would: a node that fails in one chunk, not the bad line of the chunk after it, and on a
// stream the rows of the chunks before the failing one and none of its own.
TEST_F(Cli, EvalReportsAChunksFailureBeforeABadLineInTheNext) {
    // At --batch 1 --threads 1 a chunk is 64 points, so the probe's 100th batch is point 100, in
    // the second chunk (points 65 to 128). Line 1 is the header and point k is on line k + 1: the
    // bad row, point 131, lies in the third chunk (points 129 to 192).
    write("net.rib", "Pattern \"testProbe\" \"p\" \"int status\" 5 \"int failFromCall\" 100\n");
    std::string rows = "x,y,z\n";
    for (int k = 1; k <= 130; ++k) rows += std::to_string(k) + ",0,0\n";
    rows += "1,two,3\n";
    const std::string failure =
        "testProbe: failing with status 5\ntessera: node 'p' (testProbe) returned status 5\n";

    const Result file =
        run("eval net.rib --show p:resultF --batch 1 --threads 1 -o values.csv", rows);
    EXPECT_NE(file.status, 0);
    EXPECT_EQ(file.err, failure);
    EXPECT_FALSE(fs::exists(dir / "values.csv"));

    const Result stream = run("eval net.rib --show p:resultF --batch 1 --threads 1", rows);
    EXPECT_NE(stream.status, 0);
    EXPECT_EQ(stream.err, failure);
    // The header and the first chunk's 64 rows.
    EXPECT_EQ(std::count(stream.out.begin(), stream.out.end(), '\n'), 65);
}

// SIGINT while eval streams points from a pipe: the rows written so far are in the temporary
// file, which the interrupt removes; tessera exits 130 with one line.
TEST_F(Cli, AnInterruptDuringAStreamingEvalLeavesNoFile) {
    write("net.rib", "Pattern \"testProbe\" \"p\"\n");
    const fs::path pipe = dir / "points.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Running r(dir, {"eval", "net.rib", "--show", "p:resultF", "--points", "points.pipe", "-o",
                    "values.csv", "--batch", "1", "--threads", "1", "--plugin-path",
                    TESSERA_TEST_FIXTURE_DIR});
    int fd = -1;  // opened without blocking, so that a tessera that never reads fails the test
    ASSERT_TRUE(
        eventually([&] { return (fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    ::fcntl(fd, F_SETFL, 0);
    std::string rows = "x,y,z\n";
    for (int k = 0; k < 1000; ++k) rows += std::to_string(k) + ",0,0\n";
    ASSERT_EQ(::write(fd, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    // The input is still open, so a file appears only if eval writes before the input ends.
    const bool streaming = eventually([&] { return hasTemporaryFile(dir); });
    r.signal(SIGINT);
    ::close(fd);
    EXPECT_TRUE(streaming) << "no rows were written before the input ended";
    EXPECT_EQ(r.wait(), 130);
    EXPECT_EQ(r.err(), "tessera: interrupted by SIGINT\n");
    EXPECT_FALSE(fs::exists(dir / "values.csv"));
    EXPECT_FALSE(hasTemporaryFile(dir));
}

// Only files that load as pattern plug-ins are node types; a file of random bytes named like
// one is named in a warning and left out.
TEST_F(Cli, NodesListsOnlyLoadablePlugins) {
    fs::create_directories(dir / "plugins");
    std::ofstream(dir / "plugins" / "qnBogus.so") << "not a library";
    const Result r = run("nodes --plugin-path plugins");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("qnBogus"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("qnGrayCells\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tessera: warning: skipped "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("qnBogus.so"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}
