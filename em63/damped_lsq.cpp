/*
 * Minimises a sum of squares over at most 16 parameters by damped Gauss-Newton steps, and builds
 * the normal equations for problems that supply only residuals. Each iteration asks the problem
 * for H and g at the current p, solves the damped system by Cholesky, limits and clips the step,
 * and asks for the misfit of the trial point. ResidualProblem's Misfit and Normal share the buffer
 * r0_, so Normal refills it before differentiating. The work matrices sit on the stack, hence the
 * fixed parameter limit.
 */
#include "em63/damped_lsq.h"

#include <algorithm>
#include <cmath>

namespace em63 {

namespace {

constexpr int kMaxParams = 16;
constexpr int kMaxTries = 12;  // damping increases before an iteration gives up
constexpr double kLambdaStart = 1e-3, kLambdaMin = 1e-12, kLambdaMax = 1e12;

// Solves A x = b for a symmetric positive definite m x m A (row-major) by Cholesky; false when A
// is not positive definite.
bool CholeskySolve(const double* A, const double* b, int m, double* x) {
    double L[kMaxParams * kMaxParams];
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j <= i; ++j) {
            double s = A[i * m + j];
            for (int k = 0; k < j; ++k) s -= L[i * m + k] * L[j * m + k];
            if (i == j) {
                // Written as a negation so that a NaN pivot is refused as well as a zero or
                // negative one.
                if (!(s > 0.0)) return false;
                L[i * m + i] = std::sqrt(s);
            } else {
                L[i * m + j] = s / L[j * m + j];
            }
        }
    }
    for (int i = 0; i < m; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= L[i * m + k] * x[k];
        x[i] = s / L[i * m + i];
    }
    for (int i = m - 1; i >= 0; --i) {
        // x[i] still holds the forward-substitution result here; only entries after i have
        // received their final values, so one array serves both passes.
        double s = x[i];
        for (int k = i + 1; k < m; ++k) s -= L[k * m + i] * x[k];
        x[i] = s / L[i * m + i];
    }
    return true;
}

bool AllFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

// p is written only when a trial is accepted, so every exit leaves the lowest-misfit point. A size
// outside 1..16 or a non-finite starting misfit returns the default Failed outcome with p
// untouched.
LsqOutcome DampedLeastSquares(LsqProblem& problem, double* p, const LsqLimits& limits) {
    LsqOutcome out;
    const int m = problem.Size();
    if (m < 1 || m > kMaxParams) return out;
    out.misfit = problem.Misfit(p);
    if (!std::isfinite(out.misfit)) return out;
    out.stop = LsqStop::IterationLimit;
    if (out.misfit <= limits.absTolerance) {
        out.stop = LsqStop::Converged;
        return out;
    }
    double H[kMaxParams * kMaxParams], g[kMaxParams], A[kMaxParams * kMaxParams], d[kMaxParams],
        trial[kMaxParams];
    double lambda = kLambdaStart;
    while (out.iterations < limits.maxIterations) {
        ++out.iterations;
        if (!problem.Normal(p, H, g) || !AllFinite(H, m * m) || !AllFinite(g, m)) {
            out.stop = LsqStop::Failed;
            return out;
        }
        // Marquardt's diagonal, kept away from zero for parameters the data do not see yet.
        double diagMax = 0.0;
        for (int i = 0; i < m; ++i) diagMax = std::max(diagMax, H[i * m + i]);
        if (!(diagMax > 0.0)) {
            out.stop = LsqStop::Converged;  // the model does not depend on any parameter here
            return out;
        }
        bool accepted = false, clipped = false;
        double newMisfit = out.misfit;
        for (int tries = 0; tries < kMaxTries && lambda <= kLambdaMax; ++tries) {
            for (int i = 0; i < m * m; ++i) A[i] = H[i];
            // With diagMax = 1e6 and lambda = 1e-3, a parameter with a zero diagonal gets 1e-3 *
            // 1e-4 = 1e-7 added; without the floor its pivot would stay zero at any lambda and the
            // solve would keep failing.
            for (int i = 0; i < m; ++i)
                A[i * m + i] += lambda * std::max(H[i * m + i], 1e-10 * diagMax);
            if (!CholeskySolve(A, g, m, d)) {
                lambda *= 10.0;
                continue;
            }
            // One factor scales the whole step, so its direction is kept. With d = (6, 5) and
            // maxStep = (3, 2), shrink becomes 0.5, then 5 * 0.5 = 2.5 exceeds 2 and it drops to
            // 0.4, giving (2.4, 2).
            double shrink = 1.0;
            if (limits.maxStep)
                for (int i = 0; i < m; ++i)
                    if (std::fabs(d[i]) * shrink > limits.maxStep[i]) shrink = limits.maxStep[i] / std::fabs(d[i]);
            clipped = false;
            for (int i = 0; i < m; ++i) {
                trial[i] = p[i] + shrink * d[i];
                if (limits.lower && trial[i] < limits.lower[i]) trial[i] = limits.lower[i], clipped = true;
                if (limits.upper && trial[i] > limits.upper[i]) trial[i] = limits.upper[i], clipped = true;
            }
            newMisfit = problem.Misfit(trial);
            // The finite test lets a problem refuse a point by returning NaN: it counts as a
            // failed try and the damping rises.
            if (std::isfinite(newMisfit) && newMisfit < out.misfit) {
                accepted = true;
                break;
            }
            lambda *= 8.0;
        }
        if (!accepted) {  // no step lowers the misfit: a minimum within rounding
            out.stop = LsqStop::Converged;
            return out;
        }
        const double gain = (out.misfit - newMisfit) / out.misfit;
        std::copy(trial, trial + m, p);
        out.misfit = newMisfit;
        lambda = std::max(lambda / 5.0, kLambdaMin);
        // Counts steps, not parameters: a step clipped at two bounds adds one, and clipped trials
        // that were rejected add none.
        if (clipped) ++out.violations;
        if (limits.allowedViolations >= 0 && out.violations > limits.allowedViolations) {
            out.stop = LsqStop::BoundViolations;
            return out;
        }
        if (gain < limits.relTolerance || out.misfit <= limits.absTolerance) {
            out.stop = LsqStop::Converged;
            return out;
        }
    }
    return out;
}

