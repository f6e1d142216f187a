// The review of fitted targets, in two measures:
//
//   prioritize N   a target database of N targets (the EM61 channel list: 21 channels, two of
//                  them 1024-byte comments) ordered by four channels (size descending, depth,
//                  coherence descending, error), beside its peer in the same run: reading and
//                  writing every channel of those rows once (each written with its rows in
//                  another order, so that every page is written again), and a stable sort of the
//                  rows by the same keys in memory. Prints
//                    prioritize targets N sort_s S readwrite_s R stable_sort_s Q
//   refit          a simulated EM61-MK2 site (mode 4, gate 1; windows of ~400 samples around 9
//                  targets 6 m apart) batch-fitted through the entry point, then one target
//                  refitted from the fitted-results dialog (its Refit button: the subset read,
//                  the fit, the writes and the display script), beside the batch's cost a
//                  target. Prints
//                    refit samples K refit_s F display_s D batch_target_s B
//                  (D: the Display button alone, the display script the refit ends with)
//
// Each time is the best of five runs (three for the refit). Files go to a temporary folder, removed
// at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "dialogs/fittedresults.h"
#include "frame/vxx_batch.h"
#include "bench_session.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/sys.h"
#include "host/vv.h"
#include "host/vxx.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxbinsite.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxtargetsort.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/drive.h"
#include "tools/simulate/simulate.h"
#include "vexo/core/application.h"
#include "vexo/lib/fit_job.h"
#include "vexo/script/engine.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Session : vexo::bench::BenchSession {
    std::string dir;
    Session() : BenchSession("bench_fitted") {
        char tmpl[] = "/tmp/vexo-fitted-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Session() { fs::remove_all(dir); }
    h_db Open(const std::string& file) const {
        return hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READWRITE);
    }
};

// --- Prioritisation --------------------------------------------------------------------------

struct Column {
    const char* name;
    int32_t type;
};
const Column kColumns[] = {
    {"X", GS_DOUBLE},       {"Y", GS_DOUBLE},         {"Index2SubsetVDB", -64},
    {"Fit_X", GS_DOUBLE},   {"Fit_Y", GS_DOUBLE},     {"Fit_Depth", GS_DOUBLE},
    {"Fit_Coh", GS_DOUBLE}, {"Fit_Size", GS_DOUBLE},  {"Fit_Error", GS_LONG},
    {"Mask", GS_SHORT},     {"Comments", -1024},      {"Comments_2", -1024},
    {"Target_ID", -64},     {"Fit_b1", GS_DOUBLE},    {"Fit_b2", GS_DOUBLE},
    {"Fit_b3", GS_DOUBLE},  {"Fit_theta", GS_DOUBLE}, {"Fit_phi", GS_DOUBLE},
    {"Fit_psi", GS_DOUBLE}, {"Fit_chi2", GS_DOUBLE},  {"ModelingChannels", -129},
};
const char* const kKeys[4] = {"Fit_Size", "Fit_Depth", "Fit_Coh", "Fit_Error"};
const int16_t kOrders[4] = {1, 0, 1, 0};

// The target database of n rows: values with ties (sizes and depths in coarse steps).
std::string MakeTargets(const Session& s, int32_t n) {
    const std::string file = s.dir + "/targets.vdb";
    s.Check(sCreat_DB(s.ap, file.c_str(), 4, 32, 64, 1, 0, "SUPER", "", 65536, 0) == 0, "creating");
    h_db db = s.Open(file);
    const DB_SYMB line = hNewSymb_DB(db, "Targets", DB_SYMB_LINE, DB_NEW_FAIL, 200);
    std::mt19937 rng(5);
    for (const Column& c : kColumns) {
        const DB_SYMB chan = hNewSymb_DB(db, c.name, DB_SYMB_CHAN, DB_NEW_FAIL, c.type);
        s.Check(sLockSymb_DB(db, chan, DB_LOCK_READWRITE, DB_WAIT_NONE) == 0, "a lock");
        h_vv v = hCreat_VV(c.type, n);
        std::vector<char> text(size_t(c.type < 0 ? -c.type : 1), '\0');
        for (int32_t i = 0; i < n; ++i) {
            if (c.type < 0) {
                std::snprintf(text.data(), text.size(), "%d", int(i + 1));
                SetE_VV(v, i, text.data());
            } else {
                SetDE_VV(v, i, double(rng() % 40) * 0.025);
            }
        }
        s.Check(sWriteData_DB(db, line, chan, v, 0, 1) == 0, "a column");
        Destr_VV(v);
    }
    sUnLockAllSymb_DB(db);
    s.Check(sCommit_DB(db) == 0, "committing");
    Destr_DB(db);
    return file;
}

