// Picking simulated sites of every sensor kind against their truth, the pick list as `vexo fit`
// reads it, and the target database the picks go into.
#include "tests/pick/pick_fixture.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "vexo/lib/fit_picks.h"
#include "vexo/lib/pick_site.h"
#include "vexo/lib/target_table.h"

namespace {

using vexo::pick::SiteRequest;

// One site per sensor kind is simulated, picked with a request that names just the kind, and
// scored against the fixture's truth. The checks are EXPECTs, so a kind that misses its limits
// does not keep the later ones from being measured.
TEST_F(PickTest, RecallOnSimulatedSitesOfEverySensorKind) {
    // Each site: 30 random targets (EM61 kinds ordnance-like and clutter-like) 3 m apart or more;
    // a pick finds a target within 1 m of it. Noise: 0.5 mV for the EM kinds, 0.1 nT on 50000 nT
    // with a 3 nT/m regional gradient for the magnetometer, whose small deep spheres (2 cm at
    // 1 m) stay below the noise more often.
    struct Case {
        const char* kind;
        double noise;
        std::vector<std::pair<const char*, const char*>> options;
        // With 30 targets a floor of 0.9 asks for 27 found, since 26 of 30 gives 0.867; the 0.8 of
        // the magnetometer asks for 24.
        double recall;       // floor
        size_t false_picks;  // ceiling
    };
    const std::vector<Case> cases = {
        {"em61", 0.5, {}, 0.9, 1},
        {"em61mk2", 0.5, {{"coilsize", "1"}}, 0.9, 1},
        {"em61array", 0.5, {}, 0.9, 1},
        {"em63", 0.5, {}, 0.9, 1},
        {"mag", 0.1, {{"background", "50000"}, {"gradeast", "3"}}, 0.8, 2},
    };
    for (const Case& c : cases) {
        vexo::sim::Config config = Config(c.kind, c.noise);
        // rfind from position 0 can match just at the start, so this is a prefix test: em61,
        // em61mk2 and em61array get "mixed", em63 and mag get "any".
        config.bodies = std::string(c.kind).rfind("em61", 0) == 0 ? "mixed" : "any";
        config.attitude = std::string(c.kind) != "mag" && std::string(c.kind) != "em63";
        for (const auto& [k, v] : c.options) config.options[k] = v;
        // The kind goes into the file name, so the five sites of this loop do not collide in the
        // folder they share.
        const std::string file = MakeSite(config, std::string(c.kind) + ".vdb");
        SiteRequest request;
        request.kind = c.kind;
        const auto result = vexo::pick::pick_site(Open(file), request);
        const auto score = vexo::pick::score_picks(result.peaks, TrueX(), TrueY(), 1.0);
        // The figures are printed before the checks and for passing kinds too, so the margin to
        // each limit can be read from the log.
        std::printf(
            "%-9s %s: %zu of %zu targets found (recall %.2f, floor %.2f), %zu false "
            "picks (at most %zu)\n",
            c.kind, result.measured.c_str(), score.found, score.targets, score.recall(), c.recall,
            score.false_picks(), c.false_picks);
        EXPECT_GE(score.recall(), c.recall) << c.kind;
        EXPECT_LE(score.false_picks(), c.false_picks) << c.kind;
    }
}

// One em63 site of 8 targets serves both halves: three ways of naming the channel that must pick
// it equally well, then requests that must fail with a telling message.
TEST_F(PickTest, ChannelsAreNamedSummedOrRefused) {
    const std::string file = MakeSite(Config("em63", 0.5, 8));
    h_db db = Open(file);
    SiteRequest r;
    r.kind = "em63";
    for (const char* channel : {"", "EM63[0]", "EM63[0] + EM63[1]"}) {
        r.channel = channel;
        const auto out = vexo::pick::pick_site(db, r);
        const auto s = vexo::pick::score_picks(out.peaks, TrueX(), TrueY(), 1.0);
        EXPECT_GE(s.found, 7u) << channel;
        EXPECT_LE(s.false_picks(), 1u) << channel;
    }
    struct Bad {
        std::string kind, channel, polygon, expected;
    };
    std::ofstream(path("bad.ply")) << "polygon\n1 2\n3 x\n";
    const std::vector<Bad> bad = {
        {"em99", "", "", "unknown kind \"em99\" (kinds: mag, em61, em61mk2, em61array, em63)"},
        {"em63", "Lower1", "", "there is no channel \"Lower1\" (channels: "},
        {"em63", "EM63[40]", "", "\"EM63\" has 26 elements; element 40 does not exist"},
        {"em63", "EM63 +", "", "an empty channel name"},
        {"em63", "", path("bad.ply"), path("bad.ply") + ": line 3"},
        {"em63", "", path("none.ply"), path("none.ply") + ": the polygon file cannot be opened"},
    };
    for (const Bad& b : bad) {
        // The request is shared with the loop above, which leaves a channel sum in it, so all
        // three fields are set anew for each case.
        r.kind = b.kind, r.channel = b.channel, r.polygon = b.polygon;
        try {
            vexo::pick::pick_site(db, r);
            ADD_FAILURE() << "no error for " << b.expected;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(b.expected), std::string::npos) << e.what();
        }
    }
}

