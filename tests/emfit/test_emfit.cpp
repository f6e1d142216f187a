// EM fit drivers and the dispatcher: recovery of synthetic targets, readings left out, units,
// fixed depth, stored orientation, size, coherence, status 4, channel grouping, residuals and
// the text dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/ap.h"
#include "host/ini.h"
#include "ordilexutil/emfit.h"
#include "ordilexutil/fit_placement.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxsettings.h"
#include "physics/em61_constants.h"
#include "physics/em61_forward.h"
#include "physics/em_inversion.h"
#include "tests/core/db_fixture.h"

namespace {

// A buried target: position and depth in metres, polarizabilities, angles in degrees.
struct Truth {
    // The default body lies well inside the survey grid, and its b values are distinct and already
    // descending, so a fit that returns b in canonical order can be compared with them index by
    // index.
    double X = 0.2, Y = -0.1, D = 0.6;
    double b[3] = {8.0, 3.0, 1.0};
    double theta = 30.0, phi = 40.0, psi = 20.0;
};

// Level readings on an 11 x 11 grid of 0.25 m around the origin, 0.3 m above ground, with the
// responses of both receivers (single sensor, or a two-coil array whose coil 2 runs 1 m to the
// left of coil 1).
struct Survey {
    int n = 0;
    // All columns have n entries. The positions are in the caller's unit, while depth and
    // polarizabilities of the target stay in metric terms; up and low are the responses of
    // receivers 1 and 2.
    std::vector<double> x, y, z, pitch, roll, yaw, up, low;
    // Coil numbers count from 1; a single sensor has 1 throughout.
    std::vector<int32_t> coil;
    STRUCT_COILCONFIG config{};

    // Computes the responses with everything in metres and converts the positions only at the end.
    // For positions in feet pass 1 / 0.3048 here and 0.3048 as the factor of the fit.
    explicit Survey(const Truth& t, bool array = false, double unitsPerMetre = 1.0) {
        for (int i = 0; i < 11; ++i)
            for (int j = 0; j < 11; ++j) {
                x.push_back(-1.25 + 0.25 * i);
                y.push_back(-1.25 + 0.25 * j);
                // The coils alternate from reading to reading: i + j even gives coil 1, odd gives
                // coil 2. Each coil therefore covers the whole area, and the reading with index 3
                // (i = 0, j = 3) belongs to coil 2.
                coil.push_back(array ? 1 + (i + j) % 2 : 1);
            }
        n = static_cast<int>(x.size());
        z.assign(n, 0.3);
        pitch.assign(n, 0.0);
        roll.assign(n, 0.0);
        yaw.assign(n, 0.0);
        up.assign(n, 0.0);
        low.assign(n, 0.0);
        config.nCoils = array ? 2 : 0;
        // The offsets are indexed by coil number, so entry 0 stays at its zero from the
        // initializer.
        if (array) {
            config.offsetY[1] = 1.0;   // coil 1: coil 2 is 1 m along +y
            config.offsetY[2] = -1.0;  // coil 2: coil 1 is 1 m along -y
        }
        const STRUCT_EM61CONSTANTS& c = EM61Constants(0, array);
        // The forward model takes the angles as yaw, roll, pitch, whereas the fit drivers take
        // pitch, roll, yaw. All three are zero here, so a swap would go unnoticed until a test
        // uses a tilted sensor.
        em61half_xy_natural(n, x.data(), y.data(), z.data(), coil.data(), yaw.data(), roll.data(),
                            pitch.data(), t.X, t.Y, t.D, t.b[0], t.b[1], t.b[2], t.theta, t.phi,
                            t.psi, up.data(), low.data(), 3, config, c.txA, c.txB, c.r1A, c.r1B,
                            c.r2A, c.r2B, c.current, c.gain1, c.gain2, c.h1, c.h2);
        // This must follow the forward model, which was given the positions in metres together
        // with t.X, t.Y and t.D. With 100 units per metre the edge at -1.25 becomes -125 and the
        // height 0.3 becomes 30.
        for (int i = 0; i < n; ++i) {
            x[i] *= unitsPerMetre;
            y[i] *= unitsPerMetre;
            z[i] *= unitsPerMetre;
        }
    }
};

// A dummy pickZ leaves the depth free to be fitted; a test that wants a fixed depth overwrites it
// with a number. The id has to fit into targetID with its terminator, as strcpy does not check the
// length.
STRUCT_FITRECORD fresh_record(const char* id = "T1") {
    STRUCT_FITRECORD r{};
    sClearFitStruct(&r);
    r.pickZ = GS_R8DM;
    std::strcpy(r.targetID, id);
    return r;
}

// Squared correlation of data and model, the quantity the coherence of a record is compared with.
double r2(const std::vector<double>& d, const std::vector<double>& m) {
    const double r = Correlate(d, m);
    return r * r;
}

// A temporary folder and an application collecting the registered errors.
class EmFitTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // The settings are global to the drivers, which take no INI argument. Loading null puts
        // the defaults back, so that keys set by an earlier test cannot change the fits of this
        // one.
        ODXLoadSettingsINI(nullptr);
    }

    // Runs the single-sensor driver on the survey. The observations are passed separately so that
    // a test can replace them without touching s. Flags select the receivers to fit: 1 for
    // receiver 1, 2 for receiver 2, 3 for both. The factor is metres per position unit. Models are
    // left in m1 and m2 for the caller to inspect, and are overwritten by the next call.
    int16_t single(Survey& s, const double* obs1, const double* obs2, STRUCT_FITRECORD& r,
                   int16_t flags, double factor = 1.0) {
        m1.assign(s.n, 0.0);
        m2.assign(s.n, 0.0);
        // The work space is six columns of n values; it has to be sized from the current n, since
        // some tests shorten the survey.
        work.assign(6 * static_cast<size_t>(s.n), 0.0);
        return sKMTCEMFit_3D(ap, s.n, 0, s.x.data(), s.y.data(), s.z.data(), s.pitch.data(),
                             s.roll.data(), s.yaw.data(), obs1, obs2, m1.data(), m2.data(),
                             work.data(), 0, 2, &r, 0, nullptr, flags, factor);
    }
    // Buffers shared by single() and the tests that call a driver directly; whoever calls a driver
    // sizes them first.
    std::vector<double> m1, m2, work;
};

}  // namespace

