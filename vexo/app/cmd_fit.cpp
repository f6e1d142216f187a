// `vexo fit`: the batch fit of a site in one command. It reads the analysis configuration (the
// kind's example in the data folder unless --config names one), applies the overrides, checks the
// pick list, and runs the workflow script odxbatchfit.vx over a workspace held in memory: the site
// is binned when it has no bins for these settings, the picks become the target database's rows,
// every selected target is fitted, and the dig list is written. A progress bar shows targets done,
// rate and time left on a terminal; elsewhere the command is quiet until its summary.
//
// Exit status: 0 when the run went through every target (some may have failed, as the summary
// says), 1 when it failed or was stopped (what was fitted until then stays stored), 2 for a bad
// command line, configuration or pick list (nothing written).
#include "vexo/app/commands.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/mpi.h"
#include "host/sys.h"
#include "host/vxx.h"
#include "vexo/core/application.h"
#include "vexo/core/context.h"
#include "vexo/core/host_dirs.h"
#include "vexo/lib/fit_field.h"
#include "vexo/lib/fit_job.h"
#include "vexo/script/engine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexo::app {
namespace {

namespace fs = std::filesystem;
using vexo::fit::InputError;

struct FitOptions {
    std::string site, kind, targets, out, config, channels, dig_list;
    std::vector<std::string> set;
    int32_t threads = 0;  // 0: the THREADS of the configuration, else the machine's cores
    bool resume = false;
};

// The sensor types a kind of the simulator may be analysed as, and whether it is a towed array.
struct Kind {
    const char* name;
    std::vector<int32_t> types;
    bool array;
};
const std::vector<Kind> kKinds = {
    {"mag", {0}, false},         {"em61", {1}, false},
    {"em61mk2", {2, 12}, false}, {"em61array", {1, 2, 12}, true},
    {"em63", {3}, false},
};

const Kind* find_kind(const std::string& name) {
    for (const Kind& k : kKinds)
        if (name == k.name) return &k;
    return nullptr;
}

std::string origin_of(const vexo::fit::Setting* s) { return s ? " (" + s->origin + ")" : ""; }

// Sets or checks SENSORTYPE and EM61ARRAY against the kind.
void check_kind(vexo::fit::AnalysisConfig& config, const Kind& kind) {
    const auto* type = config.find("SENSORTYPE");
    if (!type) {
        vexo::fit::apply_override(config, "SENSORTYPE=" + std::to_string(kind.types.back()),
                                  "--kind " + std::string(kind.name));
        type = config.find("SENSORTYPE");
    }
    bool known = false;
    for (int32_t t : kind.types) known = known || t == type->integer;
    if (!known) {
        std::string wanted;
        for (int32_t t : kind.types) wanted += (wanted.empty() ? "" : " or ") + std::to_string(t);
        throw InputError("--kind " + std::string(kind.name) + " is analysed with SENSORTYPE " +
                         wanted + ", but the configuration sets SENSORTYPE = " + type->text +
                         origin_of(type));
    }
    const auto* array = config.find("EM61ARRAY");
    if (kind.array && !array)
        vexo::fit::apply_override(config, "EM61ARRAY=1", "--kind");
    else if (array && (array->integer != 0) != kind.array)
        throw InputError("--kind " + std::string(kind.name) + (kind.array ? " is" : " is not") +
                         " a towed array, but the configuration sets EM61ARRAY = " + array->text +
                         origin_of(array));
}

// --channels: the sensor channels in the module's order, empty entries for absent ones; every
// channel of the sensor type is set (those not listed become empty).
void apply_channels(vexo::fit::AnalysisConfig& config, const std::string& list) {
    const auto* type = config.find("SENSORTYPE");
    const int32_t n = type->integer == 1 || type->integer % 10 == 2 ? 5 : 1;
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        names.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (static_cast<int32_t>(names.size()) > n)
        throw InputError("--channels " + list + ": " + std::to_string(names.size()) +
                         " channels, but SENSORTYPE " + type->text + " has " + std::to_string(n));
    for (int32_t k = 0; k < n; ++k)
        vexo::fit::apply_override(
            config,
            "SENCHAN" + std::to_string(k) + "=" + (k < int32_t(names.size()) ? names[k] : ""),
            "--channels");
}

// The subset database beside the target database: its folder and extension, with the name
// site + "_" + target + "_" + group.
std::string subset_name(const std::string& site, const std::string& out, const std::string& group) {
    const fs::path o(out);
    fs::path p =
        o.parent_path() / (fs::path(site).stem().string() + "_" + o.stem().string() + "_" + group);
    p += o.extension();
    return p.string();
}

// The folder of the anomaly polygon files of a run: TARGETS_plys beside TARGETS.vdb.
std::string polygon_folder(const std::string& out) {
    const fs::path o(out);
    return (o.parent_path() / (o.stem().string() + "_plys")).string();
}

std::string text_of(const vexo::fit::AnalysisConfig& c, const char* key, const char* fallback) {
    const auto* s = c.find(key);
    return s && !s->text.empty() ? s->text : fallback;
}

// What the run will do, before it starts.
void print_settings(const vexo::fit::AnalysisConfig& c, const std::string& config_file) {
    const auto* type = c.find("SENSORTYPE");
    std::printf("vexo fit: configuration %s, sensor type %s", config_file.c_str(),
                type->text.c_str());
    if (type->integer != 0 && type->integer != 3) {
        static const char* const labels[] = {"1X1 m", "0.5x1 m", "1x0.5 m"};
        const auto* size = c.find("COILSIZE");
        if (size && size->integer >= 0 && size->integer <= 2)
            std::printf(", coil size %d \"%s\"%s", size->integer, labels[size->integer],
                        origin_of(size).c_str());
        else
            std::printf(", coil size not set (the 1x0.5 m constants of the fit are used)");
    }
    std::printf("\n");
    std::fflush(stdout);  // before the run's messages on the error stream
}

// The progress of the run on a terminal: a bar of the targets done, their rate and the time left;
// other steps (binning) with their name and percentage.
class ProgressView {
public:
    explicit ProgressView(bool tty) : tty_(tty) {}
    void operator()(const vexo::Application& a) {
        if (!tty_) return;
        if (!a.progress_on) {
            end_line();
            return;
        }
        const bool fitting =
            a.progress_items > 0 && a.progress_name.rfind("Fitting target", 0) == 0;
        std::string text;
        if (fitting) {
            const auto now = std::chrono::steady_clock::now();
            if (!started_) {
                started_ = true;
                start_ = now;
                first_ = a.progress_item;
            }
            const double secs = std::chrono::duration<double>(now - start_).count();
            const int32_t done = a.progress_item - first_;
            const double rate = secs > 0.5 && done > 0 ? done / secs : 0.0;
            text = bar(100.0 * a.progress_item / a.progress_items) + " " +
                   std::to_string(a.progress_item) + "/" + std::to_string(a.progress_items) +
                   " targets";
            if (rate > 0) {
                char b[96];
                const double left = (a.progress_items - a.progress_item) / rate;
                std::snprintf(b, sizeof b, "  %.1f/s  %d:%02d left", rate, int(left) / 60,
                              int(left) % 60);
                text += b;
            }
        } else {
            text = bar(a.progress_percent) + " " + a.progress_name;
        }
        if (text == drawn_) return;
        std::fprintf(stderr, "\r%-79.79s", text.c_str());
        std::fflush(stderr);
        drawn_ = text;
    }
    void end_line() {
        if (!drawn_.empty()) std::fprintf(stderr, "\n");
        drawn_.clear();
    }

private:
    static std::string bar(double percent) {
        const int filled = static_cast<int>(percent * 0.3);
        return "[" + std::string(size_t(std::clamp(filled, 0, 30)), '#') +
               std::string(size_t(30 - std::clamp(filled, 0, 30)), '.') + "]";
    }
    bool tty_;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;
    int32_t first_ = 0;
    std::string drawn_;
};

void print_summary(const vexo::fit::FitSummary& s, double seconds) {
    size_t failed = 0;
    for (const auto& [why, ids] : s.failed) failed += ids.size();
    std::printf("vexo fit: %zu targets: %zu fitted, %zu not fitted, %zu not selected, in %.1f s",
                s.targets, s.fitted, failed, s.not_selected, seconds);
    if (seconds > 0 && s.fitted + failed > 0)
        std::printf(" (%.1f targets/s)", double(s.fitted + failed) / seconds);
    std::printf("\n");
    for (const auto& [why, ids] : s.failed) {
        std::string list;
        for (size_t i = 0; i < ids.size() && i < 8; ++i) list += (i ? ", " : "") + ids[i];
        if (ids.size() > 8) list += ", ...";
        std::printf("  %zu %s: %s\n", ids.size(), why.c_str(), list.c_str());
    }
}

// The registered messages of a run that completed: the summary above says what each target
// became, so a long list is cut.
void print_messages(h_ap ap) {
    const int16_t n = sNumErrors_AP(ap);
    constexpr int16_t kShown = 10;
    char text[2048];
    for (int16_t i = 0; i < n && i < kShown; ++i)
        if (sGetErrorText_AP(ap, i, text, sizeof text) == 0)
            std::fprintf(stderr, "vexo fit: %s\n", text);
    if (n > kShown)
        std::fprintf(stderr,
                     "vexo fit: ... and %d more messages (each target's status is in the "
                     "target database, channel Fit_Status)\n",
                     n - kShown);
    sClearErrTo_AP(ap, 0);
}

// The module's exports for the ranks of an mpirun: a rank other than 0 serves rank 0's batch
// (int16_t (h_vxx, h_db site)); rank 0 tells the others to stop when its command ends.
constexpr const char* kServeBatchRank = "sODXServeBatchRank";
constexpr const char* kStopBatchRanks = "sODXStopBatchRanks";

// A module export by name (the module from the host's library folder), or null.
template <class F>
F module_export(const char* name) {
    void* lib = script::module_library();
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

// The workspace of the analysis: the configuration as instance 1, the files of the job.
void write_job(h_ini ini, const vexo::fit::AnalysisConfig& config, const FitOptions& o) {
    vexo::fit::write_config(ini, config, 1);
    for (const char* key : {"VDB", "VDB1"}) sSetString_INI(ini, "ORDILEX", key, o.site.c_str());
    for (const char* key : {"TARGETVDB", "TARGETVDB1"})
        sSetString_INI(ini, "ORDILEX", key, o.out.c_str());
    sSetString_INI(ini, "ODXBATCHFIT", "PICKS", o.targets.c_str());
    sSetString_INI(ini, "ODXBATCHFIT", "DIGLIST", o.dig_list.c_str());
    sSetLong_INI(ini, "ODXBATCHFIT", "QUIET", 1);  // the summary below says it all
    if (o.threads > 0) sSetLong_INI(ini, "ORDILEX", "THREADS", o.threads);
    if (o.resume) sSetLong_INI(ini, "ORDILEX", "RESUME", 1);
    // The targets' anomaly polygons go beside the target database, not into the working folder.
    if (!config.find("DIRECTORY"))
        sSetString_INI(ini, "ORDILEX", "DIRECTORY", polygon_folder(o.out).c_str());
}

// A rank other than 0 of an mpirun: the same analysis, the site read-only, the targets rank 0
// hands over worked on until it says the end. Quiet; 1 when it cannot serve.
int serve_rank(const FitOptions& o) {
    using Serve = int16_t (*)(h_vxx, h_db);
    vexo::fit::AnalysisConfig config;
    try {
        char dir[1040] = "";
        sGetDir_SYS(SYS_DIR_DATA, dir, sizeof dir);
        config = vexo::fit::read_config_file(
            o.config.empty() ? std::string(dir) + "fit/" + o.kind + ".ini" : o.config);
        for (const std::string& s : o.set) vexo::fit::apply_override(config, s);
        if (!o.channels.empty()) apply_channels(config, o.channels);
    } catch (const std::exception&) {
        // Rank 0 reads the same configuration and says what is wrong with it.
    }
    std::unique_ptr<vexo_ap_, void (*)(h_ap)> ap(hCreat_AP("vexo fit", "1.0"), DestrEx_AP);
    vexo::app_of(ap.get())->quiet_progress = true;
    std::unique_ptr<vexo_ini_, void (*)(h_ini)> ini(hCreatMemory_INI(), Destr_INI);
    write_job(ini.get(), config, o);
    std::unique_ptr<vexo_vxx_, void (*)(h_vxx)> vxx(hCreat_VXX(ap.get(), ini.get(), 0), Destr_VXX);
    const char* p = std::getenv("VEXO_DB_PASSWORD");
    h_db site = hOpen_DB(ap.get(), o.site.c_str(), text_of(config, "DBUSER", "SUPER").c_str(),
                         p ? p : "", DB_OPEN_READONLY);
    Serve serve = module_export<Serve>(kServeBatchRank);
    const int status = site && serve ? serve(vxx.get(), site) : 1;
    Destr_DB(site);
    return status;
}

int run_batch(const FitOptions& o);

int run(const FitOptions& o) {
    if (lRanks_MPI() > 1 && lRank_MPI() > 0) return serve_rank(o);
    const int status = run_batch(o);
    if (lRanks_MPI() > 1)
        if (auto stop = module_export<int16_t (*)()>(kStopBatchRanks)) stop();
    return status;
}

int run_batch(const FitOptions& o) {
    const Kind* kind = find_kind(o.kind);
    vexo::fit::AnalysisConfig config;
    std::optional<vexo::fit::ModelField> field;
    std::string config_file = o.config;
    try {
        if (config_file.empty()) {
            char dir[1040] = "";
            sGetDir_SYS(SYS_DIR_DATA, dir, sizeof dir);
            config_file = std::string(dir) + "fit/" + o.kind + ".ini";
        }
        config = vexo::fit::read_config_file(config_file);
        for (const std::string& s : o.set) vexo::fit::apply_override(config, s);
        check_kind(config, *kind);
        if (!o.channels.empty()) apply_channels(config, o.channels);
        vexo::fit::check_config(config);
        if (!sFileExist_SYS(o.site.c_str())) throw InputError(o.site + ": no such site database");
        // A magnetometer's field from the field model when the configuration dates the survey.
        const char* password = std::getenv("VEXO_DB_PASSWORD");
        field = vexo::fit::apply_field_model(config, o.site, text_of(config, "DBUSER", "SUPER"),
                                             password ? password : "");
        vexo::fit::read_picks_file(o.targets);  // a bad list stops the run before anything is made
        const std::string group = text_of(config, "TARGETGROUP", "Targets");
        for (const std::string& f : {o.out, subset_name(o.site, o.out, group)})
            if (!o.resume && sFileExist_SYS(f.c_str()))
                throw InputError(f +
                                 " exists already; choose another --out or remove it (a run "
                                 "never adds to the databases of another)");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexo fit: %s\n", e.what());
        return 2;
    }
    print_settings(config, config_file);
    if (field) std::printf("vexo fit: %s\n", vexo::fit::describe(*field).c_str());

    std::unique_ptr<vexo_ap_, void (*)(h_ap)> ap(hCreat_AP("vexo fit", "1.0"), DestrEx_AP);
    std::unique_ptr<vexo_ini_, void (*)(h_ini)> ini(hCreatMemory_INI(), Destr_INI);
    write_job(ini.get(), config, o);

    ProgressView view(::isatty(STDERR_FILENO) == 1);
    vexo::app_of(ap.get())->progress_listener = [&view](const vexo::Application& a) { view(a); };
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    {
        std::unique_ptr<vexo_vxx_, void (*)(h_vxx)> vxx(hCreat_VXX(ap.get(), ini.get(), 0),
                                                        Destr_VXX);
        ScriptContext* ctx = context_of(vxx.get());
        const std::string path = find_file("odxbatchfit.vx", SYS_DIR_SCRIPT, {});
        if (path.empty()) {
            SetParmS_AP(ap.get(), "%1", "odxbatchfit.vx");
            RegistErr_AP(ap.get(), 21020, "vexo fit");
            status = 1;
        } else {
            int32_t result = 0;
            status = script::run_file(*ctx, path, &result) == 0 ? 0 : 1;
        }
    }
    view.end_line();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0)
        ErrorTool_GUI(ap.get());
    else
        print_messages(ap.get());

    // What is stored, also after a failure part way.
    if (sFileExist_SYS(o.out.c_str())) {
        try {
            vexo::fit::TargetListPlan names;
            names.target_file = o.out;
            names.group = text_of(config, "TARGETGROUP", "Targets");
            names.id_channel = text_of(config, "TARGETID", "Target_ID");
            names.mask_channel = text_of(config, "TARGETMASK", "Mask");
            names.user = text_of(config, "DBUSER", "SUPER");
            const char* p = std::getenv("VEXO_DB_PASSWORD");
            names.password = p ? p : "";
            print_summary(vexo::fit::summarise(vexo::fit::read_dig_list(ap.get(), names)), seconds);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vexo fit: %s\n", e.what());
        }
        char constants[512] = "";
        if (sGetString_INI(ini.get(), "ORDILEX", "EMCONSTANTS", constants, sizeof constants) == 0 &&
            constants[0])
            std::printf("vexo fit: instrument constants used: %s\n", constants);
        std::printf("vexo fit: target database %s, subset database %s%s%s\n", o.out.c_str(),
                    subset_name(o.site, o.out, text_of(config, "TARGETGROUP", "Targets")).c_str(),
                    o.dig_list.empty() ? "" : ", dig list ", o.dig_list.c_str());
    }
    if (status != 0)
        std::fprintf(stderr,
                     "vexo fit: the run did not complete; the targets fitted until then "
                     "are stored\n");
    return status;
}

void add_fit(CLI::App& app) {
    auto o = std::make_shared<FitOptions>();
    auto* cmd = app.add_subcommand(
        "fit",
        "Batch-fit a site: bin it, fit every picked target, write the target and subset "
        "databases and the dig list");
    cmd->add_option("site", o->site, "Site database (.vdb)")->required();
    std::vector<std::string> kinds;
    for (const Kind& k : kKinds) kinds.push_back(k.name);
    cmd->add_option("--kind", o->kind, "Sensor kind: mag, em61, em61mk2, em61array, em63")
        ->required()
        ->check(CLI::IsMember(kinds));
    cmd->add_option("--targets", o->targets, "Pick list CSV: ID, X, Y, optional Mask, FIXED_Z")
        ->required();
    cmd->add_option("--out", o->out, "Target database to create")->required();
    cmd->add_option("--config", o->config,
                    "Analysis configuration (default: the kind's example, data/fit/KIND.ini)");
    cmd->add_option("--set", o->set, "A workspace key of the analysis, KEY=VALUE (repeatable)");
    cmd->add_option("--channels", o->channels,
                    "Sensor channels in order (EM61 family: upper,lower,lower 2,lower 3,lower 4; "
                    "empty entries for absent ones)");
    cmd->add_option("--dig-list", o->dig_list, "Dig list CSV to write");
    cmd->add_option("--threads", o->threads,
                    "Worker threads extracting and fitting targets (default: the configuration's "
                    "THREADS, else one for each core); the results do not depend on it")
        ->check(CLI::Range(1, 256));
    cmd->add_flag("--resume", o->resume,
                  "Continue an interrupted run of the same command after its last committed "
                  "target (without a target database yet: start from the beginning)");
    cmd->callback([o] { set_exit_status(run(*o)); });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add_fit);

}  // namespace vexo::app
