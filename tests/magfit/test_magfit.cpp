// Magnetometer fit: the sphere's forward model against closed forms, the start model by anomaly
// type, the exits and their registered errors, the record's conversions, recovery of simulated
// spheres, and fits that run side by side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/ap.h"
#include "host/ini.h"
#include "ordilexutil/fit_placement.h"
#include "ordilexutil/magfit.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxsettings.h"
#include "physics/magdipole.h"
#include "physics/maginvert.h"
#include "physics/magrefine.h"
#include "tests/magfit/mag_sim.h"

namespace {

struct App {
    h_ap ap = hCreat_AP("test_magfit", "1.0");
    ~App() { DestrEx_AP(ap); }
};

// Switches the final polish of magnetometer fits for the life of the guard.
struct Polish {
    explicit Polish(bool on) { ODXSetMagPolish(on); }
    ~Polish() { ODXSetMagPolish(false); }
};

struct FitResult {
    int16_t result = -1;
    STRUCT_FITRECORD rec{};
    std::vector<double> model;
};

FitResult fitSurvey(h_ap ap, const MagSurvey& s, const MagField& f, double u = 1.0) {
    FitResult r;
    std::strcpy(r.rec.targetID, "T7");
    r.rec.pickX = 0.25;
    r.rec.pickY = -0.5;
    r.model.assign(s.data.size(), 0.0);
    r.result = sKMTCMagFit_3D(ap, s.size(), s.x.data(), s.y.data(), s.z.data(), s.data.data(),
                              r.model.data(), f.inclination, f.declination, f.strength, &r.rec, u);
    return r;
}

// A survey on a square grid of `side` readings at `spacing` m (flat, sensor at 0.3 m) whose
// values are 48000 nT + shape(x, y) + a small deterministic ripple (so that the background
// varies a little).
MagSurvey gridSurvey(double half, double spacing, const std::function<double(double, double)>& shape,
                     double ripple = 0.1) {
    MagSurvey s;
    for (double y = -half; y <= half + 1e-9; y += spacing) {
        for (double x = -half; x <= half + 1e-9; x += spacing) {
            s.x.push_back(x);
            s.y.push_back(y);
            s.z.push_back(0.3);
            s.data.push_back(48000.0 + shape(x, y) + ripple * std::sin(7.3 * double(s.x.size())));
        }
    }
    return s;
}

double cone(double x, double y, double x0, double y0, double peak, double radius) {
    return peak * std::fmax(0.0, 1.0 - std::hypot(x - x0, y - y0) / radius);
}

void expectNotFitted(const STRUCT_FITRECORD& rec, int32_t status) {
    EXPECT_EQ(rec.error, status);
    EXPECT_EQ(rec.mask, 1);
    for (double v : {rec.fitX, rec.fitY, rec.fitDepth, rec.angle[0], rec.angle[1], rec.size,
                     rec.coherence, rec.solidAngle, rec.magneticMoment})
        EXPECT_EQ(v, GS_R8DM);
}

// The one registered error is user error `number` of "ordilex.ger" naming target T7.
void expectUserError(h_ap ap, int32_t number) {
    ASSERT_EQ(sNumErrors_AP(ap), 1);
    int16_t file = -1;
    EXPECT_EQ(lGetErrorNumber_AP(ap, 0, &file), number);
    EXPECT_EQ(file, sErrorFile_AP(ap, "ordilex.ger"));
    char text[512];
    ASSERT_EQ(sGetErrorText_AP(ap, 0, text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("T7"), std::string::npos) << text;
}

// --- Forward model ----------------------------------------------------------------------------

// A sphere of radius 1 m in a 50000 nT field, read 10 m away: the dipole field is
// a^3 F / rho^3 = 50 nT times 2 on the axis of the magnetisation and -1 broadside to it. Degrees
// are converted with pi = 3.14159, which tilts a vertical field by 1.3e-6 rad towards north:
// a 100 nT northward dipole field then adds 100 x 1.3e-6 x 50000 / 50000 = 1.3e-4 nT.
TEST(MagDipoleAnomaly, MatchesTheDipoleFieldOnAxisAndBroadside) {
    struct Case {
        const char* what;
        float I, D;         // field inclination, direction from east (degrees)
        double inc, dec;    // magnetisation
        double rx, ry, rz;  // reading minus centre (m; z down)
        double expected, tol;  // nT
    };
    const Case cases[] = {
        {"vertical, reading above", 90.0f, 90.0f, 90.0, 0.0, 0.0, 0.0, -10.0, 100.0, 0.01},
        {"vertical, reading level east", 90.0f, 90.0f, 90.0, 0.0, 10.0, 0.0, 0.0, -50.0, 0.01},
        {"horizontal north, reading north", 0.0f, 90.0f, 0.0, 90.0, 0.0, 10.0, 0.0, 100.0, 0.01},
        {"horizontal north, reading east", 0.0f, 90.0f, 0.0, 90.0, 10.0, 0.0, 0.0, -50.0, 0.01},
        // Magnetised across the field: only the total field's length changes, sqrt(F^2 + B^2) - F.
        {"vertical field, east magnetisation", 90.0f, 90.0f, 0.0, 0.0, 0.0, 0.0, -10.0,
         std::sqrt(50000.0 * 50000.0 + 2500.0) - 50000.0, 1e-6},
        {"vertical field, north magnetisation, reading north", 90.0f, 90.0f, 0.0, 90.0, 0.0, 10.0,
         0.0, 0.10013257922400953, 1e-9},
    };
    for (const Case& c : cases) {
        const double X = 3.0, Y = -2.0, Z = 15.0;
        const double x = X + c.rx, y = Y + c.ry, z = Z + c.rz;
        double out = 0.0;
        int32_t status = -1;
        MagDipoleAnomaly(X, Y, Z, 1.0, c.inc, c.dec, &x, &y, &z, 50000.0f, c.I, c.D, &out, 1,
                         &status);
        EXPECT_EQ(status, MAG_OK) << c.what;
        EXPECT_NEAR(out, c.expected, c.tol) << c.what;
    }
    const double x[2] = {0.0, 1.0}, y[2] = {0.0, 0.0}, z[2] = {1.0, 1.0};
    double out[2];
    int32_t status = 0;
    MagDipoleAnomaly(1.0, 0.0, 1.0, 0.1, 60.0, 0.0, x, y, z, 50000.0f, 60.0f, 90.0f, out, 2, &status);
    EXPECT_EQ(status, MAG_DEGENERATE) << "a reading at the centre";
}

// The inversion rounds the field to single precision once: field values that round to the same
// floats give the same fit to the last bit, and a strength one float step away does not.
TEST(MagDipoleInvert, FieldEntersInSinglePrecision) {
    const MagField f{60.3, 0.3, 50000.3};
    const MagSurvey s = MagSimulate(MagSphere{0.2, 0.1, 1.0, 0.12, 60.3, 0.3}, f,
                                    MagGrid{4.0, 0.5, 0.3, 1.0}, 20.0, 0.3, 4);
    const std::vector<double> zDown(s.data.size(), 0.0);
    auto invert = [&](double I, double D, double F) {
        std::vector<double> data = s.data, model(data.size()), out(7);
        EXPECT_EQ(MagDipoleInvert(data.data(), s.x.data(), s.y.data(), zDown.data(), s.size(), I,
                                  D, F, out.data(), model.data()), MAG_OK);
        out.insert(out.end(), model.begin(), model.end());
        return out;
    };
    const std::vector<double> given = invert(60.3, 89.7, 50000.3);
    EXPECT_EQ(given, invert(double(60.3f), double(89.7f), double(50000.3f)));
    EXPECT_NE(given, invert(60.3, 89.7, std::nextafter(50000.3f, 60000.0f)));
}

// --- Start model --------------------------------------------------------------------------------

// Cones of radius 4 m on a 1 m grid: the reading nearest half the peak lies 2 m out, so the
// half-width depth is 4 m. The dipolar pair (+300 nT at (-1, -1), -100 nT at (1, 1)) has
// vmax/vmin = -3 (k = -300): inclination 40 times the hemisphere sign, direction from the high
// towards the low, in degrees with 180/3.14159.
TEST(MagStart, ByAnomalyTypeAndHemisphere) {
    const auto positive = [](double x, double y) { return cone(x, y, 0, 0, 100, 4); };
    const auto negative = [](double x, double y) { return cone(x, y, 0, 0, -100, 4); };
    const auto dipolar = [](double x, double y) {
        return cone(x, y, -1, -1, 300, 2) + cone(x, y, 1, 1, -100, 2);
    };
    struct Case {
        const char* what;
        std::function<double(double, double)> shape;
        float I;
        int32_t type;
        double start[5];
    };
    const double pairZ = 2.0 * std::sqrt(2.0);
    const Case cases[] = {
        {"positive, north", positive, 60.0f, 1, {0, 0, 4, 80, 0}},
        {"positive, south", positive, -60.0f, 1, {0, 0, 4, -80, 0}},
        {"negative, north", negative, 60.0f, -1, {0, 0, 4, -80, 0}},
        {"negative, south", negative, -60.0f, -1, {0, 0, 4, 80, 0}},
        {"dipolar, north", dipolar, 60.0f, 2, {0, 0, pairZ, 40, 45.000038009906035}},
        {"dipolar, south", dipolar, -60.0f, 2, {0, 0, pairZ, -40, -135.0001140297181}},
    };
    for (const Case& c : cases) {
        MagSurvey s = gridSurvey(6.0, 1.0, c.shape);
        std::vector<double> zDown(s.z.size(), 0.0);  // flat: 0 below the mean sensor elevation
        MAG_ANOMALY an;
        ASSERT_EQ(MagBackgroundAndType(s.data.data(), s.x.data(), s.y.data(), zDown.data(),
                                       s.size(), &an), MAG_OK) << c.what;
        EXPECT_EQ(an.type, c.type) << c.what;
        EXPECT_NEAR(an.background, 48000.0, 0.2) << c.what;
        double start[5];
        ASSERT_EQ(MagStartModel(s.data.data(), s.x.data(), s.y.data(), zDown.data(), s.size(), an,
                                c.I, start), MAG_OK) << c.what;
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(start[k], c.start[k], 1e-9) << c.what << " " << k;
    }
}

TEST(MagStart, DipolarInclinationByPeakRatio) {
    struct Case {
        double vmax, vmin, inc;
    };
    const Case cases[] = {
        {300, -100, 40},   // k = -300
        {4, -100, -80},    // k = -4
        {0, -100, -80},    // k = 0
        {5, -100, -50},    // band edges: -5, -20, -60, -120, -400 belong to the lower band
        {20, -100, -20},
        {60, -100, 10},
        {120, -100, 40},
        {400, -100, 80},
        {5000, -100, 80},
    };
    for (const Case& c : cases) {
        double inc = 0.0;
        EXPECT_EQ(MagStartInclination(c.vmax, c.vmin, &inc), MAG_OK);
        EXPECT_EQ(inc, c.inc) << c.vmax << "/" << c.vmin;
    }
    double inc = 0.0;
    EXPECT_EQ(MagStartInclination(10.0, 0.0, &inc), MAG_DEGENERATE);
}

// --- Driver: exits ------------------------------------------------------------------------------

// A 4 x 4 grid over a sphere 1 m down, and one more reading with a missing value: 16 valid
// readings fit, 15 are too few (status 2, user error 32) and leave the record dummied.
TEST(MagFitDriver, SixteenValidReadingsAreEnough) {
    const MagField field{60.0, 5.0, 50000.0};
    MagSurvey s = MagSimulate(MagSphere{0.2, 0.1, 1.0, 0.15, 60.0, 5.0}, field,
                              MagGrid{1.5, 1.0, 0.3, 1.0}, 48000.0);
    ASSERT_EQ(s.size(), 16);
    s.x.push_back(9.0);
    s.y.push_back(9.0);
    s.z.push_back(0.3);
    s.data.push_back(GS_R8DM);
    {
        App app;
        FitResult r = fitSurvey(app.ap, s, field);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.rec.error, 0);
        EXPECT_EQ(sNumErrors_AP(app.ap), 0);
        EXPECT_EQ(r.model.back(), GS_R8DM);
    }
    s.x[3] = GS_R8DM;  // 15 valid readings
    const MagSurvey before = s;
    App app;
    FitResult r = fitSurvey(app.ap, s, field);
    EXPECT_EQ(r.result, 1);
    expectNotFitted(r.rec, MAG_TOO_FEW);
    expectUserError(app.ap, 32);
    for (double m : r.model) EXPECT_EQ(m, GS_R8DM);
    EXPECT_EQ(s.x, before.x);
    EXPECT_EQ(s.data, before.data);
}

TEST(MagFitDriver, AllAlikeReadingsHaveNoVariance) {
    App app;
    const MagSurvey s = gridSurvey(3.0, 1.0, [](double, double) { return 0.0; }, 0.0);
    FitResult r = fitSurvey(app.ap, s, MagField{});
    EXPECT_EQ(r.result, 1);
    expectNotFitted(r.rec, MAG_NO_VARIANCE);
    expectUserError(app.ap, 33);
}

TEST(MagFitDriver, NoValidReadingIsNotFittedAndRegistersNothing) {
    App app;
    MagSurvey s = gridSurvey(2.0, 1.0, [](double, double) { return 0.0; });
    for (double& d : s.data) d = GS_R8DM;
    FitResult r = fitSurvey(app.ap, s, MagField{});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(sNumErrors_AP(app.ap), 0);
    EXPECT_EQ(r.rec.fitX, 0.25);  // the pick position, set before anything else
    EXPECT_EQ(r.rec.fitY, -0.5);
}

// A line anomaly (a pipe along y, 1 m wide) has no dipole to converge on: the fit runs along
// the line and leaves the start model by more than 15 m.
TEST(MagFitDriver, FitLeavingTheStartBy15mIsStopped) {
    App app;
    const MagSurvey s = gridSurvey(15.0, 1.0, [](double x, double) {
        return 50.0 * std::exp(-x * x / 2.0);
    });
    FitResult r = fitSurvey(app.ap, s, MagField{60.0, 0.0, 50000.0});
    EXPECT_EQ(r.result, 1);
    expectNotFitted(r.rec, MAG_TOO_FAR);
    expectUserError(app.ap, 38);
}

// --- Driver: field strength, record -------------------------------------------------------------

// Total-field readings (a background of 20000 nT or more) are their own field strength: a
// sphere simulated in 48000 nT is recovered although 55000 nT is given (that strength would
// shrink the radius by 4.4 %), while the moment uses the given strength.
TEST(MagFitDriver, StrongBackgroundIsTheModelsFieldStrength) {
    struct Case {
        double background, simulatedStrength;
    };
    const Case cases[] = {{48000.0, 48000.0}, {100.0, 55000.0}};
    const MagSphere sphere{0.2, -0.1, 1.2, 0.15, 60.0, 0.0};
    const MagField given{60.0, 0.0, 55000.0};
    for (const Case& c : cases) {
        App app;
        const MagSurvey s = MagSimulate(sphere, given, MagGrid{6.0, 0.5, 0.3, 1.0}, c.background,
                                        0.0, 1, c.simulatedStrength);
        FitResult r = fitSurvey(app.ap, s, given);
        ASSERT_EQ(r.result, 0) << c.background;
        EXPECT_NEAR(r.rec.size, sphere.radius, 0.02 * sphere.radius) << c.background;
        EXPECT_DOUBLE_EQ(r.rec.magneticMoment, 0.01 * 55000.0 * std::pow(r.rec.size, 3));
    }
}

TEST(MagRecord, StoredInclinationAndAzimuth) {
    struct Case {
        double inc, dec, storedInc, azimuth;
    };
    const Case cases[] = {
        {45, 0, 45, 90},             // east
        {45, 90, 45, 0},             // north
        {100, 30, 80, 240},          // folded: dec 30 - 180 = -150
        {100, -30, 80, 300},         // dec -30 + 180 = 150
        {-100, 30, -80, 240},
        {200, 10, -20, 260},         // 180 - 200 = -20, dec 10 - 180
        {30, 12.345678, 30, 77.65},  // 437.654322 truncated to hundredths
    };
    for (const Case& c : cases) {
        double inc = 0.0, azimuth = 0.0;
        MagStoredAngles(c.inc, c.dec, &inc, &azimuth);
        EXPECT_EQ(inc, c.storedInc) << c.inc << " " << c.dec;
        EXPECT_NEAR(azimuth, c.azimuth, 1e-9) << c.inc << " " << c.dec;
    }
}

// R = X, Y, Z (m), inc, dec, radius (m), coherence. With u = 0.5 a radius of 0.5 m is a size
// of 1.0 and Z = 2.0 m below a mean sensor elevation of 0.5 m a depth of 3.0; u = 0 counts as 1.
TEST(MagRecord, LengthFactorMomentAndSolidAngle) {
    struct Case {
        double u, fitX, fitY, depth, size;
    };
    const Case cases[] = {{0.5, 2.0, -3.0, 3.0, 1.0}, {0.0, 1.0, -1.5, 1.5, 0.5}};
    const double R[7] = {1.0, -1.5, 2.0, 100.0, 30.0, 0.5, 0.875};
    for (const Case& c : cases) {
        STRUCT_FITRECORD rec{};
        rec.error = 9;
        MagFillRecord(R, 0.5, c.u, 60.0, 10.0, 50000.0, &rec);
        EXPECT_DOUBLE_EQ(rec.fitX, c.fitX);
        EXPECT_DOUBLE_EQ(rec.fitY, c.fitY);
        EXPECT_DOUBLE_EQ(rec.fitDepth, c.depth);
        EXPECT_DOUBLE_EQ(rec.size, c.size);
        EXPECT_DOUBLE_EQ(rec.magneticMoment, 0.01 * 50000.0 * 0.125);  // metres, whatever u
        EXPECT_EQ(rec.angle[1], 80.0);
        EXPECT_NEAR(rec.angle[0], 240.0, 1e-9);
        EXPECT_EQ(rec.coherence, 0.875);
        EXPECT_EQ(rec.error, 0);
        EXPECT_EQ(rec.mask, 1);
        // The angle between magnetisation (inc 80, azimuth 240) and field (inc 60, azimuth 10),
        // from their east, north, down components.
        const double d = M_PI / 180.0;
        const double m[3] = {std::cos(80 * d) * std::sin(240 * d), std::cos(80 * d) * std::cos(240 * d),
                             std::sin(80 * d)};
        const double f[3] = {std::cos(60 * d) * std::sin(10 * d), std::cos(60 * d) * std::cos(10 * d),
                             std::sin(60 * d)};
        EXPECT_NEAR(rec.solidAngle, std::acos(m[0] * f[0] + m[1] * f[1] + m[2] * f[2]) / d, 1e-9);
    }
}

// Readings with a missing x, y, z or value are left out: the fit is that of the other readings
// and their model lands at their own positions.
TEST(MagFitDriver, MissingReadingsAreLeftOut) {
    const MagField field{65.0, 2.0, 52000.0};
    const MagSurvey full = MagSimulate(MagSphere{0.3, -0.2, 1.0, 0.1, 65.0, 2.0}, field,
                                       MagGrid{4.0, 0.5, 0.3, 1.0}, 52000.0, 0.5, 3);
    MagSurvey holes = full, kept;
    const int32_t missing[4] = {0, 17, 40, 200};
    holes.x[0] = holes.y[17] = holes.z[40] = holes.data[200] = GS_R8DM;
    for (int32_t k = 0; k < full.size(); ++k) {
        if (k == 0 || k == 17 || k == 40 || k == 200) continue;
        kept.x.push_back(full.x[size_t(k)]);
        kept.y.push_back(full.y[size_t(k)]);
        kept.z.push_back(full.z[size_t(k)]);
        kept.data.push_back(full.data[size_t(k)]);
    }
    const FitResult a = fitSurvey(nullptr, holes, field), b = fitSurvey(nullptr, kept, field);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(a.rec.fitX, b.rec.fitX);
    EXPECT_EQ(a.rec.fitDepth, b.rec.fitDepth);
    EXPECT_EQ(a.rec.size, b.rec.size);
    EXPECT_EQ(a.rec.angle[0], b.rec.angle[0]);
    for (int32_t k : missing) EXPECT_EQ(a.model[size_t(k)], GS_R8DM);
    EXPECT_EQ(a.model[1], b.model[0]);
    EXPECT_EQ(a.model.back(), b.model.back());
}

// Readings with a value that is not a number are left out as missing ones are, and named.
TEST(MagFitDriver, ReadingsThatAreNotNumbersAreLeftOutAndReported) {
    const MagField field{65.0, 2.0, 52000.0};
    const MagSurvey full = MagSimulate(MagSphere{0.3, -0.2, 1.0, 0.1, 65.0, 2.0}, field,
                                       MagGrid{4.0, 0.5, 0.3, 1.0}, 52000.0, 0.5, 3);
    MagSurvey bad = full, kept;
    bad.data[5] = NAN;
    bad.z[9] = INFINITY;
    for (int32_t k = 0; k < full.size(); ++k) {
        if (k == 5 || k == 9) continue;
        kept.x.push_back(full.x[size_t(k)]);
        kept.y.push_back(full.y[size_t(k)]);
        kept.z.push_back(full.z[size_t(k)]);
        kept.data.push_back(full.data[size_t(k)]);
    }
    App app;
    const FitResult a = fitSurvey(app.ap, bad, field), b = fitSurvey(nullptr, kept, field);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(a.rec.fitX, b.rec.fitX);
    EXPECT_EQ(a.rec.fitDepth, b.rec.fitDepth);
    EXPECT_EQ(a.model[5], GS_R8DM);
    EXPECT_EQ(a.model[9], GS_R8DM);
    expectUserError(app.ap, 43);
    char text[512];
    sGetErrorText_AP(app.ap, 0, text, sizeof text);
    EXPECT_NE(std::string(text).find("2 readings (the first: reading 5"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("not a number"), std::string::npos) << text;
}

// A sphere beyond the readings' edge, or in the air below the sensor, is fitted where it is, and
// the fit is failed: its values stay, its error says so.
TEST(MagFitDriver, AFitThatEndsOutsideTheDataOrAboveTheSensorFails) {
    struct Case {
        const char* why;
        MagSphere sphere;
        double height;  // of the sensor (m)
    };
    const MagField field{65.0, 2.0, 52000.0};
    for (const Case& c : {Case{"outside the data", {5.6, 0.2, 1.0, 0.15, 65.0, 2.0}, 0.3},
                          Case{"above the sensor", {0.2, 0.1, -0.5, 0.05, 65.0, 2.0}, 1.0}}) {
        SCOPED_TRACE(c.why);
        App app;
        const MagSurvey s =
            MagSimulate(c.sphere, field, MagGrid{5.0, 0.5, c.height, 1.0}, 52000.0, 0.2, 7);
        FitResult r = fitSurvey(app.ap, s, field);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.rec.error, ODX_FIT_OUT_OF_PLACE);
        if (c.sphere.x > 5.0) {
            EXPECT_GT(r.rec.fitX, 5.0);  // beyond the last reading
        } else {
            EXPECT_LT(r.rec.fitDepth, 0.0);
        }
        EXPECT_NE(r.rec.size, GS_R8DM);
        EXPECT_NE(r.model[0], GS_R8DM);
        expectUserError(app.ap, 42);
        char text[512];
        sGetErrorText_AP(app.ap, 0, text, sizeof text);
        EXPECT_NE(std::string(text).find(c.why), std::string::npos) << text;
    }
}

// --- Recovery -----------------------------------------------------------------------------------

// Spheres simulated with the model itself plus Gaussian noise, fitted from their readings, with
// and without the final polish.
// Tolerances: horizontal position 0.03 m + 6 % of the depth, depth 10 %, radius 6 %, the angle
// between magnetisation and field 10 degrees, coherence 0.95, and the model (background
// included) within 3 noise deviations (rms) of the readings.
TEST(MagFitDriver, RecoversSimulatedSpheres) {
    struct Case {
        const char* what;
        MagSphere sphere;
        MagField field;
        MagGrid grid;
        double background, noise;
    };
    const Case cases[] = {
        {"induced, north, total field",
         {0.3, -0.2, 1.0, 0.10, 65, 2},
         {65, 2, 52000},
         {5, 0.5, 0.3, 1},
         52000,
         0.5},
        {"induced, south, total field",
         {-0.4, 0.5, 1.5, 0.15, -40, -8},
         {-40, -8, 30000},
         {5, 0.5, 0.3, 1},
         30000,
         0.5},
        {"induced, low latitude",
         {0.1, 0.2, 0.8, 0.08, 20, 3},
         {20, 3, 38000},
         {5, 0.5, 0.3, 1},
         38000,
         0.25},
        {"remanent", {0.5, 0.5, 1.2, 0.12, 30, 100}, {60, 0, 50000}, {5, 0.5, 0.3, 1}, 50000, 0.5},
        {"anomaly only, deep",
         {0.0, 0.0, 2.5, 0.3, 70, -5},
         {70, -5, 55000},
         {6, 0.5, 0.3, 1},
         20,
         1.0},
        {"database in feet",
         {0.6, -0.3, 1.0, 0.12, 60, 10},
         {60, 10, 50000},
         {5, 0.5, 0.3, 0.3048},
         50000,
         0.5},
    };
    const double d = M_PI / 180.0;
    for (const bool polished : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(polished ? "polished" : "plain");
            const Polish polish(polished);
            const MagSurvey s = MagSimulate(c.sphere, c.field, c.grid, c.background, c.noise, 5);
            const FitResult r = fitSurvey(nullptr, s, c.field, c.grid.u);
            ASSERT_EQ(r.result, 0) << c.what;
            const double u = c.grid.u, depth = c.sphere.depth;
            EXPECT_LT(std::hypot(r.rec.fitX * u - c.sphere.x, r.rec.fitY * u - c.sphere.y),
                      0.03 + 0.06 * depth)
                << c.what;
            EXPECT_NEAR(r.rec.fitDepth * u, depth, 0.1 * depth) << c.what;
            EXPECT_NEAR(r.rec.size * u, c.sphere.radius, 0.06 * c.sphere.radius) << c.what;
            const MagSphere& m = c.sphere;
            const double cosAngle = std::cos(m.inc * d) * std::cos(c.field.inclination * d) *
                                        std::cos((m.azimuth - c.field.declination) * d) +
                                    std::sin(m.inc * d) * std::sin(c.field.inclination * d);
            EXPECT_NEAR(r.rec.solidAngle, std::acos(cosAngle) / d, 10.0) << c.what;
            EXPECT_GT(r.rec.coherence, 0.95) << c.what;
            double sum = 0.0;
            for (size_t k = 0; k < s.data.size(); ++k) sum += std::pow(s.data[k] - r.model[k], 2);
            EXPECT_LT(std::sqrt(sum / double(s.data.size())), 3.0 * c.noise) << c.what;
        }
}

// The same survey fitted where it was simulated and moved to UTM-size coordinates (pick and
// readings shifted alike) gives the same fit relative to the shift, with and without the polish.
TEST(MagFitDriver, SameFitAtTheOriginAndAtUtmCoordinates) {
    const MagField field{62.0, 3.0, 49000.0};
    const MagSurvey here = MagSimulate(MagSphere{0.35, -0.25, 0.9, 0.08, 55.0, 20.0}, field,
                                       MagGrid{4.0, 0.25, 0.3, 1.0}, 49000.0, 0.5, 11);
    const double dx = 287000.0, dy = 2476000.0;
    MagSurvey there = here;
    for (double& v : there.x) v += dx;
    for (double& v : there.y) v += dy;
    for (const bool polished : {false, true}) {
        SCOPED_TRACE(polished ? "polished" : "plain");
        const Polish polish(polished);
        FitResult a = fitSurvey(nullptr, here, field);
        FitResult b;
        std::strcpy(b.rec.targetID, "T7");
        b.rec.pickX = a.rec.pickX + dx;
        b.rec.pickY = a.rec.pickY + dy;
        b.model.assign(there.data.size(), 0.0);
        b.result =
            sKMTCMagFit_3D(nullptr, there.size(), there.x.data(), there.y.data(), there.z.data(),
                           there.data.data(), b.model.data(), field.inclination, field.declination,
                           field.strength, &b.rec, 1.0);
        ASSERT_EQ(a.result, 0);
        ASSERT_EQ(b.result, 0);
        EXPECT_NEAR(b.rec.fitX - dx, a.rec.fitX, 1e-3);
        EXPECT_NEAR(b.rec.fitY - dy, a.rec.fitY, 1e-3);
        EXPECT_NEAR(b.rec.fitDepth, a.rec.fitDepth, 1e-3);
        EXPECT_NEAR(b.rec.size, a.rec.size, 1e-3);
        EXPECT_NEAR(a.rec.fitX, 0.35, 0.05);
    }
}

// --- Final polish
// ---------------------------------------------------------------------------------

// Readings without noise: the polish finds the sphere to a micrometre whatever level the
// background estimate left, where the damped steps stop centimetres short of it.
TEST(MagPolish, FindsASphereWithoutNoiseExactly) {
    struct Case {
        const char* what;
        MagSphere sphere;
        MagField field;
        double background;
    };
    const Case cases[] = {
        {"north, total field", {0.3, -0.2, 1.0, 0.10, 65, 2}, {65, 2, 52000}, 52000},
        {"south, remanent", {-0.4, 0.5, 1.5, 0.15, 10, 120}, {-40, -8, 30000}, 30000},
        {"anomaly only", {0.2, 0.1, 0.6, 0.05, 70, -5}, {70, -5, 55000}, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MagSurvey s = MagSimulate(c.sphere, c.field, MagGrid{5, 0.25, 0.3, 1}, c.background);
        auto error = [&](bool polished) {
            const Polish polish(polished);
            const FitResult r = fitSurvey(nullptr, s, c.field);
            EXPECT_EQ(r.result, 0);
            return std::fmax(std::hypot(r.rec.fitX - c.sphere.x, r.rec.fitY - c.sphere.y),
                             std::fabs(r.rec.fitDepth - c.sphere.depth));
        };
        const double plain = error(false), polished = error(true);
        EXPECT_LT(polished, 1e-6);
        EXPECT_GT(plain, 1e-3);
    }
}

// The polish is off unless the workspace says MAGPOLISH=1; then the driver's fit is the
// inversion's polished one.
TEST(MagPolish, SwitchedByTheWorkspaceKey) {
    const MagField field{65.0, 2.0, 52000.0};
    const MagSurvey s = MagSimulate(MagSphere{0.3, -0.2, 1.0, 0.1, 65.0, 2.0}, field,
                                    MagGrid{4.0, 0.5, 0.3, 1.0}, 52000.0, 0.5, 3);
    h_ini ini = hCreatMemory_INI();
    ODXSetMagPolish(true);
    ODXLoadSettingsINI(ini);
    EXPECT_FALSE(bODXMagPolish()) << "no key: off";
    for (const auto& [value, on] : {std::pair{1, true}, std::pair{0, false}, std::pair{2, false}}) {
        sSetLong_INI(ini, ODX_GROUP, "MAGPOLISH", value);
        ODXLoadSettingsINI(ini);
        EXPECT_EQ(bODXMagPolish(), on) << value;
    }
    sSetLong_INI(ini, ODX_GROUP, "MAGPOLISH", 1);
    ODXLoadSettingsINI(ini);
    const FitResult r = fitSurvey(nullptr, s, field);
    ODXLoadSettingsINI(nullptr);
    EXPECT_FALSE(bODXMagPolish());
    Destr_INI(ini);

    // The driver's view: positions relative to the pick, depths below the mean sensor elevation.
    std::vector<double> x(s.x), y(s.y), z(s.z), d(s.data), model(d.size());
    double zMean = 0.0;
    for (double v : z) zMean += v;
    zMean /= double(z.size());
    for (size_t k = 0; k < x.size(); ++k) x[k] -= 0.25, y[k] += 0.5, z[k] = zMean - z[k];
    double R[7];
    std::vector<double> d2(d);
    double plain[7];
    ASSERT_EQ(MagDipoleInvert(d2.data(), x.data(), y.data(), z.data(), int32_t(d.size()), 65.0,
                              88.0, 52000.0, plain, model.data()),
              MAG_OK);
    ASSERT_EQ(MagDipoleInvert(d.data(), x.data(), y.data(), z.data(), int32_t(d.size()), 65.0, 88.0,
                              52000.0, R, model.data(), true),
              MAG_OK);
    EXPECT_NE(plain[0], R[0]);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.rec.fitX, R[0] + 0.25);
    EXPECT_EQ(r.rec.fitY, R[1] - 0.5);
    EXPECT_EQ(r.rec.fitDepth, R[2] - zMean);
    EXPECT_EQ(r.rec.size, R[5]);
    EXPECT_EQ(r.model, model);
}

// The analytic derivatives of the spheres' model against central differences, two spheres and
// a level, at readings around and between them.
TEST(MagSpheresModel, DerivativesMatchCentralDifferences) {
    const MAG_FIELD field = MagEarthField(50000.0f, 60.0f, 85.0f);
    std::vector<double> x, y, z;
    for (double py = -2.0; py <= 2.0; py += 0.5)
        for (double px = -2.0; px <= 2.0; px += 0.5) {
            x.push_back(px);
            y.push_back(py);
            z.push_back(-0.3 + 0.05 * px);
        }
    const int32_t n = int32_t(x.size());
    MAG_SPHERE s[2] = {MagSphereFromAngles(0.2, -0.1, 0.7, 60.0, 80.0, 0.1),
                       MagSphereFromAngles(-0.6, 0.4, 1.1, -20.0, 200.0, 0.15)};
    const double level = 12.5;
    std::vector<double> model(n), jac(size_t(13 * n)), plus(n), minus(n);
    ASSERT_EQ(MagSpheresModel(s, 2, level, field, x.data(), y.data(), z.data(), n, model.data(),
                              nullptr, jac.data()),
              MAG_OK);
    for (int32_t p = 0; p < 13; ++p) {
        const double h = p % 6 < 3 || p == 12 ? 1e-5 : 1e-8;  // m, m^3, nT
        auto moved = [&](double by, std::vector<double>& out) {
            MAG_SPHERE t[2] = {s[0], s[1]};
            double l = level;
            double* v[13] = {&t[0].X,    &t[0].Y,    &t[0].Z, &t[0].m[0], &t[0].m[1],
                             &t[0].m[2], &t[1].X,    &t[1].Y, &t[1].Z,    &t[1].m[0],
                             &t[1].m[1], &t[1].m[2], &l};
            *v[p] += by;
            MagSpheresModel(t, 2, l, field, x.data(), y.data(), z.data(), n, out.data(), nullptr,
                            nullptr);
        };
        moved(h, plus);
        moved(-h, minus);
        double scale = 0.0;
        for (int32_t k = 0; k < n; ++k) scale = std::fmax(scale, std::fabs(jac[size_t(p * n + k)]));
        for (int32_t k = 0; k < n; ++k)
            EXPECT_NEAR(jac[size_t(p * n + k)], (plus[k] - minus[k]) / (2 * h), 1e-6 * scale)
                << "parameter " << p << " reading " << k;
    }
}

// --- Fits side by side --------------------------------------------------------------------------

// Each fit keeps its reference norm and working state in its own MAG_FIT_STATE: steps of two
// fits interleaved give exactly the steps of each fit run alone.
TEST(MagFitState, InterleavedFitsDoNotDisturbEachOther) {
    struct Prepared {
        MagSurvey s;
        std::vector<double> zDown;
        MAG_ANOMALY an;
        double start[5];
    };
    auto prepare = [](const MagSphere& sphere, const MagField& f) {
        Prepared p;
        p.s = MagSimulate(sphere, f, MagGrid{4.0, 0.5, 0.3, 1.0}, 50000.0, 0.3, 2);
        p.zDown.assign(p.s.data.size(), 0.0);
        EXPECT_EQ(MagBackgroundAndType(p.s.data.data(), p.s.x.data(), p.s.y.data(),
                                       p.zDown.data(), p.s.size(), &p.an), MAG_OK);
        EXPECT_EQ(MagStartModel(p.s.data.data(), p.s.x.data(), p.s.y.data(), p.zDown.data(),
                                p.s.size(), p.an, float(f.inclination), p.start), MAG_OK);
        return p;
    };
    const MagField fa{60, 0, 50000}, fb{-30, 5, 35000};
    const Prepared A = prepare(MagSphere{0.3, 0.2, 1.0, 0.1, 60, 0}, fa);
    const Prepared B = prepare(MagSphere{-0.5, 0.4, 1.5, 0.3, -30, 5}, fb);
    auto open = [](const Prepared& p, const MagField& f, MAG_FIT_STATE* st) {
        return MagOpenFitState(st, p.s.data.data(), p.s.x.data(), p.s.y.data(), p.zDown.data(),
                               p.s.size(), float(f.strength), float(f.inclination),
                               float(90.0 - f.declination), p.an.sigma);
    };
    struct Step {
        int32_t status;
        double P[5], lambda, chi2;
    };
    auto step = [](MAG_FIT_STATE* st, Step& s, int32_t counter) {
        s.status = MagLevenbergStep(st, s.P, counter, 0.1, &s.lambda, &s.chi2);
        return s;
    };
    auto init = [](const Prepared& p) {
        Step s{0, {}, 0.001, 0.0};
        std::memcpy(s.P, p.start, sizeof s.P);
        return s;
    };

    MAG_FIT_STATE alone, mixedA, mixedB;
    ASSERT_EQ(open(A, fa, &alone), MAG_OK);
    ASSERT_EQ(open(A, fa, &mixedA), MAG_OK);
    ASSERT_EQ(open(B, fb, &mixedB), MAG_OK);
    Step a = init(A), m = init(A), b = init(B);
    for (int32_t counter = 0; counter < 3; ++counter) {
        step(&alone, a, counter);
        step(&mixedB, b, counter);
        step(&mixedA, m, counter);
        ASSERT_EQ(a.status, MAG_OK);
        EXPECT_EQ(m.status, a.status);
        EXPECT_EQ(m.chi2, a.chi2) << counter;
        EXPECT_EQ(m.lambda, a.lambda) << counter;
        for (int k = 0; k < 5; ++k) EXPECT_EQ(m.P[k], a.P[k]) << counter << " " << k;
    }
    EXPECT_NE(mixedB.refNorm, mixedA.refNorm);
    MagCloseFitState(&alone);
    MagCloseFitState(&mixedA);
    MagCloseFitState(&mixedB);
}

// The physics keeps no state of its own between fits: fits run on several threads at once, each
// in its own order, give the serial fits to the last bit, with and without the polish.
TEST(MagFitState, FitsOnManyThreadsAreTheSerialFits) {
    std::vector<MagSurvey> surveys;
    const MagField field{62.0, 3.0, 49000.0};
    for (uint32_t i = 0; i < 8; ++i)
        surveys.push_back(MagSimulate(
            MagSphere{0.1 * i - 0.4, 0.3 - 0.05 * i, 0.6 + 0.1 * i, 0.05 + 0.01 * i, 55, 10}, field,
            MagGrid{3.0 + 0.5 * (i % 3), 0.25, 0.3, 1.0}, 49000.0, 0.5, i + 1));
    for (const bool polished : {false, true}) {
        SCOPED_TRACE(polished ? "polished" : "plain");
        const Polish polish(polished);
        std::vector<FitResult> serial;
        for (const MagSurvey& s : surveys) serial.push_back(fitSurvey(nullptr, s, field));
        constexpr int32_t kThreads = 4;
        std::vector<std::vector<FitResult>> parallel(kThreads,
                                                     std::vector<FitResult>(surveys.size()));
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (size_t j = 0; j < surveys.size(); ++j) {
                    const size_t i = (j * 3 + size_t(t)) % surveys.size();  // an order of its own
                    parallel[size_t(t)][i] = fitSurvey(nullptr, surveys[i], field);
                }
            });
        for (std::thread& th : threads) th.join();
        for (int32_t t = 0; t < kThreads; ++t)
            for (size_t i = 0; i < surveys.size(); ++i) {
                const FitResult &a = serial[i], &b = parallel[size_t(t)][i];
                ASSERT_EQ(a.result, 0) << i;
                EXPECT_EQ(b.result, a.result);
                EXPECT_EQ(b.rec.fitX, a.rec.fitX) << t << " " << i;
                EXPECT_EQ(b.rec.fitDepth, a.rec.fitDepth) << t << " " << i;
                EXPECT_EQ(b.rec.size, a.rec.size) << t << " " << i;
                EXPECT_EQ(b.model, a.model) << t << " " << i;
            }
    }
}

}  // namespace