// Checks the conversion from the angles of the model to those kept in a record: phi becomes an
// azimuth of 90 - phi within 0 to 360, and a theta beyond 90 degrees either way is folded back
// while the azimuth turns by 180.
TEST(StoredOrientation, FoldAndAzimuth) {
    struct Case {
        double theta, phi, storedTheta, azimuth;
    };
    // For (120, 30), theta folds to 180 - 120 = 60 and the azimuth is 90 - 30 + 180 = 240. For
    // (45, 12.345678), 90 - phi is 77.654322 and 77.65 is expected, so the azimuth is rounded to
    // hundredths. A theta of exactly 90 is not folded.
    for (const Case& c : {Case{120, 30, 60, 240}, Case{10, 90, 10, 0}, Case{10, 0, 10, 90},
                          Case{10, -90, 10, 180}, Case{-120, -30, -60, 300},
                          Case{45, 12.345678, 45, 77.65}, Case{90, -180, 90, 270}}) {
        // The function changes both angles in place, so it works on copies and the failure
        // messages can still show the input.
        double theta = c.theta, phi = c.phi;
        ODXStoredOrientation(&theta, &phi);
        EXPECT_EQ(theta, c.storedTheta) << c.theta << ", " << c.phi;
        EXPECT_NEAR(phi, c.azimuth, 1e-9) << c.theta << ", " << c.phi;
    }
}

TEST_F(EmFitTest, RecoversASyntheticTargetInDatabaseUnits) {
    const Truth t;
    const double foot = 0.3048;
    Survey s(t, false, 1.0 / foot);  // positions in feet
    s.up[7] = GS_R8DM;               // a missing reading is left out
    // A dummy in an attitude column must drop the reading just as one in the data does.
    s.roll[11] = GS_R8DM;
    STRUCT_FITRECORD r = fresh_record();
    // Text already in the record has to survive the fit, which fills the other fields around it.
    std::strcpy(r.comments, "kept");
    ASSERT_EQ(single(s, s.up.data(), s.low.data(), r, 3, foot), 0) << errors();
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.mask, 1);
    EXPECT_NEAR(r.fitX * foot, t.X, 1e-4);
    EXPECT_NEAR(r.fitY * foot, t.Y, 1e-4);
    EXPECT_NEAR(r.fitDepth * foot, t.D, 1e-4);
    // Canonical form: b descending; the size follows from them.
    EXPECT_NEAR(r.b[0], 8.0, 1e-3);
    EXPECT_NEAR(r.b[1], 3.0, 1e-3);
    EXPECT_NEAR(r.b[2], 1.0, 1e-3);
    // The size is worked out in metres and then converted: the b sum is about 12, its cube root
    // 2.289, times 0.05 gives 0.1145 m, and divided by 0.3048 about 0.376 ft. Dropping the
    // division would show here but not in a test in metres.
    EXPECT_DOUBLE_EQ(r.size, 0.05 * std::cbrt(r.b[0] + r.b[1] + r.b[2]) / foot);
    // Bounds of the stored orientation: theta within -90 to 90, azimuth from 0 up to but not
    // including 360.
    EXPECT_GE(r.euler[0], -90.0);
    EXPECT_LE(r.euler[0], 90.0);
    EXPECT_GE(r.euler[1], 0.0);
    EXPECT_LT(r.euler[1], 360.0);
    EXPECT_GT(r.coherence, 0.99999);
    EXPECT_STREQ(r.comments, "kept");
    for (int i = 0; i < s.n; ++i) {
        // Both models are dummy at a reading that was left out, although reading 7 lacks only its
        // receiver 1 value and reading 11 only its roll.
        if (i == 7 || i == 11) {
            EXPECT_EQ(m1[i], GS_R8DM);
            EXPECT_EQ(m2[i], GS_R8DM);
        } else {
            // The tolerance is relative, with a small absolute part for readings where the
            // response is close to zero.
            EXPECT_NEAR(m1[i], s.up[i], 1e-3 * std::fabs(s.up[i]) + 1e-6) << i;
            EXPECT_NEAR(m2[i], s.low[i], 1e-3 * std::fabs(s.low[i]) + 1e-6) << i;
        }
    }
}

TEST_F(EmFitTest, AFixedDepthIsKeptInDatabaseUnits) {
    const Truth t;
    Survey s(t, false, 100.0);  // centimetres
    STRUCT_FITRECORD r = fresh_record();
    // A pickZ that is not dummy fixes the depth. It is in the unit of the positions, so 60 means
    // 0.6 m, the true depth.
    r.pickZ = 60.0;
    ASSERT_EQ(single(s, s.up.data(), s.low.data(), r, 3, 0.01), 0) << errors();
    // The depth has to come back as given, not merely close, even though the driver works with it
    // through the factor 0.01.
    EXPECT_DOUBLE_EQ(r.fitDepth, 60.0);
    // The true X of 0.2 m is 20 cm, and the tolerance of 0.01 is a tenth of a millimetre.
    EXPECT_NEAR(r.fitX, 20.0, 0.01);
    EXPECT_NEAR(r.b[0], 8.0, 1e-3);
}

