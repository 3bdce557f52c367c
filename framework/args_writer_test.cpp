// The Args file a declaration writes: numbers, labels and escapes as a renderer's interface reads
// them, and one small declaration's whole file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "args_writer.h"

using namespace tessera;
using namespace tessera::args_writer;

TEST(ArgsWriter, NumbersAreTheShortestThatReadBack) {
    // 0.8f is 0.800000011920928955...: one digit reads back. 1/3 as a float is 0.333333343267...,
    // and its neighbours are 3e-8 away, so eight digits (0.33333334) single it out. Whole numbers
    // print whole below ten million, and by exponent above; -0 keeps its sign.
    const struct {
        float v;
        const char* text;
    } cases[] = {{0.8f, "0.8"},       {-0.2f, "-0.2"}, {10.f, "10"},
                 {8192.f, "8192"},    {0.f, "0"},      {-0.f, "-0"},
                 {0.0001f, "0.0001"}, {1e7f, "1e+07"}, {1.f / 3.f, "0.33333334"},
                 {2.5f, "2.5"}};
    for (const auto& c : cases) EXPECT_EQ(number(c.v), c.text) << c.v;
}

TEST(ArgsWriter, LabelsSplitTheNameAtItsCapitalsUnlessGiven) {
    const struct {
        ParamDecl d;
        const char* label;
    } cases[] = {
        {varyingFloat("h", 0.f)[0], "H"},
        {varyingFloat("inputMin", 0.f)[0], "Input Min"},
        {varyingFloat("brickEdgeWidthX", 0.f)[0], "Brick Edge Width X"},
        {varyingFloat("c1", 0.f)[0], "C1"},
        {uniformInt("remapOnA", 0).label("Enable")[0], "Enable"},
    };
    for (const auto& c : cases) EXPECT_EQ(labelOf(c.d), c.label) << c.d.name;
}

TEST(ArgsWriter, ReservedCharactersAreEscaped) {
    EXPECT_EQ(escaped("A <= B && \"C\" > 0", true), "A &lt;= B &amp;&amp; &quot;C&quot; &gt; 0");
    EXPECT_EQ(escaped("A <= B && \"C\" > 0", false), "A &lt;= B &amp;&amp; \"C\" &gt; 0");
}

namespace {
// Two pages, a per-batch menu, a per-point float with a range, a manifold, a float output.
struct SmallDeclaration {
    static constexpr auto kMode =
        uniformInt("mode", 1).choices({{"Off", 0}, {"A < B", 2}}).help("Picks a mode.");
    static constexpr auto kGain =
        varyingFloat("gain", 0.5f).min(0.f).slider(0.f, 2.f).help("Scales it.");
    static constexpr auto kParams = params(outFloat("resultF"), page("Main"), kMode, kGain,
                                           page("Manifold"), manifoldInput().help("Where."));
};

std::string written(const char* path) {
    std::string text;
    if (std::FILE* f = std::fopen(path, "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}
}  // namespace

TEST(ArgsWriter, OneSmallDeclarationWholeFile) {
    // The per-batch menu is not connectable and the per-point float is; the manifold shows as its
    // struct alone (no Q, Qradius), read-only, with its tags; the output carries its type as a tag.
    const std::string expected = R"(<args format="1.0">
    <shaderType>
        <tag value="pattern"/>
    </shaderType>
    <help>A node &amp; its help.</help>
    <page name="Main" open="True">
        <param name="mode" label="Mode" type="int" default="1" widget="mapper" connectable="False">
            <hintdict name="options">
                <string name="Off" value="0"/>
                <string name="A &lt; B" value="2"/>
            </hintdict>
            <help>Picks a mode.</help>
        </param>
        <param name="gain" label="Gain" type="float" default="0.5" widget="default" min="0" slider="True" slidermin="0" slidermax="2" connectable="True">
            <help>Scales it.</help>
        </param>
    </page>
    <page name="Manifold" open="True">
        <param name="manifold" label="Manifold" type="struct" widget="default" connectable="True" readOnly="True">
            <tags>
                <tag value="struct"/>
                <tag value="manifold"/>
            </tags>
            <help>Where.</help>
        </param>
    </page>
    <output name="resultF">
        <tags>
            <tag value="float"/>
        </tags>
    </output>
    <rfmdata nodeid="42" classification="rendernode/RenderMan/pattern/tessera"/>
</args>
)";
    const std::string path = testing::TempDir() + "tessera-small.args";
    ASSERT_EQ(
        writeFile(path.c_str(), SmallDeclaration::kParams, NodeInfo{42, "A node & its help."}), 0);
    EXPECT_EQ(written(path.c_str()), expected);
    std::remove(path.c_str());
    // A folder that does not exist cannot take the file, and says so.
    EXPECT_EQ(writeFile("/nonexistent-folder/x.args", SmallDeclaration::kParams, NodeInfo{}), 1);
}
