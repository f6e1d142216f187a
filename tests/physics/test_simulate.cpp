// The survey simulator: determinism, the responses it records, its files, and the recovery of
// simulated targets by the EM inversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"
#include "tools/simulate/em61_family.h"
#include "tools/simulate/fit_demo.h"
#include "tools/simulate/sensor_kind.h"
#include "tools/simulate/simulate.h"

namespace fs = std::filesystem;
using namespace vexo::sim;

namespace {

Config small(const std::string& kind) {
    Config c;
    c.kind = kind;
    c.lineLength = 6;
    c.lines = 7;
    c.lineSpacing = 0.5;
    c.sampleInterval = 0.2;
    c.heading = 30;
    c.x0 = 100;
    c.y0 = 200;
    return c;
}

struct TempDir {
    fs::path path;
    TempDir() {
        // Process number and test name together keep tests that run at the same time apart; the
        // removal that follows clears what an earlier process with the same number may have left.
        path = fs::temp_directory_path() / ("vexo_sim_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(Simulator, DeterministicForASeed) {
    for (const char* kind : {"em61", "em61mk2", "em61array"}) {
        Config c = small(kind);
        // Targets, noise, jitter and attitude are all switched on, so that repeatability is tested
        // with every one of these effects present.
        c.randomTargets = 2;
        c.noise = 0.5;
        c.jitter = 0.02;
        c.attitude = true;
        const Site a = Simulate(c, {}), b = Simulate(c, {});
        // Set only after a and b were simulated with the default seed; the inequalities below need
        // that default to differ from 2.
        c.seed = 2;
        const Site other = Simulate(c, {});
        ASSERT_EQ(a.lines.size(), b.lines.size());
        for (size_t l = 0; l < a.lines.size(); ++l) {
            // Compares the doubles exactly, without a tolerance: the same seed must give identical
            // values.
            EXPECT_EQ(a.lines[l].data, b.lines[l].data) << kind;
            EXPECT_EQ(a.lines[l].readings.size(), b.lines[l].readings.size());
        }
        EXPECT_NE(a.lines[0].data, other.lines[0].data) << kind;
        EXPECT_NE(a.targets[0].x, other.targets[0].x);
    }
}

// Noise-free, level: the recorded values are the forward model at the reading; the largest
// response lies over the target; MK2 gates decay by exp(-Δt/τ).
TEST(Simulator, RecordsTheForwardModelOfTheTargets) {
    Target t;
    t.id = "A";
    // The target lies 3 m along and 1.5 m to the right of the origin, which is halfway down the
    // middle line: about (102.80, 201.85).
    t.x = 100 + 3 * std::sin(30 * M_PI / 180) + 1.5 * std::cos(30 * M_PI / 180);
    t.y = 200 + 3 * std::cos(30 * M_PI / 180) - 1.5 * std::sin(30 * M_PI / 180);
    t.depth = 0.5;
    // Equal decay times on all axes make the whole response fall off as one exponential, which the
    // gate comparison further down depends on.
    t.tau[0] = t.tau[1] = t.tau[2] = 0.4;
    t.b[0] = t.b[1] = t.b[2] = 3;  // a sphere peaks straight above
    const Site em61 = Simulate(small("em61"), {t});
    double best = 0, bx = 0, by = 0;
    for (const Line& l : em61.lines)
        for (size_t i = 0; i < l.readings.size(); ++i)
            if (l.data[0][i] > best) best = l.data[0][i], bx = l.readings[i].x, by = l.readings[i].y;
    // The next reading along the line is 0.2 m away, so 0.15 m leaves no room for a peak that is
    // off by one sample.
    EXPECT_LT(std::hypot(bx - t.x, by - t.y), 0.15);
    EXPECT_GT(best, 0.0);

    const Site mk2 = Simulate(small("em61mk2"), {t});
    ASSERT_EQ(mk2.channels, (std::vector<std::string>{"Lower1", "Lower2", "Lower3", "Lower4"}));
    // The line that passes over the target.
    const Line& l = mk2.lines[3];
    for (size_t i = 0; i < l.readings.size(); ++i)
        for (int g = 1; g < 4; ++g) {
            // Gate 1 is the reference, so no absolute amplitude is needed. With a decay time of
            // 0.4 ms, a gate 0.4 ms later would hold exp(-1), about 37 % of it.
            const double want = std::exp(-(kMK2Gates[g].ms - kMK2Gates[0].ms) / 0.4);
            EXPECT_NEAR(l.data[size_t(g)][i], want * l.data[0][i], 1e-12 * std::fabs(l.data[0][i]));
        }
    // The lower coil of the EM61 and gate 1 of the MK2 use the same coil constants here.
    EXPECT_NEAR(em61.lines[3].data[1][5], l.data[0][5], 1e-9 * std::fabs(l.data[0][5]));
}

TEST(Simulator, TowedArrayLaysCoilsAcrossTheTow) {
    Config c = small("em61array");
    c.options["coils"] = "3";
    c.options["coilspacing"] = "0.8";
    const Site s = Simulate(c, {});
    const Line& l = s.lines[0];
    // Every position of the tow yields one reading per coil, stored side by side in coil order, so
    // the count is a multiple of 3 and the first three readings belong together.
    ASSERT_EQ(l.readings.size() % 3, 0u);
    EXPECT_EQ(l.readings[0].coil, 1);
    EXPECT_EQ(l.readings[2].coil, 3);
    // Coil 1 lies 0.8 m left of coil 2, coil 3 0.8 m right; heading 30°: right = (cos 30, -sin 30).
    EXPECT_NEAR(l.readings[2].x - l.readings[1].x, 0.8 * std::cos(M_PI / 6), 1e-12);
    // Right of a 30° heading also means south: -0.8 · 0.5 = -0.4 m.
    EXPECT_NEAR(l.readings[2].y - l.readings[1].y, -0.8 * std::sin(M_PI / 6), 1e-12);
    EXPECT_EQ(s.settings.at("NCOILS"), "3");
    c.options["coils"] = "1";
    EXPECT_THROW(Simulate(c, {}), std::invalid_argument);
    // Replaces the whole option map, so the refused coil count is gone and the exception can only
    // come from the unknown name.
    c.options = {{"coilz", "2"}};
    EXPECT_THROW(Simulate(c, {}), std::invalid_argument);
}

TEST(Simulator, TargetListRoundTripAndErrors) {
    TempDir dir;
    Config c = small("em61");
    const std::vector<Target> targets = RandomTargets(c, 3);
    const std::string csv = (dir.path / "t.csv").string();
    WriteTargetCsv(csv, targets);
    const std::vector<Target> back = ReadTargetCsv(csv);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2].id, "T3");
    // The tolerance allows for the rounding of numbers written as text.
    EXPECT_NEAR(back[1].x, targets[1].x, 1e-4);
    EXPECT_NEAR(back[1].tau[2], targets[1].tau[2], 1e-4);

    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {{"id,x\nA,1,2,0.5,5,1,1,0,0,zero\n", ":2: column 10: \"zero\" is not a number"},
               {"A,1,2\n", ":1: expected 10 or 13 columns"},
               {"# c\nA,1,2,0.5,5,1,1,0,0,0,1,1,0\n", ":2: decay times must be positive"}};
    for (const auto& b : bad) {
        // The temporary stream is destroyed at the end of this statement, so the text is on disk
        // before it is read; opening it also discards the previous case.
        std::ofstream(csv) << b.text;
        try {
            ReadTargetCsv(csv);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << b.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(csv + b.message), std::string::npos) << e.what();
        }
    }
}