ResidualProblem::ResidualProblem(int nParams, int nResiduals, DiffMethod method,
                                 std::vector<double> scales)
    : m_(nParams), nr_(nResiduals), method_(method), scales_(std::move(scales)),
      r0_(size_t(nResiduals)), jac_(size_t(nResiduals) * size_t(nParams)),
      work_(2 * size_t(nResiduals)), point_(size_t(nParams)) {}

double ResidualProblem::Misfit(const double* p) {
    ++evaluations;
    if (!Residuals(p, r0_.data())) return NAN;
    double s = 0.0;
    for (double r : r0_) s += r * r;
    return s;
}

bool ResidualProblem::Normal(const double* p, double* H, double* g) {
    ++evaluations;
    // r0_ may hold the residuals of a rejected trial left by Misfit, so they are formed again at
    // p.
    if (!Residuals(p, r0_.data())) return false;
    std::copy(p, p + m_, point_.begin());
    bool ok = true;
    auto f = [&](const double* q, double* r) { ok = Residuals(q, r) && ok; };
    for (int j = 0; j < m_; ++j) {
        evaluations += DiffColumn(f, point_.data(), j, DiffStep(method_, scales_[size_t(j)]), method_,
                                  r0_.data(), nr_, jac_.data() + size_t(j) * size_t(nr_), work_.data());
    }
    if (!ok) return false;
    // The Jacobian here is that of the residuals, -W^(1/2) dModel/dp: H = J'J, g = -J'r.
    for (int a = 0; a < m_; ++a) {
        const double* ja = jac_.data() + size_t(a) * size_t(nr_);
        double s = 0.0;
        for (int i = 0; i < nr_; ++i) s += ja[i] * r0_[size_t(i)];
        g[a] = -s;
        for (int b = 0; b <= a; ++b) {
            const double* jb = jac_.data() + size_t(b) * size_t(nr_);
            double t = 0.0;
            for (int i = 0; i < nr_; ++i) t += ja[i] * jb[i];
            H[a * m_ + b] = H[b * m_ + a] = t;
        }
    }
    return true;
}

}  // namespace em63
