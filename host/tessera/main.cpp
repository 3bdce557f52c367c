// tessera: previews, bakes and probes shading networks of pattern plug-ins without a renderer.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands.h"
#include "interrupts.h"
#include "memory.h"
#include "messages.h"
#include "output.h"
#include "plugin.h"
#include "progress.h"

namespace {

using namespace tessera::cli;

const char* const kDescription =
    "tessera renders, evaluates and describes shading networks of RenderMan RIS pattern "
    "plug-ins, without a renderer.\n"
    "Start with `tessera nodes`, `tessera info qnPxrWorley` and `tessera render NET.rib -o "
    "out.png`;\n`tessera COMMAND --help` tells each command's options.";

// The command a parse error belongs to: the one named on the line, if any.
const CLI::App* selected(const CLI::App& app) {
    const auto subs = app.get_subcommands();
    return subs.empty() ? &app : subs.front();
}

// One line saying what is wrong, in the words the rest of tessera uses.
std::string describe(const CLI::App& app, const CLI::ParseError& e) {
    const CLI::App* cmd = selected(app);
    const std::string who = cmd == &app ? "tessera" : cmd->get_name();
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // "--size --threads 2": the option took the next option as its value, leaving the 2.
        for (const CLI::Option* o : cmd->get_options())
            for (const std::string& value : o->results())
                if (value.rfind("--", 0) == 0 && value.size() > 2) {
                    const int n = std::max(1, o->get_expected_min());
                    return o->get_name() + " expects " + std::to_string(n) +
                           (n == 1 ? " value" : " values");
                }
        // Options the command does not know fall through to tessera's own, which reports them.
        std::vector<std::string> extras = cmd->remaining();
        if (extras.empty()) extras = app.remaining();
        const std::string first = extras.empty() ? "" : extras.front();
        if (first.size() > 1 && first[0] == '-') {
            std::vector<std::string> names;
            for (const CLI::Option* o : cmd->get_options())
                for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
            return who + ": unknown option '" + first.substr(0, first.find('=')) + "'" +
                   tessera::host::didYouMean(first.substr(0, first.find('=')), names);
        }
        return who + ": unexpected argument '" + first + "'";
    }
    // CLI11's "--size: 1 required WxH missing" reads better as "--size expects 1 value".
    const std::string what = e.what();
    const std::size_t colon = what.find(": "), required = what.find(" required ");
    if (colon != std::string::npos && required != std::string::npos && colon < required &&
        what.find(' ') > colon && what.find(" missing", required) != std::string::npos) {
        const std::string option = what.substr(0, colon);
        const std::string count = what.substr(colon + 2, required - colon - 2);
        if (!count.empty() && count.find_first_not_of("0123456789") == std::string::npos)
            return option + " expects " + count + (count == "1" ? " value" : " values");
    }
    return who + ": " + what;
}

// "out of memory while running render (at most 1.9 GB held)": the largest resident size the
// process reached, as the system counted it.
std::string outOfMemoryIn(const CLI::App& app) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::size_t held = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    return "out of memory while running " + selected(app)->get_name() + " (at most " +
           tessera::host::byteCount(held) + " held)";
}

}  // namespace

int main(int rawArgc, char** rawArgv) {
    guardStandardStreams();
    // @FILE arguments expanded: a sweep's settings can live in a file.
    std::vector<std::string> arguments;
    try {
        arguments = expandArgumentFiles(std::vector<std::string>(rawArgv, rawArgv + rawArgc));
    } catch (const Failure& f) {
        std::fprintf(stderr, "tessera: %s\n", tessera::host::printable(f.what()).c_str());
        return 2;
    }
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());
    char** argv = pointers.data();
    CLI::App app(kDescription, "tessera");
    app.set_version_flag("--version", std::string("tessera ") + TESSERA_VERSION);
    app.footer(kHelpFooter);
    app.require_subcommand(1);
    // Options for every command, given before or after its name.
    app.fallthrough();
    bool quietFlag = false, progressFlag = false, jsonErrors = false;
    app.add_flag("-q,--quiet", quietFlag, "no progress, warnings or summary; errors still print");
    app.add_flag("--progress", progressFlag,
                 "progress as lines on stderr at every 10%, even on a terminal (in a log they "
                 "come by default, every 10% or 10 s, whichever is later)");
    app.set_config("--config", "",
                   "reads options from a TOML or INI file: a [render] section with size = "
                   "\"64x64\", set = [\"cells.frequency=8\"]; the command line wins")
        ->type_name("FILE");
    app.add_flag("--json-errors", jsonErrors,
                 "an error as one JSON object on stderr: message, status, and file, line, "
                 "column, node and parameter where known");
    const std::vector<std::pair<std::string, Command>> commands = {
        {"render", addRenderCommand(app)},     {"eval", addEvalCommand(app)},
        {"nodes", addNodesCommand(app)},       {"info", addInfoCommand(app)},
        {"swatches", addSwatchesCommand(app)}, {"networks", addNetworksCommand(app)},
        {"bake", addBakeCommand(app)},         {"serve", addServeCommand(app)},
    };
    if (argc < 2) {
        std::fputs(app.help().c_str(), stderr);
        return 2;
    }
    std::vector<std::string> names;
    for (const auto& c : commands) names.push_back(c.first);
    const std::string first = argv[1];
    if (first == "help") argv[1] = const_cast<char*>("--help");
    if (first[0] != '-' && first != "help" &&
        std::find(names.begin(), names.end(), first) == names.end()) {
        std::fprintf(stderr,
                     "tessera: unknown command '%s'%s (expected render, eval, networks, nodes, "
                     "info, swatches, bake or serve)\n",
                     tessera::host::printable(first).c_str(),
                     tessera::host::printable(tessera::host::didYouMean(first, names)).c_str());
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string line = describe(app, e);
        if (wantsJsonErrors(argc, argv))
            std::fprintf(stderr, "%s\n", errorJson(line, 2, nullptr).c_str());
        else
            std::fprintf(stderr, "tessera: %s\n", tessera::host::printable(line).c_str());
        return 2;
    }
    catchInterrupts();
    if (quietFlag && progressFlag) {
        std::fputs("tessera: --quiet and --progress ask for opposite things: give one\n", stderr);
        return 2;
    }
    setQuiet(quietFlag);
    setProgressMode(quietFlag      ? ProgressMode::Quiet
                    : progressFlag ? ProgressMode::Lines
                                   : ProgressMode::Auto);
    const auto report = [&](const std::string& line, int code, const Failure* f = nullptr) {
        exitingNormally();
        if (jsonErrors)
            std::fprintf(stderr, "%s\n", errorJson(line, code, f).c_str());
        else
            std::fprintf(stderr, "tessera: %s\n", tessera::host::printable(line).c_str());
        return code;
    };
    try {
        for (const auto& [name, run] : commands)
            if (app.got_subcommand(name)) {
                const int code = run();
                exitingNormally();
                return code;
            }
        return 2;
    } catch (const BrokenPipe&) {
        // The reader went away: end as a program that never caught SIGPIPE ends, quietly, once
        // the temporary files are gone.
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
        return 141;
    } catch (const Failure& f) {
        return report(f.what(), f.code, &f);
    } catch (const std::bad_alloc&) {
        // Where no part of tessera said what it was doing: the command, and what it held.
        return report(outOfMemoryIn(app), 1);
    } catch (const std::exception& e) {
        return report(e.what(), 1);
    }
}
