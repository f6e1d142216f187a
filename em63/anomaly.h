// The readings of one anomaly and what both inversions take from them before fitting: the data's
// smooth envelope, the anomaly's centre, the region the body may lie in and the trial axes.
#pragma once

#include <vector>

namespace em63 {

// Readings of one fit (borrowed): n readings of `gates` values each, reading after reading, at
// x, y (metres) with the coil plane z metres above the ground.
struct GateData {
    int n = 0, gates = 0;
    const double* data = nullptr;
    const double *x = nullptr, *y = nullptr, *z = nullptr;
};

// Envelope of the data as a product of a gate level and a reading level, and the noise:
//   tau_g    rms over the readings of gate g (at least 1e-6 of the largest, so that a gate of
//            zeros stays usable),
//   s_i      rms over the gates of reading i's values relative to tau_g,
//   floor    a reading level of 5 % of the strongest reading,
//   noise_g  rms of gate g over the fifth of the readings (at least 3) with the lowest levels:
//            readings far from the body, whose values are mostly noise. Where the body fills the
//            whole window this overstates the noise, which only makes the weights more cautious.
struct Envelope {
    std::vector<double> tau, level, noise;
    double floor = 0.0;
};
// False when no gate has any signal.
bool MakeEnvelope(const GateData& d, Envelope* e);

// Centre of the anomaly: the peak of a quadratic surface fitted to the log levels of the readings
// above a fifth of the strongest (finer than the readings' spacing), or, when that surface has no
// peak among them, the centroid of the readings above half the strongest weighted by the level
// squared. `sum` (gates values) receives the sum of the latter readings' decay curves.
void AnomalyCentre(const GateData& d, const Envelope& e, double* cx, double* cy, double* sum);

// A horizontal place (metres) to try a body below.
struct Place {
    double x, y;
};

// Where a body may lie (metres): within 1 m of the readings horizontally, at least 0.05 m below
// the lowest coil plane and no deeper than 5 m.
struct Region {
    double xMin, xMax, yMin, yMax, depthMin, depthMax;
};
Region SearchRegion(const GateData& d);

// Trial axes (dip, azimuth in degrees) that fits start from, in order: near-vertical (a vertical
// axis leaves the azimuth without a derivative), the two horizontal axes of the grid, the four
// 45-degree diagonals, the two horizontal diagonals.
inline constexpr int kTrialAxes = 9;
inline constexpr double kTrialAxis[kTrialAxes][2] = {{80, 0},   {0, 0},    {0, 90},
                                                      {45, 45}, {45, 135}, {45, 225},
                                                      {45, 315}, {0, 45},  {0, 135}};

}  // namespace em63
