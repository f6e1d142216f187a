// Batch fitting of a simulated EM61-MK2 site (mode 4, gate 1 fitted; a window of ~400 samples
// around each target) through the entry point, beside the fits alone of the same windows in the
// same run, at 1,000 and 4,000 targets, on one thread; then the largest site again on more worker
// threads. Prints one line per run:
//
//   targets N threads T batch_s B prepare_s P ... target_s W fits_alone_s A
//
// (on several threads the parts add up the threads' seconds, and fits_alone_s is 0).
// The site is made of tiles of 6 m x 6 m (12 lines 0.5 m apart, a sample every 0.1 m: 20 samples
// a square metre) with one target at the centre of each, simulated once for eight kinds of target
// and laid out in a square; lines run across the whole site. Bins: 10 m, anomaly window 2 m; the
// search radius 2.236 m gives windows of 4.47 m (about 400 samples). The sites go to
// VEXO_BATCH_DIR (default a temporary folder, removed at the end).
//
//   bench_batch [N ...] [--threads T,...]   the sizes (default 1000 4000) and the thread counts
//                                           of the largest size (default none)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/vxx_batch.h"
#include "bench_session.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/du.h"
#include "host/ini.h"
#include "host/sys.h"
#include "host/vv.h"
#include "host/vxx.h"
#include "ordilexutil/emfit.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxbatch.h"
#include "ordilexutil/odxbinsite.h"
#include "ordilexutil/odxextract.h"
#include "ordilexutil/odxsettings.h"
#include "tools/simulate/simulate.h"
#include "vexo/core/application.h"
#include "vexo/lib/fit_job.h"
#include "vexo/script/engine.h"

namespace fs = std::filesystem;

