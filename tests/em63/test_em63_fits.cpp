// The two EM63 libraries through their exports: recovery of simulated bodies by both methods
// without and with noise, and the calls' contracts (argument layouts, the order and places of
// the results, the settings, refusals). Also that each built library file exports its call by
// name and nothing else of ours.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "em63/em63_api.h"
#include "em63/gates.h"
#include "em63/simulate.h"

namespace {

using namespace em63;

constexpr double kDefaults[EM63_SET_COUNT] = {50, 50, 1, 1, 1.1, 5, 5.0};

// Results in the UBC order: X, Y, Depth, Dip, Azimuth, K1, Alpha1, b1, Gamma1, K2, ...
using Result = std::array<double, EM63_RES_COUNT>;

// side x side readings over a 4 m square centred on the whole metres of the body's position.
Survey Simulate(const Target& t, int gates, bool noisy, int side = 15) {
    Survey s = GridSurvey(std::trunc(t.x), std::trunc(t.y), 2.0, side, kEM63Sensor.nominalHeight, gates);
    AddTarget(kEM63Sensor, t, &s);
    if (noisy) {
        double peak = 0.0;
        for (double v : s.data) peak = std::max(peak, std::fabs(v));
        AddNoise({0.02, 1e-4 * peak, 11u}, &s);  // 2 % of each value and a floor
    }
    return s;
}

// The UBC call with its arrays laid out as the module lays them out: one workspace block of
// (3G + 3) n doubles holding the positions, then B, A and the model.
struct UbcCall {
    int32_t status = -1;
    Result result{};
    std::vector<double> work, model, sdev, log;
};

UbcCall CallUbc(const Survey& s, const double* settings = kDefaults) {
    const int n = s.size(), G = s.gates;
    const size_t N = size_t(n) * size_t(G);
    UbcCall c;
    c.work.assign((3 * size_t(G) + 3) * size_t(n), 0.0);
    double* pos = c.work.data();
    for (int i = 0; i < n; ++i) pos[i] = s.x[size_t(i)], pos[n + i] = s.y[size_t(i)], pos[2 * n + i] = s.z[size_t(i)];
    double *B = pos + 3 * size_t(n), *A = pos + (size_t(G) + 3) * size_t(n), *M = pos + (2 * size_t(G) + 3) * size_t(n);
    c.status = lubcEM63fit_DU(n, G, s.data.data(), settings, settings, A, B, pos, c.result.data(), M);
    c.model.assign(M, M + N);
    c.sdev.assign(A, A + N);
    c.log.assign(B, B + EM63_LOG_COUNT);
    return c;
}

// The PELIDORAX call as the module makes it: rows x, y, index, gates; start at (x0, y0, depth0).
struct PboCall {
    int32_t status = -1;
    Result result{};
    std::vector<double> matrix;
};

PboCall CallPbo(const Survey& s, double x0, double y0, double depth0, int32_t mode = 3, int32_t write = 1) {
    const int n = s.size(), G = s.gates, C = G + 3;
    PboCall c;
    c.matrix.resize(size_t(n) * size_t(C));
    std::vector<int32_t> cols(static_cast<size_t>(G));
    for (int g = 0; g < G; ++g) cols[size_t(g)] = 3 + g;
    for (int i = 0; i < n; ++i) {
        double* row = c.matrix.data() + size_t(i) * size_t(C);
        row[0] = s.x[size_t(i)], row[1] = s.y[size_t(i)], row[2] = i;
        std::copy_n(s.data.data() + size_t(i) * size_t(G), G, row + 3);
    }
    Result& r = c.result;
    r[EM63_RES_X] = x0, r[EM63_RES_Y] = y0, r[EM63_RES_DEPTH] = depth0;
    c.status = PBOAnalyze(c.matrix.data(), n, C, 0, 1, mode, cols.data(), G, write, &r[EM63_RES_K1],
                          &r[EM63_RES_K2], &r[EM63_RES_ALPHA1], &r[EM63_RES_ALPHA2], &r[EM63_RES_B1],
                          &r[EM63_RES_B2], &r[EM63_RES_GAMMA1], &r[EM63_RES_GAMMA2], &r[EM63_RES_DIP],
                          &r[EM63_RES_AZIMUTH], &r[EM63_RES_X], &r[EM63_RES_Y], &r[EM63_RES_DEPTH]);
    return c;
}

// Largest relative error of a fitted law's curve over the gates where the true curve is above
// 1e-3 of its first value (late gates below that are noise for any method).
double CurveError(const DecayLaw& truth, const Result& r, int first) {
    const DecayLaw fit = {r[size_t(first)], r[size_t(first + 1)], r[size_t(first + 2)], r[size_t(first + 3)]};
    const double* t = GateTimes(26);
    double worst = 0.0;
    for (int g = 0; g < 26; ++g) {
        const double v = DecayValue(truth, t[g]);
        if (v < 1e-3 * DecayValue(truth, t[0])) continue;
        worst = std::max(worst, std::fabs(DecayValue(fit, t[g]) - v) / v);
    }
    return worst;
}

struct Tolerance {
    double position, depth, axis, curve, beta;  // m, m, degrees, relative, absolute
};

void ExpectRecovered(const Target& t, const Result& r, const Tolerance& tol, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_LE(std::hypot(r[EM63_RES_X] - t.x, r[EM63_RES_Y] - t.y), tol.position);
    EXPECT_NEAR(r[EM63_RES_DEPTH], t.depth, tol.depth);
    EXPECT_LE(AxisAngleDeg(AxisDirection(t.dip, t.azimuth), AxisDirection(r[EM63_RES_DIP], r[EM63_RES_AZIMUTH])), tol.axis);
    EXPECT_GE(r[EM63_RES_DIP], 0.0);
    EXPECT_LE(r[EM63_RES_DIP], 90.0);
    EXPECT_LE(CurveError(t.axial, r, EM63_RES_K1), tol.curve);
    EXPECT_LE(CurveError(t.transverse, r, EM63_RES_K2), tol.curve);
    EXPECT_NEAR(r[EM63_RES_B1], t.axial.beta, tol.beta);
    EXPECT_NEAR(r[EM63_RES_B2], t.transverse.beta, tol.beta);
}

// Ordnance-like rods (axial law strong and slow) and scrap-like plates (transverse law stronger,
// fast), steep and flat, shallow and deep; one in projected survey coordinates (UTM-like
// eastings and northings, where differences of large numbers must stay exact).
struct Body {
    const char* name;
    Target t;
};
const Body kBodies[] = {
    {"steep rod", {0.15, -0.2, 0.6, 82, 30, {30000, 0.4, 0.7, 15}, {8000, 0.5, 0.9, 8}}},
    {"flat rod", {-0.3, 0.1, 0.5, 5, 120, {25000, 0.3, 0.6, 20}, {6000, 0.3, 0.8, 10}}},
    {"dipping plate", {0.25, 0.3, 0.4, 40, 250, {2000, 0.1, 1.3, 2.5}, {6000, 0.2, 1.2, 3.0}}},
    {"deep rod", {0.0, 0.1, 1.0, 55, 300, {40000, 0.6, 0.8, 12}, {10000, 0.5, 1.0, 6}}},
    {"rod at survey coordinates", {512345.2, 4123456.7, 0.7, 30, 75, {15000, 0.3, 0.9, 10}, {5000, 0.4, 1.0, 5}}},
};

// Noise-free data are fitted to their truth: 1 mm, 0.1 degree, 0.1 % of each law's curve, 0.001
// in b. With 2 % noise (and a floor): 2 cm, 3 degrees, 15 % of a curve at its worst gate (the
// weaker law of a plate is the least certain), 0.15 in b.
constexpr Tolerance kExact = {0.001, 0.001, 0.1, 0.001, 0.001};
constexpr Tolerance kNoisy = {0.02, 0.02, 3.0, 0.15, 0.15};

TEST(Em63Ubc, RecoversBodies) {
    for (const Body& b : kBodies)
        for (bool noisy : {false, true}) {
            const UbcCall c = CallUbc(Simulate(b.t, 26, noisy));
            const std::string what = std::string(b.name) + (noisy ? " noisy" : " exact");
            EXPECT_LE(c.status, EM63_STOPPED) << what;
            ExpectRecovered(b.t, c.result, noisy ? kNoisy : kExact, what);
        }
}

TEST(Em63Pelidorax, RecoversBodies) {
    for (const Body& b : kBodies)
        for (bool noisy : {false, true}) {
            // The module's start: the pick, here 0.3 m off the body, at the sensor height.
            const PboCall c = CallPbo(Simulate(b.t, 27, noisy), b.t.x + 0.3, b.t.y - 0.2, 0.4);
            const std::string what = std::string(b.name) + (noisy ? " noisy" : " exact");
            EXPECT_LE(c.status, EM63_STOPPED) << what;
            ExpectRecovered(b.t, c.result, noisy ? kNoisy : kExact, what);
        }
}

TEST(Em63Ubc, LayoutResultsAndModel) {
    const Target& t = kBodies[2].t;
    Survey s = Simulate(t, 26, false, 10);
    // Fewer valid readings than the workspace was sized for, as after the module's compaction:
    // everything the call may touch lies below (3G + 3) nv; sentinels beyond must survive.
    const int n = s.size(), G = 26;
    std::vector<double> work((3 * G + 3) * size_t(n) + 64, 7.25);
    double* pos = work.data();
    for (int i = 0; i < n; ++i) pos[i] = s.x[size_t(i)], pos[n + i] = s.y[size_t(i)], pos[2 * n + i] = s.z[size_t(i)];
    const std::vector<double> positions(pos, pos + 3 * n);
    double *B = pos + 3 * n, *A = pos + (G + 3) * n, *M = pos + (2 * G + 3) * n;
    Result r;
    r.fill(123.0);
    const std::vector<double> data = s.data;
    ASSERT_EQ(lubcEM63fit_DU(n, G, s.data.data(), kDefaults, kDefaults, A, B, pos, r.data(), M), EM63_OK);
    EXPECT_EQ(std::vector<double>(pos, pos + 3 * n), positions);
    EXPECT_EQ(s.data, data);
    for (size_t k = (3 * G + 3) * size_t(n); k < work.size(); ++k) ASSERT_EQ(work[k], 7.25) << k;
    // Results in their order and places.
    const double truth[EM63_RES_COUNT] = {t.x, t.y, t.depth, t.dip, t.azimuth,
                                          t.axial.k, t.axial.alpha, t.axial.beta, t.axial.gamma,
                                          t.transverse.k, t.transverse.alpha, t.transverse.beta, t.transverse.gamma};
    for (int k = 0; k < EM63_RES_COUNT; ++k) EXPECT_NEAR(r[size_t(k)], truth[k], 1e-3 * std::fabs(truth[k]) + 1e-3) << k;
    // The model is the data of the result; the standard deviations are positive; the log says
    // what was done.
    for (size_t k = 0; k < data.size(); ++k) {
        EXPECT_NEAR(M[k], data[k], 1e-6 * std::fabs(data[k]) + 1e-9);
        EXPECT_GT(A[k], 0.0);
    }
    EXPECT_EQ(B[EM63_LOG_STATUS], EM63_OK);
    EXPECT_EQ(B[EM63_LOG_STARTS_RUN], 5);
    EXPECT_LT(B[EM63_LOG_CHI2], 1e-6);
}

TEST(Em63Ubc, SettingsAreHonoured) {
    const Survey s = Simulate(kBodies[0].t, 26, true, 10);
    {
        // No iterations at all: the result is the first start model, a rod of the given ratio.
        const double set[7] = {0, 0, 1, 1, 2.5, 3, 5.0};
        const UbcCall c = CallUbc(s, set);
        EXPECT_EQ(c.status, EM63_STOPPED);
        EXPECT_EQ(c.log[EM63_LOG_ITER_STARTS] + c.log[EM63_LOG_ITER_FINAL], 0);
        EXPECT_EQ(c.log[EM63_LOG_STARTS_RUN], 3);
        EXPECT_NEAR(c.result[EM63_RES_K1] / c.result[EM63_RES_K2], 2.5, 1e-12);
    }
    {
        // Iteration limits: each start at most 2, the final at most 3; the number of starts.
        const double set[7] = {2, 3, 1, 1, 1.1, 7, 5.0};
        const UbcCall c = CallUbc(s, set);
        EXPECT_EQ(c.log[EM63_LOG_STARTS_RUN], 7);
        EXPECT_LE(c.log[EM63_LOG_ITER_STARTS], 2 * 7);
        EXPECT_LE(c.log[EM63_LOG_ITER_FINAL], 3);
    }
    {
        // One iteration of one start and none after: the three differentiation methods cost
        // 1, 2 and 4 evaluations per parameter for the same single Jacobian.
        double evaluations[3];
        for (int m = 1; m <= 3; ++m) {
            const double set[7] = {1, 0, double(m), 1, 1.1, 1, 5.0};
            const UbcCall c = CallUbc(s, set);
            EXPECT_EQ(c.log[size_t(EM63_LOG_SETTINGS) + EM63_SET_DIFF_METHOD], m);
            evaluations[m - 1] = c.log[EM63_LOG_EVALUATIONS];
        }
        EXPECT_LT(evaluations[0], evaluations[1]);
        EXPECT_LT(evaluations[1], evaluations[2]);
    }
    {
        // The percentage sets the data's standard deviations (scratch A) and with them the misfit.
        const double five[7] = {50, 50, 1, 1, 1.1, 5, 5.0}, ten[7] = {50, 50, 1, 1, 1.1, 5, 10.0};
        const UbcCall a = CallUbc(s, five), b = CallUbc(s, ten);
        for (size_t k = 0; k < a.sdev.size(); ++k) EXPECT_GE(b.sdev[k], a.sdev[k]);
        EXPECT_LT(b.log[EM63_LOG_CHI2], a.log[EM63_LOG_CHI2]);
        EXPECT_GT(b.sdev[0], a.sdev[0]);
    }
    {
        // Values out of range (a dummy, a negative count, an unknown method) take the defaults.
        const double set[7] = {EM63_DUMMY, -3, 7, NAN, 0.0, 1e9, 250};
        const UbcCall c = CallUbc(s, set);
        EXPECT_LE(c.status, EM63_STOPPED);
        for (int k = 0; k < EM63_SET_COUNT; ++k) EXPECT_EQ(c.log[size_t(EM63_LOG_SETTINGS + k)], kDefaults[k]) << k;
    }
}

TEST(Em63Ubc, RefusesBadCalls) {
    const Survey good = Simulate(kBodies[1].t, 26, false, 4);  // 16 readings
    struct Case {
        const char* what;
        int readings, gates;
        int32_t status;
        void (*spoil)(std::vector<double>& data, std::vector<double>& pos, std::vector<double>& copy);
    } cases[] = {
        {"seven readings", 7, 26, EM63_TOO_FEW_READINGS, nullptr},
        {"25 gates", 16, 25, EM63_BAD_ARGUMENT, nullptr},
        {"a NaN gate value", 16, 26, EM63_BAD_DATA, [](auto& d, auto&, auto&) { d[40] = NAN; }},
        {"a dummy gate value", 16, 26, EM63_BAD_DATA, [](auto& d, auto&, auto&) { d[3] = EM63_DUMMY; }},
        {"a dummy y", 16, 26, EM63_BAD_DATA, [](auto&, auto& p, auto&) { p[16 + 5] = EM63_DUMMY; }},
        {"a sensor below the ground", 16, 26, EM63_BAD_DATA, [](auto&, auto& p, auto&) { p[32 + 2] = -0.1; }},
        {"no signal", 16, 26, EM63_BAD_DATA, [](auto& d, auto&, auto&) { std::fill(d.begin(), d.end(), 0.0); }},
        {"differing settings copies", 16, 26, EM63_BAD_ARGUMENT, [](auto&, auto&, auto& c) { c[4] = 1.2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> data(good.data.begin(), good.data.begin() + c.readings * 26);
        std::vector<double> pos;
        for (const std::vector<double>* v : {&good.x, &good.y, &good.z}) pos.insert(pos.end(), v->begin(), v->begin() + c.readings);
        std::vector<double> copy(kDefaults, kDefaults + 7);
        if (c.spoil) c.spoil(data, pos, copy);
        const size_t N = size_t(c.readings) * 26;
        std::vector<double> A(N), B(N), model(N, 1.0);
        Result r;
        r.fill(1.0);
        EXPECT_EQ(lubcEM63fit_DU(c.readings, c.gates, data.data(), kDefaults, copy.data(), A.data(), B.data(),
                                 pos.data(), r.data(), model.data()),
                  c.status);
        for (double v : r) EXPECT_EQ(v, EM63_DUMMY);
        for (size_t k = 0; k < size_t(c.readings) * size_t(c.gates); ++k) ASSERT_EQ(model[k], EM63_DUMMY);
    }
    Result r;
    EXPECT_EQ(lubcEM63fit_DU(16, 26, good.data.data(), kDefaults, kDefaults, nullptr, nullptr, nullptr, r.data(), nullptr),
              EM63_BAD_ARGUMENT);
    EXPECT_EQ(r[0], EM63_DUMMY);
}

TEST(Em63Pelidorax, LayoutResultsAndModes) {
    const Target& t = kBodies[0].t;
    const Survey s = Simulate(t, 27, false, 10);
    const PboCall c = CallPbo(s, 0.0, 0.0, 0.0);
    ASSERT_EQ(c.status, EM63_OK);
    // The results through their addresses; x, y and the index column left alone; the gate
    // columns now hold the model, which for exact data is the data.
    const double truth[EM63_RES_COUNT] = {t.x, t.y, t.depth, t.dip, t.azimuth,
                                          t.axial.k, t.axial.alpha, t.axial.beta, t.axial.gamma,
                                          t.transverse.k, t.transverse.alpha, t.transverse.beta, t.transverse.gamma};
    for (int k = 0; k < EM63_RES_COUNT; ++k) EXPECT_NEAR(c.result[size_t(k)], truth[k], 1e-3 * std::fabs(truth[k]) + 1e-3) << k;
    for (int i = 0; i < s.size(); ++i) {
        const double* row = c.matrix.data() + size_t(i) * 30;
        EXPECT_EQ(row[0], s.x[size_t(i)]);
        EXPECT_EQ(row[1], s.y[size_t(i)]);
        EXPECT_EQ(row[2], i);
        for (int g = 0; g < 27; ++g) EXPECT_NEAR(row[3 + g], s.data[size_t(i) * 27 + size_t(g)], 1e-6 * std::fabs(s.data[size_t(i) * 27 + size_t(g)]) + 1e-9);
    }
    // Without the model flag the matrix is left as it was.
    const PboCall keep = CallPbo(s, 0.0, 0.0, 0.0, 3, 0);
    EXPECT_EQ(keep.status, EM63_OK);
    for (int i = 0; i < s.size(); ++i)
        for (int g = 0; g < 27; ++g) ASSERT_EQ(keep.matrix[size_t(i) * 30 + 3 + size_t(g)], s.data[size_t(i) * 27 + size_t(g)]);
    // Location held (mode 0) and depth held (mode 2) keep their start values exactly.
    const PboCall held = CallPbo(s, 0.1, -0.1, 0.5, 0);
    EXPECT_LE(held.status, EM63_STOPPED);
    EXPECT_EQ(held.result[EM63_RES_X], 0.1);
    EXPECT_EQ(held.result[EM63_RES_Y], -0.1);
    EXPECT_EQ(held.result[EM63_RES_DEPTH], 0.5);
    const PboCall depth = CallPbo(s, 0.0, 0.0, t.depth, 2);
    EXPECT_LE(depth.status, EM63_STOPPED);
    EXPECT_EQ(depth.result[EM63_RES_DEPTH], t.depth);
    EXPECT_NEAR(depth.result[EM63_RES_X], t.x, 1e-3);
    EXPECT_NEAR(depth.result[EM63_RES_Y], t.y, 1e-3);
    // A dummy start position starts at the anomaly's centre and still finds the body.
    const PboCall lost = CallPbo(s, EM63_DUMMY, EM63_DUMMY, EM63_DUMMY);
    EXPECT_EQ(lost.status, EM63_OK);
    EXPECT_NEAR(lost.result[EM63_RES_DEPTH], t.depth, 1e-3);
}

TEST(Em63Pelidorax, RefusesBadCalls) {
    const Survey s = Simulate(kBodies[1].t, 27, false, 4);
    Survey seven = s;
    seven.x.resize(7), seven.y.resize(7), seven.z.resize(7), seven.data.resize(7 * 27);
    Survey nan = s;
    nan.data[50] = NAN;
    struct Case {
        const char* what;
        const Survey* survey;
        int32_t mode;
        int32_t status;
    } cases[] = {
        {"seven rows", &seven, 3, EM63_TOO_FEW_READINGS},
        {"a NaN gate value", &nan, 3, EM63_BAD_DATA},
        {"an unknown location mode", &s, 1, EM63_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PboCall r = CallPbo(*c.survey, 0.0, 0.0, 0.0, c.mode);
        EXPECT_EQ(r.status, c.status);
        for (double v : r.result) EXPECT_EQ(v, EM63_DUMMY);
        // The gate columns the caller reads back as the model hold dummies, not the data.
        for (int i = 0; i < c.survey->size(); ++i) ASSERT_EQ(r.matrix[size_t(i) * 30 + 3], EM63_DUMMY);
    }
    // A gate column outside the row, or on x: refused before anything is written.
    std::vector<double> m(16 * 30, 1.0);
    std::vector<int32_t> cols(27);
    for (int g = 0; g < 27; ++g) cols[size_t(g)] = 3 + g;
    cols[26] = 30;
    double v[13];
    EXPECT_EQ(PBOAnalyze(m.data(), 16, 30, 0, 1, 3, cols.data(), 27, 1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                         &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12]),
              EM63_BAD_ARGUMENT);
    cols[26] = 0;
    EXPECT_EQ(PBOAnalyze(m.data(), 16, 30, 0, 1, 3, cols.data(), 27, 1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                         &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12]),
              EM63_BAD_ARGUMENT);
    EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](double x) { return x == 1.0; }));
    EXPECT_EQ(PBOAnalyze(m.data(), 16, 30, 0, 1, 3, cols.data(), 27, 1, nullptr, &v[1], &v[2], &v[3], &v[4], &v[5],
                         &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12]),
              EM63_BAD_ARGUMENT);
}