TEST_F(EmFitTest, OneReceiverFitsKeepTheOtherDataAndScoreOnlyTheFittedOne) {
    const Truth t;
    Survey s(t);
    // Receiver 2 carries noise; receiver 1 holds values the fit must not touch.
    std::vector<double> noisy = s.low, other = s.up;
    for (int i = 0; i < s.n; ++i) {
        // The disturbances are sines and cosines of the index rather than random numbers, so each
        // run sees the same data.
        noisy[i] += 0.3 * std::sin(1.7 * i);
        other[i] += 0.5 * std::cos(0.9 * i);
    }
    STRUCT_FITRECORD r = fresh_record();
    const int16_t status = single(s, other.data(), noisy.data(), r, 2);
    // Either status is accepted because the checks below concern which receiver was used, not how
    // the fit ended.
    ASSERT_TRUE(status == 0 || status == 3) << status;
    // The model column of a receiver that is not fitted is an exact copy of its data, hence the
    // comparison without tolerance.
    EXPECT_EQ(m1, other);
    EXPECT_DOUBLE_EQ(r.coherence, r2(noisy, m2));
    // Since m1 equals its data, joining the two receivers adds a half that agrees perfectly. A
    // coherence taken over both would differ from that of receiver 2 alone, and the check below
    // makes sure that the two cases can be told apart.
    std::vector<double> both = other, bothModel = m1;
    both.insert(both.end(), noisy.begin(), noisy.end());
    bothModel.insert(bothModel.end(), m2.begin(), m2.end());
    EXPECT_GT(std::fabs(r.coherence - r2(both, bothModel)), 1e-6);
    EXPECT_LT(r.coherence, 1.0);

    // Receiver 1 alone: the receiver-2 data come back unchanged.
    STRUCT_FITRECORD r1 = fresh_record();
    ASSERT_EQ(single(s, s.up.data(), noisy.data(), r1, 1), 0) << errors();
    EXPECT_EQ(m2, noisy);
    EXPECT_GT(r1.coherence, 0.99999);
}

TEST_F(EmFitTest, TooFewReadingsGiveStatusFour) {
    const Truth t;
    Survey s(t);
    // Only the count is lowered; the columns keep their 121 entries.
    s.n = 4;  // 8 data values for 9 parameters
    STRUCT_FITRECORD r = fresh_record();
    // A pick other than the default, to show that clearing the fitted fields on failure leaves the
    // pick alone.
    r.pickX = 3.0;
    ASSERT_EQ(single(s, s.up.data(), s.low.data(), r, 3), 4);
    EXPECT_EQ(r.error, -4);
    EXPECT_EQ(r.mask, 1);
    // After a failure for lack of data the fitted fields are dummies, so that no leftover number
    // can be taken for a result.
    for (double v : {r.fitX, r.fitY, r.fitDepth, r.size, r.coherence, r.b[0], r.b[2], r.euler[0],
                     r.euler[2], r.chi2})
        EXPECT_EQ(v, GS_R8DM);
    EXPECT_EQ(r.pickX, 3.0);
    // The models still come from the start model.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(m1[i]) && m1[i] != 0.0) << i;
}

TEST_F(EmFitTest, ReadingsThatAreNotNumbersOrNameNoCoilOfTheArrayAreLeftOut) {
    const Truth t;
    struct Case {
        const char* what;
        bool array;
    };
    for (const Case& c : {Case{"single sensor", false}, Case{"towed array", true}}) {
        SCOPED_TRACE(c.what);
        Survey s(t, c.array);
        // The bad values are spread over different columns (data of either receiver, height, yaw),
        // each at its own reading, so a column that is not tested for them shows up as a missing
        // index in the comparison below.
        s.up[7] = NAN;
        s.z[20] = INFINITY;
        s.yaw[30] = -NAN;
        s.low[40] = -INFINITY;
        std::vector<int> left = {7, 20, 30, 40};
        // The array driver takes 2 * n coil numbers: the caller's in the first half, and room in
        // the second half for its compacted copy.
        std::vector<int32_t> coils(2 * static_cast<size_t>(s.n), 0);
        std::copy(s.coil.begin(), s.coil.end(), coils.begin());
        if (c.array) {
            coils[50] = 3;  // the array has coils 1 and 2
            // Zero is no coil either, as the numbers start at 1.
            coils[60] = 0;
            left.insert(left.end(), {50, 60});
        }
        m1.assign(s.n, 0.0);
        m2.assign(s.n, 0.0);
        work.assign(6 * static_cast<size_t>(s.n), 0.0);
        STRUCT_FITRECORD r = fresh_record();
        const int16_t status =
            c.array ? sKMTCEMARRFit_3D(ap, s.n, s.n, s.x.data(), s.y.data(), s.z.data(),
                                       s.pitch.data(), s.roll.data(), s.yaw.data(), s.up.data(),
                                       s.low.data(), m1.data(), m2.data(), work.data(), 0, 2, &r,
                                       2, coils.data(), &s.config, 3, 1.0)
                    : single(s, s.up.data(), s.low.data(), r, 3);
        ASSERT_EQ(status, 0) << errors();
        EXPECT_NEAR(r.fitX, t.X, 1e-4);
        EXPECT_NEAR(r.fitDepth, t.D, 1e-4);
        EXPECT_NEAR(r.b[0], 8.0, 1e-3);
        EXPECT_GT(r.coherence, 0.99999);
        for (int i = 0; i < s.n; ++i) {
            // The comparison works both ways: a listed reading must have a dummy model, and a
            // reading that is not listed must not.
            const bool out = std::find(left.begin(), left.end(), i) != left.end();
            EXPECT_EQ(m1[i] == GS_R8DM, out) << i;
            // The dummy is itself a finite number, so this holds for the readings left out as well
            // and fails only if a NaN or infinity reaches the output.
            EXPECT_TRUE(std::isfinite(m2[i])) << i;
        }
    }
}

TEST_F(EmFitTest, AWindowWithoutSignalIsStatusFour) {
    const Truth t;
    Survey s(t);
    // Zero everywhere and a constant 3.5 are both without variation; the second makes sure that
    // the test is not merely one for zeros.
    for (double level : {0.0, 3.5}) {
        SCOPED_TRACE(level);
        std::vector<double> flat(s.n, level);
        STRUCT_FITRECORD r = fresh_record();
        EXPECT_EQ(single(s, flat.data(), flat.data(), r, 3), ODX_EMFIT_TOO_FEW_DATA);
        EXPECT_EQ(r.error, -4);
        for (double v : {r.fitX, r.fitY, r.fitDepth, r.size, r.b[0], r.chi2}) EXPECT_EQ(v, GS_R8DM);
    }
}

