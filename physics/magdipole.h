// Forward model of the magnetic inversion: the total-field anomaly of a uniformly magnetised
// sphere (a point dipole) in the Earth's field.
//
// Frame: x east, y north, z down, metres. Angles in degrees: an inclination is positive
// downward; a horizontal direction ("dec", D') is measured from east counter-clockwise, so
// 90 points north. Field values in nT.
#pragma once

#include <cstdint>

// Degrees to radians as the magnetic inversion has always converted them: pi taken as 3.14159
// and the factor 1/180 written out. Results of the inversion depend on these exact values.
constexpr double MAG_PI = 3.14159;
constexpr double MAG_INV_180 = 0.005555555555555556;
// 180 / 3.14159, used for the angles the inversion derives from positions (atan2).
constexpr double MAG_DEG_PER_RAD = 57.295827908797776;

inline double dMagRadians(double degrees) { return degrees * MAG_PI * MAG_INV_180; }

// Status codes of the magnetic inversion (also stored as the positive "Fit_Error").
enum : int32_t {
    MAG_OK = 0,
    MAG_NO_ANOMALY = 1,           // no reading three standard deviations off the background
    MAG_TOO_FEW = 2,              // fewer than 16 readings, or fewer than 4 filled sectors
    MAG_NO_VARIANCE = 3,          // the background sector values do not vary
    MAG_NO_MEMORY = 4,            // a vector or matrix was not allocated
    MAG_NEGATIVE = 5,             // negative square in the model or in the damped step
    MAG_DEGENERATE = 6,           // a zero that cannot be divided by (see maginvert.h)
    MAG_SINGULAR = 7,             // a row of zeros in the damped matrix
    MAG_TOO_FAR = 8,              // the fitted X, Y or Z left the start model by more than 15 m
    MAG_NO_CONVERGENCE = 9,       // no convergence after 16 damped steps
    MAG_NO_IMPROVEMENT = 10,      // a damped step found no improvement in 51 trials
    MAG_SIZE_SEARCH_LIMIT = 5002  // the size search took more than 5000 steps
};

// The most readings the models may take at a time: 8 (AVX-512, the default), 4 (AVX2) or 2
// (SSE2), each where the processor has it, else the next narrower. The results are the same
// whatever the width, and tests narrow it to check that. Returns the previous setting; not to be
// changed while models are evaluated in other threads.
int32_t MagMaxVectorLanes(int32_t lanes);

// Total-field anomaly |F + B| - |F| (nT) at n readings (x[k], y[k], z[k]) of a sphere of radius
// a (m) centred at (X, Y, Z), magnetised in direction (inc, dec) with the dipole field
//     B = (a^3 F / rho^3) (3 (m.u) u - m),
// u the unit vector from the centre to the reading, rho its distance. The Earth's field has
// strength F (nT), inclination I and horizontal direction D' (degrees); these three enter as
// single-precision values. *status: 0, 6 when a reading lies at the centre, 5 when the squared
// total field comes out negative; the output is then incomplete.
void MagDipoleAnomaly(double X, double Y, double Z, double a, double inc, double dec,
                      const double* x, const double* y, const double* z, float F, float I, float D,
                      double* out, int32_t n, int32_t* status);

// --- The model in parts, for the inversion ------------------------------------------------------
// The inversion evaluates some sixty models per fit, most of them at centres it has met before
// (the derivatives by the magnetisation angles and the radius search keep the centre), and
// passes over the readings to rescale, difference and sum them. These routines do the very
// operations of MagDipoleAnomaly and of a plain reading-by-reading loop, in the same order, on
// several readings at a time; the results are the same to the last bit.

// The Earth's field vector (nT; east, north, down) of strength F, inclination I and direction
// D' (degrees), from the single-precision values.
struct MAG_FIELD {
    double f;  // strength
    double fx, fy, fz;
};
MAG_FIELD MagEarthField(float F, float I, float D);

// Per-reading geometry of one sphere centre, in arrays of n values owned by the caller: the unit
// vector from the centre to the reading, the cube of the distance (m^3), and a^3 F / rho^3 (nT)
// for the radius and field strength the geometry was made with. A model with the same a^3 F uses
// the stored values; another radius divides afresh.
struct MAG_GEOMETRY {
    double* ux;
    double* uy;
    double* uz;
    double* rho3;
    double* scale;
    double a3f;        // a^3 F (m^3 nT) that scale was made with
    int32_t atCentre;  // the first reading at the centre, or n
};