TEST_F(PickTest, PickListIsTheOneVexoFitReads) {
    std::vector<vexo::pick::Peak> peaks(3);
    // The digits go beyond the third decimal on purpose: 4812499.9996 has to carry into the whole
    // metres if it is rounded to 4812500.000. The last pair covers a negative and a short value.
    const double xy[3][2] = {{612301.23456, 4812510.5}, {612320.0004, 4812499.9996}, {-3.5, 7}};
    for (size_t i = 0; i < 3; ++i) {
        peaks[i].x = xy[i][0], peaks[i].y = xy[i][1];
        peaks[i].value = 40.0 / (i + 1), peaks[i].background = 0.25;
    }
    std::stringstream csv;
    vexo::pick::write_picks_csv(peaks, csv);
    // str() hands out a copy and leaves the read position alone, so read_picks below still starts
    // at the header.
    EXPECT_EQ(csv.str().substr(0, csv.str().find('\n')), "ID,X,Y,Mask,Peak,Background");
    const vexo::fit::PickList list = vexo::fit::read_picks(csv, "picks.csv");
    ASSERT_EQ(list.picks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list.picks[i].id, std::to_string(i + 1));
        EXPECT_EQ(list.picks[i].number, static_cast<int32_t>(i + 1));
        // Half a millimetre is the largest error that rounding to three decimals can cause;
        // 612301.23456 written as 612301.235 is off by 0.00044.
        EXPECT_NEAR(list.picks[i].x, xy[i][0], 5e-4);
        EXPECT_NEAR(list.picks[i].y, xy[i][1], 5e-4);
        EXPECT_EQ(list.picks[i].mask, 1);
    }
}

TEST_F(PickTest, TargetDatabaseHoldsThePicksForTheBatch) {
    vexo::sim::Config c = Config("em61mk2", 0.5, 6);
    c.options["coilsize"] = "1";
    h_db site = Open(MakeSite(c));
    SiteRequest r;
    r.kind = "em61mk2";
    const auto picked = vexo::pick::pick_site(site, r);
    // An ASSERT, because the loop below indexes six peaks.
    ASSERT_EQ(picked.peaks.size(), 6u);
    vexo::fit::TargetListPlan plan;
    plan.target_file = path("targets.vdb");
    plan.sensor_type = vexo::pick::sensor_type(site, *vexo::pick::find_kind("em61mk2"));
    EXPECT_EQ(plan.sensor_type, 12);  // the simulator's mode 4
    vexo::pick::write_target_db(ap, picked.peaks, "mV", site, plan);
    {
        // The enclosing block ends the table's life before the file is read as bytes and written
        // to a second time.
        vexo::targets::TargetTable t(ap, plan.target_file, "Targets", false);
        EXPECT_EQ(t.setting("CATEGORY"), "TARGET");
        EXPECT_EQ(t.setting("TYPE"), "EM61MKII4");
        ASSERT_EQ(t.rows(), 6);
        const auto x = t.numbers("X"), y = t.numbers("Y"), peak = t.numbers("Pick_Peak");
        const auto bg = t.numbers("Pick_Background"), mask = t.numbers("Mask");
        const auto id = t.texts("Target_ID");
        for (size_t i = 0; i < 6; ++i) {
            const auto& p = picked.peaks[i];
            EXPECT_NEAR(x[i], p.x, 1e-9);
            EXPECT_NEAR(y[i], p.y, 1e-9);
            EXPECT_DOUBLE_EQ(peak[i], p.value);
            EXPECT_DOUBLE_EQ(bg[i], p.background);
            EXPECT_EQ(mask[i], 1);
            EXPECT_EQ(id[i], std::to_string(i + 1));
        }
    }
    // A second run never writes over the first one's database.
    const std::string before = Read(plan.target_file);
    // The same plan names the same file, so this call must throw; the byte comparison after it
    // shows that the refusal left the content as it was.
    EXPECT_THROW(vexo::pick::write_target_db(ap, picked.peaks, "mV", site, plan),
                 vexo::fit::InputError);
    EXPECT_EQ(Read(plan.target_file), before);
}

}  // namespace
