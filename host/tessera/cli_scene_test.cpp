// Scene RIB as exporters write it: the command finds the shading networks among everything else.
#include <zlib.h>

#include "cli_support.h"

namespace cli {
namespace {

// A polygon mesh of n points (n/4 quads), as exporters write one: a header line, then arrays
// broken over many lines.
std::string mesh(int n) {
    std::string text = "    PointsPolygons [";
    for (int k = 0; k < n / 4; ++k) text += k % 32 == 0 ? "\r\n      4" : " 4";
    text += "]\r\n      [";
    for (int k = 0; k < n; ++k) text += (k % 16 == 0 ? "\r\n       " : " ") + std::to_string(k);
    text += "]\r\n      \"P\" [";
    for (int k = 0; k < n; ++k)
        text += (k % 4 == 0 ? "\r\n       " : " ") + std::to_string(k % 97) + " -0.5e-1 " +
                std::to_string(k) + ".25";
    return text + "]\r\n";
}

// Two materials in two attribute blocks, both with a node called "tex": ground's Bxdf consumes
// tex's colour, wall's consumes its float. The geometry is read from an archive.
std::string scene() {
    return "##RenderMan RIB\r\n"
           "# exported for a test\r\n"
           "version 3.04\r\n"
           "Option \"searchpath\" \"string archive\" [\"geo:@\"]\r\n"
           "Display \"beauty.exr\" \"openexr\" \"rgba\" \"string compression\" [\"zips\"]\r\n"
           "Format 640 480 1 Projection \"perspective\" \"fov\" [40]\r\n"
           "Hider \"raytrace\" \"int maxsamples\" [64]\r\n"
           "Integrator \"PxrPathTracer\" \"pt\" \"int maxPathLength\" [10]\r\n"
           "FrameBegin 1\r\n"
           "WorldBegin\r\n"
           "  AttributeBegin ## a structural comment\r\n"
           "    Attribute \"identifier\" \"string name\" [\"ground\"]\r\n"
           "    Attribute \"visibility\" \"int camera\" [1]\r\n"
           "    Pattern \"qnGrayCells\" \"tex\"   # trailing comment\r\n"
           "      \"float frequency\" [6]\r\n"
           "      \"int seed\" [2]\r\n"
           "    Bxdf \"PxrDiffuse\" \"groundMtl\"\r\n"
           "      \"reference color diffuseColor\" [\"tex:resultRGB\"] \"float presence\" 1\r\n"
           "    ReadArchive \"mesh.rib\"\r\n"
           "  AttributeEnd\r\n"
           "  AttributeBegin\r\n"
           "    Attribute \"identifier\" \"string name\" [\"wall\"]\r\n"
           "    Pattern \"qnGrayCells\" \"tex\" \"float frequency\" [3] \"int seed\" [9]\r\n"
           "    Bxdf \"PxrSurface\" \"wallMtl\" \"reference float specularRoughness\"\r\n"
           "      # a comment between a declaration and its value\r\n"
           "      [\"tex:resultF\"]\r\n"
           "    Sphere 1 -1 1 360\r\n"
           "    ObjectInstance 1\r\n"
           "  AttributeEnd\r\n"
           "WorldEnd\r\n"
           "FrameEnd\r\n";
}

void writeGzip(const fs::path& path, const std::string& text) {
    gzFile f = gzopen(path.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), int(text.size()));
    gzclose(f);
}

class Scene : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        fs::create_directories(dir / "geo");
        std::ofstream(dir / "geo" / "mesh.rib", std::ios::binary)
            << "# the mesh archive\r\nAttributeBegin\r\n"
            << mesh(100000) << "AttributeEnd\r\n";
        write("scene.rib", scene());
        writeGzip(dir / "scene.rib.gz", scene());
        writeGzip(dir / "packed.rib", scene());  // gzip content under a plain name
        write("plain.rib",
              "Pattern \"qnGrayCells\" \"tex\" \"float frequency\" [6] \"int seed\" [2]\n"
              "Pattern \"qnGrayCells\" \"other\" \"float frequency\" [3] \"int seed\" [9]\n");
    }

    std::vector<float> render(const std::string& args) {
        const Result r = run("render " + args + " -o out.exr --size 24x24");
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return readImage(dir / "out.exr").pixels;
    }
};

TEST_F(Scene, NetworksListsEachMaterialWithItsBxdfAndConsumedOutputs) {
    const Result r = run("networks scene.rib", "", false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "network\tidentifier\tbxdf\tnodes\tconsumes\tproblems\n"
              "ground\tground\tgroundMtl (PxrDiffuse)\t1 node\ttex:resultRGB\t-\n"
              "wall\twall\twallMtl (PxrSurface)\t1 node\ttex:resultF\t-\n");
    // Counted by hand from scene() and the archive: Display, Projection, Hider, Integrator, the
    // visibility Attribute, PointsPolygons, Sphere, ObjectInstance. version carries nothing a
    // preview needs and Format is read (the image size), so neither is counted.
    EXPECT_EQ(r.err,
              "tessera: scene.rib: skipped 8 statements: Display \u00d71, Projection \u00d71, "
              "Hider \u00d71, Integrator \u00d71, Attribute \u00d71, PointsPolygons \u00d71, "
              "Sphere \u00d71, ObjectInstance \u00d71\n");
}

