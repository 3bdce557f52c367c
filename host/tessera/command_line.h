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
    // The node (handle) and parameter the failure is about, where the code that failed knew
    // them; otherwise errorJson reads them from the message.
    std::string node, parameter;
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

// Prints a warning line on stderr ("tessera: warning: ..."), unless --quiet, and keeps it for
// the --json summary.
void warn(const std::string& message);
// A line that reports on a run (a reader's warning, a node's message), as it stands.
void report(const std::string& line);
// --quiet: no warnings, reports or progress; errors still print.
void setQuiet(bool quiet);
bool quiet();
// The warnings and reports so far, in order (at most the first 1000).
std::vector<std::string> warningsSoFar();

// A command's --json summary, one line: on stdout, or on stderr when the command's data went to
// stdout.
void printJsonSummary(const std::string& json, bool dataOnStdout);

// An error as one JSON object (--json-errors): {"error": {"message", "status", "file", "line",
// "column", "node", "parameter"}}, each field null where the error does not say.
std::string errorJson(const std::string& message, int status, const Failure* failure);
// Whether the command line asks for --json-errors, for errors found before it is parsed.
bool wantsJsonErrors(int argc, char** argv);

// The command line with each @FILE argument replaced by the arguments FILE holds: separated by
// white space, grouped by single or double quotes, lines starting with # left out. As compilers
// do, an @ argument that names no readable file stays as it is; files are not read recursively.
std::vector<std::string> expandArgumentFiles(const std::vector<std::string>& args);
// One argument file's text as arguments, as expandArgumentFiles reads it; Failure(2) for an
// unclosed quote.
std::vector<std::string> splitArguments(const std::string& text);

// Checked conversions; the message names the option.
int parsePositiveInt(const std::string& option, const std::string& text, int max = 1 << 30);
float parseFloat(const std::string& option, const std::string& text);
void parseSize(const std::string& text, int* width, int* height);  // "WxH"

}  // namespace tessera::cli
