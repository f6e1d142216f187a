// Target data extraction: the window of binned simulated sites of every sensor kind against a
// brute-force selection over the unbinned site, the nearest sample and the profile through it
// (breaks at a gap and at a turn), the statuses, thinning, the block layout, re-centring, the
// sample interval and direction, the step test, the reorder routines and the proximity copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "host/du.h"
#include "ordilexutil/odxbinsite.h"
#include "ordilexutil/odxextract.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "tests/binning/site_fixture.h"

namespace {

// The dummy double: it marks a missing value in the inputs and an undefined result in the
// expectations.
constexpr double D = GS_R8DM;
constexpr double kPi = 3.14159265358979323846;

// The routine gets bare pointers and no count, so both arrays must hold five values. A sample
// counts only if both its coordinates are present: in the fifth case (D, 0.3) is dropped along
// with (D, D), leaving x = 0, 0.2, 0.4 and an interval of 0.2.
TEST(Increments, IntervalAndDirectionOfFiveSamples) {
    struct Case {
        std::vector<double> x, y;
        int16_t status;
        double interval, direction;
    };
    const Case cases[] = {
        {{0, 0.1, 0.2, 0.3, 0.4}, {5, 5, 5, 5, 5}, 0, 0.1, 0},            // east
        {{2, 2, 2, 2, 2}, {0, 0.2, 0.4, 0.6, 0.8}, 0, 0.2, kPi / 2},      // north
        {{0.4, 0.3, 0.2, 0.1, 0}, {1, 1, 1, 1, 1}, 0, 0.1, kPi},          // west
        {{3, 3, 3, 3, 3}, {0.8, 0.6, 0.4, 0.2, 0}, 0, 0.2, 3 * kPi / 2},  // south
        {{0, D, 0.2, D, 0.4}, {0, D, 0, 0.3, 0}, 0, 0.2, 0},              // dummies left out
        {{D, D, 7, D, D}, {D, D, 1, D, D}, 1, D, 0},                      // one sample only
    };
    for (const Case& c : cases) {
        double interval = -1, direction = -1;
        EXPECT_EQ(sODXGetIncrements(&interval, &direction, c.x.data(), c.y.data()), c.status);
        // With a single usable sample there is no step to measure: the interval comes back as a
        // dummy, and the direction is left unchecked.
        if (c.status != 0) {
            EXPECT_EQ(interval, D);
            continue;
        }
        EXPECT_NEAR(interval, c.interval, 1e-12);
        EXPECT_NEAR(direction, c.direction, 1e-12);
    }
}

TEST(StepTest, GapsTurnsAndEastWestSteps) {
    struct Case {
        double reference, devangle, gap;
        double xNew, yNew, xPrev, yPrev;
        int16_t result;
    };
    const double a = 0.3;  // azimuth of the step from the new sample to the previous one
    // In the first case 5.6 is the same direction as -0.683, so the difference to 0.3 is 0.983 and
    // below the limit. In the fifth, 3.0 and 0.1 are 2.9 rad apart, yet sin 3.0 = 0.141 and sin
    // 0.1 = 0.100 differ by 0.041, under 0.05. In the sixth, sin 0.25 = 0.247 exceeds 0.1.
    const Case cases[] = {
        {5.6, kPi / 2, 1, 0, 0, std::cos(a), std::sin(a), 0},  // 0.98 rad across direction 0
        {0.3, 0.1, 0.5, 0, 0, std::cos(a), std::sin(a), 1},    // longer than the largest gap
        {kPi / 2, 0.5, 2, 0, 0, 1, 0, 1},                      // a turn by 90 degrees
        {3.0, 0.5, 2, 0, 0, std::cos(0.1), std::sin(0.1), 0},  // east-west: the sines agree
        {3.0, 0.05, 2, 0, 0, std::cos(0.1), std::sin(0.1), 0},
        {0.0, 0.1, 2, 0, 0, std::cos(0.25), std::sin(0.25), 1},  // east-west: sines differ
        {1.0, 0.1, 0.01, D, 0, 5, 5, 0},                         // a dummy coordinate
    };
    for (const Case& c : cases) {
        // The reference goes in by pointer and can be written, as the dummy case after the loop
        // shows, so each case works on its own copy.
        double reference = c.reference, length = 0, azimuth = 0;
        EXPECT_EQ(sODXStepTest(&length, &azimuth, &reference, c.devangle, c.gap, c.xNew, c.yNew,
                               c.xPrev, c.yPrev),
                  c.result)
            << c.reference << " " << c.devangle;
    }
    // The step from the new sample (0, 0) to the previous one (0, 1) points north, hence the
    // azimuth of pi/2 and the length of 1.
    double reference = D, length = 0, azimuth = 0;
    EXPECT_EQ(sODXStepTest(&length, &azimuth, &reference, 0.1, 2, 0, 0, 0, 1), 0);
    EXPECT_NEAR(reference, kPi / 2, 1e-12) << "a dummy reference takes the step's azimuth";
    EXPECT_NEAR(length, 1, 1e-12);
}

// With the order 2, 0, 3, 1 the new element 0 is the old element 2, so 10, 11, 12, 13 becomes 12,
// 10, 13, 11. The result replaces the last array; the one before it goes in uninitialised and
// needs the same length.
TEST(Reorder, ElementIBecomesOldElementIndexI) {
    h_vv order = hCreat_VV(GS_LONG, 4);
    const int32_t o[] = {2, 0, 3, 1};
    for (int32_t i = 0; i < 4; ++i) SetE_VV(order, i, &o[i]);
    h_vvv it = hCreat_VVV(order);
    double d[] = {10, 11, 12, 13}, ds[4];
    int32_t n[] = {7, 8, 9, 6}, ns[4];
    double rows[] = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}, rs[8];
    ASSERT_EQ(sODXReorderVectorVV(it, 4, ds, d), 0);
    ASSERT_EQ(sODXReorderVectorVV(it, 4, ns, n), 0);
    // The trailing 2 is the row width: whole pairs move together, so old row 2, which is {2, 2.5},
    // comes first.
    ASSERT_EQ(sODXReorderVectorVV(it, 4, rs, rows, 2), 0);
    EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{12, 10, 13, 11}));
    EXPECT_EQ(std::vector<int32_t>(n, n + 4), (std::vector<int32_t>{9, 7, 6, 8}));
    EXPECT_EQ(std::vector<double>(rows, rows + 8),
              (std::vector<double>{2, 2.5, 0, 0.5, 3, 3.5, 1, 1.5}));
    // Valid indices run from 0 to 3. The value is changed through the vector after the iterator
    // was made on it, and the iterator sees the change.
    const int32_t bad = 4;
    SetE_VV(order, 3, &bad);
    EXPECT_EQ(sODXReorderVectorVV(it, 4, ds, d), 1) << "an index outside the array";
    Destr_VVV(it);
    Destr_VV(order);
}

