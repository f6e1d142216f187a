// The simulator's magnetometer kind: the magnetisation it gives a sphere, the readings it
// records, determinism, its errors, and the recovery of its spheres by the magnetometer fit.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ordilexutil/fit_record.h"
#include "ordilexutil/magfit.h"
#include "physics/magdipole.h"
#include "tests/simulate/sim_refusal.h"
#include "tools/simulate/fit_demo.h"
#include "tools/simulate/sensor_mag.h"
#include "tools/simulate/simulate.h"

using namespace vexo::sim;

namespace {

constexpr double kDeg = M_PI / 180.0;

Config magSite() {
    Config c;
    c.kind = "mag";
    c.lineLength = 8;
    c.lines = 9;
    c.lineSpacing = 0.5;
    c.sampleInterval = 0.25;
    c.heading = 30;
    c.x0 = 100;
    c.y0 = 200;
    c.height = 0.3;
    c.options = {{"inclination", "60"}, {"declination", "10"}, {"field", "48000"}};
    return c;
}

// Angle (degrees) between two directions given as inclination (down) and azimuth (clockwise
// from north), degrees.
double angleBetween(double inc1, double az1, double inc2, double az2) {
    const double c = std::cos(inc1 * kDeg) * std::cos(inc2 * kDeg) * std::cos((az1 - az2) * kDeg) +
                     std::sin(inc1 * kDeg) * std::sin(inc2 * kDeg);
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) / kDeg;
}

}  // namespace

// Closed forms in a field of inclination 60, declination 10, 48000 nT: the induced part chi_e F
// along the field (chi_e = 3 chi / (3 + chi), the effective susceptibility of a sphere), a
// remanent part Q chi_e F along its own direction. The directions are formed with the forward
// model's degree conversion (pi as 3.14159), so angles hold within 0.001 degree and
// magnetisations and moments within 1e-5 of chi_e F and its moment.
TEST(MagSensorKind, MagnetisationOfInducedAndRemanentSpheres) {
    const double F = 48000.0, R = 0.06;
    struct Case {
        const char* what;
        double chi;
        double q, remInc, remAz;
        double magnetisation;  // in units of chi_e F
        double angle;          // between magnetisation and field, degrees
        double inc, az;        // of the magnetisation, degrees
    } cases[] = {
        {"induced, steel", 1000, 0, 0, 0, 1, 0, 60, 10},
        {"induced, weakly magnetic", 0.5, 0, -30, 10, 1, 0, 60, 10},
        {"remanence along the field", 1000, 1, 60, 10, 2, 0, 60, 10},
        {"remanence across the field", 1000, 1, -30, 10, std::sqrt(2.0), 45, 15, 10},
        {"weak remanence across", 0.5, 0.5, -30, 10, std::sqrt(1.25), std::atan(0.5) / kDeg,
         60 - std::atan(0.5) / kDeg, 10},
        {"remanence against the field", 1000, 1, -60, 190, 0, -1, 0, 0},
    };
    for (const Case& k : cases) {
        Target t = MagTarget("A", 0, 0, 1, R, k.q, k.remInc, k.remAz);
        t.sphere.susceptibility = k.chi;
        const MagneticSphere s = MagSphereOf(magSite(), t);
        const double chiE = 3 * k.chi / (3 + k.chi);
        const double unitMoment = R * R * R * chiE * F / 300.0;  // A m^2
        EXPECT_EQ(s.susceptibility, k.chi) << k.what;
        EXPECT_NEAR(s.magnetisation, k.magnetisation * chiE * F, 1e-5 * chiE * F) << k.what;
        EXPECT_NEAR(s.moment, k.magnetisation * unitMoment, 1e-5 * unitMoment) << k.what;
        // The size is the radius the fit's moment 0.01 F a^3 stands for.
        EXPECT_NEAR(0.01 * F * s.size * s.size * s.size, s.moment, 1e-12 * unitMoment) << k.what;
        if (k.magnetisation == 0) continue;  // no direction
        EXPECT_NEAR(s.solidAngle, k.angle, 1e-3) << k.what;
        EXPECT_NEAR(s.inc, k.inc, 1e-3) << k.what;
        EXPECT_NEAR(s.azimuth, k.az, 1e-3) << k.what;
        EXPECT_NEAR(s.dec, 90 - k.az, 1e-3) << k.what;
    }
}

