// Hard cases of the EM fit. Clusters of overlapping EM61 targets: recovery and time of the
// peeling (sKMTCOverlapEMFit_3D), of the joint refinement after it (sODXRefineEMCluster) and of T
// single fits of the same windows. Local minima of single fits on simulated sites, with and
// without the multi-start fit ("EMMULTISTART").
//
//   bench_emcluster --clusters [COUNT]
//   bench_emcluster --site
//
// Each cluster is 2 or 3 random EM61 dipoles (the simulator's distribution: 0.2-1.0 m deep) whose
// horizontal distances are all 0.4 to 1.0 m, under a level EM61 survey (lines 0.25 m apart,
// samples every 0.1 m, 0.3 m high) with 0.5 mV of noise; the fits take the readings within 1.75 m
// of the cluster's centre and picks up to 10 cm from the truth. A target is recovered when a fit
// lies within 10 cm of it in position and in depth (fits matched to targets by the best
// assignment).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "host/ap.h"
#include "host/ini.h"
#include "ordilexutil/emfit.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxoverlap_em.h"
#include "ordilexutil/odxrefine_em.h"
#include "ordilexutil/odxsettings.h"
#include "physics/em61_constants.h"
#include "physics/em61_forward.h"
#include "tools/simulate/fit_demo.h"
#include "tools/simulate/random.h"
#include "tools/simulate/simulate.h"

using namespace vexo::sim;

