// The fitted-results dialog on batch-fitted simulated sites, driven offscreen through the dialog
// layer: the list of the group's selected targets and stepping through it, the comments kept
// across steps and refits, the display script's maps and picture, refits after polygon masking and
// after trend removal, reset and remove, prioritisation of the group, and the refusals.
#include "tests/review/review_fixture.h"

#include "dialogs/odxprioritize.h"
#include "ordilexutil/odxpolygon.h"

#include <QImage>

#include <cmath>
#include <filesystem>

namespace {

class FittedResults : public ReviewTest {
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
