// Joint refinement of EM clusters (sODXRefineEMCluster) after peeling: close pairs and a triple
// recovered in noise, with a single sensor and a towed array; kept only when it lowers the misfit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/emfit/cluster_fixture.h"

namespace {

using cluster_test::Body;
using cluster_test::Cluster;
using cluster_test::Miss;
using RefineEMTest = cluster_test::ClusterFitTest;

const Body kA{-0.2, 0.1, 0.5, {8.0, 3.0, 1.0}, 30.0, 40.0, 20.0};
const Body kB{0.2, -0.1, 0.6, {6.0, 2.0, 1.5}, 60.0, -20.0, 80.0};
const Body kC{0.1, 0.6, 0.45, {4.0, 1.0, 0.8}, 10.0, 100.0, 0.0};

// Gaussian noise of `sigma` mV on the upper and lower coil (deterministic).
void addNoise(Cluster& c, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (int ch : {0, 1})
        for (int i = 0; i < c.n; ++i) c.block(ch)[i] += noise(rng);
}

Body moved(Body b, double dx, double dy) {
    b.X += dx;
    b.Y += dy;
    return b;
}

// Pairs 0.4 to 1.0 m apart and a triple, with 0.5 mV of noise and picks 10 cm off: after peeling
// (whatever it returned) the refinement finds every target within 5 cm in position and depth,
// every record fitted, the models explaining the data to the noise, a missing reading left out.
TEST_F(RefineEMTest, RecoversPairsAndTriplesInNoise) {
    struct Case {
        const char* what;
        std::vector<Body> bodies;
        bool array = false;
    };
    const std::vector<Case> cases = {
        {"pair 0.45 m apart", {kA, kB}},
        {"pair 0.7 m apart", {moved(kA, -0.15, 0.0), moved(kB, 0.1, 0.0)}},
        {"pair 1.0 m apart", {moved(kA, -0.3, 0.0), moved(kB, 0.25, 0.0)}},
        {"triple", {kA, kB, kC}},
        {"pair under a towed array", {moved(kA, -0.15, 0.0), moved(kB, 0.1, 0.0)}, true},
    };
    const double sigma = 0.5;
    const int gap = 300;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Cluster c(k.bodies, 25, 0.15, k.array);
        addNoise(c, sigma, 7);
        c.block(0)[gap] = GS_R8DM;
        const int16_t T = int16_t(k.bodies.size());
        std::vector<Body> picks;
        for (size_t j = 0; j < k.bodies.size(); ++j)
            picks.push_back(moved(k.bodies[j], j % 2 ? -0.07 : 0.08, j % 2 ? 0.07 : -0.06));
        prepare(c, T, picks);
        overlap(c, 1, 0, T);
        sClearErrTo_AP(ap, 0);
        ASSERT_EQ(refine(c, 1, 0, T), 1) << errors();
        double ssr = 0.0;
        int count = 0;
        for (int16_t j = 0; j < T; ++j) {
            SCOPED_TRACE(j);
            const STRUCT_FITRECORD& r = records[size_t(j)];
            EXPECT_LT(Miss(r, k.bodies[size_t(j)]), 0.05);
            EXPECT_NEAR(r.fitDepth, k.bodies[size_t(j)].D, 0.05);
            EXPECT_EQ(r.error, 0);
            EXPECT_GT(r.coherence, 0.9);
            EXPECT_GE(r.b[0], r.b[1]);  // canonical order
            EXPECT_GE(r.b[1], r.b[2]);
            EXPECT_EQ(model(c, j, 0, B)[gap], GS_R8DM);
            EXPECT_EQ(model(c, j, 1, B)[gap], GS_R8DM);
        }
        for (int ch : {0, 1})
            for (int i = 0; i < c.n; ++i) {
                if (i == gap) continue;
                double r = c.block(ch)[i];
                for (int16_t j = 0; j < T; ++j) r -= model(c, j, ch, B)[i];
                ssr += r * r;
                ++count;
            }
        EXPECT_LT(std::sqrt(ssr / count), 1.2 * sigma);
    }
}

bool sameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// A peeling result that no joint fit can improve on (the truth itself, on data without noise)
// is kept as it was: records and models to the last bit.
TEST_F(RefineEMTest, KeptOnlyWhenItLowersTheMisfit) {
    const Body truth{0.1, -0.05, 0.5, {8.0, 3.0, 1.0}, 30.0, 40.0, 20.0};
    Cluster c({truth});
    prepare(c, 1, {moved(truth, 0.1, 0.1)});
    ASSERT_EQ(overlap(c, 1, 0, 1), 0) << errors();
    STRUCT_FITRECORD& r = records[0];
    r.fitX = truth.X;
    r.fitY = truth.Y;
    r.fitDepth = truth.D;
    std::copy(truth.b, truth.b + 3, r.b);
    r.euler[0] = truth.theta;
    r.euler[1] = 90.0 - truth.phi;  // the stored azimuth
    r.euler[2] = truth.psi;
    const STRUCT_FITRECORD before = r;
    const std::vector<double> modelsBefore = models;
    EXPECT_EQ(refine(c, 1, 0, 1), 0) << errors();
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
    for (size_t i = 0; i < models.size(); ++i)
        ASSERT_TRUE(sameBits(models[i], modelsBefore[i])) << i;
}

TEST_F(RefineEMTest, BadArgumentsAreRefused) {
    Cluster c({kA});
    prepare(c, 1, {kA});
    overlap(c, 1, 0, 1);
    EXPECT_EQ(refine(c, 1, 0, 9), -1);
    EXPECT_NE(errors().find("the number of targets is not from 1 to 8"), std::string::npos);
}

}  // namespace
