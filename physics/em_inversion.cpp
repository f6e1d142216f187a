#include "physics/em_inversion.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "physics/em61_forward.h"

namespace {

constexpr double kLambdaStart = 0.001;
constexpr double kDerivativeStep = 1.4901161193847656e-8;  // √(machine epsilon)
constexpr double kNegligibleMisfit = 1e-7;
constexpr double kCovarianceThreshold = 1e-11;
constexpr int kMaxDampingIncreases = 30;
constexpr double kOneOver360 = 0.002777777777777778;
// Below this, psi is brought into range by one remainder instead of adding 360 turn by turn
// (which would not end for a huge or infinite step).
constexpr double kPsiLoopLimit = -3.6e8;

// Brings psi (degrees) into [0, 360].
void reduce_psi(double& psi) {
    if (!std::isfinite(psi)) return;
    if (psi < 0.0) {
        if (psi > kPsiLoopLimit) {
            while (psi < 0.0) psi += 360.0;
        } else {
            psi = std::fmod(psi, 360.0);
            if (psi < 0.0) psi += 360.0;
        }
    }
    if (psi > 360.0) psi -= 360.0 * std::trunc(psi * kOneOver360);
}

double misfit(const std::vector<double>& d, const std::vector<double>& m, int dof) {
    double sum = 0.0;
    for (size_t i = 0; i < d.size(); ++i) {
        const double r = d[i] - m[i];
        sum += r * r;
    }
    return sum / dof;
}

// The fit of one target: the readings, the data vector and the forward model at a parameter
// vector.
struct Fit {
    int n, p, ndata;
    bool depthFitted;
    double fixedDepth;
    int flags;
    double* obs1;
    double* obs2;
    const STRUCT_COILCONFIG& config;
    STRUCT_EM61CONSTANTS constants;
    EM61Readings readings;

    EM61Target target(const double* q, bool absoluteB) const {
        EM61Target t;
        t.X = q[0];
        t.Y = q[1];
        int i = 2;
        t.D = depthFitted ? q[i++] : fixedDepth;
        for (int k = 0; k < 3; ++k, ++i) t.b[k] = absoluteB ? std::fabs(q[i]) : q[i];
        t.theta = q[i++];
        t.phi = q[i++];
        t.psi = q[i];
        return t;
    }

    // Evaluates the model into obs1/obs2 (the output buffers) and lays it out as the data vector.
    void evaluate(const double* q, bool absoluteB, std::vector<double>& m) const {
        EvaluateEM61(readings, target(q, absoluteB), flags, config, constants, obs1, obs2);
        size_t at = 0;
        if (flags & 1) {
            std::copy(obs1, obs1 + n, m.begin());
            at = size_t(n);
        }
        if (flags & 2) std::copy(obs2, obs2 + n, m.begin() + long(at));
    }
};

}  // namespace

