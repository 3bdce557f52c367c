// tessera started as a hostile user starts it: in the test's own scratch folder (the Cli fixture
// of cli_support.h), with stdin, stdout and stderr wired as the case needs, its environment
// chosen and its memory capped (setrlimit in the child, never in the test program).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"

namespace hostile {

namespace fs = std::filesystem;

// The sanitizers reserve terabytes of address space for their shadow memory, so a tessera built
// with them cannot start under an address-space cap. There the cases run uncapped: they still
// check their errors and results, and the Release build checks them under their caps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryCaps = false;
#else
constexpr bool kMemoryCaps = true;
#endif

struct Launch {
    std::vector<std::string> args;  // after the program's name
    std::string stdinPath;          // in the scratch folder; empty: an empty file
    int stdoutFd = -1;              // a descriptor of the test's for stdout, or
    bool closeStdout = false;       // stdout closed, or else a file read back into out
    std::vector<std::string> env;   // NAME=VALUE, added to the test's own environment
    rlim_t memoryCap = 0;           // RLIMIT_AS in bytes; 0 for none (see kMemoryCaps)
    int holdFd = -1;                // when set, the child waits until a byte comes on it
    bool fixtures = true;           // --plugin-path with the test plug-ins
};

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

// Starts tessera in dir; returns its process id. Everything the child needs is made before the
// fork, so that the child runs only calls that are safe there.
inline pid_t start(const fs::path& dir, const Launch& l) {
    std::vector<std::string> argv{TESSERA_BINARY};
    argv.insert(argv.end(), l.args.begin(), l.args.end());
    if (l.fixtures) argv.insert(argv.end(), {"--plugin-path", TESSERA_TEST_FIXTURE_DIR});
    std::vector<std::string> env = l.env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);  // the first of a name wins
    std::vector<char*> rawArgs, rawEnv;
    for (std::string& a : argv) rawArgs.push_back(a.data());
    for (std::string& e : env) rawEnv.push_back(e.data());
    rawArgs.push_back(nullptr), rawEnv.push_back(nullptr);
    if (l.stdinPath.empty()) std::ofstream(dir / ".stdin");
    const std::string in = (dir / (l.stdinPath.empty() ? ".stdin" : l.stdinPath)).string();
    const std::string out = (dir / ".stdout").string(), err = (dir / ".stderr").string();
    const std::string folder = dir.string();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (l.holdFd >= 0) {
        char go;
        if (::read(l.holdFd, &go, 1) != 1) _exit(125);
    }
    const int inFd = ::open(in.c_str(), O_RDONLY);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (inFd < 0 || errFd < 0 || ::chdir(folder.c_str()) != 0) _exit(126);
    ::dup2(inFd, 0), ::dup2(errFd, 2);
    if (l.closeStdout) {
        ::close(1);
    } else if (l.stdoutFd >= 0) {
        ::dup2(l.stdoutFd, 1);
    } else {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(outFd, 1);
    }
    if (kMemoryCaps && l.memoryCap > 0) {
        const rlimit cap{l.memoryCap, l.memoryCap};
        ::setrlimit(RLIMIT_AS, &cap);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(rawArgs[0], rawArgs.data(), rawEnv.data());
    _exit(127);
}

inline int wait(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

inline Outcome run(const fs::path& dir, const Launch& l) {
    Outcome o;
    o.status = wait(start(dir, l));
    o.err = cli::slurp(dir / ".stderr");
    if (l.stdoutFd < 0 && !l.closeStdout) o.out = cli::slurp(dir / ".stdout");
    return o;
}

// A whitespace-separated command line as arguments (no quoting needed in these tests).
inline std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// True when text has no control character but the newline that ends each line.
inline bool printableLines(const std::string& text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
    }
    return true;
}

}  // namespace hostile
