// Sensor kinds of the simulator. A kind names its channels and coils, says what its targets are
// made of, lays down what a line records without targets (a background) and computes the response
// of one target at every reading of a line; the simulator lays out the survey, sums the targets
// and adds the noise.
//
// Adding a kind (a magnetometer, an EM63, ...): write one source file in tools/simulate/ with a
// class derived from SensorKind and register it with VEXO_SIM_SENSOR_KIND(ClassName) at namespace
// scope. The simulator library is an object library, so the registration is always linked in; no
// other file changes. `vexo simulate --kind NAME --set key=value` then selects it and its options.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/simulate/random.h"
#include "tools/simulate/simulate.h"

namespace vexo::sim {

struct KindOption {
    std::string name, defaultValue, help;
};

// A coil (or sensor head) of the instrument relative to the instrument centre, sensor frame:
// along the heading, across to the right, up; metres.
struct CoilOffset {
    double along = 0, right = 0, up = 0;
};

class SensorKind {
public:
    virtual ~SensorKind() = default;
    virtual std::string name() const = 0;
    virtual std::string description() const = 0;
    virtual std::vector<KindOption> options() const { return {}; }
    // Data channel names, in the order of Line::data.
    virtual std::vector<std::string> channels(const Config& config) const = 0;
    // Values per reading of each channel, in the order of channels(): 1 for a plain channel, the
    // array width of an array channel.
    virtual std::vector<int> widths(const Config& config) const {
        return std::vector<int>(channels(config).size(), 1);
    }
    // The coils recording at each station (one for a single sensor).
    virtual std::vector<CoilOffset> coils(const Config& config) const { return {CoilOffset{}}; }
    // Settings of the site recorded in the database registry (instrument, geometry, gates).
    virtual void describe(const Config& config, std::map<std::string, std::string>& settings) const {}
    // What the kind's targets are made of; Simulate refuses targets of another model.
    virtual TargetModel targetModel() const { return TargetModel::Dipole; }
    // Draws the depth and the model properties of a random target whose position is set.
    virtual void drawTarget(const Config& config, Random& rng, Target& target) const;
    // Lays down what line.data (sized, all zero) records before any target responds: a background
    // level, a regional trend. Called once for every line, targets or none.
    virtual void baseline(const Config& config, Line& line) const {}
    // Adds the response of `target` at every reading of `line` to line.data.
    virtual void respond(const Config& config, const Target& target, Line& line) const = 0;
};

// Registers a kind under its name (a second kind of the same name replaces nothing and is ignored).
bool RegisterSensorKind(std::unique_ptr<SensorKind> kind);
// The kind named `name` (case-insensitive), or null.
const SensorKind* FindSensorKind(const std::string& name);
std::vector<const SensorKind*> SensorKinds();

// Value of a kind option: config.options[name] or the kind's default. Throws
// std::invalid_argument naming the option when the text is not a number.
double OptionNumber(const Config& config, const SensorKind& kind, const std::string& name);
std::string OptionText(const Config& config, const SensorKind& kind, const std::string& name);

}  // namespace vexo::sim

#define VEXO_SIM_SENSOR_KIND(Class)                                               \
    namespace {                                                                   \
    const bool vexo_sim_kind_##Class =                                            \
        ::vexo::sim::RegisterSensorKind(std::make_unique<Class>());               \
    }
