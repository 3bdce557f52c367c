// tessera's inputs and outputs under hostile use: outputs that are devices, FIFOs, links or
// sockets; temporary names planted in advance; readers that go away; stdout that cannot be
// written; points files with endless lines, quotes, tabs and byte order marks; names with
// control characters.
#include <poll.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <chrono>
#include <thread>

#include "hostile_support.h"

using namespace cli;
using hostile::Launch;
using hostile::words;

namespace {

const char* const kCells = "Pattern \"qnGrayCells\" \"g\" \"float frequency\" [8]\n";

// The commands that write a file: a render, a bake (a tiled texture) and an eval. Each writes
// less than a pipe holds (64 KB), so a FIFO needs no reader running at the same time.
struct Writer {
    const char* what;
    std::string args;  // with OUT where the output goes
    std::string input;
    const char* magic;  // how its output begins
};
const Writer kWriters[] = {
    {"render png", "render net.rib --size 16x16 -o OUT", "", "\x89PNG"},
    {"bake tx", "render net.rib --size 16x16 -o OUT", "", "II*"},  // little-endian TIFF
    {"eval csv", "eval net.rib --show g:resultF -o OUT", "x,y,z\n0.5,0.5,0\n", "g:resultF\n"},
};
const char* const kNames[] = {"out.png", "out.tx", "out.csv"};

std::vector<std::string> argsFor(const Writer& w, const std::string& out) {
    std::vector<std::string> a = words(w.args);
    for (std::string& s : a)
        if (s == "OUT") s = out;
    return a;
}

// The files of the folder whose names hold ".tmp": a writer's temporaries.
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

std::string readAll(int fd) {
    std::string text;
    char block[4096];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) text.append(block, std::size_t(n));
    return text;
}

class Io : public Cli {
protected:
    hostile::Outcome launch(const Launch& l) { return hostile::run(dir, l); }
    Launch writerLaunch(const Writer& w, const std::string& out) {
        write("net.rib", kCells);
        write("points.csv", w.input);
        Launch l;
        l.args = argsFor(w, out);
        l.stdinPath = "points.csv";
        return l;
    }
};

}  // namespace

// A device node is written into and stays a device: a character device with the null device's
// numbers (1, 3), made in the test's own folder. Replacing it, as a rename would, leaves a
// regular file in its place.
TEST_F(Io, DeviceNodesAreWrittenInPlace) {
    for (std::size_t k = 0; k < std::size(kWriters); ++k) {
        SCOPED_TRACE(kWriters[k].what);
        const fs::path node = dir / kNames[k];
        if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            GTEST_SKIP() << "making a device node needs root: " << std::strerror(errno);
        const hostile::Outcome r = launch(writerLaunch(kWriters[k], kNames[k]));
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
        EXPECT_TRUE(temporaries(dir).empty());
    }
}

// A FIFO is written into, and its reader (the test, holding it open) gets the whole output.
TEST_F(Io, FifosAreWrittenInPlaceForTheirReader) {
    for (std::size_t k = 0; k < std::size(kWriters); ++k) {
        SCOPED_TRACE(kWriters[k].what);
        const fs::path fifo = dir / kNames[k];
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const hostile::Outcome r = launch(writerLaunch(kWriters[k], kNames[k]));
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string got = readAll(reader);
        ::close(reader);
        EXPECT_EQ(got.rfind(kWriters[k].magic, 0), 0u)
            << "the reader got " << got.size() << " bytes";
        struct stat st {};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
        EXPECT_TRUE(temporaries(dir).empty());
        fs::remove(fifo);
    }
}

// A symbolic link stays a link; the file it names, in another folder, is replaced whole by a new
// file (a new inode: written beside it and renamed, not rewritten in place through the link).
TEST_F(Io, SymbolicLinksAreFollowedAndTheirFileReplacedWhole) {
    fs::create_directories(dir / "store");
    for (std::size_t k = 0; k < std::size(kWriters); ++k) {
        SCOPED_TRACE(kWriters[k].what);
        const fs::path target = dir / "store" / (std::string("real-") + kNames[k]);
        std::ofstream(target) << "old contents";
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        fs::create_symlink(fs::path("store") / target.filename(), dir / kNames[k]);
        const hostile::Outcome r = launch(writerLaunch(kWriters[k], kNames[k]));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(dir / kNames[k])) << "the link was replaced";
        EXPECT_EQ(slurp(target).rfind(kWriters[k].magic, 0), 0u);
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced whole";
        EXPECT_TRUE(temporaries(dir).empty());
        EXPECT_TRUE(temporaries(dir / "store").empty());
    }
}