// The peer's reads and writes: every channel of the line read once and written back once, each
// with its rows rotated by one between the read and the write (not timed). The database keeps a
// series whose bytes are unchanged without writing its pages again, so writing back what was read
// would cost nothing; rotated, every page is written, as a reordering writes it.
double ReadWriteAll(const Session& s, const std::string& file, int32_t n) {
    h_db db = s.Open(file);
    const DB_SYMB line = hFindSymb_DB(db, "Targets", DB_SYMB_LINE);
    h_vv rotate = hCreat_VV(GS_LONG, n);
    for (int32_t i = 0; i < n; ++i) SetDE_VV(rotate, i, (i + 1) % n);
    double seconds = 0;
    for (const Column& c : kColumns) {
        const DB_SYMB chan = hFindSymb_DB(db, c.name, DB_SYMB_CHAN);
        h_vv v = hCreat_VV(c.type, 0);
        double start = 0, incr = 1;
        auto t = Clock::now();
        s.Check(sLockSymb_DB(db, chan, DB_LOCK_READWRITE, DB_WAIT_NONE) == 0 &&
                    sReadData_DB(db, line, chan, v, &start, &incr) == 0,
                "the peer's read");
        seconds += Since(t);
        s.Check(sIndexOrder_VV(rotate, v) == 0, "the peer's rotation");
        t = Clock::now();
        s.Check(sWriteData_DB(db, line, chan, v, start, incr) == 0, "the peer's write");
        seconds += Since(t);
        Destr_VV(v);
    }
    sUnLockAllSymb_DB(db);
    const auto t = Clock::now();
    s.Check(sCommit_DB(db) == 0, "the peer's commit");
    seconds += Since(t);
    Destr_VV(rotate);
    Destr_DB(db);
    return seconds;
}

// The peer's sort: the rows' indices by the four keys with std::stable_sort (keys read before).
double StableSort(const Session& s, const std::string& file) {
    h_db db = s.Open(file);
    const DB_SYMB line = hFindSymb_DB(db, "Targets", DB_SYMB_LINE);
    std::vector<std::vector<double>> keys;
    for (const char* name : kKeys) {
        const DB_SYMB chan = hFindSymb_DB(db, name, DB_SYMB_CHAN);
        h_vv v = hCreat_VV(GS_DOUBLE, 0);
        sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_NONE);
        sReadData_DB(db, line, chan, v, nullptr, nullptr);
        std::vector<double> k(size_t(Len_VV(v)));
        for (int32_t i = 0; i < Len_VV(v); ++i) k[size_t(i)] = dGetE_VV(v, i);
        keys.push_back(std::move(k));
        Destr_VV(v);
    }
    Destr_DB(db);
    std::vector<uint32_t> order(keys[0].size());
    const auto t = Clock::now();
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        for (int k = 0; k < 4; ++k) {
            const double x = keys[size_t(k)][a], y = keys[size_t(k)][b];
            if (x != y) return kOrders[k] ? x > y : x < y;
        }
        return false;
    });
    return Since(t);
}