namespace {

constexpr double kTile = 6.0;      // m
constexpr double kRadius = 2.236;  // m
constexpr int kKinds = 8;          // kinds of tile
constexpr int kChannels = 4;       // Lower1 .. Lower4

struct Session : vexo::bench::BenchSession {
    Session() : BenchSession("bench_batch") {}
};

// One tile's readings, relative to its lower-left corner: line k, reading i.
struct Tile {
    std::vector<std::vector<double>> x, y, z;
    std::vector<std::vector<std::vector<double>>> data;  // [line][channel][reading]
};

std::vector<Tile> MakeTiles() {
    std::vector<Tile> tiles;
    for (int k = 0; k < kKinds; ++k) {
        vexo::sim::Config c;
        c.kind = "em61mk2";
        c.options = {{"coilsize", "1"}};
        c.seed = 100 + k;
        c.lines = 12;
        c.lineSpacing = 0.5;
        c.x0 = 0.25;
        c.lineLength = kTile - 0.1;
        c.sampleInterval = 0.1;
        c.y0 = 0.05;
        c.noise = 0.3;
        c.jitter = 0.01;
        vexo::sim::Target t;
        t.x = kTile / 2 + 0.1 * (k % 3 - 1);
        t.y = kTile / 2 + 0.1 * (k % 2);
        t.depth = 0.35 + 0.05 * k;
        t.b[0] = 4 + k, t.b[1] = 1.5 + 0.2 * k, t.b[2] = 1;
        t.theta = 10.0 * k, t.phi = 20.0 * k, t.psi = 5.0 * k;
        const vexo::sim::Site s = vexo::sim::Simulate(c, {t});
        Tile tile;
        for (const auto& line : s.lines) {
            std::vector<double> x, y, z;
            for (const auto& r : line.readings) {
                x.push_back(r.x), y.push_back(r.y), z.push_back(r.z);
            }
            // Every line reads upwards in the tile so that tiles stack into long lines.
            const bool down = y.size() > 1 && y.back() < y.front();
            std::vector<std::vector<double>> d = line.data;
            if (down) {
                std::reverse(x.begin(), x.end()), std::reverse(y.begin(), y.end());
                std::reverse(z.begin(), z.end());
                for (auto& ch : d) std::reverse(ch.begin(), ch.end());
            }
            tile.x.push_back(x), tile.y.push_back(y), tile.z.push_back(z), tile.data.push_back(d);
        }
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

// The site of n x n tiles (targets) at UTM-size coordinates, and its picks.
std::string MakeSite(const Session& s, const std::vector<Tile>& tiles, int n,
                     const std::string& dir, vexo::fit::PickList* picks) {
    const std::string file = dir + "/site" + std::to_string(n * n) + ".vdb";
    const double x0 = 287000, y0 = 2476000;
    const int lines = static_cast<int>(tiles[0].x.size());
    s.Check(sCreat_DB(s.ap, file.c_str(), n * lines + 8, 16, n * lines + 64, 1, 0, "SUPER", "", 0,
                      0) == 0,
            "creating the site");
    h_db db = hOpen_DB(s.ap, file.c_str(), "SUPER", "", DB_OPEN_READWRITE);
    s.Check(db != nullptr, "opening the site");
    std::vector<std::string> names = {"X", "Y", "Z", "Lower1", "Lower2", "Lower3", "Lower4"};
    std::vector<DB_SYMB> chans;
    for (const auto& name : names) {
        chans.push_back(hNewSymb_DB(db, name.c_str(), DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE));
        s.Check(sLockSymb_DB(db, chans.back(), DB_LOCK_READWRITE, DB_WAIT_NONE) == 0, "a channel");
    }
    sDelSymb_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE));
    h_vv vv = hCreat_VV(GS_DOUBLE, 0);
    for (int c = 0; c < n; ++c)
        for (int k = 0; k < lines; ++k) {
            const DB_SYMB line = hNewSymb_DB(db, ("L" + std::to_string(c * lines + k + 1)).c_str(),
                                             DB_SYMB_LINE, DB_NEW_FAIL, DB_LINE_NORMAL);
            for (size_t ch = 0; ch < names.size(); ++ch) {
                SetLn_VV(vv, 0);
                int32_t at = 0;
                for (int r = 0; r < n; ++r) {
                    const Tile& t = tiles[static_cast<size_t>((c * 7 + r * 3) % kKinds)];
                    const auto& src = ch == 0   ? t.x[size_t(k)]
                                      : ch == 1 ? t.y[size_t(k)]
                                      : ch == 2 ? t.z[size_t(k)]
                                                : t.data[size_t(k)][ch - 3];
                    const double shift = ch == 0 ? x0 + c * kTile : ch == 1 ? y0 + r * kTile : 0.0;
                    for (double v : src) SetDE_VV(vv, at++, v + shift);
                }
                s.Check(sWriteData_DB(db, line, chans[ch], vv, 0.0, 1.0) == 0, "writing a line");
            }
        }
    s.Check(sSetXYZChan_DB(db, 0, "X") == 0 && sSetXYZChan_DB(db, 1, "Y") == 0, "X and Y");
    sUnLockAllSymb_DB(db);
    s.Check(sCommit_DB(db) == 0, "committing the site");
    Destr_VV(vv);
    Destr_DB(db);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            vexo::fit::Pick p;
            p.number = c * n + r + 1;
            p.id = std::to_string(p.number);
            p.x = x0 + c * kTile + kTile / 2 + 0.1;
            p.y = y0 + r * kTile + kTile / 2 - 0.1;
            picks->picks.push_back(p);
        }
    return file;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The analysis: the EM61-MK2 example, gate 1 fitted, ~400-sample windows.
void Configure(const Session& s, const std::string& site, const std::string& target,
               int threads) {
    char dir[1040] = "";
    sGetDir_SYS(SYS_DIR_DATA, dir, sizeof dir);
    vexo::fit::AnalysisConfig c = vexo::fit::read_config_file(std::string(dir) + "fit/em61mk2.ini");
    vexo::fit::apply_override(c, "SEARCHRADIUS=" + std::to_string(kRadius));
    vexo::fit::write_config(s.ini, c, 1);
    for (const char* k : {"VDB", "VDB1"}) sSetString_INI(s.ini, "ORDILEX", k, site.c_str());
    for (const char* k : {"TARGETVDB", "TARGETVDB1"})
        sSetString_INI(s.ini, "ORDILEX", k, target.c_str());
    sSetString_INI(s.ini, "ORDILEX", "DIRECTORY", (target + "_plys").c_str());
    if (const char* ms = std::getenv("VEXO_BATCH_COMMIT_MS"))
        sSetLong_INI(s.ini, "ORDILEX", "COMMITINTERVAL", std::atoi(ms));
    sSetLong_INI(s.ini, "ORDILEX", "THREADS", threads);
    sSetLong_INI(s.ini, "ORDILEX", "NUMORDILEXINSTANCES", 1);
    sSetLong_INI(s.ini, "ORDILEX", "CURRINSTANCE", 1);
    sSetLong_INI(s.ini, "ORDILEX", "INSTANCE1", 1);
}

// The batch through the entry point on the target list of `picks`.
double RunBatch(const Session& s, const std::string& site, const std::string& target,
                const vexo::fit::PickList& picks, h_db siteDb) {
    vexo::fit::TargetListPlan plan;
    plan.target_file = target;
    plan.sensor_type = 12;
    vexo::fit::import_targets(s.ap, picks, siteDb, plan);
    const int32_t n = static_cast<int32_t>(picks.picks.size());
    h_vv x = hCreat_VV(GS_DOUBLE, n), y = hCreat_VV(GS_DOUBLE, n), mask = hCreat_VV(GS_SHORT, n),
         id = hCreat_VV(-64, n);
    for (int32_t i = 0; i < n; ++i) {
        const auto& p = picks.picks[size_t(i)];
        SetDE_VV(x, i, p.x), SetDE_VV(y, i, p.y), SetDE_VV(mask, i, 1);
        char text[64];
        std::snprintf(text, sizeof text, "%s", p.id.c_str());
        SetE_VV(id, i, text);
    }
    VXX_RESOURCE_HEAD heads[5] = {{siteDb}, {mask}, {id}, {x}, {y}};
    int32_t h[5];
    for (int k = 0; k < 5; ++k)
        h[k] = AddResource_VXX(s.vxx, &heads[k], k ? VXX_RES_VV : VXX_RES_DB, nullptr, 0);
    const auto start = std::chrono::steady_clock::now();
    const int32_t rc = iLaunchAddReviewBatch_DB_ODX(s.vxx, &h[0], &h[1], &h[2], &h[3], &h[4]);
    const double t = Seconds(start);
    s.Check(rc == 0, "the batch");
    for (int k = 0; k < 5; ++k) sForgetResource_VXX(s.vxx, h[k]);
    for (h_vv v : {x, y, mask, id}) Destr_VV(v);
    (void)site;
    return t;
}

// The fits alone: every target's window extracted once (not timed), then the same driver call as
// the batch makes, timed over all windows.
double FitsAlone(const Session& s, h_db site, const vexo::fit::PickList& picks) {
    struct Window {
        std::vector<double> x, y, z, d;
        double px, py;
    };
    std::vector<Window> windows;
    ODX_TARGETBLOCK block;
    ODX_NEARSAMPLE nearest;
    const std::wstring sensors[8] = {L"",       L"Lower1", L"Lower2", L"Lower3",
                                     L"Lower4", L"",       L"",       L""};
    double xmin, ymin, xmax, ymax;
    s.Check(sRangeXY_DU(site, &xmin, &ymin, &xmax, &ymax) == 0, "the extent");
    STRUCT_ODXEXTENT e{};
    e.dataMinX = xmin, e.dataMinY = ymin, e.dataMaxX = xmax, e.dataMaxY = ymax;
    e.windowSize = 10, e.anomalyWindow = 2;
    for (const auto& p : picks.picks) {
        int32_t bp, bq;
        vODXBinCell(e, 0, p.x, p.y, &bp, &bq);
        char line[128];
        vODXBinnedLineName(e, bp, bq, line, sizeof line);
        s.Check(sODXGetVDBVector_DB(s.ap, site, 12, p.x, p.y, kRadius, line, sensors, 5, "Z", 0.0,
                                    "", &block, nullptr, &nearest, 5, 1.570796326795, 8) == 0,
                "an extraction");
        Window w;
        w.px = p.x, w.py = p.y;
        w.x.assign(ODXBlockX(block), ODXBlockX(block) + block.count);
        w.y.assign(ODXBlockY(block), ODXBlockY(block) + block.count);
        w.z.assign(ODXBlockZ(block), ODXBlockZ(block) + block.count);
        w.d.assign(ODXBlockData(block, 0), ODXBlockData(block, 0) + block.count);
        windows.push_back(std::move(w));
    }
    vODXFreeTargetBlock(s.ap, &block);
    size_t most = 0;
    for (const Window& w : windows) most = std::max(most, w.x.size());
    std::vector<double> zero(most, 0.0), m1(most), m2(most), work(6 * most);
    const auto start = std::chrono::steady_clock::now();
    for (const Window& w : windows) {
        STRUCT_FITRECORD r{};
        sClearFitStruct(&r, 0, 1, w.px, w.py, GS_R8DM);
        sKMTCEMFit_3D(s.ap, int32_t(w.x.size()), 0, w.x.data(), w.y.data(), w.z.data(), zero.data(),
                      zero.data(), zero.data(), w.d.data(), w.d.data(), m1.data(), m2.data(),
                      work.data(), 1, 12, &r, 0, nullptr, 2, 1.0);
    }
    const double t = Seconds(start);
    sClearErrTo_AP(s.ap, 0);
    std::fprintf(stderr, "bench_batch: %zu windows of %.0f samples on average\n", windows.size(),
                 [&] {
                     double sum = 0;
                     for (const Window& w : windows) sum += double(w.x.size());
                     return sum / double(windows.size());
                 }());
    return t;
}

}  // namespace

