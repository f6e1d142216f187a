// Magnetometer fit benchmark: fits per second of sKMTCMagFit_3D for 100, 400 and 1600 readings
// over simulated spheres, and the recovery of the spheres.
//
// With --cases=DIR the program also writes, per reading count, the cases with the inversion's
// own start model (cases_<n>.bin, read by bench/peers/mag_sphere_fit.py) and its recovery
// figures (recovery_<n>.json), so that the peer fits the same data from the same start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ordilexutil/magfit.h"
#include "ordilexutil/odxsettings.h"
#include "physics/maginvert.h"
#include "tests/magfit/mag_sim.h"

namespace {

// Fits simulated single spheres on grids of three densities, with the polish setting off and on,
// to time the fit and, when a directory is given, to measure its errors and export the cases. main
// builds and exports the cases of one grid before the next, and the timings run last on the same
// cases. The map is keyed by readings per side, not by reading count: 10, 20 and 40 stand for 100,
// 400 and 1600 readings. The polish setting is made by a call apart from the fit, so BM_MagFit and
// writeCases both set it before they use fitCase.
constexpr int32_t kCases = 24;
constexpr double kNoise = 0.5;  // nT

struct Case {
    MagSphere sphere;
    MagField field;
    MagGrid grid;
    double background = 0.0;
    MagSurvey survey;
};

// Spheres 0.5-2 m deep, 5-25 cm in radius, within 1 m of the window's centre, induced with
// some remanence, in fields of both hemispheres; half over a total-field background.
std::vector<Case> makeCases(int32_t side) {
    // The seed depends on the side, so the three densities see different spheres; the noise seeds,
    // 7 plus the case's index, are the same for each.
    std::mt19937 rng(20240611u + uint32_t(side));
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    std::vector<Case> cases;
    for (int32_t i = 0; i < kCases; ++i) {
        Case c;
        // Every third case gets a negative inclination, which makes 8 of the 24.
        c.field.inclination = uni(30.0, 75.0) * (i % 3 == 2 ? -1.0 : 1.0);
        c.field.declination = uni(-10.0, 10.0);
        c.field.strength = uni(35000.0, 55000.0);
        c.sphere.x = uni(-1.0, 1.0);
        c.sphere.y = uni(-1.0, 1.0);
        c.sphere.depth = uni(0.5, 2.0);
        c.sphere.radius = uni(0.05, 0.25);
        c.sphere.inc = c.field.inclination + uni(-15.0, 15.0);
        c.sphere.azimuth = c.field.declination + uni(-30.0, 30.0);
        c.grid.half = 5.0;
        // The points include both edges of the 10 m window, hence side - 1 gaps: 20 points per
        // side lie 10 / 19 = 0.526 m apart. side must be above 1.
        c.grid.spacing = 10.0 / (side - 1);
        // Odd cases lie on the full field strength, even ones on an offset of at most 50 nT.
        c.background = i % 2 ? c.field.strength : uni(-50.0, 50.0);
        c.survey = MagSimulate(c.sphere, c.field, c.grid, c.background, kNoise, 7u + uint32_t(i));
        cases.push_back(std::move(c));
    }
    return cases;
}

std::map<int32_t, std::vector<Case>>& allCases() {
    static std::map<int32_t, std::vector<Case>> cases;
    return cases;
}

// Returns true when the fit succeeds. model must have room for one value per reading. The record
// is cleared first so that nothing from the previous case remains, and the background of the case
// is not passed on, so the fit has to cope with either kind.
bool fitCase(const Case& c, std::vector<double>& model, STRUCT_FITRECORD& rec) {
    rec = STRUCT_FITRECORD{};
    std::strcpy(rec.targetID, "1");
    return sKMTCMagFit_3D(nullptr, c.survey.size(), c.survey.x.data(), c.survey.y.data(),
                          c.survey.z.data(), c.survey.data.data(), model.data(),
                          c.field.inclination, c.field.declination, c.field.strength, &rec,
                          c.grid.u) == 0;
}

void BM_MagFit(benchmark::State& state, bool polished) {
    ODXSetMagPolish(polished);
    const auto& cases = allCases().at(int32_t(state.range(0)));
    // One buffer serves all the cases, since those of one side have equally many readings.
    std::vector<double> model(cases.front().survey.data.size());
    STRUCT_FITRECORD rec;
    for (auto _ : state) {
        for (const Case& c : cases) benchmark::DoNotOptimize(fitCase(c, model, rec));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(cases.size()));
    state.counters["readings"] = double(cases.front().survey.data.size());
}

// Takes a copy because it sorts. An empty list gives -1, which no error can be; {1, 2, 4, 8} gives
// 0.5 * (2 + 4) = 3.
double median(std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Recovery of the truth by the driver, and the case file for the peer.
void writeCases(const std::string& dir, int32_t side) {
    const auto& cases = allCases().at(side);
    const int32_t n = cases.front().survey.size();
    const std::string casePath = dir + "/cases_" + std::to_string(n) + ".bin";
    FILE* f = std::fopen(casePath.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", casePath.c_str());
        return;
    }
    // The file is this count, then for each case 19 doubles and the arrays x, y, z and d. With 100
    // readings a case takes (19 + 400) * 8 = 3352 bytes. The reader depends on this order.
    const int32_t count = int32_t(cases.size());
    std::fwrite(&count, sizeof count, 1, f);
    const size_t count_n = static_cast<size_t>(n);
    std::vector<double> pos[2], depth[2], size[2], model(count_n);  // [1]: polished
    int32_t failed[2] = {0, 0};
    for (const Case& c : cases) {
        // The start model exactly as the inversion makes it.
        std::vector<double> x(count_n), y(count_n), z(count_n), d = c.survey.data;
        const double zMean = c.grid.height;
        for (int32_t k = 0; k < n; ++k) {
            x[size_t(k)] = c.survey.x[size_t(k)];
            y[size_t(k)] = c.survey.y[size_t(k)];
            z[size_t(k)] = zMean - c.survey.z[size_t(k)];
        }
        // Turns an angle clockwise from north into one anticlockwise from east: a declination of
        // -10 becomes 100. The sphere's azimuth is converted the same way below.
        const float I = float(c.field.inclination), D = float(90.0 - c.field.declination);
        MAG_ANOMALY an{};
        // If either step of the start model fails, start and a0 stay zero and the case is still
        // written, which keeps the count at the head of the file true.
        double start[5] = {};
        double a0 = 0.0;
        float used = float(c.field.strength);
        if (MagBackgroundAndType(d.data(), x.data(), y.data(), z.data(), n, &an) == 0 &&
            MagStartModel(d.data(), x.data(), y.data(), z.data(), n, an, I, start) == 0) {
            // A background of 20000 or more is taken as the field strength itself; a small offset
            // leaves the strength of the case in use.
            if (an.background >= 20000.0) used = float(an.background);
            double peak = 0.0;
            for (double v : d) peak = std::max(peak, std::fabs(v));
            // A sphere's anomaly falls with the cube of distance, so the cube root of the relative
            // peak scales with radius over distance. A peak of 45 in a field of 45000 gives 0.1,
            // and with start[2] at 1.5 a0 is 0.15.
            a0 = std::pow(std::fabs(peak / used), 0.3333333) * start[2];
        }
        // The true depth is counted from the sensor height, hence zMean + depth. The last value is
        // a plain zero.
        const double head[19] = {double(n), double(I), double(D), double(used), an.background,
                                 start[0], start[1], start[2], start[3], start[4], a0,
                                 c.sphere.x, c.sphere.y, zMean + c.sphere.depth, c.sphere.radius,
                                 c.sphere.inc, 90.0 - c.sphere.azimuth, kNoise, 0.0};
        std::fwrite(head, sizeof(double), 19, f);
        for (const std::vector<double>* v : {&x, &y, &z, &d})
            std::fwrite(v->data(), sizeof(double), v->size(), f);

        for (int32_t polished = 0; polished < 2; ++polished) {
            ODXSetMagPolish(polished);
            STRUCT_FITRECORD rec;
            // Failed fits are counted but add nothing to the medians, so the medians describe
            // successful fits only.
            if (!fitCase(c, model, rec)) {
                ++failed[polished];
                continue;
            }
            pos[polished].push_back(std::hypot(rec.fitX - c.sphere.x, rec.fitY - c.sphere.y));
            depth[polished].push_back(std::fabs(rec.fitDepth - c.sphere.depth));
            size[polished].push_back(std::fabs(rec.size - c.sphere.radius) / c.sphere.radius);
        }
        // Leaves the setting off for whatever runs next.
        ODXSetMagPolish(false);
    }
    std::fclose(f);
    const std::string recPath = dir + "/recovery_" + std::to_string(n) + ".json";
    if (FILE* r = std::fopen(recPath.c_str(), "w")) {
        std::fprintf(r, "{\"cases\": %d", count);
        for (int32_t p = 0; p < 2; ++p)
            std::fprintf(r,
                         ", \"%s\": {\"failed\": %d, \"median_position_error_m\": %.5f, "
                         "\"median_depth_error_m\": %.5f, \"median_size_error_rel\": %.5f}",
                         p ? "polished" : "plain", failed[p], median(pos[p]), median(depth[p]),
                         median(size[p]));
        std::fprintf(r, "}\n");
        std::fclose(r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--cases=", 8) == 0) dir = argv[i] + 8;
        else args.push_back(argv[i]);
    }
    for (int32_t side : {10, 20, 40}) {
        allCases()[side] = makeCases(side);
        if (!dir.empty()) writeCases(dir, side);
    }
    for (int32_t polished = 0; polished < 2; ++polished)
        benchmark::RegisterBenchmark(polished ? "MagFitPolished" : "MagFit", BM_MagFit,
                                     polished != 0)
            ->Arg(10)
            ->Arg(20)
            ->Arg(40)
            ->Unit(benchmark::kMicrosecond);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