int16_t emhalffit_xy(int n, int depthFitted, double x[], double y[], double z[], double obs1[],
                     double obs2[], int32_t coil[], double yaw[], double pitch[], double roll[],
                     double params[], double control[], double& chi2, double errA[],
                     double errB[], double model[], double& coherence, int flags,
                     STRUCT_COILCONFIG config, double txA, double txB, double r1A, double r1B,
                     double r2A, double r2B, double current, double gain1, double gain2,
                     double h1, double h2, double fixedDepth) {
    const bool fitted = depthFitted != 0;
    const int p = fitted ? 9 : 8;
    const int nn = n > 0 ? n : 0;
    const int ndata = ((flags & 1) ? nn : 0) + ((flags & 2) ? nn : 0);
    if (ndata - p <= 0) return ODX_EMFIT_TOO_FEW_DATA;
    const int dof = ndata - p;

    Fit fit{n, p, ndata, fitted, fixedDepth, flags, obs1, obs2, config,
            {txA, txB, r1A, r1B, r2A, r2B, current, gain1, gain2, h1, h2}, {}};
    std::vector<double> d(static_cast<size_t>(ndata));
    {
        size_t at = 0;
        if (flags & 1) {
            std::copy(obs1, obs1 + n, d.begin());
            at = size_t(n);
        }
        if (flags & 2) std::copy(obs2, obs2 + n, d.begin() + long(at));
    }
    PrepareEM61Readings(fit.readings, n, x, y, z, coil, yaw, pitch, roll);

    double dataScale = 0.0;
    for (double v : d) dataScale += std::fabs(v);

    const size_t P = static_cast<size_t>(p), ND = static_cast<size_t>(ndata);
    using Matrix = std::vector<std::vector<double>>;
    std::vector<double> M(ND), previous(ND), trialModel(ND);
    std::vector<double> J(P * ND);  // row k: derivative of the data vector by parameter k
    Matrix A(P, std::vector<double>(P)), C = A, B = A;
    std::vector<double> g(P), s(P), err(P, 0.0), scale(P);
    double q[9], t[9];

    double lambda = kLambdaStart;
    int16_t status = ODX_EMFIT_CONVERGED;
    int iteration = 1;
    if (!(control[0] > 1)) {
        // No iteration allowed: report the start model with its misfit, so that the outputs
        // are defined.
        fit.evaluate(params, false, M);
        chi2 = misfit(d, M, dof);
        status = ODX_EMFIT_ITERATION_LIMIT;
    } else {
        for (;;) {
            fit.evaluate(params, false, M);
            for (size_t k = 0; k < P; ++k) {
                std::copy(params, params + p, q);
                double h = std::fabs(params[k]) * kDerivativeStep;
                if (h == 0.0) h = kDerivativeStep;
                q[k] += h;
                fit.evaluate(q, false, trialModel);
                double* row = &J[k * ND];
                for (size_t i = 0; i < ND; ++i) row[i] = (trialModel[i] - M[i]) / h;
            }
            for (size_t j = 0; j < P; ++j) {
                const double* rj = &J[j * ND];
                for (size_t k = 0; k < P; ++k) {
                    const double* rk = &J[k * ND];
                    double sum = 0.0;
                    for (size_t i = 0; i < ND; ++i) sum += rj[i] * rk[i];
                    A[j][k] = sum;
                }
                double sum = 0.0;
                for (size_t i = 0; i < ND; ++i) sum += rj[i] * (d[i] - M[i]);
                g[j] = sum;
            }
            for (size_t k = 0; k < P; ++k) s[k] = A[k][k] > 0.0 ? std::sqrt(1.0 / A[k][k]) : 0.0;
            err = s;

            const double chi2Old = misfit(d, M, dof);
            chi2 = chi2Old;
            previous = M;
            if (dataScale * kNegligibleMisfit / dof > chi2Old) break;

            for (size_t k = 0; k < P; ++k) scale[k] = std::sqrt(A[k][k]);
            for (size_t j = 0; j < P; ++j)
                for (size_t k = 0; k < P; ++k) C[j][k] = scale[j] * scale[k];

            double chi2New = 0.0;
            bool failed = false;
            for (int counter = 1;; ++counter) {
                for (size_t j = 0; j < P; ++j) {
                    for (size_t k = 0; k < P; ++k) B[j][k] = C[j][k] != 0.0 ? A[j][k] / C[j][k] : 0.0;
                    B[j][j] += lambda;
                }
                InvertMatrix(p, B);  // B now holds the inverse
                for (size_t j = 0; j < P; ++j) {
                    double step = 0.0;
                    for (size_t k = 0; k < P; ++k) {
                        const double cov = std::fabs(C[j][k]) > kCovarianceThreshold ? B[j][k] / C[j][k] : 0.0;
                        step += cov * g[k];
                    }
                    t[j] = params[j] + step;
                }
                reduce_psi(t[p - 1]);
                fit.evaluate(t, true, M);
                chi2New = misfit(d, M, dof);
                chi2 = chi2New;
                for (size_t k = 0; k < P; ++k)
                    err[k] = A[k][k] != 0.0 ? std::sqrt(B[k][k] / A[k][k]) : 0.0;
                if (counter > kMaxDampingIncreases && chi2Old < chi2New) {
                    M = previous;
                    err = s;
                    chi2 = chi2Old;
                    failed = true;
                    break;
                }
                lambda = 10.0 * lambda;
                if (chi2Old < chi2New) continue;
                lambda = 0.01 * lambda;
                const size_t b0 = fitted ? 3 : 2;  // b1, b2, b3 are kept positive
                for (size_t k = 0; k < P; ++k) params[k] = (k >= b0 && k < b0 + 3) ? std::fabs(t[k]) : t[k];
                break;
            }
            if (failed) {
                status = ODX_EMFIT_NOT_CONVERGED;
                break;
            }
            if ((chi2Old - chi2New) / chi2Old < control[1]) break;
            ++iteration;
            if (!(iteration < control[0])) {
                status = ODX_EMFIT_ITERATION_LIMIT;
                break;
            }
        }
    }

    const double r = Correlate(d, M);
    coherence = r * r;
    if (fitted) {
        const int a[6] = {0, 1, 2, 6, 7, 8};
        for (int i = 0; i < 6; ++i) errA[i] = err[size_t(a[i])];
        for (size_t i = 0; i < 3; ++i) errB[i] = err[3 + i];
    } else {
        const int a[5] = {0, 1, 5, 6, 7};
        for (int i = 0; i < 5; ++i) errA[i] = err[size_t(a[i])];
        for (size_t i = 0; i < 3; ++i) errB[i] = err[2 + i];
    }
    std::copy(M.begin(), M.end(), model);
    return status;
}

