// The UBC method: a multi-start damped least-squares fit of the 13 parameters of the two-dipole
// decay model (body_model.h) to all gate values at once.
//
// Data weights ("percentage error"): datum (i, g) has the standard deviation
//     sd(i, g) = sqrt((P/100 tau_g (s_i + floor))^2 + noise_g^2)
// with the envelope and noise of anomaly.h: P percent of a smooth (gate level x reading level)
// envelope of the data, which unlike each noisy datum does not favour values that happen to be
// small, and the gate's noise floor, without which late gates of pure noise would be trusted to
// P percent of nothing.
//
// Start models are rods (axial K1 = ratio x transverse K2, both with the decay shape of the
// anomaly's summed curve) at the anomaly's centre, on the trial axes ranked by how well their
// gate-by-gate polarizations fit (polarization.h), two per axis: at the axis' best depth and at
// twice it (a steep rod slightly off the centre looks like a shallower body there), then again
// at 0.6 and 1.5 times those depths when more start models are asked for. Each start
// model first fits its two laws alone, at its place and axis (at most 10 iterations), then all 13
// parameters; both together take at most the start iterations and stop at a 0.1 % change of
// misfit. The best start model then runs for at most the final iterations, to convergence. The
// allowed bound violations count over each start model and over the final model: one more ends
// that run with the model reached.
#pragma once

#include <cstdint>
#include <vector>

#include "em63/anomaly.h"
#include "em63/numdiff.h"

namespace em63 {

struct UbcSettings {
    int iterStart = 50;
    int iterFinal = 50;
    DiffMethod method = DiffMethod::Forward;
    int allowedViolations = 1;
    double k1k2 = 1.1;
    int starts = 5;
    double percent = 5.0;
};

// The settings from the seven-value vector (em63_api.h order); out-of-range values take defaults.
UbcSettings DecodeUbcSettings(const double* settings);

// The 13 fitting parameters: X, Y, Depth (m), dip, azimuth (radians, as in body_model.h), then
// ln k, ln alpha, beta, ln gamma of the axial and of the transverse law.
inline constexpr int kUbcParams = 13;
using UbcModel = std::vector<double>;

// Standard deviation of each datum for percentage P, into sd[n * gates]; false when no gate has
// any signal.
bool UbcDataSd(const GateData& d, double percent, double* sd);

// Bounds of the 13 fitting parameters for these readings (angles and ln k unbounded: infinite).
void UbcBounds(const GateData& d, double* lower, double* upper);

// The start models the fit uses, in order (also what the benchmark's peer starts from).
std::vector<UbcModel> UbcStartModels(const GateData& d, const UbcSettings& s);

struct UbcOutcome {
    int32_t status = 0;             // EM63_* status
    UbcModel model;                 // fitted parameters
    int startsRun = 0, bestStart = 0, iterStarts = 0, iterFinal = 0, violations = 0;
    long evaluations = 0;
    double chi2PerDatum = 0.0;
};

// The whole fit; data already validated. sd receives the standard deviations.
UbcOutcome FitUbc(const GateData& d, const UbcSettings& s, double* sd);

// Results in the export's order (X, Y, Depth, Dip, Azimuth in degrees, K1, Alpha1, b1, Gamma1,
// K2, Alpha2, b2, Gamma2) from fitting parameters, and the model's gate values [n * gates].
void UbcResults(const UbcModel& m, double* result);
void UbcModelGates(const GateData& d, const UbcModel& m, double* out);

}  // namespace em63
