// EM63: one array channel of 26 or 27 decay gates per reading.
#include "tools/simulate/sensor_em63.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "em63/gates.h"
#include "em63/sensor.h"
#include "tools/simulate/sensor_kind.h"

namespace vexo::sim {
namespace {

class EM63Kind : public SensorKind {
public:
    std::string name() const override { return "em63"; }
    std::string description() const override {
        return "EM63 decay, 26 or 27 gates per reading in the array channel EM63, over bodies of "
               "revolution (target columns dip, azimuth, k, alpha, beta, gamma of both laws)";
    }
    std::vector<KindOption> options() const override {
        return {{"gates", "26", "time gates per reading: 26 (UBC method) or 27 (PELIDORAX method)"}};
    }
    // The number of gates sets the channel width, the recorded gate list and the size of the
    // computed decay, so all of them take it from here. The option is compared as a number: "26.0"
    // passes, while 26.5 and NaN throw.
    int gates(const Config& config) const {
        const double g = OptionNumber(config, *this, "gates");
        if (g != 26 && g != 27) throw std::invalid_argument("option gates of sensor kind em63 must be 26 or 27");
        return int(g);
    }
    std::vector<std::string> channels(const Config&) const override { return {"EM63"}; }
    // Must stay equal to the G of respond(), which adds G values per reading to this one channel.
    std::vector<int> widths(const Config& config) const override { return {gates(config)}; }
    void describe(const Config& config, std::map<std::string, std::string>& s) const override {
        const int G = gates(config);
        const double* t = em63::GateTimes(G);
        s["SENSOR"] = "EM63";
        s["GATES"] = std::to_string(G);
        std::string list;
        char cell[32];
        for (int g = 0; g < G; ++g) {
            std::snprintf(cell, sizeof cell, "%.6g", t[g]);
            list += (g ? "," : "") + std::string(cell);
        }
        s["GATES_MS"] = list;
    }
    TargetModel targetModel() const override { return TargetModel::DecayBody; }

    // Random bodies, every other one of each kind, K2 2000-20000 (log-uniform), 0.3-1.2 m deep,
    // any axis:
    //   ordnance-like (a thick-walled steel body, elongated): the axial law 2-5 times the
    //     transverse one, slow (gamma 8-25 ms: the wall holds eddy currents long), beta 0.5-1;
    //   scrap-like (thin, flat pieces): the transverse law the stronger, fast (gamma 1-5 ms:
    //     thin metal loses its currents quickly), beta 1-1.6 (a steep early decay).
    void drawTarget(const Config&, Random& rng, Target& t) const override {
        // The order and number of draws are part of what a seed means: an added, dropped or moved
        // rng call changes every value drawn after it. The braced lists below are safe to draw in,
        // since C++ evaluates their elements from left to right.
        t.model = TargetModel::DecayBody;
        t.depth = rng.uniform(0.3, 1.2);
        DecayBody& b = t.body;
        b.dip = rng.uniform(0.0, 90.0);
        b.azimuth = rng.uniform(0.0, 360.0);
        // Uniform in the exponent: a draw of 0 gives 2000, 0.5 gives about 6325, and values near 1
        // approach 20000.
        const double k2 = 2000.0 * std::pow(10.0, rng.uniform());
        // Each target gets its own even draw, so the classes balance only on average and several
        // of one class can follow each other.
        t.bodyClass = rng.uniform() < 0.5 ? "ordnance" : "clutter";
        if (t.bodyClass == "ordnance") {
            b.axial = {k2 * rng.uniform(2.0, 5.0), rng.uniform(0.2, 1.0), rng.uniform(0.5, 1.0), rng.uniform(8.0, 25.0)};
            // Reads the axial law just drawn, so that one must be assigned first. The transverse
            // beta is never below the axial one, and the transverse law decays sooner: an axial
            // gamma of 10 ms gives 4 to 8 ms.
            b.transverse = {k2, rng.uniform(0.2, 1.0), b.axial.beta + rng.uniform(0.0, 0.3),
                            b.axial.gamma * rng.uniform(0.4, 0.8)};
        } else {
            b.axial = {k2 * rng.uniform(0.3, 0.7), rng.uniform(0.05, 0.5), rng.uniform(1.0, 1.6), rng.uniform(1.0, 5.0)};
            b.transverse = {k2, rng.uniform(0.05, 0.5), rng.uniform(1.0, 1.6), rng.uniform(1.0, 5.0)};
        }
    }