TEST_F(Scene, RenderPicksTheNetworkAndItsBxdfsOutput) {
    // Each material's image is that of its own "tex" alone, at the output its Bxdf consumes.
    const std::vector<float> ground = render("scene.rib --network ground");
    EXPECT_EQ(ground, render("plain.rib --show tex:resultRGB"));
    const std::vector<float> wall = render("scene.rib --network wallMtl");
    EXPECT_EQ(wall, render("plain.rib --show other:resultF"));
    EXPECT_NE(ground, wall);

    const Result r = run("render scene.rib --network ground -o g.png --size 8x8");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.err).size(), 2u)
        << "one summary of what was skipped, one of the render: " << r.err;
    EXPECT_NE(lines(r.err)[0].find("skipped 8 statements"), std::string::npos) << r.err;
}

TEST_F(Scene, GzipContentGivesTheSameImageAsItsPlainTwin) {
    const std::vector<float> plain = render("scene.rib --network ground");
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(render("scene.rib.gz --network ground"), plain);
    EXPECT_EQ(render("packed.rib --network ground"), plain);
}

TEST_F(Scene, DamagedGzipIsRefused) {
    std::string bytes = slurp(dir / "scene.rib.gz");
    write("cut.rib", bytes.substr(0, bytes.size() / 2));
    const Result r = run("networks cut.rib", "", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cut.rib: the gzip data ends early"), std::string::npos) << r.err;
}

TEST_F(Scene, ArchivesAreFollowedAndCyclesRefused) {
    // A material in an archive is found; an archive that reads its reader is refused at the
    // statement that closes the cycle.
    write("geo/material.rib",
          "AttributeBegin Attribute \"identifier\" \"string name\" \"archived\"\n"
          "Pattern \"qnGrayCells\" \"c\"\nAttributeEnd\n");
    write("outer.rib", "ReadArchive \"geo/material.rib\"\n");
    const Result found = run("networks outer.rib", "", false);
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("archived\tarchived\t-\t1 node\t-\t-\n"), std::string::npos)
        << found.out;

    write("a.rib", "Option \"searchpath\" \"string archive\" [\"geo\"]\nReadArchive \"b.rib\"\n");
    write("geo/b.rib", "# b\nReadArchive \"../a.rib\"\n");
    const Result cycle = run("networks a.rib", "", false);
    EXPECT_EQ(cycle.status, 1);
    EXPECT_NE(cycle.err.find("geo/b.rib:2:13: ReadArchive \"../a.rib\" reads "), std::string::npos)
        << cycle.err;
    EXPECT_NE(cycle.err.find("which is already being read (archives in a cycle)"),
              std::string::npos)
        << cycle.err;
}

TEST_F(Scene, AHandleLivesInItsBlockAndOuterNodesAreShared) {
    // "noise" is declared once at world level and used by both materials; each block's own
    // "tex" hides nothing of the other's. The world's node is no network of its own.
    write("shared.rib",
          "WorldBegin\nPattern \"qnGrayCells\" \"noise\"\n"
          "AttributeBegin\nPattern \"qnGrayCells\" \"tex\" \"reference float frequency\" "
          "\"noise:resultF\"\nBxdf \"PxrDiffuse\" \"a\" \"reference float x\" \"tex:resultF\"\n"
          "AttributeEnd\n"
          "AttributeBegin\nPattern \"qnGrayCells\" \"tex\"\n"
          "Bxdf \"PxrDiffuse\" \"b\" \"reference float x\" \"tex:resultF\"\nAttributeEnd\n"
          "WorldEnd\n");
    const Result r = run("networks shared.rib", "", false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "network\tidentifier\tbxdf\tnodes\tconsumes\tproblems\n"
              "a\t-\ta (PxrDiffuse)\t2 nodes\ttex:resultF\t-\n"
              "b\t-\tb (PxrDiffuse)\t1 node\ttex:resultF\t-\n");
}

TEST_F(Scene, UnknownNodeTypesAreListedButNotRendered) {
    write("renderer.rib",
          "AttributeBegin\nAttribute \"identifier\" \"string name\" [\"rock\"]\n"
          "Pattern \"PxrManifold2D\" \"m\"\n"
          "Pattern \"PxrTexture\" \"t\" \"reference struct manifold\" [\"m:result\"]\n"
          "Pattern \"qnGrayCells\" \"g\"\n"
          "Bxdf \"PxrSurface\" \"rockMtl\" \"reference color diffuseColor\" [\"t:resultRGB\"]\n"
          "AttributeEnd\n");
    const Result listed = run("networks renderer.rib", "", false);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("rock\trock\trockMtl (PxrSurface)\t3 nodes\tt:resultRGB\t"
                              "no plug-in: PxrManifold2D, PxrTexture\n"),
              std::string::npos)
        << listed.out;
    const Result r = run("render renderer.rib -o r.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("renderer.rib: 2 nodes have no plug-in on the search path: "
                         "PxrManifold2D (m), PxrTexture (t) (searched "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}

}  // namespace
}  // namespace cli
