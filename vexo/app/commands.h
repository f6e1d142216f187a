// Subcommands of the vexo command line. Each cmd_*.cpp registers its subcommands with
// VEXO_REGISTER_COMMANDS; main() builds the CLI11 parser from all of them.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace vexo::app {

// Adds subcommands to the parser. A subcommand's callback stores its exit status with
// set_exit_status (0 success).
using CommandAdder = void (*)(CLI::App& app);

bool register_commands(CommandAdder adder);
void set_exit_status(int status);

}  // namespace vexo::app

#define VEXO_REGISTER_COMMANDS(adder) \
    static const bool vexo_commands_registered_##adder = ::vexo::app::register_commands(adder)
