#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "messages.h"
#include "numbers.h"

namespace tessera::cli {

const char* const kHelpFooter =
    "Environment:\n"
    "  TESSERA_PLUGIN_PATH   folders of node plug-ins (colon-separated), searched after\n"
    "                        --plugin-path\n"
    "  RMAN_RIXPLUGINPATH    the renderer's plug-in folders, searched next; then the plug-ins\n"
    "                        installed with tessera (PREFIX/lib/plugins)\n"
    "  TESSERA_MAX_*         limits on what is read (docs/limits.md)\n"
    "Exit status:\n"
    "  0 success, 1 bad input (network, points, files, an output that cannot be written),\n"
    "  2 bad usage, 3 a node returned a non-zero status, 130/143 stopped by SIGINT/SIGTERM,\n"
    "  141 the reader of the output went away\n";

void addPluginPathOption(CLI::App* command, std::vector<std::string>* dirs) {
    command
        ->add_option("--plugin-path", *dirs,
                     "a folder of node plug-ins, searched first (repeatable)")
        ->type_name("DIR")
        ->take_all()
        ->allow_extra_args(false);
}

void warn(const std::string& message) {
    std::fprintf(stderr, "tessera: warning: %s\n", host::printable(message).c_str());
}

std::vector<std::string> checkedPluginPath(const std::vector<std::string>& dirs) {
    for (const std::string& d : dirs) {
        std::error_code ec;
        if (!std::filesystem::is_directory(d, ec))
            warn("--plugin-path '" + d + "': no such folder");
    }
    return dirs;
}

int parsePositiveInt(const std::string& option, const std::string& text, int max) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || v < 1 || v > max)
        throw usage(option + " expects a whole number from 1 to " + std::to_string(max) +
                    ", got '" + text + "'");
    return static_cast<int>(v);
}

float parseFloat(const std::string& option, const std::string& text) {
    double v = 0;
    const host::NumberText read = host::readNumber(text, &v);
    if (read != host::NumberText::Number)
        throw usage(option + ": " + host::numberProblem(text, read));
    return static_cast<float>(v);
}

void parseSize(const std::string& text, int* width, int* height) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos)
        throw usage("--size expects WIDTHxHEIGHT, such as 512x512, got '" + text + "'");
    *width = parsePositiveInt("--size", text.substr(0, x), 16384);
    *height = parsePositiveInt("--size", text.substr(x + 1), 16384);
}

}  // namespace tessera::cli