// Shared base of the extraction tests: LineOf writes a small database, Extract runs one extraction
// on it, and the results stay in window, profile and nearest for the test to read. The blocks live
// through several calls of one test, so reuse of an already filled block is exercised too.
class ExtractTest : public SiteTest {
public:
    // Freeing the blocks needs ap, which comes from the base fixture, so it has to happen before
    // the base class tears down.
    void TearDown() override {
        vODXFreeTargetBlock(ap, &window);
        vODXFreeTargetBlock(ap, &profile);
        SiteTest::TearDown();
    }

    // A database with one bin line holding samples at (x[k], y[k]), "Index" `index` (0, 1, ...
    // when empty), a channel "Mag" = 100 + k, and the current X and Y.
    std::string LineOf(const std::vector<double>& x, const std::vector<double>& y,
                       std::vector<double> index = {}, const std::string& name = "line.vdb") {
        // The callers that make a second database within one test give it another name or remove
        // the old file first.
        const std::string file = path(name);
        EXPECT_EQ(sCreat_DB(ap, file.c_str(), 10, 10, 30, 2, 0, "SUPER", "", 0, 0), 0);
        h_db db = Open(file);
        const DB_SYMB line = hNewSymb_DB(db, "SortedLine_30_5_0_0", DB_SYMB_LINE, DB_NEW_FAIL, 0);
        std::vector<double> mag(x.size());
        // Mag encodes the row, 100 for row 0 and 107 for row 7, so a data value alone tells which
        // sample it was taken from.
        std::iota(mag.begin(), mag.end(), 100.0);
        if (index.empty()) {
            index.resize(x.size());
            std::iota(index.begin(), index.end(), 0.0);
        }
        const std::pair<const char*, const std::vector<double>*> chans[] = {
            {"X", &x}, {"Y", &y}, {"Mag", &mag}, {"Index", &index}};
        // Index is the one integer channel of the four, although its values are held as doubles
        // here like the rest.
        for (const auto& [c, v] : chans) {
            const DB_SYMB ch = hNewSymb_DB(db, c, DB_SYMB_CHAN, DB_NEW_FAIL,
                                           std::string(c) == "Index" ? GS_LONG : GS_DOUBLE);
            Write(db, line, ch, *v);
        }
        // The extraction gets no names for the coordinate channels in its arguments; X and Y are
        // made the current ones here.
        EXPECT_EQ(sSetXYZChan_DB(db, 0, "X"), 0);
        EXPECT_EQ(sSetXYZChan_DB(db, 1, "Y"), 0);
        EXPECT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
        return file;
    }

    // The list of names ends with the three orientation channels, pitch, roll and yaw, so the
    // sensor count is the size less 3: {Mag, "", "", ""} means one sensor without orientation. An
    // empty name stands for a channel that isn't used. 0.4 is the height taken when no altitude
    // channel is named.
    int16_t Extract(h_db db, int32_t type, const std::vector<std::wstring>& sensors, double x,
                    double y, double r, const char* line, const char* alt = "",
                    const char* coil = "", bool withProfile = false, int32_t ngaps = 5,
                    double devangle = 1.570796326795, int32_t growth = 1) {
        return sODXGetVDBVector_DB(ap, db, type, x, y, r, line, sensors.data(),
                                   static_cast<int32_t>(sensors.size()) - 3, alt, 0.4, coil,
                                   &window, withProfile ? &profile : nullptr, &nearest, ngaps,
                                   devangle, growth);
    }
    // The "Index" values of the extracted samples in block order, without the terminator that
    // follows them at position count.
    std::vector<int32_t> WindowIndex() const {
        return std::vector<int32_t>(window.index, window.index + window.count);
    }

    ODX_TARGETBLOCK window, profile;
    ODX_NEARSAMPLE nearest;
};

