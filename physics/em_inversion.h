// EM dipole inversion: fits the EM61 forward model (em61_forward.h) to the readings around one
// target by a damped Gauss-Newton (Levenberg-Marquardt) iteration on the normal matrix scaled to
// unit diagonal, with forward-difference derivatives; and its two small numerical helpers.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_base.h"
#include "physics/coil_config.h"

// Inversion status.
constexpr int16_t ODX_EMFIT_CONVERGED = 0;       // converged, or the misfit was already negligible
constexpr int16_t ODX_EMFIT_NOT_CONVERGED = 2;   // no step reduced the misfit within 30 damping increases
constexpr int16_t ODX_EMFIT_ITERATION_LIMIT = 3; // the iteration limit was reached
constexpr int16_t ODX_EMFIT_TOO_FEW_DATA = 4;    // not more data values than parameters, or
                                                 // readings that cannot be fitted (below)

// Fits one target.
//   n            number of readings
//   depthFitted  1: parameters X, Y, D, b1, b2, b3, theta, phi, psi (9); 0: the depth is fixed
//                at fixedDepth and the parameters are X, Y, b1, b2, b3, theta, phi, psi (8)
//   x, y, z      sensor positions, metres (world frame, z up; z the transmitter height)
//   obs1, obs2   recorded responses of receiver 1 (upper coil) and 2 (lower coil); copied into
//                the data vector first, then used as the model's output buffers, so on return
//                they hold the last model evaluated (possibly a rejected trial). Must be distinct
//                arrays when both receivers are fitted.
//   coil         1-based array coil per reading (towed array only)
//   yaw, pitch, roll  sensor attitude per reading, degrees
//   params       start model in, fitted model out (metres, degrees; depth positive down)
//   control      [0] iteration limit (> 1), [1] relative tolerance of the misfit decrease
//   chi2         reduced chi-square: Σ(d - m)² / (ndata - parameters)
//   errA         standard errors of X, Y, D (depth fitted only), theta, phi, psi (6 or 5 values)
//   errB         standard errors of b1, b2, b3
//   model        final model (ndata values: receiver 1 then receiver 2, as fitted)
//   coherence    square of the correlation coefficient of data and final model
//   flags        bit 0 fit receiver 1, bit 1 fit receiver 2
//   config       coil configuration; txA .. h2 the instrument constants (em61_constants.h)
//   fixedDepth   -1e32 when the depth is fitted, else the depth in metres
// Returns the inversion status. Status 4 also when the readings cannot be fitted: a position,
// attitude or fitted data value that is not a finite number, a coil number outside 1 .. nCoils of
// an array, or data without signal (every fitted value the same). On status 4 nothing is written
// and the model is not evaluated. A trial step whose model or misfit is not finite is rejected
// like a worse one.
// The standard errors are the square roots of the diagonal of the damped, unscaled covariance
// (J·Jᵀ + λ·diag(J·Jᵀ))⁻¹, not multiplied by chi2.
// The working arrays (about 440 bytes a reading) are kept per thread for the next fit and freed
// when the thread ends.
ODX_EXPORT int16_t emhalffit_xy(int n, int depthFitted, double x[], double y[], double z[],
                                double obs1[], double obs2[], int32_t coil[], double yaw[],
                                double pitch[], double roll[], double params[], double control[],
                                double& chi2, double errA[], double errB[], double model[],
                                double& coherence, int flags, STRUCT_COILCONFIG config,
                                double txA, double txB, double r1A, double r1B, double r2A,
                                double r2B, double current, double gain1, double gain2,
                                double h1, double h2, double fixedDepth);

// Iterations of the last emhalffit_xy on the calling thread: the damped least-squares iterations
// it ran (each a derivative matrix and its damped steps), at most control[0] - 1 (99 with the fit
// drivers' limit of 100), which a fit stopped with status 3 has used up; 0 when it fitted nothing
// (status 4, or an iteration limit of 1 or less).
int32_t lEMFitLastIterations();

// Inverse of the n x n matrix A (n from 1 to 9, A with at least n rows of n values), in place:
// Gaussian elimination with scaled partial pivoting on an index vector, then back substitution
// against the identity. There is no test for singularity: a zero pivot gives non-finite values.
ODX_EXPORT void InvertMatrix(int n, std::vector<std::vector<double>>& A);

// Correlation coefficient of a and the first a.size() values of b (b must be at least as long;
// when shorter, only the common length is used). 0 when either array is constant.
ODX_EXPORT double Correlate(const std::vector<double>& a, const std::vector<double>& b);
