// Total-field magnetometer: one reading per station of the "Mag" channel (nT).
#include "tools/simulate/sensor_mag.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "physics/magdipole.h"
#include "tools/simulate/sensor_kind.h"

namespace vexo::sim {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

class MagKind : public SensorKind {
public:
    std::string name() const override { return "mag"; }
    std::string description() const override {
        return "total-field magnetometer over magnetised spheres (target columns radius, "
               "susceptibility, q, rem_inc, rem_dec) on a background and regional gradient";
    }
    std::vector<KindOption> options() const override {
        return {{"inclination", "65", "inclination of the Earth's field, degrees down"},
                {"declination", "0", "declination of the Earth's field, degrees east of north"},
                {"field", "50000", "strength of the Earth's field, nT"},
                {"background", "0", "level added to every reading, nT (the field strength for total-field readings)"},
                {"gradeast", "0", "regional gradient eastward from the first line's start, nT/m"},
                {"gradnorth", "0", "regional gradient northward from the first line's start, nT/m"}};
    }
    std::vector<std::string> channels(const Config&) const override { return {"Mag"}; }
    void describe(const Config& config, std::map<std::string, std::string>& s) const override {
        const EarthField f = read(config).field;  // every option checked, targets or none
        char text[64];
        s["SENSOR"] = "MAG";
        std::snprintf(text, sizeof text, "%.10g", f.inclination);
        s["INCLINATION"] = text;
        std::snprintf(text, sizeof text, "%.10g", f.declination);
        s["DECLINATION"] = text;
        std::snprintf(text, sizeof text, "%.10g", f.strength);
        s["FIELDSTRENGTH"] = text;
    }
    TargetModel targetModel() const override { return TargetModel::Sphere; }
    void drawTarget(const Config& config, Random& rng, Target& target) const override;
    void baseline(const Config& config, Line& line) const override;
    void respond(const Config& config, const Target& target, Line& line) const override;

    struct Settings {
        EarthField field;
        double background;           // nT
        double gradEast, gradNorth;  // nT/m
    };
    // The kind's options, checked.
    Settings read(const Config& config) const {
        auto number = [&](const std::string& option) {
            const double v = OptionNumber(config, *this, option);
            if (!std::isfinite(v)) fail(option, "must be a finite number");
            return v;
        };
        Settings s{{number("inclination"), number("declination"), number("field")},
                   number("background"), number("gradeast"), number("gradnorth")};
        if (s.field.inclination < -90.0 || s.field.inclination > 90.0)
            fail("inclination", "must lie in [-90, 90] degrees");
        if (!(s.field.strength > 0.0)) fail("field", "must be positive (nT)");
        return s;
    }

private:
    [[noreturn]] static void fail(const std::string& option, const std::string& why) {
        throw std::invalid_argument("option " + option + " of sensor kind mag " + why);
    }
};

}  // namespace

EarthField MagSiteField(const Config& config) { return MagKind().read(config).field; }

MagneticSphere MagSphereOf(const Config& config, const Target& t) {
    const EarthField field = MagKind().read(config).field;
    const SphereBody& body = t.sphere;
    const double chi = body.susceptibility;
    auto fail = [&](const std::string& why) {
        throw std::invalid_argument("target " + t.id + ": " + why);
    };

    MagneticSphere s{};
    s.id = t.id;
    s.x = t.x;
    s.y = t.y;
    s.depth = t.depth;
    s.radius = body.radius;
    s.susceptibility = chi;
    s.q = body.q;
    s.remInc = body.remInc;
    s.remDec = body.remDec;
    if (t.model != TargetModel::Sphere) fail("is not a sphere");
    if (!(s.radius > 0.0)) fail("radius must be positive (m)");
    if (!(s.depth >= s.radius)) fail("the sphere must lie below ground: depth at least the radius");
    if (!(chi >= 0.0)) fail("susceptibility must not be negative");
    if (!(s.q >= 0.0)) fail("remanent/induced ratio q must not be negative");

    // Magnetisation as mu0·M, nT, in the inversion's frame (east, north, down); directions from
    // degrees as the forward model converts them.
    //   induced:  J_i = chi_e F f, with f the field's unit vector and chi_e = 3 chi / (3 + chi) the
    //             effective susceptibility of a sphere (its own demagnetising field included);
    //   remanent: J_r = Q |J_i| r, with r the unit vector of (remInc, remDec);
    //   total:    J = J_i + J_r, whose length and direction magnetise the model sphere.
    // A sphere of radius R and magnetisation J has the dipole field (|J|/3)(R/rho)^3 (3(j.u)u - j);
    // the forward model's field is (a^3 F/rho^3)(3(j.u)u - j), so it takes the radius
    // a = R (|J| / 3F)^(1/3): the size of a fully induced (chi_e = 3) sphere with the same field.
    // The moment |m| = (4/3) pi R^3 |J| / mu0 = R^3 |J| / 300 A m^2 (R in m, J in nT), which is
    // 0.01 F a^3.
    auto unit = [](double inc, double dec, double v[3]) {
        const double i = dMagRadians(inc), d = dMagRadians(dec);
        v[0] = std::cos(i) * std::cos(d);
        v[1] = std::cos(i) * std::sin(d);
        v[2] = std::sin(i);
    };
    double f[3], r[3];
    unit(field.inclination, 90.0 - field.declination, f);
    unit(s.remInc, 90.0 - s.remDec, r);
    const double induced = 3.0 * chi / (3.0 + chi) * field.strength;
    double J[3];
    for (int k = 0; k < 3; ++k) J[k] = induced * f[k] + s.q * induced * r[k];
    s.magnetisation = std::sqrt(J[0] * J[0] + J[1] * J[1] + J[2] * J[2]);
    if (s.magnetisation > 0.0) {
        s.inc = std::asin(J[2] / s.magnetisation) * MAG_DEG_PER_RAD;
        s.dec = std::atan2(J[1], J[0]) * MAG_DEG_PER_RAD;
        const double c = (J[0] * f[0] + J[1] * f[1] + J[2] * f[2]) / s.magnetisation;
        s.solidAngle = std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * kDegreesPerRadian;
    } else {  // a non-magnetic sphere: no field, direction of no consequence
        s.inc = field.inclination;
        s.dec = 90.0 - field.declination;
    }
    s.azimuth = std::fmod(450.0 - s.dec, 360.0);
    s.size = s.radius * std::cbrt(s.magnetisation / (3.0 * field.strength));
    s.moment = s.radius * s.radius * s.radius * s.magnetisation / 300.0;
    return s;
}