TEST_F(EmFitTest, AFitThatEndsOutsideTheDataOrAboveTheSensorFails) {
    struct Case {
        const char* why;
        double X, D;  // the body, metres (the readings span -1.25 .. 1.25 at 0.3 m)
    };
    // The first body is 1.25 m beyond the last readings at 1.25. The responses are computed
    // without noise, so the fit does find the body, and it is the check of the place that turns it
    // down.
    for (const Case& c : {Case{"outside the data", 2.5, 0.6}, Case{"above the sensor", 0.2, -0.15}}) {
        SCOPED_TRACE(c.why);
        Truth t;
        t.X = c.X;
        t.D = c.D;
        Survey s(t);
        STRUCT_FITRECORD r = fresh_record();
        // The returned status and the error kept in the record are separate codes, and both have
        // to tell of the failure.
        EXPECT_EQ(single(s, s.up.data(), s.low.data(), r, 3), ODX_EMFIT_OUT_OF_PLACE);
        EXPECT_EQ(r.error, ODX_FIT_OUT_OF_PLACE);
        // The fitted values stay, so that the failure can be looked at.
        EXPECT_NEAR(r.fitX, t.X, 0.05);
        EXPECT_NEAR(r.fitDepth, t.D, 0.05);
        EXPECT_NE(r.b[0], GS_R8DM);
        // The reason is worked out from the record alone. The text in `why` is thus both the label
        // of the case and the wording expected.
        EXPECT_NE(std::string(szODXRecordPlacementReason(&r)).find(c.why), std::string::npos);
    }
}

TEST_F(EmFitTest, TowedArrayDriver) {
    const Truth t;
    Survey s(t, true);
    s.coil[3] = GS_S4DM;  // a reading without coil number is left out
    std::vector<int32_t> coils(2 * static_cast<size_t>(s.n), 0);
    std::copy(s.coil.begin(), s.coil.end(), coils.begin());
    m1.assign(s.n, 0.0);
    m2.assign(s.n, 0.0);
    work.assign(6 * static_cast<size_t>(s.n), 0.0);
    STRUCT_FITRECORD r = fresh_record();
    ASSERT_EQ(sKMTCEMARRFit_3D(ap, s.n, s.n, s.x.data(), s.y.data(), s.z.data(), s.pitch.data(),
                               s.roll.data(), s.yaw.data(), s.up.data(), s.low.data(), m1.data(),
                               m2.data(), work.data(), 0, 2, &r, 2, coils.data(), &s.config, 3,
                               1.0),
              0)
        << errors();
    EXPECT_NEAR(r.fitX, t.X, 1e-4);
    EXPECT_NEAR(r.fitDepth, t.D, 1e-4);
    EXPECT_EQ(m1[3], GS_R8DM);
    // Reading 4 is at position 3 once reading 3 has been taken out, so this shows that the models
    // are put back at the original indices.
    EXPECT_NEAR(m1[4], s.up[4], 1e-3 * std::fabs(s.up[4]));
    // The caller's coil numbers stay; the compacted copy follows them.
    EXPECT_TRUE(std::equal(s.coil.begin(), s.coil.end(), coils.begin()));
    // The first coil numbers are 1, 2, 1, dummy, 1; without the dummy they close up to 1, 2, 1, 1.
    // Entry 3 of the second half therefore holds the number of reading 4.
    EXPECT_EQ(coils[s.n + 3], s.coil[4]);
}

// The fit does not depend on where the site lies: the same noisy readings at the origin and
// shifted to UTM-size coordinates give the same fit relative to the shift, for both drivers (at
// 2.5e6 m a relative derivative step would be centimetres long; the drivers work relative to the
// pick).
TEST_F(EmFitTest, FitsDoNotDependOnWhereTheSiteLies) {
    // Doubles near 2.5 million are about 5e-10 apart, so the shift itself costs far less than the
    // micrometre allowed below.
    const double shiftX = 287000.0, shiftY = 2476000.0;
    for (bool array : {false, true}) {
        SCOPED_TRACE(array ? "towed array" : "single sensor");
        Truth t;
        t.D = 0.9;  // a weak anomaly in noise: a flat misfit, where a poor step shows
        Survey s(t, array);
        for (int i = 0; i < s.n; ++i) {
            // The noise is added before the survey is copied, so both sites get identical data and
            // differ in their coordinates alone.
            s.up[i] += std::sin(1.7 * i);
            s.low[i] += std::cos(2.3 * i);
        }
        // Fits a shifted copy of the survey. The pick moves by the same amount, so that the start
        // relative to the readings is the same at either site.
        auto fitAt = [&](double dx, double dy) {
            Survey m = s;
            for (int i = 0; i < m.n; ++i) {
                m.x[i] += dx;
                m.y[i] += dy;
            }
            STRUCT_FITRECORD r = fresh_record();
            r.pickX = 0.1 + dx;
            r.pickY = -0.25 + dy;
            m1.assign(m.n, 0.0);
            m2.assign(m.n, 0.0);
            work.assign(6 * static_cast<size_t>(m.n), 0.0);
            std::vector<int32_t> coils(2 * static_cast<size_t>(m.n), 0);
            std::copy(m.coil.begin(), m.coil.end(), coils.begin());
            const int16_t status =
                array ? sKMTCEMARRFit_3D(ap, m.n, m.n, m.x.data(), m.y.data(), m.z.data(),
                                         m.pitch.data(), m.roll.data(), m.yaw.data(), m.up.data(),
                                         m.low.data(), m1.data(), m2.data(), work.data(), 0, 2, &r,
                                         2, coils.data(), &m.config, 3, 1.0)
                      : single(m, m.up.data(), m.low.data(), r, 3);
            EXPECT_EQ(status, 0) << errors();
            // Compared exactly: the local coordinates used within the driver must not find their
            // way into the pick of the record.
            EXPECT_EQ(r.pickX, 0.1 + dx);  // the pick stays as it was
            EXPECT_EQ(r.pickY, -0.25 + dy);
            // The model is returned by value because the next call fills m1 again.
            return std::make_pair(r, m1);
        };
        const auto [here, modelHere] = fitAt(0.0, 0.0);
        const auto [there, modelThere] = fitAt(shiftX, shiftY);
        EXPECT_NEAR(here.fitX, t.X, 0.05);
        EXPECT_NEAR(here.fitDepth, t.D, 0.05);
        // To a micrometre (fitted in absolute coordinates they differ by 0.01 to 0.3 mm here, by
        // centimetres on real sites).
        EXPECT_NEAR(there.fitX - shiftX, here.fitX, 1e-6);
        EXPECT_NEAR(there.fitY - shiftY, here.fitY, 1e-6);
        EXPECT_NEAR(there.fitDepth, here.fitDepth, 1e-6);
        EXPECT_NEAR(there.b[0], here.b[0], 1e-6 * here.b[0]);
        for (size_t i = 0; i < modelHere.size(); ++i)
            EXPECT_NEAR(modelThere[i], modelHere[i], 1e-6 * std::fabs(modelHere[i]) + 1e-9) << i;
    }
}

