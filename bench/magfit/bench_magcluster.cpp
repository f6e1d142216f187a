// Overlapping magnetometer targets: simulated pairs and triples of spheres 0.4 to 1.0 m apart,
// fitted by the peeling alone (sKMTCOverlapMagFit_3D) and by the peeling followed by the joint
// refinement (sKMTCOverlapMagRefine_3D), beside T single fits of the same windows.
//
// With --recovery=FILE the program also writes the share of spheres recovered within 10 cm
// (horizontally) by each, as JSON.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/ap.h"
#include "ordilexutil/magfit.h"
#include "ordilexutil/odxoverlap_mag.h"
#include "tests/magfit/mag_sim.h"

namespace {

// Makes random clusters of two and of three spheres, fits each cluster by three methods, and
// compares their speed and, on request, how many spheres they find. main fills the map behind
// allClusters first, because BM_Cluster and writeRecovery look clusters up with at(), which throws
// for a size that was not made. Both run their fits through fit, which resets a Work and leaves
// the results in its records. recovered then compares those records with the true spheres, so it
// has to run before the next fit on the same Work.
constexpr int32_t kClusters = 40;         // of each size
constexpr double kNoise = 0.5;            // nT
constexpr double kWithin = 0.10;          // m, horizontally
const MagGrid kGrid{3.0, 0.2, 0.3, 1.0};  // 6 m square window, 961 readings

struct Cluster {
    MagField field;
    std::vector<MagSphere> spheres;
    // One pick per sphere, in the order of spheres; recovered does not rely on that order.
    std::vector<std::pair<double, double>> picks;  // as an analyst would place them
    MagSurvey survey;
};

// Spheres 3 to 8 cm in radius, 0.3 to 0.8 m deep, induced with some remanence; every pair of a
// cluster 0.4 to 1.0 m apart; picks within 10 cm of the spheres.
std::vector<Cluster> makeClusters(int32_t T) {
    // The seed depends on T, so pairs and triples are different draws, while repeated runs of one
    // build fit the same clusters.
    std::mt19937 rng(777u + uint32_t(T));
    auto uni = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    std::vector<Cluster> out;
    while (int32_t(out.size()) < kClusters) {
        Cluster c;
        c.field = MagField{uni(40.0, 75.0), uni(-10.0, 10.0), uni(40000.0, 55000.0)};
        std::vector<std::pair<double, double>> at = {{uni(-0.3, 0.3), uni(-0.3, 0.3)}};
        // Each new sphere is drawn around the first one, so the check matters mostly between the
        // second and the third. With both 0.8 m from the first on opposite sides they lie 1.6 m
        // apart, and the candidate is dropped and drawn again; at 0.5 m and a right angle they lie
        // 0.71 m apart and it stays.
        while (int32_t(at.size()) < T) {
            const double d = uni(0.4, 1.0), a = uni(0.0, 2.0 * M_PI);
            const std::pair<double, double> p = {at[0].first + d * std::cos(a),
                                                 at[0].second + d * std::sin(a)};
            bool fits = true;
            for (const auto& q : at) {
                const double e = std::hypot(p.first - q.first, p.second - q.second);
                fits = fits && e >= 0.4 && e <= 1.0;
            }
            if (fits) at.push_back(p);
        }
        for (const auto& p : at) {
            MagSphere s;
            s.x = p.first;
            s.y = p.second;
            s.depth = uni(0.3, 0.8);
            s.radius = uni(0.03, 0.08);
            s.inc = c.field.inclination + uni(-15.0, 15.0);
            s.azimuth = c.field.declination + uni(-30.0, 30.0);
            c.spheres.push_back(s);
            // The radius itself is uniform, so picks crowd towards the sphere instead of spreading
            // evenly over the disc.
            const double r = uni(0.0, 0.1), a = uni(0.0, 2.0 * M_PI);
            c.picks.push_back({s.x + r * std::cos(a), s.y + r * std::sin(a)});
        }
        // The field strength is passed as the background, so the readings are total field, not the
        // bare anomaly. The noise seed follows the cluster's index, from 11 to 50 for either size.
        c.survey = MagSimulateMany(c.spheres, c.field, kGrid, c.field.strength, kNoise,
                                   uint32_t(out.size()) + 11u);
        out.push_back(std::move(c));
    }
    return out;
}

std::map<int32_t, std::vector<Cluster>>& allClusters() {
    static std::map<int32_t, std::vector<Cluster>> clusters;
    return clusters;
}

// Holds the buffers and the handle for many fits in turn. Pass it by reference: a copy would share
// the handle, and both destructors would call DestrEx_AP on it.
struct Work {
    h_ap ap = hCreat_AP("bench_magcluster", "1.0");
    std::vector<STRUCT_FITRECORD> records;
    std::vector<double> models;
    ~Work() { DestrEx_AP(ap); }
    // Must run before every fit, since the fits write into these records and models. models gets
    // one stretch of readings per target: two picks over 961 readings need 1922 values. Clearing
    // the error count keeps one cluster's errors from carrying over to the next.
    void reset(const Cluster& c) {
        records.assign(c.picks.size(), STRUCT_FITRECORD{});
        for (size_t j = 0; j < c.picks.size(); ++j) {
            records[j].pickX = c.picks[j].first;
            records[j].pickY = c.picks[j].second;
            std::snprintf(records[j].targetID, sizeof records[j].targetID, "%zu", j + 1);
        }
        models.assign(c.picks.size() * c.survey.data.size(), 0.0);
        sClearErrTo_AP(ap, 0);
    }
};

enum class Method { Single, Peel, PeelRefine };

// Fits one cluster; returns the number of targets fitted (the records hold them).
int16_t fit(Work& w, const Cluster& c, Method m) {
    w.reset(c);
    const MagSurvey& s = c.survey;
    const MagField& f = c.field;
    int16_t T = int16_t(c.picks.size());
    if (m == Method::Single) {
        // Each target is fitted to the full data, with its neighbours' fields still in it. Its
        // model goes to its own stretch of models; the second target's starts at index 961.
        for (int16_t j = 0; j < T; ++j)
            sKMTCMagFit_3D(w.ap, s.size(), s.x.data(), s.y.data(), s.z.data(), s.data.data(),
                           w.models.data() + size_t(j) * s.data.size(), f.inclination,
                           f.declination, f.strength, &w.records[size_t(j)], 1.0);
        return T;
    }
    // T goes in by address and holds the number of fitted targets afterwards, which is what the
    // refinement and the caller use. A nonzero result counts as no target fitted.
    if (sKMTCOverlapMagFit_3D(w.ap, s.size(), s.size(), s.x.data(), s.y.data(), s.z.data(),
                              s.data.data(), w.models.data(), f.inclination, f.declination,
                              f.strength, &T, w.records.data(), 1.0) != 0)
        return 0;
    // The refinement works on the records and models that the peeling has just filled, so it
    // cannot come first.
    if (m == Method::PeelRefine)
        sKMTCOverlapMagRefine_3D(w.ap, s.size(), s.size(), s.x.data(), s.y.data(), s.z.data(),
                                 s.data.data(), w.models.data(), f.inclination, f.declination,
                                 f.strength, T, w.records.data(), 1.0, nullptr);
    return T;
}

void BM_Cluster(benchmark::State& state, Method m) {
    const auto& clusters = allClusters().at(int32_t(state.range(0)));
    Work w;
    // The reset inside fit is timed along with the fitting. An item is a whole cluster, so pairs
    // and triples are counted alike.
    for (auto _ : state)
        for (const Cluster& c : clusters) benchmark::DoNotOptimize(fit(w, c, m));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(clusters.size()));
}