// One batch run of the site on `threads` threads into a target database of its own; prints its
// line.
void Measure(const Session& s, const std::string& dir, const std::string& site,
             const vexo::fit::PickList& picks, int threads, bool alone) {
    const std::string target =
        dir + "/targets" + std::to_string(picks.picks.size()) + "_" + std::to_string(threads) +
        ".vdb";
    Configure(s, site, target, threads);
    h_db siteDb = hOpen_DB(s.ap, site.c_str(), "SUPER", "", DB_OPEN_READONLY);
    STRUCT_ODXBATCHTIMES times;
    vODXSetBatchTimes(&times);
    const double batch = RunBatch(s, site, target, picks, siteDb);
    vODXSetBatchTimes(nullptr);
    sClearErrTo_AP(s.ap, 0);
    const double fits = alone ? FitsAlone(s, siteDb, picks) : 0.0;
    Destr_DB(siteDb);
    std::printf(
        "targets %d threads %d batch_s %.4f prepare_s %.4f polygons_s %.4f extract_s %.4f "
        "mask_s %.4f fit_s %.4f subset_s %.4f target_s %.4f fits_alone_s %.4f\n",
        times.targets, threads, batch, times.prepare, times.polygons, times.extract, times.mask,
        times.fit, times.subset, times.target, fits);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    std::vector<int> sizes, threads;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--threads" && i + 1 < argc) {
            for (char* t = std::strtok(argv[++i], ","); t; t = std::strtok(nullptr, ","))
                threads.push_back(std::atoi(t));
            continue;
        }
        sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {1000, 4000};
    const char* env = std::getenv("VEXO_BATCH_DIR");
    char tmpl[] = "/tmp/vexo-batch-XXXXXX";
    const std::string dir = env && env[0] ? env : mkdtemp(tmpl);
    fs::create_directories(dir);
    Session s;
    const std::vector<Tile> tiles = MakeTiles();
    for (size_t k = 0; k < sizes.size(); ++k) {
        const int n = static_cast<int>(std::lround(std::sqrt(double(sizes[k]))));
        vexo::fit::PickList picks;
        const std::string site = MakeSite(s, tiles, n, dir, &picks);
        s.Check(sODXBinSite_DB(s.vxx, site.c_str(), 10, 2) == 0, "binning");
        // The picks as a pick list, for runs of `vexo fit` on the same site (MPI ranks).
        if (FILE* f = std::fopen((site + ".picks.csv").c_str(), "w")) {
            std::fprintf(f, "ID,X,Y\n");
            for (const auto& p : picks.picks) std::fprintf(f, "%s,%.4f,%.4f\n", p.id.c_str(), p.x, p.y);
            std::fclose(f);
        }
        Measure(s, dir, site, picks, 1, true);
        if (k + 1 == sizes.size())
            for (int t : threads)
                if (t > 1) Measure(s, dir, site, picks, t, false);
    }
    if (!env || !env[0]) fs::remove_all(dir);
    return 0;
}