// Data no body explains (noise alone, negative values, one spike, extreme magnitudes) still
// give a status and, for every output, a finite value or the dummy: nothing else escapes.
TEST(Em63Fits, OddDataGiveFiniteResultsOrDummies) {
    const Survey base = Simulate(kBodies[0].t, 27, false, 8);
    std::mt19937 rng(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    struct Case {
        const char* what;
        double (*value)(double v, size_t k, double noise);
    } cases[] = {
        {"noise alone", [](double, size_t, double z) { return z; }},
        {"negated body", [](double v, size_t, double) { return -v; }},
        {"one spike", [](double, size_t k, double) { return k == 300 ? 1e4 : 0.0; }},
        {"huge values", [](double v, size_t, double) { return v * 1e24; }},
        {"tiny values", [](double v, size_t, double) { return v * 1e-24; }},
        {"constant", [](double, size_t, double) { return 3.0; }},
    };
    auto finiteOrDummy = [](double v) { return std::isfinite(v) || v == EM63_DUMMY; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int G : {26, 27}) {
            Survey s = base;
            s.gates = G;
            s.data.resize(size_t(s.size()) * size_t(G));
            for (size_t k = 0; k < s.data.size(); ++k) s.data[k] = c.value(base.data[k % base.data.size()], k, normal(rng));
            const UbcCall u = CallUbc(s);
            const PboCall p = CallPbo(s, 0.0, 0.0, 0.0);
            for (int32_t status : {u.status, p.status}) {
                EXPECT_GE(status, EM63_OK);
                EXPECT_LE(status, EM63_OUT_OF_MEMORY);
            }
            for (double v : u.result) EXPECT_TRUE(finiteOrDummy(v)) << v;
            for (double v : p.result) EXPECT_TRUE(finiteOrDummy(v)) << v;
            EXPECT_TRUE(std::all_of(u.model.begin(), u.model.end(), finiteOrDummy));
            EXPECT_TRUE(std::all_of(p.matrix.begin(), p.matrix.end(), finiteOrDummy));
        }
    }
}

TEST(Em63Libraries, EachFileExportsItsCallAndNothingElse) {
    struct Lib {
        const char* file;
        const char* call;
    } libs[] = {{EM63_UBC_LIBRARY, "lubcEM63fit_DU"}, {EM63_PELIDORAX_LIBRARY, "PBOAnalyze"}};
    for (const Lib& l : libs) {
        SCOPED_TRACE(l.file);
        void* h = dlopen(l.file, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        EXPECT_NE(dlsym(h, l.call), nullptr);
        EXPECT_EQ(dlsym(h, "_ZN4em639GateTimesEi"), nullptr);  // em63::GateTimes(int) stays inside
        dlclose(h);
    }
}

}  // namespace
