// Survey layout, random targets and the summed, noisy responses.
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "physics/rotation.h"
#include "tools/simulate/random.h"
#include "tools/simulate/sensor_kind.h"

namespace vexo::sim {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
// Independent streams of one seed: targets do not change when noise settings do.
constexpr uint64_t kTargetStream = 0x7461726765747321ull;
constexpr uint64_t kSurveyStream = 0x7375727665792121ull;

struct Frame {  // unit vectors of the first line: along the heading and to its right
    double ax, ay, rx, ry;
};

// Heading 0 gives along (0, 1), north, and right (1, 0), east; heading 90 gives along (1, 0) and
// right (0, -1), south.
Frame frame_of(const Config& c) {
    const double h = c.heading * kDegToRad;
    return {std::sin(h), std::cos(h), std::cos(h), -std::sin(h)};
}

void check(const Config& c) {
    auto positive = [](double v, const char* what) {
        // Written as a negation so that NaN, which fails every comparison, is rejected as well.
        if (!(v > 0)) throw std::invalid_argument(std::string(what) + " must be positive");
    };
    positive(c.lineLength, "line length");
    positive(c.lineSpacing, "line spacing");
    positive(c.sampleInterval, "sample interval");
    if (c.lines < 1) throw std::invalid_argument("the number of lines must be at least 1");
    if (c.jitter < 0 || c.noise < 0 || c.attitudeSd < 0)
        throw std::invalid_argument("jitter, noise and attitude spread must not be negative");
    if (c.bodies != "any" && c.bodies != "mixed")
        throw std::invalid_argument("bodies must be \"any\" or \"mixed\", not \"" + c.bodies + "\"");
    if (c.randomTargets < 0)
        throw std::invalid_argument("the number of random targets must not be negative (" +
                                    std::to_string(c.randomTargets) + " given)");
    // Also keeps the station count that Simulate computes well within the range of int.
    if (c.lineLength / c.sampleInterval > 1e6 || c.lines > 100000)
        throw std::invalid_argument("site too large: at most 1e6 stations per line and 100000 lines");
}

// Turns a null lookup into an exception, so callers can use the result without a check.
const SensorKind* findKind(const Config& c) {
    const SensorKind* kind = FindSensorKind(c.kind);
    if (!kind) throw std::invalid_argument("unknown sensor kind \"" + c.kind + "\"");
    return kind;
}

// The texts are phrased to complete the message in Simulate: "target T3 is ...; sensor kind ...
// buries ...".
const char* modelName(TargetModel m) {
    switch (m) {
    case TargetModel::Dipole: return "an EM61 dipole (b1, b2, b3, theta, phi, psi, tau)";
    case TargetModel::Sphere: return "a magnetised sphere (radius, susceptibility, remanence)";
    case TargetModel::DecayBody: return "a decaying body of revolution (dip, azimuth, k, alpha, beta, gamma)";
    }
    return "unknown";
}

}  // namespace

