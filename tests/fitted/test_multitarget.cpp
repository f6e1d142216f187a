// The multiple-targets dialog on batch-fitted simulated sites: a pair and a triple fitted as one
// target by the batch are split into their members and fitted together, within 10 cm of the
// truth; the members' records, subset lines, polygons and the cluster's line registry are written;
// Cancel puts the target database back; one target only shows the stored record; View runs the
// display script with the row's keys.
#include "tests/fitted/fitted_fixture.h"

#include "ordilexutil/odxpolygon.h"

#include <cmath>
#include <filesystem>
#include <set>

namespace {

class MultiTarget : public FittedTest {
protected:
    // A site with one cluster of `bodies` (positions relative to the site's origin, metres), fitted
    // by the batch from one pick at the cluster's centre. Joint refinement on.
    void Cluster(const char* kind, std::vector<vexo::sim::Target> bodies,
                 const std::vector<std::string>& overrides = {}) {
        vexo::sim::Config sim = Config(kind, 287000, 2476000, 41, 16);
        if (std::string(kind) == "em61mk2") sim.options = {{"coilsize", "1"}};
        sim.lineSpacing = 0.25;
        sim.noise = std::string(kind) == "mag" ? 0.05 : 0.1;
        double cx = 0, cy = 0;
        for (auto& b : bodies) {
            b.x += sim.x0;
            b.y += sim.y0;
            cx += b.x / double(bodies.size());
            cy += b.y / double(bodies.size());
        }
        Simulate(sim, bodies);
        Configure(kind, overrides);
        sSetLong_INI(ini, "ORDILEX", "CLUSTERREFINE", 1);
        vexo::fit::PickList picks;
        vexo::fit::Pick p;
        p.number = 1;
        p.id = "1";
        p.x = cx + 0.05;
        p.y = cy - 0.05;
        picks.picks.push_back(p);
        ASSERT_EQ(Run(picks), 0) << errors();
        sClearErrTo_AP(ap, 0);
    }
    // Drives the dialog: T targets, Model, then `finish` (OK or Cancel).
    INT_PTR Model(CODXMultiTarget& dlg, int16_t T, int finish) {
        SetDialogDriver_MFC([&](CDialog& d) {
            if (d.Template().id != 3024) return;
            drive::Click(d, T == 3 ? ODX_MT_THREE : T == 2 ? ODX_MT_TWO : ODX_MT_ONE);
            drive::Click(d, ODX_MT_MODEL);
            rows.clear();
            for (int r = 0; r < 3; ++r)
                rows.push_back({d.GetDlgItemText(kODXMTId[r]).ToUtf8(),
                                d.GetDlgItemText(kODXMTX[r]).ToUtf8(),
                                d.GetDlgItemText(kODXMTY[r]).ToUtf8()});
            drive::Click(d, finish);
        });
        return dlg.DoModal();
    }
    // The body of the truth nearest to the record of `id`, and its distance (m).
    std::pair<size_t, double> Nearest(const std::string& id) {
        auto r = Rows();
        std::pair<size_t, double> best{truth.size(), 1e9};
        for (size_t i = 0; i < r["Target_ID"].size(); ++i)
            if (r["Target_ID"][i] == id)
                for (size_t t = 0; t < truth.size(); ++t) {
                    const double d = std::hypot(Number(r["Fit_X"][i]) - truth[t].x,
                                                Number(r["Fit_Y"][i]) - truth[t].y);
                    if (d < best.second) best = {t, d};
                }
        return best;
    }
    std::string Registry(const std::string& n, const std::string& key) {
        h_db db = Open(Text("SUBSETVDB1"), DB_OPEN_READONLY);
        char value[64] = "";
        sGetRegSymbSetting_DB(db, hFindSymb_DB(db, ("D" + n).c_str(), DB_SYMB_LINE), key.c_str(),
                              value, sizeof value);
        Destr_DB(db);
        return value;
    }
    std::vector<std::vector<std::string>> rows;
};

vexo::sim::Target body(double x, double y, double depth, double b1, double theta) {
    vexo::sim::Target t;
    t.x = x, t.y = y, t.depth = depth;
    t.b[0] = b1, t.b[1] = b1 / 3, t.b[2] = b1 / 6;
    t.theta = theta;
    return t;
}

vexo::sim::Target sphere(double x, double y, double depth, double radius) {
    vexo::sim::Target t;
    t.x = x, t.y = y, t.depth = depth;
    t.model = vexo::sim::TargetModel::Sphere;
    t.sphere.radius = radius;
    return t;
}

}  // namespace