void InvertMatrix(int n, std::vector<std::vector<double>>& A) {
    assert(n >= 1 && A.size() >= size_t(n));
    if (n < 1) return;
    const size_t m = size_t(n);
    std::vector<double> rowScale(m);
    std::vector<size_t> l(m);
    std::vector<std::vector<double>> B(m, std::vector<double>(m, 0.0)), X = B;
    for (size_t i = 0; i < m; ++i) {
        double big = 0.0;
        for (size_t j = 0; j < m; ++j) big = std::max(big, std::fabs(A[i][j]));
        rowScale[i] = big;
        l[i] = i;
        B[i][i] = 1.0;
    }
    for (size_t k = 0; k + 1 < m; ++k) {
        double best = 0.0;
        size_t pick = k;
        for (size_t i = k; i < m; ++i) {
            const double ratio = std::fabs(A[l[i]][k]) / rowScale[l[i]];
            if (ratio > best) {
                best = ratio;
                pick = i;
            }
        }
        std::swap(l[pick], l[k]);
        const size_t pr = l[k];
        for (size_t i = k + 1; i < m; ++i) {
            const size_t r = l[i];
            const double f = A[r][k] / A[pr][k];
            for (size_t j = k + 1; j < m; ++j) A[r][j] -= f * A[pr][j];
            A[r][k] = f;
            for (size_t c = 0; c < m; ++c) B[r][c] -= f * B[pr][c];
        }
    }
    for (size_t c = 0; c < m; ++c) {
        X[m - 1][c] = B[l[m - 1]][c] / A[l[m - 1]][m - 1];
        for (size_t i = m - 1; i-- > 0;) {
            double sum = 0.0;
            for (size_t j = i + 1; j < m; ++j) sum += A[l[i]][j] * X[j][c];
            X[i][c] = (B[l[i]][c] - sum) / A[l[i]][i];
        }
    }
    for (size_t i = 0; i < m; ++i) std::copy(X[i].begin(), X[i].end(), A[i].begin());
}

double Correlate(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t m = std::min(a.size(), b.size());
    if (m == 0) return 0.0;
    // A constant array has no correlation; tested exactly because the mean of equal values need
    // not be exactly that value, which would leave tiny deviations of one sign.
    const bool aConstant = std::all_of(a.begin(), a.begin() + long(m), [&](double v) { return v == a[0]; });
    const bool bConstant = std::all_of(b.begin(), b.begin() + long(m), [&](double v) { return v == b[0]; });
    if (aConstant || bConstant) return 0.0;
    double meanA = 0.0, meanB = 0.0;
    for (size_t i = 0; i < m; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= double(m);
    meanB /= double(m);
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (size_t i = 0; i < m; ++i) {
        const double da = a[i] - meanA, db = b[i] - meanB;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
    }
    if (saa == 0.0 || sbb == 0.0) return 0.0;
    return sab / (std::sqrt(saa) * std::sqrt(sbb));
}