TEST(Simulator, SiteDatabaseHoldsLinesChannelsAndSettings) {
    TempDir dir;
    Config c = small("em61array");
    // Attitude is what makes the Yaw channel checked below part of the site.
    c.attitude = true;
    c.randomTargets = 1;
    const Site s = Simulate(c, {});
    const std::string path = (dir.path / "site.vdb").string();
    std::string error;
    ASSERT_EQ(WriteSiteDatabase(s, path, error), 0) << error;
    EXPECT_EQ(WriteSiteDatabase(s, path, error), 1);  // never overwrites

    h_ap ap = hCreat_AP("test", "1");
    h_db db = hOpen_DB(ap, path.c_str(), "SUPER", "", DB_OPEN_READONLY);
    ASSERT_NE(db, nullptr);
    // Line names count from 1, so L0 must not exist and L4 corresponds to s.lines[3].
    EXPECT_EQ(hFindSymb_DB(db, "L0", DB_SYMB_LINE), NULLSYMB);
    const DB_SYMB line = hFindSymb_DB(db, "L4", DB_SYMB_LINE);
    const DB_SYMB upper = hFindSymb_DB(db, "Upper", DB_SYMB_CHAN);
    const DB_SYMB coil = hFindSymb_DB(db, "coil", DB_SYMB_CHAN);
    ASSERT_NE(line, NULLSYMB);
    ASSERT_NE(upper, NULLSYMB);
    ASSERT_NE(coil, NULLSYMB);
    EXPECT_NE(hFindSymb_DB(db, "Yaw", DB_SYMB_CHAN), NULLSYMB);
    EXPECT_EQ(sChanType_DB(db, coil), GS_LONG);
    // The channel is locked for reading before its data are fetched.
    ASSERT_EQ(sLockSymb_DB(db, upper, DB_LOCK_READONLY, DB_WAIT_NONE), 0);
    h_vv vv = hCreat_VV(GS_DOUBLE, 0);
    ASSERT_EQ(sReadData_DB(db, line, upper, vv, nullptr, nullptr), 0);
    ASSERT_EQ(size_t(Len_VV(vv)), s.lines[3].readings.size());
    // Equality is exact because the channel is read as doubles and must come back without any
    // loss.
    for (int32_t i = 0; i < Len_VV(vv); ++i) EXPECT_EQ(dGetE_VV(vv, i), s.lines[3].data[0][size_t(i)]);
    char value[64];
    sGetRegSymbSetting_DB(db, NULLSYMB, "NCOILS", value, sizeof value);
    EXPECT_STREQ(value, "3");
    // Released in reverse order of creation: the database was opened through the application
    // handle, which therefore goes last.
    Destr_VV(vv);
    Destr_DB(db);
    DestrEx_AP(ap);
}

