// Joint inversion of a cluster of EM61 targets: the readings around T overlapping targets fitted
// with the sum of T induced-dipole models (em61_forward.h), all 9·T parameters together, by a
// damped Gauss-Newton (Levenberg-Marquardt) iteration with Marquardt's scaling and
// forward-difference derivatives.
//
// Parameters of target j at 9·j: X, Y, D (metres, D positive down), b1, b2, b3, theta, phi, psi
// (degrees), the layout of the single-target inversion with the depth fitted. Readings in metres
// (world frame, z up), attitude in degrees. The data vector is receiver 1 (n values) when flag
// bit 0 is set, then receiver 2 (n values) when bit 1 is set; the misfit is the plain sum of
// squared differences of data and model.
#pragma once

#include <cstdint>

#include "host/host_base.h"
#include "physics/coil_config.h"
#include "physics/em61_constants.h"

constexpr int ODX_CLUSTER_PARAMETERS = 9;  // per target
constexpr int ODX_MAX_CLUSTER_TARGETS = 8;

// The readings and data of one cluster fit.
struct ODX_EMCLUSTERDATA {
    int n;                             // readings
    const double *x, *y, *z;           // metres
    const int32_t* coil;               // 1-based array coil per reading (towed array only)
    const double *yaw, *pitch, *roll;  // degrees
    const double *obs1, *obs2;         // receiver 1 and 2 data (those the flags fit)
    int flags;                         // bit 0 receiver 1, bit 1 receiver 2
    const STRUCT_COILCONFIG* config;   // nCoils <= 0: a single sensor
    STRUCT_EM61CONSTANTS constants;
};

struct ODX_EMCLUSTERCONTROL {
    int iterations = 150;     // iteration limit
    double tolerance = 1e-4;  // relative decrease of the misfit below which the fit has converged
};

// Fits T targets (1 .. ODX_MAX_CLUSTER_TARGETS) from the start in params (9·T values, updated to
// the fit). b1, b2, b3 are kept positive after the first step; angles are not reduced. ssr
// receives the sum of squared differences at the result. Returns the inversion status of the
// single-target fit: 0 converged (or the misfit negligible), 2 no step reduced the misfit within
// 30 damping increases, 3 the iteration limit, 4 not more data values than parameters or
// readings that cannot be fitted (a value that is not a finite number, a coil outside the
// array). On status 4 params and ssr are not written.
int16_t FitEMCluster(const ODX_EMCLUSTERDATA& data, int T, double params[],
                     const ODX_EMCLUSTERCONTROL& control, double& ssr);

// The sum of squared differences of the data and the sum of the T targets' models at params; not
// a number when a model is not finite.
double EMClusterMisfit(const ODX_EMCLUSTERDATA& data, int T, const double params[]);
