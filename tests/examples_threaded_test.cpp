// Every example network, evaluated on four threads at batch sizes 1, 7 and 4096, gives the same
// values at every point: no batch size or thread split shows in the result. Under ThreadSanitizer
// this is the race check of whole networks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "network_file.h"
#include "support.h"

using namespace tessera;
namespace fs = std::filesystem;

namespace {

// The examples that need nothing made first: those reading baked textures ("# bake:" lines) are
// run threaded by the command's own tests, which bake them.
std::vector<std::string> exampleFiles() {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(TESSERA_TEST_EXAMPLES_DIR)) {
        if (e.path().extension() != ".rib") continue;
        std::ifstream in(e.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find("# bake:") == std::string::npos) files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The default output (the last node's first output) of the network at the given points.
std::vector<float> evaluateAt(const std::string& file, const std::vector<RtPoint3>& P,
                              int batchSize) {
    const host::NetworkFile parsed = host::readNetworkFile(file);
    host::Host h(
        host::pluginSearchPath(parsed, host::defaultSearchPath({TESSERA_TEST_PLUGIN_DIR})));
    host::applyUserOptions(parsed, h.renderState());
    host::Network net(h);
    host::buildNetwork(parsed, net);
    host::RunOptions options;
    options.threads = 4;
    options.batchSize = batchSize;
    return test::evaluate(net, {net.defaultOutput().label}, P, options)[0];
}

}  // namespace

TEST(ThreadedExamples, BatchSizeAndThreadsChangeNoValue) {
    const std::vector<RtPoint3> P = test::gridPoints(24, 4.f, {-2.f, -2.f, 0.25f});
    const std::vector<std::string> files = exampleFiles();
    ASSERT_GT(files.size(), 10u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::vector<float> one = evaluateAt(file, P, 1);
        ASSERT_EQ(one.size() % P.size(), 0u);
        EXPECT_EQ(evaluateAt(file, P, 7), one);
        EXPECT_EQ(evaluateAt(file, P, 4096), one);
    }
}
