// The set-up wizard on a simulated EM61 site of VEXO_WIZARD_SAMPLES samples (default 2,000,000:
// 200 lines of 10001 samples, 0.5 m apart, a sample every 0.1 m):
//   BM_OpenEM61Page   the EM61 page opened (every channel list filled from the site) and closed
//   BM_Heading        the heading of every line from the path smoothed 4 times, written as a
//                     channel (on a fresh copy of the site each time)
//   BM_HeadingRead    the same heading computed from every X and Y read once, nothing written
//                     (what the heading costs beside its write)
//   BM_Floor          the floor: the site's channel list and every X and Y read once through the
//                     same database services
//   BM_ReadWriteFloor every X and Y read once and a channel of one double a sample written and
//                     committed (what the heading stores, without its computation)
// The site is simulated once into VEXO_WIZARD_DIR (default a temporary folder).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "dialogs/odxinpem61sensr.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/vv.h"
#include "host/vxx.h"
#include "ordilexutil/odxheading.h"
#include "ordilexutil/odxsettings.h"
#include "platform/mfc/drive.h"
#include "tools/simulate/simulate.h"
#include "vexo/core/application.h"

namespace fs = std::filesystem;

namespace {

int64_t Samples() {
    const char* v = std::getenv("VEXO_WIZARD_SAMPLES");
    return v && std::atoll(v) > 0 ? std::atoll(v) : 2000000;
}

std::string Dir() {
    static std::string dir = [] {
        const char* v = std::getenv("VEXO_WIZARD_DIR");
        if (v && v[0]) {
            fs::create_directories(v);
            return std::string(v);
        }
        std::string t = (fs::temp_directory_path() / "vexo-wizard-XXXXXX").string();
        if (!mkdtemp(t.data())) {
            std::perror("bench_wizard: a temporary folder");
            std::exit(1);
        }
        return t;
    }();
    return dir;
}

struct Session {
    h_ap ap = hCreat_AP("bench", "0");
    h_ini ini = hCreatMemory_INI();
    h_vxx vxx = hCreat_VXX(ap, ini, 0);
    Session() {
        vexo::app_of(ap)->quiet_progress = true;
        ODXSetDBAccess("SUPER", "");
    }
    void Check(bool ok, const char* what) {
        if (ok) return;
        char text[1024];
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
            if (sGetErrorText_AP(ap, i, text, sizeof text) == 0) std::fprintf(stderr, "%s\n", text);
        std::fprintf(stderr, "bench_wizard: %s failed\n", what);
        std::exit(1);
    }
};

Session& session() {
    static Session s;
    return s;
}

const std::string& Site() {
    static const std::string file = [] {
        const std::string f = Dir() + "/site_" + std::to_string(Samples()) + ".vdb";
        if (fs::exists(f)) return f;
        vexo::sim::Config c;
        c.kind = "em61";
        c.seed = 11;
        c.lines = 200;
        c.sampleInterval = 0.1;
        c.lineSpacing = 0.5;
        c.lineLength = std::round(static_cast<double>(Samples()) / c.lines - 1) * c.sampleInterval;
        c.jitter = 0.02;
        c.noise = 0.5;
        c.randomTargets = 20;
        c.margin = 5;
        std::string error;
        if (vexo::sim::WriteSiteDatabase(vexo::sim::Simulate(c, {}), f + ".part", error) != 0) {
            std::fprintf(stderr, "bench_wizard: %s\n", error.c_str());
            std::exit(1);
        }
        fs::rename(f + ".part", f);
        return f;
    }();
    return file;
}

void BM_OpenEM61Page(benchmark::State& state) {
    Session& s = session();
    STRUCT_ODXPARAMS p;
    std::memset(&p, 0, sizeof p);
    p.sensorType = 1;
    p.nCoils = 1;
    p.coilSep = p.coilHeight = GS_R8DM;
    p.coilSize = -1;
    p.guiBottom = GS_S4DM;
    std::snprintf(p.vdb, sizeof p.vdb, "%s", Site().c_str());
    std::snprintf(p.senChan[0], sizeof p.senChan[0], "Upper");
    std::snprintf(p.senChan[1], sizeof p.senChan[1], "Lower");
    p.fitFlag = 3;
    sSetLong_INI(s.ini, "ORDILEX", "CURRINSTANCE", 1);
    int channels = 0;
    SetDialogDriver_MFC([&](CDialog& d) {
        channels = d.GetControl<CComboBox>(IDC_EM61_UPPER)->GetCount();
        d.EndDialog(IDCANCEL);
    });
    for (auto _ : state) {
        CODXInpEM61Sensr page(s.vxx);
        page.SetDefaults(p, 10, 2);
        benchmark::DoNotOptimize(page.DoModal());
    }
    SetDialogDriver_MFC(nullptr);
    state.counters["channels"] = channels;
}

// A fresh copy of the site, made outside the timing, opened read-write.
h_db FreshCopy(benchmark::State& state, const char* name) {
    const std::string work = Dir() + "/" + name;
    state.PauseTiming();
    fs::remove(work);
    fs::copy_file(Site(), work);
    state.ResumeTiming();
    return hOpen_DB(session().ap, work.c_str(), "SUPER", "", DB_OPEN_READWRITE);
}

void BM_Heading(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        h_db db = FreshCopy(state, "heading.vdb");
        s.Check(db && sODXHeadingVDB(db, "Heading", 4, 10, 2) == 0, "the heading");
        Destr_DB(db);
    }
    state.counters["samples"] = static_cast<double>(Samples());
}

