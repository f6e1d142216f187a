// Gate-by-gate polarizations of a body of revolution at a given location and orientation: the
// linear part of the two-dipole decay model (body_model.h).
//
// For a fixed location and axis every gate value is a1_i L1_g + a2_i L2_g. With one weight per gate
// (the same for all its readings) the best L1_g, L2_g >= 0 of each gate solve a two-unknown
// non-negative least-squares problem whose normal matrix N = [a1.a1 a1.a2; a1.a2 a2.a2] is shared
// by all gates: the free solution when both are >= 0, else the better one-sided solution (for two
// unknowns this is the exact non-negative solution).
#pragma once

#include <cmath>
#include <vector>

#include "em63/anomaly.h"
#include "em63/body_model.h"

namespace em63 {

// Weight of each gate: 1 / sqrt((percent/100 tau_g)^2 + noise_g^2) (anomaly.h).
std::vector<double> GateWeights(const Envelope& e, double percent);

struct Normal2 {
    double g11 = 0.0, g12 = 0.0, g22 = 0.0;
};

class PolarizationSolver {
public:
    PolarizationSolver(const GateData& d, std::vector<double> gateWeights);

    // Fields of every reading at a body at (x, y, depth).
    void Place(double x, double y, double depth);
    // Couplings for the axis u with the placed fields, and every gate's polarizations; false when
    // not finite.
    bool Solve(const Vec3& u);
    // Weighted misfit of the last Solve, sum over g of w_g^2 |d_g - a1 L1_g - a2 L2_g|^2, from the
    // normal equations.
    double Misfit() const;
    // Weighted residuals of the last Solve, w_g (d_ig - a1_i L1_g - a2_i L2_g), into r[n G].
    void Residuals(double* r) const;
    // Misfits of `count` axes at the placed location; the products of the fields are summed over
    // the readings once (six per gate), so each axis costs O(n + G).
    void AxisMisfits(const Vec3* axes, int count, double* misfit);

    const std::vector<double>& a1() const { return a1_; }
    const std::vector<double>& a2() const { return a2_; }
    const std::vector<double>& l1() const { return l1_; }
    const std::vector<double>& l2() const { return l2_; }
    const Normal2& normal() const { return N_; }
    const std::vector<double>& weights() const { return w_; }

private:
    void Polarize();
    const GateData& d_;
    size_t n_, G_;
    std::vector<double> w_, dd_;
    std::vector<CoilFields> fields_;
    std::vector<double> a1_, a2_, b1_, b2_, l1_, l2_, sym_;
    Normal2 N_;
    double placed_[3] = {NAN, NAN, NAN};  // location of the fields held
};

// Geometric depths from lo to hi (metres), `count` of them.
std::vector<double> DepthSteps(double lo, double hi, int count);

// For each trial axis (anomaly.h) the place among `places` and the depth among `depths`
// (ascending) at which its polarizations fit best, the depth refined by a parabola in log depth;
// sorted by misfit, best first.
struct AxisStart {
    int axis;
    double x, y, depth, misfit;
};
std::vector<AxisStart> ScanAxes(PolarizationSolver& solver, const std::vector<Place>& places,
                                const std::vector<double>& depths);

}  // namespace em63
