// vexo: the host application on the command line: survey data import and export, database
// inspection, host scripts, the simulator and the desktop window.
#include "vexo/app/commands.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace vexo::app {
namespace {
std::vector<CommandAdder>& adders() {
    static std::vector<CommandAdder> list;
    return list;
}
int g_exit_status = 0;
}  // namespace

bool register_commands(CommandAdder adder) {
    adders().push_back(adder);
    return true;
}

void set_exit_status(int status) { g_exit_status = status; }

}  // namespace vexo::app

int main(int argc, char** argv) {
    CLI::App app{"vexo: survey data, dipole fitting and review of buried metallic targets"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show the help of every subcommand");
    for (auto adder : vexo::app::adders()) adder(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help asked for: 0; any wrong argument (CLI11 has codes of its own): 2.
        return app.exit(e) == 0 ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexo: %s\n", e.what());
        return 1;
    }
    return vexo::app::g_exit_status;
}