TEST_F(ExtractTest, FewSamplesTiesAndTheWindowEdge) {
    // Five samples at distance 1 from (0, 0), one exactly at |dx| = |dy| = radius.
    const std::string file = LineOf({-1, 0, 0, 1, 1}, {0, -1, 1, 0, 1});
    h_db db = Open(file);
    const std::vector<std::wstring> mag = {L"Mag", L"", L"", L""};
    ASSERT_EQ(Extract(db, ODX_SENSOR_MAG, mag, 0, 0, 1, "SortedLine_30_5_0_0"), 0) << errors();
    EXPECT_EQ(window.count, 5) << "the corner sample at the radius is taken";
    // Samples 0 to 3 all lie at distance 1, so row 0 must win; the corner sample (1, 1) is farther
    // away, with a squared distance of 2.
    EXPECT_EQ(nearest.index, 0) << "of equal distances the first in the line wins";
    EXPECT_EQ(nearest.row, 0);
    EXPECT_EQ(nearest.dist2, 1);
    EXPECT_EQ(window.capacity, ODX_BLOCK_CAPACITY);
    EXPECT_EQ(window.nData, 1);
    // The columns are ended by a dummy right after the last sample, at position 5 here. Code that
    // walks a column relies on it, which is why a block needs one place more than it has samples.
    EXPECT_EQ(ODXBlockX(window)[5], D) << "terminator";
    EXPECT_EQ(window.index[5], GS_S4DM);
    for (int32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(ODXBlockData(window, 0)[k], 100 + k);
        EXPECT_EQ(ODXBlockModel(window, 0)[k], D);
        EXPECT_EQ(ODXBlockZ(window)[k], 0.4) << "the default height without an altitude channel";
        for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(ODXBlockOrientation(window, a)[k], 0.0);
    }
    for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(ODXBlockOrientation(window, a)[5], D);

    sClearErrTo_AP(ap, 0);
    // Moving the target to x = 0.01 puts the sample at x = -1 at a distance of 1.01, outside the
    // radius. Four samples are too few, reported by status 3 alone; an empty window has the same
    // status but registers error 5 as well.
    EXPECT_EQ(Extract(db, ODX_SENSOR_MAG, mag, 0.01, 0, 1, "SortedLine_30_5_0_0"), 3)
        << "four samples";
    EXPECT_EQ(sNumErrors_AP(ap), 0);
    EXPECT_EQ(Extract(db, ODX_SENSOR_MAG, mag, 50, 50, 1, "SortedLine_30_5_0_0"), 3) << "none";
    EXPECT_TRUE(HasError(5)) << errors();
    EXPECT_EQ(Extract(db, ODX_SENSOR_MAG, mag, 0, 0, 1, "SortedLine_30_5_9_9"), 2);
    // Errors accumulate in ap, so they are cleared before each call whose own error is looked for;
    // otherwise an earlier one could satisfy HasError.
    sClearErrTo_AP(ap, 0);
    EXPECT_EQ(
        Extract(db, ODX_SENSOR_MAG, {L"Gate7", L"", L"", L""}, 0, 0, 1, "SortedLine_30_5_0_0"), 1);
    EXPECT_TRUE(HasError(2)) << errors();
    sClearErrTo_AP(ap, 0);
    EXPECT_EQ(Extract(db, ODX_SENSOR_MAG, mag, 0, 0, 1, "SortedLine_30_5_0_0", "Mag2"), 1)
        << "no altitude channel";
    EXPECT_TRUE(HasError(2));
    Destr_DB(db);

    // A sparse line: the jump from the first sample (5.2 radii before the window) lands on the
    // window's last sample; the scan steps back over what it passed.
    db = Open(LineOf({0, 5, 5.1, 5.2, 5.3, 5.4, 10}, {0, 0, 0, 0, 0, 0, 0}, {}, "sparse.vdb"));
    // The window runs from 4.2 to 6.2, so rows 1 to 5 belong to it. Without the step back from the
    // landing point at 5.4, the samples at 5 to 5.3 would be lost.
    ASSERT_EQ(Extract(db, ODX_SENSOR_MAG, mag, 5.2, 0, 1, "SortedLine_30_5_0_0"), 0) << errors();
    EXPECT_EQ(WindowIndex(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    Destr_DB(db);
}

TEST_F(ExtractTest, ShortSeriesAndEmptyOrientationChannels) {
    const std::string file = LineOf({0, 0.1, 0.2, 0.3, 0.4, 0.5}, {0, 0, 0, 0, 0, 0});
    h_db db = Open(file);
    const DB_SYMB line = hFindSymb_DB(db, "SortedLine_30_5_0_0", DB_SYMB_LINE);
    // The line has six rows, but Alt gets three values and Coil two. Series that don't match the
    // length of X are refused with status 1 and a message, not padded.
    Write(db, line, hNewSymb_DB(db, "Alt", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE), {0.3, 0.3, 0.3});
    Write(db, line, hNewSymb_DB(db, "Coil", DB_SYMB_CHAN, DB_NEW_FAIL, GS_LONG), {1, 2});
    // Pitch exists but has never been written on this line. That case has a status of its own, 4,
    // distinct from the 1 of a missing channel.
    hNewSymb_DB(db, "Pitch", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    ASSERT_EQ(sCommit_DB(db), 0);
    const std::vector<std::wstring> em = {L"Mag", L"", L"", L"", L""};
    EXPECT_EQ(Extract(db, ODX_SENSOR_EM61, em, 0.2, 0, 1, "SortedLine_30_5_0_0", "Alt"), 1);
    EXPECT_NE(errors().find("Inconsistant altitude data."), std::string::npos) << errors();
    sClearErrTo_AP(ap, 0);
    EXPECT_EQ(Extract(db, ODX_SENSOR_EM61, em, 0.2, 0, 1, "SortedLine_30_5_0_0", "", "Coil"), 1);
    EXPECT_NE(errors().find("Inconsistant Coil channel data."), std::string::npos) << errors();
    EXPECT_EQ(Extract(db, ODX_SENSOR_EM61, {L"Mag", L"", L"Pitch", L"", L""}, 0.2, 0, 1,
                      "SortedLine_30_5_0_0"),
              4);
    Destr_DB(db);
}

// Thinning keeps position 0 (and the neighbours of the nearest sample) and drops or keeps every
// k-th sample; a block grown in small steps keeps every column.
TEST_F(ExtractTest, LargeWindowsAreThinnedAroundTheNearestSample) {
    struct Case {
        int32_t n;
        double target;  // x of the target; samples at x = i / n, "Index" i
        int32_t kept;
    };
    // With 20000 samples the multiples of 5 from 5 to 19995 go, 3999 of them, leaving 16001; the
    // nearest, 10000, is one of these and is kept, hence the + 1. With 40000 the 13334 multiples
    // of 3 stay; around 10000 only 9999 is one, so 10000 and 10001 add 2. With 16384 just the last
    // sample goes.
    const Case cases[] = {{20000, 0.5, 16001 + 1}, {40000, 0.25, 13334 + 2}, {16384, 0.999, 16383}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<double> x(size_t(c.n)), y(size_t(c.n), 0.0);
        for (int32_t i = 0; i < c.n; ++i) x[size_t(i)] = double(i) / c.n;
        // The cases share one file name, and the database is created anew for each, so the one
        // from the previous case is removed.
        std::filesystem::remove(path("thin.vdb"));
        h_db db = Open(LineOf(x, y, {}, "thin.vdb"));
        // A radius of 2 takes in the whole line, which spans less than 1, so the count before
        // thinning is c.n. The growth of 1000 makes the block enlarge repeatedly while it fills.
        ASSERT_EQ(Extract(db, ODX_SENSOR_MAG, {L"Mag", L"", L"", L""}, c.target, 0, 2,
                          "SortedLine_30_5_0_0", "", "", false, 5, 1.5, 1000),
                  0)
            << errors();
        Destr_DB(db);
        EXPECT_EQ(window.count, c.kept);
        // Sample i lies at i / n, so the closest one is the rounded product: 0.999 * 16384 =
        // 16367.6 gives 16368.
        const int32_t near = int32_t(std::lround(c.target * c.n));
        EXPECT_EQ(nearest.index, near);
        const std::vector<int32_t> idx = WindowIndex();
        const std::set<int32_t> got(idx.begin(), idx.end());
        for (int32_t v : {near - 1, near, near + 1})
            if (v < c.n) {
                EXPECT_TRUE(got.count(v)) << v;
            }
        // The position has to be the one after thinning, since dropped samples shift those that
        // follow them.
        EXPECT_EQ(idx[size_t(nearest.position)], near);
        for (size_t k = 0; k < idx.size(); ++k) {
            const int32_t i = idx[k];
            if (std::abs(i - near) <= 1) continue;
            const bool expected = c.n == 16384   ? i < 16383
                                  : c.n == 20000 ? !(i >= 1 && i % 5 == 0)
                                                 : i % 3 == 0;
            ASSERT_TRUE(expected) << "sample " << i << " should be gone";
            // Coordinates and data are compared through the surviving Index, which would reveal a
            // column thinned differently from the others.
            ASSERT_EQ(ODXBlockX(window)[k], x[size_t(i)]);
            ASSERT_EQ(ODXBlockData(window, 0)[k], 100 + i);
        }
    }
    // The block is reused: after a small window every column is dummy from its terminator on.
    h_db db = Open(LineOf({-1, 0, 0, 1, 1, 1}, {0, -1, 1, 0, 1, 0.5}, {}, "small.vdb"));
    // This window holds 6 samples where the one before held 16383, so a value left over from that
    // call would show up at position 6 or later.
    ASSERT_EQ(Extract(db, ODX_SENSOR_MAG, {L"Mag", L"", L"", L""}, 0, 0, 1, "SortedLine_30_5_0_0"),
              0)
        << errors();
    Destr_DB(db);
    ASSERT_EQ(window.count, 6);
    for (const double* column :
         {ODXBlockX(window), ODXBlockY(window), ODXBlockZ(window), ODXBlockData(window, 0),
          ODXBlockModel(window, 0), ODXBlockOrientation(window, 0), ODXBlockOrientation(window, 2)})
        for (int32_t k = 6; k < ODX_BLOCK_CAPACITY; ++k) ASSERT_EQ(column[k], D) << k;
}

// Pitch with dummies on both sides of the window and at the line's ends: the window holds what
// interpolating the whole series gives.
TEST_F(ExtractTest, OrientationIsInterpolatedAsOverTheWholeLine) {
    const int32_t n = 200;
    std::vector<double> x(n), y(n, 0.0), pitch(n);
    // With x = 0.05 * i, row and position convert directly: the dummy runs cover rows 0 to 9, 50
    // to 129 and 190 to 199.
    for (int32_t i = 0; i < n; ++i) x[size_t(i)] = 0.05 * i, pitch[size_t(i)] = std::sin(0.1 * i);
    for (int32_t i = 0; i < 10; ++i) pitch[size_t(i)] = D;
    for (int32_t i = 50; i < 130; ++i) pitch[size_t(i)] = D;
    for (int32_t i = 190; i < n; ++i) pitch[size_t(i)] = D;
    const std::string file = LineOf(x, y);
    h_db db = Open(file);
    const DB_SYMB line = hFindSymb_DB(db, "SortedLine_30_5_0_0", DB_SYMB_LINE);
    Write(db, line, hNewSymb_DB(db, "Pitch", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE), pitch);
    ASSERT_EQ(sCommit_DB(db), 0);
    h_vv whole = doubles(pitch);
    ASSERT_EQ(sInterp_VV(whole, VV_INTERP_LINEAR, VV_INTERP_CUBIC), 0);
    // Around 4.5 the window holds rows 80 to 100, all inside the middle dummy run, so their values
    // depend entirely on samples outside the window. Around 0.2 and 9.8 it reaches the dummies at
    // the line's start and end, beyond which there is nothing to interpolate towards.
    for (double target : {4.5, 0.2, 9.8}) {
        ASSERT_EQ(Extract(db, ODX_SENSOR_EM61, {L"Mag", L"", L"Pitch", L"", L""}, target, 0, 0.5,
                          "SortedLine_30_5_0_0"),
                  0)
            << errors();
        for (int32_t k = 0; k < window.count; ++k)
            EXPECT_DOUBLE_EQ(ODXBlockOrientation(window, 0)[k], dGetE_VV(whole, window.index[k]))
                << target;
    }
    Destr_DB(db);
}

// A simulated site binned with S = 3 and A = 0.5: every window of radius 0.7 around a target
// inside a bin lies within that bin's margin.
class BinnedSite : public ExtractTest {
public:
    // Makes the site, bins it and prepares the reference data: survey keeps the unbinned lines,
    // grid the bin layout and where the way back from an "Index" to its sample. The array channel
    // must be set before the binning.
    void Bin(const vexo::sim::Config& c, const char* arrayChannel = nullptr) {
        file = MakeSite(c);
        if (arrayChannel) sSetString_INI(ini, "ORDILEX", "_SENCHAN", arrayChannel);
        ASSERT_EQ(sODXBinSite_DB(vxx, file.c_str(), 3, 0.5), 0) << errors();
        survey = Load(file, "L");
        db = Open(file);
        ASSERT_NE(db, nullptr);
        double x0, y0, x1, y1;
        ASSERT_EQ(sRangeXY_DU(db, &x0, &y0, &x1, &y1), 0);
        // Size and margin must equal those given to the binning above; otherwise BinLine would
        // compute names of lines that don't exist or belong to another bin.
        grid = ODXBinGrid(x0, y0, x1, y1, 3, 0.5);
        // This lookup needs "Index" to be unique over the whole site, since a repeated value would
        // overwrite the earlier entry.
        for (const auto& [line, chans] : survey)
            for (size_t r = 0; r < chans.at("Index").v.size(); ++r)
                where[int32_t(chans.at("Index").v[r])] = {line, r};
    }
    void TearDown() override {
        Destr_DB(db);
        ExtractTest::TearDown();
    }
    // The name of the bin line whose bin contains the point. The casts truncate toward zero, so
    // the point must not lie below the grid origin; 4.5 units east of it gives 4.5 / 3 = 1.5 and
    // so column 1.
    std::string BinLine(double x, double y) const {
        char name[64];
        vODXBinLineName(name, sizeof name, 3, 0.5, int32_t((x - grid.x0) / 3),
                        int32_t((y - grid.y0) / 3));
        return name;
    }
    // One value of a sample as the survey has it. Rows of array channels are stored one after
    // another: with a width of 4, element 1 of row 2 is at 2 * 4 + 1 = 9.
    double Value(int32_t index, const char* chan, size_t k = 0) const {
        const auto& [line, row] = where.at(index);
        const SeriesData& s = survey.at(line).at(chan);
        return s.v[row * size_t(s.width) + k];
    }
    // The survey samples of the square window, by brute force over the unbinned lines.
    std::set<int32_t> Brute(double x, double y, double r) const {
        std::set<int32_t> out;
        for (const auto& [line, chans] : survey) {
            const auto &xs = chans.at("X").v, &ys = chans.at("Y").v, &is = chans.at("Index").v;
            for (size_t k = 0; k < xs.size(); ++k)
                if (xs[k] != D && ys[k] != D && std::fabs(xs[k] - x) <= r &&
                    std::fabs(ys[k] - y) <= r)
                    out.insert(int32_t(is[k]));
        }
        return out;
    }

    std::string file;
    SiteData survey;
    h_db db = nullptr;
    ODX_BINGRID grid{};
    std::map<int32_t, std::pair<std::string, size_t>> where;  // "Index" -> line, row
};

// One sensor configuration. The list of names is laid out as Extract expects it; coil and array
// are null where the kind has no such channel; x0 and y0 place the site.
struct WindowCase {
    const char* kind;
    int32_t type;
    std::vector<std::wstring> sensors;
    const char* coil;
    const char* array;
    double x0, y0;
};
// GoogleTest finds this overload by its name and signature and prints a failing parameter with it.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.kind; }

class EveryKindWindow : public BinnedSite, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(EveryKindWindow, HoldsTheSamplesOfTheSquareAroundTheTarget) {
    const WindowCase& c = GetParam();
    auto config = Config(c.kind, c.x0, c.y0);
    // The name right after the sensors is that of the pitch channel. The simulated site gets
    // attitude data only if that is given, and the orientation checks below follow the same flag.
    config.attitude = c.sensors.size() > size_t(lNumSensors(c.type)) &&
                      !c.sensors[size_t(lNumSensors(c.type))].empty();
    Bin(config, c.array);
    const int32_t n = int32_t(c.sensors.size()) - 3;
    // A fixed seed makes the eight targets the same from run to run.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ux(c.x0 + 0.2, c.x0 + 4.8), uy(c.y0 + 0.5, c.y0 + 19.5);
    for (int t = 0; t < 8; ++t) {
        const double x = ux(rng), y = uy(rng), r = 0.7;
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        ASSERT_EQ(Extract(db, c.type, c.sensors, x, y, r, BinLine(x, y).c_str(), "Z", c.coil), 0)
            << errors();
        const std::vector<int32_t> idx = WindowIndex();
        EXPECT_TRUE(std::is_sorted(idx.begin(), idx.end()));
        // The set comparison ignores order and duplicates; the sortedness test above covers the
        // order.
        EXPECT_EQ(std::set<int32_t>(idx.begin(), idx.end()), Brute(x, y, r));
        // The nearest sample by brute force, and every value of every sample.
        double best = 1e300;
        for (int32_t i : idx)
            best = std::min(best, std::hypot(Value(i, "X") - x, Value(i, "Y") - y));
        EXPECT_NEAR(std::sqrt(nearest.dist2), best, 1e-9);
        EXPECT_EQ(idx[size_t(nearest.position)], nearest.index);
        for (size_t k = 0; k < idx.size(); ++k) {
            const int32_t i = idx[k];
            ASSERT_EQ(ODXBlockX(window)[k], Value(i, "X"));
            ASSERT_EQ(ODXBlockZ(window)[k], Value(i, "Z"));
            // Data columns exist only for named sensors, so col lags behind s once a name is
            // empty: for Lower1, "", Lower3, Lower4, "" the sensor Lower3 is s = 2 but column 1.
            for (int32_t s = 0, col = 0; s < n; ++s) {
                if (c.sensors[size_t(s)].empty()) continue;
                const std::string name = ODXUTF8FromWide(c.sensors[size_t(s)]);
                for (int32_t q = 0; q < window.width; ++q)
                    ASSERT_EQ(ODXBlockData(window, col)[k * size_t(window.width) + size_t(q)],
                              Value(i, name.c_str(), size_t(q)))
                        << name;
                ++col;
            }
            if (config.attitude) {
                EXPECT_NEAR(ODXBlockOrientation(window, 0)[k], Value(i, "Pitch"), 1e-12);
                // The block holds yaw measured the other way round and from another axis than the
                // channel: a Yaw of 30 becomes 60.
                EXPECT_NEAR(ODXBlockOrientation(window, 2)[k], 90 - Value(i, "Yaw"), 1e-9)
                    << "model yaw";
            }
            if (c.coil) {
                ASSERT_EQ(window.coil[k], Value(i, "Coil"));
            }
        }
    }
}

// Between them the cases cover a single channel, two sensors with orientation, gaps in the sensor
// list, a coil channel and an array channel with several values per sample. Two sites have
// coordinates in the hundred thousands and millions, where the exact comparisons also catch a loss
// of precision.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EveryKindWindow,
    ::testing::Values(
        WindowCase{"mag", ODX_SENSOR_MAG, {L"Mag", L"", L"", L""}, nullptr, nullptr, 0, 0},
        WindowCase{"em61",
                   ODX_SENSOR_EM61,
                   {L"Upper", L"Lower", L"Pitch", L"Roll", L"Yaw"},
                   nullptr,
                   nullptr,
                   287000,
                   2476000},
        WindowCase{"em61mk2",
                   ODX_SENSOR_EM61MK2_M4,
                   {L"Lower1", L"", L"Lower3", L"Lower4", L"", L"Pitch", L"Roll", L"Yaw"},
                   nullptr,
                   nullptr,
                   10,
                   10},
        WindowCase{"em61array",
                   ODX_SENSOR_EM61,
                   {L"Upper", L"Lower", L"", L"", L""},
                   "Coil",
                   nullptr,
                   287000,
                   2476000},
        WindowCase{"em63", ODX_SENSOR_EM63, {L"EM63", L"", L"", L""}, nullptr, "EM63", 500, 500}),
    [](const auto& kind) { return std::string(kind.param.kind); });

TEST_F(BinnedSite, TheProfileFollowsTheLineAndBreaksAtAGapAndAtATurn) {
    auto config = Config("em61");
    config.jitter = 0;
    file = MakeSite(config);
    {  // one sample of L3 loses its position
        // The position is removed before the binning, and the change committed and the handle
        // closed, so that the binning opens a file that already has the gap.
        h_db d = Open(file);
        const DB_SYMB l3 = hFindSymb_DB(d, "L3", DB_SYMB_LINE),
                      x = hFindSymb_DB(d, "X", DB_SYMB_CHAN);
        auto xs = Series(d, l3, x).v;
        xs[95] = D;
        Write(d, l3, x, xs);
        ASSERT_EQ(sCommit_DB(d), 0);
        Destr_DB(d);
    }
    // The steps of Bin are repeated here because Bin would make the site afresh and bring the
    // removed position back.
    ASSERT_EQ(sODXBinSite_DB(vxx, file.c_str(), 3, 0.5), 0) << errors();
    survey = Load(file, "L");
    db = Open(file);
    double x0, y0, x1, y1;
    ASSERT_EQ(sRangeXY_DU(db, &x0, &y0, &x1, &y1), 0);
    grid = ODXBinGrid(x0, y0, x1, y1, 3, 0.5);
    for (const auto& [line, chans] : survey)
        for (size_t r = 0; r < chans.at("Index").v.size(); ++r)
            where[int32_t(chans.at("Index").v[r])] = {line, r};
    const std::vector<std::wstring> em = {L"Upper", L"Lower", L"", L"", L""};

    auto lineOf = [&](int32_t i) { return where.at(i).first; };
    // The middle of L2 (x = 0.5, running north): the profile is L2's samples in the window.
    ASSERT_EQ(Extract(db, ODX_SENSOR_EM61, em, 0.51, 10.02, 0.7, BinLine(0.51, 10.02).c_str(), "",
                      "", true),
              0)
        << errors();
    ASSERT_GT(profile.count, 10);
    EXPECT_EQ(lineOf(nearest.index), "L2");
    std::set<int32_t> line2;
    for (int32_t i : WindowIndex())
        if (lineOf(i) == "L2") line2.insert(i);
    std::vector<int32_t> got(profile.index, profile.index + profile.count);
    EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()), line2);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    for (int32_t k = 0; k < profile.count; ++k) {
        EXPECT_EQ(ODXBlockY(profile)[k], Value(profile.index[k], "Y"));
        EXPECT_EQ(ODXBlockData(profile, 1)[k], Value(profile.index[k], "Lower"));
        EXPECT_EQ(ODXBlockModel(profile, 0)[k], D);
    }

    // L3 at the sample without a position (row 95): the profile ends at the gap.
    const int32_t gapIndex = int32_t(survey.at("L3").at("Index").v[95]);
    // The target sits three samples past the gap, so the profile has to reach back over two more
    // samples and stop at gapIndex + 1. One lost position ends it although ngaps is 5.
    ASSERT_EQ(Extract(db, ODX_SENSOR_EM61, em, 1.0, Value(gapIndex + 3, "Y"), 0.7,
                      BinLine(1.0, Value(gapIndex + 3, "Y")).c_str(), "", "", true),
              0)
        << errors();
    got.assign(profile.index, profile.index + profile.count);
    ASSERT_FALSE(got.empty());
    EXPECT_GT(got.front(), gapIndex) << "nothing before the gap";
    EXPECT_EQ(got.front(), gapIndex + 1);

    // The north end of L1, where the survey turns into L2: the profile stops before the turn.
    for (int32_t ngaps : {5, 3}) {
        ASSERT_EQ(Extract(db, ODX_SENSOR_EM61, em, 0.0, 19.9, 0.7, BinLine(0.0, 19.9).c_str(), "",
                          "", true, ngaps, 1.0),
                  0)
            << errors();
        for (int32_t k = 0; k < profile.count; ++k)
            EXPECT_EQ(lineOf(profile.index[k]), "L1") << ngaps;
    }
}

