// The fitted-results dialog on batch-fitted simulated sites, driven offscreen through the dialog
// layer: the list of the group's selected targets and stepping through it, the comments kept
// across steps and refits, the display script's maps and picture, refits after polygon masking and
// after trend removal, reset and remove, prioritisation of the group, and the refusals.
#include "tests/fitted/fitted_fixture.h"

#include "dialogs/odxprioritize.h"
#include "host/img.h"
#include "ordilexutil/odxpolygon.h"
#include "vexo/core/grid.h"
#include "vexo/core/grid_file.h"
#include "vexo/lib/dig_list.h"

#include <QImage>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>

namespace {

class FittedResults : public FittedTest {
protected:
    // An EM61 site of `bodies` (positions relative to the site's origin, metres), batch-fitted
    // from picks 0.1 m off them, as instance 1.
    void Site(std::vector<vexo::sim::Target> bodies, const std::vector<std::string>& overrides = {},
              double slope = 0) {
        vexo::sim::Config sim = Config("em61", 287000, 2476000, 41, 16);
        sim.lineSpacing = 0.25;
        sim.noise = 0.1;
        for (auto& b : bodies) b.x += sim.x0, b.y += sim.y0;
        Simulate(sim, bodies);
        if (slope != 0) AddTrend(slope);
        Configure("em61", overrides);
        ASSERT_EQ(Run(Picks(0.1, -0.1)), 0) << errors();
        sClearErrTo_AP(ap, 0);
        TakeInstance();  // the Add/Review window holds its instance while it is open
    }
    // A regional trend on both coils: `slope` mV per metre of x, from the site's origin.
    void AddTrend(double slope) {
        h_db db = Open(site);
        const DB_SYMB xc = hFindSymb_DB(db, "X", DB_SYMB_CHAN);
        for (DB_SYMB line : Symbols(db, DB_SYMB_LINE))
            for (const char* name : {"Upper", "Lower"}) {
                const DB_SYMB c = hFindSymb_DB(db, name, DB_SYMB_CHAN);
                std::vector<double> x = Series(db, line, xc).v, v = Series(db, line, c).v;
                for (size_t i = 0; i < v.size(); ++i) v[i] += slope * (x[i] - 287000);
                Write(db, line, c, v);
            }
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
    }
    // The dialog launched on target `id` (row `row`), as the Add/Review window launches it.
    std::unique_ptr<CFittedResults> Launch(const std::string& id = "1", int32_t row = 0) {
        auto dlg = std::make_unique<CFittedResults>(
            ap, static_cast<h_proj>(GetObj_VXX(vxx, "ProjectOBJ")), 0);
        dlg->SetUp(ResultsSetup(id, row));
        testing::internal::CaptureStderr();
        EXPECT_EQ(dlg->sLaunch(nullptr), 0);
        shown = testing::internal::GetCapturedStderr();
        return dlg;
    }
    // Runs `action` and keeps what the error tool showed.
    template <class F>
    std::string Shown(F action) {
        testing::internal::CaptureStderr();
        action();
        return shown = testing::internal::GetCapturedStderr();
    }
    std::string Field(CFittedResults& d, int id) { return d.GetDlgItemText(id).ToUtf8(); }
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const auto& b : TakeMessageBoxes_MFC()) out.push_back(b.text.ToUtf8());
        return out;
    }
    double Miss(size_t row, size_t body) {
        auto r = Rows();
        return std::hypot(Number(r["Fit_X"][row]) - truth[body].x,
                          Number(r["Fit_Y"][row]) - truth[body].y);
    }
    std::string shown;
};

vexo::sim::Target body(double x, double y, double depth, double b1 = 8) {
    vexo::sim::Target t;
    t.x = x, t.y = y, t.depth = depth;
    t.b[0] = b1, t.b[1] = b1 / 3, t.b[2] = b1 / 6;
    t.theta = 20;
    return t;
}

