// The simulator's EM63 kind: readings of the decay model in one array channel, the site database,
// errors, random bodies, and the recovery of its bodies through the module's EM63 fit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "em63/gates.h"
#include "em63/sensor.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"
#include "ordilexutil/em63fit.h"
#include "tests/simulate/sim_refusal.h"
#include "tools/simulate/fit_demo.h"
#include "tools/simulate/sensor_em63.h"
#include "tools/simulate/sensor_mag.h"
#include "tools/simulate/simulate.h"

namespace fs = std::filesystem;
using namespace vexo::sim;

namespace {

// Base configuration that the tests copy and adjust. Options are held as text, hence the
// conversion of the gate count. Noise and jitter keep Config's defaults here, so a test that
// depends on either sets it on its own copy.
Config em63Site(int gates) {
    Config c;
    c.kind = "em63";
    c.lineLength = 6;
    c.lines = 9;
    c.lineSpacing = 0.5;
    c.sampleInterval = 0.25;
    c.heading = 30;
    c.x0 = 100;
    c.y0 = 200;
    c.height = 0.4;
    c.options = {{"gates", std::to_string(gates)}};
    return c;
}

// One body of each class that the random draw knows. Each law is given as k, alpha, beta, gamma,
// the axial law first. The rod has axial k 40000 against 12000 and gamma 18, a strong and slow
// axial law; the plate has 3000 against 6000 and gamma 2.5, a stronger transverse law and a fast
// decay.
const Target kRod = EM63Target("R", 101.5, 203.0, 0.6, 30, 60, {40000, 0.5, 0.7, 18}, {12000, 0.5, 0.9, 9});
const Target kPlate = EM63Target("P", 103.5, 201.5, 0.35, 80, 120, {3000, 0.1, 1.3, 2.5}, {6000, 0.2, 1.2, 3});

// Noise-free readings are the two-dipole decay model of the bodies, summed, at the actual
// (jittered) reading positions and the gate times of the chosen table, G values per reading.
TEST(EM63SensorKind, ReadingsAreTheDecayModelOfTheBodies) {
    for (int G : {26, 27}) {
        SCOPED_TRACE(std::to_string(G) + " gates");
        Config c = em63Site(G);
        c.jitter = 0.03;
        const Site site = Simulate(c, {kRod, kPlate});
        EXPECT_EQ(site.channels, std::vector<std::string>{"EM63"});
        EXPECT_EQ(site.widths, std::vector<int>{G});
        EXPECT_EQ(site.settings.at("SENSOR"), "EM63");
        EXPECT_EQ(site.settings.at("GATES"), std::to_string(G));
        // Only the ends of the list of gate times are compared, since they are the same for the 26
        // and the 27 gate table. The comma in each piece makes the whole number match, so 0.185 or
        // 125 would fail.
        const std::string times = site.settings.at("GATES_MS");
        EXPECT_EQ(times.substr(0, 5), "0.18,");
        EXPECT_EQ(times.substr(times.size() - 3), ",25");
        for (const Line& line : site.lines) {
            const size_t n = line.readings.size();
            // One flat array per line holds G values for each reading. The sum starts at zero
            // because the bodies are added one after the other, while the second array receives a
            // single body's model at a time.
            std::vector<double> x(n), y(n), z(n), want(n * size_t(G), 0.0), one(n * size_t(G));
            for (size_t i = 0; i < n; ++i) {
                x[i] = line.readings[i].x;
                y[i] = line.readings[i].y;
                z[i] = line.readings[i].z;
            }
            for (const Target& t : {kRod, kPlate}) {
                em63::ForwardGates(em63::kEM63Sensor, EM63BodyOf(t), x.data(), y.data(), z.data(),
                                   int(n), em63::GateTimes(G), G, one.data());
                for (size_t k = 0; k < want.size(); ++k) want[k] += one[k];
            }
            // The sizes must agree before the loop indexes the recorded data by the length of the
            // expected one. The tolerance below is relative, so a value of 500 may differ by 5e-10
            // and an expected zero must be met exactly.
            ASSERT_EQ(line.data[0].size(), want.size());
            for (size_t k = 0; k < want.size(); ++k)
                ASSERT_NEAR(line.data[0][k], want[k], 1e-12 * std::fabs(want[k])) << line.name << " " << k;
        }
    }
}

TEST(EM63SensorKind, SiteDatabaseHoldsTheGateArray) {
    // The process number in the folder name keeps test processes that run at the same time from
    // writing the same database.
    const fs::path dir = fs::temp_directory_path() / ("vexo_sim_em63_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "em63.vdb").string();
    Config c = em63Site(27);
    c.noise = 0.1;
    const Site site = Simulate(c, {kRod});
    std::string error;
    ASSERT_EQ(WriteSiteDatabase(site, path, error), 0) << error;

    h_ap ap = hCreat_AP("test", "1");
    h_db db = hOpen_DB(ap, path.c_str(), "SUPER", "", DB_OPEN_READONLY);
    ASSERT_NE(db, nullptr);
    // Line names count from 1 and the vector of lines from 0, so L2 is compared with site.lines[1]
    // below.
    const DB_SYMB line = hFindSymb_DB(db, "L2", DB_SYMB_LINE), chan = hFindSymb_DB(db, "EM63", DB_SYMB_CHAN);
    ASSERT_NE(line, NULLSYMB);
    ASSERT_NE(chan, NULLSYMB);
    int32_t width = 0;
    ASSERT_EQ(sGetInfoSymb_DB(db, chan, DB_INFO_ARRAY_WIDTH, GS_LONG, &width), 0);
    EXPECT_EQ(width, 27);
    ASSERT_EQ(sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_NONE), 0);
    h_vv vv = hCreat_VV(GS_DOUBLE, 0);
    ASSERT_EQ(sReadData_DB(db, line, chan, vv, nullptr, nullptr), 0);
    // The vector counts values and lGetLength_DB counts rows: 25 readings of 27 gates would give
    // 675 and 25. The values are compared with the simulated ones for equality, noise included, so
    // the database must keep full doubles.
    ASSERT_EQ(size_t(Len_VV(vv)), site.lines[1].data[0].size());
    for (int32_t k = 0; k < Len_VV(vv); ++k) ASSERT_EQ(dGetE_VV(vv, k), site.lines[1].data[0][size_t(k)]);
    EXPECT_EQ(lGetLength_DB(db, line, chan), int32_t(site.lines[1].readings.size()));
    Destr_VV(vv);
    Destr_DB(db);
    DestrEx_AP(ap);
    fs::remove_all(dir);
}

TEST(EM63SensorKind, BadOptionsAndTargetsAreNamed) {
    // Returns a changed copy of the rod. Each case built with it breaks a single field and leaves
    // the rest valid, so the refusal can be pinned to that field.
    auto with = [](auto change) {
        Target t = kRod;
        change(t);
        return t;
    };
    // The messages are matched as substrings, so an entry may stop before the end of the full
    // text. The height is a column of its own because the last case is wrong in the site and not
    // in the target.
    struct Case {
        const char* gates;
        Target target;
        double height;
        const char* message;
    } cases[] = {
        {"25", kRod, 0.4, "option gates of sensor kind em63 must be 26 or 27"},
        {"26", with([](Target& t) { t.body.dip = 95; }), 0.4, "target R: dip must lie in [0, 90]"},
        {"26", with([](Target& t) { t.body.axial.alpha = 0; }), 0.4, "target R: alpha of the axial law (1) must be positive"},
        {"26", with([](Target& t) { t.body.transverse.gamma = -1; }), 0.4, "target R: gamma of the transverse law (2)"},
        {"26", with([](Target& t) { t.body.transverse.k = -5; }), 0.4, "target R: k of the transverse law (2) must not be negative"},
        {"26", with([](Target& t) { t.depth = 0; }), 0.4, "target R: depth must be positive"},
        {"26", MagTarget("R", 101, 202, 0.5, 0.05), 0.4, "target R is a magnetised sphere"},
        {"26", kRod, -0.1, "reading 1 of line L1 lies below the ground"},
    };
    for (const Case& k : cases) {
        // Built anew for each case, so that a bad gate count or height does not carry over into
        // the next one.
        Config c = em63Site(26);
        c.options["gates"] = k.gates;
        c.height = k.height;
        ExpectRefused(c, k.target, k.message);
    }
}

// Random bodies are either ordnance-like (axial law the stronger and slow) or scrap-like
// (transverse law the stronger, fast), and the same for a seed.
TEST(EM63SensorKind, RandomBodiesAreOrdnanceOrScrapLike) {
    // Forty lines at 0.5 m span 19.5 m, and with lines of 30 m this leaves room for twelve bodies
    // kept 2 m apart.
    Config c = em63Site(26);
    c.lineLength = 30;
    c.lines = 40;
    c.minSeparation = 2;
    const std::vector<Target> a = RandomTargets(c, 12), b = RandomTargets(c, 12);
    int ordnance = 0, scrap = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        const Target& t = a[k];
        ASSERT_EQ(t.model, TargetModel::DecayBody);
        EXPECT_NO_THROW(EM63BodyOf(t));
        EXPECT_EQ(TargetCsvRow(t), TargetCsvRow(b[k]));
        const em63::DecayLaw &l1 = t.body.axial, &l2 = t.body.transverse;
        // The two conditions exclude each other, as gamma cannot be both at least 8 and at most 5.
        // A sum of 12 therefore means that each body fell into exactly one class; the checks for
        // more than zero rule out a draw of one class only.
        if (l1.gamma >= 8 && l1.k >= 2 * l2.k && l1.beta <= 1) ++ordnance;
        if (l1.gamma <= 5 && l1.k <= 0.7 * l2.k && l1.beta >= 1) ++scrap;
    }
    EXPECT_EQ(ordnance + scrap, 12);
    EXPECT_GT(ordnance, 0);
    EXPECT_GT(scrap, 0);
}