// Re-centring works on arrays from an earlier extraction and not on the database, so the test
// copies the block out, deletes a sample and passes the copies in.
TEST_F(BinnedSite, RecentringWalksOverMissingSamples) {
    auto config = Config("em61");
    config.jitter = 0;
    Bin(config);
    const std::vector<std::wstring> em = {L"Upper", L"Lower", L"", L"", L""};
    ASSERT_EQ(Extract(db, ODX_SENSOR_EM61, em, 1.0, 10.0, 0.7, BinLine(1.0, 10.0).c_str()), 0)
        << errors();
    // Take one sample of L3 out of the extraction, as thinning would.
    std::vector<double> x(ODXBlockX(window), ODXBlockX(window) + window.count);
    std::vector<double> y(ODXBlockY(window), ODXBlockY(window) + window.count);
    std::vector<double> z(ODXBlockZ(window), ODXBlockZ(window) + window.count);
    std::vector<int32_t> idx = WindowIndex();
    const auto n = static_cast<int32_t>(x.size());
    // Both sensors share one array, column after column: n values of Upper, then n of Lower.
    std::vector<double> data(size_t(2 * n));
    for (int32_t k = 0; k < n; ++k)
        data[size_t(k)] = ODXBlockData(window, 0)[k],
        data[size_t(n + k)] = ODXBlockData(window, 1)[k];
    // The new centre lies on L3 (x = 1.0); its sample at y ~ 10.2 goes missing.
    size_t removed = 0;
    for (size_t k = 0; k < idx.size(); ++k)
        if (where.at(idx[k]).first == "L3" && std::fabs(y[k] - 10.2) < 0.01) removed = k;
    const int32_t gone = idx[removed];
    for (auto* v : {&x, &y, &z}) v->erase(v->begin() + long(removed));
    idx.erase(idx.begin() + long(removed));
    const int32_t m = n - 1;
    // The later element goes first, because erasing the earlier one would shift it. With n = 100
    // and removed = 10, elements 110 and then 10 go, leaving two columns of m = 99 values.
    data.erase(data.begin() + long(n) + long(removed));
    data.erase(data.begin() + long(removed));

    const int32_t cap = 64;
    std::vector<double> px(cap), py(cap), pz(cap), pdata(2 * cap);
    std::vector<int32_t> pindex(cap);
    int32_t pcount = -1;
    // Only the centre, the gap limit, the capacity and the index output vary between the calls;
    // the count of the resulting profile arrives in pcount.
    auto adjust = [&](double cx, double cy, int32_t ngaps, int32_t capacity, int32_t* pi) {
        return sODXGetAdjustVDBVector_DB(ap, cx, cy, 0.7, 2, 0, x.data(), y.data(), z.data(),
                                         data.data(), nullptr, idx.data(), px.data(), py.data(),
                                         pz.data(), pdata.data(), nullptr, pi, &pcount, m, m,
                                         capacity, 1.570796326795, ngaps);
    };
    // Three sample intervals are allowed as a gap, and the hole left by one removed sample spans
    // two, so the walk crosses it and collects the rest of L3 on the other side.
    ASSERT_EQ(adjust(1.02, 10.0, 3, cap, pindex.data()), 0) << errors();
    std::vector<int32_t> got(pindex.begin(), pindex.begin() + pcount);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    std::set<int32_t> line3;
    for (int32_t i : idx)
        if (where.at(i).first == "L3") line3.insert(i);
    EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()), line3)
        << "the walk steps over the missing sample " << gone;
    for (int32_t k = 0; k < pcount; ++k) EXPECT_EQ(py[size_t(k)], Value(pindex[size_t(k)], "Y"));

    // One missing "Index" is stepped over, but a step of two sample intervals is longer than the
    // largest gap of one interval: the walk ends there.
    ASSERT_EQ(adjust(1.02, 10.0, 1, cap, pindex.data()), 0);
    got.assign(pindex.begin(), pindex.begin() + pcount);
    // The walk starts near y = 10.0 and the hole is at about 10.2, so what remains are the samples
    // on the near side, whose indices are smaller.
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [&](int32_t i) { return i < gone; }));
    EXPECT_GT(pcount, 3);
    // The same walk found more than 3 samples just above, so a count of 3 here can come only from
    // the capacity.
    ASSERT_EQ(adjust(1.02, 10.0, 1, 3, pindex.data()), 0);
    EXPECT_EQ(pcount, 3) << "a full profile ends the walk";
    EXPECT_EQ(adjust(1.02, 10.0, 1, cap, nullptr), 0) << "no profile asked for";
    EXPECT_EQ(adjust(30, 30, 1, cap, pindex.data()), 1) << "no sample near the new centre";
}

