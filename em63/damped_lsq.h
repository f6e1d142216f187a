// Damped least squares (Levenberg-Marquardt) over a few parameters, with box bounds, a count of
// bound violations, and a generic problem whose Jacobian is taken by numerical differentiation.
//
// Each iteration forms the Gauss-Newton normal equations H d = g at the current parameters and
// tries steps (H + lambda diag(H)) d = g, raising lambda until the misfit drops; the damping falls
// again after every accepted step (Marquardt's scaling of the diagonal keeps the step invariant
// to the parameters' units).
#pragma once

#include <vector>

#include "em63/numdiff.h"

namespace em63 {

class LsqProblem {
public:
    virtual ~LsqProblem() = default;
    virtual int Size() const = 0;  // number of parameters
    // Misfit at p: the sum of squared weighted residuals; not finite where no model can be formed.
    virtual double Misfit(const double* p) = 0;
    // Normal equations at p: H = J'WJ (Size() x Size(), row-major) and g = J'W(data - model),
    // J the Jacobian of the model. False when they are not finite.
    virtual bool Normal(const double* p, double* H, double* g) = 0;
    long evaluations = 0;  // forward-model evaluations so far, derivatives included
};

struct LsqLimits {
    int maxIterations = 50;       // normal equations formed at most
    int allowedViolations = -1;   // accepted steps clipped to a bound; one more ends the run
                                  // (negative: no limit)
    double relTolerance = 1e-8;   // converged when a step lowers the misfit by less than this part
    double absTolerance = 0.0;    // converged when the misfit is at most this
    const double* lower = nullptr;    // per parameter, -inf for none (nullptr: no bounds)
    const double* upper = nullptr;
    const double* maxStep = nullptr;  // per parameter, the largest change in one step
};

enum class LsqStop { Converged, IterationLimit, BoundViolations, Failed };

struct LsqOutcome {
    LsqStop stop = LsqStop::Failed;
    int iterations = 0;
    int violations = 0;
    double misfit = 0.0;
};

// Improves p in place (p must lie within the bounds) and says how the run ended; p is always the
// best point found.
LsqOutcome DampedLeastSquares(LsqProblem& problem, double* p, const LsqLimits& limits);

// A problem given by its weighted residuals r(p) = W^(1/2) (data - model(p)); the Jacobian is
// differentiated numerically, column by column.
class ResidualProblem : public LsqProblem {
public:
    // scales: typical size of each parameter (sets the difference steps).
    ResidualProblem(int nParams, int nResiduals, DiffMethod method, std::vector<double> scales);
    int Size() const override { return m_; }
    // Writes nResiduals weighted residuals; false where no model can be formed.
    virtual bool Residuals(const double* p, double* r) = 0;
    double Misfit(const double* p) override;
    bool Normal(const double* p, double* H, double* g) override;

protected:
    int m_, nr_;
    DiffMethod method_;
    std::vector<double> scales_, r0_, jac_, work_, point_;
};

}  // namespace em63