// The site's channel list, then every X and Y read once through the database services;
// `each(x, y)` after each line.
template <class Each>
void ReadEveryXY(Session& s, Each each) {
    h_db db = hOpen_DB(s.ap, Site().c_str(), "SUPER", "", DB_OPEN_READONLY);
    h_vv list = hCreat_VV(DB_SYMB_LST_TYPE, 0), x = hCreat_VV(GS_DOUBLE, 0),
         y = hCreat_VV(GS_DOUBLE, 0);
    s.Check(db && sListSymb_DB(db, list, DB_SYMB_CHAN) == 0, "the channel list");
    const DB_SYMB xs = hGetXYZChan_DB(db, 0), ys = hGetXYZChan_DB(db, 1);
    sLockSymb_DB(db, xs, DB_LOCK_READONLY, DB_WAIT_INFINITY);
    sLockSymb_DB(db, ys, DB_LOCK_READONLY, DB_WAIT_INFINITY);
    sListSymb_DB(db, list, DB_SYMB_LINE);
    for (int32_t i = 0; i < Len_VV(list); ++i) {
        DB_SYMB_LST e;
        GetE_VV(list, i, &e);
        sReadData_DB(db, e.symb, xs, x, nullptr, nullptr);
        sReadData_DB(db, e.symb, ys, y, nullptr, nullptr);
        each(x, y);
    }
    for (h_vv v : {list, x, y}) Destr_VV(v);
    sUnLockAllSymb_DB(db);
    Destr_DB(db);
}

void BM_HeadingRead(benchmark::State& state) {
    Session& s = session();
    h_vv h = hCreat_VV(GS_DOUBLE, 0), work = hCreat_VV(GS_DOUBLE, 0);
    for (auto _ : state)
        ReadEveryXY(s, [&](h_vv x, h_vv y) {
            s.Check(sODXPathHeading(x, y, h, 4, work) == 0, "the heading of a line");
        });
    for (h_vv v : {h, work}) Destr_VV(v);
}

void BM_Floor(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) ReadEveryXY(s, [](h_vv, h_vv) {});
}

void BM_ReadWriteFloor(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        h_db db = FreshCopy(state, "readwrite.vdb");
        h_vv list = hCreat_VV(DB_SYMB_LST_TYPE, 0), x = hCreat_VV(GS_DOUBLE, 0),
             y = hCreat_VV(GS_DOUBLE, 0);
        const DB_SYMB xs = hGetXYZChan_DB(db, 0), ys = hGetXYZChan_DB(db, 1);
        const DB_SYMB out = hNewSymb_DB(db, "Written", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
        for (DB_SYMB c : {xs, ys}) sLockSymb_DB(db, c, DB_LOCK_READONLY, DB_WAIT_INFINITY);
        sLockSymb_DB(db, out, DB_LOCK_READWRITE, DB_WAIT_INFINITY);
        sListSymb_DB(db, list, DB_SYMB_LINE);
        for (int32_t i = 0; i < Len_VV(list); ++i) {
            DB_SYMB_LST e;
            GetE_VV(list, i, &e);
            double start = 0, incr = 1;
            sReadData_DB(db, e.symb, xs, x, &start, &incr);
            sReadData_DB(db, e.symb, ys, y, nullptr, nullptr);
            s.Check(sWriteData_DB(db, e.symb, out, x, start, incr) == 0, "a write");
        }
        s.Check(sCommit_DB(db) == 0, "the commit");
        for (h_vv v : {list, x, y}) Destr_VV(v);
        sUnLockAllSymb_DB(db);
        Destr_DB(db);
    }
}

}  // namespace

BENCHMARK(BM_OpenEM61Page)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_Heading)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->Iterations(1)
    ->ReportAggregatesOnly();
BENCHMARK(BM_HeadingRead)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_ReadWriteFloor)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->Iterations(1)
    ->ReportAggregatesOnly();

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!bCanMakeWindows_MFC()) return 1;
    Site();  // simulated before any timing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
