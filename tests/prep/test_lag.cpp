// Lag correction: positions move along the line's own path in the direction of travel, ends and
// lines without a path keep theirs, a dummy coordinate stops the correction with host error 20333
// and changes nothing; the entry point checks its arguments in order and does not end the script
// on a failed correction.
#include "frame/vxx_ordilex.h"
#include "host/ap.h"
#include "host/sys.h"
#include "host/vv.h"
#include "ordilexutil/odxlag.h"
#include "tests/frame/frame_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

h_vv make(int32_t type, const std::vector<double>& v) {
    h_vv vv = hCreat_VV(type, static_cast<int32_t>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) SetDE_VV(vv, static_cast<int32_t>(i), v[i]);
    return vv;
}

std::vector<double> values(h_vv vv) {
    std::vector<double> out;
    for (int32_t i = 0; i < Len_VV(vv); ++i) out.push_back(dGetE_VV(vv, i));
    return out;
}

std::vector<double> ramp(double from, double step, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(from + step * i);
    return v;
}

struct Line {
    h_ap ap = hCreat_AP("test", "1.0");
    h_vv x, y;
    Line(int32_t type, const std::vector<double>& xs, const std::vector<double>& ys)
        : x(make(type, xs)), y(make(type, ys)) {}
    ~Line() {
        Destr_VV(x);
        Destr_VV(y);
        DestrEx_AP(ap);
    }
};

// Expected positions: every sample moves by (dx, dy), except those listed as kept.
void expect_moved(const Line& l, const std::vector<double>& x0, const std::vector<double>& y0,
                  double dx, double dy, const std::vector<int>& kept, const char* what) {
    auto x = values(l.x), y = values(l.y);
    ASSERT_EQ(x.size(), x0.size()) << what;
    for (size_t i = 0; i < x.size(); ++i) {
        bool keep = std::find(kept.begin(), kept.end(), static_cast<int>(i)) != kept.end();
        EXPECT_NEAR(x[i], x0[i] + (keep ? 0 : dx), 1e-9) << what << " sample " << i;
        EXPECT_NEAR(y[i], y0[i] + (keep ? 0 : dy), 1e-9) << what << " sample " << i;
    }
}

TEST(LagCorrect, ShiftsAlongTheDirectionOfTravel) {
    const auto east = ramp(0, 1, 11), west = ramp(10, -1, 11), level = std::vector<double>(11, 5);
    // A line heading north with a small westward drift: the dominant direction is north.
    const double len = std::hypot(0.02, 1.0);
    const auto drift_x = ramp(0, -0.02, 11), north = ramp(100, 1, 11);
    struct Case {
        const char* what;
        int32_t type;
        std::vector<double> x, y;
        double d, dx, dy;
        std::vector<int> kept;  // samples whose shifted position lies beyond the line
    };
    const Case cases[] = {
        {"east", GS_DOUBLE, east, level, 0.5, 0.5, 0, {10}},
        {"west", GS_DOUBLE, west, level, 0.5, -0.5, 0, {10}},
        {"east in UTM coordinates", GS_DOUBLE, ramp(287000, 1, 11),
         std::vector<double>(11, 2476410), 0.5, 0.5, 0, {10}},
        {"east, lag backwards", GS_DOUBLE, east, level, -0.5, -0.5, 0, {0}},
        {"north with drift", GS_DOUBLE, drift_x, north, 0.5, -0.02 * 0.5 / len, 0.5 / len, {10}},
        {"no lag", GS_DOUBLE, east, level, 0, 0, 0, {}},
        {"32-bit integer positions", GS_LONG, ramp(0, 10, 11), std::vector<double>(11, 50), 5, 5,
         0, {10}},
    };
    for (const auto& c : cases) {
        Line l(c.type, c.x, c.y);
        ASSERT_EQ(sLagCorrect_VV(l.ap, l.x, l.y, c.d), 0) << c.what;
        expect_moved(l, c.x, c.y, c.dx, c.dy, c.kept, c.what);
        EXPECT_EQ(sNumErrors_AP(l.ap), 0) << c.what;
    }
}

TEST(LagCorrect, LinesWithoutAPathKeepTheirPositions) {
    // A line of two samples has a path: its one segment.
    Line two(GS_DOUBLE, {0, 2}, {0, 0});
    ASSERT_EQ(sLagCorrect_VV(two.ap, two.x, two.y, 0.25), 0);
    EXPECT_EQ(values(two.x), (std::vector<double>{0.25, 2}));
    const std::vector<std::vector<double>> still = {{3}, {3, 3, 3, 3}};
    for (const auto& xs : still) {
        Line l(GS_DOUBLE, xs, std::vector<double>(xs.size(), 7));
        ASSERT_EQ(sLagCorrect_VV(l.ap, l.x, l.y, 0.5), 0) << xs.size();
        EXPECT_EQ(values(l.x), xs);
        EXPECT_EQ(values(l.y), std::vector<double>(xs.size(), 7));
    }
}

