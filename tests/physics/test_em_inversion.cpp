// The EM dipole inversion: its exits and what it writes on each, and its two numerical helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "physics/em_inversion.h"
#include "tests/physics/em_grid.h"

namespace {

constexpr double kUnset = -12345.0;  // marks outputs that must not be written

// Holds what one call of the inversion wrote. The outputs start at kUnset, so a test can tell an
// entry the inversion left alone from one it set; params has no preset here because fit fills all
// nine entries.
struct FitResult {
    int16_t status;
    double params[9];
    double chi2 = kUnset, coherence = kUnset;
    double errA[6] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
    double errB[3] = {kUnset, kUnset, kUnset};
    std::vector<double> model;
};

// Fits obs1/obs2 on the grid from `start` (9 values; with a fixed depth the depth entry is removed
// and fixedDepth used).
FitResult fit(EmGrid& g, std::vector<double> obs1, std::vector<double> obs2, const double start[9],
              int flags = 3, double fixedDepth = GS_R8DM, double limit = 100) {
    FitResult r;
    // GS_R8DM as fixedDepth means that depth is one of the fitted parameters; another value is
    // taken as the depth itself and leaves eight parameters.
    const bool fitted = fixedDepth == GS_R8DM;
    int p = 0;
    for (int i = 0; i < 9; ++i)
        if (fitted || i != 2) r.params[p++] = start[i];
    // With a fixed depth the entries after it move down by one, so b starts at params[2] and the
    // last angle is params[7]. params[8] then keeps kUnset and shows whether the inversion writes
    // past its eight values.
    for (int i = p; i < 9; ++i) r.params[i] = kUnset;
    // There is room for both receivers even when flags selects one, so an unwritten second block
    // can be detected.
    r.model.assign(2 * g.x.size(), kUnset);
    double control[2] = {limit, 0.0001};
    const auto& k = g.k;
    // The attitude goes in as yaw, pitch, roll. The observation arrays are this function's own
    // copies, since the inversion takes them as work space and leaves model values in them; the
    // caller's data stay as they were for later comparison.
    r.status = emhalffit_xy(g.n(), fitted ? 1 : 0, g.x.data(), g.y.data(), g.z.data(), obs1.data(),
                            obs2.data(), g.coil.data(), g.yaw.data(), g.pitch.data(),
                            g.roll.data(), r.params, control, r.chi2, r.errA, r.errB,
                            r.model.data(), r.coherence, flags, *g.config, k.txA, k.txB, k.r1A,
                            k.r1B, k.r2A, k.r2B, k.current, k.gain1, k.gain2, k.h1, k.h2,
                            fixedDepth);
    return r;
}

// Needs all nine values, depth included, so the packed eight-value result of a fixed-depth fit
// must not be passed here.
EM61Target target_of(const double q[9]) {
    return {q[0], q[1], q[2], {q[3], q[4], q[5]}, q[6], q[7], q[8]};
}

// A fit needs more data than parameters. The cases sit exactly on the limit: 9 readings of one
// receiver less 9 parameters, and 4 readings of two receivers less 8, both leave 0 degrees of
// freedom.
TEST(EMInversion, TooFewDataWritesNothing) {
    const double start[9] = {0, 0, 0.35, 5, 1.2, 1, 45, 45, 45};
    struct Case {
        int side, flags;
        double fixedDepth;
    } cases[] = {{3, 1, GS_R8DM}, {2, 3, 0.5}, {5, 0, GS_R8DM}};  // 9 data for 9; 8 for 8; none
    for (const auto& c : cases) {
        EmGrid g(c.side, 0.5, 0, 0, 0.3);
        std::vector<double> o1(g.x.size(), 1.0), o2(g.x.size(), 1.0);
        const FitResult r = fit(g, o1, o2, start, c.flags, c.fixedDepth);
        EXPECT_EQ(r.status, ODX_EMFIT_TOO_FEW_DATA);
        EXPECT_EQ(r.params[0], 0.0);
        // Index 3 is the first b plus one place when the depth was removed, hence start[4] = 1.2
        // there and start[3] = 5 otherwise.
        EXPECT_EQ(r.params[3], c.fixedDepth == GS_R8DM ? 5.0 : 1.2);
        EXPECT_EQ(r.chi2, kUnset);
        EXPECT_EQ(r.coherence, kUnset);
        EXPECT_EQ(r.errA[0], kUnset);
        EXPECT_EQ(r.model[0], kUnset);
    }
}

// Readings the inversion cannot fit: it returns status 4 at once and writes nothing.
TEST(EMInversion, ReadingsThatCannotBeFittedWriteNothing) {
    const double start[9] = {0, 0, 0.35, 5, 1.2, 1, 45, 45, 45};
    const double truth[9] = {0.1, 0.2, 0.5, 6, 2, 1, 30, 40, 20};
    struct Case {
        const char* what;
        int flags;
        // Runs after the model data are made, so the spoilt value is the one difference from the
        // readings that are fitted at the end of the test.
        std::function<void(EmGrid&, std::vector<double>&, std::vector<double>&)> spoil;
    };
    // The flags are chosen so that the spoilt value is in use: with flags 1 only o1 counts, and
    // making it constant is enough although o2 still varies.
    const Case cases[] = {
        {"no signal", 3, [](EmGrid&, auto& o1, auto& o2) { o1.assign(o1.size(), 0.0); o2 = o1; }},
        {"one level", 1, [](EmGrid&, auto& o1, auto&) { o1.assign(o1.size(), 4.25); }},
        {"not a number", 3, [](EmGrid&, auto&, auto& o2) { o2[12] = NAN; }},
        {"an infinite height", 2, [](EmGrid& g, auto&, auto&) { g.z[3] = INFINITY; }},
        {"an attitude not a number", 1, [](EmGrid& g, auto&, auto&) { g.roll[30] = NAN; }},
        {"a coil outside the array", 3,
         [](EmGrid& g, auto&, auto&) {
             // Coil numbers run from 1 to nCoils, so 3 is outside an array of two.
             g.config->nCoils = 2;
             g.coil[7] = 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmGrid g(7, 0.25, 0, 0, 0.3);
        std::vector<double> o1, o2;
        g.model(target_of(truth), o1, o2);
        c.spoil(g, o1, o2);
        const FitResult r = fit(g, o1, o2, start, c.flags);
        EXPECT_EQ(r.status, ODX_EMFIT_TOO_FEW_DATA);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(r.params[i], start[i]) << i;
        EXPECT_EQ(r.chi2, kUnset);
        EXPECT_EQ(r.coherence, kUnset);
        EXPECT_EQ(r.errB[0], kUnset);
        EXPECT_EQ(r.model[0], kUnset);
    }
    // The same readings, unspoilt, are fitted.
    EmGrid g(7, 0.25, 0, 0, 0.3);
    std::vector<double> o1, o2;
    g.model(target_of(truth), o1, o2);
    EXPECT_EQ(fit(g, o1, o2, start).status, ODX_EMFIT_CONVERGED);
}

// The misfit at the start is exactly zero, which is below the stopping threshold before a step is
// tried. The parameters must therefore come back unchanged to the last bit, and the model must
// equal the data exactly.
TEST(EMInversion, DataOfTheStartModelStopAtOnce) {
    EmGrid g(7, 0.25, 0, 0, 0.3);
    const double start[9] = {0.1, -0.05, 0.45, 5, 1.2, 1, 45, 45, 45};
    std::vector<double> o1, o2;
    g.model(target_of(start), o1, o2);
    const FitResult r = fit(g, o1, o2, start);
    EXPECT_EQ(r.status, ODX_EMFIT_CONVERGED);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.params[i], start[i]);
    EXPECT_EQ(r.chi2, 0.0);
    EXPECT_NEAR(r.coherence, 1.0, 1e-12);
    for (size_t i = 0; i < o1.size(); ++i) EXPECT_EQ(r.model[i], o1[i]);
}

// From a distant start, noise-free data are recovered; the model written is the model at the
// parameters returned, b are positive, psi is in [0, 360].
TEST(EMInversion, RecoversTruthFromTheDriverStart) {
    EmGrid g(11, 0.2, 0, 0, 0.3);
    const double truth[9] = {0.15, -0.2, 0.55, 8, 2, 1.5, 30, 60, 120};
    std::vector<double> o1, o2;
    g.model(target_of(truth), o1, o2);
    // The second and third starts exercise the sign of b and the wrapping of psi. Leaving the
    // fitted step aside, -400 becomes 320 by adding 360 twice, and 800 becomes 80 by taking off
    // two full turns.
    const double starts[][9] = {{0, 0, 0.35, 5, 1.2, 1, 45, 45, 45},
                                {0.1, 0, 0.35, -5, 1.2, -1, 45, 45, -400},
                                {0, 0.1, 0.35, 5, 1.2, 1, 45, 45, 800}};
    for (const auto& start : starts) {
        const FitResult r = fit(g, o1, o2, start);
        EXPECT_EQ(r.status, ODX_EMFIT_CONVERGED);
        // Only the position is compared with the truth. The same target can be written with its b
        // in another order and other angles to match, so those six values need not agree.
        EXPECT_NEAR(r.params[0], truth[0], 0.005);
        EXPECT_NEAR(r.params[1], truth[1], 0.005);
        EXPECT_NEAR(r.params[2], truth[2], 0.005);
        for (int i = 3; i < 6; ++i) EXPECT_GT(r.params[i], 0.0);
        EXPECT_GE(r.params[8], 0.0);
        EXPECT_LE(r.params[8], 360.0);
        EXPECT_GT(r.coherence, 0.9999);
        std::vector<double> m1, m2;
        g.model(target_of(r.params), m1, m2);
        for (size_t i = 0; i < m1.size(); ++i) {
            // Exact equality holds only if the returned model belongs to the returned parameters,
            // not to an earlier or rejected trial.
            EXPECT_EQ(r.model[i], m1[i]);
            EXPECT_EQ(r.model[m1.size() + i], m2[i]);
        }
        // Errors are written and finite.
        for (double e : r.errA) EXPECT_TRUE(std::isfinite(e) && e >= 0);
    }
}

TEST(EMInversion, FixedDepthFitsEightParameters) {
    EmGrid g(9, 0.25, 0, 0, 0.3);
    const double truth[9] = {-0.1, 0.2, 0.6, 6, 3, 1, 40, -20, 80};
    std::vector<double> o1, o2;
    g.model(target_of(truth), o1, o2);
    // The depth entry 0 is dropped by fit; the 0.6 passed below is the true depth, so the position
    // can still be recovered.
    const double start[9] = {0, 0, 0, 5, 1.2, 1, 45, 45, 45};
    const FitResult r = fit(g, o1, o2, start, 3, 0.6);
    EXPECT_EQ(r.status, ODX_EMFIT_CONVERGED);
    EXPECT_NEAR(r.params[0], truth[0], 0.005);
    EXPECT_NEAR(r.params[1], truth[1], 0.005);
    EXPECT_EQ(r.params[8], kUnset);   // only eight parameters
    EXPECT_EQ(r.errA[5], kUnset);     // five meaningful entries
    EXPECT_NE(r.errA[4], kUnset);
    EXPECT_NE(r.errB[2], kUnset);
    // Receiver 2 alone: the model holds one block.
    const FitResult r2 = fit(g, o1, o2, start, 2, 0.6);
    EXPECT_EQ(r2.status, ODX_EMFIT_CONVERGED);
    // A single selected receiver fills the model from index 0, whichever receiver it is, so the
    // entry just after its block stays unset.
    EXPECT_EQ(r2.model[o1.size()], kUnset);
    EXPECT_NEAR(r2.params[1], truth[1], 0.01);
}

// Data of a target with a negative polarizability, from that very model: every trial evaluates
// |b| and is worse, so after 31 trials the fit fails with the start model and its misfit.
TEST(EMInversion, NoImprovingStepFailsWithStatus2) {
    EmGrid g(7, 0.25, 0, 0, 0.3);
    const double start[9] = {0.05, 0.0, 0.4, 5, 1.2, -3, 45, 45, 45};
    std::vector<double> o1, o2;
    g.model(target_of(start), o1, o2);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.02);
    // Without noise the misfit at the start would be zero and the fit would end as converged
    // before trying a step.
    for (auto& v : o1) v += noise(rng);
    for (auto& v : o2) v += noise(rng);
    std::vector<double> m1, m2;
    g.model(target_of(start), m1, m2);
    const FitResult r = fit(g, o1, o2, start);
    EXPECT_EQ(r.status, ODX_EMFIT_NOT_CONVERGED);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.params[i], start[i]);
    double chi2 = 0;
    for (size_t i = 0; i < o1.size(); ++i) {
        chi2 += (o1[i] - m1[i]) * (o1[i] - m1[i]) + (o2[i] - m2[i]) * (o2[i] - m2[i]);
        EXPECT_EQ(r.model[i], m1[i]);
    }
    // There are 98 data and 9 parameters, so the sum is divided by 89. The tolerance is relative
    // because this loop adds the two receivers alternately, and another order of addition may
    // round differently.
    EXPECT_NEAR(r.chi2, chi2 / (2 * o1.size() - 9), 1e-12 * r.chi2);
}

