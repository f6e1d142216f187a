// Fits every target of a simulated EM61-family site with the module's EM inversion, the way the
// EM fit drivers start it, and prints the truth beside the fit.
#pragma once

#include <cstdio>

#include "tools/simulate/simulate.h"

namespace vexo::sim {

// The readings of one channel pair inside a square window around a point, in metres; d1 and d2
// hold the width of their channel in values per reading (one for a plain channel).
struct WindowData {
    std::vector<double> x, y, z, yaw, pitch, roll, d1, d2;
    std::vector<int32_t> coil;
};
// Readings within `half` metres (in x and in y) of (cx, cy); channel1/channel2 index site
// channels (channel2 < 0: the same as channel1).
WindowData TakeWindow(const Site& site, double cx, double cy, double half, int channel1, int channel2);

// The fit of one window from the start model of the EM fit drivers (weighted centroid, depth
// 0.35 m, b 5, 1.2, 1, angles 45°), 100 iterations, tolerance 1e-4, then the canonical order.
// params receives X, Y, D, b1, b2, b3, theta, phi, psi; returns the inversion status.
int16_t FitWindow(const Site& site, WindowData& w, int flags, double params[9], double& chi2,
                  double& coherence);

// Fits each target on the first data channel (the EM61: upper and lower together) within a
// window of `half` metres around the true position and prints one line per target. Returns the
// number of targets recovered within 5 cm in position and depth. Sites of targets other than EM61
// dipoles get a line saying so and 0.
int PrintFitTable(const Site& site, double half, std::FILE* out);

}  // namespace vexo::sim