TEST(LagCorrect, DummyCoordinateStopsWithError20333AndChangesNothing) {
    for (int which : {0, 1}) {
        std::vector<double> xs = ramp(0, 1, 6), ys(6, 2);
        (which ? ys : xs)[3] = GS_R8DM;
        Line l(GS_DOUBLE, xs, ys);
        EXPECT_EQ(sLagCorrect_VV(l.ap, l.x, l.y, 0.5), 1);
        EXPECT_EQ(values(l.x), xs);
        EXPECT_EQ(values(l.y), ys);
        ASSERT_EQ(sNumErrors_AP(l.ap), 1);
        EXPECT_EQ(lGetErrorNumber_AP(l.ap, 0, nullptr), 20333);
    }
}

TEST(OffsetAlongPath, GivesDistancesAndDummiesBeyondTheEnds) {
    Line l(GS_DOUBLE, {0, 3, 6}, {0, 4, 8});
    h_vv dist = hCreat_VV(GS_DOUBLE, 0), ox = hCreat_VV(GS_DOUBLE, 0), oy = hCreat_VV(GS_FLOAT, 0);
    ASSERT_EQ(sOffsetAlongPath_VV(l.ap, l.x, l.y, dist, 5, ox, oy), 0);
    EXPECT_EQ(values(dist), (std::vector<double>{0, 5, 10}));
    auto x = values(ox), y = values(oy);
    EXPECT_NEAR(x[0], 3, 1e-12);
    EXPECT_NEAR(y[1], 8, 1e-6);  // a single-precision output
    EXPECT_EQ(x[2], GS_R8DM);
    // An empty line gives one dummy in each output.
    Line empty(GS_DOUBLE, {}, {});
    ASSERT_EQ(sOffsetAlongPath_VV(empty.ap, empty.x, empty.y, nullptr, 1, ox, oy), 0);
    EXPECT_EQ(values(ox), std::vector<double>{GS_R8DM});
    EXPECT_EQ(values(oy), std::vector<double>{GS_R8DM});
    Destr_VV(dist);
    Destr_VV(ox);
    Destr_VV(oy);
}

TEST(LagCorrectEntry, ChecksArgumentsInOrderThenCorrectsWithoutEndingTheScript) {
    FrameFixture c;
    h_vv x = make(GS_DOUBLE, ramp(0, 1, 5)), y = make(GS_DOUBLE, std::vector<double>(5, 1));
    int32_t hx = c.add(x, VXX_RES_VV), hy = c.add(y, VXX_RES_VV), zero = 0;
    double d = 0.5, dummy = GS_R8DM;
    struct Case {
        int32_t *x, *y;
        double* d;
        const char* description;
    };
    const Case cases[] = {
        {nullptr, &hy, &d, "X VV handle"},   {&hx, nullptr, &d, "Y VV handle"},
        {&hx, &hy, &dummy, "Distance Value"}, {&zero, &hy, &d, "X VV Handle"},
        {&hx, &zero, &d, "Y VV Handle"},
    };
    for (const auto& k : cases) {
        sClearErrTo_AP(c.ap, 0);
        EXPECT_EQ(iLagCorrect_VV_ODX(c.vxx, k.x, k.y, k.d), 1) << k.description;
        EXPECT_NE(c.last_error().find(k.description), std::string::npos)
            << k.description << " / " << c.last_error();
    }
    // A bad argument ends the script call; a correction, done or failed, does not.
    FrameFixture ok;
    hx = ok.add(x, VXX_RES_VV);
    hy = ok.add(y, VXX_RES_VV);
    ASSERT_EQ(iLagCorrect_VV_ODX(ok.vxx, &hx, &hy, &d), 0) << ok.last_error();
    EXPECT_EQ(values(x), (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4}));
    SetDE_VV(y, 2, GS_R8DM);
    EXPECT_EQ(iLagCorrect_VV_ODX(ok.vxx, &hx, &hy, &d), 1);
    EXPECT_EQ(lGetErrorNumber_AP(ok.ap, 0, nullptr), 20333);
    EXPECT_FALSE(ok.terminated());
    // A null context is a programming error.
    int32_t asserts = lAssertCount_SYS();
    testing::internal::CaptureStderr();
    EXPECT_EQ(iLagCorrect_VV_ODX(nullptr, &hx, &hy, &d), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(lAssertCount_SYS(), asserts + 1);
    Destr_VV(x);
    Destr_VV(y);
}

}  // namespace
