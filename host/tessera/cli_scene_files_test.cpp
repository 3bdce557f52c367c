// Scene files as exporters and people write them: untyped and declared parameters, shared
// handles, inline and delayed archives, networks that mix in the renderer's own nodes, variables
// and conditions, the scene's image size, and binary RIB.
#include <cmath>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "cli_support.h"

namespace cli {
namespace {

const char* const kHeader = "network\tidentifier\tbxdf\tnodes\tconsumes\tproblems\n";

class SceneFiles : public Cli {
protected:
    // The image of a render, which must succeed.
    std::vector<float> render(const std::string& args) {
        const Result r = run("render " + args + " -o out.exr --size 16x16");
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return readImage(dir / "out.exr").pixels;
    }
    // A scene's networks as listed, which must succeed.
    std::string networks(const std::string& scene) {
        const Result r = run("networks " + scene);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

// One qnGrayCells per seed, by itself: the reference each material's image is checked against.
std::string plainCells(std::initializer_list<int> seeds) {
    std::string text;
    for (int seed : seeds)
        text += "Pattern \"qnGrayCells\" \"s" + std::to_string(seed) + "\" \"int seed\" [" +
                std::to_string(seed) + "] \"float frequency\" [6]\n";
    return text;
}

TEST_F(SceneFiles, UntypedDeclaredAndArrayTypedParametersReadAsTheirTypes) {
    // As a DCC exporter writes a material: the identifier's name and __instanceid untyped, a
    // Declare'd name, single values as arrays of one, a vector as float[3], and array-typed
    // user options.
    write(
        "exported.rib",
        "##RenderMan RIB\n"
        "version 3.04\n"
        "Declare \"seed\" \"uniform int\"\n"
        "Option \"user\" \"string[1] lightgroups\" [\"environment\"] \"int[2] tiles\" [16 16]\n"
        "Option \"user\" \"float[3] tint\" [1 0.5 0]\n"
        "AttributeBegin\n"
        "  Attribute \"identifier\" \"name\" [\"Cube\"]\n"
        "  Pattern \"qnManifold3DPlus\" \"m\" \"__instanceid\" [\"Material.001_m\"]\n"
        "    \"float[3] scale\" [2 8 8]\n"
        "  Pattern \"qnGrayCells\" \"cells\" \"__instanceid\" [\"Material.001_cells\"]\n"
        "    \"seed\" [7] \"float[1] frequency\" [6] \"reference struct manifold\" [\"m:result\"]\n"
        "  Bxdf \"PxrDisney\" \"Material_001\" \"__instanceid\" [\"Material.001\"]\n"
        "    \"reference color baseColor\" [\"cells:resultRGB\"]\n"
        "AttributeEnd\n");
    write("typed.rib",
          "Pattern \"qnManifold3DPlus\" \"m\" \"vector scale\" [2 8 8]\n"
          "Pattern \"qnGrayCells\" \"cells\" \"int seed\" [7] \"float frequency\" [6] "
          "\"reference struct manifold\" [\"m:result\"]\n");
    EXPECT_EQ(networks("exported.rib"), std::string(kHeader) +
                                            "Cube\tCube\tMaterial_001 (PxrDisney)\t2 nodes\t"
                                            "cells:resultRGB\t-\n");
    EXPECT_EQ(render("exported.rib"), render("typed.rib --show cells:resultRGB"));

    // What neither the standard nor a Declare types, and arrays of the wrong length, are named.
    struct Case {
        const char* what;
        const char* scene;
        const char* err;
    } cases[] = {
        {"undeclared", "Pattern \"qnGrayCells\" \"g\" \"sede\" [7]\n",
         "tessera: bad.rib:1:27: \"sede\" has no type and no Declare or the standard gives it "
         "one: expected a parameter declaration \"[reference] type name\"\n"},
        {"short array option",
         "Option \"user\" \"int[2] tiles\" [16]\nPattern \"qnGrayCells\" \"g\"\n",
         "tessera: bad.rib:1:15: expected 2 values for user option 'tiles'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("bad.rib", c.scene);
        const Result r = run("render bad.rib -o bad.png --size 4x4");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(SceneFiles, SharedHandlesAreListedApartAndEachIsSelectable) {
    // Two blocks with the same Bxdf handle, and one block with two materials, each followed by
    // its geometry.
    write("shared.rib",
          "WorldBegin\n"
          "AttributeBegin\n"
          "  Pattern \"qnGrayCells\" \"tex\" \"int seed\" [1] \"float frequency\" [6]\n"
          "  Bxdf \"PxrDisney\" \"bxdf\" \"reference color baseColor\" [\"tex:resultRGB\"]\n"
          "  Sphere 1 -1 1 360\n"
          "AttributeEnd\n"
          "AttributeBegin\n"
          "  Pattern \"qnGrayCells\" \"tex\" \"int seed\" [2] \"float frequency\" [6]\n"
          "  Bxdf \"PxrDisney\" \"bxdf\" \"reference color baseColor\" [\"tex:resultRGB\"]\n"
          "  Sphere 1 -1 1 360\n"
          "AttributeEnd\n"
          "AttributeBegin\n"
          "  Attribute \"identifier\" \"string name\" [\"pair\"]\n"
          "  Pattern \"qnGrayCells\" \"a\" \"int seed\" [3] \"float frequency\" [6]\n"
          "  Bxdf \"PxrDisney\" \"aMtl\" \"reference color baseColor\" [\"a:resultRGB\"]\n"
          "  Sphere 1 -1 1 360\n"
          "  Pattern \"qnGrayCells\" \"b\" \"int seed\" [4] \"float frequency\" [6]\n"
          "  Bxdf \"PxrDisney\" \"bMtl\" \"reference color baseColor\" [\"b:resultRGB\"]\n"
          "  Disk 0 1 360\n"
          "AttributeEnd\n"
          "WorldEnd\n");
    write("plain.rib", plainCells({1, 2, 3, 4}));
    // "bxdf" names two networks and neither handle is unique: their place among them tells them
    // apart. "pair" names two, whose Bxdf handles are unique. The second material of "pair" has
    // only its own node: "a" was declared for the first.
    EXPECT_EQ(networks("shared.rib"), std::string(kHeader) +
                                          "bxdf#1\t-\tbxdf (PxrDisney)\t1 node\ttex:resultRGB\t-\n"
                                          "bxdf#2\t-\tbxdf (PxrDisney)\t1 node\ttex:resultRGB\t-\n"
                                          "aMtl\tpair\taMtl (PxrDisney)\t1 node\ta:resultRGB\t-\n"
                                          "bMtl\tpair\tbMtl (PxrDisney)\t1 node\tb:resultRGB\t-\n");
    const char* names[] = {"bxdf#1", "bxdf#2", "aMtl", "bMtl"};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(render("shared.rib --network '" + std::string(names[k]) + "'"),
                  render("plain.rib --show s" + std::to_string(k + 1) + ":resultRGB"));
    }
}

TEST_F(SceneFiles, InlineAndDelayedArchivesAreReadWhereTheyAreNamed) {
    // Materials defined once as inline archives and read by the objects that use them; geometry
    // and a material in archives that procedurals read when the object is reached.
    write("scene.rib",
          "##RenderMan RIB\n"
          "version 3.04\n"
          "ArchiveBegin \"material.Stone\"\n"
          "  Pattern \"qnGrayCells\" \"cells\" \"int seed\" [5] \"float frequency\" [6]\n"
          "  Bxdf \"PxrDisney\" \"stoneMtl\" \"reference color baseColor\" [\"cells:resultRGB\"]\n"
          "ArchiveEnd\n"
          "ArchiveBegin \"geometry.Rock\"\n"
          "  PointsPolygons [3] [0 1 2] \"P\" [0 0 0 1 0 0 0 1 0]\n"
          "ArchiveEnd\n"
          "WorldBegin\n"
          "  AttributeBegin\n"
          "    Attribute \"identifier\" \"string name\" [\"rockA\"]\n"
          "    ReadArchive \"material.Stone\"\n"
          "    ReadArchive \"geometry.Rock\"\n"
          "  AttributeEnd\n"
          "  AttributeBegin\n"
          "    Attribute \"identifier\" \"string name\" [\"rockB\"]\n"
          "    ReadArchive \"material.Stone\"\n"
          "    Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"string filename\" "
          "[\"wall.rib\"] \"float[6] bound\" [-1 1 -1 1 -1 1]\n"
          "  AttributeEnd\n"
          "  AttributeBegin\n"
          "    Attribute \"identifier\" \"string name\" [\"moss\"]\n"
          "    Procedural \"DelayedReadArchive\" [\"moss.rib\"] [-1 1 -1 1 -1 1]\n"
          "  AttributeEnd\n"
          "WorldEnd\n");
    write("wall.rib", "Sphere 1 -1 1 360\n");
    write("moss.rib",
          "Pattern \"qnGrayCells\" \"m\" \"int seed\" [8] \"float frequency\" [6]\n"
          "Bxdf \"PxrDiffuse\" \"mossMtl\" \"reference color diffuseColor\" [\"m:resultRGB\"]\n");
    write("plain.rib", plainCells({5, 8}));
    const Result r = run("networks scene.rib");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kHeader) +
                         "rockA\trockA\tstoneMtl (PxrDisney)\t1 node\tcells:resultRGB\t-\n"
                         "rockB\trockB\tstoneMtl (PxrDisney)\t1 node\tcells:resultRGB\t-\n"
                         "moss\tmoss\tmossMtl (PxrDiffuse)\t1 node\tm:resultRGB\t-\n");
    // The mesh once (read by rockA only) and the sphere of wall.rib; the archives themselves
    // are read, not skipped.
    EXPECT_EQ(r.err,
              "tessera: scene.rib: skipped 2 statements: PointsPolygons \u00d71, Sphere \u00d71\n");
    EXPECT_EQ(render("scene.rib --network rockB"), render("plain.rib --show s5:resultRGB"));
    EXPECT_EQ(render("scene.rib --network moss"), render("plain.rib --show s8:resultRGB"));
}

TEST_F(SceneFiles, InlineArchivesAreBoundedAsFilesAre) {
    // An archive that reads itself is a cycle; archives that read each other twice over count
    // every read: a0 reads a1 twice and a1 reads a2 twice, 1 + 2 + 4 = 7 reads.
    write("loop.rib",
          "ArchiveBegin \"loop\"\n  ReadArchive \"loop\"\nArchiveEnd\n"
          "ReadArchive \"loop\"\n");
    const Result loop = run("networks loop.rib");
    EXPECT_EQ(loop.status, 1);
    EXPECT_EQ(loop.err,
              "tessera: loop.rib:2:15: ReadArchive \"loop\" reads the inline archive \"loop\", "
              "which is already being read (archives in a cycle)\n");

    write("doubling.rib",
          "ArchiveBegin \"a2\" Pattern \"qnGrayCells\" \"g\" ArchiveEnd\n"
          "ArchiveBegin \"a1\" ReadArchive \"a2\" ReadArchive \"a2\" ArchiveEnd\n"
          "ArchiveBegin \"a0\" ReadArchive \"a1\" ReadArchive \"a1\" ArchiveEnd\n"
          "ReadArchive \"a0\"\n");
    ::setenv("TESSERA_MAX_ARCHIVE_READS", "7", 1);
    const Result atLimit = run("networks doubling.rib");
    ::setenv("TESSERA_MAX_ARCHIVE_READS", "6", 1);
    const Result over = run("networks doubling.rib");
    ::unsetenv("TESSERA_MAX_ARCHIVE_READS");
    EXPECT_EQ(atLimit.status, 0) << atLimit.err;
    EXPECT_EQ(atLimit.out, std::string(kHeader) + "-\t-\t-\t4 nodes\t-\t-\n");
    // Depth first, the 7th read is the second a2 of the second a1: line 2, column 48.
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err,
              "tessera: doubling.rib:2:48: ReadArchive \"a2\": more than 6 archives read in all "
              "(TESSERA_MAX_ARCHIVE_READS allows more)\n");
}

// A look-dev material mixing the renderer's utility nodes with ours: a missing manifold and a
// missing remap feed "cells"; a third missing node reads cells; "spots" depends on none.
const char* const kMixed =
    "AttributeBegin\n"
    "  Attribute \"identifier\" \"string name\" [\"lookdev\"]\n"
    "  Pattern \"PxrManifold2D\" \"uv\" \"float scaleS\" [4]\n"
    "  Pattern \"PxrRemap\" \"freq\" \"float inputF\" [0.5]\n"
    "  Pattern \"qnGrayCells\" \"cells\" \"int seed\" [3] \"reference float frequency\" "
    "[\"freq:resultF\"] \"reference struct manifold\" [\"uv:result\"]\n"
    "  Pattern \"PxrRemap\" \"remap\" \"reference color inputRGB\" [\"cells:resultRGB\"]\n"
    "  Pattern \"qnGrayCells\" \"spots\" \"int seed\" [4] \"float frequency\" [6]\n"
    "  Bxdf \"PxrSurface\" \"lookdevMtl\" \"reference color diffuseColor\" [\"remap:resultRGB\"]\n"
    "AttributeEnd\n"
    "AttributeBegin\n"
    "  Attribute \"identifier\" \"string name\" [\"broken\"]\n"
    "  Pattern \"qnGrayCells\" \"g\" \"reference float frequency\" [\"nothere:resultF\"]\n"
    "  Bxdf \"PxrDiffuse\" \"brokenMtl\" \"reference color diffuseColor\" [\"g:resultQ\"]\n"
    "AttributeEnd\n";

TEST_F(SceneFiles, MixedNetworksBuildWhatTheShownOutputNeeds) {
    write("mixed.rib", kMixed);
    write("plain.rib", plainCells({4}) + "Pattern \"qnGrayCells\" \"s3\" \"int seed\" [3]\n");
    // Nothing upstream of spots is missing.
    EXPECT_EQ(render("mixed.rib --network lookdev --show spots:resultRGB"),
              render("plain.rib --show s4:resultRGB"));

    struct Case {
        const char* what;
        const char* args;
        const char* err;
    } refused[] = {
        // The Bxdf's output: remap, cells and what cells reads; PxrRemap named once.
        {"the material", "",
         "tessera: mixed.rib: 3 nodes have no plug-in on the search path: PxrManifold2D (uv), "
         "PxrRemap (freq, remap) (searched "},
        {"a node of ours", " --show cells:resultRGB",
         "tessera: mixed.rib: 2 nodes have no plug-in on the search path: PxrManifold2D (uv), "
         "PxrRemap (freq) (searched "},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const Result r = run("render mixed.rib --network lookdev -o x.png" + std::string(c.args));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("; --missing unconnected leaves them out)\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    }

    // Unconnected, cells takes its default frequency and manifold: s3's image, and one warning.
    const Result r =
        run("render mixed.rib --network lookdev --show cells:resultRGB --missing unconnected "
            "-o out.exr --size 16x16");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readImage(dir / "out.exr").pixels, render("plain.rib --show s3:resultRGB"));
    EXPECT_EQ(lines(r.err)[0],
              "tessera: mixed.rib: nodes with no plug-in are left out: PxrManifold2D (uv), "
              "PxrRemap (freq); the inputs they feed take their defaults: cells.frequency, "
              "cells.manifold");
    EXPECT_EQ(lines(r.err).size(), 2u) << "the warning and the render's summary: " << r.err;
}

TEST_F(SceneFiles, NetworksSaysWhatKeepsEachNetworkFromRendering) {
    write("mixed.rib", kMixed);
    EXPECT_EQ(networks("mixed.rib"),
              std::string(kHeader) +
                  "lookdev\tlookdev\tlookdevMtl (PxrSurface)\t5 nodes\tremap:resultRGB\t"
                  "no plug-in: PxrManifold2D, PxrRemap\n"
                  "broken\tbroken\tbrokenMtl (PxrDiffuse)\t1 node\tg:resultQ\tleads nowhere: "
                  "nothere:resultF (no node 'nothere'), g:resultQ (qnGrayCells has no output "
                  "'resultQ')\n");

    // --json: the same, with every node; the fixtures' testProbe is found on --plugin-path.
    write("probe.rib",
          "AttributeBegin\nAttribute \"identifier\" \"string name\" [\"p\"]\n"
          "Pattern \"testProbe\" \"t\"\nPattern \"PxrRemap\" \"r\"\nAttributeEnd\n");
    const Result json = run("networks probe.rib --json");
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(R"({
        "scene": "probe.rib",
        "networks": [{"name": "p", "identifier": "p", "bxdf": "", "bxdfType": "",
                      "origin": "probe.rib:1:1",
                      "nodes": [{"handle": "t", "type": "testProbe"},
                                {"handle": "r", "type": "PxrRemap"}],
                      "consumes": [], "missingTypes": ["PxrRemap"], "dangling": []}],
        "warnings": [], "skipped": ""})"));
    const Result without = run("networks probe.rib", "", false);
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_NE(without.out.find("\tno plug-in: testProbe, PxrRemap\n"), std::string::npos)
        << without.out;
}

TEST_F(SceneFiles, VariablesAndConditionsChooseWhatIsRead) {
    fs::create_directories(dir / "lib");
    write("lib/materials.rib",
          "AttributeBegin Attribute \"identifier\" \"string name\" [\"fromLib\"]\n"
          "Pattern \"qnGrayCells\" \"g\" AttributeEnd\n");
    write("lib/beauty.rib",
          "AttributeBegin Attribute \"identifier\" \"string name\" [\"beautyPass\"]\n"
          "Pattern \"qnGrayCells\" \"g\" AttributeEnd\n");
    const auto block = [](const char* name) {
        return std::string("  AttributeBegin Attribute \"identifier\" \"string name\" [\"") + name +
               "\"] Pattern \"qnGrayCells\" \"g\" AttributeEnd\n";
    };
    write("scene.rib",
          "Option \"user\" \"string pass\" [\"beauty\"] \"int quality\" [2]\n"
          "Option \"searchpath\" \"string archive\" "
          "[\"$TESSERA_TEST_LIB:${Pipeline:archiveSearchPath}:@\"]\n"
          "IfBegin \"!defined(user:skipMaterials)\"\n"
          "  ReadArchive \"materials.rib\"\n"
          "  ReadArchive \"${user:pass}.rib\"\n"
          "IfEnd\n"
          "IfBegin \"$user:pass == 'shadow'\"\n" +
              block("shadowOnly") + "ElseIf \"$user:quality >= 2\"\n" + block("high") + "Else\n" +
              block("low") +
              "IfEnd\n"
              // (2 == 2 && "beauty" != "beauty") || !(2 != 2): false || true
              "IfBegin \"($user:quality == 2 && $user:pass != 'beauty') || "
              "!($user:quality != 2)\"\n" +
              block("compound") + "  IfBegin \"defined(user:pass) && $user:quality == 3\"\n" +
              block("nested") + "  Else\n" + block("nestedElse") +
              "  IfEnd\n"
              "Else\n" +
              block("compoundElse") + "IfEnd\n");
    ::setenv("TESSERA_TEST_LIB", (dir / "lib").c_str(), 1);
    const Result r = run("networks scene.rib");
    ::unsetenv("TESSERA_TEST_LIB");
    ASSERT_EQ(r.status, 0) << r.err;
    // The ElseIf's ">=" is no form read here: its block is read, and the Else's is not.
    EXPECT_EQ(r.out, std::string(kHeader) +
                         "fromLib\tfromLib\t-\t1 node\t-\t-\n"
                         "beautyPass\tbeautyPass\t-\t1 node\t-\t-\n"
                         "high\thigh\t-\t1 node\t-\t-\n"
                         "compound\tcompound\t-\t1 node\t-\t-\n"
                         "nestedElse\tnestedElse\t-\t1 node\t-\t-\n");
    EXPECT_EQ(r.err,
              "tessera: scene.rib:2:21: ${Pipeline:archiveSearchPath} is set neither in the "
              "environment nor by Option \"user\"; it is left as written\n"
              "tessera: scene.rib:9:8: ElseIf \"$user:quality >= 2\": a form not read at '>= 2' "
              "(column 15) (read are defined(), ==, !=, !, &&, ||, $name, literals and "
              "parentheses); its block is read\n");
}

TEST_F(SceneFiles, AConditionLeftOpenIsNamed) {
    // The branch not taken holds the only pattern: no network, and the IfBegin without IfEnd is
    // the one warning.
    write("open.rib", "version 3.04\nIfBegin \"0\"\n  Pattern \"qnGrayCells\" \"g\"\n");
    const Result r = run("networks open.rib");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kHeader);
    EXPECT_EQ(r.err, "tessera: open.rib:2:1: IfBegin has no IfEnd; the scene ends inside it\n");
}

TEST_F(SceneFiles, RenderTakesTheScenesFormatUnlessToldASize) {
    write("sized.rib", "Format 32 16 1\nPattern \"qnGrayCells\" \"g\"\n");
    ASSERT_EQ(run("render sized.rib -o own.exr").status, 0);
    const Image own = readImage(dir / "own.exr");
    EXPECT_EQ(own.width, 32);
    EXPECT_EQ(own.height, 16);
    ASSERT_EQ(run("render sized.rib -o told.exr --size 8x4").status, 0);
    const Image told = readImage(dir / "told.exr");
    EXPECT_EQ(told.width, 8);
    EXPECT_EQ(told.height, 4);
}

// Binary RIB as the encoding defines it: a byte with its top bit set starts a token, ASCII
// stands between them. Each function writes one kind of token.
class BinaryRib {
public:
    BinaryRib& ascii(const std::string& text) { return m_bytes += text, *this; }
    BinaryRib& defineRequest(int code, const std::string& name) {
        byte(0314), byte(code);
        return string(name);
    }
    BinaryRib& request(int code) { return byte(0246), byte(code), *this; }
    // With lengthBytes 0 the short form (0220 + length, under 16 bytes); else 0240 + bytes - 1
    // and the length in that many bytes.
    BinaryRib& string(const std::string& s, int lengthBytes = 0) {
        if (lengthBytes == 0)
            byte(0220 + int(s.size()));
        else
            byte(0240 + lengthBytes - 1), bigEndian(s.size(), lengthBytes);
        return m_bytes += s, *this;
    }
    BinaryRib& defineString(int number, int numberBytes, const std::string& s) {
        byte(0315 + numberBytes - 1), bigEndian(std::uint64_t(number), numberBytes);
        return string(s);
    }
    BinaryRib& definedString(int number, int numberBytes) {
        byte(0317 + numberBytes - 1);
        return bigEndian(std::uint64_t(number), numberBytes), *this;
    }
    // value times 256^fraction, a signed integer of `bytes` bytes: 0200 + 4 fraction + bytes - 1.
    BinaryRib& fixed(double value, int bytes, int fraction) {
        byte(0200 + 4 * fraction + bytes - 1);
        const auto scaled =
            static_cast<std::int64_t>(std::llround(std::ldexp(value, 8 * fraction)));
        return bigEndian(static_cast<std::uint64_t>(scaled), bytes), *this;
    }
    BinaryRib& ieeeFloat(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return byte(0244), bigEndian(bits, 4), *this;
    }
    BinaryRib& ieeeDouble(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return byte(0245), bigEndian(bits, 8), *this;
    }
    BinaryRib& floats(const std::vector<float>& values, int lengthBytes) {
        byte(0310 + lengthBytes - 1), bigEndian(values.size(), lengthBytes);
        for (float v : values) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            bigEndian(bits, 4);
        }
        return *this;
    }
    const std::string& bytes() const { return m_bytes; }

private:
    void byte(int b) { m_bytes += static_cast<char>(b); }
    void bigEndian(std::uint64_t v, int n) {
        for (int k = n - 1; k >= 0; --k) byte(static_cast<int>((v >> (8 * k)) & 0xff));
    }
    std::string m_bytes;
};

const char* const kAsciiTwin =
    "Option \"user\" \"int quality\" [70000]\n"
    "IfBegin \"$user:quality == 70000\"\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"string name\" [\"binaryStone\"]\n"
    "Pattern \"qnManifold3DPlus\" \"m\" \"vector scale\" [0.5 0.25 1.5] \"vector offset\" "
    "[-1 2 0.75]\n"
    "Pattern \"qnGrayCells\" \"cells\" \"float frequency\" [2.5] \"int seed\" [-300] "
    "\"reference struct manifold\" [\"m:result\"]\n"
    "Bxdf \"PxrDiffuse\" \"stoneMtl\" \"reference color diffuseColor\" [\"cells:resultRGB\"]\n"
    "Sphere [1 -1 1 360]\n"
    "Disk [0 1 360]\n"
    "AttributeEnd\n"
    "IfEnd\n";

// kAsciiTwin with every kind of binary token, ASCII words, strings and brackets among them.
std::string binaryTwin() {
    BinaryRib b;
    b.ascii("##RenderMan RIB\n")
        .defineRequest(1, "Option")
        .defineRequest(2, "AttributeBegin")
        .defineRequest(200, "AttributeEnd")
        .request(1)
        .string("user", 1)  // 0240: a one-byte length
        .string("int quality")
        .ascii("[")
        .fixed(70000, 3, 0)  // 70000 = 0x011170, three bytes
        .ascii("]\nIfBegin ")
        .string("$user:quality == 70000", 2)  // 0241: two length bytes
        .request(2)
        .ascii("Attribute ")
        .defineString(7, 1, "identifier")  // defined, then used by number
        .definedString(7, 1)
        .defineString(300, 2, "string name")  // 300 needs two bytes
        .definedString(300, 2)
        .ascii("[")
        .string("binaryStone")
        .ascii("] Pattern")
        .string("qnManifold3DPlus", 3)  // 0242
        .string("m")
        .string("vector scale")
        .floats({0.5f, 0.25f, 1.5f}, 1)  // 0310: a one-byte count
        .string("vector offset")
        .ascii("[")
        .fixed(-1, 1, 0)    // -1 in one byte: 0xff
        .fixed(2, 4, 0)     // four bytes: 0x00000002
        .fixed(0.75, 2, 1)  // 0.75 * 256 = 192 in two bytes, one after the point: 0x00c0
        .ascii("]\nPattern ")
        .string("qnGrayCells", 4)  // 0243
        .string("cells")
        .string("float frequency")
        .ascii("[")
        .fixed(2.5, 4, 2)  // 2.5 * 65536 = 163840 = 0x00028000, two bytes after the point
        .ascii("]")
        .string("int seed")
        .ascii("[")
        .fixed(-300, 2, 0)  // 65536 - 300 = 65236 = 0xfed4
        .ascii("]")
        .string("reference struct manifold", 1)
        .ascii("[")
        .string("m:result")
        .ascii("]\nBxdf \"PxrDiffuse\" ")
        .string("stoneMtl")
        .string("reference color diffuseColor", 1)
        .ascii("[\"cells:resultRGB\"]\nSphere ")
        .floats({1, -1, 1, 360}, 3)  // 0312: a three-byte count
        .ascii(" Disk")
        .floats({0, 1, 360}, 4)  // 0313
        .ascii("\n")
        .request(200)
        .ascii("IfEnd\n")
        // Tokens of a statement skipped after it: the double (0245), the float (0244), a count
        // in two bytes (0311) and a fixed point number with three bytes after the point.
        .ascii("Clipping ")
        .ieeeDouble(0.125)
        .ieeeFloat(1000.f)
        .ascii("ScreenWindow ")
        .floats({-1, 1}, 2)
        .fixed(0.5, 4, 3)
        .ascii("\n");
    return b.bytes();
}

TEST_F(SceneFiles, BinaryRibReadsAsItsAsciiTwin) {
    write("ascii.rib", std::string(kAsciiTwin) + "Clipping 0.125 1000\nScreenWindow [-1 1] 0.5\n");
    write("binary.rib", binaryTwin());
    const Result ascii = run("networks ascii.rib"), binary = run("networks binary.rib");
    ASSERT_EQ(binary.status, 0) << binary.err;
    EXPECT_EQ(binary.out, std::string(kHeader) +
                              "binaryStone\tbinaryStone\tstoneMtl (PxrDiffuse)\t2 nodes\t"
                              "cells:resultRGB\t-\n");
    EXPECT_EQ(binary.out, ascii.out);
    const std::string skipped =
        "skipped 4 statements: Sphere \u00d71, Disk \u00d71, Clipping "
        "\u00d71, ScreenWindow \u00d71\n";
    EXPECT_EQ(binary.err, "tessera: binary.rib: " + skipped);
    EXPECT_EQ(ascii.err, "tessera: ascii.rib: " + skipped);
    // Every value reached the nodes as written: the images are the same to the bit.
    EXPECT_EQ(render("binary.rib"), render("ascii.rib"));

    struct Case {
        const char* what;
        std::string bytes;
        const char* err;
    } damaged[] = {
        {"cut inside a token",
         BinaryRib().ascii("Pattern ").string("qnGrayCells").bytes().substr(0, 12),
         "tessera: damaged.rib:1:9: the binary RIB ends inside a token\n"},
        {"an undefined request", BinaryRib().request(9).bytes(),
         "tessera: damaged.rib:1:1: binary RIB request 9 is used before it is defined\n"},
        {"an undefined string", BinaryRib().ascii("Pattern ").definedString(4, 1).bytes(),
         "tessera: damaged.rib:1:9: binary RIB string 4 is used before it is defined\n"},
        {"a reserved byte", "Pattern \xff",
         "tessera: damaged.rib:1:9: the byte 0xff starts no binary RIB token\n"},
    };
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.what);
        write("damaged.rib", c.bytes);
        const Result r = run("networks damaged.rib");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace cli