    void respond(const Config& config, const Target& target, Line& line) const override {
        // Validates the target before any reading is touched, so a bad body throws with line.data
        // unchanged.
        const em63::Target body = EM63BodyOf(target);
        const int G = gates(config);
        const size_t n = line.readings.size();
        // v holds G values for each reading: 100 readings at 26 gates make 2600.
        std::vector<double> x(n), y(n), z(n), v(n * size_t(G));
        for (size_t i = 0; i < n; ++i) {
            const Reading& r = line.readings[i];
            x[i] = r.x;
            y[i] = r.y;
            z[i] = r.z;
            // Written as a negation so that a NaN height is refused too; a height of exactly 0
            // passes. The message counts readings from 1.
            if (!(r.z >= 0.0))
                throw std::invalid_argument("reading " + std::to_string(i + 1) + " of line " + line.name +
                                            " lies below the ground (the EM63 coils ride above it)");
        }
        em63::ForwardGates(em63::kEM63Sensor, body, x.data(), y.data(), z.data(), int(n),
                           em63::GateTimes(G), G, v.data());
        // Adds instead of assigning, because the channel already holds the baseline and the
        // targets computed before this one.
        std::vector<double>& out = line.data[0];
        for (size_t k = 0; k < v.size(); ++k) out[k] += v[k];
    }
};

}  // namespace

// Checks nothing itself: values out of range are stored as given and are refused later, when
// EM63BodyOf() converts the target.
Target EM63Target(const std::string& id, double x, double y, double depth, double dip,
                  double azimuth, const em63::DecayLaw& axial, const em63::DecayLaw& transverse) {
    Target t;
    t.id = id;
    t.x = x;
    t.y = y;
    t.depth = depth;
    t.model = TargetModel::DecayBody;
    t.body = {dip, azimuth, axial, transverse};
    return t;
}

em63::Target EM63BodyOf(const Target& t) {
    auto fail = [&](const std::string& why) {
        throw std::invalid_argument("target " + t.id + ": " + why);
    };
    // Comes first because the checks after it read t.body, which describes the target only under
    // this model. Since fail() throws, the first fault found is the one reported.
    if (t.model != TargetModel::DecayBody) fail("is not a body of revolution with decay laws");
    const DecayBody& b = t.body;
    // This and the range checks below are negated comparisons, so a NaN fails them as well.
    if (!(t.depth > 0.0)) fail("depth must be positive (m below ground)");
    if (!(b.dip >= 0.0 && b.dip <= 90.0)) fail("dip must lie in [0, 90] degrees");
    // Any finite angle is accepted and passed on unwrapped, so 370 stays 370.
    if (!std::isfinite(b.azimuth)) fail("azimuth must be a finite number of degrees");
    const em63::DecayLaw* laws[2] = {&b.axial, &b.transverse};
    for (int k = 0; k < 2; ++k) {
        const em63::DecayLaw& l = *laws[k];
        const std::string which = k == 0 ? " of the axial law (1)" : " of the transverse law (2)";
        // Zero is allowed and switches off neither the other law nor its checks; infinity would
        // pass the first test and needs the second.
        if (!(l.k >= 0.0) || !std::isfinite(l.k)) fail("k" + which + " must not be negative");
        if (!(l.alpha > 0.0)) fail("alpha" + which + " must be positive (ms)");
        if (!(l.beta >= 0.0)) fail("beta" + which + " must not be negative");
        if (!(l.gamma > 0.0)) fail("gamma" + which + " must be positive (ms)");
    }
    return {t.x, t.y, t.depth, b.dip, b.azimuth, b.axial, b.transverse};
}

}  // namespace vexo::sim

using vexo::sim::EM63Kind;
VEXO_SIM_SENSOR_KIND(EM63Kind)