TEST_F(EmFitTest, TextDumpsOnlyWhenSwitchedOn) {
    const Truth t;
    Survey s(t);
    // Twelve readings are enough: the test counts lines and measures their width, and the status
    // of the fits is of no interest here.
    s.n = 12;
    STRUCT_FITRECORD r = fresh_record();
    h_ini ini = hCreatMemory_INI();
    sSetString_INI(ini, "ORDILEX", "FITDUMPDIR", dir.c_str());
    // A folder alone must not switch the dumps on; the fit that follows has to leave it empty.
    ODXLoadSettingsINI(ini);  // FITDUMPS not set: off
    single(s, s.up.data(), s.low.data(), r, 3);
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    sSetLong_INI(ini, "ORDILEX", "FITDUMPS", 1);
    // A changed key takes effect only once the INI is loaded again.
    ODXLoadSettingsINI(ini);
    single(s, s.up.data(), s.low.data(), r, 3);
    std::vector<int32_t> coils(2 * static_cast<size_t>(s.n), 1);
    sKMTCEMARRFit_3D(ap, s.n, s.n, s.x.data(), s.y.data(), s.z.data(), s.pitch.data(),
                     s.roll.data(), s.yaw.data(), s.up.data(), s.low.data(), m1.data(), m2.data(),
                     work.data(), 0, 2, &r, 1, coils.data(), &s.config, 3, 1.0);
    // A dump file and the width of its lines, counted without the line end, which getline removes.
    struct Dump {
        const char* file;
        size_t width;
    };
    for (const Dump& d : {Dump{"sKMTCEMFit_3D_original.txt", 120},
                          Dump{"sKMTCEMFit_3D_m_original.txt", 105},
                          Dump{"sKMTCEMArrFit_3D_original.txt", 125},
                          Dump{"sKMTCEMArrFit_3D_m_original.txt", 105}}) {
        std::ifstream in(dir + "/" + d.file);
        ASSERT_TRUE(in) << d.file;
        std::string line;
        int lines = 0;
        while (std::getline(in, line)) {
            EXPECT_EQ(line.size(), d.width) << d.file;
            ++lines;
        }
        // One line for each reading and no heading.
        EXPECT_EQ(lines, s.n) << d.file;
    }
    std::ifstream first(dir + "/sKMTCEMFit_3D_original.txt");
    std::string line;
    std::getline(first, line);
    // The first reading is at -1.25, -1.25 and height 0.3. Each value is right-aligned in 15
    // characters with two decimals, which makes 45 characters for the three.
    EXPECT_EQ(line.substr(0, 45), "          -1.25          -1.25           0.30");
    // The defaults are restored so that later fits do not write into the temporary folder.
    ODXLoadSettingsINI(nullptr);
    Destr_INI(ini);
}

// The dispatcher over the five channels of an EM61-MK2: channel 0 the upper coil, 1-4 lower-coil
// time gates decaying by a factor of two each.
class DispatchTest : public EmFitTest {
protected:
    // Larger than the 121 readings on purpose: code that steps from one channel to the next by the
    // count instead of the stride reads the wrong values.
    static constexpr int kStride = 130;
    Truth truth;
    // Built from truth, which must stay declared before it, as members are initialized in the
    // order of their declaration.
    Survey s{truth};
    std::vector<double> data, model, residual, attitude;
    // The data block of each channel; 255 marks a channel that has none.
    std::vector<uint8_t> blocks{0, 1, 2, 3, 4};
    std::wstring names[5] = {L"Upper", L"Lower", L"Gate2", L"Gate3", L"Gate4"};
    // One record per channel is the most that is needed, when each channel is fitted alone.
    STRUCT_FITRECORD records[5];