// Spheres recovered within kWithin of a fitted target, over the best matching of targets to
// spheres.
int32_t recovered(const Cluster& c, const std::vector<STRUCT_FITRECORD>& r, int16_t fitted) {
    // Tries every assignment of records to spheres, 2 for a pair and 6 for a triple, and keeps the
    // highest count, so the order in which targets were found does not matter. fitted must not
    // exceed the number of spheres, because it indexes order.
    const size_t T = c.spheres.size();
    std::vector<size_t> order(T);
    // next_permutation stops after the last ordering, so the start has to be ascending for all of
    // them to be visited.
    for (size_t i = 0; i < T; ++i) order[i] = i;
    int32_t best = 0;
    do {
        int32_t count = 0;
        for (size_t j = 0; j < size_t(fitted); ++j) {
            const MagSphere& s = c.spheres[order[j]];
            if (r[j].error == 0 && std::hypot(r[j].fitX - s.x, r[j].fitY - s.y) < kWithin) ++count;
        }
        best = std::max(best, count);
    } while (std::next_permutation(order.begin(), order.end()));
    return best;
}

void writeRecovery(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    std::fprintf(f, "{");
    for (int32_t T : {2, 3}) {
        int32_t spheres = 0, peel = 0, refine = 0;
        Work w;
        for (const Cluster& c : allClusters().at(T)) {
            spheres += T;
            // Both methods share one Work, so the peeling's records are counted before the second
            // fit overwrites them. The totals are 80 spheres for pairs and 120 for triples.
            int16_t n = fit(w, c, Method::Peel);
            peel += recovered(c, w.records, n);
            n = fit(w, c, Method::PeelRefine);
            refine += recovered(c, w.records, n);
        }
        std::fprintf(f, "%s\"%d\": {\"spheres\": %d, \"peeling\": %d, \"refined\": %d}",
                     T == 2 ? "" : ", ", T, spheres, peel, refine);
    }
    std::fprintf(f, "}\n");
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    std::string recovery;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // The flag is kept out of args so that the benchmark library does not see it. An empty
        // file name leaves recovery empty, and nothing is written.
        if (std::strncmp(argv[i], "--recovery=", 11) == 0)
            recovery = argv[i] + 11;
        else
            args.push_back(argv[i]);
    }
    for (int32_t T : {2, 3}) allClusters()[T] = makeClusters(T);
    if (!recovery.empty()) writeRecovery(recovery);
    const std::pair<const char*, Method> methods[] = {{"SingleFits", Method::Single},
                                                      {"Peeling", Method::Peel},
                                                      {"PeelingRefined", Method::PeelRefine}};
    // The arguments are cluster sizes and must be among the keys filled above.
    for (const auto& [name, m] : methods)
        benchmark::RegisterBenchmark(name, BM_Cluster, m)
            ->Arg(2)
            ->Arg(3)
            ->Unit(benchmark::kMillisecond);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