// Noise-free readings are the background, the regional gradient from the first line's start and
// the sum of the spheres' forward models at the actual (jittered) reading positions. At the
// magnetic pole, straight above a sphere, the anomaly is 2 a^3 F / rho^3.
TEST(MagSensorKind, ReadingsAreTheSpheresModelsOnBackgroundAndGradient) {
    Config c = magSite();
    c.jitter = 0.03;
    c.options.insert({{"background", "47950"}, {"gradeast", "0.3"}, {"gradnorth", "-0.2"}});
    const std::vector<Target> targets = {MagTarget("A", 102, 203, 0.6, 0.06),
                                         MagTarget("B", 104, 201, 0.9, 0.08, 0.8, -20, 120)};
    const Site site = Simulate(c, targets);
    EXPECT_EQ(site.channels, std::vector<std::string>{"Mag"});
    EXPECT_EQ(site.settings.at("SENSOR"), "MAG");
    EXPECT_EQ(site.settings.at("INCLINATION"), "60");
    EXPECT_EQ(site.settings.at("DECLINATION"), "10");
    EXPECT_EQ(site.settings.at("FIELDSTRENGTH"), "48000");
    for (const Line& line : site.lines) {
        const size_t n = line.readings.size();
        std::vector<double> x(n), y(n), z(n), want(n);
        for (size_t i = 0; i < n; ++i) {
            const Reading& r = line.readings[i];
            x[i] = r.x;
            y[i] = r.y;
            z[i] = -r.z;  // down from the ground
            want[i] = 47950 + 0.3 * (r.x - 100) - 0.2 * (r.y - 200);
        }
        for (const Target& t : targets) {
            const MagneticSphere s = MagSphereOf(c, t);
            std::vector<double> a(n);
            int32_t status = -1;
            MagDipoleAnomaly(s.x, s.y, s.depth, s.size, s.inc, s.dec, x.data(), y.data(), z.data(),
                             48000.0f, 60.0f, 80.0f, a.data(), int32_t(n), &status);
            ASSERT_EQ(status, 0);
            for (size_t i = 0; i < n; ++i) want[i] += a[i];
        }
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR(line.data[0][i], want[i], 1e-9) << line.name << " reading " << i;
    }

    Config pole = magSite();
    pole.heading = 0;
    pole.options["inclination"] = "90";
    const Site p = Simulate(pole, {MagTarget("P", 101, 202, 0.7, 0.1)});  // under line 3, station 8
    const Reading& above = p.lines[2].readings[8];
    ASSERT_NEAR(above.x, 101, 1e-12);
    ASSERT_NEAR(above.y, 202, 1e-12);
    const double a = 0.1 * std::cbrt(1000.0 / 1003.0), rho = 0.7 + 0.3;
    EXPECT_NEAR(p.lines[2].data[0][8], 2 * a * a * a * 48000 / (rho * rho * rho), 1e-6);
}

TEST(MagSensorKind, DeterministicForASeed) {
    Config c = magSite();
    c.randomTargets = 3;
    c.noise = 0.5;
    c.jitter = 0.02;
    c.options.insert({{"background", "50000"}});
    const Site a = Simulate(c, {}), b = Simulate(c, {});
    ASSERT_EQ(a.targets.size(), 3u);
    for (const Target& t : a.targets) {
        EXPECT_EQ(t.model, TargetModel::Sphere);
        EXPECT_GE(t.depth, t.sphere.radius + 0.1);
    }
    c.seed = 2;
    const Site other = Simulate(c, {});
    ASSERT_EQ(a.lines.size(), b.lines.size());
    for (size_t l = 0; l < a.lines.size(); ++l) EXPECT_EQ(a.lines[l].data, b.lines[l].data);
    EXPECT_NE(a.lines[0].data, other.lines[0].data);
}

// A site without targets still records the background and the regional gradient.
TEST(MagSensorKind, SiteWithoutTargetsRecordsTheBackground) {
    Config c = magSite();
    c.options.insert({{"background", "48100"}, {"gradeast", "0.4"}, {"gradnorth", "0.1"}});
    const Site site = Simulate(c, {});
    ASSERT_TRUE(site.targets.empty());
    for (const Line& line : site.lines)
        for (size_t i = 0; i < line.readings.size(); ++i) {
            const Reading& r = line.readings[i];
            ASSERT_NEAR(line.data[0][i], 48100 + 0.4 * (r.x - 100) + 0.1 * (r.y - 200), 1e-9)
                << line.name << " reading " << i;
        }
}

