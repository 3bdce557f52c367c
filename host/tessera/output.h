// Where tessera's outputs go, and how they get there safely. A regular file (or a name that does
// not exist yet) is replaced whole or not at all: written to a new temporary file beside it and
// renamed over it. A symbolic link is followed, and the file it names is replaced that way in its
// own folder, so the link stays. A character or block device or a FIFO is written into as it
// stands: replacing it would destroy it, and a FIFO's reader would get nothing. Anything else
// (a folder, a socket) is refused. stdout is written unbuffered, every write checked.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "command_line.h"

namespace tessera::cli {

// Thrown when the reader of stdout or of a FIFO has gone away (EPIPE). main() ends tessera by
// SIGPIPE, as a program without this check would end, once the destructors have removed every
// temporary file.
struct BrokenPipe : Failure {
    explicit BrokenPipe(const std::string& name) : Failure(141, name + ": the reader went away") {}
};

// What an output path names, resolved before anything is written.
struct OutputTarget {
    enum Kind { Stdout, Stream, File };
    Kind kind = File;
    std::string name;  // as the user gave it, for messages
    std::string path;  // the file written: for a symbolic link, the file it names
};

// "-" is stdout. Failure(1) for a folder, a socket, a link that loops, a missing or read-only
// folder (for a file) or a device or FIFO that cannot be written.
OutputTarget resolveOutput(const std::string& path);

// Opens a device or FIFO for writing (a FIFO waits for its reader); the descriptor, or Failure(1).
int openStream(const OutputTarget& target);

// A new file made with O_EXCL and mode 0600 under an unpredictable name, removed again unless
// commit() puts it in place.
class ScratchFileGuard;

class TempFile {
public:
    // In folder (the working folder when empty), named prefix + six random characters + suffix.
    TempFile(const std::string& folder, const std::string& prefix, const std::string& suffix);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // Closes the descriptor; false (errno set) when the system reports a failed write there.
    bool close();
    // Gives the file the mode a newly created file gets (0666 less the umask) and renames it over
    // target; Failure(1) naming what and why when it cannot.
    void commit(const std::string& target, const std::string& what);

private:
    std::string m_path;
    int m_fd = -1;
    bool m_committed = false;
    std::unique_ptr<ScratchFileGuard> m_guard;  // removes it, should a signal end tessera early
};

// A TempFile beside target ("." + target's stem + ".tmpXXXXXX" + its extension), the extension
// kept so that image writers pick the same format.
TempFile temporaryBeside(const std::string& target);

// Writes all bytes, retrying short writes and interrupted calls; Failure(1) "cannot write NAME:
// reason", or BrokenPipe.
void writeAll(int fd, const char* data, std::size_t size, const std::string& name);

// stdout: every write checked; finishStdout() flushes and closes it, so that a failure the
// system reports only then (a full disk, a closed descriptor) is still an error.
void writeStdout(std::string_view text);
void finishStdout();

// Called first in main(): a closed stdin, stdout or stderr is given a descriptor that fails every
// write, so that a file opened later never takes its number, and SIGPIPE is ignored so that a
// reader going away is an error tessera can clean up after (see BrokenPipe).
void guardStandardStreams();

// The umask tessera started with, read once in guardStandardStreams().
mode_t startingUmask();

}  // namespace tessera::cli