    void SetUp() override {
        EmFitTest::SetUp();
        data.assign(5 * kStride, 0.0);
        // Model and residual start at 7 so that a channel the dispatcher fails to write is
        // noticed.
        model.assign(5 * kStride, 7.0);
        residual.assign(5 * kStride, 7.0);
        attitude.assign(3 * kStride, 0.0);
        for (int i = 0; i < s.n; ++i) {
            data[i] = s.up[i];
            // Channel 1 gets the full lower response, channels 2, 3 and 4 a half, a quarter and an
            // eighth of it.
            for (int c = 1; c < 5; ++c) data[c * kStride + i] = s.low[i] / (1 << (c - 1));
        }
        // One dummy in channel 2, used to check what the outputs hold at a missing reading.
        data[2 * kStride + 9] = GS_R8DM;
        for (STRUCT_FITRECORD& r : records) r = fresh_record("T7");
    }
    // Runs the dispatcher with the blocks, names and records of the fixture. Bit c of the mask
    // stands for channel c, and `used` receives the number of records filled. The defaults
    // describe a single sensor; a towed array needs the last three arguments together.
    int16_t dispatch(int32_t type, int32_t mask, int16_t* used, int32_t nChans = 5,
                     int32_t nCoils = 0, const int32_t* coil = nullptr,
                     const STRUCT_COILCONFIG* config = nullptr) {
        return sODXFitEMTarget_DB(ap, type, 0, nChans, mask, blocks.data(), 1.0, s.n, kStride,
                                  s.x.data(), s.y.data(), s.z.data(), attitude.data(), data.data(),
                                  0, model.data(), residual.data(), names, nCoils, coil, config,
                                  records, used);
    }
    // Here c is the number of a block. It equals the channel number as long as `blocks` is 0 to 4;
    // a test that packs its data differently has to pass the block.
    double at(const std::vector<double>& v, int c, int i) const { return v[c * kStride + i]; }
    // A channel that no fit modelled: model = data, residual 0 (dummy where the data are).
    void expect_unmodelled(int c) const {
        for (int i = 0; i < s.n; ++i) {
            EXPECT_EQ(at(model, c, i), at(data, c, i)) << c;
            EXPECT_EQ(at(residual, c, i), at(data, c, i) == GS_R8DM ? GS_R8DM : 0.0) << c;
        }
    }
    // Meant for channels without dummies, since the residual is compared with data minus model at
    // each reading. Channel 2 holds a dummy and would fail.
    void expect_fitted(int c) const {
        for (int i = 0; i < s.n; ++i) {
            EXPECT_NEAR(at(model, c, i), at(data, c, i), 1e-3 * std::fabs(at(data, c, i)) + 1e-6)
                << c << " " << i;
            EXPECT_DOUBLE_EQ(at(residual, c, i), at(data, c, i) - at(model, c, i));
        }
    }
};

TEST_F(DispatchTest, ModeFourFitsEachMaskedChannelAlone) {
    for (int i = 0; i < s.n; ++i) data[i] = s.low[i] * 2.0;  // mode 4: five lower-coil gates
    // A starting value that cannot be right, so the count must really be set by the dispatcher.
    int16_t used = 9;
    records[0].pickZ = 0.5;  // mode 4 always fits the depth
    // The mask 0b00101 selects channels 0 and 2, giving two records in channel order.
    ASSERT_EQ(dispatch(12, 0b00101, &used), 0) << errors();
    ASSERT_EQ(used, 2);
    EXPECT_STREQ(records[0].modelingChannels, "Upper");
    EXPECT_STREQ(records[1].modelingChannels, "Gate2");
    // The depth of 0.5 given above has been replaced by a dummy in the record too.
    EXPECT_EQ(records[0].pickZ, GS_R8DM);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(records[k].error, 0);
        EXPECT_EQ(records[k].mask, 1);
        EXPECT_NEAR(records[k].fitDepth, truth.D, 0.05) << k;
    }
    expect_unmodelled(1);
    expect_unmodelled(3);
    expect_unmodelled(4);
    // The dummy reading of channel 2 keeps a dummy model and residual.
    EXPECT_EQ(at(model, 2, 9), GS_R8DM);
    EXPECT_EQ(at(residual, 2, 9), GS_R8DM);
    EXPECT_EQ(sNumErrors_AP(ap), 0);
}

TEST_F(DispatchTest, MarkTwoFitsTheUpperCoilWithGateThree) {
    for (int i = 0; i < s.n; ++i) data[3 * kStride + i] = s.low[i];  // one dipole for both
    int16_t used = 0;
    // The mask selects channels 0, 1 and 3. Channels 0 and 3 share the first fit as receivers 1
    // and 2, which leaves channel 1 for a fit of its own: three channels, two records.
    ASSERT_EQ(dispatch(2, 0b01011, &used), 0) << errors();
    ASSERT_EQ(used, 2);
    EXPECT_STREQ(records[0].modelingChannels, "Upper,Gate3");
    EXPECT_STREQ(records[1].modelingChannels, "Lower");
    EXPECT_EQ(records[0].error, 0);
    EXPECT_NEAR(records[0].fitX, truth.X, 1e-3);
    EXPECT_NEAR(records[0].fitDepth, truth.D, 1e-3);
    EXPECT_STREQ(records[1].targetID, "T7");  // a record cleared for a fit keeps its target
    expect_fitted(0);
    expect_fitted(3);
    expect_fitted(1);
    expect_unmodelled(2);
    expect_unmodelled(4);
}

TEST_F(DispatchTest, MarkTwoWithoutTheUpperCoilFitsGatesAlone) {
    int16_t used = 0;
    // Channels 1, 2 and 3 without channel 0: there is no upper coil to pair gate 3 with, so each
    // gets its own record.
    ASSERT_EQ(dispatch(2, 0b01110, &used), 0) << errors();
    ASSERT_EQ(used, 3);
    EXPECT_STREQ(records[0].modelingChannels, "Lower");
    EXPECT_STREQ(records[1].modelingChannels, "Gate2");
    EXPECT_STREQ(records[2].modelingChannels, "Gate3");
    expect_unmodelled(0);
    expect_fitted(3);

    // Without gate 3 every masked channel of 0-3 is fitted alone, channel 0 as receiver 1.
    names[3].clear();
    blocks[3] = 255;
    // Bit 3 is still set in the mask, but the channel no longer exists, so a single record for
    // channel 0 is expected.
    ASSERT_EQ(dispatch(2, 0b01001, &used), 0) << errors();
    ASSERT_EQ(used, 1);
    EXPECT_STREQ(records[0].modelingChannels, "Upper");
    expect_fitted(0);
}

