// The heading of survey lines from their path: the heading of a step, straight, curved and
// turning paths against their closed forms, smoothing and dummies, the heading channel written
// into a site database (bin lines of the instance deleted, other binnings passed over), and the
// heading channel of a simulated EM61 survey used by an EM fit with attitude.
#include "ordilexutil/emfit.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxheading.h"
#include "ordilexutil/odxtargetid.h"
#include "wizard_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Heading of a path of positions with `passes` smoothing passes.
std::vector<double> heading_of(const std::vector<double>& x, const std::vector<double>& y,
                               int32_t passes) {
    h_vv vx = hCreat_VV(GS_DOUBLE, 0), vy = hCreat_VV(GS_DOUBLE, 0);
    h_vv vh = hCreat_VV(GS_DOUBLE, 0), work = hCreat_VV(GS_DOUBLE, 0);
    SetLn_VV(vx, int32_t(x.size()));
    SetLn_VV(vy, int32_t(y.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        SetDE_VV(vx, int32_t(i), x[i]);
        SetDE_VV(vy, int32_t(i), y[i]);
    }
    EXPECT_EQ(sODXPathHeading(vx, vy, vh, passes, work), 0);
    std::vector<double> h;
    for (int32_t i = 0; i < Len_VV(vh); ++i) h.push_back(dGetE_VV(vh, i));
    for (h_vv v : {vx, vy, vh, work}) Destr_VV(v);
    return h;
}

// The smallest difference of two headings, degrees.
double angle_diff(double a, double b) {
    double d = std::fmod(a - b + 540.0, 360.0) - 180.0;
    return std::fabs(d);
}

}  // namespace

TEST(Heading, StepsInEveryDirectionAndWithoutLength) {
    struct Case {
        double dx, dy, heading;
    };
    for (const Case& c : {Case{1, 0, 90}, Case{0, 1, 0}, Case{0, -1, 180}, Case{-1, 0, -90},
                          Case{-1, -0.1, -95.7106}, Case{0, 0, 90}, Case{-1, 1e-12, -90}})
        EXPECT_NEAR(dODXStepHeading(c.dx, c.dy), c.heading, 1e-4) << c.dx << ", " << c.dy;
    // The range is (-180, 180]: due south is 180, never -180.
    EXPECT_EQ(dODXStepHeading(-0.0, -1), 180.0);
}

TEST(Heading, StraightCurvedAndTurningPathsAgainstTheClosedForm) {
    // Straight, 30 degrees east of north: every sample, the first included.
    std::vector<double> x, y;
    for (int i = 0; i < 20; ++i) {
        x.push_back(500000 + 0.1 * i * std::sin(30 * kPi / 180));
        y.push_back(4100000 + 0.1 * i * std::cos(30 * kPi / 180));
    }
    for (double h : heading_of(x, y, 0)) EXPECT_NEAR(h, 30, 1e-6);
    // Curved: clockwise round a circle, position angle t from north; the chord from t1 to t2
    // heads (t1 + t2) / 2 + 90 degrees.
    x.clear();
    y.clear();
    const double R = 25, dt = 2.0;  // metres, degrees
    for (int i = 0; i < 60; ++i) {
        const double t = i * dt * kPi / 180;
        x.push_back(R * std::sin(t));
        y.push_back(R * std::cos(t));
    }
    std::vector<double> h = heading_of(x, y, 0);
    for (int i = 1; i < 60; ++i) {
        double expected = (i - 0.5) * dt + 90;
        if (expected > 180) expected -= 360;
        EXPECT_NEAR(h[i], expected, 1e-9) << i;
    }
    EXPECT_EQ(h[0], h[1]) << "the first sample repeats the second";
    // Turning: north, then east at the corner, then back south-west.
    x = {0, 0, 0, 1, 2, 1, 0};
    y = {0, 1, 2, 2, 2, 1, 0};
    h = heading_of(x, y, 0);
    const double expected[] = {0, 0, 0, 90, 90, -135, -135};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(h[i], expected[i], 1e-9) << i;
    // Two equal positions head 90 at the later one.
    EXPECT_EQ(heading_of({3, 3, 3}, {1, 1, 2}, 0)[1], 90);
}

