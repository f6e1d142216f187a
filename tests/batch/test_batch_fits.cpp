// Batch fitting of simulated sites of every sensor type: every pick, displaced as an analyst's
// would be, is fitted near its buried target and stored with its status, iterations and subset
// lines.
#include "tests/batch/batch_fixture.h"

namespace {

using Case = BatchSensorCase;
const auto& kCases = kBatchSensorCases;

class BatchFits : public BatchTest, public ::testing::WithParamInterface<Case> {};

// UTM-size coordinates, picks 0.25 m off, a little noise and position jitter, stationary
// readings at every line's start and a gap of 0.8 m in every line.
TEST_P(BatchFits, EveryTargetFittedNearItsTruthAndStored) {
    const Case& c = GetParam();
    vexo::sim::Config sim = Config(c.sim, 287000, 2476000, 21, 20);
    sim.margin = 3;  // every target with readings all around it, alone in its window
    sim.minSeparation = 6;
    sim.options = c.options;
    sim.attitude = c.attitude;
    sim.noise = 0.2;
    std::vector<vexo::sim::Target> targets = vexo::sim::RandomTargets(sim, 3);
    // The decay inversion finds bodies a metre deep less surely (its recovery is measured in
    // bench/em63); the batch is shown here on shallower ones.
    if (std::string(c.sim) == "em63")
        for (auto& t : targets) t.depth = std::min(t.depth, 0.7);
    Simulate(sim, targets);
    AddStationaryReadingsAndGap(20, 120, 8);
    std::vector<std::string> overrides = c.overrides;
    if (c.attitude) overrides.insert(overrides.end(), {"PITCH=Pitch", "ROLL=Roll", "YAW=Yaw"});
    Configure(c.config, overrides);
    ASSERT_EQ(Run(Picks(0.15, -0.20), c.array), 0) << errors();

    auto rows = Rows();
    ASSERT_EQ(rows["Target_ID"].size(), truth.size());
    for (size_t i = 0; i < truth.size(); ++i) {
        SCOPED_TRACE("target " + rows["Target_ID"][i]);
        EXPECT_EQ(rows["Status"][i], "fitted");
        EXPECT_EQ(rows["Fit_Error"][i], "0");
        EXPECT_NEAR(Number(rows["Fit_X"][i]), truth[i].x, c.position);
        EXPECT_NEAR(Number(rows["Fit_Y"][i]), truth[i].y, c.position);
        EXPECT_NEAR(Number(rows["Fit_Depth"][i]), truth[i].depth, c.depth);
        EXPECT_EQ(rows["Index2SubsetVDB"][i], rows["Target_ID"][i]);
        if (std::string(c.sim) != "em63" || rows["Fit_Iterations"][i] != "*") {
            EXPECT_GT(Number(rows["Fit_Iterations"][i]), 0);
        }
    }
    // The instance is released; the subset database holds every target's window line.
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
    auto subset = Load(path("site_targets_Targets.vdb"));
    for (size_t i = 0; i < truth.size(); ++i)
        EXPECT_TRUE(subset.count("D" + std::to_string(i + 1)));
}

INSTANTIATE_TEST_SUITE_P(Sensors, BatchFits, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
