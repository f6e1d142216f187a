// Speed of the EM61 forward model and of the EM inversion, and the recovery of simulated targets.
//
//   bench_em61 [benchmark flags]      forward model and fit timings (Google Benchmark)
//   bench_em61 --write-cases DIR      the fit cases and recovery windows for the peer
//   bench_em61 --recovery DIR         fits the recovery windows, prints fits/s and recovery
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "physics/em61_forward.h"
#include "physics/em_inversion.h"
#include "physics/rect_coil.h"
#include "tools/simulate/fit_demo.h"
#include "tools/simulate/random.h"

using namespace vexo::sim;

namespace {

// Times the EM61 forward model and the inversion, or, depending on the arguments, exports cases
// for a peer or counts how many random targets the inversion recovers. A Case carries the readings
// together with the true target: grid_case computes one directly with the forward model, while
// recovery_cases takes its windows from the simulated survey. fit works on a copy of the window,
// so a case can be fitted repeatedly, and recovered compares the result with the truth. The
// constants returned here serve the simulated grid, the forward timings and the exported files
// alike.
const STRUCT_EM61CONSTANTS& K() { return EM61Constants(0, false); }

// A case: readings, data of both coils, the truth.
struct Case {
    WindowData w;
    // x, y, depth, three b values and three angles, in the same order as the fitted p and the
    // arrays in the case file.
    double truth[9];
};

// n readings on a square grid of 3 m around a target (level sensor at 0.3 m).
Case grid_case(int n) {
    Case c;
    // n need not be a square. For 200 the side is 14 and the step 0.214 m; 14 full rows hold 196
    // readings, and the last 4 begin a fifteenth row at y = 1.5. For 1000 the side is 32 and the
    // last row holds only 8.
    const int side = int(std::lround(std::sqrt(double(n))));
    const double step = 3.0 / side;
    const double truth[9] = {0.13, -0.07, 0.5, 8, 2, 1.5, 30, 60, 120};
    std::copy(truth, truth + 9, c.truth);
    for (int i = 0; i < n; ++i) {
        c.w.x.push_back(-1.5 + step * (i % side));
        c.w.y.push_back(-1.5 + step * (i / side));
        c.w.z.push_back(0.3);
    }
    c.w.yaw.assign(size_t(n), 0.0);
    c.w.pitch.assign(size_t(n), 0.0);
    c.w.roll.assign(size_t(n), 0.0);
    c.w.coil.assign(size_t(n), 1);
    c.w.d1.resize(size_t(n));
    c.w.d2.resize(size_t(n));
    // A zeroed configuration with no coil array means a single sensor here.
    auto single = std::make_unique<STRUCT_COILCONFIG>();
    std::memset(single.get(), 0, sizeof(STRUCT_COILCONFIG));
    const auto& k = K();
    // This call takes roll before pitch, while PrepareEM61Readings takes pitch before roll. Both
    // are plain double pointers, so the compiler would not notice a swap.
    em61half_xy_natural(n, c.w.x.data(), c.w.y.data(), c.w.z.data(), nullptr, c.w.yaw.data(),
                        c.w.roll.data(), c.w.pitch.data(), truth[0], truth[1], truth[2], truth[3],
                        truth[4], truth[5], truth[6], truth[7], truth[8], c.w.d1.data(),
                        c.w.d2.data(), 3, *single, k.txA, k.txB, k.r1A, k.r1B, k.r2A, k.r2B,
                        k.current, k.gain1, k.gain2, k.h1, k.h2);
    return c;
}

// Recovery windows: each of `count` random targets buried under its own 3 m x 3 m patch of a
// level EM61 survey (lines 0.25 m apart, samples every 0.1 m), with data noise `noise` mV.
std::vector<Case> recovery_cases(int count, double noise) {
    // base serves only to draw the targets. Its seed and that of offsets are fixed, so the
    // noise-free and the noisy pass bury the same targets at the same places.
    Config base;
    base.kind = "em61";
    base.lineLength = 20;
    base.lines = 41;
    base.seed = 2024;
    const std::vector<Target> targets = RandomTargets(base, count);
    Random offsets(99);
    std::vector<Case> cases;
    for (int i = 0; i < count; ++i) {
        Target t = targets[size_t(i)];
        // The drawn position is replaced, so that each target lies within 0.25 m of the patch's
        // centre in x and in y.
        t.x = offsets.uniform(-0.25, 0.25);
        t.y = offsets.uniform(-0.25, 0.25);
        Config c;
        c.kind = "em61";
        c.x0 = -1.5;
        c.y0 = -1.5;
        c.lineLength = 3;
        // 13 lines leave 12 gaps of 0.25 m, which covers the 3 m width.
        c.lines = 13;
        c.lineSpacing = 0.25;
        c.sampleInterval = 0.1;
        c.height = 0.3;
        c.noise = noise;
        c.seed = uint64_t(i + 1);
        const Site s = Simulate(c, {t});
        Case k;
        k.w = TakeWindow(s, 0, 0, 1.6, 0, 1);
        const double truth[9] = {t.x, t.y, t.depth, t.b[0], t.b[1], t.b[2], t.theta, t.phi, t.psi};
        std::copy(truth, truth + 9, k.truth);
        cases.push_back(std::move(k));
    }
    return cases;
}

int16_t fit(const Case& c, double p[9]) {
    // The copy keeps the case unchanged between fits, and its cost is part of the measured time.
    // The site is built on the first call and shared by later ones.
    WindowData w = c.w;
    double chi2, coh;
    static const Site site = [] {
        Site s;
        s.settings["COILSIZE"] = "0";
        return s;
    }();
    return FitWindow(site, w, 3, p, chi2, coh);
}

bool recovered(const Case& c, const double p[9]) {
    // Horizontal and depth errors are tested apart: 4 cm in each passes, although the target is
    // then 5.7 cm off. The b values and angles are not judged.
    return std::hypot(p[0] - c.truth[0], p[1] - c.truth[1]) <= 0.05 && std::fabs(p[2] - c.truth[2]) <= 0.05;
}

// --- Forward model ------------------------------------------------------------------------
// Readings of a 4-coil array or a single sensor with attitude, and the rect-coil calls alone.
struct Forward {
    int n = 1000;
    std::vector<double> x, y, z, yaw, pitch, roll, o1, o2;
    std::vector<int32_t> coil;
    std::unique_ptr<STRUCT_COILCONFIG> config = std::make_unique<STRUCT_COILCONFIG>();
    EM61Readings prepared;
    explicit Forward(int coils) {
        std::memset(config.get(), 0, sizeof(STRUCT_COILCONFIG));
        // A single sensor is given as zero coils, not one.
        config->nCoils = coils > 1 ? coils : 0;
        // The matrix is packed by the actual number of coils. With four, row 1 and column 3 are
        // element 7, with an offset of -2.
        for (int i = 0; i < coils; ++i)
            for (int k = 0; k < coils; ++k) config->offsetY[i * coils + k] = (i - k) * 1.0;
        // The seed is fixed and the draws do not depend on coils, so the single sensor and the
        // array see the same positions and attitudes. Coil numbers start at 1 and take turns,
        // giving each of four coils 250 readings.
        Random r(5);
        for (int i = 0; i < n; ++i) {
            x.push_back(r.uniform(-2, 2));
            y.push_back(r.uniform(-2, 2));
            z.push_back(0.3);
            yaw.push_back(r.uniform(0, 360));
            pitch.push_back(r.normal(2));
            roll.push_back(r.normal(2));
            coil.push_back(1 + i % (coils > 1 ? coils : 1));
        }
        o1.resize(size_t(n));
        o2.resize(size_t(n));
        // Comes after the arrays are filled, because growing them afterwards could move the data
        // these pointers refer to.
        PrepareEM61Readings(prepared, n, x.data(), y.data(), z.data(), coil.data(), yaw.data(),
                            pitch.data(), roll.data());
    }
};

void report_per_reading(benchmark::State& state, int n) {
    // An inverted rate is time per reading: 1000 iterations over 1000 readings in 0.05 s come to
    // 50 ns.
    state.counters["ns_per_reading"] = benchmark::Counter(double(state.iterations()) * n,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RectCoilCalls(benchmark::State& state) {
    const int coils = int(state.range(0));
    Forward f(coils);
    // One coil makes 3 calls per reading and four make 6, which allows the coil formula's share of
    // the forward model to be estimated.
    const int calls = (coils > 1 ? coils : 1) + 2;  // transmitters + two receivers
    const auto& k = K();
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < f.n; ++i)
            for (int c = 0; c < calls; ++c) {
                double hx, hy, hz;
                // The height changes with c so that the calls differ. All of them use the
                // transmitter's size, since only their cost matters; summing the results keeps the
                // compiler from dropping them.
                xy_rect_coil(0.0, 0.0, c * 0.2, f.x[size_t(i)], f.y[size_t(i)], -0.8, k.txA, k.txB, hx, hy, hz);
                sum += hx + hy + hz;
            }
        benchmark::DoNotOptimize(sum);
    }
    report_per_reading(state, f.n);
}

void BM_ForwardPrepared(benchmark::State& state) {
    Forward f(int(state.range(0)));
    const EM61Target t{0.1, 0.2, 0.6, {5, 2, 1}, 30, 40, 50};
    // The readings were prepared in the constructor, so only the evaluation is timed.
    for (auto _ : state) {
        EvaluateEM61(f.prepared, t, 3, *f.config, K(), f.o1.data(), f.o2.data());
        benchmark::DoNotOptimize(f.o1.data());
    }
    report_per_reading(state, f.n);
}

void BM_ForwardExported(benchmark::State& state) {
    Forward f(int(state.range(0)));
    const auto& k = K();
    for (auto _ : state) {
        // The target is the same as in BM_ForwardPrepared, so the difference in time is the cost
        // of starting from raw arrays.
        em61half_xy_natural(f.n, f.x.data(), f.y.data(), f.z.data(), f.coil.data(), f.yaw.data(),
                            f.roll.data(), f.pitch.data(), 0.1, 0.2, 0.6, 5, 2, 1, 30, 40, 50,
                            f.o1.data(), f.o2.data(), 3, *f.config, k.txA, k.txB, k.r1A, k.r1B,
                            k.r2A, k.r2B, k.current, k.gain1, k.gain2, k.h1, k.h2);
        benchmark::DoNotOptimize(f.o1.data());
    }
    report_per_reading(state, f.n);
}

void BM_Fit(benchmark::State& state) {
    const Case c = grid_case(int(state.range(0)));
    double p[9];
    for (auto _ : state) {
        fit(c, p);
        benchmark::DoNotOptimize(p);
    }
    state.counters["fits_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same with narrower instructions only, for the machines without AVX-512 or AVX2.
template <odx_physics::Instructions Set>
struct LimitedInstructions {
    const odx_physics::Instructions before = odx_physics::LimitInstructions(Set);
    ~LimitedInstructions() { odx_physics::LimitInstructions(before); }
};
template <odx_physics::Instructions Set>
void BM_ForwardPreparedLimited(benchmark::State& state) {
    // It needs a name: an unnamed temporary would be destroyed at once, and the run would not be
    // limited.
    LimitedInstructions<Set> limit;
    BM_ForwardPrepared(state);
}
template <odx_physics::Instructions Set>
void BM_FitLimited(benchmark::State& state) {
    LimitedInstructions<Set> limit;
    BM_Fit(state);
}
void BM_ForwardPreparedAVX2(benchmark::State& s) {
    BM_ForwardPreparedLimited<odx_physics::Instructions::AVX2>(s);
}
void BM_ForwardPreparedBaseline(benchmark::State& s) {
    BM_ForwardPreparedLimited<odx_physics::Instructions::Baseline>(s);
}
void BM_FitAVX2(benchmark::State& s) { BM_FitLimited<odx_physics::Instructions::AVX2>(s); }
void BM_FitBaseline(benchmark::State& s) { BM_FitLimited<odx_physics::Instructions::Baseline>(s); }

// The argument is the number of coils for the forward benchmarks and the number of readings for
// the fits.
BENCHMARK(BM_RectCoilCalls)->Arg(1)->Arg(4);
BENCHMARK(BM_ForwardPrepared)->Arg(1)->Arg(4);
BENCHMARK(BM_ForwardExported)->Arg(1)->Arg(4);
BENCHMARK(BM_Fit)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardPreparedAVX2)->Arg(1)->Arg(4);
BENCHMARK(BM_FitAVX2)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardPreparedBaseline)->Arg(1)->Arg(4);
BENCHMARK(BM_FitBaseline)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Binary case file for the peer: int32 n; doubles x, y, z, yaw, pitch, roll, d1, d2 (n each);
// start[9] (as the drivers build it), truth[9], the eleven instrument constants.
void write_case(const std::string& path, const Case& c) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    // For 200 readings the file is 4 + 8 * 200 * 8 + 29 * 8 = 13036 bytes. Coil numbers are not
    // written.
    const int32_t n = int32_t(c.w.x.size());
    std::fwrite(&n, sizeof n, 1, f);
    for (const auto* v : {&c.w.x, &c.w.y, &c.w.z, &c.w.yaw, &c.w.pitch, &c.w.roll, &c.w.d1, &c.w.d2})
        std::fwrite(v->data(), sizeof(double), v->size(), f);
    // The start the EM fit drivers build: the centroid weighted by the upper-coil data.
    const WindowData& w = c.w;
    // Readings at x = 0 and 1 with data 1 and 3 put the start at 0.75. The data must not sum to
    // zero, since the sum is the divisor.
    double sw = 0, sx = 0, sy = 0;
    for (size_t i = 0; i < w.x.size(); ++i) sw += w.d1[i], sx += w.x[i] * w.d1[i], sy += w.y[i] * w.d1[i];
    // Only the position comes from the data; the depth, b values and angles start the same for
    // every case.
    const double start[9] = {sx / sw, sy / sw, 0.35, 5, 1.2, 1, 45, 45, 45};
    std::fwrite(start, sizeof(double), 9, f);
    std::fwrite(c.truth, sizeof(double), 9, f);
    const auto& k = K();
    const double constants[11] = {k.txA, k.txB, k.r1A, k.r1B, k.r2A, k.r2B, k.current, k.gain1, k.gain2, k.h1, k.h2};
    std::fwrite(constants, sizeof(double), 11, f);
    std::fclose(f);
}

