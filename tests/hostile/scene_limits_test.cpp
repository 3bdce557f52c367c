// Scene files that amplify: archives that read each other twice, search paths that double,
// gzip bombs holding a huge string, a huge array or millions of nested blocks. Each meets a
// limit with an error placed at file:line:column, under a memory cap; each limit is raised by its
// environment variable for an honest huge scene.
#include <zlib.h>

#include <map>

#include "hostile_support.h"

using namespace cli;

namespace {

// text as one gzip member. Members may follow each other: zlib reads them as one stream, so a
// block compressed once and written many times makes a bomb of any size from a small file.
std::string gzipMember(const std::string& text) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string gzipBomb(const std::string& head, const std::string& block, int times) {
    std::string file = gzipMember(head);
    const std::string member = gzipMember(block);
    for (int k = 0; k < times; ++k) file += member;
    return file;
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int k = 0; k < times; ++k) out += text;
    return out;
}

// prefix0.rib ... prefixN.rib: each but the last reads the next one twice, on lines 1 and 2;
// the last declares a node. Reading prefix0.rib follows 2 + 4 + ... + 2^N = 2^(N+1) - 2 archives.
std::map<std::string, std::string> doublingArchives(const std::string& prefix, int depth) {
    std::map<std::string, std::string> files;
    for (int k = 0; k < depth; ++k) {
        const std::string next = "ReadArchive \"" + prefix + std::to_string(k + 1) + ".rib\"\n";
        files[prefix + std::to_string(k) + ".rib"] = next + next;
    }
    files[prefix + std::to_string(depth) + ".rib"] = "Pattern \"qnGrayCells\" \"g\"\n";
    return files;
}

// count lines each adding a folder of 1023 characters before the archive path so far.
std::string growingSearchPath(int count) {
    std::string text;
    char number[12];  // room for any int, though count stays below 100000
    for (int k = 0; k < count; ++k) {
        std::snprintf(number, sizeof number, "%05d", k);
        text += "Option \"searchpath\" \"string archive\" [\"/" + std::string(1017, 'd') + number +
                ":&\"]\n";
    }
    return text + "Pattern \"qnGrayCells\" \"g\"\n";
}

const char* const kOneNetwork =
    "network\tidentifier\tbxdf\tnodes\tconsumes\tproblems\n-\t-\t-\t1 node\t-\t-\n";

struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // the first one read is "scene.rib"
    std::vector<std::string> env;
    int status;
    std::string err;  // for a refusal: the whole of stderr
    std::string out;
};

class SceneLimits : public Cli {};

}  // namespace

