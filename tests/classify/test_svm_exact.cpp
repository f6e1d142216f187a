// The trained machine is exactly, bit for bit, the one of a plain transcription of the training
// rules: a full kernel matrix, every output summed afresh over all examples with alpha > 0 in
// ascending order. The training's own shortcuts (rows computed on demand, decisions taken on
// bounded running sums) must not change a single multiplier, error, bias or output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "classify/smo_svm.h"

namespace {

// The plain transcription.
struct Plain {
    int32_t n, d;
    // Both inputs are held by reference, so the caller's vectors must outlive this object and stay
    // unchanged while it trains.
    const std::vector<double>& x;  // n x d, row by row
    const std::vector<int32_t>& y;
    double gamma, C;
    std::vector<double> K, alpha, E;
    double b = 0.0;
    int32_t iLow = -1, iHigh = -1;
    const double tol = 0.001, eps = 1e-12;
    std::mt19937 random{1};

    // K, alpha and E are sized from n, which works because n is declared, and so initialized,
    // before them. The body then fills K completely, with no rows left for later.
    Plain(const std::vector<double>& xs, const std::vector<int32_t>& ys, int32_t dim, double g,
          double c)
        : n(int32_t(ys.size())), d(dim), x(xs), y(ys), gamma(g), C(c),
          K(size_t(n) * size_t(n)), alpha(size_t(n), 0.0), E(size_t(n), 0.0) {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) K[size_t(i) * size_t(n) + size_t(j)] = Kern(i, j);
    }
    double Kern(int32_t i, int32_t j) const {
        // The diagonal is set rather than computed: for an example with an infinite feature, inf -
        // inf is NaN and would spoil its K(i, i). Against a finite example the distance is
        // infinite and the kernel comes out as 0.
        if (i == j) return 1.0;
        const double* u = &x[size_t(i) * size_t(d)];
        const double* v = &x[size_t(j) * size_t(d)];
        double s = 0.0;
        for (int32_t k = 0; k < d; ++k) {
            const double diff = u[k] - v[k];
            s += diff * diff;
        }
        return std::exp(-gamma * s);
    }
    bool Free(int32_t i) const { return alpha[size_t(i)] > 0.0 && alpha[size_t(i)] < C; }
    // Sums in ascending i and skips zero multipliers. Floating-point addition depends on its
    // order, so another order could change the last bits and break the comparison.
    double F(int32_t k) const {
        double s = 0.0;
        for (int32_t i = 0; i < n; ++i)
            if (alpha[size_t(i)] > 0.0)
                s += y[size_t(i)] * alpha[size_t(i)] * K[size_t(k) * size_t(n) + size_t(i)];
        return s - b;
    }
    // E is kept current only for free multipliers. At a bound the stored entry may be stale, so
    // the error is summed afresh.
    double Error(int32_t i) const { return Free(i) ? E[size_t(i)] : F(i) - y[size_t(i)]; }
    // Moves two multipliers together so that the sum of y * alpha stays the same. Returns 1 when
    // they moved and 0 when the pair allows no useful step, in which case alpha, b and E are
    // untouched.
    int32_t TakeStep(int32_t i1, int32_t i2, double E2) {
        if (i1 == i2) return 0;
        const double a1 = alpha[size_t(i1)], a2 = alpha[size_t(i2)];
        const int32_t y1 = y[size_t(i1)], y2 = y[size_t(i2)];
        // L and H bound the new a2 so that both multipliers stay in [0, C]. With C = 2, a1 = 1.5
        // and a2 = 1, equal labels give [0.5, 2] and opposite labels give [0, 1.5].
        const double L = y1 == y2 ? std::max(0.0, a1 + a2 - C) : std::max(0.0, a2 - a1);
        const double H = y1 == y2 ? std::min(C, a1 + a2) : std::min(C, C + a2 - a1);
        if (L == H) return 0;
        const double E1 = Error(i1);
        const double k11 = K[size_t(i1) * size_t(n) + size_t(i1)];
        const double k12 = K[size_t(i1) * size_t(n) + size_t(i2)];
        const double k22 = K[size_t(i2) * size_t(n) + size_t(i2)];
        const double eta = 2.0 * k12 - k11 - k22;
        // Identical examples have k12 = 1, so eta = 2 - 1 - 1 = 0 and the division below has no
        // meaning. The case with features on a grid produces such pairs.
        if (eta >= 0.0) return 0;
        // For two fresh examples with y1 = 1, y2 = -1 and k12 = 0.5: E1 = -1, E2 = 1, eta = -1, so
        // a2n = 0 - (-1)(-2)/(-1) = 2. With C = 1 it is clipped to H = 1, and a1n becomes 1 as
        // well.
        double a2n = a2 - y2 * (E1 - E2) / eta;
        if (a2n < L)
            a2n = L;
        else if (a2n > H)
            a2n = H;
        // A negligible move counts as no step, otherwise the sweeps could go on over rounding
        // noise. The extra eps keeps the right side above zero when both values are 0.
        if (std::fabs(a2n - a2) < eps * (a2n + a2 + eps)) return 0;
        const double a1n = a1 + y1 * y2 * (a2 - a2n);
        alpha[size_t(i1)] = a1n;
        alpha[size_t(i2)] = a2n;
        const double t1 = (a1n - a1) * y1, t2 = (a2n - a2) * y2;
        // b1 is the change of bias that would bring the new error of i1 to zero, and b2 the same
        // for i2. The bias moves by their mean.
        const double b1 = t1 * k11 + t2 * k12 + E1;
        const double b2 = t1 * k12 + t2 * k22 + E2;
        const double b0 = b;
        b = b0 + (b1 + b2) / 2.0;
        if (std::fabs(b1 - b2) < eps) {
            E[size_t(i1)] = E[size_t(i2)] = 0.0;
        } else {
            // These sums use the new multipliers and the new bias, so they must follow the
            // assignments above. An example now at a bound keeps its old entry in E, and the test
            // compares those entries too.
            if (Free(i1)) E[size_t(i1)] = F(i1) - y1;
            if (Free(i2)) E[size_t(i2)] = F(i2) - y2;
        }
        // The search for the extreme errors restarts from the pair just moved, whether or not its
        // members are free; the loop below then widens it over the other free examples.
        iLow = E[size_t(i2)] < E[size_t(i1)] ? i2 : i1;
        iHigh = iLow == i2 ? i1 : i2;
        for (int32_t k = 0; k < n; ++k) {
            if (k == i1 || k == i2 || !Free(k)) continue;
            // The errors are carried forward by increments, so their rounding builds up from step
            // to step. The training has to reproduce that rounding as well.
            E[size_t(k)] += t1 * K[size_t(i1) * size_t(n) + size_t(k)] +
                            t2 * K[size_t(i2) * size_t(n) + size_t(k)] + (b0 - b);
            if (E[size_t(k)] > E[size_t(iHigh)]) iHigh = k;
            if (E[size_t(k)] < E[size_t(iLow)]) iLow = k;
        }
        return 1;
    }
    int32_t Examine(int32_t i2) {
        const double a2 = alpha[size_t(i2)];
        const int32_t y2 = y[size_t(i2)];
        const double E2 = Error(i2);
        const double r2 = E2 * y2;
        // As y2 * y2 = 1, r2 equals y f - 1. An example needs work if it falls short and alpha can
        // still grow, or overshoots and alpha can still shrink.
        if (!((r2 < -tol && a2 < C) || (r2 > tol && a2 > 0.0))) return 0;
        if (iLow >= 0 && iHigh >= 0) {
            // Takes the partner whose error lies farther from E2, for a large step. With E2 = 0.5,
            // a low of -1 and a high of 0.8, the distances are 1.5 and 0.3, so iLow is taken.
            const int32_t i1 =
                std::fabs(E2 - E[size_t(iHigh)]) < std::fabs(E2 - E[size_t(iLow)]) ? iLow : iHigh;
            if (TakeStep(i1, i2, E2)) return 1;
        }
        // A number is drawn only when the search gets this far, and the second only if the free
        // examples gave no step. One draw more or less would shift every later starting point.
        int32_t s = int32_t(random() % uint32_t(n));
        for (int32_t k = 0; k < n; ++k)
            if (Free((s + k) % n) && TakeStep((s + k) % n, i2, E2)) return 1;
        s = int32_t(random() % uint32_t(n));
        for (int32_t k = 0; k < n; ++k) {
            const double a1 = alpha[size_t((s + k) % n)];
            if ((a1 == 0.0 || a1 == C) && TakeStep((s + k) % n, i2, E2)) return 1;
        }
        return 0;
    }
    int64_t Train() {
        // Sweeps over the free examples repeat until one changes nothing, then a sweep over all
        // examples follows. Training ends only when that full sweep changes nothing either. At the
        // start no multiplier is free, so the first real work is a full sweep.
        int64_t steps = 0;
        for (;;) {
            int32_t changed = 0;
            for (int32_t k = 0; k < n; ++k)
                if (Free(k)) changed += Examine(k);
            if (changed == 0) {
                for (int32_t k = 0; k < n; ++k) changed += Examine(k);
                if (changed == 0) break;
            }
            steps += changed;
        }
        return steps;
    }
};