// Sums of squares and misfits over the readings run in eight lanes: reading k is added to lane
// k mod 8, each lane in reading order, and the lanes are then added as ((0 + 1) + (2 + 3)) +
// ((4 + 5) + (6 + 7)). Vectors of any width then hold whole lanes, so a sum need not pass through
// one register reading by reading, and it comes out the same on every processor.
constexpr int32_t MAG_SUM_LANES = 8;
double MagLaneTotal(const double lanes[MAG_SUM_LANES]);

// What one model evaluation found: the first reading at the centre and the first with a negative
// squared total field (n when there is none), the sum of the squared outputs (in lanes), and,
// when asked for, the weighted misfit sum of squares against data.
struct MAG_EVAL {
    int32_t atCentre;
    int32_t negative;
    double sumSquares;
    double misfit;
};
// Status of an evaluation as MagDipoleAnomaly reports it: the first failing reading decides.
inline int32_t MagEvalStatus(const MAG_EVAL& e, int32_t n) {
    if (e.atCentre >= n && e.negative >= n) return MAG_OK;
    return e.negative < e.atCentre ? MAG_NEGATIVE : MAG_DEGENERATE;
}

// The model of a sphere of radius a centred at (X, Y, Z) = centre, magnetised along (inc, dec),
// into out[n]; keep, when given, receives the geometry of the centre (made for radius a).
MAG_EVAL MagModelAtCentre(const double centre[3], double a, double inc, double dec,
                          const MAG_FIELD& field, const double* x, const double* y, const double* z,
                          int32_t n, double* out, MAG_GEOMETRY* keep);
// The model at the centre of geometry g with radius a, into out[n] when out is given. With data,
// the evaluation's misfit is the sum of w (d - model)^2 (in lanes).
MAG_EVAL MagModelOnGeometry(const MAG_GEOMETRY& g, double a, double inc, double dec,
                            const MAG_FIELD& field, int32_t n, double* out,
                            const double* data = nullptr, double w = 0.0);

// The ten models of a damped step's central differences at P = (X, Y, Z, inc, dec) with radius
// a, in one pass over the readings: plus[k] and minus[k] receive the models at P + h e_k and
// P - h e_k (k = 0 .. 4 for X, Y, Z, inc, dec), evals[2k] and evals[2k + 1] what they found. The
// moved centres are computed afresh, the moved directions on g, the geometry of P's centre.
// Alongside, resid receives w (d - model * factor) reading by reading; the result is
// MagMisfit's sum of w (d - model * factor)^2.
double MagStepDerivatives(const double P[5], double h, double a, const MAG_FIELD& field,
                          const double* x, const double* y, const double* z, int32_t n,
                          const MAG_GEOMETRY& g, double* const plus[5], double* const minus[5],
                          MAG_EVAL evals[10], const double* data, const double* model,
                          double factor, double w, double* resid);

// --- Reading passes of the inversion
// ---------------------------------------------------------------

// The background estimate's view of n readings from the centre c: the 3-D distance of each
// (m), and the sector (0 .. m - 1, of `width` degrees) of its direction from c, the angle from
// east counter-clockwise by atan2 in degrees of 180 / 3.14159 (90 on the north-south line
// through c), moved into [0, 360].
void MagSectors(const double c[3], const double* x, const double* y, const double* z, int32_t n,
                double width, int32_t m, int32_t* sector, double* dist);

// Weighted misfit sum of w (d - model * factor)^2 (in lanes); resid, when given, receives
// w (d - model * factor) reading by reading.
double MagMisfit(const double* data, const double* model, double factor, double w, int32_t n,
                 double* resid = nullptr);

// The normal equations of a damped step from the models moved by +h and -h in each of the five
// parameters (plus[k], minus[k], each to be multiplied by its factor): the derivatives
// J_k = (plus_k fPlus_k - minus_k fMinus_k) / (2h) and, added reading by reading,
// beta_k = sum of resid J_k and alpha_jk = sum of (w J_j) J_k for k <= j (the lower triangle;
// the upper is copied from it). Status 6 when a running alpha sum comes to exactly 0.
int32_t MagNormalEquations(const double* const plus[5], const double fPlus[5],
                           const double* const minus[5], const double fMinus[5], double twoH,
                           const double* resid, double w, int32_t n, double alpha[5][5],
                           double beta[5]);