TEST(EMInversion, IterationLimitReturnsStatus3WithDefinedOutputs) {
    EmGrid g(7, 0.25, 0, 0, 0.3);
    const double truth[9] = {0.2, 0.1, 0.5, 8, 2, 1.5, 30, 60, 120};
    std::vector<double> o1, o2;
    g.model(target_of(truth), o1, o2);
    const double start[9] = {0, 0, 0.35, 5, 1.2, 1, 45, 45, 45};
    // The count starts at 1 and must stay below the limit: with 2 it reaches the limit after one
    // accepted step, and with 1 the start model is evaluated and no step is tried. The outputs are
    // written in both cases.
    for (double limit : {2.0, 1.0}) {  // one iteration; none at all
        const FitResult r = fit(g, o1, o2, start, 3, GS_R8DM, limit);
        EXPECT_EQ(r.status, ODX_EMFIT_ITERATION_LIMIT);
        EXPECT_TRUE(std::isfinite(r.chi2) && r.chi2 > 0);
        EXPECT_TRUE(std::isfinite(r.coherence));
        EXPECT_NE(r.model[0], kUnset);
        EXPECT_NE(r.errA[0], kUnset);
    }
}

// InvertMatrix replaces its argument by the inverse, so the tests keep a copy where they need the
// original.
TEST(InvertMatrix, KnownInverses) {
    std::vector<std::vector<double>> one{{4.0}};
    InvertMatrix(1, one);
    EXPECT_EQ(one[0][0], 0.25);

    // The zeros on the diagonal make an elimination without exchange of rows or columns divide by
    // zero. The inverse of a permutation is its transpose, with entries 0 and 1 only, so the
    // comparison can be exact.
    std::vector<std::vector<double>> perm{{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}};
    const auto original = perm;
    InvertMatrix(4, perm);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j) EXPECT_EQ(perm[i][j], original[j][i]);

    // A badly scaled symmetric 9 x 9 matrix: A·A⁻¹ = I.
    std::vector<std::vector<double>> a(9, std::vector<double>(9));
    // The diagonal runs from 6 at i = 0 to 6e8 at i = 8, so pivots differ by eight powers of ten.
    for (size_t i = 0; i < 9; ++i)
        for (size_t j = 0; j < 9; ++j)
            a[i][j] = std::pow(10.0, double(i + j) / 2.0) / (1.0 + double(i > j ? i - j : j - i)) +
                      (i == j ? 5.0 * std::pow(10.0, double(i)) : 0.0);
    auto inv = a;
    InvertMatrix(9, inv);
    for (size_t i = 0; i < 9; ++i)
        for (size_t j = 0; j < 9; ++j) {
            double sum = 0;
            for (size_t k = 0; k < 9; ++k) sum += a[i][k] * inv[k][j];
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-9);
        }
}

