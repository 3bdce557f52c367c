// Signals in the phases a run cannot stop by itself between two nodes: while the texture maker
// writes a .tx bake, and inside one node's long batch. tessera ends with 128 + the signal and
// leaves no file, after one signal or two.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "cli_support.h"

using cli::Cli;
namespace fs = cli::fs;

namespace {

// tessera started in the background in folder dir, its stderr kept, so that a test can signal it.
class Started {
public:
    Started(const fs::path& dir, std::vector<std::string> args) : m_err(dir / ".started-err") {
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
    int wait() {
        int raw = 0;
        ::waitpid(m_pid, &raw, 0);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    std::string err() const { return cli::slurp(m_err); }

private:
    pid_t m_pid = -1;
    fs::path m_err;
};

// Waits up to two minutes for pred to hold.
template <class Pred>
bool eventually(const Pred& pred) {
    for (int k = 0; k < 12000; ++k) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The files in dir other than the test's own (the network and the kept stderr).
std::vector<std::string> leftBehind(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "net.rib" && name.rfind(".started", 0) != 0 && name[0] != '.')
            names.push_back(name);
        if (name[0] == '.' && name.find(".tmp") != std::string::npos) names.push_back(name);
    }
    return names;
}

// Whether the texture maker has begun writing the bake: its file made from the bake's hidden
// temporary name (".big.tmpPID.<n>.temp.tx").
bool makingTheTexture(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".temp.tx") != std::string::npos) return true;
    return false;
}

const char* kCells = "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [8]\n";

class HostileInterrupts : public Cli {};

}  // namespace

// One signal and two, while a 4096 x 4096 bake is being made into a texture (seconds, in
// OpenImageIO's texture maker, which no flag stops): tessera ends with 130 and one line, and
// neither the texture nor any temporary file is left.
TEST_F(HostileInterrupts, AnInterruptWhileTheTextureIsMadeLeavesNothing) {
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(signals);
        write("net.rib", kCells);
        Started r(dir, {"render", "net.rib", "-o", "big.tx", "--size", "4096x4096"});
        ASSERT_TRUE(eventually([&] { return makingTheTexture(dir); }));
        for (int k = 0; k < signals; ++k) r.signal(SIGINT);
        EXPECT_EQ(r.wait(), 130);
        EXPECT_EQ(r.err(), "tessera: interrupted by SIGINT\n");
        EXPECT_EQ(leftBehind(dir), std::vector<std::string>{});
    }
}

// SIGTERM inside one node's batch of 1,048,576 points that runs for minutes (256 fractal layers
// of 256 ridged octaves each): the node cannot be stopped midway, so tessera ends by itself
// shortly after the signal, with 143 and one line, and leaves no file.
TEST_F(HostileInterrupts, AnInterruptInsideALongNodeEndsTheRun) {
    write("net.rib",
          "Pattern \"qnRidgedMFFractalizer\" \"r\" \"int octaves\" [256] \"int fracLayers\" "
          "[256]\n");
    Started r(dir, {"render", "net.rib", "-o", "long.exr", "--size", "1024x1024", "--batch",
                    "1048576", "--threads", "1"});
    ASSERT_TRUE(eventually([&] { return r.catches(SIGTERM); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the node's batch
    r.signal(SIGTERM);
    EXPECT_EQ(r.wait(), 143);
    EXPECT_EQ(r.err(), "tessera: interrupted by SIGTERM\n");
    EXPECT_EQ(leftBehind(dir), std::vector<std::string>{});
}
