// The batch on several worker threads gives what it gives on one: the same rows, identifiers and
// values in the target and subset databases, cell by cell, the same messages in the same order
// and the same workspace keys, on every sensor type, with targets that fail among those fitted
// and a cluster fitted together.
#include "tests/batch/batch_fixture.h"

namespace {

using Case = BatchSensorCase;

// What a run leaves: both databases, the messages, the keys it writes.
struct Outcome {
    int32_t rc = -1;
    std::string target, subset, messages, keys;
    std::map<std::string, std::vector<std::string>> rows;
};

class BatchParallel : public BatchTest, public ::testing::WithParamInterface<Case> {
protected:
    Outcome RunWith(const Case& c, const vexo::fit::PickList& picks, int threads) {
        // A fresh workspace and no databases of an earlier run.
        Destr_VXX(vxx);
        Destr_INI(ini);
        ini = hCreatMemory_INI();
        vxx = hCreat_VXX(ap, ini, 0);
        sClearErrTo_AP(ap, 0);
        siteDb.reset();
        for (const char* f : {"targets.vdb", "site_targets_Targets.vdb", "plys"})
            std::filesystem::remove_all(path(f));
        std::vector<std::string> overrides = c.overrides;
        // Mode 4 with three gates: two extra fits a target become targets of their own.
        if (std::string(c.name) == "em61mk2_mode4") overrides.push_back("FITFLAG=14");
        if (c.attitude) overrides.insert(overrides.end(), {"PITCH=Pitch", "ROLL=Roll", "YAW=Yaw"});
        Configure(c.config, overrides);
        sSetLong_INI(ini, "ORDILEX", "THREADS", threads);
        Outcome o;
        o.rc = Run(picks, c.array);
        char text[1024];
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
            if (sGetErrorText_AP(ap, i, text, sizeof text) == 0)
                o.messages += text + std::string("\n");
        for (const char* k : {"TARGETINDEX", "TARGETINDEX1", "TARGETIDVAL", "TARGETIDVAL1",
                              "TARGETIDVALPLY", "EMCONSTANTS", "INCLINATION1", "TOTALFIELD",
                              "SUBSETVDB1", "TARGETMASK", "ORIG1", "NUMORDILEXINSTANCES"}) {
            char v[512] = "(none)";
            sGetString_INI(ini, "ORDILEX", k, v, sizeof v);
            o.keys += std::string(k) + "=" + v + "\n";
        }
        siteDb.reset();
        o.target = Digest(target);
        o.subset = Digest(path("site_targets_Targets.vdb"));
        o.rows = Rows();
        return o;
    }
};

TEST_P(BatchParallel, SeveralThreadsGiveWhatOneGives) {
    const Case& c = GetParam();
    vexo::sim::Config sim = Config(c.sim, 287000, 2476000, 21, 24);
    sim.options = c.options;
    sim.attitude = c.attitude;
    sim.noise = 0.2;
    sim.randomTargets = 6;
    Simulate(sim);
    AddStationaryReadingsAndGap(20, 120, 8);
    vexo::fit::PickList picks = Picks(0.15, -0.2);
    // Among the fitted ones: a pick off the survey (no data, said and written unfitted), a pick
    // the mask leaves out, and the first target picked twice under one identifier (its subset
    // lines and polygon files written twice, in row order).
    vexo::fit::Pick off = picks.picks[1], masked = picks.picks[2], twice = picks.picks[0];
    off.x += 40, off.id = "50", off.number = 50;
    masked.id = "51", masked.number = 51, masked.mask = 0;
    twice.x += 0.05;
    picks.picks.insert(picks.picks.begin() + 2, off);
    picks.picks.insert(picks.picks.begin() + 4, masked);
    picks.picks.push_back(twice);
    picks.has_mask = true;
    // Two targets fitted together as a cluster, on the run's thread between the others (EM63 has
    // no cluster fit).
    if (std::string(c.sim) != "em63") {
        picks.has_cluster = true;
        picks.picks[5].cluster = picks.picks[6].cluster = "pair";
    }

    const Outcome one = RunWith(c, picks, 1);
    ASSERT_EQ(one.rc, 0) << one.messages;
    ASSERT_GE(one.rows.at("Target_ID").size(), picks.picks.size());
    EXPECT_EQ(one.rows.at("Status")[0], "fitted");
    EXPECT_NE(one.rows.at("Status")[2], "fitted");
    EXPECT_FALSE(one.messages.empty());
    for (int threads : {2, 5}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Outcome many = RunWith(c, picks, threads);
        EXPECT_EQ(many.rc, one.rc);
        EXPECT_EQ(many.target, one.target);
        EXPECT_EQ(many.subset, one.subset);
        EXPECT_EQ(many.rows, one.rows);  // the text channels too
        EXPECT_EQ(many.messages, one.messages);
        EXPECT_EQ(many.keys, one.keys);
    }
}

INSTANTIATE_TEST_SUITE_P(Sensors, BatchParallel, ::testing::ValuesIn(kBatchSensorCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
