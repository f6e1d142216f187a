// `vexo run SCRIPT [--workspace FILE] [--interactive] [GROUP.KEY=VALUE ...]`: runs a host script
// with a fresh script context over a workspace file; the presets go into the workspace first. A
// window the script leaves open (the Add/Review window) keeps an interactive run going until the
// user closes it; a run without a user closes it as Cancel does.
#include "vexo/app/commands.h"
#include "vexo/app/desktop.h"
#include "vexo/app/presets.h"

#include "host/ap.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/sys.h"
#include "host/vxx.h"
#include "vexo/core/context.h"
#include "vexo/core/host_dirs.h"
#include "vexo/script/engine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vexo::app {
namespace {

struct RunOptions {
    std::string script;
    std::string workspace = "vexo.workspace";
    bool interactive = false;
    std::string png;
    std::vector<std::string> presets;
};

// The script's file: a name is looked up in the host's script folders (then the current
// folder); a path given on the command line is taken as it is.
std::string locate_script(const std::string& script, const std::vector<std::string>& user_dirs) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!is_bare_file_name(script)) return fs::is_regular_file(script, ec) ? script : std::string();
    std::string found = find_file(script, SYS_DIR_SCRIPT, user_dirs);
    if (!found.empty()) return found;
    return fs::is_regular_file(script, ec) ? script : std::string();
}

int run(const RunOptions& o) {
    // --png: the script's first window as a picture, over a copy of the workspace.
    const DesktopRun desktop("vexo run", o.png);
    std::unique_ptr<vexo_ap_, void (*)(h_ap)> ap(hCreat_AP("vexo", "1.0"), DestrEx_AP);
    h_ini ini = desktop.picture() ? hCreatMemoryCopy_INI(ap.get(), o.workspace.c_str())
                                  : hCreat_INI(ap.get(), o.workspace.c_str());
    if (!ini) {
        ErrorTool_GUI(ap.get());
        return 1;
    }
    if (!apply_presets(ini, o.presets, "vexo run")) {
        Destr_INI(ini);
        return 2;
    }
    int status = 0;
    {
        std::unique_ptr<vexo_vxx_, void (*)(h_vxx)> vxx(
            hCreat_VXX(ap.get(), ini, o.interactive && !desktop.picture() ? 1 : 0), Destr_VXX);
        ScriptContext* ctx = context_of(vxx.get());
        std::string path = locate_script(o.script, ctx->user_script_dirs());
        if (path.empty()) {
            SetParmS_AP(ap.get(), "%1", o.script.c_str());
            RegistErr_AP(ap.get(), 21020, "vexo run");
            status = 1;
        } else {
            int32_t result = 0;
            status = script::run_file(*ctx, path, &result) == 0 ? 0 : 1;
        }
        auto* project = static_cast<h_proj>(GetObj_VXX(vxx.get(), "ProjectOBJ"));
        if (o.interactive) run_open_windows(project);
        if (const int left = close_open_windows(project))
            std::fprintf(stderr, "vexo run: %d window%s of the script closed as cancelled: %s\n",
                         left, left == 1 ? "" : "s",
                         o.interactive
                             ? "there is no display to show it on"
                             : "the run is not interactive (--interactive keeps it open)");
    }
    if (desktop.picture()) {
        Destr_INI(ini);
        return desktop.finish_picture();
    }
    ErrorTool_GUI(ap.get());
    if (sSave_INI(ini) != 0) {
        std::fprintf(stderr, "vexo run: the workspace %s could not be saved\n",
                     o.workspace.c_str());
        status = 1;
    }
    Destr_INI(ini);
    return status;
}

void add_run(CLI::App& app) {
    auto opts = std::make_shared<RunOptions>();
    auto* cmd = app.add_subcommand("run", "Run a host script (.vx) with a fresh script context");
    cmd->add_option("script", opts->script,
                    "Script name (found in the host's script folders) or path")
        ->required();
    cmd->add_option("--workspace,-w", opts->workspace, "Workspace parameter file")
        ->capture_default_str();
    cmd->add_flag("--interactive,-i", opts->interactive, "Allow questions to the user");
    cmd->add_option("--png", opts->png,
                    "Write the first window the script shows as a PNG image and end there (the "
                    "workspace is not changed)");
    cmd->add_option("presets", opts->presets, "Workspace values set first: GROUP.KEY=VALUE");
    cmd->callback([opts] { set_exit_status(run(*opts)); });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add_run);

}  // namespace vexo::app
