// The decay law of one principal polarization of a target and its fit to a sampled decay curve:
//     L(t) = k (t + alpha)^(-beta) exp(-t / gamma)
// t, alpha and gamma in milliseconds after turn-off, beta dimensionless, k in the units of the
// curve. The power law describes the early diffusion of eddy currents into the metal, the
// exponential their late decay with the body's time constant gamma.
#pragma once

#include "em63/numdiff.h"

namespace em63 {

struct DecayLaw {
    double k, alpha, beta, gamma;
};

// Range of the shape parameters wherever the laws are fitted.
inline constexpr double kAlphaMinMs = 1e-3, kAlphaMaxMs = 100.0;
inline constexpr double kBetaMin = 0.0, kBetaMax = 5.0;
inline constexpr double kGammaMinMs = 0.05, kGammaMaxMs = 1e4;

double DecayValue(const DecayLaw& law, double tMs);

// The fitting parameters of a law, q = (ln k, ln alpha, beta, ln gamma): k stays positive and the
// scale parameters move by ratios. The law from q, and its values at G times from q.
inline constexpr int kDecayParams = 4;
void DecayToParams(const DecayLaw& law, double* q);
DecayLaw DecayFromParams(const double* q);
void DecayCurve(const double* q, const double* tMs, int G, double* out);
// Bounds and largest steps of q for the damped least squares (k unbounded).
void DecayParamBounds(double* lower, double* upper, double* maxStep);
// Typical sizes of the four parameters of q, for difference steps.
inline constexpr double kDecayParamScale[kDecayParams] = {1.0, 1.0, 1.0, 1.0};

// A first law for a curve v (standard deviations sd) at times t: for each alpha of a grid, ln v is
// linear in ln k, beta and 1/gamma; the best weighted log-linear fit wins. Needs 4 gates where
// v > sd; false otherwise.
bool EstimateDecay(const double* tMs, const double* v, const double* sd, int G, DecayLaw* law);

struct DecayFit {
    DecayLaw law{};
    bool ok = false;
    bool converged = false;
    double misfit = 0.0;  // sum of ((v - L) / sd)^2
};

// Fits a law to the curve by damped least squares from EstimateDecay's start.
DecayFit FitDecay(const double* tMs, const double* v, const double* sd, int G, DiffMethod method,
                  int maxIterations);

}  // namespace em63
