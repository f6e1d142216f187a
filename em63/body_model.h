// The two-dipole decay model of a body of revolution under the EM63 sensor.
//
// A compact metal body, seen from the sensor, is an induced dipole m(t) = P(t) H0 where H0 is the
// transmitter's field at the body per ampere and P(t) the body's polarizability tensor. For a body
// of revolution with unit symmetry axis u, P = L2 I + (L1 - L2) u u': L1(t) is the axial ("first
// dipole") and L2(t) the transverse ("second dipole") principal polarization, each a decay law
// (decay.h). By reciprocity the receiver sees Hr . m, Hr the receiver loop's field at the body per
// ampere, so a gate value is
//     V(t) = Hr' P(t) H0 = a1 L1(t) + a2 L2(t),   a1 = (Hr . u)(H0 . u),  a2 = Hr . H0 - a1,
// linear in the two polarizations for a given location and orientation. The instrument's gain is
// part of the laws' k (data units per (A/m)^2).
//
// Orientation: dip in degrees below the horizontal (0..90), azimuth in degrees clockwise from
// north of the axis' downward end; u = (sin az cos dip, cos az cos dip, -sin dip) in x east,
// y north, z up. u and -u are the same body.
#pragma once

#include "em63/decay.h"
#include "em63/sensor.h"

namespace em63 {

struct Target {
    double x, y;            // metres
    double depth;           // metres below the ground (positive down)
    double dip, azimuth;    // degrees
    DecayLaw axial, transverse;
};

Vec3 AxisDirection(double dipDeg, double azimuthDeg);
// Dip (0..90) and azimuth (0..360; 0..180 for a horizontal axis, 0 for a vertical one) of the
// axis through u (any length, either sense).
void OrientationOfAxis(const Vec3& u, double* dipDeg, double* azimuthDeg);
// Angle in degrees (0..90) between two axes, whatever their sense.
double AxisAngleDeg(const Vec3& a, const Vec3& b);

struct Coupling {
    double axial, transverse;  // a1, a2 above ((A/m)^2)
};
inline Coupling Couple(const CoilFields& f, const Vec3& u) {
    const double a1 = Dot(f.rx, u) * Dot(f.tx, u);
    return {a1, Dot(f.rx, f.tx) - a1};
}

// Gate values of the target at n readings (x, y, and coil-plane height z, metres) and G gate times
// (ms): out[i * G + g].
void ForwardGates(const SensorGeometry& sensor, const Target& target, const double* x,
                  const double* y, const double* z, int n, const double* tMs, int G, double* out);

}  // namespace em63
