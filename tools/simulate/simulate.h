// The survey simulator: synthetic sites with buried targets of known truth.
//
// A site is a set of parallel survey lines (spacing, sample interval, heading, back and forth)
// over which a sensor kind (sensor_kind.h) records its channels; each station of a line carries
// one reading per coil of the sensor (a towed array has several). Readings hold the actual sensor
// position (nominal position plus jitter), its height and attitude, and the channel values:
// the sum of the responses of all targets computed with the module's own forward model, plus
// Gaussian noise. Everything is deterministic for a seed.
//
// Frames and units: x east, y north, z up, metres. Headings in degrees clockwise from north.
// Depth positive down (a target at depth d lies at z = -d). Angles in degrees.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexo::sim {

// A buried target. Polarizabilities at the first time gate of the sensor; tau the decay time of
// each principal polarizability in milliseconds (sensors with several gates use it).
struct Target {
    std::string id;
    double x = 0, y = 0, depth = 0.5;
    double b[3] = {5, 1.2, 1};
    double theta = 0, phi = 0, psi = 0;
    double tau[3] = {0.5, 0.5, 0.5};
};

struct Config {
    std::string kind = "em61";     // sensor kind (sensor_kind.h)
    uint64_t seed = 1;
    // Site: the first line starts at (x0, y0); lines run along `heading`, the next line lies
    // `lineSpacing` to the right of the previous one, alternating direction.
    double x0 = 0, y0 = 0;
    double lineLength = 20;        // metres
    int lines = 11;
    double lineSpacing = 0.5;      // metres
    double sampleInterval = 0.1;   // metres along the line between stations
    double heading = 0;            // degrees clockwise from north of the first line
    double height = 0.4;           // sensor (transmitter) height above ground, metres
    double jitter = 0;             // standard deviation of the actual position, metres
    double noise = 0;              // standard deviation of the data noise, channel units
    bool attitude = false;         // record pitch, roll, yaw channels (and turn the sensor)
    double attitudeSd = 2;         // standard deviation of pitch and roll, degrees
    // Random targets (used when no targets are given).
    int randomTargets = 0;
    double margin = 2;             // metres kept free at the site's edges
    double minSeparation = 3;      // metres between random targets
    // Options of the sensor kind, by name (see SensorKind::options).
    std::map<std::string, std::string> options;
};

// One reading: actual position and attitude of the reading's coil, its coil number (1-based) and
// the station's along-line number.
struct Reading {
    double x, y, z;
    double heading;                // compass heading of the sensor x axis, degrees
    double pitch, roll;            // degrees
    int32_t coil;
    int32_t station;
};

struct Line {
    std::string name;              // "L1", "L2", ...
    std::vector<Reading> readings;
    std::vector<std::vector<double>> data;  // data[channel][reading]
};

struct Site {
    Config config;
    std::vector<std::string> channels;      // data channel names of the sensor kind
    std::vector<Target> targets;
    std::vector<Line> lines;
    std::map<std::string, std::string> settings;  // written to the database registry
};

// Draws `count` random targets inside the site (deterministic for the config's seed).
std::vector<Target> RandomTargets(const Config& config, int count);

// Builds the site: lines, readings, channel values. Uses `targets`, or random ones when empty and
// config.randomTargets > 0. Throws std::invalid_argument for an unknown kind or a bad option.
Site Simulate(const Config& config, std::vector<Target> targets);

// Target list CSV with the truth: a header line, then one target per line:
//   id,x,y,depth,b1,b2,b3,theta,phi,psi,tau1,tau2,tau3
// Reading accepts the first ten columns alone (tau defaults) and ignores blank lines and lines
// starting with '#'. Errors name the file, line and column.
void WriteTargetCsv(const std::string& path, const std::vector<Target>& targets);
std::vector<Target> ReadTargetCsv(const std::string& path);

// Writes the site database (a new file; an existing one is not overwritten). Returns 0, or 1 with
// a message in `error`.
int WriteSiteDatabase(const Site& site, const std::string& path, std::string& error);

// Model yaw of the forward model for a compass heading: the angle of the sensor x axis
// counter-clockwise from east, degrees.
inline double ModelYaw(double heading) { return 90.0 - heading; }

}  // namespace vexo::sim
