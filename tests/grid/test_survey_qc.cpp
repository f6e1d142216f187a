// The survey checks on a site built reading by reading: parallel lines with a missing stretch of
// one line, a gap, a stationary stop, a fast stretch and a position jump.
#include "vexo/core/survey_qc.h"

#include <gtest/gtest.h>

using namespace vexo::site;

namespace {

// Lines x = 612300 + k (k = 0..10) running north from y = 4812500 to 4812530 at 0.1 m steps,
// one reading a second (0.1 m/s); on line 5 the readings between y 10 and 20 are missing (a
// missing stretch of the line beside lines 4 and 6); line 2 has a 2 m gap at y = 5 and line 8 runs
// five times faster between y = 25 and 28, stops for 20 readings at y = 2, and jumps once far east
// (a position jump: 5 km in a second).
SiteData survey() {
    SiteData s;
    s.file = "qc.vdb";
    s.xy_units = "m";
    for (int k = 0; k <= 10; ++k) {
        Line l;
        l.name = "L" + std::to_string(k);
        double t = 0;
        for (int i = 0; i <= 300; ++i) {
            const double y = i * 0.1;
            const bool fast = k == 8 && y > 25 && y < 28;
            t += fast ? 0.2 : 1.0;
            if (k == 5 && y > 10 && y < 20) continue;
            if (k == 2 && y > 5 && y < 7) continue;
            l.x.push_back(612300 + k);
            l.y.push_back(4812500 + y);
            l.time.push_back(t);
            if (k == 8 && i == 20)
                for (int r = 0; r < 20; ++r) {
                    l.x.push_back(612300 + k);
                    l.y.push_back(4812500 + y);
                    l.time.push_back(t += 1);
                }
        }
        if (k == 8) {
            l.x[150] += 5000;  // a position jump
        }
        l.x.push_back(NAN);  // a reading without a position
        l.y.push_back(NAN);
        l.time.push_back(t + 1);
        s.lines.push_back(std::move(l));
    }
    return s;
}

}  // namespace

TEST(SurveyQc, FindsSpacingGapsSpeedOutsideAndCoverage) {
    QcOptions o;
    o.speed_limit = 0.3;
    const QcReport r = check_survey(survey(), o);
    EXPECT_EQ(r.lines, 11u);
    EXPECT_EQ(r.without_position, 11u);
    EXPECT_NEAR(r.median_spacing, 1.0, 1e-9);
    EXPECT_NEAR(r.spacing_limit, 1.5, 1e-9);
    EXPECT_NEAR(r.largest_spacing, 2.0, 0.05)
        << "lines 4 and 6 are 2 m apart where line 5 is missing";
    // Line 5's missing stretch shows from lines 4 and 6, one stretch each, inside y 10..20 (near
    // its ends line 5 is still within the limit, diagonally).
    ASSERT_EQ(r.wide.size(), 2u);
    for (const Stretch& w : r.wide) {
        EXPECT_TRUE(w.line == "L4" || w.line == "L6") << w.line;
        EXPECT_GE(std::min(w.y0, w.y1) - 4812500, 10);
        EXPECT_LE(std::min(w.y0, w.y1) - 4812500, 12);
        EXPECT_GE(std::max(w.y0, w.y1) - 4812500, 18);
        EXPECT_LE(std::max(w.y0, w.y1) - 4812500, 20);
        EXPECT_NEAR(w.value, 2.0, 0.05);
    }
    EXPECT_NEAR(r.median_step, 0.1, 1e-9);
    ASSERT_EQ(r.gaps.size(), 4u)
        << "the gaps of lines 2 and 5 and the two steps to and from the jump";
    EXPECT_EQ(r.gaps[0].line, "L2");
    EXPECT_NEAR(r.gaps[0].value, 2.0, 1e-6);
    EXPECT_EQ(r.gaps[1].line, "L5");
    EXPECT_NEAR(r.gaps[1].value, 10.0, 1e-6);
    EXPECT_EQ(r.gaps[2].line, "L8");
    EXPECT_EQ(r.stationary, 20u);
    EXPECT_TRUE(r.has_time);
    EXPECT_NEAR(r.median_speed, 0.1, 1e-9);
    EXPECT_GT(r.largest_speed, 4000) << "the position jump";
    ASSERT_EQ(r.fast.size(), 2u) << "line 8's jump and its fast stretch";
    EXPECT_EQ(r.fast[0].line, "L8");
    EXPECT_NEAR(r.fast[0].y0 - 4812500, 13, 1e-6) << "the jump comes first along the line";
    EXPECT_NEAR(r.fast[1].value, 0.5, 1e-6);
    EXPECT_GT(r.fast[1].y0 - 4812500, 25);
    ASSERT_EQ(r.outside.size(), 1u);
    EXPECT_EQ(r.outside[0].line, "L8");
    EXPECT_NEAR(r.outside[0].x, 612308 + 5000, 1e-9);
    // Coverage over cells of 0.5 m: uncovered cells only where line 5 is missing and beside line
    // 2's gap (lines 1 and 3 are 2 m apart there).
    EXPECT_DOUBLE_EQ(r.bin, 0.5);
    EXPECT_EQ(r.cells, 1200u);
    size_t near5 = 0, near2 = 0;
    for (size_t k = 0; k < r.uncovered.size(); k += 2) {
        const double x = r.uncovered[k] - 612300, y = r.uncovered[k + 1] - 4812500;
        const bool by5 = std::fabs(x - 5) < 0.5 && y > 10 && y < 20,
                   by2 = std::fabs(x - 2) < 0.5 && y > 5 && y < 7;
        EXPECT_TRUE(by5 || by2) << x << ", " << y;
        near5 += by5;
        near2 += by2;
    }
    EXPECT_GE(near5, 30u);
    EXPECT_GE(near2, 2u);
    EXPECT_EQ(r.covered + r.uncovered.size() / 2, r.cells);
}

TEST(SurveyQc, LimitsAndSiteGivenByTheCaller) {
    QcOptions o;
    o.spacing_limit = 2.5;  // the missing stretch is within this
    o.gap_limit = 3;
    o.site = {612299, 612311, 4812499, 4812531};
    o.bin = 1;
    const QcReport r = check_survey(survey(), o);
    EXPECT_TRUE(r.wide.empty());
    EXPECT_EQ(r.gaps.size(), 3u) << "line 5's gap and the jump's steps exceed 3 m";
    EXPECT_EQ(r.outside.size(), 1u);
    EXPECT_DOUBLE_EQ(r.bin, 1);
    EXPECT_EQ(r.covered, r.cells) << "a radius of 1.25 reaches every cell";
    EXPECT_FALSE(std::isnan(r.median_speed));
    EXPECT_TRUE(r.fast.empty()) << "no speed limit given";

    SiteData one = survey();
    one.lines.resize(1);
    EXPECT_THROW(check_survey(one, {}), SiteError);
}

TEST(SurveyQc, ConvexHull) {
    const std::vector<double> x{0, 2, 2, 0, 1, 1, 2}, y{0, 0, 2, 2, 1, 0, 1};
    const auto h = convex_hull(x, y);
    EXPECT_EQ(h.size(), 8u) << "four corners";
    EXPECT_TRUE(inside_hull(h, 1, 1));
    EXPECT_TRUE(inside_hull(h, 2, 1)) << "on the edge";
    EXPECT_FALSE(inside_hull(h, 2.01, 1));
}