const std::vector<vexo::sim::Target> kThree = {body(3, 4, 0.5), body(5, 8, 0.6), body(7, 12, 0.5)};

}  // namespace

// The list, the fields and the keys of the current target; stepping saves the comments of the
// target left and stops at both ends with a message; the display script writes the maps and a
// picture of the target.
TEST_F(FittedResults, SteppingThroughTheListKeepsTheComments) {
    Site(kThree);
    auto dlg = Launch("2", 1);
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    auto* list = dlg->GetControl<CComboBox>(ODX_FR_TARGETID);
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_NEAR(Number(Field(*dlg, ODX_FR_X)), Number(Rows()["Fit_X"][1]), 0.0051) << "2 decimals";
    EXPECT_EQ(dlg->GetDlgItemText(ODX_FR_SOLIDANGLE_LABEL), CString(L"Inc'n,Azm:"));
    EXPECT_NEAR(Double("FIT_X1"), Number(Rows()["Fit_X"][1]), 0.006);
    EXPECT_EQ(Text("SUBSETLINE1"), "D2");
    EXPECT_EQ(Text("TARGETIDVALPLY1"), "2") << "an EM target's own identifier";
    char value[1040] = "";
    sGetString_INI(ini, "ODXDISPLAY", "PNG", value, sizeof value);
    ASSERT_TRUE(std::filesystem::exists(value)) << "the display's picture";
    EXPECT_GT(QImage(value).width(), 600);
    EXPECT_TRUE(std::filesystem::exists(Text("GRID1"))) << "the grid the trend removal reads";

    const std::string long1000(1000, 'c');
    dlg->SetDlgItemText(ODX_FR_COMMENTS, CString::FromUtf8("needs a second look"));
    dlg->SetDlgItemText(ODX_FR_COMMENTS2, CString::FromUtf8(long1000));
    TakeMessageBoxes_MFC();
    drive::Spin(*dlg, ODX_FR_SPIN, true);  // the next target
    EXPECT_EQ(list->GetCurSel(), 2);
    EXPECT_EQ(Text("TARGETIDVAL1"), "3");
    EXPECT_EQ(Rows()["Comments"][1], "needs a second look");
    EXPECT_EQ(Rows()["Comments_2"][1], long1000);
    drive::Spin(*dlg, ODX_FR_SPIN, true);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Reached the bottom of the target list."}));
    EXPECT_EQ(list->GetCurSel(), 2);
    drive::Spin(*dlg, ODX_FR_SPIN, false);
    drive::Spin(*dlg, ODX_FR_SPIN, false);
    drive::Spin(*dlg, ODX_FR_SPIN, false);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Reached the top of the target list."}));
    EXPECT_EQ(list->GetCurSel(), 0);
    EXPECT_EQ(Field(*dlg, ODX_FR_COMMENTS2), "") << "target 1 has its own comments";

    // A 1000-byte comment survives a refit of its target.
    list->SetCurSel(1);
    dlg->OnSelchangeCbtrgid();
    EXPECT_EQ(Field(*dlg, ODX_FR_COMMENTS2), long1000);
    Shown([&] { drive::Click(*dlg, ODX_FR_REFIT); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    EXPECT_EQ(Rows()["Comments_2"][1], long1000);
    dlg->DestroyWindow();
}

// A second body inside the target's window pulls its batch fit off; a polygon drawn around the
// second body with "Inside" masks its readings (they become dummies of the final data, the
// measured data stay), and the refit moves onto the target.
TEST_F(FittedResults, RefitAfterPolygonMaskingMovesTowardTheTruth) {
    Site({body(5, 8, 0.5), body(5.2, 9.4, 0.4, 6)});
    auto dlg = Launch("1", 0);
    const double before = Miss(0, 0);
    sSetString_INI(ini, "ODXPOLYGON", "VERTICES",
                   "287004.2 2476008.8; 287006.2 2476008.8; 287006.2 2476010; 287004.2 2476010");
    drive::Click(*dlg, ODX_FR_INSIDE);
    Shown([&] { drive::Click(*dlg, ODX_FR_POLYGON); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    EXPECT_EQ(Text("POLYDUMMY1"), "INSIDE");
    EXPECT_TRUE(std::filesystem::exists(Text("POLYGONSTEM1") + "mask.ply"));
    EXPECT_LT(Miss(0, 0), before / 2) << "from " << before << " m";
    const SiteData lines = Load(Text("SUBSETVDB1"), "D1");
    const LineSeries& d1 = lines.at("D1");
    size_t masked = 0;
    for (size_t i = 0; i < d1.at("Y").v.size(); ++i) {
        const double x = d1.at("X").v[i], y = d1.at("Y").v[i];
        const bool inside = y >= 2476008.8 && x >= 287004.2 && x <= 287006.2;
        masked += d1.at("Upper_final").v[i] == GS_R8DM;
        EXPECT_EQ(d1.at("Upper_final").v[i] == GS_R8DM, inside) << "sample " << i;
        EXPECT_NE(d1.at("Upper").v[i], GS_R8DM) << "the measured data stay";
    }
    EXPECT_GT(masked, 20u);

    // Reset: the measured data are the final data again, the polygon goes.
    Shown([&] { drive::Click(*dlg, ODX_FR_RESET); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    const SiteData reset = Load(Text("SUBSETVDB1"), "D1");
    EXPECT_EQ(reset.at("D1").at("Upper_final").v, reset.at("D1").at("Upper").v);
    EXPECT_FALSE(std::filesystem::exists(Text("POLYGONSTEM1") + "mask.ply"));
    dlg->DestroyWindow();
}

// A regional trend across the site pulls the fit off; removing a trend of order 0 subtracts a
// constant (the data before it kept in "_Upper_final"), one of order 1 the plane, and the refit
// moves onto the target.
TEST_F(FittedResults, RefitAfterTrendRemovalMovesTowardTheTruth) {
    Site({body(5, 8, 0.7, 4)}, {}, 2.0);
    auto dlg = Launch("1", 0);
    const double before = Miss(0, 0);
    int order = 0;
    SetDialogDriver_MFC([&](CDialog& d) {
        if (d.Template().id != 3020) return;
        EXPECT_EQ(d.GetControl<CComboBox>(ODX_IDC_TRENDORDER)->GetCount(), 4);
        drive::Select(d, ODX_IDC_TRENDORDER, order);
        drive::Click(d, IDOK);
    });
    const std::vector<double> raw = Load(Text("SUBSETVDB1"), "D1").at("D1").at("Upper_final").v;
    Shown([&] { drive::Click(*dlg, ODX_FR_RMVTREND); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    const LineSeries flat = Load(Text("SUBSETVDB1"), "D1").at("D1");
    ASSERT_EQ(flat.at("_Upper_final").v, raw) << "the data before the removal";
    for (size_t i = 1; i < raw.size(); ++i)
        ASSERT_NEAR(raw[i] - flat.at("Upper_final").v[i], raw[0] - flat.at("Upper_final").v[0],
                    1e-4)
            << "order 0: one constant (the grids hold single precision)";
    order = 1;
    Shown([&] { drive::Click(*dlg, ODX_FR_RMVTREND); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    EXPECT_LT(Miss(0, 0), 0.06) << "from " << before << " m";
    EXPECT_GT(before, 0.15);
    dlg->DestroyWindow();
}

// Remove takes the target's row and its subset lines and nothing else; an interactive run asks
// first, and No keeps everything.
TEST_F(FittedResults, RemoveTakesTheTargetAndItsSubsetLinesOnly) {
    Site(kThree);
    auto dlg = Launch("2", 1);
    const SiteData subsetBefore = Load(Text("SUBSETVDB1"));
    SetInteractive_VXX(vxx, 1);
    answer = GUI_ANSWER_NO;
    const std::string targets = Digest(target);
    Shown([&] { drive::Click(*dlg, ODX_FR_REMOVE); });
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Remove target 2 and its subset data from the databases?");
    EXPECT_EQ(Digest(target), targets);
    SetInteractive_VXX(vxx, 0);
    auto before = Rows();
    Shown([&] { drive::Click(*dlg, ODX_FR_REMOVE); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    EXPECT_EQ(questions.size(), 1u) << "a run without a user goes on";
    auto after = Rows();
    for (const auto& [column, values] : before) {
        if (column == "Status") continue;
        EXPECT_EQ(after[column], (std::vector<std::string>{values[0], values[2]})) << column;
    }
    SiteData subsetAfter = Load(Text("SUBSETVDB1"));
    EXPECT_FALSE(subsetAfter.count("D2"));
    EXPECT_TRUE(subsetBefore.count("D2"));
    for (const char* line : {"D1", "D3"})
        for (const auto& [chan, series] : subsetBefore.at(line))
            EXPECT_EQ(subsetAfter.at(line).at(chan).v, series.v) << line << " " << chan;
    auto* list = dlg->GetControl<CComboBox>(ODX_FR_TARGETID);
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(dlg->m_strCurID, "3") << "the next target is shown";
    dlg->DestroyWindow();
}

// Prioritize orders the group's rows by the chosen channels (depth descending, then size
// ascending) as a stable sort of the rows does, and the list follows; the dig list ranked by the
// same channels (vexo diglist --rank) lists the targets in that order.
TEST_F(FittedResults, PrioritizeOrdersTheGroup) {
    Site({body(3, 4, 0.5, 8), body(5, 8, 0.7, 6), body(7, 12, 0.5, 4), body(3, 12, 0.7, 8)});
    auto dlg = Launch("1", 0);
    vexo::dig::Options ranked;
    ranked.names.target_file = target;
    ranked.rank = {vexo::dig::parse_rank_key("Fit_Depth:desc"),
                   vexo::dig::parse_rank_key("Fit_Size:asc")};
    std::vector<std::string> digOrder;
    for (const vexo::dig::Target& t : vexo::dig::read_dig_list(ap, ranked).targets) {
        ASSERT_TRUE(t.fitted) << t.values[1];
        digOrder.push_back(t.values[1]);
    }
    auto rows = Rows();
    std::vector<size_t> order(rows["Target_ID"].size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const double da = Number(rows["Fit_Depth"][a]), db = Number(rows["Fit_Depth"][b]);
        if (da != db) return da > db;
        return Number(rows["Fit_Size"][a]) < Number(rows["Fit_Size"][b]);
    });
    SetDialogDriver_MFC([](CDialog& d) {
        if (d.Template().id != 3027) return;
        auto* first = d.GetControl<CComboBox>(ODXSortChanId(0));
        auto* second = d.GetControl<CComboBox>(ODXSortChanId(1));
        drive::Select(d, ODXSortChanId(0), first->FindStringExact(-1, L"Fit_Depth"));
        drive::Click(d, ODXDescendId(0));
        drive::Select(d, ODXSortChanId(1), second->FindStringExact(-1, L"Fit_Size"));
        drive::Click(d, ODXAscendId(1));
        drive::Click(d, IDOK);
    });
    Shown([&] { drive::Click(*dlg, ODX_FR_PRIORITIZE); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    std::vector<std::string> expected;
    for (size_t i : order) expected.push_back(rows["Target_ID"][i]);
    EXPECT_EQ(Rows()["Target_ID"], expected);
    EXPECT_EQ(digOrder, expected) << "the dig list's order";
    EXPECT_EQ(dlg->m_ids, expected) << "the list in the new order";
    EXPECT_EQ(Text("SORTCHAN01"), "Fit_Depth");
    EXPECT_EQ(Long("ASCEND11"), 0);
    dlg->DestroyWindow();
}

// "Multiple targets" checked: the refit splits the target in the multiple-targets dialog; the
// members join the list and the title says the target is clustered.
TEST_F(FittedResults, AClusteredRefitOpensTheMultipleTargetsDialog) {
    Site({body(5.0, 8.0, 0.5, 8), body(5.7, 8.0, 0.55, 6)});
    sSetLong_INI(ini, "ORDILEX", "CLUSTERREFINE", 1);
    auto dlg = Launch("1", 0);
    SetDialogDriver_MFC([](CDialog& d) {
        if (d.Template().id != 3024) return;
        drive::Click(d, ODX_MT_TWO);
        drive::Click(d, ODX_MT_MODEL);
        drive::Click(d, IDOK);
    });
    drive::Click(*dlg, ODX_FR_MULTIPLE);
    Shown([&] { drive::Click(*dlg, ODX_FR_REFIT); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    EXPECT_EQ(dlg->m_ids, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(dlg->m_cluster.size, 2);
    const std::string title = dlg->GetWindowText().ToUtf8();
    EXPECT_NE(title.find("Mode: Clustered targets(Main)"), std::string::npos) << title;
    dlg->DestroyWindow();
}

// The refusals: no target database, a target group that is not there, a trend removal before a
// display, a trend order the grid cannot carry, a refit left with too few samples by its polygon,
// an unreadable polygon file. Each
// says why, leaves the target database as it was, and the dialog goes on working.
TEST_F(FittedResults, RefusalsLeaveTheDatabasesAsTheyWere) {
    Site(kThree);
    {
        const std::string name = Text("TARGETVDB1");
        sSetString_INI(ini, "ORDILEX", "TARGETVDB1", path("none.vdb").c_str());
        auto dlg = std::make_unique<CFittedResults>(
            ap, static_cast<h_proj>(GetObj_VXX(vxx, "ProjectOBJ")), 0);
        dlg->SetUp(ResultsSetup("1", 0));
        TakeMessageBoxes_MFC();
        EXPECT_NE(dlg->sLaunch(nullptr), 0);
        EXPECT_EQ(dlg->CloseCode(), ODX_FR_NO_TARGET_DB);
        EXPECT_EQ(Boxes().back(), "Error: Target Database name is empty!");
        dlg->DestroyWindow();
        sSetString_INI(ini, "ORDILEX", "TARGETVDB1", name.c_str());
    }
    {
        sSetString_INI(ini, "ORDILEX", "TARGETGROUP1", "Nowhere");
        auto dlg = Launch("1", 0);
        EXPECT_EQ(Boxes().front(), "Unable to locate target group.");
        EXPECT_EQ(dlg->CloseCode(), ODX_FR_CLOSED_CANCEL);
        dlg->DestroyWindow();
        sSetString_INI(ini, "ORDILEX", "TARGETGROUP1", "Targets");
    }
    auto dlg = Launch("1", 0);
    const std::string targets = Digest(target);
    sSetString_INI(ini, "ORDILEX", "GRID1", "");
    SetDialogDriver_MFC([](CDialog& d) {
        if (d.Template().id == 3020) drive::Click(d, IDOK);
    });
    TakeMessageBoxes_MFC();
    drive::Click(*dlg, ODX_FR_RMVTREND);
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"Please display the model prior to removing the trend."}));

    // A grid whose defined nodes lie on one row cannot carry a plane: refused, nothing changed.
    vexo::grid::Grid row(3, 3, 287000, 2476000, 1, 1);
    for (int c = 0; c < 3; ++c) row.at(c, 1) = float(c);
    vexo::grid::write_grid_file(row, path("row.grd"));
    sSetString_INI(ini, "ORDILEX", "GRID1", path("row.grd").c_str());
    const std::string subset = Digest(Text("SUBSETVDB1"));
    SetDialogDriver_MFC([](CDialog& d) {
        if (d.Template().id != 3020) return;
        drive::Select(d, ODX_IDC_TRENDORDER, 1);
        drive::Click(d, IDOK);
    });
    Shown([&] { drive::Click(*dlg, ODX_FR_RMVTREND); });
    EXPECT_NE(shown.find("a trend of order 1 (3 terms) cannot be fitted"), std::string::npos)
        << shown;
    EXPECT_EQ(Digest(Text("SUBSETVDB1")), subset);
    EXPECT_EQ(Digest(target), targets);

    // "Mask outside" around a corner of the window: four samples stay, too few to fit.
    sSetString_INI(
        ini, "ODXPOLYGON", "VERTICES",
        "287001.5 2476002.5; 287001.75 2476002.5; 287001.75 2476002.75; 287001.5 2476002.75");
    drive::Click(*dlg, ODX_FR_MASKOUTSIDE);
    Shown([&] { drive::Click(*dlg, ODX_FR_POLYGON); });
    EXPECT_NE(shown.find("not enough data points have been supplied"), std::string::npos) << shown;
    EXPECT_EQ(Digest(target), targets);

    // A polygon file that is not one.
    std::filesystem::remove(Text("POLYGONSTEM1") + "inside.ply");
    std::ofstream(Text("POLYGONSTEM1") + "mask.ply") << "polygon\n1 2\nthree four\n";
    Shown([&] { drive::Click(*dlg, ODX_FR_REFIT); });
    EXPECT_NE(shown.find("mask.ply"), std::string::npos) << shown;
    EXPECT_EQ(Digest(target), targets);

    // Still working: without the bad file the refit goes through.
    std::filesystem::remove(Text("POLYGONSTEM1") + "mask.ply");
    Shown([&] { drive::Click(*dlg, ODX_FR_REFIT); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    dlg->DestroyWindow();
}

// A magnetometer group: its one channel is shown, the polygon key is the cluster's main target,
// the refit works in the analysis' field, and a field below 1 nT refuses the refit and closes.
TEST_F(FittedResults, MagnetometerRefitNeedsTheField) {
    vexo::sim::Config sim = Config("mag", 287000, 2476000, 41, 16);
    sim.lineSpacing = 0.25;
    vexo::sim::Target t = body(5, 8, 0.6);
    t.model = vexo::sim::TargetModel::Sphere;
    t.x += sim.x0, t.y += sim.y0;
    Simulate(sim, {t});
    Configure("mag");
    ASSERT_EQ(Run(Picks(0.1, -0.1)), 0) << errors();
    TakeInstance();
    auto dlg = Launch("1", 0);
    EXPECT_EQ(dlg->GetControl<CComboBox>(ODX_FR_DISPLAYCHAN)->GetCount(), 1);
    EXPECT_FALSE(drive::IsShown(*dlg, ODX_FR_CHISQR)) << "no chi-square for magnetometers";
    EXPECT_EQ(Text("TARGETIDVALPLY1"), "1");
    Shown([&] { drive::Click(*dlg, ODX_FR_REFIT); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    EXPECT_LT(Miss(0, 0), 0.1);
    ODX_FITTEDRESULTS_SETUP weak = ResultsSetup("1", 0);
    weak.totalField = 0.5;
    dlg->SetUp(weak);
    TakeMessageBoxes_MFC();
    drive::Click(*dlg, ODX_FR_REFIT);
    EXPECT_EQ(Boxes().front(),
              "Unable to refit the Target, one of the geomagnetic field parameters "
              "is undefined.");
    EXPECT_EQ(dlg->CloseCode(), ODX_FR_CLOSED_CANCEL);
    dlg->DestroyWindow();
}

// An EM61-MK2 target fitted on two gates has a record per gate; choosing the other gate as the
// display channel makes its record the current target, and choosing it again does nothing.
TEST_F(FittedResults, TheDisplayChannelChoosesTheGatesRecord) {
    vexo::sim::Config sim = Config("em61mk2", 287000, 2476000, 41, 16);
    sim.lineSpacing = 0.25;
    sim.options = {{"coilsize", "1"}};
    vexo::sim::Target t = body(5, 8, 0.5);
    t.x += sim.x0, t.y += sim.y0;
    Simulate(sim, {t});
    Configure("em61mk2", {"FITFLAG=6"});
    ASSERT_EQ(Run(Picks(0.1, -0.1)), 0) << errors();
    TakeInstance();
    auto dlg = Launch("1", 0);
    auto* chans = dlg->GetControl<CComboBox>(ODX_FR_DISPLAYCHAN);
    ASSERT_EQ(chans->GetCount(), 2) << "the fitted gates";
    EXPECT_EQ(dlg->GetDlgItemText(ODX_FR_DISPLAYCHAN), CString(L"Lower1"));
    Shown([&] { drive::Select(*dlg, ODX_FR_DISPLAYCHAN, chans->FindStringExact(-1, L"Lower2")); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    EXPECT_EQ(dlg->m_strCurID, "2");
    EXPECT_EQ(Text("SENCHAN1"), "Lower2");
    EXPECT_EQ(Text("TARGETIDVAL1"), "2");
    TakeMessageBoxes_MFC();
    drive::Select(*dlg, ODX_FR_DISPLAYCHAN, chans->FindStringExact(-1, L"Lower2"));
    EXPECT_TRUE(TakeMessageBoxes_MFC().empty());
    EXPECT_EQ(dlg->m_strCurID, "2");
    dlg->DestroyWindow();
}

// Img/Pixel, Color and Grid Params change the display's cell, colour table and blanking, and the
// target is displayed again with them.
TEST_F(FittedResults, TheDisplayButtonsChangeTheGridding) {
    Site({body(5, 8, 0.5)});
    auto dlg = Launch("1", 0);
    auto grid_of = [&](double* dx, int32_t* blank) {
        h_img img = hCreatFile_IMG(ap, GS_DOUBLE, Text("GRID1").c_str(), 0);
        int32_t nx = 0, ny = 0;
        sGetInfo_IMG(img, &nx, &ny, nullptr, nullptr, dx, nullptr);
        *blank = 0;
        for (int32_t r = 0; r < ny; ++r)
            for (int32_t c = 0; c < nx; ++c) *blank += dGetValue_IMG(img, c, r) == GS_R8DM;
        Destr_IMG(img);
    };
    double dx = 0;
    int32_t blank = 0;
    sSetDouble_INI(ini, "ODXGRIDPIXEL", "CELL", 0.1);
    Shown([&] { drive::Click(*dlg, ODX_FR_IMGPIXEL); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    grid_of(&dx, &blank);
    EXPECT_NEAR(dx, 0.1, 1e-9);
    EXPECT_EQ(blank, 0);
    Shown([&] { drive::Click(*dlg, ODX_FR_IMGPIXEL); });  // without a value: half the cell
    grid_of(&dx, &blank);
    EXPECT_NEAR(dx, 0.05, 1e-9);

    sSetString_INI(ini, "ODXCOLOR", "TABLE", "grey");
    Shown([&] { drive::Click(*dlg, ODX_FR_COLOR); });
    char png[1040] = "";
    sGetString_INI(ini, "ODXDISPLAY", "PNG", png, sizeof png);
    const QImage picture(png);
    const QRgb centre = picture.pixel(picture.width() / 4, picture.height() / 3);
    EXPECT_EQ(qRed(centre), qGreen(centre));
    EXPECT_EQ(qGreen(centre), qBlue(centre)) << "a grey map";

    sSetDouble_INI(ini, "ODXGRIDPARAMS", "BLANK", 0.12);
    sSetDouble_INI(ini, "ODXGRIDPARAMS", "ZONING", 0);
    Shown([&] { drive::Click(*dlg, ODX_FR_GRIDPARAMS); });
    EXPECT_EQ(shown.find("rror"), std::string::npos) << shown;
    grid_of(&dx, &blank);
    EXPECT_GT(blank, 0) << "nodes beyond 0.12 m of every reading are blank";
    int32_t zoning = -1;
    sGetLong_INI(ini, "ODXDISPLAY", "ZONING", &zoning);
    EXPECT_EQ(zoning, 0);
    dlg->DestroyWindow();
}