// Bad options and targets fail before anything is written, naming the option or the target.
TEST(MagSensorKind, BadOptionsAndTargetsAreNamed) {
    Target weak = MagTarget("A", 102, 202, 0.5, 0.05);
    weak.sphere.susceptibility = -1;
    Target dipole;
    dipole.id = "A";
    struct Case {
        const char* option;
        const char* value;
        Target target;
        double height;
        const char* message;
    } cases[] = {
        {"inclination", "95", MagTarget("A", 102, 202, 0.5, 0.05), 0.3, "option inclination of sensor kind mag"},
        {"field", "0", MagTarget("A", 102, 202, 0.5, 0.05), 0.3, "option field of sensor kind mag"},
        {"background", "nan", MagTarget("A", 102, 202, 0.5, 0.05), 0.3, "option background"},
        {"remanence", "1", MagTarget("A", 102, 202, 0.5, 0.05), 0.3, "sensor kind mag has no option remanence"},
        {"field", "50000", weak, 0.3, "target A: susceptibility must not be negative"},
        {"field", "50000", MagTarget("A", 102, 202, 0.5, 0.05, -1), 0.3, "target A: remanent/induced ratio"},
        {"field", "50000", MagTarget("A", 102, 202, 0.5, 0), 0.3, "target A: radius"},
        {"field", "50000", MagTarget("A", 102, 202, 0.05, 0.1), 0.3, "target A: the sphere must lie below ground"},
        {"field", "50000", MagTarget("A", 100, 200, 0.5, 0.1), -0.45, "target A: reading 1 of line L1 lies inside"},
        {"field", "50000", dipole, 0.3, "target A is an EM61 dipole"},
    };
    for (const Case& k : cases) {
        Config c = magSite();
        c.options[k.option] = k.value;
        c.height = k.height;
        ExpectRefused(c, k.target, k.message);
    }
}

// Spheres on a site with background, regional gradient, position jitter and 0.3 nT of noise,
// two of them remanent, fitted through the magnetometer fit driver in a 6 m window around each.
// The fit recovers what the kind says it buried: horizontal position within 0.1 m, depth within
// 12 %, size within 8 %, moment within 25 %, the angle between magnetisation and field within
// 10 degrees and the magnetisation's direction within 12 degrees.
TEST(MagSensorKind, FitRecoversTheSimulatedSpheres) {
    Config c;
    c.kind = "mag";
    c.seed = 4;
    c.lines = 33;
    c.lineSpacing = 0.5;
    c.lineLength = 20;
    c.sampleInterval = 0.2;
    c.height = 0.3;
    c.jitter = 0.02;
    c.noise = 0.3;
    c.options = {{"inclination", "65"}, {"declination", "3"}, {"field", "50000"},
                 {"background", "50000"}, {"gradeast", "0.05"}, {"gradnorth", "-0.02"}};
    const Site site = Simulate(c, {MagTarget("T1", 4, 5, 0.7, 0.06), MagTarget("T2", 12, 5, 1.1, 0.1),
                                   MagTarget("T3", 4, 15, 0.8, 0.08, 1.5, -20, 140),
                                   MagTarget("T4", 12, 15, 1.0, 0.07, 0.6, 30, -60)});
    for (const Target& t : site.targets) {
        const MagneticSphere truth = MagSphereOf(c, t);
        WindowData w = TakeWindow(site, t.x, t.y, 3.0, 0, -1);
        STRUCT_FITRECORD rec{};
        rec.pickX = t.x;
        rec.pickY = t.y;
        std::vector<double> model(w.x.size());
        ASSERT_EQ(sKMTCMagFit_3D(nullptr, int32_t(w.x.size()), w.x.data(), w.y.data(), w.z.data(),
                                 w.d1.data(), model.data(), 65, 3, 50000, &rec, 1.0),
                  0) << t.id;
        EXPECT_LT(std::hypot(rec.fitX - t.x, rec.fitY - t.y), 0.1) << t.id;
        EXPECT_NEAR(rec.fitDepth, truth.depth, 0.12 * truth.depth) << t.id;
        EXPECT_NEAR(rec.size, truth.size, 0.08 * truth.size) << t.id;
        EXPECT_NEAR(rec.magneticMoment, truth.moment, 0.25 * truth.moment) << t.id;
        EXPECT_NEAR(rec.solidAngle, truth.solidAngle, 10) << t.id;
        EXPECT_LT(angleBetween(rec.angle[1], rec.angle[0], truth.inc, truth.azimuth), 12) << t.id;
    }
}
