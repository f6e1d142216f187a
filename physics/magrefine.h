// Least-squares refinement of magnetised spheres: one or several spheres and a background level
// fitted together to total-field readings by damped Gauss-Newton steps with an analytic Jacobian.
//
// The damped steps of the magnetic inversion (maginvert.h) fit position and direction to the
// shape of the anomaly with central differences of 0.1 m and 0.1 degree, stop once chi-square
// falls by less than 1 % in a step, and find the radius afterwards with the position held. This
// refinement takes such a result (or the results of several spheres fitted one after the other)
// and solves the full least-squares problem: every sphere's centre and moment together, and the
// level, until the misfit no longer falls.
//
// Frame and units as in magdipole.h: x east, y north, z down, metres; field values in nT. A
// sphere is held by its centre and its moment vector m = a^3 (unit magnetisation) (m^3), so the
// dipole field B = F (3 (m.u) u - m) / rho^3 is linear in m and no angle is singular. The model
// of the readings is the level plus the sum of the spheres' anomalies |F + B_j| - |F|.
#pragma once

#include <cstdint>

#include "physics/magdipole.h"

// One sphere: centre (m; Z down) and moment vector a^3 times the unit magnetisation (m^3; east,
// north, down).
struct MAG_SPHERE {
    double X, Y, Z;
    double m[3];
};

// A sphere from the inversion's parameters: centre, magnetisation inc and dec (degrees; dec
// from east counter-clockwise; converted as the forward model does) and radius a (m).
MAG_SPHERE MagSphereFromAngles(double X, double Y, double Z, double inc, double dec, double a);
// And back: inc in [-90, 90], dec in (-180, 180] (degrees, the forward model's conversion, so
// that MagDipoleAnomaly at these angles gives the sphere's anomaly), a = |m|^(1/3). False when
// the moment is zero or not finite.
bool MagSphereToAngles(const MAG_SPHERE& s, double* inc, double* dec, double* a);

// Most spheres fitted together.
constexpr int32_t MAG_REFINE_MAX_SPHERES = 3;
// Parameters: six per sphere (X, Y, Z, m east, m north, m down), then the level.
constexpr int32_t MAG_REFINE_MAX_PARAMS = 6 * MAG_REFINE_MAX_SPHERES + 1;

struct MAG_REFINE_RESULT {
    double startMisfit;  // sum of squared residuals at the start (nT^2)
    double misfit;       // at the end (nT^2); never above startMisfit
    int32_t iterations;  // accepted steps
};

// The model of the readings, level + sum of the anomalies of `count` spheres, into model[n]
// (when given); parts, when given, receives each sphere's anomaly, sphere j at parts + j * n.
// jacobian, when given, receives the derivatives of the model by the 6 * count + 1 parameters,
// parameter p at jacobian + p * n (dX, dY, dZ in nT/m, dm in nT/m^3, the level 1). Returns the
// status of magdipole.h: 6 when a reading lies at a centre, 5 when a squared total field is
// negative. The field's strength f is the one the anomalies are made with.
int32_t MagSpheresModel(const MAG_SPHERE* spheres, int32_t count, double level,
                        const MAG_FIELD& field, const double* x, const double* y, const double* z,
                        int32_t n, double* model, double* parts, double* jacobian);

// Refines `count` spheres (in/out) and the level (in/out) to the n readings data[] at (x, y, z).
// With fitLevel the level starts as the best one for the given spheres (the mean of what they
// leave) and is fitted with them; otherwise it is held as given. Steps are damped as Marquardt's
// (the damping scaled by the diagonal of the normal matrix, adapted as Nielsen's) and taken only
// when they lower the misfit; the refinement ends when a step lowers it by less than a part in
// 1e9 (or moves nothing), or after maxSteps steps. On a failure the spheres and the level are as
// given. work holds (6 * count + 3) * n doubles. Statuses: 0; 2 when there are fewer readings
// than parameters; 6 or 5 when the start model cannot be evaluated (as MagSpheresModel).
int32_t MagRefineSpheres(const double* data, const double* x, const double* y, const double* z,
                         int32_t n, const MAG_FIELD& field, int32_t count, MAG_SPHERE* spheres,
                         double* level, bool fitLevel, int32_t maxSteps, double* work,
                         MAG_REFINE_RESULT* result);
