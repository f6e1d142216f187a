// The PELIDORAX method: the two-dipole decay model (body_model.h) fitted in two stages.
//
// 1. For a trial location and orientation the gate values are linear in the axial and transverse
//    polarizations of each gate (a1 L1(t_g) + a2 L2(t_g)), so the best non-negative L1, L2 of every
//    gate follow from a two-unknown non-negative least-squares problem whose 2 x 2 normal matrix
//    is shared by all gates. Location and orientation are fitted by damped least squares on the
//    residuals that remain (the "reduced" problem: 5 parameters instead of 13), each gate weighted
//    by 1 / sqrt((5 % of its rms)^2 + noise^2) (polarization.h). Starts: every trial axis at its
//    best depth below the given location or the anomaly's centre (polarization.h); the three best
//    are fitted from that depth and from twice it, and the best fit is kept.
// 2. Each recovered polarization curve, with standard deviations from its gate's residual
//    variance, is fitted by its decay law (decay.h).
//
// The matrix rows carry no heights: the sensor is at its nominal height (sensor.h).
#pragma once

#include <cstdint>
#include <vector>

#include "em63/anomaly.h"
#include "em63/body_model.h"

namespace em63 {

struct PelidoraxStart {
    bool haveXY = false;  // false: start at the anomaly's centre
    double x = 0.0, y = 0.0, depth = 0.0;
    int locationMode = 3;  // 3 X, Y, Depth fitted; 2 X, Y fitted; 0 location held
};

struct PelidoraxOutcome {
    int32_t status = 0;  // EM63_* status
    Target target{};
    bool axialResolved = true, transverseResolved = true;  // false: K = 0, the law unknown
    std::vector<double> l1, l2;  // recovered polarizations per gate
    int iterations = 0;
    long evaluations = 0;
};

// Fits d (its z all at the nominal height; gates 26 or 27, data validated).
PelidoraxOutcome FitPelidorax(const GateData& d, const PelidoraxStart& start);

}  // namespace em63
