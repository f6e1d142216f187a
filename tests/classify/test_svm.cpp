// The SMO-trained support-vector machine: optimality of what it trains, its fixed behaviours at
// the edges, and its reproducibility.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "classify/smo_svm.h"
#include "host/host_base.h"
#include "text_sink.h"

namespace {

// A training set held in an offset matrix with indices from 0.
struct Problem {
    OFFSET_MATRIX x;
    std::vector<int32_t> y;
    int32_t n = 0, d = 0;
    Problem(const std::vector<std::vector<double>>& rows, std::vector<int32_t> labels)
        : y(std::move(labels)), n(int32_t(rows.size())), d(int32_t(rows[0].size())) {
        EXPECT_EQ(x.Alloc(0, n - 1, 0, d - 1), 0);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t k = 0; k < d; ++k) x[i][k] = rows[size_t(i)][size_t(k)];
    }
};

// Two Gaussian clouds of `n` vectors each in 2 features, centred at (-s, -s) (label -1) and
// (+s, +s) (label +1), unit spread.
Problem Clouds(int32_t n, double s, uint32_t seed) {
    std::mt19937 g(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    std::vector<std::vector<double>> rows;
    std::vector<int32_t> labels;
    for (int32_t i = 0; i < 2 * n; ++i) {
        const int32_t label = i % 2 ? 1 : -1;
        rows.push_back({label * s + z(g), label * s + z(g)});
        labels.push_back(label);
    }
    return Problem(rows, labels);
}

void Train(SVM_TRAINING* t, Problem& p, double gamma, double C) {
    char reason[256];
    ASSERT_EQ(sSVMPrepare(t, p.x.m, p.y.data(), p.n, p.d, gamma, C, reason, 256), 0) << reason;
    lSVMTrain(t);
}

std::string Results(const SVM_TRAINING* t) {
    StringSink sink;
    SVMWriteResults(t, &sink.out);
    return sink.text;
}

}  // namespace

// Training ends at a solution of the dual problem: the equality constraint holds and every
// example meets its optimality condition to within the stopping tolerance.
TEST(Svm, TrainedMachineMeetsOptimalityConditions) {
    Problem p = Clouds(60, 0.7, 5);  // overlapping clouds: bound and free multipliers
    SVM_TRAINING t;
    Train(&t, p, 0.5, 2.0);
    double sum = 0.0;
    int32_t atC = 0, free = 0;
    for (int32_t k = 0; k < p.n; ++k) {
        const double a = t.alpha[k], yf = p.y[size_t(k)] * dSVMOutput(&t, k);
        sum += p.y[size_t(k)] * a;
        ASSERT_GE(a, -1e-12);
        ASSERT_LE(a, 2.0 + 1e-12);
        const double slack = 2e-3;  // tol = 1e-3 on y f - 1, plus rounding of the sums
        if (a <= 1e-12) {
            EXPECT_GE(yf, 1.0 - slack) << k;
        } else if (a >= 2.0 - 1e-12) {
            EXPECT_LE(yf, 1.0 + slack) << k;
            ++atC;
        } else {
            EXPECT_NEAR(yf, 1.0, slack) << k;
            ++free;
        }
    }
    EXPECT_NEAR(sum, 0.0, 1e-9);
    EXPECT_GT(atC, 0);
    EXPECT_GT(free, 0);
}

TEST(Svm, SeparableClustersAreClassifiedPerfectly) {
    Problem p = Clouds(40, 4.0, 11);
    SVM_TRAINING t;
    Train(&t, p, 0.2, 10.0);
    for (int32_t k = 0; k < p.n; ++k) EXPECT_GT(p.y[size_t(k)] * dSVMOutput(&t, k), 0.0) << k;
    // Fresh vectors from the same clouds, through the detection path.
    Problem fresh = Clouds(40, 4.0, 12);
    for (int32_t k = 0; k < fresh.n; ++k)
        EXPECT_GT(fresh.y[size_t(k)] * dSVMDetect(&t, fresh.x[k]), 0.0) << k;
    EXPECT_GT(lSVMSupportVectors(&t), 0);
    EXPECT_LT(lSVMSupportVectors(&t), p.n / 2);
}

// Same input, same machine, bit for bit, on every call (the generator restarts at seed 1).
TEST(Svm, TrainingIsDeterministic) {
    Problem p = Clouds(50, 0.8, 3);
    SVM_TRAINING a, b;
    Train(&a, p, 0.7, 1.0);
    Train(&b, p, 0.7, 1.0);
    for (int32_t k = 0; k < p.n; ++k) ASSERT_EQ(a.alpha[k], b.alpha[k]) << k;
    EXPECT_EQ(a.b, b.b);
    EXPECT_EQ(Results(&a), Results(&b));
}

