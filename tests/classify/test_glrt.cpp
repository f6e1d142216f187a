// The likelihood-ratio classifier on small hand-checked training sets.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "classify/glrt_classifier.h"
#include "host/host_base.h"
#include "text_sink.h"

namespace {

// An offset matrix with indices from 1 holding `rows` (each of p values).
struct Rows {
    OFFSET_MATRIX m;
    int32_t n = 0;
    Rows(int32_t p, std::initializer_list<std::vector<double>> rows) {
        n = int32_t(rows.size());
        EXPECT_EQ(m.Alloc(1, n < 1 ? 1 : n, 1, p), 0);
        int32_t i = 1;
        for (const auto& r : rows) {
            for (int32_t j = 1; j <= p; ++j) m[i][j] = r[size_t(j - 1)];
            ++i;
        }
    }
};

struct GlrtRun {
    GLRT_CLASS uxo, clutter;
    OFFSET_MATRIX ratio;
    char reason[512] = "";
    int16_t status = -1;
    GlrtRun(const Rows& t, const Rows& c, const Rows& d, int32_t p) {
        ratio.Alloc(1, d.n < 1 ? 1 : d.n, 1, 1);
        status = sGLRTClassify(t.m.m, t.n, c.m.m, c.n, d.m.m, d.n, p, ratio.m, &uxo, &clutter,
                               reason, int32_t(sizeof reason));
    }
};

const double kHalfLog628 = 0.5 * std::log(6.28);

}  // namespace

// One feature, UXO mean 0 and variance 1, clutter mean 2 and variance 1: the point half way
// between the means is equally likely under both, and 0.5 is ahead by exactly 1.
TEST(Glrt, OneFeatureRatiosAgainstClosedForm) {
    Rows uxo(1, {{-1}, {0}, {1}}), clutter(1, {{1}, {2}, {3}}), det(1, {{1}, {0.5}, {0}, {-2}});
    GlrtRun r(uxo, clutter, det, 1);
    ASSERT_EQ(r.status, 0) << r.reason;
    EXPECT_NEAR(r.ratio[1][1], 0.0, 1e-12);
    EXPECT_NEAR(r.ratio[2][1], 1.0, 1e-12);
    EXPECT_EQ(r.ratio[3][1], 0.0);                  // a zero feature is not classified
    EXPECT_NEAR(r.ratio[4][1], -0.5 * 4 + 0.5 * 16, 1e-12);  // (d-2)^2/2 - d^2/2
}

// Without clutter rows the score is the UXO log-likelihood itself, with its constant of half
// ln 6.28 whatever the number of features, and the results file has no clutter section.
TEST(Glrt, NoClutterRowsGivesUxoLogLikelihood) {
    // Feature 1: mean 2, variance 1; feature 2: mean 20, variance 100.
    Rows uxo(2, {{1, 10}, {2, 20}, {3, 30}}), clutter(2, {}), det(2, {{3, 25}});
    GlrtRun r(uxo, clutter, det, 2);
    ASSERT_EQ(r.status, 0) << r.reason;
    const double m = 1.0 + 25.0 / 100.0;
    EXPECT_NEAR(r.ratio[1][1], -0.5 * m - kHalfLog628 - 0.5 * std::log(100.0), 1e-12);

    StringSink sink;
    GLRTWriteResults(&r.uxo, nullptr, 2, &sink.out);
    EXPECT_EQ(sink.text,
              "\n"
              "**********************************************\n"
              "===================================\n"
              "Target data training results\n"
              "===================================\n"
              "\n"
              "mean\n"
              "2  20  \n"
              "covariance matrix\n"
              "1  0  \n"
              "0  1e+02  \n");
}

TEST(Glrt, ResultsFileClutterSectionUsesThreeDigits) {
    Rows uxo(1, {{0.1}, {0.2}, {0.3}}), clutter(1, {{1.2345}, {2.2345}, {3.2345}}),
        det(1, {{1}});
    GlrtRun r(uxo, clutter, det, 1);
    ASSERT_EQ(r.status, 0) << r.reason;
    StringSink sink;
    GLRTWriteResults(&r.uxo, &r.clutter, 1, &sink.out);
    EXPECT_EQ(sink.text,
              "\n**********************************************\n"
              "===================================\nTarget data training results\n"
              "===================================\n\nmean\n0.2  \ncovariance matrix\n0.01  \n"
              "\n===================================\nClutter data training results\n"
              "===================================\n\nmean\n2.23  \ncovariance matrix\n1  \n");
}

// Only the first three features decide whether a vector with a zero is classified; a missing
// feature anywhere leaves it unclassified.
TEST(Glrt, ZeroAmongFirstThreeFeaturesIsNotClassified) {
    struct Case {
        std::vector<double> d;
        bool classified;
    };
    const Case cases[] = {
        {{0, 6, 7, 8}, false}, {{5, 0, 7, 8}, false}, {{5, 6, 0, 8}, false},
        {{5, 6, 7, 0}, true},  {{5, 6, 7, 8}, true},
        // A missing feature (a failed fit's dummy, or not a number), wherever it is, is not
        // classified either.
        {{GS_R8DM, 6, 7, 8}, false}, {{5, 6, 7, GS_R8DM}, false}, {{5, NAN, 7, 8}, false},
        {{5, 6, 7, INFINITY}, false},
    };
    Rows uxo(4, {{1, 2, 3, 4}, {2, 4, 5, 6}, {4, 5, 7, 9}}),
        clutter(4, {{9, 8, 7, 6}, {7, 7, 6, 3}, {8, 5, 6, 4}}), det(4, {});
    for (const Case& c : cases) {
        Rows one(4, {c.d});
        GlrtRun r(uxo, clutter, one, 4);
        ASSERT_EQ(r.status, 0) << r.reason;
        EXPECT_EQ(r.ratio[1][1] != 0.0, c.classified) << c.d[0] << " " << c.d[1] << " " << c.d[2]
                                                      << " " << c.d[3];
    }
}

// A feature without variance makes the covariance singular: the run fails and says which set
// and which feature.
TEST(Glrt, SingularCovarianceFailsNamingTheFeature) {
    Rows uxo(2, {{1, 5}, {2, 5}, {3, 5}}), clutter(2, {{4, 1}, {5, 2}, {6, 3}}),
        det(2, {{2, 4}});
    GlrtRun r(uxo, clutter, det, 2);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(std::string(r.reason).find("UXO training set is singular: feature 2"),
              std::string::npos)
        << r.reason;

    Rows uxo2(2, {{1, 5}, {2, 6}, {3, 7}}), clutter2(2, {{4, 1}, {4, 2}, {4, 3}});
    GlrtRun r2(uxo2, clutter2, det, 2);
    EXPECT_EQ(r2.status, 1);
    EXPECT_NE(std::string(r2.reason).find("clutter training set is singular: feature 1"),
              std::string::npos)
        << r2.reason;
}

TEST(Glrt, SingleRowTrainingSetIsRefused) {
    Rows uxo(1, {{1}}), clutter(1, {}), det(1, {{1}});
    GlrtRun r(uxo, clutter, det, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(std::string(r.reason).find("UXO training set has 1 row"), std::string::npos)
        << r.reason;
}
