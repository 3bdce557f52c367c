/*
 * Plumbing for the command line: it turns argument text into checked values, and messages into
 * stderr lines or JSON. Argument files are expanded into plain words, and the numeric parsers
 * reject bad text by throwing a usage failure that names the option. Warnings all pass through one
 * reporting function, which keeps a bounded list behind a mutex as well as printing, so a later
 * summary can repeat them. Errors become a single JSON object whose location and names are taken
 * from the failure, or else picked out of the message text.
 */
#include "command_line.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "messages.h"
#include "numbers.h"
#include "output.h"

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

// Each --plugin-path takes exactly one value, so a positional argument after it is not swallowed
// as another folder; take_all gathers the repeats in order. CLI11 writes through dirs while
// parsing, so the vector must outlive the command.
void addPluginPathOption(CLI::App* command, std::vector<std::string>* dirs) {
    command
        ->add_option("--plugin-path", *dirs,
                     "a folder of node plug-ins, searched first (repeatable)")
        ->type_name("DIR")
        ->take_all()
        ->allow_extra_args(false);
}

namespace {
std::atomic<bool> g_quiet{false};
std::mutex g_warningsMutex;
std::vector<std::string> g_warnings;
constexpr std::size_t kWarningsKept = 1000;
}  // namespace

void setQuiet(bool quiet) { g_quiet = quiet; }
bool quiet() { return g_quiet; }

// The line is recorded even when quiet, unaltered; only the printed copy goes through printable.
// Once the list is full, lines are still printed but no longer kept. Printing happens outside the
// lock, so with several threads the order on stderr can differ from the order in the list.
void report(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(g_warningsMutex);
        if (g_warnings.size() < kWarningsKept) g_warnings.push_back(line);
    }
    if (!g_quiet) std::fprintf(stderr, "%s\n", host::printable(line).c_str());
}

void warn(const std::string& message) { report("tessera: warning: " + message); }

std::vector<std::string> warningsSoFar() {
    std::lock_guard<std::mutex> lock(g_warningsMutex);
    return g_warnings;
}

// When stdout already carries the data, the summary moves to stderr so that the two never mix in a
// pipe.
void printJsonSummary(const std::string& json, bool dataOnStdout) {
    if (dataOnStdout) {
        std::fprintf(stderr, "%s\n", json.c_str());
        return;
    }
    writeStdout(json + "\n");
    finishStdout();
}