// Random targets on level EM61 and EM61-MK2 sites, fitted from the drivers' start model: without
// noise every target comes back within 2 cm in position and depth; with noise of 1 mV within 5 cm.
TEST(Simulator, InversionRecoversSimulatedTargets) {
    struct Case {
        const char* kind;
        double noise, tolerance;  // mV, metres
    } cases[] = {{"em61", 0.0, 0.02}, {"em61mk2", 0.0, 0.02}, {"em61", 1.0, 0.05}};
    for (const auto& k : cases) {
        Config c;
        c.kind = k.kind;
        c.lineLength = 24;
        c.lines = 25;
        c.sampleInterval = 0.1;
        c.randomTargets = 6;
        // Keeps neighbours well away from the window taken around each target, so that their
        // responses hardly disturb its fit.
        c.minSeparation = 5;
        c.seed = 11;
        c.noise = k.noise;
        const Site s = Simulate(c, {});
        for (const Target& t : s.targets) {
            // The channel count tells the sensors apart: the EM61 has two, with the lower coil at
            // index 1, and the MK2 has four, with Lower1 at index 0. The window is placed at the
            // true position, so this tests the fit and not the finding of targets.
            WindowData w = TakeWindow(s, t.x, t.y, 1.5, 0, s.channels.size() == 2 ? 1 : 0);
            double p[9], chi2, coh;
            const int16_t status = FitWindow(s, w, s.channels.size() == 2 ? 3 : 2, p, chi2, coh);
            // Both codes are accepted here; whether the fit is good enough is decided by the
            // position and depth checks that follow.
            EXPECT_TRUE(status == 0 || status == 3) << status;
            // p[0] and p[1] are the fitted position and p[2] the depth; the other parameters are
            // not compared with the truth.
            EXPECT_LT(std::hypot(p[0] - t.x, p[1] - t.y), k.tolerance) << k.kind << " " << t.id;
            EXPECT_NEAR(p[2], t.depth, k.tolerance) << k.kind << " " << t.id;
        }
    }
}

}  // namespace
