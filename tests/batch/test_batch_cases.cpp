// The cases of batch fitting that matter: bin cells, mask values, targets without data, extra
// records of EM61-MK2 fits, the profile and its re-centring, the keys a run writes, a run that
// fails part way, the entry points' frame, the array driver's refusals and bad settings.
#include "host/ply.h"
#include "ordilexutil/odxbatch.h"
#include "tests/batch/batch_fixture.h"

#include <filesystem>

namespace {

// S = 10, a data extent from X = 3 to 95: the first boundary is 10; X = 27 lies in column 2 (the
// boundaries 10 and 20 lie below it) and so does X = 30 (not greater than the boundary 30).
TEST(BatchBinCell, TheBoundariesBelowATargetCountItsColumn) {
    STRUCT_ODXEXTENT e{};
    e.dataMinX = 3, e.dataMaxX = 95, e.dataMinY = 3, e.dataMaxY = 95;
    e.windowSize = 10, e.anomalyWindow = 2;
    for (int32_t mode : {0, 1}) {
        for (auto [x, column] : {std::pair{27.0, 2}, {30.0, 2}, {10.5, 1}, {5.0, 0}, {94.0, 9}}) {
            int32_t p = -1, q = -1;
            vODXBinCell(e, mode, x, 50, &p, &q);
            EXPECT_EQ(p, column) << "x " << x << " mode " << mode;
            EXPECT_EQ(q, 4);  // 50 is not greater than the boundary 50
        }
    }
    // A minimum a rounding error below a grid line starts the first cell there, as the bins do.
    e.dataMinX = -6e-17;
    int32_t p = -1, q = -1;
    vODXBinCell(e, 0, 4, 4, &p, &q);
    EXPECT_EQ(p, 0);
    char name[64];
    vODXBinnedLineName(e, 2, 3, name, sizeof name);
    EXPECT_STREQ(name, "SortedLine_100_20_2_3");
    e.windowSize = GS_R8DM;  // no window size: one cell, named after the extent's larger side
    vODXBinCell(e, 0, 40, 40, &p, &q);
    EXPECT_EQ(p + q, 0);
}

class BatchCases : public BatchTest {
protected:
    // An EM61 site of two targets 6 m apart, picks 0.1 m off.
    void TwoTargets(const std::vector<std::string>& overrides = {}, const char* kind = "em61") {
        vexo::sim::Config sim = Config(kind, 0, 0, 21, 20);
        sim.noise = 0.1;
        vexo::sim::Target a, b;
        a.x = 5, a.y = 6, a.depth = 0.5;
        b.x = 5.2, b.y = 14, b.depth = 0.6;
        Simulate(sim, {a, b});
        Configure(std::string(kind) == "em61mk2" ? "em61mk2" : "em61", overrides);
    }
    std::string Errors() { return errors(); }
    bool HasText(const std::string& text) { return errors().find(text) != std::string::npos; }
};

TEST_F(BatchCases, MaskValuesSelectTheTargets) {
    TwoTargets();
    vexo::fit::PickList picks = Picks(0.1, 0.1);
    picks.picks[0].mask = 0;  // skipped silently
    ASSERT_EQ(Run(picks), 0) << errors();
    auto rows = Rows();
    EXPECT_EQ(rows["Fit_X"][0], "*");
    EXPECT_EQ(rows["Status"][0], "not selected");
    EXPECT_EQ(rows["Index2SubsetVDB"][0], "");
    EXPECT_EQ(rows["Status"][1], "fitted");
    EXPECT_EQ(sNumErrors_AP(ap), 0) << errors();
    EXPECT_FALSE(Load(path("site_targets_Targets.vdb")).count("D1"));
}

TEST_F(BatchCases, AllMasksMissingIsAnErrorAllZeroFitsNothing) {
    TwoTargets();
    vexo::fit::PickList picks = Picks(0.1, 0.1);
    for (auto& p : picks.picks) p.mask = GS_S4DM;
    EXPECT_EQ(Run(picks), 1);
    EXPECT_TRUE(HasText("there are no targets selected.  Please verify the Mask channel"))
        << errors();
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);  // a failed run still releases the instance

