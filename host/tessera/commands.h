// The subcommands of tessera. Each adds itself, with its options, to the application and returns
// what carries it out; that returns the exit status or throws Failure.
#pragma once

#include "command_line.h"

namespace tessera::cli {

Command addRenderCommand(CLI::App& app);
Command addEvalCommand(CLI::App& app);
Command addNodesCommand(CLI::App& app);
Command addInfoCommand(CLI::App& app);
Command addSwatchesCommand(CLI::App& app);
Command addNetworksCommand(CLI::App& app);
Command addBakeCommand(CLI::App& app);
Command addServeCommand(CLI::App& app);

}  // namespace tessera::cli