double Prioritize(const Session& s, const std::string& file) {
    h_db db = s.Open(file);
    const auto t = Clock::now();
    s.Check(
        sPrioritizeTargets_DB(s.ap, db, ODX_SORT_NAMED_LINE, "Targets", 4, kKeys, kOrders, 0) == 0,
        "the prioritisation");
    const double seconds = Since(t);
    Destr_DB(db);
    return seconds;
}

void RunPrioritize(const Session& s, int32_t n) {
    const std::string file = MakeTargets(s, n), copy = s.dir + "/work.vdb";
    double sort = 1e9, readwrite = 1e9, stable = 1e9;
    for (int run = 0; run < 5; ++run) {
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        readwrite = std::min(readwrite, ReadWriteAll(s, copy, n));
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        sort = std::min(sort, Prioritize(s, copy));
        stable = std::min(stable, StableSort(s, file));
    }
    std::printf("prioritize targets %d sort_s %.4f readwrite_s %.4f stable_sort_s %.4f\n", int(n),
                sort, readwrite, stable);
}

// --- Refit -------------------------------------------------------------------------------------

// A site of 3 x 3 targets 6 m apart, lines 0.5 m apart and a sample every 0.1 m, batch-fitted
// from picks 0.1 m off; the batch's seconds a target.
double FitSite(Session& s, std::string& site, std::string& target) {
    vexo::sim::Config c;
    c.kind = "em61mk2";
    c.options = {{"coilsize", "1"}};
    c.seed = 3;
    c.x0 = 287000, c.y0 = 2476000;
    c.lines = 37, c.lineSpacing = 0.5, c.lineLength = 18, c.sampleInterval = 0.1;
    c.noise = 0.3;
    std::vector<vexo::sim::Target> bodies;
    for (int i = 0; i < 9; ++i) {
        vexo::sim::Target t;
        t.x = c.x0 + 3 + 6 * (i % 3), t.y = c.y0 + 3 + 6 * (i / 3), t.depth = 0.4 + 0.03 * i;
        t.b[0] = 5 + i % 3, t.b[1] = 1.5, t.b[2] = 1, t.theta = 10.0 * i;
        bodies.push_back(t);
    }
    site = s.dir + "/site.vdb", target = s.dir + "/fit.vdb";
    std::string error;
    s.Check(vexo::sim::WriteSiteDatabase(vexo::sim::Simulate(c, bodies), site, error) == 0,
            "the site");
    char data[1040] = "";
    sGetDir_SYS(SYS_DIR_DATA, data, sizeof data);
    vexo::fit::AnalysisConfig config =
        vexo::fit::read_config_file(std::string(data) + "fit/em61mk2.ini");
    vexo::fit::apply_override(config, "SEARCHRADIUS=2.236");
    vexo::fit::write_config(s.ini, config, 1);
    for (const char* k : {"VDB", "VDB1"}) sSetString_INI(s.ini, "ORDILEX", k, site.c_str());
    for (const char* k : {"TARGETVDB", "TARGETVDB1"})
        sSetString_INI(s.ini, "ORDILEX", k, target.c_str());
    sSetString_INI(s.ini, "ORDILEX", "DIRECTORY", s.dir.c_str());
    s.Check(sODXBinSite_DB(s.vxx, site.c_str(), 10, 2) == 0, "binning");
    for (const char* k : {"NUMORDILEXINSTANCES", "CURRINSTANCE", "INSTANCE1"})
        sSetLong_INI(s.ini, "ORDILEX", k, 1);
    vexo::fit::PickList picks;
    for (size_t i = 0; i < bodies.size(); ++i) {
        vexo::fit::Pick p;
        p.number = int32_t(i + 1);
        p.id = std::to_string(p.number);
        p.x = bodies[i].x + 0.1, p.y = bodies[i].y - 0.1;
        picks.picks.push_back(p);
    }
    h_db siteDb = hOpen_DB(s.ap, site.c_str(), "SUPER", "", DB_OPEN_READONLY);
    vexo::fit::TargetListPlan plan;
    plan.target_file = target;
    plan.sensor_type = 12;
    vexo::fit::import_targets(s.ap, picks, siteDb, plan);
    const int32_t n = int32_t(picks.picks.size());
    h_vv x = hCreat_VV(GS_DOUBLE, n), y = hCreat_VV(GS_DOUBLE, n), mask = hCreat_VV(GS_SHORT, n),
         id = hCreat_VV(-64, n);
    for (int32_t i = 0; i < n; ++i) {
        SetDE_VV(x, i, picks.picks[size_t(i)].x), SetDE_VV(y, i, picks.picks[size_t(i)].y);
        SetDE_VV(mask, i, 1);
        char text[64];
        std::snprintf(text, sizeof text, "%d", int(i + 1));
        SetE_VV(id, i, text);
    }
    VXX_RESOURCE_HEAD heads[5] = {{siteDb}, {mask}, {id}, {x}, {y}};
    int32_t h[5];
    for (int k = 0; k < 5; ++k)
        h[k] = AddResource_VXX(s.vxx, &heads[k], k ? VXX_RES_VV : VXX_RES_DB, nullptr, 0);
    const auto t = Clock::now();
    s.Check(iLaunchAddReviewBatch_DB_ODX(s.vxx, &h[0], &h[1], &h[2], &h[3], &h[4]) == 0,
            "the batch");
    const double perTarget = Since(t) / n;
    for (int k = 0; k < 5; ++k) sForgetResource_VXX(s.vxx, h[k]);
    for (h_vv v : {x, y, mask, id}) Destr_VV(v);
    Destr_DB(siteDb);
    sClearErrTo_AP(s.ap, 0);
    return perTarget;
}