// Random dipoles 0.2-1 m deep in any orientation, b1 2-20. With Config::bodies "any" the other
// polarizabilities and the decay times (0.2-1.5 ms) are drawn freely; "mixed" draws each target
// as one of two kinds, with equal chances:
//   ordnance-like (an elongated steel body of revolution): b2 = b3 at 0.15-0.35 of b1, slow decay
//     (tau1 0.9-1.5 ms, the transverse ones 0.7-0.9 of it: thick walls hold eddy currents long);
//   clutter-like (a flat fragment): b2 at 0.6-1 of b1, b3 at 0.2-0.6 of b2, fast decay (tau
//     0.15-0.45 ms: thin metal loses its currents quickly).
void SensorKind::drawTarget(const Config& c, Random& rng, Target& target) const {
    // The order of the draws is part of the result: adding, removing or moving one changes the
    // targets that a given seed produces.
    target.model = TargetModel::Dipole;
    target.depth = rng.uniform(0.2, 1.0);
    target.b[0] = rng.uniform(2.0, 20.0);
    // With "any" the left side is false and no number is drawn for the choice. An ordnance
    // example: b1 = 10 and a factor of 0.2 give b2 = b3 = 2, and tau1 = 1.2 with 0.8 gives 0.96
    // for the other two.
    if (c.bodies == "mixed" && rng.uniform() < 0.5) {
        target.bodyClass = "ordnance";
        target.b[1] = target.b[2] = target.b[0] * rng.uniform(0.15, 0.35);
        target.tau[0] = rng.uniform(0.9, 1.5);
        target.tau[1] = target.tau[2] = target.tau[0] * rng.uniform(0.7, 0.9);
    } else if (c.bodies == "mixed") {
        target.bodyClass = "clutter";
        target.b[1] = target.b[0] * rng.uniform(0.6, 1.0);
        target.b[2] = target.b[1] * rng.uniform(0.2, 0.6);
        for (double& tau : target.tau) tau = rng.uniform(0.15, 0.45);
    } else {
        target.b[1] = target.b[0] * rng.uniform(0.2, 1.0);
        target.b[2] = target.b[1] * rng.uniform(0.2, 1.0);
    }
    target.theta = rng.uniform(-90.0, 90.0);
    target.phi = rng.uniform(-180.0, 180.0);
    target.psi = rng.uniform(0.0, 360.0);
    // The mixed branches have set their decay times already, and drawing here again would
    // overwrite them.
    if (c.bodies != "mixed")
        for (double& tau : target.tau) tau = rng.uniform(0.2, 1.5);
}

// Places and draws the targets one after another from a single stream, so a retry for one target
// also shifts the numbers all later ones get. The config is checked here too because this can be
// called without Simulate.
std::vector<Target> RandomTargets(const Config& c, int count) {
    check(c);
    const SensorKind* kind = findKind(c);
    Random rng(c.seed ^ kTargetStream);
    const Frame f = frame_of(c);
    const double width = (c.lines - 1) * c.lineSpacing;
    std::vector<Target> list;
    for (int t = 0; t < count; ++t) {
        Target target;
        target.id = "T" + std::to_string(t + 1);
        double along = 0, across = 0;
        // Tries up to 1000 positions. If none is far enough from the earlier targets the last one
        // stands, so the list always has `count` entries but the separation is not guaranteed on a
        // crowded site.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // A 20 m line with margin 2 draws from 2 to 18. The min and max keep the range from
            // turning over when the margin exceeds half the length: 3 m with margin 2 gives 1.5 to
            // 1.5, the middle. A single line has width 0 and gets across = 0 the same way.
            along = rng.uniform(std::min(c.margin, c.lineLength / 2), std::max(c.lineLength - c.margin, c.lineLength / 2));
            across = rng.uniform(std::min(c.margin, width / 2), std::max(width - c.margin, width / 2));
            target.x = c.x0 + along * f.ax + across * f.rx;
            target.y = c.y0 + along * f.ay + across * f.ry;
            bool apart = true;
            for (const Target& o : list)
                if (std::hypot(o.x - target.x, o.y - target.y) < c.minSeparation) apart = false;
            if (apart) break;
        }
        kind->drawTarget(c, rng, target);
        list.push_back(target);
    }
    return list;
}