TEST(Heading, SmoothingPassesAndMissingPositions) {
    // North at 0.1 m steps with a 5 cm zigzag across: the raw steps swing by about 27 degrees,
    // the smoothed path heads north within a few degrees.
    std::vector<double> x, y;
    for (int i = 0; i < 200; ++i) {
        x.push_back(i % 2 ? 0.025 : -0.025);
        y.push_back(0.1 * i);
    }
    double raw = 0, smooth = 0;
    const std::vector<double> h0 = heading_of(x, y, 0), h4 = heading_of(x, y, 4);
    for (int i = 10; i < 190; ++i) {
        raw = std::max(raw, std::fabs(h0[i]));
        smooth = std::max(smooth, std::fabs(h4[i]));
    }
    EXPECT_GT(raw, 25);
    EXPECT_LT(smooth, 3);
    // A straight path keeps its heading through the smoothing, ends included.
    for (double h : heading_of({0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, 3))
        EXPECT_NEAR(h, 45, 1e-9);
    // Without smoothing a missing position has no heading, nor has the step after it; with
    // smoothing the position is interpolated first and has one.
    const std::vector<double> px = {0, 0, 0, GS_R8DM, 0, 0, 0}, py = {0, 1, 2, 3, 4, 5, 6};
    const std::vector<double> none = heading_of(px, py, 0), some = heading_of(px, py, 2);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(none[i] == GS_R8DM, i == 3 || i == 4) << i;
        EXPECT_NEAR(some[i], 0, 1e-6) << i;
    }
    // Lengths that differ are refused; an empty line has an empty heading.
    h_vv a = hCreat_VV(GS_DOUBLE, 3), b = hCreat_VV(GS_DOUBLE, 2), c = hCreat_VV(GS_DOUBLE, 0);
    EXPECT_EQ(sODXPathHeading(a, b, c, 0, nullptr), 1);
    SetLn_VV(a, 0);
    SetLn_VV(b, 0);
    EXPECT_EQ(sODXPathHeading(a, b, c, 4, nullptr), 0);
    EXPECT_EQ(Len_VV(c), 0);
    for (h_vv v : {a, b, c}) Destr_VV(v);
}

TEST(Heading, LinePatterns) {
    EXPECT_TRUE(bODXMatchName("SortedLine_50_25_3_4", "SortedLine_50_25_*"));
    EXPECT_TRUE(bODXMatchName("sortedline_50_25_", "SortedLine_50_25_*"));
    EXPECT_FALSE(bODXMatchName("SortedLine_100_25_3_4", "SortedLine_50_25_*"));
    EXPECT_TRUE(bODXMatchName("SortedLine_100_25_3_4", "Sorted*"));
    EXPECT_FALSE(bODXMatchName("L10", "Sorted*"));
    EXPECT_TRUE(bODXMatchName("L10", "L?0"));
}