    sClearErrTo_AP(ap, 0);
    std::filesystem::remove(target);
    std::filesystem::remove(path("site_targets_Targets.vdb"));
    TakeInstance();
    for (auto& p : picks.picks) p.mask = 0;
    EXPECT_EQ(Run(picks), 0) << errors();
    auto rows = Rows();
    for (const auto& s : rows["Status"]) EXPECT_EQ(s, "not selected");
}

// A target group line of another category (a plain line, as an import makes) becomes a group line
// that keeps its rows.
TEST_F(BatchCases, AGroupLineOfAnotherCategoryBecomesAGroupLine) {
    TwoTargets();
    double s = Double("WINDOWSIZE"), a = Double("ANOMALYWINDOW");
    ASSERT_EQ(sODXBinSite_DB(vxx, site.c_str(), s, a), 0) << errors();
    siteDb.reset(Open(site, DB_OPEN_READONLY));
    vexo::fit::TargetListPlan plan;
    plan.target_file = target;
    plan.sensor_type = 1;
    vexo::fit::import_targets(ap, Picks(0.1, 0.1), siteDb.get(), plan);
    h_db t = Open(target);
    const DB_SYMB line = hFindSymb_DB(t, "Targets", DB_SYMB_LINE);
    const int32_t plain = DB_LINE_NORMAL;
    ASSERT_EQ(sSetInfoSymb_DB(t, line, DB_INFO_LINE_CATEGORY, GS_LONG, &plain), 0);
    ASSERT_EQ(sCommit_DB(t), 0);
    Destr_DB(t);
    ASSERT_EQ(RunOnList(), 0) << errors();
    auto rows = Rows();
    EXPECT_EQ(rows["Status"], (std::vector<std::string>{"fitted", "fitted"}));
    t = Open(target, DB_OPEN_READONLY);
    int32_t category = 0;
    sGetInfoSymb_DB(t, hFindSymb_DB(t, "Targets", DB_SYMB_LINE), DB_INFO_LINE_CATEGORY, GS_LONG,
                    &category);
    Destr_DB(t);
    EXPECT_EQ(category, 200);
}

// A pick without data around it: user error 79 (and 5), a row of dummies with the integer dummy
// as error, and the next target is fitted.
TEST_F(BatchCases, ATargetWithoutDataIsWrittenAndTheRunGoesOn) {
    TwoTargets();
    RemoveReadings(3.4, 6.6, 8.4, 11.6);
    vexo::fit::PickList picks = Picks(0.1, 0.1);
    picks.picks[0].x = 5, picks.picks[0].y = 10;  // in the hole
    ASSERT_EQ(Run(picks), 0) << errors();
    auto rows = Rows();
    EXPECT_EQ(rows["Fit_X"][0], "*");
    EXPECT_EQ(rows["Fit_Error"][0], "*");
    EXPECT_EQ(rows["Index2SubsetVDB"][0], "1");
    EXPECT_NE(rows["Status"][0].find("search radius"), std::string::npos) << rows["Status"][0];
    EXPECT_TRUE(HasError(79)) << errors();
    EXPECT_EQ(rows["Status"][1], "fitted");
}

// EM61-MK2 mode 4 with three gates selected: the first fit on the target's row, two new rows
// with identifiers above the previous largest, all linked to the target's subset lines.
TEST_F(BatchCases, Mode4ExtraFitsBecomeNewTargets) {
    vexo::sim::Config sim = Config("em61mk2", 0, 0, 21, 20);
    sim.options = {{"coilsize", "1"}};
    vexo::sim::Target a, b;
    a.x = 5, a.y = 6;
    b.x = 5, b.y = 14;
    Simulate(sim, {a, b});
    Configure("em61mk2", {"FITFLAG=14"});
    vexo::fit::PickList picks = Picks(0.1, 0.1);
    picks.picks[1].id = "7";  // the largest identifier
    picks.picks[1].number = 7;
    ASSERT_EQ(Run(picks), 0) << errors();
    auto rows = Rows();
    ASSERT_EQ(rows["Target_ID"].size(), 6u);
    const std::vector<std::string> ids = {"1", "7", "8", "9", "10", "11"};
    const std::vector<std::string> link = {"1", "7", "1", "1", "7", "7"};
    const std::vector<std::string> gates = {"Lower1", "Lower1", "Lower2",
                                            "Lower3", "Lower2", "Lower3"};
    for (size_t r = 0; r < 6; ++r) {
        EXPECT_EQ(rows["Target_ID"][r], ids[r]) << r;
        EXPECT_EQ(rows["Index2SubsetVDB"][r], link[r]) << r;
        EXPECT_EQ(rows["ModelingChannels"][r], gates[r]) << r;
        EXPECT_EQ(rows["Status"][r], "fitted") << r;
    }
    EXPECT_EQ(Long("TARGETINDEX1"), 5);
}

