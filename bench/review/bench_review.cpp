// The Add/Review window on a site of 2 million samples, offscreen, each beside the same work done
// without the window in the same run:
// - stepping to the next analysis window (the window grid made and imaged by the host scripts,
//   the site map rendered, the markers and the dialog drawn) beside the grid call alone (the bin
//   line's readings of the window gridded by minimum curvature into the window grid's file);
// - a click in Add mode (the target's samples extracted, fitted, written to the target and subset
//   databases, the window drawn again) beside the same road of batch fitting without the window
//   (extraction, the fit, both database writes and the anomaly polygon of one target).
// Goals: stepping under 150 ms and a click under 250 ms on this machine, and the window adding
// at most 30 % to the work it shows.
//
// The site: an EM61-MK2 survey (mode 4) of 200 lines 0.5 m apart and 1000 m long, a sample every
// 0.1 m (2,000,200 samples), 20 targets; bins of 10 m, anomaly window 4.47 m (targets are fitted
// on the samples within half of it: about 400). Made once into VEXO_REVIEW_DIR (default a
// temporary folder).
#include "dialogs/ordilexwindow.h"
#include "frame/odx_addreview.h"
#include "bench_session.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/du.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/obj.h"
#include "host/sys.h"
#include "host/vxx.h"
#include "ordilexutil/emfit.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxbinsite.h"
#include "ordilexutil/odxextract.h"
#include "ordilexutil/odxpolygon.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxsubdb.h"
#include "ordilexutil/odxunits.h"
#include "platform/mfc/drive.h"
#include "tools/simulate/simulate.h"
#include "vexo/core/application.h"
#include "vexo/core/context.h"
#include "vexo/core/grid_file.h"
#include "vexo/core/host_dirs.h"
#include "vexo/core/site_grid.h"
#include "vexo/script/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kS = 10, kA = 4.472;  // bins, anomaly window (m): a square of 4.47 m fitted
constexpr int kRounds = 7;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

std::string Dir() {
    const char* v = std::getenv("VEXO_REVIEW_DIR");
    std::string dir = v && *v ? v : (fs::temp_directory_path() / "vexo-review-bench").string();
    fs::create_directories(dir);
    return dir;
}

struct Session : vexo::bench::BenchSession {
    Session() : BenchSession("bench_review") {}
    ~Session() { DestrAllLegacy_OBJ(nullptr); }
    void Set(const char* key, const std::string& v) {
        sSetString_INI(ini, "ORDILEX", key, v.c_str());
    }
};

// The site, simulated and binned once.
std::vector<vexo::sim::Target> MakeSite(const std::string& file) {
    vexo::sim::Config c;
    c.kind = "em61mk2";
    c.seed = 5;
    c.lines = 200;
    c.sampleInterval = 0.1;
    c.lineSpacing = 0.5;
    c.lineLength = 1000;
    c.jitter = 0.02;
    c.noise = 0.5;
    c.randomTargets = 20;
    c.margin = 5;
    c.minSeparation = 12;
    const auto targets = vexo::sim::RandomTargets(c, c.randomTargets);
    if (!fs::exists(file)) {
        const vexo::sim::Site site = vexo::sim::Simulate(c, targets);
        std::string error;
        if (vexo::sim::WriteSiteDatabase(site, file + ".part", error) != 0) {
            std::fprintf(stderr, "bench_review: %s\n", error.c_str());
            std::exit(1);
        }
        fs::rename(file + ".part", file);
    }
    return targets;
}

// Analysis instance 1 of the workspace: EM61-MK2 mode 4, the first gate fitted.
void Configure(Session& s, const std::string& site, const std::string& work) {
    const std::pair<const char*, std::string> keys[] = {{"SENSORTYPE", "12"},
                                                        {"COILSIZE", "0"},
                                                        {"XCHAN", "X"},
                                                        {"YCHAN", "Y"},
                                                        {"ALTCHAN", "Z"},
                                                        {"CHRONOLOGICAL", "0"},
                                                        {"SENCHAN1", "Lower1"},
                                                        {"SENCHAN2", "Lower2"},
                                                        {"SENCHAN3", "Lower3"},
                                                        {"SENCHAN4", "Lower4"},
                                                        {"FITFLAG", "2"},
                                                        {"WINDOWSIZE", std::to_string(kS)},
                                                        {"ANOMALYWINDOW", std::to_string(kA)},
                                                        {"TARGETGROUP", "Targets"},
                                                        {"TARGETID", "Target_ID"},
                                                        {"VDB", site},
                                                        {"TARGETVDB", work + "/targets.vdb"}};
    for (const auto& [k, v] : keys) {
        s.Set(k, v);
        const std::string inst = std::string(k).rfind("SENCHAN", 0) == 0
                                     ? "SENCHAN1" + std::string(k).substr(7)
                                     : std::string(k) + "1";
        s.Set(inst.c_str(), v);
    }
    s.Set("UNITS", "m");
    s.Set("DIRECTORY", work);
    sSetLong_INI(s.ini, "ORDILEX", "NUMORDILEXINSTANCES", 1);
    sSetLong_INI(s.ini, "ORDILEX", "CURRINSTANCE", 1);
    sSetLong_INI(s.ini, "ORDILEX", "INSTANCE1", 1);
}