// A rod and a plate on a site with position jitter and noise, fitted through the module's EM63
// fit by both methods from a pick 0.25 m off: position and depth within 3 cm, the axis within 5
// degrees, each law's gamma within 15 % and beta within 0.15.
TEST(EM63SensorKind, FitRecoversTheSimulatedBodies) {
    for (uint8_t method : {ODX_EM63_UBC, ODX_EM63_PELIDORAX}) {
        const int32_t G = method == ODX_EM63_UBC ? ODX_EM63_GATES_UBC : ODX_EM63_GATES_PELIDORAX;
        Config c = em63Site(G);
        // With heading 0 the lines run north and are spaced east, covering x 100 to 106 and y 200
        // to 208. The bodies lie about 4.5 m apart, so the 1.5 m window around one pick leaves the
        // other body outside.
        c.heading = 0;
        c.lineLength = 8;
        c.lines = 13;
        c.sampleInterval = 0.2;
        c.jitter = 0.02;
        c.noise = 0.05;
        const Target rod = EM63Target("R", 102, 202, 0.6, 30, 60, {40000, 0.5, 0.7, 18}, {12000, 0.5, 0.9, 9});
        const Target plate = EM63Target("P", 104, 206, 0.35, 80, 120, {3000, 0.1, 1.3, 2.5}, {6000, 0.2, 1.2, 3});
        const Site site = Simulate(c, {rod, plate});
        h_ap ap = hCreat_AP("test", "1");
        for (const Target& t : site.targets) {
            SCOPED_TRACE(t.id + (method == ODX_EM63_UBC ? " UBC" : " PELIDORAX"));
            // The window is centred on the displaced pick, not on the true position, with the same
            // offsets as the record's pick below. Both must change together.
            WindowData w = TakeWindow(site, t.x + 0.2, t.y - 0.15, 1.5, 0, -1);
            const int32_t n = int32_t(w.x.size());
            std::vector<double> model(size_t(n * G)), residual(size_t(n * G)), compacted(size_t(n * G));
            // The fit gets its scratch memory from the caller: 3 G + 3 values per reading, which
            // is 81 for 26 gates. The mask has one entry per reading, not one per gate.
            std::vector<double> workspace(size_t((3 * G + 3) * n));
            std::vector<int32_t> mask(static_cast<size_t>(n));
            const double settings[7] = {50, 50, 1, 1, 1.1, 5, 5};
            STRUCT_FITRECORD rec{};
            rec.pickX = t.x + 0.2;
            rec.pickY = t.y - 0.15;
            rec.pickZ = GS_R8DM;
            ASSERT_EQ(sFitEM63TargetDB_ODX(ap, n, 0, G, "EM63", w.x.data(), w.y.data(), w.z.data(),
                                           w.d1.data(), model.data(), residual.data(),
                                           workspace.data(), compacted.data(), mask.data(), settings,
                                           settings, &rec, method),
                      0);
            EXPECT_LT(std::hypot(rec.fitX - t.x, rec.fitY - t.y), 0.03);
            EXPECT_NEAR(rec.fitDepth, t.depth, 0.03);
            // The record keeps the azimuth in angle[0] and the dip in angle[1], while
            // AxisDirection takes the dip first, hence the swapped indices.
            EXPECT_LT(em63::AxisAngleDeg(em63::AxisDirection(t.body.dip, t.body.azimuth),
                                         em63::AxisDirection(rec.angle[1], rec.angle[0])), 5.0);
            const em63::DecayLaw* laws[2] = {&t.body.axial, &t.body.transverse};
            // Index 0 is the axial law and 1 the transverse. Gamma is held to a relative bound,
            // 2.7 for the rod's axial 18 but 0.375 for the plate's 2.5, and beta to an absolute
            // one.
            for (int d = 0; d < 2; ++d) {
                EXPECT_NEAR(rec.gamma[d], laws[d]->gamma, 0.15 * laws[d]->gamma) << d;
                EXPECT_NEAR(rec.b[d], laws[d]->beta, 0.15) << d;
            }
        }
        DestrEx_AP(ap);
    }
}

}  // namespace