// Validates the config, options and targets before building any line. Each line then goes through
// fixed stages: positions, zeroed channels, baseline, target responses, noise.
Site Simulate(const Config& c, std::vector<Target> targets) {
    check(c);
    const SensorKind* kind = findKind(c);
    for (const auto& [name, value] : c.options) OptionText(c, *kind, name);  // unknown options fail

    Site site;
    site.config = c;
    site.channels = kind->channels(c);
    site.widths = kind->widths(c);
    // The widths are indexed by channel number below, so the two lists must match in length.
    if (site.widths.size() != site.channels.size())
        throw std::logic_error("sensor kind " + kind->name() + " must give one width for each channel");
    // Given targets win over randomTargets. With neither, the site has no targets and its lines
    // hold just the baseline and noise.
    site.targets = targets.empty() && c.randomTargets > 0 ? RandomTargets(c, c.randomTargets) : std::move(targets);
    // A negative depth is allowed as long as it stays under the sensor: at height 0.4, depth -0.3
    // passes and -0.4 does not. The negated comparison also rejects a NaN depth.
    for (const Target& t : site.targets) {
        if (t.model != kind->targetModel())
            throw std::invalid_argument("target " + t.id + " is " + modelName(t.model) + "; sensor kind " +
                                        kind->name() + " buries " + modelName(kind->targetModel()));
        // Depth positive down, the sensor at z = height: a target must lie below it.
        if (!(-t.depth < c.height)) {
            char why[160];
            std::snprintf(why, sizeof why,
                          " lies at or above the sensor: depth %g m, sensor %g m above ground",
                          t.depth, c.height);
            throw std::invalid_argument("target " + t.id + why);
        }
    }
    kind->describe(c, site.settings);

    const std::vector<CoilOffset> coils = kind->coils(c);
    const Frame f = frame_of(c);
    // The small term makes up for rounding in the division: 0.3 / 0.1 comes out just below 3 and
    // would lose the last station. A 20 m line sampled every 0.1 m has 201 stations, both ends
    // included.
    const int stations = int(std::floor(c.lineLength / c.sampleInterval + 1e-9)) + 1;
    Random rng(c.seed ^ kSurveyStream);
    for (int l = 0; l < c.lines; ++l) {
        Line line;
        line.name = "L" + std::to_string(l + 1);
        const bool back = l % 2 == 1;
        // fmod brings the reversed heading back below 360: 270 + 180 = 450 becomes 90.
        const double heading = std::fmod(c.heading + (back ? 180.0 : 0.0), 360.0);
        for (int s = 0; s < stations; ++s) {
            // Odd indices (L2, L4, ...) start at the far end. When the interval does not divide
            // the length the two directions sample different spots: 1.05 m at 0.1 m gives 0 to 1.0
            // going out and 1.05 to 0.05 coming back.
            const double along = back ? c.lineLength - s * c.sampleInterval : s * c.sampleInterval;
            const double across = l * c.lineSpacing;
            // Jitter is drawn once per station, outside the coil loop, so the coils of an array
            // move together.
            const double cx = c.x0 + along * f.ax + across * f.rx + rng.normal(c.jitter);
            const double cy = c.y0 + along * f.ay + across * f.ry + rng.normal(c.jitter);
            double pitch = 0, roll = 0, sensorHeading = heading;
            if (c.attitude) {
                pitch = rng.normal(c.attitudeSd);
                roll = rng.normal(c.attitudeSd);
                sensorHeading = heading + rng.normal(c.attitudeSd);
            }
            for (size_t k = 0; k < coils.size(); ++k) {
                // Coil centre: sensor frame x along the heading, y to the left, z up.
                double dx, dy, dz;
                // The offset counts right as positive but the sensor's y points left, hence the
                // minus sign. ModelYaw turns heading 0 into 90 and heading 90 into 0.
                ypr_rotate(coils[k].along, -coils[k].right, coils[k].up, ModelYaw(sensorHeading),
                           pitch, roll, true, dx, dy, dz);
                // Coils vary fastest: with three coils, coil number k + 1 of station s is reading
                // 3 * s + k.
                line.readings.push_back({cx + dx, cy + dy, c.height + dz, sensorHeading, pitch,
                                         roll, int32_t(k + 1), s});
            }
        }
        // Sized from the finished readings and zeroed, so the line's data is in place before the
        // sensor kind is handed it.
        for (size_t k = 0; k < site.channels.size(); ++k)
            line.data.emplace_back(line.readings.size() * size_t(site.widths[k]), 0.0);
        kind->baseline(c, line);
        for (const Target& t : site.targets) kind->respond(c, t, line);
        // Noise comes last and once per value, so its spread does not grow with the number of
        // targets.
        for (auto& channel : line.data)
            for (double& v : channel) v += rng.normal(c.noise);
        site.lines.push_back(std::move(line));
    }
    return site;
}

}  // namespace vexo::sim
