// The Add/Review window on simulated sites of every sensor type, offscreen through the dialog
// layer: it opens on the first analysis window, steps across every window and back, goes to a
// coordinate, adds a fitted target with a click at every true position (the fitted row within
// 10 cm of the truth, the target's subset lines written, its marker drawn where it lies), shows
// the nearest target in Review mode, and Done releases the instance and the window.
#include "tests/review/review_fixture.h"

#include "host/du.h"

namespace {

struct Case {
    const char* name;
    const char* sim;     // sensor kind of the simulator
    const char* config;  // data/fit/KIND.ini
    std::map<std::string, std::string> options;
    std::vector<std::string> overrides;
    uint64_t seed;  // of a site whose targets lie apart, each alone in its window
};

// The window extracts a target's samples within half the anomaly window (SEARCHRADIUS as the
// batch configurations set it is the batch's).
const Case kCases[] = {
    {"mag", "mag", "mag", {}, {"ANOMALYWINDOW=4"}, 7},
    {"em61", "em61", "em61", {}, {"ANOMALYWINDOW=3"}, 7},
    {"em61mk2", "em61mk2", "em61mk2", {{"coilsize", "1"}}, {"ANOMALYWINDOW=3"}, 11},
    {"em63", "em63", "em63", {}, {"ANOMALYWINDOW=5"}, 7},
};

// Ticks of the window grid: one more than the bins of size `s` over lo..hi.
long Ticks(double lo, double hi, double s) {
    const double first = std::floor((lo + 1e-8) / s) * s;
    const double last = std::floor((hi + 0.99 * s) / s) * s;
    return static_cast<long>(std::floor(1.0000001 * (last - first) / s)) + 1;
}

class ReviewWindow : public ReviewTest, public ::testing::WithParamInterface<Case> {
protected:
    // Steps with spin `id` in one direction until the window refuses: the message it gave.
    std::string StepToEdge(int id, bool up) {
        for (int n = 0; n < 100; ++n) {
            drive::Spin(W(), id, up);
            const auto boxes = Boxes();
            if (!boxes.empty()) return boxes.back();
            EXPECT_EQ(Long("CURXTIC"), W().Column());
            EXPECT_EQ(Long("CURYTIC"), W().Row());
        }
        return "";
    }
};

TEST_P(ReviewWindow, WalksAddsAndReviewsTargets) {
    const Case& c = GetParam();
    vexo::sim::Config sim = Config(c.sim, 287000, 2476000, 21, 20);
    sim.margin = 3;
    sim.minSeparation = 6;
    sim.options = c.options;
    sim.noise = 0.2;
    sim.seed = c.seed;
    std::vector<vexo::sim::Target> targets = vexo::sim::RandomTargets(sim, 3);
    if (std::string(c.sim) == "em63")
        for (auto& t : targets) t.depth = std::min(t.depth, 0.7);
    Simulate(sim, targets);
    Configure(c.config, c.overrides);
    ASSERT_EQ(Open(), 0) << errors() << reports;
    ASSERT_NE(window, nullptr);

    // Opened on the top-left window, held by the host as "Add/Review Targets".
    EXPECT_EQ(W().Column(), 0);
    EXPECT_EQ(W().Row(), 1);
    ASSERT_EQ(lNumLegacy_OBJ(nullptr), 1);
    EXPECT_STREQ(szLegacyTitle_OBJ(hGetLegacy_OBJ(nullptr, 0)), "Add/Review Targets");
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 1);
    EXPECT_TRUE(W().IsWindowVisible());
    EXPECT_NE(W().GetWindowText().ToUtf8().find("Group:Targets"), std::string::npos);
    const double s = 10, a = std::stod(c.overrides[0].substr(14));
    EXPECT_DOUBLE_EQ(W().Frame()[1] - W().Frame()[0], s + 2 * a);
    EXPECT_EQ(W().GetDlgItemText(IDC_ODX_XLABEL0).ToUtf8(),
              std::to_string(static_cast<int>(W().Frame()[0] + a)));