void RunRefit(Session& s) {
    std::string site, target;
    const double batch = FitSite(s, site, target);
    for (const char* k : {"NUMORDILEXINSTANCES", "CURRINSTANCE", "INSTANCE1"})
        sSetLong_INI(s.ini, "ORDILEX", k, 1);
    sSetString_INI(s.ini, "ORDILEX", "TARGETIDVAL1", "5");
    sSetLong_INI(s.ini, "ORDILEX", "TARGETINDEX1", 4);
    ODX_FITTEDRESULTS_SETUP setup;
    setup.sensorType = 12;
    setup.displayChan = "Lower1";
    setup.group = "Targets";
    setup.targetId = "5";
    setup.targetIndex = 4;
    setup.coilSize = 1;
    setup.fitFlags = 2;
    GetSensorLabelODX(setup.sensorLabel, 12);
    CFittedResults dlg(s.ap, static_cast<h_proj>(GetObj_VXX(s.vxx, "ProjectOBJ")), 0);
    dlg.SetUp(setup);
    s.Check(dlg.sLaunch(nullptr) == 0, "launching the dialog");
    double best = 1e9, display = 1e9;
    for (int run = 0; run < 3; ++run) {
        auto t = Clock::now();
        drive::Click(dlg, ODX_FR_REFIT);
        best = std::min(best, Since(t));
        t = Clock::now();
        drive::Click(dlg, ODX_FR_DISPLAY);  // the display script alone, which the refit ends with
        display = std::min(display, Since(t));
    }
    s.Check(sNumErrors_AP(s.ap) == 0, "the refit");
    h_db sub =
        hOpen_DB(s.ap, (s.dir + "/site_fit_Targets.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    const int32_t samples = lGetLength_DB(sub, hFindSymb_DB(sub, "D5", DB_SYMB_LINE),
                                          hFindSymb_DB(sub, "X", DB_SYMB_CHAN));
    Destr_DB(sub);
    dlg.DestroyWindow();
    std::printf("refit samples %d refit_s %.4f display_s %.4f batch_target_s %.4f\n", int(samples),
                best, display, batch);
}

}  // namespace

int main(int argc, char** argv) {
    Session s;
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "prioritize" || what.empty())
        RunPrioritize(s, argc > 2 ? std::atoi(argv[2]) : 100000);
    if (what == "refit" || what.empty()) RunRefit(s);
    std::fflush(stdout);
    return 0;
}