std::string Text(Session& s, const char* group, const char* key) {
    char v[1040] = "";
    sGetString_INI(s.ini, group, key, v, sizeof v);
    return v;
}
std::string Text(Session& s, const char* key) { return Text(s, "ORDILEX", key); }
double Number(Session& s, const char* key) { return std::atof(Text(s, key).c_str()); }

// The grid call of the window shown: its bin line's readings gridded into its grid file.
double GridCall(Session& s, COrdilexwindow& w, const std::string& site) {
    vexo::site::GridRequest r;
    r.channel = "Lower1";
    // The cells odxgridwind.vx takes: half the line spacing (the nearest of 1, 2, 2.5, 5 times a
    // power of ten) to grid, the site grid's cell to show.
    const double half = Number(s, "GRIDBLANK1") / 2, e = std::pow(10, std::floor(std::log10(half)));
    r.cell = e;
    for (double m : {2.0, 2.5, 5.0, 10.0})
        if (std::fabs(m * e - half) < std::fabs(r.cell - half)) r.cell = m * e;
    r.display_cell = Number(s, "GRIDCELL1");
    r.cell = std::max(r.cell, r.display_cell);
    r.blank = Number(s, "GRIDBLANK1");
    char region[256];
    std::snprintf(region, sizeof region, "%.17g/%.17g/%.17g/%.17g", w.Frame()[0], w.Frame()[1],
                  w.Frame()[2], w.Frame()[3]);
    r.region = region;
    r.line = w.BinLineName();
    h_db db = hOpen_DB(s.ap, site.c_str(), "SUPER", "", DB_OPEN_READONLY);
    const auto t = Clock::now();
    const vexo::site::GriddedSite g = vexo::site::grid_site(db, r);
    vexo::grid::write_grid_file(g.grid, Dir() + "/peer_window.grd");
    const double ms = ms_since(t);
    Destr_DB(db);
    return ms;
}

// One target by the road of batch fitting without the window: extraction, the EM fit, the
// subset lines, the target row and the anomaly polygon, on databases open for the run.
struct BarePick {
    Session& s;
    h_db site, target = nullptr, subset = nullptr;
    std::vector<std::wstring> sensors;
    DB_SYMB fit[ODX_FIT_CHAN_TABLE], sub[ODX_SUB_CHAN_TABLE];
    int32_t nsub = 0;
    ODX_TARGETBLOCK window;
    std::vector<double> residual;
    int32_t row = 0;

    BarePick(Session& session, h_db site_db, const std::string& work)
        : s(session), site(site_db), sensors(8) {
        for (int k = 1; k <= 4; ++k) sensors[size_t(k)] = L"Lower" + std::to_wstring(k);
        const std::string tfile = work + "/bare_targets.vdb";
        s.Check(sODXCreateFitDB(s.ap, s.ini, site, 12, 1, szGetName_DB(site, 0), tfile.c_str(),
                                "Targets", "Target_ID") == 0,
                "the bare target database");
        char sfile[1040] = "";
        s.Check(sODXCreateSubDB(s.ap, s.ini, site, 12, 1, szGetName_DB(site, 0), tfile.c_str(),
                                "Targets", sfile, sizeof sfile, "", "Z", sensors.data(), "", 0,
                                &nsub, sub) == 0,
                "the bare subset database");
        target = hGetHandleOutVDB(s.ap, tfile.c_str(), "Fit");
        subset = hGetSubsetVDBHandle_DB(s.ap, s.ini, sfile, 1);
        s.Check(
            target && subset &&
                sFindFitChans(s.ap, target, nullptr, fit, 12, "X", "Y", "Target_ID", "Mask") == 0 &&
                sODXFindSubChans_DB(subset, "X", "Y", "Z", sensors.data(), 5, 0, "", &nsub, sub) ==
                    0,
            "the bare channels");
    }
    ~BarePick() {
        vODXFreeTargetBlock(s.ap, &window);
        Destr_DB(target);
        Destr_DB(subset);
    }
    double Run(double x, double y, const std::string& line) {
        const auto t = Clock::now();
        ODX_NEARSAMPLE nearest;
        s.Check(
            sODXGetVDBVector_DB(s.ap, site, 12, x, y, kA / 2, line.c_str(), sensors.data(), 5, "Z",
                                0, "", &window, nullptr, &nearest, 5, 1.570796326795, 8) == 0,
            "the bare extraction");
        STRUCT_FITRECORD records[10] = {};
        sClearFitStruct(records, 0, 10, x, y, 0);
        snprintf(records[0].targetID, sizeof records[0].targetID, "%d", row + 1);
        const uint8_t map[5] = {255, 0, 1, 2, 3};
        residual.assign(size_t(4) * window.capacity, GS_R8DM);
        int16_t used = 0;
        sODXFitEMTarget_DB(s.ap, 12, 0, 5, 2, map, 1.0, window.count, window.capacity,
                           ODXBlockX(window), ODXBlockY(window), ODXBlockZ(window),
                           ODXBlockOrientation(window, 0), ODXBlockData(window, 0), 0,
                           ODXBlockModel(window, 0), residual.data(), sensors.data(), 0, nullptr,
                           nullptr, records, &used);
        ODX_SUBSETCOLUMNS c;
        c.count = window.count;
        c.stride = window.capacity;
        c.x = ODXBlockX(window);
        c.y = ODXBlockY(window);
        c.z = ODXBlockZ(window);
        c.measured = c.finals = ODXBlockData(window, 0);
        c.model = ODXBlockModel(window, 0);
        c.residual = residual.data();
        c.orientation = ODXBlockOrientation(window, 0);
        s.Check(sUpdateSubVDB(s.ap, subset, nsub, sub, 4, row + 1, 0, 1, c, nullptr, 1) == 0,
                "the bare subset write");
        const std::string id = records[0].targetID;
        s.Check(sUpdateFitVDBODX(s.ap, "Targets", id.c_str(), target, 21, fit, &records[0], 12, 0,
                                 1, row) == 0,
                "the bare row");
        s.Check(sSaveAnomPlyODX(s.ap, s.ini, x, y, kA / 2, szGetName_DB(site, 0), "bare_targets",
                                "Targets", id.c_str()) == 0,
                "the bare polygon");
        ++row;
        return ms_since(t);
    }
};