class HeadingDbTest : public WizardTest {
public:
    // Lines L1 (north), L2 (east, fiducial 10 + 0.5 i), a bin line of S = 5, A = 2.5 and one of
    // another binning, an old "Heading" channel.
    std::string MakeLines() {
        h_db db = fresh("lines.vdb");
        const DB_SYMB x = hNewSymb_DB(db, "X", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
        const DB_SYMB y = hNewSymb_DB(db, "Y", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
        const DB_SYMB old = hNewSymb_DB(db, "Heading", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
        sSetXYZChan_DB(db, 0, "X");
        sSetXYZChan_DB(db, 1, "Y");
        auto line = [&](const char* name, std::vector<double> xs, std::vector<double> ys,
                        double start) {
            const DB_SYMB l = hNewSymb_DB(db, name, DB_SYMB_LINE, DB_NEW_FAIL, DB_LINE_NORMAL);
            Write(db, l, x, xs, start, 0.5);
            Write(db, l, y, ys, start, 0.5);
            Write(db, l, old, std::vector<double>(xs.size(), 7.0));
        };
        line("L1", {0, 0, 0, 0}, {0, 1, 2, 3}, 0);
        line("L2", {0, 1, 2}, {5, 5, 5}, 10);
        line("SortedLine_50_25_3_4", {0, 1}, {0, 1}, 0);
        line("SortedLine_100_25_3_4", {0, 1}, {0, 1}, 0);
        EXPECT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
        return path("lines.vdb");
    }
    std::vector<double> Heading(h_db db, const char* line, double* start = nullptr) {
        const DB_SYMB l = hFindSymb_DB(db, line, DB_SYMB_LINE);
        const DB_SYMB h = hFindSymb_DB(db, "Heading", DB_SYMB_CHAN);
        if (l == NULLSYMB || h == NULLSYMB) return {};
        h_vv v = Temp(GS_DOUBLE);
        sLockSymb_DB(db, h, DB_LOCK_READONLY, DB_WAIT_NONE);
        double incr = 0;
        double s = 0;
        sReadData_DB(db, l, h, v, &s, &incr);
        sUnLockSymb_DB(db, h);
        if (start) *start = s;
        return values(v);
    }
};

TEST_F(HeadingDbTest, EveryOrdinaryLineGetsItsHeadingAndTheInstancesBinLinesGo) {
    const std::string file = MakeLines();
    h_db db = Open(file);
    ASSERT_EQ(sODXHeadingVDB(db, "Heading", 0, 5, 2.5), 0) << errors();
    Destr_DB(db);
    db = Open(file, DB_OPEN_READONLY);
    EXPECT_EQ(hFindSymb_DB(db, "SortedLine_50_25_3_4", DB_SYMB_LINE), NULLSYMB);
    EXPECT_NE(hFindSymb_DB(db, "SortedLine_100_25_3_4", DB_SYMB_LINE), NULLSYMB);
    EXPECT_TRUE(Heading(db, "SortedLine_100_25_3_4").empty()) << "another binning is passed over";
    EXPECT_EQ(Heading(db, "L1"), (std::vector<double>{0, 0, 0, 0})) << "the old values are gone";
    double start = 0;
    EXPECT_EQ(Heading(db, "L2", &start), (std::vector<double>{90, 90, 90}));
    EXPECT_EQ(start, 10) << "the fiducial of the line's X";
    const DB_SYMB x = hFindSymb_DB(db, "X", DB_SYMB_CHAN);
    EXPECT_EQ(Series(db, hFindSymb_DB(db, "L1", DB_SYMB_LINE), x).v,
              (std::vector<double>{0, 0, 0, 0}))
        << "positions unchanged";
    Destr_DB(db);
}

TEST_F(HeadingDbTest, NamesThatWouldLoseDataAreRefusedBeforeAnythingChanges) {
    const std::string file = MakeLines();
    const std::string before = Digest(file);
    h_db db = Open(file);
    for (const char* name : {"X", "y", "L2", "", "bad\tname"}) {
        sClearErrTo_AP(ap, 0);
        EXPECT_EQ(sODXHeadingVDB(db, name, 0, 5, 2.5), 1) << name;
        if (name[0]) {
            EXPECT_NE(errors().find("heading channel"), std::string::npos) << errors();
        }
    }
    Destr_DB(db);
    EXPECT_EQ(Digest(file), before);
}

TEST_F(HeadingDbTest, ALineWhoseXAndYDifferStopsTheRunAfterTheLinesBefore) {
    const std::string file = MakeLines();
    h_db db = Open(file);
    const DB_SYMB l2 = hFindSymb_DB(db, "L2", DB_SYMB_LINE);
    Write(db, l2, hFindSymb_DB(db, "Y", DB_SYMB_CHAN), {5, 5});
    sCommit_DB(db);
    EXPECT_EQ(sODXHeadingVDB(db, "Heading", 0, 5, 2.5), 1);
    EXPECT_EQ(last_error(), 10);
    EXPECT_NE(errors().find("SortedLine_50_25_*"), std::string::npos) << errors();
    Destr_DB(db);
    db = Open(file, DB_OPEN_READONLY);
    EXPECT_EQ(Heading(db, "L1").size(), 4u) << "the line before keeps its heading";
    EXPECT_TRUE(Heading(db, "L2").empty());
    Destr_DB(db);
}

// A simulated EM61 survey with attitude whose sensor heads along its lines: the heading from the
// path agrees with the recorded heading, and a fit that takes its yaw from it finds the target as
// the fit with the recorded heading does.
TEST_F(WizardTest, TheHeadingChannelServesAnEmFitWithAttitude) {
    vexo::sim::Config c = Config("em61", 500000, 4100000, 9, 12);
    c.heading = 30;
    c.attitude = true;
    c.attitudeSd = 0.2;
    c.jitter = 0.005;
    c.randomTargets = 0;
    c.options["coilsize"] = "1";
    vexo::sim::Target t;
    t.id = "T1";
    t.x = 500000 + 2.0 * std::cos(30 * kPi / 180) + 6 * std::sin(30 * kPi / 180);
    t.y = 4100000 - 2.0 * std::sin(30 * kPi / 180) + 6 * std::cos(30 * kPi / 180);
    t.depth = 0.5;
    t.theta = 30;
    t.phi = 60;
    vexo::sim::Site site = vexo::sim::Simulate(c, {t});
    const std::string file = path("em61.vdb");
    std::string error;
    ASSERT_EQ(vexo::sim::WriteSiteDatabase(site, file, error), 0) << error;

    h_db db = Open(file);
    ASSERT_EQ(sODXHeadingVDB(db, "Heading", 4, 10, 2), 0) << errors();
    // The readings around the target, with the recorded and the derived heading.
    std::vector<double> x, y, z, pitch, roll, yawRecorded, yawDerived, upper, lower;
    double worst = 0;
    for (DB_SYMB line : Symbols(db, DB_SYMB_LINE)) {
        auto read = [&](const char* name) {
            return Series(db, line, hFindSymb_DB(db, name, DB_SYMB_CHAN)).v;
        };
        const auto lx = read("X"), ly = read("Y"), lz = read("Z"), lp = read("Pitch"),
                   lr = read("Roll"), lyaw = read("Yaw"), lh = read("Heading"), lu = read("Upper"),
                   ll = read("Lower");
        for (size_t i = 0; i < lx.size(); ++i) {
            if (i >= 5 && i + 5 < lx.size()) worst = std::max(worst, angle_diff(lh[i], lyaw[i]));
            if (std::hypot(lx[i] - t.x, ly[i] - t.y) > 1.5) continue;
            x.push_back(lx[i]), y.push_back(ly[i]), z.push_back(lz[i]);
            pitch.push_back(lp[i]), roll.push_back(lr[i]);
            // The fit's yaw is the model angle of the heading (as the extraction turns it).
            yawRecorded.push_back(90 - lyaw[i]), yawDerived.push_back(90 - lh[i]);
            upper.push_back(lu[i]), lower.push_back(ll[i]);
        }
    }
    Destr_DB(db);
    EXPECT_LT(worst, 1.5) << "degrees between the derived and the recorded heading";
    const int32_t n = int32_t(x.size());
    ASSERT_GT(n, 50);
    auto fit = [&](const std::vector<double>& yaw) {
        STRUCT_FITRECORD r{};
        sClearFitStruct(&r);
        r.pickZ = GS_R8DM;
        std::strcpy(r.targetID, "T1");
        std::vector<double> m1(n), m2(n), work(6 * size_t(n));
        EXPECT_EQ(sKMTCEMFit_3D(ap, n, 0, x.data(), y.data(), z.data(), pitch.data(), roll.data(),
                                yaw.data(), upper.data(), lower.data(), m1.data(), m2.data(),
                                work.data(), 1, 1, &r, 1, nullptr, 3, 1.0),
                  0)
            << errors();
        return r;
    };
    const STRUCT_FITRECORD recorded = fit(yawRecorded), derived = fit(yawDerived);
    EXPECT_NEAR(derived.fitX, t.x, 0.01);
    EXPECT_NEAR(derived.fitY, t.y, 0.01);
    EXPECT_NEAR(derived.fitDepth, t.depth, 0.01);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(derived.b[k], recorded.b[k], 0.01 * recorded.b[k]) << k;
    // The heading matters to these coils (0.5 m by 1 m): a sensor taken as facing east misfits.
    const STRUCT_FITRECORD east = fit(std::vector<double>(size_t(n), 0.0));
    EXPECT_GT(std::fabs(east.b[1] - recorded.b[1]), 0.2 * recorded.b[1]);
}