    // Across every window and back, the ticks one more than the site's bins.
    const long xtics = Long("XTICS1"), ytics = Long("YTICS1");
    double x0, y0, x1, y1;
    ASSERT_EQ(sRangeXY_DU(siteDb.get(), &x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(xtics, Ticks(x0, x1, s));
    EXPECT_EQ(ytics, Ticks(y0, y1, s));
    EXPECT_EQ(StepToEdge(IDC_ODX_SPINX, true), "Reached the right edge of the X axis.");
    EXPECT_EQ(W().Column(), xtics - 2);
    EXPECT_EQ(StepToEdge(IDC_ODX_SPINY, false), "Reached the bottom edge of the Y axis");
    EXPECT_EQ(W().Row(), ytics - 1);
    EXPECT_EQ(StepToEdge(IDC_ODX_SPINY, true), "Reached the top edge of the Y axis");
    EXPECT_EQ(W().Row(), 1);
    EXPECT_EQ(StepToEdge(IDC_ODX_SPINX, false), "Reached the left edge of the X axis.");
    EXPECT_EQ(W().Column(), 0);

    for (size_t i = 0; i < truth.size(); ++i) {
        const auto& t = truth[i];
        SCOPED_TRACE("target " + std::to_string(i + 1));
        GoTo(t.x + 0.4, t.y - 0.4);
        ASSERT_TRUE(Boxes().empty());
        ASSERT_GE(t.x, W().Frame()[0]);
        ASSERT_LE(t.x, W().Frame()[1]);
        ASSERT_GE(t.y, W().Frame()[2]);
        ASSERT_LE(t.y, W().Frame()[3]);
        ClickAt(t.x, t.y);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(reports, "");
        reports.clear();
        const auto ids = Ids();
        ASSERT_EQ(ids.size(), i + 1) << errors() << reports;
        EXPECT_EQ(ids[i], std::to_string(i + 1));
        EXPECT_NEAR(Column("Fit_X")[i], t.x, 0.10);
        EXPECT_NEAR(Column("Fit_Y")[i], t.y, 0.10);
        EXPECT_EQ(Column("Fit_Error")[i], 0);
        EXPECT_EQ(Long("TARGETINDEX1"), static_cast<long>(i));
        // The target's window on its subset group line, and its marker where it lies.
        EXPECT_GE(Load(Text("SUBSETVDB1")).count("D" + std::to_string(i + 1)), 1u);
        ASSERT_EQ(W().Markers().size(), i + 1);
        const CBitmap shot = W().Screenshot();
        const CPoint p = W().MapPixel(t.x, t.y);
        const COLORREF on = shot.GetPixel(p.x + 4, p.y + 4);  // on a line of the cross
        EXPECT_NEAR(GetRValue(on), 0x80, 40);
        EXPECT_NEAR(GetGValue(on), 0x80, 40);
        EXPECT_NEAR(GetBValue(on), 0x80, 40);
    }

    // Review mode: a click beside a target shows it.
    const auto& second = truth[1];
    GoTo(second.x + 0.4, second.y - 0.4);
    drive::Click(W(), IDC_ODX_REVIEW);
    EXPECT_TRUE(drive::IsShown(W(), IDC_ODX_TARGETID));
    EXPECT_FALSE(drive::IsShown(W(), IDC_ODX_GOTO));
    ClickAt(second.x + 0.05, second.y);
    EXPECT_EQ(W().GetDlgItemText(IDC_ODX_TARGETID).ToUtf8(), "2");
    EXPECT_EQ(W().CurrentTarget(), 1);
    EXPECT_EQ(Text("TARGETIDVAL1"), "2");

    // Done: the window's maps closed, the instance and the window released.
    const std::string work = Text("MAP1");
    drive::Click(W(), IDOK);
    window = nullptr;
    EXPECT_EQ(pODXCurrentWindow(), nullptr);
    EXPECT_EQ(lNumLegacy_OBJ(nullptr), 0);
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
    EXPECT_EQ(Text("MAP1"), Text("MAPORIG1"));
    EXPECT_FALSE(std::filesystem::exists(work));
    EXPECT_TRUE(std::filesystem::exists(Text("MAPORIG1")));
}

INSTANTIATE_TEST_SUITE_P(Sensors, ReviewWindow, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