// A pair 0.7 m apart and a triple, fitted by the batch as one target each: the dialog gives the
// members new identifiers above the group's largest, fits them together within 10 cm of their
// bodies, appends their rows and writes their subset lines, polygons and registries.
TEST_F(MultiTarget, PairAndTripleAreFittedWithin10cm) {
    struct Case {
        const char* what;
        const char* kind;
        std::vector<vexo::sim::Target> bodies;
    };
    const std::vector<Case> cases = {
        {"EM61 pair", "em61", {body(5.0, 8.0, 0.5, 8, 30), body(5.7, 8.0, 0.55, 6, 60)}},
        {"EM61 triple",
         "em61",
         {body(4.7, 7.7, 0.5, 8, 30), body(5.5, 7.8, 0.55, 6, 60), body(5.1, 8.6, 0.45, 5, 10)}},
        {"magnetometer pair", "mag", {sphere(5.0, 8.0, 0.5, 0.06), sphere(6.0, 8.2, 0.6, 0.07)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Cluster(c.kind, c.bodies);
        const int16_t T = int16_t(c.bodies.size());
        CODXMultiTarget dlg("Multiple targets");
        ASSERT_EQ(dlg.SetDefaults(ClusterSetup("1", 0)), 0) << errors();
        ASSERT_EQ(Model(dlg, T, IDOK), IDOK) << errors();
        EXPECT_EQ(sNumErrors_AP(ap), 0) << errors();
        ASSERT_EQ(dlg.NumTargets(), T);
        std::vector<std::string> expected = {"2", "3", "4"};
        std::set<size_t> bodies;
        for (int k = 0; k < T; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(std::string(dlg.RowID(k)), expected[size_t(k)]) << "new identifiers";
            EXPECT_EQ(rows[size_t(k)][0], expected[size_t(k)]) << "shown in row " << k + 1;
            const auto [nearest, miss] = Nearest(expected[size_t(k)]);
            EXPECT_LT(miss, 0.10);
            bodies.insert(nearest);
            EXPECT_EQ(Registry(expected[size_t(k)], "WHOAMI" + expected[size_t(k)]),
                      std::to_string(k + 1));
            EXPECT_EQ(Registry(expected[size_t(k)], "MAIN" + expected[size_t(k)]), "1");
            EXPECT_TRUE(Load(Text("SUBSETVDB1"), "D" + expected[size_t(k)])
                            .count("D" + expected[size_t(k)]));
        }
        // Members are distinct bodies.
        EXPECT_EQ(bodies.size(), size_t(T)) << "each member at a body of its own";
        EXPECT_EQ(Registry("1", "CLUSTERSIZE1"), std::to_string(T));
        EXPECT_EQ(Registry("1", "MAJOR1"), "2");
        EXPECT_EQ(Registry("1",
                           "MINOR1"
                           "1"),
                  "3");
        EXPECT_EQ(Rows()["Target_ID"].size(), size_t(1 + T)) << "the members' rows appended";
        // The members' anomaly polygons are the main target's.
        char main[ODX_PLY_NAME_SIZE], member[ODX_PLY_NAME_SIZE];
        sODXPolygonStem(ap, ini, site.c_str(), target.c_str(), "Targets", "1", main, sizeof main,
                        "test");
        sODXPolygonStem(ap, ini, site.c_str(), target.c_str(), "Targets", "2", member,
                        sizeof member, "test");
        EXPECT_EQ(std::filesystem::file_size(std::string(main) + ".ply"),
                  std::filesystem::file_size(std::string(member) + ".ply"));
    }
}

// An EM61-MK2 target fitted on two gates has two records; each gate's fit is split into the pair
// (four new rows), the members of both fits linked to the two members' subset lines.
TEST_F(MultiTarget, EachGateFitOfATargetIsSplit) {
    // Upright bodies 1.2 m apart. A lower-coil gate alone places the members of a pair less
    // closely than both coils of an EM61 do (the 10 cm of the test above): each gate's members
    // are checked to lie at bodies of their own.
    Cluster("em61mk2", {body(4.8, 8.0, 0.5, 8, 0), body(6.0, 8.0, 0.55, 6, 0)}, {"FITFLAG=6"});
    ASSERT_EQ(Rows()["Target_ID"], (std::vector<std::string>{"1", "2"})) << "a record per gate";
    CODXMultiTarget dlg;
    ASSERT_EQ(dlg.SetDefaults(ClusterSetup("1", 0)), 0) << errors();
    ASSERT_EQ(Model(dlg, 2, IDOK), IDOK) << errors();
    EXPECT_EQ(std::string(dlg.RowID(0)), "3");
    EXPECT_EQ(std::string(dlg.RowID(1)), "4");
    auto r = Rows();
    ASSERT_EQ(r["Target_ID"], (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(r["Index2SubsetVDB"], (std::vector<std::string>{"1", "1", "3", "4", "3", "4"}));
    EXPECT_EQ(r["ModelingChannels"][4], "Lower2");
    for (const auto& [a, b] : {std::pair{"3", "4"}, std::pair{"5", "6"}}) {
        EXPECT_NE(Nearest(a).first, Nearest(b).first) << a << " and " << b;
        EXPECT_LT(Nearest(a).second, 0.25) << a;
        EXPECT_LT(Nearest(b).second, 0.25) << b;
    }
    EXPECT_EQ(Registry("1", "MAJOR2"), "5") << "the second gate's cluster, on the main's line";
    EXPECT_EQ(Registry("4", "WHOAMI6"), "2");
}

// Cancel after Model leaves the target database as it was; a second Model of the same cluster
// reuses the members' identifiers; one target only shows the stored record.
TEST_F(MultiTarget, CancelRestoresAndOneTargetWritesNothing) {
    Cluster("em61", {body(5.0, 8.0, 0.5, 8, 30), body(5.7, 8.0, 0.55, 6, 60)});
    const std::string before = Digest(target);
    {
        CODXMultiTarget dlg;
        ASSERT_EQ(dlg.SetDefaults(ClusterSetup("1", 0)), 0);
        EXPECT_EQ(Model(dlg, 2, IDCANCEL), IDCANCEL);
    }
    EXPECT_EQ(Digest(target), before);
    {
        CODXMultiTarget dlg;
        ASSERT_EQ(dlg.SetDefaults(ClusterSetup("1", 0)), 0);
        EXPECT_EQ(Model(dlg, 2, IDOK), IDOK);
        EXPECT_EQ(std::string(dlg.RowID(0)), "2") << "the registry's member, not a new one";
    }
    EXPECT_EQ(Rows()["Target_ID"].size(), 3u);
    const std::string modelled = Digest(target);
    CODXMultiTarget dlg;
    ASSERT_EQ(dlg.SetDefaults(ClusterSetup("1", 0)), 0);
    EXPECT_EQ(Model(dlg, 1, IDOK), IDOK);
    EXPECT_EQ(Digest(target), modelled);
    EXPECT_EQ(rows[0][0], "2") << "the cluster's major member";
    EXPECT_EQ(rows[1][0], "");
}

// A missing subset line refuses the set-up; View without a row, or on an empty row, says so.
TEST_F(MultiTarget, SetUpAndViewRefusals) {
    Cluster("em61", {body(5.0, 8.0, 0.5, 8, 30)});
    CODXMultiTarget missing;
    EXPECT_EQ(missing.SetDefaults(ClusterSetup("7", 0)), 1);
    EXPECT_EQ(last_error(), 9);
    sClearErrTo_AP(ap, 0);

    CODXMultiTarget dlg;
    ASSERT_EQ(dlg.SetDefaults(ClusterSetup("1", 0)), 0);
    SetDialogDriver_MFC([&](CDialog& d) {
        TakeMessageBoxes_MFC();
        d.CheckRadioButton(kODXMTView[0], kODXMTView[2], kODXMTView[2]);
        drive::Click(d, ODX_MT_VIEW);
        for (int v : kODXMTView) d.CheckDlgButton(v, BST_UNCHECKED);
        drive::Click(d, ODX_MT_VIEW);
        auto boxes = TakeMessageBoxes_MFC();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, CString(L"Please select an existing target to view."));
        EXPECT_EQ(boxes[1].text, CString(L"Please select a target to view."));
        drive::Click(d, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

// Two targets where the data hold one, without the joint fit: the second member's fit fails, the
// failure is reported, nothing is written, and the dialog stays usable.
TEST_F(MultiTarget, ASecondFitThatFailsChangesNothing) {
    Cluster("em61", {body(5.0, 8.0, 0.5, 8, 30)});
    sSetLong_INI(ini, "ORDILEX", "CLUSTERREFINE", 0);
    const std::string targets = Digest(target), subsets = Digest(Text("SUBSETVDB1"));
    CODXMultiTarget dlg;
    ASSERT_EQ(dlg.SetDefaults(ClusterSetup("1", 0)), 0);
    std::string shown;
    SetDialogDriver_MFC([&](CDialog& d) {
        testing::internal::CaptureStderr();
        drive::Click(d, ODX_MT_TWO);
        drive::Click(d, ODX_MT_MODEL);
        shown = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(d.IsWindowVisible());
        EXPECT_EQ(d.GetDlgItemText(kODXMTId[1]), CString(L""));
        drive::Click(d, ODX_MT_ONE);
        drive::Click(d, ODX_MT_MODEL);
        EXPECT_EQ(d.GetDlgItemText(kODXMTId[0]), CString(L"1"));
        drive::Click(d, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_NE(shown.find("Fitting of target 3 "), std::string::npos) << shown;
    EXPECT_EQ(Digest(target), targets);
    EXPECT_EQ(Digest(Text("SUBSETVDB1")), subsets);
    EXPECT_EQ(dlg.NumTargets(), 1);
}