namespace {

// The quoted name after the first of the given words in a message ("node 'cells'"), or "".
std::string quotedAfter(const std::string& message, std::initializer_list<const char*> words) {
    // The order of the words decides, not their place in the message: with {"parameter", "input"},
    // "input 'a' of parameter 'b'" gives b. The 2 added to the word's length skips the space and
    // the opening quote.
    for (const char* word : words) {
        const std::size_t at = message.find(std::string(word) + " '");
        if (at == std::string::npos) continue;
        const std::size_t begin = at + std::strlen(word) + 2, end = message.find('\'', begin);
        if (end != std::string::npos) return message.substr(begin, end - begin);
    }
    return "";
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string errorJson(const std::string& message, int status, const Failure* failure) {
    nlohmann::ordered_json e;
    e["message"] = message;
    e["status"] = status;
    // Set to null first, so the keys are present, and in this order, even when no place is found.
    e["file"] = nullptr;
    e["line"] = nullptr;
    e["column"] = nullptr;
    // "FILE:LINE:COLUMN: what", as the network reader places what it finds.
    const std::size_t colon = message.find(": ");
    if (colon != std::string::npos) {
        const std::string where = message.substr(0, colon);
        const std::size_t c2 = where.rfind(':'), c1 = c2 == 0 || c2 == std::string::npos
                                                          ? std::string::npos
                                                          : where.rfind(':', c2 - 1);
        if (c1 != std::string::npos && c1 > 0 && allDigits(where.substr(c1 + 1, c2 - c1 - 1)) &&
            allDigits(where.substr(c2 + 1))) {
            e["file"] = where.substr(0, c1);
            e["line"] = std::stol(where.substr(c1 + 1, c2 - c1 - 1));
            e["column"] = std::stol(where.substr(c2 + 1));
        } else if (!where.empty() && where[0] != '-' &&
                   where.find_first_of(" \t") == std::string::npos &&
                   where.find_first_of("./") != std::string::npos) {
            // The tests above keep an option such as "--size: ..." or a bare word such as
            // "tessera: ..." from being taken for a file name.
            e["file"] = where;  // "FILE: what", of a whole file
        }
    }
    // Names carried by the failure win; the message text is searched only when they are absent or
    // empty.
    const std::string node = failure && !failure->node.empty()
                                 ? failure->node
                                 : quotedAfter(message, {"node", "handle"});
    const std::string parameter = failure && !failure->parameter.empty()
                                      ? failure->parameter
                                      : quotedAfter(message, {"parameter", "input"});
    e["node"] = node.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(node);
    e["parameter"] =
        parameter.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(parameter);
    nlohmann::ordered_json j;
    j["error"] = e;
    // An indent of -1 keeps the object on one line. Invalid UTF-8, possible in file names, is
    // replaced instead of making dump throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Quotes may open inside a word, so a"b c"d is the one word ab cd, and the other kind of quote is
// literal within them. Backslashes have no special meaning. A # starts a comment only in the first
// column of a line.
std::vector<std::string> splitArguments(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    // Kept apart from word.empty() so that a quoted empty string still yields an empty argument.
    bool inWord = false;
    char quote = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c, inWord = true;
        } else if (c == '#' && !inWord && (k == 0 || text[k - 1] == '\n')) {
            while (k < text.size() && text[k] != '\n') ++k;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (inWord) out.push_back(word), word.clear(), inWord = false;
        } else {
            word += c, inWord = true;
        }
    }
    if (quote) throw usage("an argument file has an unclosed " + std::string(1, quote) + " quote");
    if (inWord) out.push_back(word);
    return out;
}

// Words read from a file are not expanded again, so an @name inside one stays as it is. An @word
// that names no regular file is passed on unchanged.
std::vector<std::string> expandArgumentFiles(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const std::string& a : args) {
        std::error_code ec;
        if (a.size() < 2 || a[0] != '@' || !std::filesystem::is_regular_file(a.substr(1), ec)) {
            out.push_back(a);
            continue;
        }
        std::ifstream in(a.substr(1), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // An empty file sets the fail bit on text, not on in, so it passes here and adds no
        // arguments.
        if (!in) throw usage(a.substr(1) + ": cannot read the argument file");
        try {
            for (std::string& word : splitArguments(text.str())) out.push_back(std::move(word));
        } catch (const Failure& f) {
            throw usage(a.substr(1) + ": " + f.what());
        }
    }
    return out;
}

// Looks at the raw arguments, so the answer does not depend on parsing having succeeded. Only the
// exact spelling counts, and a flag inside an argument file is not seen.
bool wantsJsonErrors(int argc, char** argv) {
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "--json-errors") == 0) return true;
    return false;
}

// A missing folder only draws a warning; the list is returned whole, in its order.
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
    // strtol sets errno on overflow but never clears it, so a stale ERANGE would reject a good
    // number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The test on *end refuses trailing text such as 12x. The range is checked while v is still a
    // long, which makes the cast to int below exact.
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

// Splits at the first x, so 512x256x3 leaves "256x3" as the height, which parsePositiveInt
// refuses, as it does the empty width of x512.
void parseSize(const std::string& text, int* width, int* height) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos)
        throw usage("--size expects WIDTHxHEIGHT, such as 512x512, got '" + text + "'");
    *width = parsePositiveInt("--size", text.substr(0, x), 16384);
    *height = parsePositiveInt("--size", text.substr(x + 1), 16384);
}

}  // namespace tessera::cli