// The profile through the pick is rebuilt around the fitted position when the fit moved the
// target by less than 0.7 search radii; a move of 0.8 search radii keeps it, without a message.
// Without "CHRONOLOGICAL" no profile line is written.
TEST_F(BatchCases, TheProfileFollowsASmallMoveOnly) {
    struct Move {
        double dx;
        int32_t chronological;
        bool recentred;
    };
    for (Move m : {Move{0.45, 1, true}, Move{1.2, 1, false}, Move{0.45, 0, false}}) {
        SCOPED_TRACE("pick " + std::to_string(m.dx) + " m off, CHRONOLOGICAL " +
                     std::to_string(m.chronological));
        Restart();
        TwoTargets({"CHRONOLOGICAL=" + std::to_string(m.chronological)});
        ASSERT_EQ(Run(Picks(m.dx, 0.0)), 0) << errors();
        EXPECT_FALSE(HasText("Model shifted out of scope")) << errors();
        auto rows = Rows();
        const double fx = Number(rows["Fit_X"][0]), fy = Number(rows["Fit_Y"][0]);
        EXPECT_NEAR(fx, 5.0, 0.05);
        auto subset = Load(path("site_targets_Targets.vdb"));
        ASSERT_EQ(subset.count("L1.1"), m.chronological ? 1u : 0u);
        if (!m.chronological) continue;
        const auto& px = subset["L1.1"]["X"].v;
        const auto& py = subset["L1.1"]["Y"].v;
        double toFit = 1e9;
        for (size_t i = 0; i < px.size(); ++i)
            toFit = std::min(toFit, std::hypot(px[i] - fx, py[i] - fy));
        if (m.recentred) {
            EXPECT_LT(toFit, 0.3);
        } else {
            EXPECT_GT(toFit, 0.7);
        }
    }
}

// The keys a non-interactive run writes: the line-break defaults, the mask channel, the subset
// database, the origin mode, the current target.
TEST_F(BatchCases, ARunWritesItsKeys) {
    TwoTargets();
    ASSERT_EQ(Run(Picks(0.1, 0.1)), 0) << errors();
    EXPECT_EQ(Long("NGAPS1"), 5);
    EXPECT_DOUBLE_EQ(Double("DEVANGLE1"), 1.570796326795);
    EXPECT_EQ(Long("INTERACTIVE"), 0);
    for (const char* k : {"ORIG", "ORIG1", "ORIG2"}) EXPECT_EQ(Long(k), 0) << k;
    EXPECT_EQ(Long("TARGETINDEX"), 1);
    char text[1040] = "";
    sGetString_INI(ini, "ORDILEX", "SUBSETVDB1", text, sizeof text);
    EXPECT_EQ(std::string(text), path("site_targets_Targets.vdb"));
    sGetString_INI(ini, "ORDILEX", "TARGETIDVAL", text, sizeof text);
    EXPECT_STREQ(text, "2");
    sGetString_INI(ini, "ORDILEX", "TARGETMASK1", text, sizeof text);
    EXPECT_STREQ(text, "Mask");
    sGetString_INI(ini, "ORDILEX", "EMCONSTANTS", text, sizeof text);
    EXPECT_NE(std::string(text).find("1X1 m"), std::string::npos) << text;
}

// A run that fails at target 3 (its anomaly polygon cannot be written) leaves targets 1 and 2
// stored and committed in both databases, and nothing of target 3.
TEST_F(BatchCases, ARunFailingAtATargetKeepsTheTargetsBefore) {
    vexo::sim::Config sim = Config("em61", 0, 0, 21, 30);
    vexo::sim::Target t[4];
    for (int i = 0; i < 4; ++i) t[i].x = 5, t[i].y = 4 + 7 * i;
    Simulate(sim, {t[0], t[1], t[2], t[3]});
    Configure("em61");
    std::filesystem::create_directories(path("plys/site_targets_Targets_3.ply"));
    EXPECT_EQ(Run(Picks(0.1, 0.1)), 1);
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
    auto rows = Rows();  // a fresh handle: what is committed
    EXPECT_EQ(rows["Status"][0], "fitted");
    EXPECT_EQ(rows["Status"][1], "fitted");
    EXPECT_EQ(rows["Fit_X"][2], "*");
    EXPECT_EQ(rows["Index2SubsetVDB"][2], "");
    auto subset = Load(path("site_targets_Targets.vdb"));
    EXPECT_TRUE(subset.count("D1") && subset.count("D2"));
    EXPECT_FALSE(subset.count("D3"));
}