// Comparing with == would accept 0.0 for -0.0 and reject a NaN against itself.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Case {
    const char* name;
    int32_t n, d;
    double gamma, C;
    double spread;    // of each class around its centre (feature units)
    double grid;      // features rounded to multiples of this (duplicates, ties); 0 none
    double uxoShare;  // share of label +1
    bool infinite;    // one feature of one example is +infinity
};

// Two classes centred at -0.5 and +0.5 in every feature, each feature scaled by 1 + k/2 so that
// distances are not symmetric in the features.
void MakeProblem(const Case& c, uint32_t seed, std::vector<double>* x, std::vector<int32_t>* y) {
    std::mt19937 g(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int32_t i = 0; i < c.n; ++i) {
        const int32_t label = u(g) < c.uxoShare ? 1 : -1;
        y->push_back(label);
        for (int32_t k = 0; k < c.d; ++k) {
            double v = (0.5 * label + c.spread * z(g)) * (1.0 + 0.5 * k);
            // With a grid of 0.25, 0.37 becomes round(1.48) * 0.25 = 0.25.
            if (c.grid > 0.0) v = std::round(v / c.grid) * c.grid;
            x->push_back(v);
        }
    }
    // This is the first feature of example 3, so such a case needs at least four examples.
    if (c.infinite) (*x)[size_t(c.d) * 3] = std::numeric_limits<double>::infinity();
}

}  // namespace