// A folder (also behind a link) or a socket is not a place for an image or rows: refused before
// anything runs, and left as it is.
TEST_F(Io, OtherOutputsThatAreNotRegularFilesAreRefused) {
    fs::create_directories(dir / "folder.png");
    fs::create_symlink("folder.png", dir / "linked.csv");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = (dir / "sock.tx").string();
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct Case {
        std::size_t writer;
        const char* out;
        const char* message;
    };
    const Case cases[] = {
        {0, "folder.png", "tessera: cannot write 'folder.png': it is a folder\n"},
        {2, "linked.csv", "tessera: cannot write 'linked.csv': it is a folder\n"},
        {1, "sock.tx",
         "tessera: cannot write 'sock.tx': it is neither a regular file, a device nor a FIFO\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const hostile::Outcome r = launch(writerLaunch(kWriters[c.writer], c.out));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder.png"));
    EXPECT_TRUE(fs::is_empty(dir / "folder.png"));
    EXPECT_TRUE(fs::is_socket(dir / "sock.tx"));
    ::close(sock);
}

// Every temporary file gets a name no one can guess: links planted in advance at the names the
// process id would give (tessera-stdout-PID.png in the temporary folder, .out.tmpPID.png beside a
// render, out.csv.tmpPID beside an eval's rows) are left alone, and so is the file they name.
// The child waits until they are planted: only then is its id known.
TEST_F(Io, PlantedLinksAtTemporaryNamesAreNotFollowed) {
    write("net.rib", kCells);
    write("points.csv", "x,y,z\n0.5,0.5,0\n");
    fs::create_directories(dir / "tmp");
    const std::string victim = (dir / "victim").string();
    struct Case {
        const char* what;
        std::string args;
        std::vector<std::string> planted;  // with PID for the child's id
    };
    const Case cases[] = {
        {"render to stdout",
         "render net.rib --size 16x16 -o -",
         {"tmp/tessera-stdout-PID.png", "tmp/.tessera-stdout-PID.tmpPID.png"}},
        {"render to a file", "render net.rib --size 16x16 -o out.png", {".out.tmpPID.png"}},
        {"eval to a file", "eval net.rib --show g:resultF -o out.csv", {"out.csv.tmpPID"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim) << "precious";
        int hold[2];
        ASSERT_EQ(::pipe(hold), 0);
        Launch l;
        l.args = words(c.args);
        l.stdinPath = "points.csv";
        l.env = {"TMPDIR=" + (dir / "tmp").string()};
        l.holdFd = hold[0];
        const pid_t pid = hostile::start(dir, l);
        std::vector<fs::path> links;
        for (std::string name : c.planted) {
            for (std::size_t at; (at = name.find("PID")) != std::string::npos;)
                name.replace(at, 3, std::to_string(pid));
            links.push_back(dir / name);
            fs::create_symlink(victim, links.back());
        }
        ASSERT_EQ(::write(hold[1], "g", 1), 1);
        ::close(hold[0]), ::close(hold[1]);
        EXPECT_EQ(hostile::wait(pid), 0) << slurp(dir / ".stderr");
        EXPECT_EQ(slurp(victim), "precious");
        for (const fs::path& link : links) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            fs::remove(link);
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// The rows of an eval stream into a temporary file that only its owner can read or write (mode
// 0600); the finished file gets the mode a new file gets under the caller's umask.
TEST_F(Io, TemporaryFilesArePrivateUntilTheyAreInPlace) {
    write("net.rib", kCells);
    ASSERT_EQ(::mkfifo((dir / "points.pipe").c_str(), 0600), 0);
    Launch l;
    l.args = words(
        "eval net.rib --show g:resultF --points points.pipe -o out.csv --batch 1 "
        "--threads 1");
    const pid_t pid = hostile::start(dir, l);
    int feed = -1;  // opened without blocking, so that a tessera that never reads fails the test
    for (int k = 0; k < 6000 && feed < 0; ++k)
        if ((feed = ::open((dir / "points.pipe").c_str(), O_WRONLY | O_NONBLOCK)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(feed, 0);
    ::fcntl(feed, F_SETFL, 0);
    std::string rows = "x,y,z\n";
    for (int k = 0; k < 200; ++k) rows += std::to_string(k) + ",0,0\n";
    ASSERT_EQ(::write(feed, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    // The input stays open: the temporary file exists until it ends.
    std::vector<std::string> tmp;
    for (int k = 0; k < 6000 && tmp.empty(); ++k) {
        tmp = temporaries(dir);
        if (tmp.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    struct stat st {};
    const bool seen = tmp.size() == 1 && ::stat((dir / tmp[0]).c_str(), &st) == 0;
    ::close(feed);
    EXPECT_EQ(hostile::wait(pid), 0) << slurp(dir / ".stderr");
    ASSERT_TRUE(seen) << "no temporary file while the rows streamed";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat done {};
    ASSERT_EQ(::stat((dir / "out.csv").c_str(), &done), 0);
    EXPECT_EQ(done.st_mode & 07777, 0666u & ~mask);
}

// The reader of stdout goes away before the image comes: tessera ends as SIGPIPE ends a program
// (status 141), and leaves nothing in the temporary folder: not the texture or TIFF it made there
// for stdout, nor an image.
TEST_F(Io, AReaderGoingAwayLeavesNoScratchFile) {
    write("net.rib", kCells);
    fs::create_directories(dir / "tmp");
    for (const char* format : {"tx", "tif", "png", "exr"}) {
        SCOPED_TRACE(format);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        ::close(out[0]);  // no reader at all
        Launch l;
        l.args = words(std::string("render net.rib --size 64x64 -o - --format ") + format);
        l.env = {"TMPDIR=" + (dir / "tmp").string()};
        l.stdoutFd = out[1];
        const hostile::Outcome r = launch(l);
        ::close(out[1]);
        EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }
}

// Every command that writes to stdout checks each write and the final flush and close: a full
// device (the system's existing /dev/full, only written to) and a closed stdout fail with
// status 1 and the reason, never "success".
TEST_F(Io, StdoutThatCannotBeWrittenIsAnError) {
    write("net.rib", kCells);
    write("points.csv", "x,y,z\n0.5,0.5,0\n");
    const char* const commands[] = {
        "eval net.rib --show g:resultF",
        "render net.rib --size 16x16 -o -",
        "nodes",
        "info qnGrayCells",
        "networks net.rib",
    };
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        Launch l;
        l.args = words(command);
        l.fixtures = std::string(command).rfind("networks", 0) != 0;  // it takes no plug-ins
        l.stdinPath = "points.csv";
        l.stdoutFd = full;
        const hostile::Outcome onFull = launch(l);
        EXPECT_EQ(onFull.status, 1);
        EXPECT_EQ(onFull.err, "tessera: cannot write stdout: No space left on device\n");
        l.stdoutFd = -1;
        l.closeStdout = true;
        const hostile::Outcome closed = launch(l);
        EXPECT_EQ(closed.status, 1);
        EXPECT_EQ(closed.err, "tessera: cannot write stdout: Bad file descriptor\n");
    }
    ::close(full);
}

// eval's chunks are bounded in bytes whatever --threads and --batch say: 1024 threads and
// batches of 2^20 points would hold the whole input (3,000,000 rows: at 40 bytes of geometry, 4
// of value and some 12 of text a point, 170 MB before the vectors' growth) in one chunk, and run
// it as three batches of 2^20 points on three workers, which needs some 950 MB of address
// space. Bounded, one worker runs chunks of some 500,000 points in some 560 MB: a 768 MiB cap
// lies between the two.
TEST_F(Io, EvalChunksAreBoundedInBytes) {
    write("net.rib", kCells);
    {
        std::ofstream points(dir / "points.csv");
        points << "x,y,z\n";
        for (int k = 0; k < 3000000; ++k) points << "0.5,0.5,0\n";
    }
    Launch l;
    l.args = words("eval net.rib --show g:resultF --threads 1024 --batch 1048576 -o out.csv");
    l.stdinPath = "points.csv";
    l.memoryCap = rlim_t(768) << 20;
    const hostile::Outcome r = launch(l);
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream out(dir / "out.csv");
    std::size_t rows = 0;
    for (std::string line; std::getline(out, line);) ++rows;
    EXPECT_EQ(rows, 3000001u);  // the header and every point
}

// A points line without end (a writer that never sends a newline) is refused once it passes the
// line limit, naming the line, instead of growing until memory runs out; TESSERA_MAX_LINE_BYTES
// raises the limit for a file that needs longer lines.
TEST_F(Io, PointLinesAreBoundedInLength) {
    write("net.rib", kCells);
    ASSERT_EQ(::mkfifo((dir / "endless.pipe").c_str(), 0600), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {  // the header, then zeros without end, until the reader goes away
        ::signal(SIGPIPE, SIG_IGN);
        const int fd = ::open((dir / "endless.pipe").c_str(), O_WRONLY);
        const std::string header = "x,y,z\n", zeros(65536, '0');
        if (fd < 0 || ::write(fd, header.data(), header.size()) < 0) _exit(1);
        while (::write(fd, zeros.data(), zeros.size()) > 0) {
        }
        _exit(0);
    }
    Launch l;
    l.args = words("eval net.rib --show g:resultF --points endless.pipe");
    l.memoryCap = rlim_t(1) << 30;
    const hostile::Outcome endless = launch(l);
    ::kill(writer, SIGKILL);
    hostile::wait(writer);
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.err,
              "tessera: endless.pipe:2: the line is longer than 1048576 bytes "
              "(TESSERA_MAX_LINE_BYTES allows longer lines)\n");
    EXPECT_EQ(endless.out, "");

    // A 2 MiB label passes through with the limit at 4 MiB.
    write("long.csv", "id,x,y,z\n" + std::string(2 << 20, 'a') + ",0.5,0.5,0\n");
    l.args = words("eval net.rib --show g:resultF --points long.csv");
    l.env = {"TESSERA_MAX_LINE_BYTES=4194304"};
    const hostile::Outcome raised = launch(l);
    EXPECT_EQ(raised.status, 0) << raised.err;
    const std::vector<std::string> rows = lines(raised.out);
    ASSERT_EQ(rows.size(), 2u) << raised.out.substr(0, 40);
    EXPECT_EQ(rows[0], "id,g:resultF");
    EXPECT_EQ(rows[1].rfind(std::string(2 << 20, 'a') + ",", 0), 0u);
}

// Points files as spreadsheets write them. The probe's value is its "probe" primitive variable
// plus its value (0 here), so each row's result is the pv:probe cell of that row: a column out
// of place shows at once.
TEST_F(Io, PointsFilesAsSpreadsheetsWriteThem) {
    write("net.rib", "Pattern \"testProbe\" \"p\" \"float value\" [0]\n");
    struct Case {
        const char* what;
        std::string input, output;
    };
    const Case cases[] = {
        {"trailing commas", "id,x,y,z,pv:probe,\na,0,0,0,7,\nb,0,0,0,8\n",
         "id,p:resultF\na,7\nb,8\n"},
        {"quoted cells", "\"id\",x,y,z,pv:probe\n\"a,b\",0,0,0,2.5\n\"say \"\"hi\"\"\",0,0,0,3\n",
         "id,p:resultF\n\"a,b\",2.5\n\"say \"\"hi\"\"\",3\n"},
        {"byte order mark and tabs", "\xEF\xBB\xBFid\tx\ty\tz\tpv:probe\nq, r\t0\t0\t0\t1.5\n",
         "id,p:resultF\n\"q, r\",1.5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run("eval net.rib --show p:resultF", c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
    }
    struct Refused {
        std::string input, message;
    };
    const Refused refused[] = {
        {"x,y,z\n\"1,0,0\n",
         "tessera: <stdin>:2: cell 1: a quoted value is not closed on its line\n"},
        {"id,,x,y,z\n", "tessera: <stdin>:1: column 2 has no name\n"},
    };
    for (const Refused& c : refused) {
        const Result r = run("eval net.rib --show p:resultF", c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
    }
}

// Names read from files may hold any character. Shown, their control characters are escaped:
// a tab or newline in an identifier cannot add a column or a row to the networks listing, and an
// escape sequence never reaches the terminal. A NUL, which would cut a name short on its way to
// a node or into a message, is refused where it is read, and named escaped.
TEST_F(Io, ControlCharactersInNamesAreEscaped) {
    // In RIB strings, \t, \n and octal escapes (\033 ESC, \000 NUL, \007 BEL) make the bytes.
    write("scene.rib",
          "AttributeBegin\n"
          "  Attribute \"identifier\" \"string name\" [\"a\\tb\\nforged\\trow\"]\n"
          "  Pattern \"qnGrayCells\" \"g\"\n"
          "  Bxdf \"PxrDiffuse\" \"m\\033[31m\" \"reference color diffuseColor\" "
          "[\"g:resultRGB\"]\n"
          "AttributeEnd\n");
    const Result listed = run("networks scene.rib", "", false);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out,
              "network\tidentifier\tbxdf\tnodes\tconsumes\tproblems\n"
              "a\\tb\\nforged\\trow\ta\\tb\\nforged\\trow\tm\\x1b[31m (PxrDiffuse)\t1 node\t"
              "g:resultRGB\t-\n");

    struct Case {
        const char* what;
        std::string network, args, shown;  // shown: how the name must appear
    };
    const Case cases[] = {
        // The handle's string starts at column 23.
        {"NUL in a handle", "Pattern \"qnGrayCells\" \"a\\000b\"\n", "render net.rib -o x.png",
         "tessera: net.rib:1:23: a NUL character (\\x00), which no name or value can hold\n"},
        {"NUL between statements", std::string("Pattern \"qnGrayCells\" \"g\"\n") + '\0' + "\n",
         "networks net.rib", "tessera: net.rib:2:1: unexpected character '\\x00'\n"},
        {"escape sequence in a node type", "Pattern \"qn\\033]0;owned\\007\" \"g\"\n",
         "render net.rib -o x.png", "qn\\x1b]0;owned\\x07"},
        {"escape sequence in an archive name", "ReadArchive \"x\\033[2J.rib\"\n",
         "networks net.rib", "x\\x1b[2J.rib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("net.rib", c.network);
        const Result r = run(c.args, "", c.args.rfind("networks", 0) != 0);
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(hostile::printableLines(r.err)) << r.err;
    }
}