TEST(Correlate, CoefficientAndDegenerateCases) {
    EXPECT_NEAR(Correlate({1, 2, 3, 4}, {2, 4, 6, 8}), 1.0, 1e-15);
    EXPECT_NEAR(Correlate({1, 2, 3, 4}, {8, 6, 4, 2}), -1.0, 1e-15);
    // The deviations from the mean are (-1, 0, 1) and (-1, 1, 0): their product sums to 1 and each
    // square sum is 2, giving 1 / 2.
    EXPECT_NEAR(Correlate({1, 2, 3}, {1, 3, 2}), 0.5, 1e-15);
    // Only the first len(a) values of b are read.
    EXPECT_NEAR(Correlate({1, 2, 3}, {1, 2, 3, 100, -100}), 1.0, 1e-15);
    // Constant arrays, even ones whose mean is not exactly their value.
    EXPECT_EQ(Correlate({0.1, 0.1, 0.1}, {1, 5, 2}), 0.0);
    // A constant or empty array has no spread to divide by; the result must be exactly 0, not 0 /
    // 0 or a ratio of rounding errors.
    EXPECT_EQ(Correlate({0.1, 0.1, 0.1}, {0.7, 0.7, 0.7}), 0.0);
    EXPECT_EQ(Correlate({1, 2, 3}, {4, 4, 4}), 0.0);
    EXPECT_EQ(Correlate({}, {}), 0.0);
}

}  // namespace
