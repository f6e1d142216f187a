// Total-field magnetometer kind of the simulator ("mag"): buried spheres magnetised by the
// Earth's field, optionally with a remanent magnetisation, over a background level and a
// regional gradient. The sphere's field is the magnetic inversion's own forward model
// (MagDipoleAnomaly), so a fit of simulated readings can recover the truth exactly in the
// absence of noise.
//
// Its targets are spheres (TargetModel::Sphere): centre x, y (m, east and north) at `depth` m
// below ground (at least the radius), with the radius, SI susceptibility and remanence of
// Target::sphere. The Earth's field, the background level and the regional gradient are options
// of the kind; the background and gradient are laid down on every line, targets or none.
#pragma once

#include <string>
#include <vector>

#include "tools/simulate/simulate.h"

namespace vexo::sim {

// The Earth's field of a magnetometer site (kind options inclination, declination, field).
struct EarthField {
    double inclination;  // degrees, down positive
    double declination;  // degrees east of north
    double strength;     // nT
};
EarthField MagSiteField(const Config& config);

// A target as the magnetometer kind buries it, with the magnetisation it derives.
struct MagneticSphere {
    std::string id;
    double x, y, depth;     // centre (m), depth of the centre below ground (m)
    double radius;          // m
    double susceptibility;  // SI volume susceptibility
    double q;               // Koenigsberger ratio; 0 without remanence
    double remInc, remDec;  // remanence direction: degrees down, degrees east of north
    // Total magnetisation mu0·M (nT) and its direction.
    double magnetisation;
    double inc;      // degrees, down positive
    double dec;      // degrees from east, counter-clockwise (the inversion's horizontal angle)
    double azimuth;  // the same direction, degrees clockwise from north
    // What a sphere fit reports: the radius of a fully induced sphere (effective
    // susceptibility 3) with the same field, m; the moment (A m^2); the angle between the
    // magnetisation and the Earth's field (degrees).
    double size;
    double moment;
    double solidAngle;
};
// Throws std::invalid_argument naming the target when it is not a valid sphere.
MagneticSphere MagSphereOf(const Config& config, const Target& target);

// A sphere of `radius` (m) centred `depth` m below (x, y), of susceptibility 1000 (steel: fully
// induced), with a remanence of ratio q in the direction remInc (degrees down), remDec (degrees
// east of north).
Target MagTarget(const std::string& id, double x, double y, double depth, double radius,
                 double q = 0, double remInc = 0, double remDec = 0);

// Target list CSV with the magnetic truth, one sphere per line after a header: the columns of a
// sphere list (WriteTargetCsv) followed by what the site's field makes of each sphere:
//   id,x,y,depth,radius,susceptibility,q,rem_inc,rem_dec,mag_inc,mag_azimuth,magnetisation,
//   size,moment,solid_angle
// ReadTargetCsv reads it back as a sphere list.
void WriteMagTargetCsv(const std::string& path, const Config& config,
                       const std::vector<Target>& targets);

}  // namespace vexo::sim