// Identical vectors with opposite labels: the objective is flat along their constraint line
// (eta = 0), the step fails and nothing moves, so the file lists no support vector.
TEST(Svm, IdenticalVectorsWithOppositeLabelsDoNotMove) {
    Problem p({{1.0, 2.0}, {1.0, 2.0}}, {1, -1});
    SVM_TRAINING t;
    char reason[256];
    ASSERT_EQ(sSVMPrepare(&t, p.x.m, p.y.data(), 2, 2, 1.0, 1.0, reason, 256), 0);
    EXPECT_EQ(t.iLow, -1);
    EXPECT_EQ(t.iHigh, -1);
    EXPECT_EQ(lSVMTakeStep(&t, 0, 1, dSVMOutput(&t, 1) - p.y[1]), 0);
    EXPECT_EQ(lSVMTrain(&t), 0);
    EXPECT_EQ(t.alpha[0], 0.0);
    EXPECT_EQ(t.alpha[1], 0.0);
    EXPECT_EQ(Results(&t),
              "\n---------------------------------------------------------\n"
              "index  nonzero Lagrange Multiplier(alpha)          support vectors\n"
              "\n---------------------------------------------------------\n"
              "bias 0\n"
              "---------------------------------------------------------\n"
              "totally 0 support vectors\n");
}

TEST(Svm, ResultsFileListsSupportVectors) {
    Problem p({{1.0, 1.0}, {-1.0, -1.0}}, {1, -1});
    SVM_TRAINING t;
    Train(&t, p, 0.5, 10.0);
    // Two vectors at distance^2 8: K12 = e^-4, alpha = 1 / (1 - K12), b = 0 by symmetry.
    const double alpha = 1.0 / (1.0 - std::exp(-4.0));
    EXPECT_NEAR(t.alpha[0], alpha, 1e-9);
    EXPECT_NEAR(t.alpha[1], alpha, 1e-9);
    EXPECT_NEAR(t.b, 0.0, 1e-12);
    const std::string text = Results(&t);
    EXPECT_NE(text.find("\n0              1.02                            1  1  \n"
                        "1              1.02                            -1  -1  \n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("totally 2 support vectors\n"), std::string::npos);
}

TEST(Svm, DetectionOfVectorWithZeroFeatureIsZero) {
    Problem p = Clouds(20, 3.0, 7);
    SVM_TRAINING t;
    Train(&t, p, 0.3, 1.0);
    const double withZero[2] = {3.0, 0.0}, zeroFirst[2] = {0.0, 3.0}, nearby[2] = {3.0, 1e-9};
    ASSERT_GT(std::fabs(dSVMDecision(&t, withZero)), 0.1);  // the machine itself is not 0 there
    EXPECT_EQ(dSVMDetect(&t, withZero), 0.0);
    EXPECT_EQ(dSVMDetect(&t, zeroFirst), 0.0);
    EXPECT_EQ(dSVMDetect(&t, nearby), dSVMDecision(&t, nearby));
    // A missing feature is not classified either (the machine far out gives a plausible -b).
    for (double missing : {GS_R8DM, double(NAN), double(INFINITY), -double(INFINITY)}) {
        const double z[2] = {3.0, missing};
        EXPECT_EQ(dSVMDetect(&t, z), 0.0) << missing;
    }
}

// More training vectors than half the memory can hold as a kernel matrix are refused up front.
TEST(Svm, TooManyTrainingVectorsAreRefused) {
    const int32_t limit = lSVMMaxTrainingVectors();
    ASSERT_GT(limit, 5000);
    char reason[512];
    EXPECT_EQ(sSVMCheckSize(limit, reason, 512), 0);
    if (limit == 2147483647) GTEST_SKIP() << "no training size exceeds this machine's memory";
    EXPECT_EQ(sSVMCheckSize(limit + 1, reason, 512), 1);
    EXPECT_NE(std::string(reason).find("at most"), std::string::npos) << reason;
    SVM_TRAINING t;
    EXPECT_EQ(sSVMPrepare(&t, nullptr, nullptr, limit + 1, 6, 1.0, 1.0, reason, 512), 1);
    EXPECT_EQ(t.K.block, nullptr);
}
