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
    MAG_NO_ANOMALY = 1,         // no reading three standard deviations off the background
    MAG_TOO_FEW = 2,            // fewer than 16 readings, or fewer than 4 filled sectors
    MAG_NO_VARIANCE = 3,        // the background sector values do not vary
    MAG_NO_MEMORY = 4,          // a vector or matrix was not allocated
    MAG_NEGATIVE = 5,           // negative square in the model or in the damped step
    MAG_DEGENERATE = 6,         // a zero that cannot be divided by (see maginvert.h)
    MAG_SINGULAR = 7,           // a row of zeros in the damped matrix
    MAG_TOO_FAR = 8,            // the fitted X, Y or Z left the start model by more than 15 m
    MAG_NO_CONVERGENCE = 9,     // no convergence after 16 damped steps
    MAG_NO_IMPROVEMENT = 10,    // a damped step found no improvement in 51 trials
    MAG_SIZE_SEARCH_LIMIT = 5002  // the size search took more than 5000 steps
};

// Whether the models may run four readings at a time with AVX2 where the processor has it (the
// default); the results are the same either way, and tests switch it off to check that. Returns
// the previous setting; not to be changed while models are evaluated in other threads.
bool MagAllowWideVectors(bool allowed);

// Total-field anomaly |F + B| - |F| (nT) at n readings (x[k], y[k], z[k]) of a sphere of radius
// a (m) centred at (X, Y, Z), magnetised in direction (inc, dec) with the dipole field
//     B = (a^3 F / rho^3) (3 (m.u) u - m),
// u the unit vector from the centre to the reading, rho its distance. The Earth's field has
// strength F (nT), inclination I and horizontal direction D' (degrees); these three enter as
// single-precision values. *status: 0, 6 when a reading lies at the centre, 5 when the squared
// total field comes out negative; the output is then incomplete.
void MagDipoleAnomaly(double X, double Y, double Z, double a, double inc, double dec,
                      const double* x, const double* y, const double* z, float F, float I,
                      float D, double* out, int32_t n, int32_t* status);

// The same model in two halves, so that models sharing the sphere's centre (the derivatives by
// the magnetisation angles, the radius search) compute the geometry once. Both halves do the
// very operations of MagDipoleAnomaly, so the results are the same to the last bit.
//
// Per-reading geometry of a centre: the unit vector from the centre to the reading and the
// cube of the distance (m^3); arrays of n values owned by the caller.
struct MAG_GEOMETRY {
    double* ux;
    double* uy;
    double* uz;
    double* rho3;
};
// Fills g for the centre (X, Y, Z). Returns the index of the first reading at the centre, or n.
int32_t lMagDipoleGeometry(double X, double Y, double Z, const double* x, const double* y,
                           const double* z, int32_t n, const MAG_GEOMETRY& g);
// The Earth's field vector (nT; east, north, down) of strength F, inclination I and direction
// D' (degrees), from the single-precision values.
struct MAG_FIELD {
    double f;  // strength
    double fx, fy, fz;
};
MAG_FIELD MagEarthField(float F, float I, float D);
// The anomaly (nT) of a sphere of radius a magnetised along (inc, dec) at the centre described
// by g. Returns the index of the first reading whose squared total field is negative, or n.
// sumSquares, when given, receives the sum of the squared outputs taken in reading order.
int32_t lMagDipoleField(double a, double inc, double dec, const MAG_FIELD& field,
                        const MAG_GEOMETRY& g, int32_t n, double* out,
                        double* sumSquares = nullptr);
// Central difference (plus * fPlus - minus * fMinus) / step of two scaled models, reading by
// reading.
void MagCentralDifference(const double* plus, double fPlus, const double* minus, double fMinus,
                          double step, int32_t n, double* out);
// Status of a model from the two indices above, as MagDipoleAnomaly would report it: the
// first failing reading decides.
inline int32_t MagDipoleStatus(int32_t atCentre, int32_t negative, int32_t n) {
    if (atCentre >= n && negative >= n) return MAG_OK;
    return negative < atCentre ? MAG_NEGATIVE : MAG_DEGENERATE;
}
