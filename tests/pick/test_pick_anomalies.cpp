// The anomaly finder on made-up fields sampled like a survey: lines 0.5 m apart along y, a reading
// every 0.1 m, Gaussian bumps on a background with noise.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "vexo/lib/pick_anomalies.h"

namespace {

using vexo::pick::Peak;
using vexo::pick::Points;
using vexo::pick::Settings;

struct Bump {
    double x, y, amplitude, width;  // m, response units, m (standard deviation)
};

// A site of `side` m square; the value is background(x, y) plus the bumps plus noise (sd).
template <class Background>
Points survey(double side, const std::vector<Bump>& bumps, double noise, Background background) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> n(0, noise);
    Points p;
    for (double x = 0; x <= side + 1e-9; x += 0.5)
        for (double y = 0; y <= side + 1e-9; y += 0.1) {
            double v = background(x, y) + (noise > 0 ? n(rng) : 0);
            for (const Bump& b : bumps)
                v += b.amplitude * std::exp(-(std::pow(x - b.x, 2) + std::pow(y - b.y, 2)) /
                                            (2 * b.width * b.width));
            p.x.push_back(x), p.y.push_back(y), p.v.push_back(v);
        }
    return p;
}
Points survey(double side, const std::vector<Bump>& bumps, double noise = 0.2) {
    return survey(side, bumps, noise, [](double, double) { return 0.0; });
}

TEST(PickBackground, FollowsARegionalGradientAndMeasuresTheNoise) {
    // 50000 nT with 3 nT/m eastward and 1 nT/m northward, noise 0.5 nT, two anomalies.
    const auto plane = [](double x, double y) { return 50000 + 3 * x + y; };
    const Points p = survey(30, {{10, 10, 40, 0.5}, {20, 22, -30, 0.6}}, 0.5, plane);
    const auto bg = vexo::pick::local_background(p, 10);
    double worst = 0, spread_low = 1e9, spread_high = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const bool edge = p.x[i] < 3.4 || p.x[i] > 26.6 || p.y[i] < 3.4 || p.y[i] > 26.6;
        if (edge) continue;
        worst = std::max(worst, std::fabs(bg.median[i] - plane(p.x[i], p.y[i])));
        spread_low = std::min(spread_low, bg.spread[i]);
        spread_high = std::max(spread_high, bg.spread[i]);
    }
    EXPECT_LT(worst, 0.15);  // nT: the plane, not steps at cell edges, not the anomalies
    EXPECT_GT(spread_low, 0.45);
    EXPECT_LT(spread_high, 0.6);  // the noise's 0.5, not the 30 nT the gradient spans
}

TEST(PickPeaks, OnePickAtTheTopOfABroadAnomalyBetweenLines) {
    // 0.8 m wide, its top between two lines: a flank reading is never a local maximum.
    const Points p = survey(20, {{10.25, 9.93, 30, 0.8}});
    const auto peaks = vexo::pick::find_peaks(p, Settings{});
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].x, 10.25, 0.03);  // refined between the lines 10.0 and 10.5
    EXPECT_NEAR(peaks[0].y, 9.93, 0.03);
    // The anomaly covers a few per cent of the 10 m window around it: it lifts the median and
    // the spread a little.
    EXPECT_NEAR(peaks[0].background, 0, 0.1);
    EXPECT_NEAR(peaks[0].spread, 0.2, 0.07);
    EXPECT_NEAR(peaks[0].threshold, 5 * peaks[0].spread, 1e-12);
}

TEST(PickPeaks, SeparationThresholdAndSignDecide) {
    struct Case {
        const char* what;
        std::vector<Bump> bumps;
        Settings settings;
        std::vector<double> y;  // the picks' y on the line x = 8, strongest first
    };
    const std::vector<Bump> pair = {{8, 10, 20, 0.3}, {8, 11.2, 12, 0.3}};
    const std::vector<Bump> weak = {{8, 10, 1.4, 0.4}};  // 7 noise deviations
    const std::vector<Bump> hole = {{8, 10, -15, 0.4}};
    const std::vector<Case> cases = {
        {"1.2 m apart, separation 1.5: the stronger", pair, {10, 5, 0, 1.5, false}, {10}},
        {"1.2 m apart, separation 1: both", pair, {10, 5, 0, 1.0, false}, {10, 11.2}},
        {"a floor above the stronger", pair, {10, 5, 25, 1.0, false}, {}},
        {"weak at 10 spreads", weak, {10, 10, 0, 1.5, false}, {}},
        {"weak at 5 spreads", weak, {10, 5, 0, 1.5, false}, {10}},
        {"negative, above the background", hole, {10, 5, 0, 1.5, false}, {}},
        {"negative, absolute", hole, {10, 5, 0, 1.5, true}, {10}},
    };
    for (const Case& c : cases) {
        const auto peaks = vexo::pick::find_peaks(survey(20, c.bumps), c.settings);
        ASSERT_EQ(peaks.size(), c.y.size()) << c.what;
        for (size_t k = 0; k < peaks.size(); ++k) {
            EXPECT_NEAR(peaks[k].x, 8, 0.1) << c.what;
            EXPECT_NEAR(peaks[k].y, c.y[k], 0.1) << c.what;
        }
    }
}

TEST(PickPeaks, InsideAnAreaOnlyItsOwnAnomalies) {
    // The area x < 10: the anomaly at x = 10.6 reaches into it, but its top lies outside.
    const Points p = survey(20, {{5, 10, 10, 0.4}, {10.6, 10, 30, 0.8}, {15, 10, 10, 0.4}});
    const auto inside = [](double x, double) { return x < 10; };
    const auto peaks = vexo::pick::find_peaks(p, Settings{}, inside);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].x, 5, 0.05);
    EXPECT_EQ(vexo::pick::find_peaks(p, Settings{}).size(), 3u);
}

TEST(PickPeaks, SettingsOutOfRangeAreRefused) {
    const Points p = survey(5, {});
    for (const Settings& s : {Settings{0, 5, 0, 1.5, false}, Settings{10, -1, 0, 1.5, false},
                              Settings{10, 5, -2, 1.5, false}, Settings{10, 5, 0, 0, false},
                              Settings{NAN, 5, 0, 1.5, false}})
        EXPECT_THROW(vexo::pick::find_peaks(p, s), std::invalid_argument);
    Points bad = p;
    bad.x.pop_back();
    EXPECT_THROW(vexo::pick::find_peaks(bad, Settings{}), std::invalid_argument);
}

TEST(PickScore, EachTargetMatchesOnePick) {
    std::vector<Peak> picks(3);
    picks[0].x = 0.2, picks[1].x = 0.5, picks[2].x = 5;  // two picks near target 0
    const auto s = vexo::pick::score_picks(picks, {0, 3}, {0, 0}, 1.0);
    EXPECT_EQ(s.found, 1u);
    EXPECT_EQ(s.false_picks(), 2u);
    EXPECT_DOUBLE_EQ(s.recall(), 0.5);
}

}  // namespace