TEST_F(DispatchTest, EM61FitsItsNamedChannelsTogether) {
    int16_t used = 0;
    records[0].pickZ = 0.6;  // fixed depth
    // The mask is 0 and the fit still runs: for this type the named channels decide, here the
    // first two.
    ASSERT_EQ(dispatch(1, 0, &used, 2), 0) << errors();
    ASSERT_EQ(used, 1);
    EXPECT_STREQ(records[0].modelingChannels, "Upper,Lower");
    EXPECT_DOUBLE_EQ(records[0].fitDepth, 0.6);
    EXPECT_NEAR(records[0].fitX, truth.X, 1e-3);

    // Only the lower channel named: the fit models it as receiver 2 from its own block.
    names[0].clear();
    // The blocks are packed without gaps, so the lower channel moves to block 0 when the upper one
    // is absent. That is why its data are copied to the start and the check below asks for block
    // 0.
    blocks = {255, 0};
    for (int i = 0; i < s.n; ++i) data[i] = s.low[i];
    ASSERT_EQ(dispatch(1, 0, &used, 2), 0) << errors();
    ASSERT_EQ(used, 1);
    EXPECT_STREQ(records[0].modelingChannels, "Lower");
    expect_fitted(0);
}

TEST_F(DispatchTest, FailedFitsAreReportedWithTheTarget) {
    s.n = 4;
    int16_t used = 0;
    // The dispatcher itself returns 0. The failed fit is told by the error of its record and by
    // the registered message, so a caller has to look at those.
    ASSERT_EQ(dispatch(12, 0b00010, &used), 0);
    ASSERT_EQ(used, 1);
    EXPECT_EQ(records[0].error, -4);
    EXPECT_EQ(records[0].fitX, GS_R8DM);
    const std::string text = errors();
    EXPECT_NE(text.find("Fitting of target T7"), std::string::npos) << text;
    EXPECT_NE(text.find("not enough data points have been supplied"), std::string::npos) << text;
    EXPECT_EQ(lGetErrorNumber_AP(ap, 0, nullptr), 10000);
}

TEST_F(DispatchTest, AFitOutOfPlaceIsReportedWithItsReason) {
    // Gate 3 of a body beyond the readings' edge, fitted alone.
    Truth beyond;
    beyond.X = 2.5;
    Survey b(beyond);
    // Both surveys use the same grid, so the responses can be swapped in while the positions of s
    // remain valid.
    for (int i = 0; i < s.n; ++i) data[3 * kStride + i] = b.low[i];
    int16_t used = 0;
    ASSERT_EQ(dispatch(12, 0b01000, &used), 0) << errors();
    ASSERT_EQ(used, 1);
    // The position found is kept next to the error code, as checked on the following line, and the
    // message gives the reason in words.
    EXPECT_EQ(records[0].error, ODX_FIT_OUT_OF_PLACE);
    EXPECT_NEAR(records[0].fitX, beyond.X, 0.05);
    const std::string text = errors();
    EXPECT_NE(text.find("Fitting of target T7"), std::string::npos) << text;
    EXPECT_NE(text.find("it ended outside the data"), std::string::npos) << text;
}

TEST_F(DispatchTest, TowedArrayTargetsUseTheArrayDriver) {
    Survey a(truth, true);
    // Replaces the single-sensor survey of the fixture, so that positions, coil numbers and
    // configuration belong together.
    s = a;
    for (int i = 0; i < s.n; ++i) {
        data[i] = s.up[i];
        // Gate 3 gets the undivided lower response, because one set of b values has to explain it
        // together with the upper coil.
        data[3 * kStride + i] = s.low[i];
    }
    std::vector<int32_t> coil = s.coil;  // n entries only: the dispatcher keeps its own copy
    int16_t used = 0;
    ASSERT_EQ(dispatch(2, 0b01001, &used, 5, 2, coil.data(), &s.config), 0) << errors();
    ASSERT_EQ(used, 1);
    EXPECT_NEAR(records[0].fitX, truth.X, 1e-3);
    EXPECT_NEAR(records[0].fitDepth, truth.D, 1e-3);
    // The caller's coil numbers must come back unchanged.
    EXPECT_EQ(coil, s.coil);
    expect_fitted(3);
}
// Deep elongated bodies under a survey of lines 0.5 m apart: from the one start model the fit ends
// in a shallow compact local minimum, whose misfit is well above the truth's. With the workspace
// key "EMMULTISTART" = 1 the driver also starts deeper and at the peak reading and keeps the best
// misfit: every body found within 2 cm. Without the key (the default) the fit is the one-start
// fit.
TEST_F(EmFitTest, MultiStartLeavesLocalMinima) {
    // Five lines of 21 readings, 0.5 m apart across and 0.1 m along the line, 105 readings in all.
    std::vector<double> x, y;
    for (int line = 0; line < 5; ++line)
        for (int k = 0; k < 21; ++k) {
            x.push_back(-1.0 + 0.5 * line);
            y.push_back(-1.0 + 0.1 * k);
        }
    const int n = static_cast<int>(x.size());
    // `level` serves as pitch, roll and yaw alike, as the sensor is level.
    std::vector<double> z(n, 0.4), level(n, 0.0), up(n), low(n);
    const STRUCT_EM61CONSTANTS& k = EM61Constants(0, false);
    const STRUCT_COILCONFIG single{};
    struct Body {
        double X, Y, D, b[3], theta, phi, psi;
    };
    for (const Body& t : {Body{0.04, -0.1, 0.79, {17.6, 6.9, 4.8}, 65, -68, 196},
                          Body{0.1, 0.05, 0.65, {15.1, 3.4, 3.2}, 63, 84, 279},
                          Body{0.02, -0.05, 0.58, {6.4, 2.0, 1.4}, 67, 42, 3},
                          Body{0.05, 0.05, 0.62, {5.4, 1.2, 0.5}, -81, -36, 77}}) {
        SCOPED_TRACE(t.D);
        em61half_xy_natural(n, x.data(), y.data(), z.data(), nullptr, level.data(), level.data(),
                            level.data(), t.X, t.Y, t.D, t.b[0], t.b[1], t.b[2], t.theta, t.phi,
                            t.psi, up.data(), low.data(), 2, single, k.txA, k.txB, k.r1A, k.r1B,
                            k.r2A, k.r2B, k.current, k.gain1, k.gain2, k.h1, k.h2);
        std::vector<double> data = low;
        // The misfit of the true body. The data are its response plus noise, so what remains is
        // the sum of the squared noise; a fit that reaches the best minimum cannot end above it.
        double truthMisfit = 0.0;
        for (int i = 0; i < n; ++i) {
            const double noise = 0.7 * std::sin(1.3 * i + 0.7);  // mV
            data[i] += noise;
            truthMisfit += noise * noise;
        }
        // Fits under the given settings from a fresh record and returns the sum of squared
        // residuals of receiver 2, the one receiver fitted. No state is carried over, so the three
        // runs differ in their settings alone.
        auto fit = [&](h_ini ini, STRUCT_FITRECORD& r) {
            ODXLoadSettingsINI(ini);
            r = fresh_record();
            m1.assign(n, 0.0);
            m2.assign(n, 0.0);
            work.assign(6 * static_cast<size_t>(n), 0.0);
            EXPECT_EQ(sKMTCEMFit_3D(ap, n, 0, x.data(), y.data(), z.data(), level.data(),
                                    level.data(), level.data(), data.data(), data.data(),
                                    m1.data(), m2.data(), work.data(), 0, 12, &r, 0, nullptr, 2,
                                    1.0),
                      0);
            double misfit = 0.0;
            for (int i = 0; i < n; ++i) misfit += (data[i] - m2[i]) * (data[i] - m2[i]);
            return misfit;
        };
        h_ini ini = hCreatMemory_INI();
        STRUCT_FITRECORD byDefault, one, multi;
        const double misfitByDefault = fit(nullptr, byDefault);
        // Zero set explicitly has to behave like a key that is absent.
        sSetLong_INI(ini, "ORDILEX", "EMMULTISTART", 0);
        const double misfitOne = fit(ini, one);
        sSetLong_INI(ini, "ORDILEX", "EMMULTISTART", 1);
        const double misfitMulti = fit(ini, multi);
        // The defaults are loaded before the INI is destroyed, and before the next body is fitted.
        ODXLoadSettingsINI(nullptr);
        Destr_INI(ini);

        EXPECT_EQ(misfitByDefault, misfitOne);
        // Compares the records as a whole, not only the fields checked elsewhere.
        EXPECT_EQ(std::memcmp(&byDefault, &one, sizeof one), 0);
        // The margin of 1.5 makes sure that the one-start fit is really caught elsewhere; if it
        // found the body by itself, the checks of the other starts would prove nothing.
        EXPECT_GT(misfitOne, 1.5 * truthMisfit);  // a local minimum
        EXPECT_LE(misfitMulti, truthMisfit);
        EXPECT_NEAR(multi.fitX, t.X, 0.02);
        EXPECT_NEAR(multi.fitY, t.Y, 0.02);
        EXPECT_NEAR(multi.fitDepth, t.D, 0.02);
        EXPECT_EQ(multi.error, 0);
    }
}