// The analyst's exclusion polygon over part of a window: the samples inside it keep their
// measured values but go into the fit as dummies.
TEST_F(BatchCases, AnExclusionPolygonMasksTheFinalValues) {
    TwoTargets();
    std::filesystem::create_directories(path("plys"));
    h_ply ply = hCreat_PLY();
    h_vv px = doubles({5.5, 7, 7, 5.5}), py = doubles({4, 4, 8, 8});
    ASSERT_EQ(sAddPolygon_PLY(ply, px, py), 0);
    ASSERT_EQ(sSaveTable_PLY(ap, ply, path("plys/site_targets_Targets_1mask.ply").c_str()), 0);
    Destr_PLY(ply);
    ASSERT_EQ(Run(Picks(0.1, 0.1)), 0) << errors();
    auto d1 = Load(path("site_targets_Targets.vdb"))["D1"];
    size_t masked = 0, kept = 0;
    for (size_t i = 0; i < d1["X"].v.size(); ++i) {
        const bool inside = d1["X"].v[i] >= 5.5 && d1["Y"].v[i] >= 4 && d1["Y"].v[i] <= 8;
        EXPECT_NE(d1["Upper"].v[i], GS_R8DM);
        (inside ? masked : kept) += 1;
        EXPECT_EQ(d1["Upper_final"].v[i] == GS_R8DM, inside) << i;
    }
    EXPECT_GT(masked, 10u);
    EXPECT_GT(kept, 10u);
    EXPECT_EQ(Rows()["Status"][0], "fitted");
}

// The entry points' frame: a handle of 0 ends the call and releases the instance; a handle that
// is not the script's is described and releases nothing; an unset instance is an error.
TEST_F(BatchCases, TheEntryPointsFrame) {
    TwoTargets();
    int32_t zero = 0, bad = 999;
    EXPECT_EQ(iLaunchAddReviewBatch_DB_ODX(vxx, &zero, &zero, &zero, &zero, &zero), 1);
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
    TakeInstance();
    EXPECT_EQ(iLaunchAddReviewBatch_DB_ODX(vxx, &bad, &bad, &bad, &bad, &bad), 1);
    EXPECT_TRUE(HasText("DB: Site database handle")) << errors();
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 1);
    EXPECT_EQ(iLaunchEM61ArrayBatch_DB_ODX(vxx, nullptr, &bad, &bad, &bad, &bad), 1);
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 1);
}

// The array driver refuses a single coil (user error 54) and a workspace without EM61ARRAY; a
// mask channel or sensor channel that is not there is said with its name.
TEST_F(BatchCases, RefusalsNameWhatIsWrong) {
    struct Refusal {
        std::vector<std::string> overrides;
        bool array;
        std::string text;
        int32_t error;
    };
    const Refusal cases[] = {
        {{"NCOILS=1", "EM61ARRAY=1"}, true, "", 54},
        {{"NCOILS=3"}, true, "EM61ARRAY is not set", 0},
        {{"TARGETMASK=Selected"},
         false,
         "The mask channel is incorrectly set to \"Selected\". Program terminated.",
         0},
        {{"SENCHAN1=Lowr"}, false, "no channel \"Lowr\" (workspace key ORDILEX SENCHAN11)", 0},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.overrides.back());
        Restart();
        TwoTargets(c.overrides);
        EXPECT_EQ(Run(Picks(0.1, 0.1), c.array), 1);
        if (c.error) {
            EXPECT_TRUE(HasError(c.error)) << errors();
        }
        if (!c.text.empty()) {
            EXPECT_TRUE(HasText(c.text)) << errors();
        }
        EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
        EXPECT_EQ(Rows()["Status"][0], "not fitted");
    }
}

}  // namespace
