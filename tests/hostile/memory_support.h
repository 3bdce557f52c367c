// Running the built tessera under a memory cap: setrlimit(RLIMIT_AS) in the child between fork
// and exec, so that the cap binds the command alone.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace hostile {

// Address-space caps cannot bind a program built with a sanitizer, which reserves terabytes of
// shadow memory.
inline bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// tessera run in folder dir with args and at most capBytes of address space: its exit status
// (128 + the signal that killed it), stdout and stderr.
inline cli::Result runCapped(const cli::fs::path& dir, std::vector<std::string> args,
                             std::size_t capBytes) {
    std::vector<std::string> argv{TESSERA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const std::string out = (dir / ".capped-out").string(), err = (dir / ".capped-err").string();
    const std::string folder = dir.string();
    const pid_t pid = fork();
    if (pid == 0) {  // only calls that are safe between fork and exec
        const rlimit cap{capBytes, capBytes};
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::chdir(folder.c_str()) != 0 || ::setrlimit(RLIMIT_AS, &cap) != 0)
            _exit(126);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    cli::Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = cli::slurp(out);
    r.err = cli::slurp(err);
    return r;
}

inline constexpr std::size_t kGiB = std::size_t(1) << 30;

}  // namespace hostile
