// EM63 benchmark: fits per second of the two libraries' exports, lubcEM63fit_DU (UBC method) and
// PBOAnalyze (PELIDORAX method), for 100 and 400 readings of 26 gates over simulated ordnance-like
// and scrap-like bodies with noise, and the share of bodies each recovers.
//
// With --cases=DIR the program also writes, per reading count, the cases with the UBC method's
// own start models, weights and bounds (cases_<n>.bin, read by bench/peers/em63_decay_fit.py) and
// both methods' recovery (recovery_<n>.json), so that the peer fits the same data from the same
// starts and is judged by the same criteria.
//
// A body counts as recovered when the fitted position is within 5 cm horizontally and 5 cm in
// depth, the axis within 10 degrees (only for bodies with K1/K2 outside 0.67-1.5, whose axis the
// data define), and both polarization curves within 10 % rms relative error over the gates where
// the true curve is above 1e-3 of its first-gate value.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "em63/em63_api.h"
#include "em63/gates.h"
#include "em63/simulate.h"
#include "em63/ubc_fit.h"

namespace {

using namespace em63;

constexpr int kCases = 24;
constexpr int kGates = 26;
constexpr double kHalf = 2.0;            // m, half the side of the readings' square
constexpr double kRelativeNoise = 0.02;  // of each value
constexpr double kAbsoluteNoise = 1e-4;  // of the survey's largest value
// The sensor page's default settings: 50 and 50 iterations, forward differences, 1 violation,
// K1/K2 1.1, 5 start models, 5 %.
constexpr double kSettings[EM63_SET_COUNT] = {50, 50, 1, 1, 1.1, 5, 5.0};

struct Case {
    Target truth;
    Survey survey;
    std::vector<double> positions;  // x of all, y of all, z of all
    std::vector<double> matrix;     // rows x, y, index, gates
};

std::vector<Case> MakeCases(int side) {
    std::mt19937 rng(20240917u + uint32_t(side));
    std::vector<Case> cases;
    for (int i = 0; i < kCases; ++i) {
        Case c;
        c.truth = DrawTarget(i % 2 ? BodyKind::Scrap : BodyKind::Ordnance, rng);
        c.survey = GridSurvey(0.0, 0.0, kHalf, side, kEM63Sensor.nominalHeight, kGates);
        AddTarget(kEM63Sensor, c.truth, &c.survey);
        double peak = 0.0;
        for (double v : c.survey.data) peak = std::max(peak, std::fabs(v));
        AddNoise({kRelativeNoise, kAbsoluteNoise * peak, 100u + uint32_t(i)}, &c.survey);
        const size_t n = size_t(c.survey.size());
        c.positions.resize(3 * n);
        c.matrix.resize(n * (kGates + 3));
        for (size_t r = 0; r < n; ++r) {
            c.positions[r] = c.survey.x[r];
            c.positions[n + r] = c.survey.y[r];
            c.positions[2 * n + r] = c.survey.z[r];
            double* row = c.matrix.data() + r * (kGates + 3);
            row[0] = c.survey.x[r], row[1] = c.survey.y[r], row[2] = double(r);
            std::copy_n(c.survey.data.data() + r * kGates, kGates, row + 3);
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

std::map<int, std::vector<Case>>& AllCases() {
    static std::map<int, std::vector<Case>> cases;
    return cases;
}

// The 13 results in the UBC order (X, Y, Depth, Dip, Azimuth, K1, Alpha1, b1, Gamma1, K2, ...).
using Result = std::array<double, 13>;

bool FitUbcCase(const Case& c, std::vector<double>& work, Result& r) {
    const int n = c.survey.size();
    const size_t ng = size_t(n) * kGates;
    work.resize(3 * ng);
    return lubcEM63fit_DU(n, kGates, c.survey.data.data(), kSettings, kSettings, work.data(),
                          work.data() + ng, c.positions.data(), r.data(), work.data() + 2 * ng) <= EM63_STOPPED;
}

bool FitPelidoraxCase(const Case& c, std::vector<double>& m, Result& r) {
    static const std::vector<int32_t> cols = [] {
        std::vector<int32_t> v(kGates);
        for (int g = 0; g < kGates; ++g) v[size_t(g)] = 3 + g;
        return v;
    }();
    m = c.matrix;
    // The module's start: the pick (here the centre of the readings) at depth 0.
    r[EM63_RES_X] = 0.0, r[EM63_RES_Y] = 0.0, r[EM63_RES_DEPTH] = 0.0;
    return PBOAnalyze(m.data(), c.survey.size(), kGates + 3, 0, 1, 3, cols.data(), kGates, 1,
                      &r[EM63_RES_K1], &r[EM63_RES_K2], &r[EM63_RES_ALPHA1], &r[EM63_RES_ALPHA2],
                      &r[EM63_RES_B1], &r[EM63_RES_B2], &r[EM63_RES_GAMMA1], &r[EM63_RES_GAMMA2],
                      &r[EM63_RES_DIP], &r[EM63_RES_AZIMUTH], &r[EM63_RES_X], &r[EM63_RES_Y],
                      &r[EM63_RES_DEPTH]) <= EM63_STOPPED;
}

template <bool Ubc>
void BM_Fit(benchmark::State& state) {
    const auto& cases = AllCases().at(int(state.range(0)));
    std::vector<double> work;
    Result r{};
    for (auto _ : state)
        for (const Case& c : cases) benchmark::DoNotOptimize(Ubc ? FitUbcCase(c, work, r) : FitPelidoraxCase(c, work, r));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(cases.size()));
    state.counters["readings"] = double(cases.front().survey.size());
}

// Recovery errors of one fit.
struct Errors {
    double position, depth, axis, curve;
    bool recovered;
};

double CurveError(const DecayLaw& truth, double k, double alpha, double beta, double gamma) {
    const double* t = GateTimes(kGates);
    const double first = DecayValue(truth, t[0]);
    double s = 0.0;
    int m = 0;
    for (int g = 0; g < kGates; ++g) {
        const double v = DecayValue(truth, t[g]);
        if (v < 1e-3 * first) continue;
        const double fit = k > 0.0 ? DecayValue({k, alpha, beta, gamma}, t[g]) : 0.0;
        s += (fit - v) * (fit - v) / (v * v);
        ++m;
    }
    return std::sqrt(s / m);
}

Errors Judge(const Target& t, const Result& r) {
    Errors e;
    e.position = std::hypot(r[EM63_RES_X] - t.x, r[EM63_RES_Y] - t.y);
    e.depth = std::fabs(r[EM63_RES_DEPTH] - t.depth);
    e.axis = AxisAngleDeg(AxisDirection(t.dip, t.azimuth), AxisDirection(r[EM63_RES_DIP], r[EM63_RES_AZIMUTH]));
    e.curve = std::max(CurveError(t.axial, r[EM63_RES_K1], r[EM63_RES_ALPHA1], r[EM63_RES_B1], r[EM63_RES_GAMMA1]),
                       CurveError(t.transverse, r[EM63_RES_K2], r[EM63_RES_ALPHA2], r[EM63_RES_B2], r[EM63_RES_GAMMA2]));
    const double ratio = t.axial.k / t.transverse.k;
    const bool axisMatters = ratio < 0.67 || ratio > 1.5;
    e.recovered = e.position <= 0.05 && e.depth <= 0.05 && (!axisMatters || e.axis <= 10.0) && e.curve <= 0.10;
    return e;
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

void WriteRecovery(FILE* f, const char* name, const std::vector<Case>& cases, bool ubc) {
    std::vector<double> pos, depth, axis, curve;
    int recovered = 0, failed = 0;
    std::vector<double> work;
    for (const Case& c : cases) {
        Result r{};
        if (!(ubc ? FitUbcCase(c, work, r) : FitPelidoraxCase(c, work, r))) {
            ++failed;
            continue;
        }
        const Errors e = Judge(c.truth, r);
        pos.push_back(e.position), depth.push_back(e.depth), axis.push_back(e.axis), curve.push_back(e.curve);
        recovered += e.recovered;
    }
    std::fprintf(f,
                 "\"%s\": {\"cases\": %zu, \"failed\": %d, \"recovered\": %d, \"median_position_m\": %.4f, "
                 "\"median_depth_m\": %.4f, \"median_axis_deg\": %.2f, \"median_curve_rel\": %.4f}",
                 name, cases.size(), failed, recovered, Median(pos), Median(depth), Median(axis), Median(curve));
}

// Case file for the peer (little-endian): int32 case count, int32 gates, then per case the doubles
//   n, starts, truth[13], lower[13], upper[13], settings[7], starts x 13 start parameters,
//   x[n], y[n], z[n], data[n G], sd[n G]
// and after the cases the gate times [gates]. Parameters are the UBC fitting parameters (X, Y,
// Depth m, dip, azimuth rad, ln k, ln alpha, beta, ln gamma of each law).
void WriteCases(const std::string& dir, int side) {
    const auto& cases = AllCases().at(side);
    const int n = cases.front().survey.size();
    const std::string path = dir + "/cases_" + std::to_string(n) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    const int32_t head[2] = {int32_t(cases.size()), kGates};
    std::fwrite(head, sizeof(int32_t), 2, f);
    const UbcSettings s = DecodeUbcSettings(kSettings);
    for (const Case& c : cases) {
        GateData d;
        d.n = n, d.gates = kGates, d.data = c.survey.data.data();
        d.x = c.survey.x.data(), d.y = c.survey.y.data(), d.z = c.survey.z.data();
        const std::vector<UbcModel> starts = UbcStartModels(d, s);
        const Target& t = c.truth;
        std::vector<double> v = {double(n), double(starts.size()), t.x, t.y, t.depth, t.dip, t.azimuth,
                                 t.axial.k, t.axial.alpha, t.axial.beta, t.axial.gamma,
                                 t.transverse.k, t.transverse.alpha, t.transverse.beta, t.transverse.gamma};
        double lower[kUbcParams], upper[kUbcParams];
        UbcBounds(d, lower, upper);
        v.insert(v.end(), lower, lower + kUbcParams);
        v.insert(v.end(), upper, upper + kUbcParams);
        v.insert(v.end(), kSettings, kSettings + EM63_SET_COUNT);
        for (const UbcModel& m : starts) v.insert(v.end(), m.begin(), m.end());
        for (const std::vector<double>* a : {&c.survey.x, &c.survey.y, &c.survey.z, &c.survey.data})
            v.insert(v.end(), a->begin(), a->end());
        std::vector<double> sd(c.survey.data.size());
        UbcDataSd(d, s.percent, sd.data());
        v.insert(v.end(), sd.begin(), sd.end());
        std::fwrite(v.data(), sizeof(double), v.size(), f);
    }
    std::fwrite(GateTimes(kGates), sizeof(double), kGates, f);
    std::fclose(f);

    const std::string recPath = dir + "/recovery_" + std::to_string(n) + ".json";
    if (FILE* r = std::fopen(recPath.c_str(), "w")) {
        std::fprintf(r, "{");
        WriteRecovery(r, "ubc", cases, true);
        std::fprintf(r, ", ");
        WriteRecovery(r, "pelidorax", cases, false);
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
    for (int side : {10, 20}) {
        AllCases()[side] = MakeCases(side);
        if (!dir.empty()) WriteCases(dir, side);
    }
    benchmark::RegisterBenchmark("UBC", BM_Fit<true>)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PELIDORAX", BM_Fit<false>)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