Target MagTarget(const std::string& id, double x, double y, double depth, double radius, double q,
                 double remInc, double remDec) {
    Target t;
    t.id = id;
    t.x = x;
    t.y = y;
    t.depth = depth;
    t.model = TargetModel::Sphere;
    t.sphere.radius = radius;
    t.sphere.q = q;
    t.sphere.remInc = remInc;
    t.sphere.remDec = remDec;
    return t;
}

// Random spheres: 2-10 cm, the top 0.1-1 m below ground, steel; every other one carries a
// remanence of ratio 0.2-1.5 in any direction.
void MagKind::drawTarget(const Config&, Random& rng, Target& t) const {
    t.model = TargetModel::Sphere;
    SphereBody& s = t.sphere;
    s = SphereBody{};
    s.radius = rng.uniform(0.02, 0.10);
    t.depth = s.radius + rng.uniform(0.1, 1.0);
    if (rng.uniform() < 0.5) {
        s.q = rng.uniform(0.2, 1.5);
        s.remInc = rng.uniform(-90.0, 90.0);
        s.remDec = rng.uniform(-180.0, 180.0);
    }
}

// The background level and the regional gradient from the first line's start.
void MagKind::baseline(const Config& config, Line& line) const {
    const Settings o = read(config);
    for (size_t i = 0; i < line.readings.size(); ++i)
        line.data[0][i] = o.background + o.gradEast * (line.readings[i].x - config.x0) +
                          o.gradNorth * (line.readings[i].y - config.y0);
}

void MagKind::respond(const Config& config, const Target& target, Line& line) const {
    const MagneticSphere s = MagSphereOf(config, target);
    const EarthField f = read(config).field;
    const size_t n = line.readings.size();
    std::vector<double>& out = line.data[0];
    if (s.size == 0.0) return;
    // The inversion's frame: z down, so a reading at height h lies at -h and the centre at +depth.
    std::vector<double> x(n), y(n), z(n), anomaly(n);
    for (size_t i = 0; i < n; ++i) {
        const Reading& r = line.readings[i];
        x[i] = r.x;
        y[i] = r.y;
        z[i] = -r.z;
        if (std::hypot(x[i] - s.x, y[i] - s.y, z[i] - s.depth) <= s.radius)
            throw std::invalid_argument("target " + s.id + ": reading " + std::to_string(i + 1) +
                                        " of line " + line.name + " lies inside the sphere");
    }
    int32_t status = 0;
    MagDipoleAnomaly(s.x, s.y, s.depth, s.size, s.inc, s.dec, x.data(), y.data(), z.data(),
                     float(f.strength), float(f.inclination), float(90.0 - f.declination),
                     anomaly.data(), int32_t(n), &status);
    if (status != 0)
        throw std::runtime_error("target " + s.id + ": the sphere's field failed on line " + line.name);
    // Anomalies of several spheres add: each is |F + B| - |F| of its own sphere, which differs
    // from the anomaly of the summed fields only by terms of order |B1||B2|/F.
    for (size_t i = 0; i < n; ++i) out[i] += anomaly[i];
}

void WriteMagTargetCsv(const std::string& path, const Config& config, const std::vector<Target>& targets) {
    std::ofstream out(path);
    if (!out) throw std::runtime_error("cannot write target list " + path);
    out << TargetCsvHeader(TargetModel::Sphere)
        << ",mag_inc,mag_azimuth,magnetisation,size,moment,solid_angle\n";
    char derived[256];
    for (const Target& t : targets) {
        const MagneticSphere s = MagSphereOf(config, t);
        std::snprintf(derived, sizeof derived, ",%.3f,%.3f,%.2f,%.5f,%.6g,%.3f\n", s.inc,
                      s.azimuth, s.magnetisation, s.size, s.moment, s.solidAngle);
        out << TargetCsvRow(t) << derived;
    }
    if (!out.flush()) throw std::runtime_error("cannot write target list " + path);
}

}  // namespace vexo::sim

using vexo::sim::MagKind;
VEXO_SIM_SENSOR_KIND(MagKind)