TEST(SvmExact, TrainingMatchesPlainTranscriptionBitForBit) {
    const Case cases[] = {
        {"overlapping clouds", 203, 2, 0.5, 2.0, 1.0, 0.0, 0.5, false},
        {"six features, wide", 600, 6, 1.0 / 6.0, 1.0, 1.2, 0.0, 0.4, false},
        {"duplicates on a grid", 300, 2, 0.7, 2.0, 1.0, 0.25, 0.5, false},
        {"large C, smooth kernel", 250, 3, 0.05, 100.0, 0.8, 0.0, 0.5, false},
        {"small C, narrow kernel", 180, 4, 5.0, 0.05, 1.0, 0.0, 0.3, false},
        {"one feature, few UXO", 150, 1, 2.0, 1.0, 0.7, 0.0, 0.15, false},
        {"an infinite feature", 120, 3, 0.4, 1.0, 1.0, 0.0, 0.5, true},
    };
    uint32_t seed = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> xs;
        std::vector<int32_t> y;
        MakeProblem(c, ++seed, &xs, &y);
        OFFSET_MATRIX x;
        ASSERT_EQ(x.Alloc(0, c.n - 1, 0, c.d - 1), 0);
        for (int32_t i = 0; i < c.n; ++i)
            for (int32_t k = 0; k < c.d; ++k) x[i][k] = xs[size_t(i) * size_t(c.d) + size_t(k)];

        Plain plain(xs, y, c.d, c.gamma, c.C);
        const int64_t plainSteps = plain.Train();
        SVM_TRAINING t;
        char reason[256];
        ASSERT_EQ(sSVMPrepare(&t, x.m, y.data(), c.n, c.d, c.gamma, c.C, reason, 256), 0);
        EXPECT_EQ(lSVMTrain(&t), plainSteps);
        // Two machines that never moved would agree trivially.
        ASSERT_GT(plainSteps, 0);

        int32_t differ = 0;
        for (int32_t k = 0; k < c.n; ++k) {
            const bool same = SameBits(t.alpha[k], plain.alpha[size_t(k)]) &&
                              SameBits(t.err[k], plain.E[size_t(k)]) &&
                              SameBits(dSVMOutput(&t, k), plain.F(k));
            // Each difference is counted, but only the first three are printed.
            if (!same && differ++ < 3)
                ADD_FAILURE() << "example " << k << ": alpha " << t.alpha[k] << " / "
                              << plain.alpha[size_t(k)] << ", error " << t.err[k] << " / "
                              << plain.E[size_t(k)];
        }
        EXPECT_EQ(differ, 0);
        EXPECT_TRUE(SameBits(t.b, plain.b)) << t.b << " / " << plain.b;
        EXPECT_EQ(t.iLow, plain.iLow);
        EXPECT_EQ(t.iHigh, plain.iHigh);

        // Detection sums the same terms over the cross kernel.
        for (int32_t k = 0; k < 5; ++k) {
            // The third probe has a first feature of exactly 0, for which dSVMDetect would return
            // 0; hence the comparison with dSVMDecision.
            std::vector<double> z(size_t(c.d));
            for (int32_t f = 0; f < c.d; ++f) z[size_t(f)] = 0.3 * k - 0.6 + 0.1 * f;
            double s = 0.0;
            for (int32_t i = 0; i < c.n; ++i) {
                if (!(plain.alpha[size_t(i)] > 0.0)) continue;
                double q = 0.0;
                for (int32_t f = 0; f < c.d; ++f) {
                    const double diff = z[size_t(f)] - xs[size_t(i) * size_t(c.d) + size_t(f)];
                    q += diff * diff;
                }
                s += y[size_t(i)] * plain.alpha[size_t(i)] * std::exp(-c.gamma * q);
            }
            EXPECT_TRUE(SameBits(dSVMDecision(&t, z.data()), s - plain.b)) << k;
        }
    }
}
