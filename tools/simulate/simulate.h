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

#include "em63/decay.h"

namespace vexo::sim {

// What a target is made of, which decides the sensor kinds that can bury it (SensorKind::
// targetModel) and the columns of its target list.
enum class TargetModel {
    Dipole,     // EM61 family: an induced dipole with three principal polarizabilities
    Sphere,     // magnetometer: a magnetised sphere
    DecayBody,  // EM63: a body of revolution with two decaying principal polarizations
};

// A magnetised sphere: induced by the Earth's field of the site, optionally with a remanent
// magnetisation.
struct SphereBody {
    double radius = 0.05;          // metres
    double susceptibility = 1000;  // SI volume susceptibility (1000: steel, fully induced)
    double q = 0;                  // Koenigsberger ratio, remanent over induced; 0: no remanence
    double remInc = 0;             // inclination of the remanence, degrees, down positive
    double remDec = 0;             // declination of the remanence, degrees east of north
};

// A body of revolution: its symmetry axis and the decay law of its axial ("first dipole") and
// transverse ("second dipole") polarization, L(t) = k (t + alpha)^(-beta) exp(-t / gamma) with t,
// alpha and gamma in milliseconds and k in the EM63 kind's data units (em63/body_model.h).
struct DecayBody {
    double dip = 0;      // axis, degrees below the horizontal (0..90)
    double azimuth = 0;  // degrees clockwise from north of the axis' downward end
    em63::DecayLaw axial{20000, 0.4, 0.7, 15};
    em63::DecayLaw transverse{6000, 0.4, 0.9, 8};
};

// A buried target: its identifier and position, and the properties of its model. Only the part
// of its model is used.
struct Target {
    std::string id;
    double x = 0, y = 0, depth = 0.5;  // depth of the centre below ground, metres
    TargetModel model = TargetModel::Dipole;
    // Dipole: polarizabilities at the first time gate of the sensor; tau the decay time of each
    // principal polarizability in milliseconds (sensors with several gates use it).
    double b[3] = {5, 1.2, 1};
    double theta = 0, phi = 0, psi = 0;
    double tau[3] = {0.5, 0.5, 0.5};
    SphereBody sphere;  // Sphere
    DecayBody body;     // DecayBody
    // "ordnance" or "clutter" for random bodies drawn as one of those (Config::bodies, EM63);
    // empty for a body of neither kind. The truth list's column "class".
    std::string bodyClass;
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
    // Random targets of the EM61 kinds: "any" dipoles, or "mixed": each one either ordnance-like
    // (a body of revolution: b2 = b3 well below b1, slow decay) or clutter-like (a flat fragment:
    // b2 near b1, b3 smaller, fast decay). EM63 bodies are always of both kinds; spheres of none.
    std::string bodies = "any";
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
    // data[channel][reading * width + k]: `width` values per reading (Site::widths)
    std::vector<std::vector<double>> data;
};

struct Site {
    Config config;
    std::vector<std::string> channels;      // data channel names of the sensor kind
    std::vector<int> widths;                // values per reading of each channel (1, or an array)
    std::vector<Target> targets;
    std::vector<Line> lines;
    std::map<std::string, std::string> settings;  // written to the database registry
};

// Draws `count` random targets of the config's sensor kind inside the site (deterministic for
// the config's seed). Throws std::invalid_argument for an unknown kind.
std::vector<Target> RandomTargets(const Config& config, int count);

// Builds the site: lines, readings, channel values. Uses `targets`, or random ones when empty and
// config.randomTargets > 0. Throws std::invalid_argument for an unknown kind, a bad option, or a
// target the kind cannot bury (another model, or values out of range; the message names it).
Site Simulate(const Config& config, std::vector<Target> targets);

// Target list CSV with the truth: a header line, then one target per line, with the columns of
// the targets' model (all targets of a list share one model):
//   Dipole:     id,x,y,depth,b1,b2,b3,theta,phi,psi,tau1,tau2,tau3
//   Sphere:     id,x,y,depth,radius,susceptibility,q,rem_inc,rem_dec
//               (radius in metres; rem_inc, rem_dec the remanence direction in degrees)
//   DecayBody:  id,x,y,depth,dip,azimuth,k1,alpha1,beta1,gamma1,k2,alpha2,beta2,gamma2
//               (1 the axial, 2 the transverse law; alpha, gamma in ms)
// followed by the column "class" (ordnance, clutter or empty) when a target of the list has one.
// Reading takes the model from the header: one of the headers above (for spheres also that of the
// magnetometer truth, WriteMagTargetCsv, whose derived columns are not read back). A list without
// a header, or with another first line starting "id,", is a Dipole list, which may also leave out
// the three tau columns (tau defaults). A header ending in ",class" adds the class column to
// every row. Blank lines and lines starting with '#' are ignored.
// Errors name the file, line and column.
void WriteTargetCsv(const std::string& path, const std::vector<Target>& targets);
std::vector<Target> ReadTargetCsv(const std::string& path);
// The header of a list of `model` and the row of a target (no line end), as written above.
std::string TargetCsvHeader(TargetModel model);
std::string TargetCsvRow(const Target& target);

// Writes the site database (a new file; an existing one is not overwritten). Returns 0, or 1 with
// a message in `error`.
int WriteSiteDatabase(const Site& site, const std::string& path, std::string& error);

// Model yaw of the forward model for a compass heading: the angle of the sensor x axis
// counter-clockwise from east, degrees.
inline double ModelYaw(double heading) { return 90.0 - heading; }

}  // namespace vexo::sim
