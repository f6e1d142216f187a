/*
 * Evaluates the decay law and fits it to a sampled curve in two stages. FitDecay takes its start
 * from EstimateDecay, which scans a grid of alpha and solves a linear fit to ln v for each,
 * converts it to q, and refines it by damped least squares on v itself through DecayProblem. The
 * first stage drops gates at or below their standard deviation; the second uses all gates. Both
 * keep alpha, beta and gamma within the same bounds.
 */
#include "em63/decay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "em63/damped_lsq.h"

namespace em63 {

double DecayValue(const DecayLaw& law, double tMs) {
    return law.k * std::pow(tMs + law.alpha, -law.beta) * std::exp(-tMs / law.gamma);
}

void DecayToParams(const DecayLaw& law, double* q) {
    q[0] = std::log(law.k);
    q[1] = std::log(law.alpha);
    q[2] = law.beta;
    q[3] = std::log(law.gamma);
}

DecayLaw DecayFromParams(const double* q) {
    return {std::exp(q[0]), std::exp(q[1]), q[2], std::exp(q[3])};
}

void DecayCurve(const double* q, const double* tMs, int G, double* out) {
    const double alpha = std::exp(q[1]), rate = std::exp(-q[3]);
    // The logarithms are summed before the single exp, so a large ln k that the decay offsets does
    // not overflow on the way: exp(720) alone is infinite, while exp(720 - 30) is not.
    for (int g = 0; g < G; ++g) out[g] = std::exp(q[0] - q[2] * std::log(tMs[g] + alpha) - tMs[g] * rate);
}

void DecayParamBounds(double* lower, double* upper, double* maxStep) {
    const double inf = std::numeric_limits<double>::infinity();
    const double lo[kDecayParams] = {-inf, std::log(kAlphaMinMs), kBetaMin, std::log(kGammaMinMs)};
    const double hi[kDecayParams] = {inf, std::log(kAlphaMaxMs), kBetaMax, std::log(kGammaMaxMs)};
    // A step of 3 in ln k is a factor of about 20, and 2 in ln alpha or ln gamma a factor of about
    // 7.4.
    const double step[kDecayParams] = {3.0, 2.0, 1.0, 2.0};
    for (int i = 0; i < kDecayParams; ++i) lower[i] = lo[i], upper[i] = hi[i], maxStep[i] = step[i];
}

namespace {

// Weighted least squares for y ~ c - beta f1 - rho f2 with any of beta, rho held at given values.
// Returns the weighted misfit (infinite when singular); c, beta, rho in/out.
double LogLinearFit(const std::vector<double>& y, const std::vector<double>& w,
                    const std::vector<double>& f1, const std::vector<double>& f2, bool holdBeta,
                    bool holdRho, double& c, double& beta, double& rho) {
    // Unknowns in order c, beta, rho; columns 1, -f1, -f2.
    double N[3][3] = {}, b[3] = {};
    const size_t n = y.size();
    for (size_t i = 0; i < n; ++i) {
        double col[3] = {1.0, -f1[i], -f2[i]};
        double rhs = y[i];
        // A held unknown moves to the right-hand side: with y = 2, f1 = 0.5 and beta held at 1,
        // rhs becomes 2 + 0.5 = 2.5.
        if (holdBeta) rhs -= col[1] * beta;
        if (holdRho) rhs -= col[2] * rho;
        for (int a = 0; a < 3; ++a) {
            b[a] += w[i] * col[a] * rhs;
            for (int e = 0; e < 3; ++e) N[a][e] += w[i] * col[a] * col[e];
        }
    }
    int idx[3], m = 0;
    idx[m++] = 0;
    if (!holdBeta) idx[m++] = 1;
    if (!holdRho) idx[m++] = 2;
    // Gaussian elimination with partial pivoting on the free unknowns.
    double A[3][4];
    for (int a = 0; a < m; ++a) {
        for (int e = 0; e < m; ++e) A[a][e] = N[idx[a]][idx[e]];
        A[a][m] = b[idx[a]];
    }
    for (int col = 0; col < m; ++col) {
        int piv = col;
        for (int r = col + 1; r < m; ++r)
            if (std::fabs(A[r][col]) > std::fabs(A[piv][col])) piv = r;
        // A NaN pivot fails this test too. The return comes before c, beta and rho are written, so
        // a singular fit leaves them as passed in.
        if (!(std::fabs(A[piv][col]) > 1e-300)) return std::numeric_limits<double>::infinity();
        for (int e = 0; e <= m; ++e) std::swap(A[col][e], A[piv][e]);
        for (int r = 0; r < m; ++r) {
            if (r == col) continue;
            const double f = A[r][col] / A[col][col];
            for (int e = col; e <= m; ++e) A[r][e] -= f * A[col][e];
        }
    }
    double sol[3] = {c, beta, rho};
    for (int a = 0; a < m; ++a) sol[idx[a]] = A[a][m] / A[a][a];
    c = sol[0], beta = sol[1], rho = sol[2];
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double r = y[i] - (c - beta * f1[i] - rho * f2[i]);
        s += w[i] * r * r;
    }
    return std::isfinite(s) ? s : std::numeric_limits<double>::infinity();
}

// Keeps only pointers to the caller's curve, which must outlive the problem; the base class's
// Misfit and Normal call Residuals.
class DecayProblem : public ResidualProblem {
public:
    DecayProblem(const double* t, const double* v, const double* sd, int G, DiffMethod method)
        : ResidualProblem(kDecayParams, G, method, {kDecayParamScale, kDecayParamScale + kDecayParams}),
          t_(t), v_(v), sd_(sd), model_(size_t(G)) {}
    bool Residuals(const double* q, double* r) override {
        DecayCurve(q, t_, nr_, model_.data());
        for (int g = 0; g < nr_; ++g) {
            r[g] = (v_[g] - model_[size_t(g)]) / sd_[g];
            if (!std::isfinite(r[g])) return false;
        }
        return true;
    }

private:
    const double *t_, *v_, *sd_;
    std::vector<double> model_;
};

}  // namespace