TEST_F(SceneLimits, ReadsAreBoundedAndEachBoundIsPlacedAndRaisable) {
    const std::string root = "ReadArchive \"a0.rib\"\n";
    std::map<std::string, std::string> doubling16 = doublingArchives("a", 16);
    doubling16["scene.rib"] = root;
    std::map<std::string, std::string> doubling4 = doublingArchives("a", 4);
    doubling4["scene.rib"] = root;
    const std::string twoReads = "ReadArchive \"b.rib\"\nReadArchive \"b.rib\"\n";  // 40 bytes
    const std::string sixty = "#" + std::string(58, 'x') + "\n";
    const std::string arrayHead = "Pattern \"qnGrayCells\" \"g\" \"float[2] values\" [\n";
    const Case cases[] = {
        // scene.rib reads a0.rib, and a0 ... a16 read 2^17 - 2 more: 2^17 - 1 reads. Depth first,
        // the 10,001st (the first over the limit) is the 10,000th below a0, found by subtree
        // sizes: below a_d hang 2^(17-d) - 1 reads, a_d included. 10,000 falls in the first a1
        // (9,999 left below it), the first a2 (9,998), the first a3 (9,997); past the first a4's
        // 8,191 reads into the second a4 (1,805 left), the first a5 (1,804) and a6 (1,803); past
        // a7's 1,023 into the second a7 (779), past a8's 511 into the second a8 (267), past a9's
        // 255 into the second a9 (11); the first a10 (10), a11 (9), a12 (8), a13 (7) and a14 (6);
        // past a15's 3 into the second a15 (2), past a16's 1 the second a16 is the read: line 2
        // of a15.rib, its name at column 13.
        {"archives that double",
         doubling16,
         {},
         1,
         "tessera: a15.rib:2:13: ReadArchive \"a16.rib\": more than 10000 archives read in all "
         "(TESSERA_MAX_ARCHIVE_READS allows more)\n"},
        // Five levels: 1 + 30 reads. With the limit at 30 the last read, line 2 of a3.rib (the
        // last leaf depth first), is refused; at 31 all are read, and the 2^4 reads of a4.rib
        // declare its node 16 times.
        {"archive reads at their limit",
         doubling4,
         {"TESSERA_MAX_ARCHIVE_READS=31"},
         0,
         "",
         "network\tidentifier\tbxdf\tnodes\tconsumes\tproblems\n-\t-\t-\t16 nodes\t-\t-\n"},
        {"archive reads over their limit",
         doubling4,
         {"TESSERA_MAX_ARCHIVE_READS=30"},
         1,
         "tessera: a3.rib:2:13: ReadArchive \"a4.rib\": more than 30 archives read in all "
         "(TESSERA_MAX_ARCHIVE_READS allows more)\n"},
        // 40 doublings would make 2^40 folders; a folder already on the path is not added again,
        // so the path stays one folder long and the file reads.
        {"search paths that double",
         {{"scene.rib", "Option \"searchpath\" \"string archive\" [\"@\"]\n" +
                            repeat("Option \"searchpath\" \"string archive\" [\"&:&\"]\n", 40) +
                            "Pattern \"qnGrayCells\" \"g\"\n"}},
         {},
         0,
         "",
         kOneNetwork},
        // n folders of 1023 characters and n - 1 colons: 1024 n - 1 characters, over 65,536
        // first at n = 65 (66,559). The declaration "string archive" starts at column 21.
        {"a search path too long",
         {{"scene.rib", growingSearchPath(65)}},
         {},
         1,
         "tessera: scene.rib:65:21: the archive search path is 66559 bytes long, more than "
         "65536 bytes (TESSERA_MAX_SEARCHPATH_BYTES allows more)\n"},
        {"a long search path allowed",
         {{"scene.rib", growingSearchPath(65)}},
         {"TESSERA_MAX_SEARCHPATH_BYTES=66559"},
         0,
         "",
         kOneNetwork},
        // 2.4 GB of one string, 2.4 MB compressed; the string starts at column 9.
        {"a gzip bomb of one string",
         {{"scene.rib", gzipBomb("Display \"", std::string(8 << 20, 'a'), 300)}},
         {},
         1,
         "tessera: scene.rib:1:9: a string longer than 1048576 bytes (TESSERA_MAX_TOKEN_BYTES "
         "allows more)\n"},
        {"a long string allowed",
         {{"scene.rib",
           "Display \"" + std::string(2 << 20, 'a') + "\"\n" + "Pattern \"qnGrayCells\" \"g\"\n"}},
         {"TESSERA_MAX_TOKEN_BYTES=4194304"},
         0,
         "",
         kOneNetwork},
        // 300 million values "0 " on line 2: value k starts at column 2k - 1, so the
        // 1,000,001st at 2,000,001.
        {"a gzip bomb of one array",
         {{"scene.rib", gzipBomb(arrayHead, repeat("0 ", 4 << 20), 75)}},
         {},
         1,
         "tessera: scene.rib:2:2000001: \"float[2] values\" has more than 1000000 values "
         "(TESSERA_MAX_ARRAY_VALUES allows more)\n"},
        // Columns: Pattern 1-7, "qnGrayCells" 9-21, "g" 23-25, "float[3] v" 27-38, [ 40, the
        // values at 41, 43 and 45.
        {"array values over their limit",
         {{"scene.rib", "Pattern \"qnGrayCells\" \"g\" \"float[3] v\" [1 2 3]\n"}},
         {"TESSERA_MAX_ARRAY_VALUES=2"},
         1,
         "tessera: scene.rib:1:45: \"float[3] v\" has more than 2 values "
         "(TESSERA_MAX_ARRAY_VALUES allows more)\n"},
        {"array values at their limit",
         {{"scene.rib", "Pattern \"qnGrayCells\" \"g\" \"float[3] v\" [1 2 3]\n"}},
         {"TESSERA_MAX_ARRAY_VALUES=3"},
         0,
         "",
         kOneNetwork},
        // Five million blocks, one a line: the 10,001st is refused, on line 10,001.
        {"a gzip bomb of nested blocks",
         {{"scene.rib", gzipBomb("", repeat("AttributeBegin\n", 1000000), 5)}},
         {},
         1,
         "tessera: scene.rib:10001:1: AttributeBegin: more than 10000 blocks open at once "
         "(TESSERA_MAX_NESTING allows more)\n"},
        {"nesting at its limit",
         {{"scene.rib", repeat("AttributeBegin\n", 4) + "Pattern \"qnGrayCells\" \"g\"\n" +
                            repeat("AttributeEnd\n", 4)}},
         {"TESSERA_MAX_NESTING=4"},
         0,
         "",
         kOneNetwork},
        // 40 bytes of scene.rib, 60 of b.rib, then 50 more of b.rib's second read: the 151st
        // byte is its 51st character.
        {"bytes over their limit",
         {{"scene.rib", twoReads}, {"b.rib", sixty}},
         {"TESSERA_MAX_SCENE_BYTES=150"},
         1,
         "tessera: b.rib:1:51: the scene is longer than 150 bytes (TESSERA_MAX_SCENE_BYTES "
         "allows more)\n"},
        {"bytes at their limit",
         {{"scene.rib", twoReads}, {"b.rib", sixty}},
         {"TESSERA_MAX_SCENE_BYTES=160"},
         0,
         "",
         "network\tidentifier\tbxdf\tnodes\tconsumes\tproblems\n"},
        {"a limit that is not a number",
         {{"scene.rib", "Pattern \"qnGrayCells\" \"g\"\n"}},
         {"TESSERA_MAX_NESTING=lots"},
         1,
         "tessera: TESSERA_MAX_NESTING expects a whole number from 1 to 2^62, got 'lots'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
        for (const auto& [name, text] : c.files) write(name, text);
        hostile::Launch l;
        l.args = {"networks", "scene.rib"};
        l.fixtures = false;
        l.env = c.env;
        l.memoryCap = rlim_t(1) << 30;  // tessera takes some 0.5 GB of address space idle
        const hostile::Outcome r = hostile::run(dir, l);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_EQ(r.err.find("TESSERA_MAX"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, c.out);
        }
    }
}
