// Clusters in the batch: the picks that share a "Cluster" are fitted together (peeling, then the
// joint refinement), each with its own row and subset lines and the cluster in the line registry;
// a cluster of more than three is refused naming it; a cluster without data fails its targets
// and the rest of the batch goes on.
#include "ordilexutil/odxsubdb.h"
#include "tests/batch/batch_fixture.h"

namespace {

using vexo::sim::Target;

// An induced dipole (EM61 family) or a sphere (magnetometer) at (x, y), `depth` deep.
Target Dipole(double x, double y, double depth, double b1, double theta, double phi) {
    Target t;
    t.x = x, t.y = y, t.depth = depth;
    t.b[0] = b1, t.b[1] = 0.3 * b1, t.b[2] = 0.25 * b1;
    t.theta = theta, t.phi = phi;
    return t;
}
Target Sphere(double x, double y, double depth, double radius) {
    Target t;
    t.x = x, t.y = y, t.depth = depth;
    t.model = vexo::sim::TargetModel::Sphere;
    t.sphere.radius = radius;
    return t;
}

struct Case {
    const char* name;
    const char* kind;                            // of the simulator and the example configuration
    std::map<std::string, std::string> options;  // of the simulated sensor
    std::vector<std::string> overrides;          // of the configuration
    std::vector<Target> targets;
};

// A pair, a triple and a target alone 4 m from both: EM61-MK2 targets 0.5 to 0.65 m apart,
// magnetised spheres (whose anomalies are broader) 1 to 1.5 m apart.
const Case kCases[] = {
    {"em61mk2_modeD",
     "em61mk2",
     {{"coilsize", "1"}, {"mode", "D"}},
     {"SENSORTYPE=2", "SENCHAN0=Upper3", "SENCHAN1=Lower1", "SENCHAN2=Lower2", "SENCHAN3=Lower3",
      "SENCHAN4=", "FITFLAG=9", "PITCH=Pitch", "ROLL=Roll", "YAW=Yaw", "CHRONOLOGICAL=1"},
     {Dipole(4.0, 3.5, 0.45, 6, 30, 40), Dipole(4.6, 3.6, 0.5, 5, 60, -20),
      Dipole(3.7, 11.5, 0.45, 6, 10, 100), Dipole(4.3, 11.3, 0.5, 5, 45, 0),
      Dipole(4.0, 12.0, 0.45, 4, 70, 30), Dipole(4.0, 7.5, 0.5, 5, 20, 10)}},
    {"mag",
     "mag",
     {},
     {"MAGPOLISH=1"},
     {Sphere(3.5, 11.5, 0.6, 0.1), Sphere(4.5, 11.6, 0.65, 0.09), Sphere(3.25, 2.55, 0.6, 0.1),
      Sphere(4.75, 2.6, 0.5, 0.07), Sphere(4.0, 3.85, 0.7, 0.09), Sphere(4.0, 7.5, 0.6, 0.1)}},
};
const char* const kClusterOf[] = {"pair", "pair", "triple", "triple", "triple", ""};

class BatchClusters : public BatchTest, public ::testing::WithParamInterface<Case> {
protected:
    void SimulateCase(const Case& c) {
        vexo::sim::Config sim = Config(c.kind, 0, 0, 17, 15);
        sim.options = c.options;
        sim.attitude = !c.options.empty();  // the rectangular coil's heading matters sim.noise =
                                            // std::string(c.kind) == "mag" ? 0.5 : 0.2;
        Simulate(sim, c.targets);
        Configure(c.kind, c.overrides);
    }
    vexo::fit::PickList ClusterPicks() const {
        vexo::fit::PickList picks = Picks(0.1, -0.05);
        picks.has_cluster = true;
        for (size_t i = 0; i < picks.picks.size(); ++i) picks.picks[i].cluster = kClusterOf[i];
        return picks;
    }
};

TEST_P(BatchClusters, PairsAndTriplesAreFittedTogetherWithinTenCentimetres) {
    SimulateCase(GetParam());
    ASSERT_EQ(Run(ClusterPicks()), 0) << errors();
    auto rows = Rows();
    ASSERT_GE(rows["Target_ID"].size(), truth.size());
    for (size_t i = 0; i < truth.size(); ++i) {
        SCOPED_TRACE("target " + rows["Target_ID"][i]);
        EXPECT_EQ(rows["Status"][i], "fitted");
        EXPECT_EQ(rows["Cluster"][i], kClusterOf[i]);
        EXPECT_NEAR(Number(rows["Fit_X"][i]), truth[i].x, 0.1);
        EXPECT_NEAR(Number(rows["Fit_Y"][i]), truth[i].y, 0.1);
        EXPECT_NEAR(Number(rows["Fit_Depth"][i]), truth[i].depth, 0.1);
        EXPECT_EQ(rows["Index2SubsetVDB"][i], rows["Target_ID"][i]);
    }

    // The line registry: each member under its own identifier; the target alone has none.
    h_db subset = Open(path("site_targets_Targets.vdb"));
    const std::vector<std::vector<const char*>> clusters = {{"1", "2"}, {"3", "4", "5"}};
    for (const auto& members : clusters)
        for (size_t k = 0; k < members.size(); ++k) {
            SCOPED_TRACE(std::string("member ") + members[k]);
            ODX_CLUSTER got;
            ASSERT_EQ(sODXGetLineRegistry_DB(ap, subset, members[k], members[k], &got), 0);
            EXPECT_EQ(got.size, int32_t(members.size()));
            EXPECT_STREQ(got.main, members[0]);
            EXPECT_STREQ(got.major, members[0]);
            EXPECT_STREQ(got.minor1, members[1]);
            EXPECT_STREQ(got.minor2, members.size() > 2 ? members[2] : "");
            EXPECT_EQ(std::string(got.whoami), std::to_string(k + 1));
        }
    ODX_CLUSTER alone;
    ASSERT_EQ(sODXGetLineRegistry_DB(ap, subset, "6", "6", &alone), 0);
    EXPECT_EQ(alone.size, 0);
    Destr_DB(subset);

    // The triple's members share one window; each line holds its own model, and the residual is
    // the data less the sum of the three models.
    auto lines = Load(path("site_targets_Targets.vdb"));
    const std::string channel = std::string(GetParam().kind) == "mag" ? "Mag" : "Upper3";
    const auto& d3 = lines["D3"];
    ASSERT_TRUE(d3.count(channel + "_model"));
    const std::vector<double>& final_ = d3.at(channel + "_final").v;
    for (const char* other : {"D4", "D5"})
        EXPECT_EQ(lines[other].at(channel + "_final").v, final_) << other;
    EXPECT_NE(lines["D4"].at(channel + "_model").v, d3.at(channel + "_model").v);
    // Chronological data (the EM61-MK2 case): each member's profile runs through its own pick.
    if (lines.count("L3.1")) {
        for (const char* profile : {"L4.1", "L5.1"})
            EXPECT_NE(lines[profile].at("X").v, lines["L3.1"].at("X").v) << profile;
    } else {
        EXPECT_EQ(std::string(GetParam().kind), "mag");
    }
    for (size_t i = 0; i < final_.size(); ++i) {
        if (final_[i] == GS_R8DM) continue;
        double sum = d3.at(channel + "_residual").v[i];
        for (const char* member : {"D3", "D4", "D5"})
            sum += lines[member].at(channel + "_model").v[i];
        ASSERT_NEAR(sum, final_[i], 1e-9 * std::max(1.0, std::fabs(final_[i]))) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BatchClusters, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// More than three selected targets of one cluster end the run before any target, naming it.
TEST_F(BatchClusters, AClusterOfFourIsRefusedByName) {
    SimulateCase(kCases[0]);
    vexo::fit::PickList picks = ClusterPicks();
    for (size_t i = 0; i < 4; ++i) picks.picks[i].cluster = "north end";
    EXPECT_EQ(Run(picks), 1);
    EXPECT_NE(errors().find("the cluster \"north end\" has 4 selected targets (1, 2, 3, 4)"),
              std::string::npos)
        << errors();
    EXPECT_EQ(Rows()["Status"][5], "not fitted");
}

// A cluster whose members' windows hold too few samples for the joint fit: each member is
// reported failed, and the targets after it are fitted.
TEST_F(BatchClusters, AClusterWithTooFewSamplesFailsItsTargetsAndTheBatchGoesOn) {
    SimulateCase(kCases[0]);
    // Around the pair only the readings at y = 3.5 from x = 3 to 5.5 are left: six samples,
    // enough for the extraction (5) but fewer than the 9 parameters of one target.
    RemoveReadings(-1, 9, 1.5, 3.45);
    RemoveReadings(-1, 9, 3.55, 5.5);
    RemoveReadings(-1, 2.8, 3.4, 3.6);
    RemoveReadings(5.7, 9, 3.4, 3.6);
    ASSERT_EQ(Run(ClusterPicks()), 0) << errors();
    auto rows = Rows();
    for (size_t i : {0, 1}) {
        SCOPED_TRACE("target " + rows["Target_ID"][i]);
        EXPECT_NE(rows["Status"][i], "fitted");
        EXPECT_NE(rows["Fit_Error"][i], "0");
    }
    for (size_t i = 2; i < truth.size(); ++i) EXPECT_EQ(rows["Status"][i], "fitted") << i;
}

}  // namespace