// The run has ten samples from x = 0 to 0.9, followed by five going north at x = 0.9. The target
// (0.42, 0.01) is nearest to sample 4, from which the stretch extends both ways: back to the start
// of the line and on to the corner, sample 9.
TEST_F(ExtractTest, TheProximityCopyTakesTheStraightStretchAroundTheTarget) {
    // Group line D7 of a subset-like database: a straight run east, then a turn north.
    std::vector<double> x, y;
    for (int k = 0; k < 10; ++k) x.push_back(0.1 * k), y.push_back(0);
    for (int k = 1; k <= 5; ++k) x.push_back(0.9), y.push_back(0.1 * k);
    const std::string file = path("subset.vdb");
    ASSERT_EQ(sCreat_DB(ap, file.c_str(), 10, 10, 30, 2, 0, "SUPER", "", 0, 0), 0);
    h_db d = Open(file);
    const DB_SYMB group = hNewSymb_DB(d, "D7", DB_SYMB_LINE, DB_NEW_FAIL, 100);
    std::vector<double> mag(x.size());
    // Mag equals the row number, so the values found in the copy name the rows that were taken.
    std::iota(mag.begin(), mag.end(), 0.0);
    for (const auto& [name, v] : {std::pair{"X", &x}, std::pair{"Y", &y}, std::pair{"Mag", &mag}})
        Write(d, group, hNewSymb_DB(d, name, DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE), *v);
    ASSERT_EQ(sCommit_DB(d), 0);
    ASSERT_EQ(FsODXExtractByProximityVector_DB(ap, d, 7, 7, 0.42, 0.01, 0.2, x.data(), y.data(),
                                               int32_t(x.size()), 1.5, 0.5),
              0)
        << errors();
    // The handle is closed before Load opens the same file; the copy is a new line, L7.1, in that
    // database.
    Destr_DB(d);
    const SiteData copied = Load(file);
    ASSERT_EQ(copied.count("L7.1"), 1u);
    const auto& profileLine = copied.at("L7.1");
    EXPECT_EQ(profileLine.at("Mag").v, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}))
        << "the turn north ends the walk";
    EXPECT_EQ(profileLine.at("X").v.size(), 10u);
}

}  // namespace
