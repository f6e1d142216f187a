// The magnetic dipole inversion: fits the total-field anomaly of a magnetised sphere
// (magdipole.h) to one target's readings.
//
// Frame: x east, y north, z down from the mean sensor elevation, metres; angles in degrees, a
// horizontal direction measured from east counter-clockwise; field values in nT. Every routine
// returns a status of magdipole.h (0 = success) and ends at the first failure, releasing what it
// allocated.
//
// The fit runs in stages: a background level and the anomaly type from the readings farthest
// from the anomaly in each angular sector; a start model by type; damped least-squares steps on
// position and magnetisation direction with the anomaly's amplitude held at that of the start
// model (every model is rescaled to the start model's norm, so only the shape is fitted); and a
// one-dimensional search for the sphere's radius.
#pragma once

#include <cstdint>

#include "physics/magdipole.h"

// Background level and anomaly type of a set of readings (MagBackgroundAndType).
struct MAG_ANOMALY {
    double background;  // b: mean of the sector values (nT)
    double sigma;       // their population standard deviation (nT)
    int32_t type;       // 2 dipolar, 1 positive only, -1 negative only, 0 no anomaly
    int32_t iMax;       // reading of the largest background-corrected value
    int32_t iMin;       // reading of the smallest
    double vMax;        // largest background-corrected value (nT), at least 0
    double vMin;        // smallest (nT), at most 0
};

// Estimates the background and the anomaly type, then subtracts the background from data[]
// in place. The readings are divided into 1 + trunc(1.5 sqrt(n)) angular sectors around the
// |data|-weighted centre; each sector's value is the reading farthest (3-D) from that centre.
// Statuses: 6 when the data sum to zero magnitude, 2 when fewer than 4 sectors are filled, 3
// when the sector values do not vary, 1 when no reading lies more than 3 sigma off the
// background (type 0), 4 when a table was not allocated.
int32_t MagBackgroundAndType(double* data, const double* x, const double* y, const double* z,
                             int32_t n, MAG_ANOMALY* out);

// Start depth Z (m, down) from the half width of the anomaly at peak reading `peak`: twice the
// horizontal distance to the first reading whose value is nearest half the peak, plus the mean
// reading depth. Status 6 when the peak value is 0.
int32_t MagHalfWidthDepth(const double* data, const double* x, const double* y, const double* z,
                          int32_t n, int32_t peak, double* Z);

// Start inclination (degrees, northern field) of a dipolar anomaly from its largest and smallest
// values: k = trunc(100 vmax/vmin) picks -80, -50, -20, 10, 40 or 80 for k in (-5, 0],
// (-20, -5], (-60, -20], (-120, -60], (-400, -120] and below. The caller multiplies by the
// hemisphere sign. Status 6 when vmin is 0.
int32_t MagStartInclination(double vmax, double vmin, double* inc);

// Start model (X, Y, Z, inc, dec) by anomaly type for a field of inclination I (degrees). data
// are background corrected.
int32_t MagStartModel(const double* data, const double* x, const double* y, const double* z,
                      int32_t n, const MAG_ANOMALY& anomaly, float I, double start[5]);

// Everything one running fit keeps between its damped steps and its size search. Each call of
// MagDipoleInvert owns one, so fits running side by side cannot disturb each other.
struct MAG_FIT_STATE {
    const double* data;  // background-corrected readings (nT)
    const double* x;     // reading positions (m)
    const double* y;
    const double* z;
    int32_t n;
    float F;          // field strength used in the model (nT)
    float I;          // field inclination (degrees)
    float D;          // field direction D' (degrees from east, counter-clockwise)
    MAG_FIELD field;  // the field vector of F, I, D
    double weight;    // 1/sigma^2 of the background (1/nT^2)
    double refNorm;   // norm of the first step's model (nT): every step model is rescaled to it
    // Work space: MAG_FIT_STATE_ARRAYS arrays of n values in one block, owned by the state or
    // lent to it by MagOpenFitState's caller.
    double* block;
    bool ownsBlock;
    double* model;    // the model at the step's P before rescaling
    double* trial;    // a trial's model before rescaling
    double* resid;    // weighted residuals w (d - M) of the step's rescaled model
    double* plus[5];  // the models moved by +h and -h in X, Y, Z, inc, dec
    double* minus[5];
    MAG_GEOMETRY base;   // the geometry of the centre baseAt (the step's P)
    MAG_GEOMETRY spare;  // of a trial's centre; becomes `base` when the trial is accepted
    // What the last accepted trial leaves for the next step or the size search: the geometry of
    // its centre, and its model before rescaling (in `model`) for exactly modelP and modelA.
    bool baseValid;
    double baseAt[3];
    bool modelValid;
    double modelP[5];
    double modelA;
    double modelSumSquares;
};
constexpr int32_t MAG_FIT_STATE_ARRAYS = 23;

// Sets up the state of a fit over n readings (arrays not copied). work, when given, holds
// MAG_FIT_STATE_ARRAYS * n doubles the state may use until it is closed; otherwise the state
// allocates its own. Status 4 when an allocation failed.
int32_t MagOpenFitState(MAG_FIT_STATE* state, const double* data, const double* x, const double* y,
                        const double* z, int32_t n, float F, float I, float D, double sigma,
                        double* work = nullptr);
// Releases the work space the state owns (safe on a state whose opening failed).
void MagCloseFitState(MAG_FIT_STATE* state);

// One damped least-squares step on P = (X, Y, Z, inc, dec) with the radius held at a0. Step 0
// of a fit records the reference norm in the state. On success P, *lambda and *chi2 are those of
// the accepted trial. Statuses: 5, 6, 7, 10 and the model's.
int32_t MagLevenbergStep(MAG_FIT_STATE* state, double P[5], int32_t counter, double a0,
                         double* lambda, double* chi2);

// Radius search from *a (m) in steps of h (m) with P fixed, to the vertex of the parabola
// through the last three values of chi-square; models are not rescaled. *a receives the
// radius (positive), *chi2 the smallest chi-square met. Statuses: 5002, 6 and the model's.
int32_t MagSizeSearch(MAG_FIT_STATE* state, const double P[5], double h, double* a, double* chi2);

// Fits n readings data[] (nT) at (x, y, z) in the inversion frame, in a field of inclination I,
// direction D' (degrees) and strength F (nT); the field is rounded to single precision once.
// data[] is background corrected in place. result receives X, Y, Z (m), inc, dec (degrees),
// radius a (m) and the coherence (r^2 of data and model); model[] the n modelled values with
// the background added back. Status as in magdipole.h.
//
// polished: after the size search, a final polish (magrefine.h) fits centre, moment and a level
// above the background together by damped Gauss-Newton steps with an analytic Jacobian, to
// convergence; the result, model and coherence are then those of the polished sphere, the model
// including the polish's level. The polish is kept only when it lowers the misfit and stays
// within 15 m of the start model. Without it (the default) the fit is exactly the stages above.
int32_t MagDipoleInvert(double* data, const double* x, const double* y, const double* z, int32_t n,
                        double I, double D, double F, double result[7], double* model,
                        bool polished = false);
// Damped least-squares steps of the last MagDipoleInvert on the calling thread (1 to 16; 16 is
// the limit, beyond which the fit ends with MAG_NO_CONVERGENCE); 0 when it stopped before the
// first step (too few readings, no anomaly, no start model).
int32_t lMagFitLastIterations();
