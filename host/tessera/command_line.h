// What the tessera subcommands share on the command line: failures and their exit codes, the
// options every command takes, checked conversions.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tessera::cli {

// A failure the user must fix; code is the exit status (1 bad input, 2 bad usage, 3 a node
// returned a non-zero status).
struct Failure : std::runtime_error {
    Failure(int exitCode, const std::string& message)
        : std::runtime_error(message), code(exitCode) {}
    int code;
};
inline Failure usage(const std::string& m) { return Failure(2, m); }
inline Failure badInput(const std::string& m) { return Failure(1, m); }

// A subcommand added to the application; run() carries it out once the line is parsed.
using Command = std::function<int()>;

// The text every command's help ends with: environment variables and exit statuses.
extern const char* const kHelpFooter;

// --plugin-path DIR (repeatable), on a command.
void addPluginPathOption(CLI::App* command, std::vector<std::string>* dirs);
// The folders given, each one that does not exist named in a warning on stderr.
std::vector<std::string> checkedPluginPath(const std::vector<std::string>& dirs);

// Prints a warning line on stderr.
void warn(const std::string& message);

// Checked conversions; the message names the option.
int parsePositiveInt(const std::string& option, const std::string& text, int max = 1 << 30);
float parseFloat(const std::string& option, const std::string& text);
void parseSize(const std::string& text, int* width, int* height);  // "WxH"

}  // namespace tessera::cli