namespace {

constexpr double kNoise = 0.5;        // mV
constexpr double kHalfWindow = 1.75;  // metres
constexpr double kRecovered = 0.10;   // metres, in position and in depth

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// T random dipoles around the origin, all 0.4 to 1.0 m apart, and their picks.
std::vector<Target> clusterTargets(int T, uint64_t seed, Random& rng) {
    Config c;
    c.kind = "em61";
    c.seed = seed;
    std::vector<Target> t = RandomTargets(c, T);
    for (;;) {
        for (Target& k : t) {
            k.x = rng.uniform(-0.6, 0.6);
            k.y = rng.uniform(-0.6, 0.6);
        }
        bool ok = true;
        for (int a = 0; a < T; ++a)
            for (int b = a + 1; b < T; ++b) {
                const double d =
                    std::hypot(t[size_t(a)].x - t[size_t(b)].x, t[size_t(a)].y - t[size_t(b)].y);
                ok = ok && d >= 0.4 && d <= 1.0;
            }
        if (ok) return t;
    }
}

// One cluster's window, laid out for the cluster fits: two blocks (upper, lower coil).
struct Window {
    std::vector<Target> truth;
    std::vector<double> pickX, pickY;
    WindowData w;
    int n = 0;
    std::vector<double> data, attitude;
};

Window makeWindow(int T, uint64_t seed) {
    Random rng(seed * 7919 + 3);
    Window win;
    win.truth = clusterTargets(T, seed, rng);
    for (const Target& t : win.truth) {
        const double r = 0.1 * std::sqrt(rng.uniform()), a = rng.uniform(0.0, 6.283185307179586);
        win.pickX.push_back(t.x + r * std::cos(a));
        win.pickY.push_back(t.y + r * std::sin(a));
    }
    Config c;
    c.kind = "em61";
    c.seed = seed;
    c.x0 = -2.5;
    c.y0 = -2.5;
    c.lineLength = 5.0;
    c.lines = 21;
    c.lineSpacing = 0.25;
    c.sampleInterval = 0.1;
    c.height = 0.3;
    c.noise = kNoise;
    const Site site = Simulate(c, win.truth);
    win.w = TakeWindow(site, 0.0, 0.0, kHalfWindow, 0, 1);
    win.n = int(win.w.x.size());
    win.data = win.w.d1;
    win.data.insert(win.data.end(), win.w.d2.begin(), win.w.d2.end());
    win.attitude = win.w.pitch;
    win.attitude.insert(win.attitude.end(), win.w.roll.begin(), win.w.roll.end());
    win.attitude.insert(win.attitude.end(), win.w.yaw.begin(), win.w.yaw.end());
    return win;
}

std::vector<STRUCT_FITRECORD> picksOf(const Window& win) {
    std::vector<STRUCT_FITRECORD> records(2 * win.truth.size());
    for (size_t k = 0; k < records.size(); ++k) {
        STRUCT_FITRECORD& r = records[k];
        r = STRUCT_FITRECORD{};
        sClearFitStruct(&r);
        std::snprintf(r.targetID, sizeof r.targetID, "T%zu", k + 1);
        r.pickX = win.pickX[k % win.truth.size()];
        r.pickY = win.pickY[k % win.truth.size()];
        r.pickZ = 0.0;
    }
    return records;
}

// Targets recovered by the records' fits under the best assignment of fits to targets.
int recovered(const Window& win, const std::vector<STRUCT_FITRECORD>& r) {
    const size_t T = win.truth.size();
    std::vector<size_t> perm(T);
    std::iota(perm.begin(), perm.end(), 0);
    int best = 0;
    do {
        int ok = 0;
        for (size_t j = 0; j < T; ++j) {
            const Target& t = win.truth[perm[j]];
            const STRUCT_FITRECORD& f = r[j];
            ok += std::hypot(f.fitX - t.x, f.fitY - t.y) <= kRecovered &&
                  std::fabs(f.fitDepth - t.depth) <= kRecovered;
        }
        best = std::max(best, ok);
    } while (std::next_permutation(perm.begin(), perm.end()));
    return best;
}

const std::wstring kNames[2] = {L"Upper", L"Lower"};
const uint8_t kBlocks[2] = {0, 1};

struct Tally {
    int targets = 0, peeled = 0, refined = 0, single = 0, stopped = 0;
    double peelTime = 0, refineTime = 0, singleTime = 0;
};

void runCluster(h_ap ap, const Window& win, Tally& tally) {
    const int16_t T = int16_t(win.truth.size());
    const int n = win.n;
    std::vector<double> models(size_t(T) * 2 * size_t(n));
    std::vector<STRUCT_FITRECORD> records = picksOf(win);
    auto t0 = Clock::now();
    sKMTCOverlapEMFit_3D(ap, n, n, 2, win.w.x.data(), win.w.y.data(), win.w.z.data(),
                         win.data.data(), models.data(), win.attitude.data(), kNames, kBlocks, 0, 0,
                         1, T, records.data(), 0, nullptr, 1.0);
    tally.peelTime += seconds(t0);
    tally.peeled += recovered(win, records);
    t0 = Clock::now();
    sODXRefineEMCluster(ap, n, n, 2, win.w.x.data(), win.w.y.data(), win.w.z.data(),
                        win.data.data(), models.data(), win.attitude.data(), kNames, kBlocks, 0, 0,
                        1, T, records.data(), nullptr, nullptr, 1.0, nullptr);
    tally.refineTime += seconds(t0);
    tally.refined += recovered(win, records);
    for (int16_t j = 0; j < T; ++j) tally.stopped += records[size_t(j)].error != 0;

    // T single fits of the same window, each from its own pick (the driver's start).
    std::vector<STRUCT_FITRECORD> singles = picksOf(win);
    const size_t count = static_cast<size_t>(n);
    std::vector<double> m1(count), m2(count), work(6 * count);
    t0 = Clock::now();
    for (int16_t j = 0; j < T; ++j) {
        singles[size_t(j)].pickZ = GS_R8DM;
        sKMTCEMFit_3D(ap, n, n, win.w.x.data(), win.w.y.data(), win.w.z.data(), win.w.pitch.data(),
                      win.w.roll.data(), win.w.yaw.data(), win.w.d1.data(), win.w.d2.data(),
                      m1.data(), m2.data(), work.data(), 0, 1, &singles[size_t(j)], 0, nullptr, 3,
                      1.0);
    }
    tally.singleTime += seconds(t0);
    tally.single += recovered(win, singles);
    tally.targets += T;
    sClearErrTo_AP(ap, 0);
}

void clusters(int count) {
    h_ap ap = hCreat_AP("bench_emcluster", "1");
    for (int T : {2, 3}) {
        Tally tally;
        int readings = 0;
        for (int k = 0; k < count; ++k) {
            const Window win = makeWindow(T, uint64_t(1000 * T + k));
            readings += win.n;
            runCluster(ap, win, tally);
        }
        const char* what = T == 2 ? "pairs" : "triples";
        auto share = [&](int ok) { return 100.0 * ok / tally.targets; };
        std::printf(
            "cluster %-7s %3d of them, %d readings each, 0.4-1.0 m apart, %.1f mV noise: "
            "recovered within 10 cm: peeling %5.1f%%, with the refinement %5.1f%% (%d of %d "
            "targets marked failed), single fits %5.1f%%\n",
            what, count, readings / count, kNoise, share(tally.peeled), share(tally.refined),
            tally.stopped, tally.targets, share(tally.single));
        std::printf(
            "cluster %-7s time per cluster: peeling %.2f ms, refinement %.2f ms "
            "(%.2f x the peeling, goal <= 3), both %.2f ms; %d single fits of the same "
            "windows %.2f ms\n",
            what, 1e3 * tally.peelTime / count, 1e3 * tally.refineTime / count,
            tally.refineTime / tally.peelTime, 1e3 * (tally.peelTime + tally.refineTime) / count, T,
            1e3 * tally.singleTime / count);
    }
    DestrEx_AP(ap);
}

// --- Local minima on a site -------------------------------------------------------------------
// Simulated EM61-MK2 sites (mode 4, the simulator's line spacing of 0.5 m and height of 0.4 m) of
// 30 random targets 3 m apart with 0.5 mV of noise; each target is fitted on gate 1 of the lower
// coil in the readings within 1 m (or 1.5 m) of its pick (up to 15 cm from the truth) by the
// single-sensor driver. A fit whose misfit (the sum of squared differences of data and model) is
// above the truth's in the same window ended in a local minimum: the truth fits better.
constexpr uint64_t kSiteSeeds[] = {1, 2, 3, 4};

struct SiteFits {
    int fits = 0, readings = 0, above = 0, off = 0;
    double seconds = 0.0;
};

double misfitOf(const std::vector<double>& d, const std::vector<double>& m) {
    double s = 0.0;
    for (size_t i = 0; i < d.size(); ++i) s += (d[i] - m[i]) * (d[i] - m[i]);
    return s;
}

void fitSite(h_ap ap, uint64_t seed, double half, SiteFits& tally) {
    Config c;
    c.kind = "em61mk2";
    c.seed = seed;
    c.lineLength = 24;
    c.lines = 49;
    c.lineSpacing = 0.5;
    c.sampleInterval = 0.1;
    c.noise = kNoise;
    c.randomTargets = 30;
    c.minSeparation = 3.0;
    const Site site = Simulate(c, {});
    Random rng(seed + 100);
    const STRUCT_EM61CONSTANTS& k = EM61Constants(0, false);
    static const STRUCT_COILCONFIG kSingle{};
    for (const Target& t : site.targets) {
        const double r = 0.15 * std::sqrt(rng.uniform()), a = rng.uniform(0.0, 6.283185307179586);
        const double px = t.x + r * std::cos(a), py = t.y + r * std::sin(a);
        WindowData w = TakeWindow(site, px, py, half, 0, 0);
        const int n = int(w.x.size());
        const size_t count = static_cast<size_t>(n);
        std::vector<double> m1(count), m2(count), work(6 * count), truth(count);
        STRUCT_FITRECORD rec{};
        sClearFitStruct(&rec);
        rec.pickX = px;
        rec.pickY = py;
        rec.pickZ = GS_R8DM;
        const auto t0 = Clock::now();
        sKMTCEMFit_3D(ap, n, n, w.x.data(), w.y.data(), w.z.data(), w.pitch.data(), w.roll.data(),
                      w.yaw.data(), w.d1.data(), w.d1.data(), m1.data(), m2.data(), work.data(), 0,
                      12, &rec, 0, nullptr, 2, 1.0);
        tally.seconds += seconds(t0);
        em61half_xy_natural(n, w.x.data(), w.y.data(), w.z.data(), nullptr, w.yaw.data(),
                            w.roll.data(), w.pitch.data(), t.x, t.y, t.depth, t.b[0], t.b[1],
                            t.b[2], t.theta, t.phi, t.psi, m1.data(), truth.data(), 2, kSingle,
                            k.txA, k.txB, k.r1A, k.r1B, k.r2A, k.r2B, k.current, k.gain1, k.gain2,
                            k.h1, k.h2);
        tally.above += misfitOf(w.d1, m2) > misfitOf(w.d1, truth);
        tally.off += std::hypot(rec.fitX - t.x, rec.fitY - t.y) > 0.05 ||
                     std::fabs(rec.fitDepth - t.depth) > 0.05;
        tally.readings += n;
        ++tally.fits;
    }
}

void localMinima() {
    h_ap ap = hCreat_AP("bench_emcluster", "1");
    h_ini ini = hCreatMemory_INI();
    for (double half : {1.0, 1.5})
        for (bool multi : {false, true}) {
            sSetLong_INI(ini, "ORDILEX", "EMMULTISTART", multi ? 1 : 0);
            ODXLoadSettingsINI(ini);
            SiteFits tally;
            for (uint64_t seed : kSiteSeeds) fitSite(ap, seed, half, tally);
            std::printf(
                "site fits, %zu EM61-MK2 sites of 30 targets 3 m apart, %.1f mV noise, "
                "window %.1f m, %-11s: %2d of %d end at a misfit above the truth's%s, %2d "
                "more than 5 cm off; %.2f ms a fit (%d readings)\n",
                std::size(kSiteSeeds), kNoise, 2 * half, multi ? "multi-start" : "one start",
                tally.above, tally.fits, multi ? " (goal 0)" : "", tally.off,
                1e3 * tally.seconds / tally.fits, tally.readings / tally.fits);
        }
    ODXLoadSettingsINI(nullptr);
    Destr_INI(ini);
    DestrEx_AP(ap);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--site") == 0) {
        localMinima();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--clusters") == 0) {
        clusters(argc >= 3 ? std::atoi(argv[2]) : 100);
        return 0;
    }
    std::fprintf(stderr, "usage: bench_emcluster --clusters [COUNT] | --site\n");
    return 2;
}