bool EstimateDecay(const double* tMs, const double* v, const double* sd, int G, DecayLaw* law) {
    std::vector<double> lt, lv, w;
    for (int g = 0; g < G; ++g) {
        if (v[g] > sd[g] && v[g] > 0.0 && sd[g] > 0.0) {
            lt.push_back(tMs[g]);
            lv.push_back(std::log(v[g]));
            w.push_back((v[g] / sd[g]) * (v[g] / sd[g]));  // ln v has sd about sd / v
        }
    }
    if (lt.size() < 4) return false;
    const double rhoLo = 1.0 / kGammaMaxMs, rhoHi = 1.0 / kGammaMinMs;
    std::vector<double> f1(lt.size());
    double best = std::numeric_limits<double>::infinity();
    for (double alpha : {0.003, 0.01, 0.03, 0.1, 0.3, 1.0, 3.0, 10.0, 30.0}) {
        for (size_t i = 0; i < lt.size(); ++i) f1[i] = std::log(lt[i] + alpha);
        // The free fit, then with beta and/or 1/gamma held at the bound they cross.
        for (int hold = 0; hold < 4; ++hold) {
            const bool hb = hold & 1, hr = hold & 2;
            double c = 0.0, beta = 1.0, rho = 0.1;
            if (hb || hr) {  // hold at the bounds the free fit crossed
                double c0 = 0.0, b0 = 1.0, r0 = 0.1;
                // Repeats the free fit only to see where it lands. A beta of -0.3 is then held at
                // 0, a rho of -0.02 at 1e-4; if the fit is singular the starting 1 and 0.1 remain,
                // both within range.
                LogLinearFit(lv, w, f1, lt, false, false, c0, b0, r0);
                if (hb) beta = std::clamp(b0, kBetaMin, kBetaMax);
                if (hr) rho = std::clamp(r0, rhoLo, rhoHi);
            }
            const double s = LogLinearFit(lv, w, f1, lt, hb, hr, c, beta, rho);
            // Rejects a fit whose free values left the range, such as the unconstrained one with
            // beta = -0.3; a value held at a bound passes because the comparisons include the
            // ends.
            const bool inside = beta >= kBetaMin && beta <= kBetaMax && rho >= rhoLo && rho <= rhoHi;
            if (inside && s < best) {
                best = s;
                *law = {std::exp(c), alpha, beta, 1.0 / rho};
            }
        }
    }
    // best is finite only once *law has been written, so it must be tested first: FitDecay passes
    // an uninitialised law.
    return std::isfinite(best) && std::isfinite(law->k) && law->k > 0.0;
}

DecayFit FitDecay(const double* tMs, const double* v, const double* sd, int G, DiffMethod method,
                  int maxIterations) {
    DecayFit fit;
    DecayLaw start;
    if (!EstimateDecay(tMs, v, sd, G, &start)) return fit;
    double q[kDecayParams], lo[kDecayParams], hi[kDecayParams], step[kDecayParams];
    DecayToParams(start, q);
    DecayParamBounds(lo, hi, step);
    // DampedLeastSquares needs a start within the bounds, and a gamma held at its limit can round
    // just past it through 1 / rho and the logarithm.
    for (int i = 0; i < kDecayParams; ++i) q[i] = std::clamp(q[i], lo[i], hi[i]);
    DecayProblem problem(tMs, v, sd, G, method);
    LsqLimits limits;
    limits.maxIterations = maxIterations;
    limits.relTolerance = 1e-10;
    limits.lower = lo;
    limits.upper = hi;
    limits.maxStep = step;
    const LsqOutcome out = DampedLeastSquares(problem, q, limits);
    // A run ended by the iteration limit still yields a law: it can be ok without being converged.
    if (out.stop == LsqStop::Failed) return fit;
    fit.law = DecayFromParams(q);
    fit.ok = std::isfinite(fit.law.k) && std::isfinite(out.misfit);
    fit.converged = out.stop == LsqStop::Converged;
    fit.misfit = out.misfit;
    return fit;
}

}  // namespace em63