void Report(const char* what, double window, double peer, double goal_ms) {
    const double ratio = window / peer;
    std::printf(
        "%s: %.1f ms (goal < %.0f ms) %s; the work it shows alone %.1f ms: the window adds "
        "%.0f %% (goal <= 30 %%) %s\n",
        what, window, goal_ms, window < goal_ms ? "ok" : "OVER GOAL", peer, 100 * (ratio - 1),
        ratio <= 1.3 ? "ok" : "OVER GOAL");
}

}  // namespace

int main() {
    const std::string dir = Dir();
    const std::string site = dir + "/site.vdb";
    const auto targets = MakeSite(site);
    Session s;
    const std::string work = dir + "/run";
    fs::remove_all(work);
    fs::create_directories(work);
    Configure(s, site, work);
    vexo::ScriptContext* ctx = vexo::context_of(s.vxx);
    const std::string setup =
        vexo::find_file("odxreviewsetup.vx", SYS_DIR_SCRIPT, ctx->user_script_dirs());
    int32_t result = -1;
    auto t0 = Clock::now();
    s.Check(vexo::script::run_file(*ctx, setup, &result) == 0 && result == 0, "the set-up script");
    std::printf("site of 2,000,200 samples: bins, site grid and site map made in %.1f s\n",
                ms_since(t0) / 1000);
    h_db db = hOpen_DB(s.ap, site.c_str(), "SUPER", "", DB_OPEN_READWRITE);
    VXX_RESOURCE_HEAD head{db};
    int32_t handle = AddResource_VXX(s.vxx, &head, VXX_RES_DB, nullptr, 0);
    const std::string map = Text(s, "MAP1");
    s.Check(iLaunchAddReview_GUI_ODX(s.vxx, &handle, map.c_str(), map.c_str()) == 0,
            "opening the window");
    COrdilexwindow& w = *pODXCurrentWindow();

    // Stepping: down the rows and back, each step shown; the grid call of the same windows.
    std::vector<double> steps, grids;
    for (int i = 0; i < 2 * kRounds; ++i) {
        const auto t = Clock::now();
        drive::Spin(w, IDC_ODX_SPINY, i >= kRounds);
        drive::ProcessEvents();
        const CBitmap shown = w.Screenshot();
        steps.push_back(ms_since(t));
        grids.push_back(GridCall(s, w, site));
    }
    Report("stepping to the next analysis window", median(steps), median(grids), 150);

    // Clicks in Add mode at the targets, each in its window; the same road without the window.
    BarePick bare(s, db, work);
    std::vector<double> clicks, picks, peers;
    for (const auto& t : targets) {
        wchar_t text[64];
        std::swprintf(text, 64, L"%.17g", t.x + 0.5);
        drive::TypeText(w, IDC_ODX_XPOS, text);
        std::swprintf(text, 64, L"%.17g", t.y + 0.5);
        drive::TypeText(w, IDC_ODX_YPOS, text);
        drive::Click(w, IDC_ODX_GOTO);
        const CPoint p = w.MapPixel(t.x, t.y);
        const auto c = Clock::now();
        drive::MouseUp(w, p);
        picks.push_back(ms_since(c));
        drive::ProcessEvents();
        const CBitmap shown = w.Screenshot();
        clicks.push_back(ms_since(c));
        peers.push_back(bare.Run(w.CursorX(), w.CursorY(), w.BinLineName()));
        sClearErrTo_AP(s.ap, 0);
    }
    std::printf("%zu targets added (%d samples in the last window)\n", clicks.size(),
                bare.window.count);
    Report("a click in Add mode", median(clicks), median(peers), 250);
    std::printf(
        "  of a click: the pick (cursor sent, databases opened and closed, extraction, fit, "
        "writes) %.1f ms, the redraw %.1f ms\n",
        median(picks), median(clicks) - median(picks));
    return 0;
}
