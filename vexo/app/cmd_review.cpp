// vexo review: the Add/Review window over a site, with the analysis of a workspace (set up with
// vexo setup, or the workspace a batch fit ran with, so that its targets can be reviewed at once);
// or, with --png, a picture of the window's first analysis window made without a display.
#include "vexo/app/commands.h"
#include "vexo/app/desktop.h"

#include "host/ap.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/sys.h"
#include "host/vxx.h"
#include "vexo/core/context.h"
#include "vexo/core/host_dirs.h"
#include "vexo/map/render.h"
#include "vexo/script/engine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace vexo::app {
namespace {

// An empty targets leaves the target database named in the workspace alone. An empty png opens the
// window; a file name switches to the off-screen picture.
struct Options {
    std::string site, workspace = "vexo.workspace", targets, png;
};

// A variable that exists but is empty counts as not set, so DISPLAY= does not pass for a display.
bool set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// The analysis instance of the workspace: the current one, else 1. False when the workspace
// holds no analysis (no sensor type).
bool analysis_instance(h_ini ini, int* instance) {
    int32_t current = 0;
    sGetLong_INI(ini, "ORDILEX", "CURRINSTANCE", &current);
    *instance = current == 2 ? 2 : 1;
    int32_t type = GS_S4DM;
    const std::string key = "SENSORTYPE" + std::to_string(*instance);
    // The key with the instance number is tried first, for example SENSORTYPE1, then the plain
    // one. Only whether a key can be read counts; the value itself is not used.
    return sGetLong_INI(ini, "ORDILEX", key.c_str(), &type) == 0 ||
           sGetLong_INI(ini, "ORDILEX", "SENSORTYPE", &type) == 0;
}

// Points the workspace at the site, runs the review script and then either takes the picture or
// runs the windows. Returns 2 when the workspace or the site does not fit, before anything is
// changed, and 1 when the script or the picture fails. The changes to ini are saved by run().
int review(const Options& o, h_ap ap, h_ini ini) {
    int instance = 1;
    if (!analysis_instance(ini, &instance)) {
        std::fprintf(stderr,
                     "vexo review: the workspace %s holds no analysis: set one up (vexo setup), "
                     "or give the workspace a batch fit ran with (--workspace)\n",
                     o.workspace.c_str());
        return 2;
    }
    if (!sFileExist_SYS(o.site.c_str())) {
        std::fprintf(stderr, "vexo review: there is no site database %s\n", o.site.c_str());
        return 2;
    }
    const std::string suffix = std::to_string(instance);
    sSetString_INI(ini, "ORDILEX", ("VDB" + suffix).c_str(), o.site.c_str());
    // Written under both the numbered and the plain key, so for instance 2 TARGETVDB2 and
    // TARGETVDB name the same database.
    if (!o.targets.empty())
        for (const std::string& k : {"TARGETVDB" + suffix, std::string("TARGETVDB")})
            sSetString_INI(ini, "ORDILEX", k.c_str(), o.targets.c_str());
    const bool picture = !o.png.empty();
    // Destroyed when review() returns, hence before run() saves and destroys the ini it was
    // created with, and before the application handle goes.
    std::unique_ptr<vexo_vxx_, void (*)(h_vxx)> vxx(hCreat_VXX(ap, ini, picture ? 0 : 1),
                                                    Destr_VXX);
    ScriptContext* ctx = context_of(vxx.get());
    const std::string script =
        find_file("odxaddreview.vx", SYS_DIR_SCRIPT, ctx->user_script_dirs());
    if (script.empty()) {
        // The parameter has to be set before the error is registered. Showing the error is left to
        // the ErrorTool_GUI() call in run().
        SetParmS_AP(ap, "%1", "odxaddreview.vx");
        RegistErr_AP(ap, 21020, "vexo review");
        return 1;
    }
    int32_t result = 0;
    // Two things must both be zero: what run_file() returns and the result the script itself
    // leaves.
    int status = script::run_file(*ctx, script, &result) == 0 && result == 0 ? 0 : 1;
    auto* project = static_cast<h_proj>(GetObj_VXX(vxx.get(), "ProjectOBJ"));
    if (picture && status == 0) {
        int w = 0, h = 0;
        std::string title;
        if (picture_of_first_window(o.png, &w, &h, &title)) {
            std::printf("%s: %d x %d picture of the window \"%s\"\n", o.png.c_str(), w, h,
                        title.c_str());
        } else {
            std::fprintf(stderr, "vexo review: no picture of the window could be written to %s\n",
                         o.png.c_str());
            status = 1;
        }
    } else {
        run_open_windows(project);
    }
    // Must come before the return, because project was obtained from vxx, which is destroyed
    // there.
    close_open_windows(project);
    return status;
}

int run(const Options& o) {
    // A named Qt platform is enough without a display, since platforms such as offscreen need
    // none.
    if (o.png.empty() && !set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "vexo review: no display for the window (DISPLAY is not set); --png FILE "
                     "writes a picture of it\n");
        return 1;
    }
    // The picture is made off screen, whatever display there is.
    if (!o.png.empty()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    map::ensure_gui();
    // Declared before the ini, which is created from it and destroyed by hand below, so the
    // application handle outlives it.
    std::unique_ptr<vexo_ap_, void (*)(h_ap)> ap(hCreat_AP("vexo", "1.0"), DestrEx_AP);
    h_ini ini = hCreat_INI(ap.get(), o.workspace.c_str());
    if (!ini) {
        ErrorTool_GUI(ap.get());
        return 1;
    }
    const int status = review(o, ap.get(), ini);
    ErrorTool_GUI(ap.get());
    int result = status;
    // The workspace is saved whatever review() returned. A failed save sets the exit status to 1,
    // even where review() gave 2.
    if (sSave_INI(ini) != 0) {
        std::fprintf(stderr, "vexo review: the workspace %s could not be saved\n",
                     o.workspace.c_str());
        result = 1;
    }
    Destr_INI(ini);
    return result;
}

void add_review(CLI::App& app) {
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand(
        "review", "Open the Add/Review window over a site (or write its picture with --png)");
    cmd->add_option("site", o->site, "Site database")->required();
    cmd->add_option("--workspace,-w", o->workspace,
                    "Workspace with the analysis (vexo setup, or a batch fit's)")
        ->capture_default_str();
    cmd->add_option("--targets", o->targets,
                    "Target database to review and add to (default: the analysis')");
    cmd->add_option("--png", o->png,
                    "Write a picture of the window's first analysis window to this PNG file");
    cmd->callback([o]() { set_exit_status(run(*o)); });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add_review);

}  // namespace vexo::app
