// The tessera command run as a user runs it: a scratch folder per test, the built binary with
// real files, and readers for what it writes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cli {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out, err;
};

// Whether a run ended with status 0; when not, the failure shows the status and what the run
// printed on stderr (a sanitizer's report among it).
inline ::testing::AssertionResult succeeded(const Result& r) {
    if (r.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit status " << r.status << ", stderr:\n" << r.err;
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder per test, removed afterwards.
class Cli : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string("tessera-cli-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }

    // Runs tessera, stdin from text; with the test fixtures on the plug-in path unless the
    // command must see its arguments exactly as given; env ("NAME=value ...") for tessera alone.
    Result run(const std::string& args, const std::string& input = "", bool fixtures = true,
               const std::string& env = "") {
        const fs::path in = write(".stdin", input), out = dir / ".stdout", err = dir / ".stderr";
        const std::string pluginPath =
            fixtures ? std::string(" --plugin-path '") + TESSERA_TEST_FIXTURE_DIR + "'" : "";
        const std::string cmd = std::string("cd '") + dir.string() + "' && " + env + " '" +
                                TESSERA_BINARY + "' " + args + pluginPath + " < '" + in.string() +
                                "' > '" + out.string() + "' 2> '" + err.string() + "'";
        Result r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out), r.err = slurp(err);
        return r;
    }

    // The files in the scratch folder other than the ones this fixture makes.
    std::vector<std::string> userFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string()[0] != '.' && e.path().extension() != ".rib" &&
                e.path().extension() != ".csv")
                names.push_back(e.path().filename().string());
        return names;
    }

    fs::path dir;
};

struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<float> pixels;
};

inline Image readImage(const fs::path& path) {
    Image img;
    auto in = OIIO::ImageInput::open(path.string());
    if (!in) return img;
    const OIIO::ImageSpec& spec = in->spec();
    img.width = spec.width, img.height = spec.height, img.channels = spec.nchannels;
    img.pixels.resize(static_cast<std::size_t>(img.width * img.height * img.channels));
    in->read_image(0, 0, 0, img.channels, OIIO::TypeDesc::FLOAT, img.pixels.data());
    return img;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace cli