// Shared by the export and the recovery run, so the peer gets the windows that are fitted here.
constexpr int kRecoveryTargets = 200;
constexpr double kRecoveryNoise = 1.0;  // mV

}  // namespace

int main(int argc, char** argv) {
    // Both special modes return before the benchmark library sees the arguments; anything else is
    // passed on to it.
    if (argc == 3 && std::strcmp(argv[1], "--write-cases") == 0) {
        const std::string dir = argv[2];
        for (int n : {200, 1000, 5000}) write_case(dir + "/fit_" + std::to_string(n) + ".bin", grid_case(n));
        for (int noisy = 0; noisy < 2; ++noisy) {
            // The first pass writes rec0_0 to rec0_199 without noise, the second rec1_0 to
            // rec1_199 with it.
            const auto cases = recovery_cases(kRecoveryTargets, noisy ? kRecoveryNoise : 0.0);
            for (size_t i = 0; i < cases.size(); ++i)
                write_case(dir + "/rec" + std::to_string(noisy) + "_" + std::to_string(i) + ".bin", cases[i]);
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--recovery") == 0) {
        for (int noisy = 0; noisy < 2; ++noisy) {
            const auto cases = recovery_cases(kRecoveryTargets, noisy ? kRecoveryNoise : 0.0);
            int ok = 0;
            double p[9];
            // The clock starts after the windows are simulated, so the rate covers the fits and
            // the brief check of each result.
            const auto t0 = std::chrono::steady_clock::now();
            for (const Case& c : cases) {
                fit(c, p);
                ok += recovered(c, p);
            }
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("vexo  recovery %-14s %3d/%d within 5 cm (%.1f%%), %.0f fits/s (%zu readings each)\n",
                        noisy ? "noise 1 mV:" : "noise-free:", ok, kRecoveryTargets,
                        100.0 * ok / kRecoveryTargets, double(cases.size()) / secs, cases[0].w.x.size());
            // Printed once, after the second pass.
            if (noisy)
                std::printf("vexo  instructions in use: %s\n",
                            odx_physics::InstructionsName(odx_physics::InstructionsInUse()));
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
