// `vexo setup SITE.vdb [--workspace FILE] [--config FILE] [--png FILE] [GROUP.KEY=VALUE ...]`:
// the set-up wizard of an analysis on the desktop. It runs the wizard script odxwizard.vx over
// the workspace: the information page, the sensor page of the chosen sensor type (and back with
// "<Previous"), and the binning of the site that ends the sensor step. The analysis set up is
// then written as the configuration `vexo fit --config` reads (default SITE.fit.ini beside the
// site), so that it runs headless unchanged.
//
// Exit status: 0 when the set-up was completed, 1 when it was cancelled or failed (the workspace
// keeps what the pages stored, and the instance is released as a cancelled page releases it), 2
// for a bad command line.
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
#include "vexo/lib/fit_export.h"
#include "vexo/script/engine.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vexo::app {
namespace {

namespace fs = std::filesystem;

struct SetupOptions {
    std::string site, workspace = "vexo.workspace", config, png;
    std::vector<std::string> presets;
};

// The analysis of the current instance into `file`. 0, or 1 after a message.
int export_analysis(h_ap ap, h_ini ini, const std::string& site, const std::string& file) {
    int32_t instance = 1;
    sGetLong_INI(ini, "ORDILEX", "CURRINSTANCE", &instance);
    std::vector<std::string> refused;
    vexo::fit::AnalysisConfig config = vexo::fit::config_from_workspace(ini, instance, &refused);
    for (const std::string& r : refused)
        std::fprintf(stderr, "vexo setup: not in the configuration: %s\n", r.c_str());
    try {
        vexo::fit::complete_from_site(config, ap, site);
        vexo::fit::check_config(config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexo setup: the analysis cannot be written: %s\n", e.what());
        return 1;
    }
    if (!config.find("UNITS"))
        std::fprintf(stderr,
                     "vexo setup: the site's X channel has no length unit; give it with "
                     "ORDILEX.UNITS=m (or ft, ...) on the command line, or in the configuration\n");
    const vexo::fit::Setting* type = config.find("SENSORTYPE");
    const char* kind = vexo::fit::fit_kind(config);
    const std::string header =
        "Analysis set up on the desktop for the site " + site +
        " (vexo setup).\n"
        "Keys of the workspace group ORDILEX by their plain names. Fit picked targets with:\n"
        "  vexo fit " +
        site + " --kind " + kind + " --config " + file + " --targets PICKS.csv --out TARGETS.vdb";
    std::string error;
    if (!vexo::write_file_atomically(file, vexo::fit::config_text(config, header), &error)) {
        std::fprintf(stderr, "vexo setup: %s\n", error.c_str());
        return 1;
    }
    std::printf("vexo setup: analysis of %s (sensor type %s, instance %d) written to %s\n",
                site.c_str(), type ? type->text.c_str() : "?", static_cast<int>(instance),
                file.c_str());
    return 0;
}

int run_wizard(h_ap ap, h_ini ini, bool interactive) {
    std::unique_ptr<vexo_vxx_, void (*)(h_vxx)> vxx(hCreat_VXX(ap, ini, interactive ? 1 : 0),
                                                    Destr_VXX);
    ScriptContext* ctx = context_of(vxx.get());
    const std::string path = find_file("odxwizard.vx", SYS_DIR_SCRIPT, ctx->user_script_dirs());
    if (path.empty()) {
        SetParmS_AP(ap, "%1", "odxwizard.vx");
        RegistErr_AP(ap, 21020, "vexo setup");
        return 1;
    }
    int32_t result = 0;
    return script::run_file(*ctx, path, &result) == 0 && result == 0 ? 0 : 1;
}

int run(const SetupOptions& o) {
    std::error_code ec;
    if (!fs::is_regular_file(o.site, ec)) {
        std::fprintf(stderr, "vexo setup: %s: no such site database\n", o.site.c_str());
        return 2;
    }
    // The site as the user named it: the workspace and the configuration are used from here.
    const std::string site = fs::path(o.site).lexically_normal().string();
    const std::string config =
        o.config.empty() ? fs::path(site).replace_extension(".fit.ini").string() : o.config;
    DesktopRun desktop("vexo setup", o.png);
    if (!desktop.ready()) return 1;
    std::unique_ptr<vexo_ap_, void (*)(h_ap)> ap(hCreat_AP("vexo setup", "1.0"), DestrEx_AP);
    h_ini ini = desktop.picture() ? hCreatMemoryCopy_INI(ap.get(), o.workspace.c_str())
                                  : hCreat_INI(ap.get(), o.workspace.c_str());
    if (!ini) {
        ErrorTool_GUI(ap.get());
        return 1;
    }
    if (!apply_presets(ini, o.presets, "vexo setup")) {
        Destr_INI(ini);
        return 2;
    }
    sSetString_INI(ini, "ODXWIZARD", "SITE", site.c_str());
    const int wizard = run_wizard(ap.get(), ini, !desktop.picture());
    if (desktop.picture()) {
        Destr_INI(ini);  // a copy in memory: nothing is saved
        return desktop.finish_picture();
    }
    ErrorTool_GUI(ap.get());
    int32_t status = 0;
    sGetLong_INI(ini, "ORDILEX", "STATUS", &status);
    int exit_status = 1;
    if (wizard == 0 && status == 3)
        exit_status = export_analysis(ap.get(), ini, site, config);
    else
        std::fprintf(stderr, "vexo setup: the set-up was not completed%s\n",
                     status == 2 || wizard != 0 ? " (cancelled)" : "");
    if (sSave_INI(ini) != 0) {
        std::fprintf(stderr, "vexo setup: the workspace %s could not be saved\n",
                     o.workspace.c_str());
        exit_status = 1;
    }
    Destr_INI(ini);
    return exit_status;
}

void add_setup(CLI::App& app) {
    auto o = std::make_shared<SetupOptions>();
    auto* cmd = app.add_subcommand(
        "setup",
        "Set up an analysis of a site on the desktop: the set-up wizard's pages, then "
        "the analysis as a configuration for vexo fit");
    cmd->add_option("site", o->site, "Site database (.vdb)")->required();
    cmd->add_option("--workspace,-w", o->workspace, "Workspace parameter file")
        ->capture_default_str();
    cmd->add_option("--config", o->config,
                    "Analysis configuration to write (default: SITE.fit.ini beside the site)");
    cmd->add_option("--png", o->png,
                    "Write the first page as a PNG image and end (the workspace is not changed)");
    cmd->add_option("presets", o->presets, "Workspace values set first: GROUP.KEY=VALUE");
    cmd->callback([o] { set_exit_status(run(*o)); });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add_setup);

}  // namespace vexo::app