// With the workspace key "EMPOLISH" = 1 a converged fit is run on to a tolerance a million times
// finer: it ends converged, at a misfit no higher, the same fit within millimetres (the batch's
// UTM test shows what it is for).
TEST_F(EmFitTest, PolishEndsConvergedFitsAtTheirMinimum) {
    // Seven lines of 21 readings, from -1.5 to 1.5 across, 147 readings in all.
    std::vector<double> x, y;
    for (int line = 0; line < 7; ++line)
        for (int k = 0; k < 21; ++k) {
            x.push_back(-1.5 + 0.5 * line);
            y.push_back(-1.0 + 0.1 * k);
        }
    const int n = static_cast<int>(x.size());
    std::vector<double> z(n, 0.4), level(n, 0.0), up(n), low(n);
    const STRUCT_EM61CONSTANTS& k = EM61Constants(0, false);
    em61half_xy_natural(n, x.data(), y.data(), z.data(), nullptr, level.data(), level.data(),
                        level.data(), 0.1, -0.05, 0.5, 8, 3, 1, 30, 40, 20, up.data(), low.data(),
                        2, STRUCT_COILCONFIG{}, k.txA, k.txB, k.r1A, k.r1B, k.r2A, k.r2B,
                        k.current, k.gain1, k.gain2, k.h1, k.h2);
    std::vector<double> data = low;
    for (int i = 0; i < n; ++i) data[i] += 0.3 * std::sin(1.7 * i + 0.2);  // mV
    // Fits with the key set to the given value, returns the record and hands the misfit of
    // receiver 2 back through the reference. It restores the default settings itself.
    auto fit = [&](int polish, double& misfit) {
        h_ini ini = hCreatMemory_INI();
        sSetLong_INI(ini, "ORDILEX", "EMPOLISH", polish);
        ODXLoadSettingsINI(ini);
        STRUCT_FITRECORD r = fresh_record();
        m1.assign(n, 0.0);
        m2.assign(n, 0.0);
        work.assign(6 * static_cast<size_t>(n), 0.0);
        EXPECT_EQ(sKMTCEMFit_3D(ap, n, 0, x.data(), y.data(), z.data(), level.data(),
                                level.data(), level.data(), data.data(), data.data(), m1.data(),
                                m2.data(), work.data(), 0, 12, &r, 0, nullptr, 2, 1.0),
                  0);
        misfit = 0.0;
        for (int i = 0; i < n; ++i) misfit += (data[i] - m2[i]) * (data[i] - m2[i]);
        ODXLoadSettingsINI(nullptr);
        Destr_INI(ini);
        return r;
    };
    double plain = 0, polished = 0;
    // The misfit is summed within each call, so it does not matter that the second fit overwrites
    // m2.
    const STRUCT_FITRECORD a = fit(0, plain), b = fit(1, polished);
    EXPECT_LE(polished, plain);
    EXPECT_EQ(b.error, 0);
    // The finer tolerance may move the fit by at most 5 mm; more would mean that it had gone to a
    // different minimum.
    EXPECT_NEAR(a.fitX, b.fitX, 0.005);
    EXPECT_NEAR(a.fitY, b.fitY, 0.005);
    EXPECT_NEAR(a.fitDepth, b.fitDepth, 0.005);
}
