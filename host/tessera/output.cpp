#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "interrupts.h"

namespace tessera::cli {

namespace fs = std::filesystem;

namespace {

mode_t g_umask = 022;

// Symbolic links followed at most, as the system does before ELOOP.
constexpr int kMaxLinks = 40;

Failure cannotWrite(const std::string& name, const std::string& why) {
    return badInput("cannot write '" + name + "': " + why);
}

// The kind of what path names once every symbolic link is followed; path becomes the file at
// the end of the links. False when nothing is there (a new file, or a link to a new file).
bool followLinks(const std::string& name, fs::path& path, struct stat& st) {
    for (int hops = 0;; ++hops) {
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return false;
            throw cannotWrite(name, std::strerror(errno));
        }
        if (!S_ISLNK(st.st_mode)) return true;
        if (hops == kMaxLinks) throw cannotWrite(name, "too many levels of symbolic links");
        std::error_code ec;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) throw cannotWrite(name, ec.message());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

void checkFolder(const std::string& name, const fs::path& file) {
    const fs::path dir = file.parent_path();
    std::error_code ec;
    if (!dir.empty() && !fs::is_directory(dir, ec))
        throw cannotWrite(name, "no folder '" + dir.string() + "'");
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK) != 0)
        throw cannotWrite(name, "the folder is not writable");
}

}  // namespace

OutputTarget resolveOutput(const std::string& name) {
    OutputTarget t;
    t.name = name;
    if (name == "-") {
        t.kind = OutputTarget::Stdout;
        return t;
    }
    fs::path path = name;
    struct stat st {};
    const bool exists = followLinks(name, path, st);
    t.path = path.string();
    if (exists && S_ISDIR(st.st_mode)) throw cannotWrite(name, "it is a folder");
    if (exists && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode))) {
        if (::access(t.path.c_str(), W_OK) != 0) throw cannotWrite(name, std::strerror(errno));
        t.kind = OutputTarget::Stream;
        return t;
    }
    if (exists && !S_ISREG(st.st_mode))
        throw cannotWrite(name, "it is neither a regular file, a device nor a FIFO");
    checkFolder(name, path);
    t.kind = OutputTarget::File;
    return t;
}

int openStream(const OutputTarget& target) {
    int fd;
    do fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) throw cannotWrite(target.name, std::strerror(errno));
    return fd;
}

TempFile::TempFile(const std::string& folder, const std::string& prefix,
                   const std::string& suffix) {
    std::string pattern = (folder.empty() ? "" : folder + "/") + prefix + "XXXXXX" + suffix;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkostemps: O_EXCL and mode 0600, so that nothing planted under the name is ever written.
    m_fd = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (m_fd < 0)
        throw badInput("cannot make a temporary file in '" +
                       (folder.empty() ? std::string(".") : folder) + "': " + std::strerror(errno));
    m_path = buffer.data();
    // A texture's writer makes files of its own from the name ("NAME.<n>.temp.tx"): they go too.
    m_guard = std::make_unique<ScratchFileGuard>(m_path, suffix == ".tx");
}

TempFile::~TempFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_committed) ::unlink(m_path.c_str());
}

bool TempFile::close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
}

void TempFile::commit(const std::string& target, const std::string& what) {
    // The file replaces target with the permissions a file created there directly would have.
    if (::chmod(m_path.c_str(), 0666 & ~startingUmask()) != 0 ||
        ::rename(m_path.c_str(), target.c_str()) != 0)
        throw cannotWrite(what, std::strerror(errno));
    m_committed = true;
}

TempFile temporaryBeside(const std::string& target) {
    const fs::path p(target);
    return TempFile(p.parent_path().string(), "." + p.stem().string() + ".tmp",
                    p.extension().string());
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& name) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) throw BrokenPipe(name);
        if (n <= 0) throw badInput("cannot write " + name + ": " + std::strerror(errno));
        data += n, size -= static_cast<std::size_t>(n);
    }
}

void writeStdout(std::string_view text) {
    writeAll(STDOUT_FILENO, text.data(), text.size(), "stdout");
}

void finishStdout() {
    // Anything a library printed through stdio goes out first.
    if (std::fflush(stdout) != 0) {
        if (errno == EPIPE) throw BrokenPipe("stdout");
        throw badInput(std::string("cannot write stdout: ") + std::strerror(errno));
    }
    if (::close(STDOUT_FILENO) != 0 && errno != EINTR)
        throw badInput(std::string("cannot write stdout: ") + std::strerror(errno));
}

void guardStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // Read-only, so that writing to a closed stdout or stderr fails as it would have.
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0 && null != fd) ::dup2(null, fd), ::close(null);
        }
    std::signal(SIGPIPE, SIG_IGN);
    g_umask = ::umask(022);
    ::umask(g_umask);
}

mode_t startingUmask() { return g_umask; }

}  // namespace tessera::cli
