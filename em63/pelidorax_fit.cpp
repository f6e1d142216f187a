#include "em63/pelidorax_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "em63/damped_lsq.h"
#include "em63/decay.h"
#include "em63/em63_api.h"
#include "em63/gates.h"
#include "em63/sensor.h"

namespace em63 {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDeg = 0.017453292519943295;  // radians per degree
constexpr int kGeo = 5;                        // X, Y, Depth, dip, azimuth (radians)
constexpr int kMaxIterations = 60;             // of the reduced problem
constexpr double kTolerance = 1e-9;            // relative change of misfit ending it
constexpr double kExactFit = 1e-16;            // misfit per datum treated as an exact fit
constexpr int kDecayIterations = 100;
constexpr int kAxisRuns = 2;                   // trial axes the reduced problem starts from
constexpr double kRelativeFloor = 0.005;       // of a polarization, in its standard deviation

struct Normal2 {
    double g11 = 0.0, g12 = 0.0, g22 = 0.0;
};

// argmin ||d - a1 x1 - a2 x2|| over x1, x2 >= 0 from the normal matrix N and b = (a1.d, a2.d):
// the free solution when it is feasible, else the better of the two one-sided ones.
inline void Nnls2(const Normal2& N, double b1, double b2, double* x1, double* x2) {
    const double det = N.g11 * N.g22 - N.g12 * N.g12;
    if (det > 1e-12 * N.g11 * N.g22) {
        const double u = (N.g22 * b1 - N.g12 * b2) / det, v = (N.g11 * b2 - N.g12 * b1) / det;
        if (u >= 0.0 && v >= 0.0) {
            *x1 = u, *x2 = v;
            return;
        }
    }
    // The gain of a one-sided solution is b^2 / g.
    const double u = N.g11 > 0.0 && b1 > 0.0 ? b1 / N.g11 : 0.0;
    const double v = N.g22 > 0.0 && b2 > 0.0 ? b2 / N.g22 : 0.0;
    if (u * b1 >= v * b2) *x1 = u, *x2 = 0.0;
    else *x1 = 0.0, *x2 = v;
}

// The reduced problem over the free ones of X, Y, Depth, dip, azimuth; the others are held.
class ReducedProblem final : public ResidualProblem {
public:
    ReducedProblem(const GateData& d, const Envelope& e, const double* held, const int* free, int nFree)
        : ResidualProblem(nFree, d.n * d.gates, DiffMethod::Centred, std::vector<double>(size_t(nFree), 1.0)),
          d_(d), n_(size_t(d.n)), G_(size_t(d.gates)), free_(free, free + nFree), fields_(n_), a1_(n_),
          a2_(n_), w_(G_), dd_(G_), b1_(G_), b2_(G_), l1_(G_), l2_(G_) {
        std::copy(held, held + kGeo, held_);
        for (size_t g = 0; g < G_; ++g) {
            w_[g] = 1.0 / e.tau[g];
            double s = 0.0;
            for (size_t i = 0; i < n_; ++i) s += d.data[i * G_ + g] * d.data[i * G_ + g];
            dd_[g] = s;
        }
    }

    void Full(const double* q, double* p) const {
        std::copy(held_, held_ + kGeo, p);
        for (size_t k = 0; k < free_.size(); ++k) p[free_[k]] = q[k];
    }

    bool Residuals(const double* q, double* r) override {
        double p[kGeo];
        Full(q, p);
        return ResidualsAt(p, r);
    }

    // Weighted residuals for the full parameters p.
    bool ResidualsAt(const double* p, double* r) {
        Normal2 N;
        if (!Solve(p, &N)) return false;
        for (size_t i = 0; i < n_; ++i) {
            const double* di = d_.data + i * G_;
            double* ri = r + i * G_;
            for (size_t g = 0; g < G_; ++g) ri[g] = w_[g] * (di[g] - a1_[i] * l1_[g] - a2_[i] * l2_[g]);
        }
        return true;
    }

    // Misfit of an isotropic body at (x, y, depth), each gate's polarization the best >= 0.
    double Isotropic(double x, double y, double depth) {
        SensorFields(kEM63Sensor, d_.x, d_.y, d_.z, d_.n, {x, y, -depth}, fields_.data());
        double cc = 0.0;
        std::fill(b1_.begin(), b1_.end(), 0.0);
        for (size_t i = 0; i < n_; ++i) {
            const double c = Dot(fields_[i].rx, fields_[i].tx);
            cc += c * c;
            const double* di = d_.data + i * G_;
            for (size_t g = 0; g < G_; ++g) b1_[g] += c * di[g];
        }
        if (!(cc > 0.0) || !std::isfinite(cc)) return kInf;
        double s = 0.0;
        for (size_t g = 0; g < G_; ++g) {
            const double b = std::max(b1_[g], 0.0);
            s += w_[g] * w_[g] * (dd_[g] - b * b / cc);
        }
        return s;
    }

    // Couplings and the polarizations of every gate at p into a1_, a2_, l1_, l2_.
    bool Solve(const double* p, Normal2* N) {
        SensorFields(kEM63Sensor, d_.x, d_.y, d_.z, d_.n, {p[0], p[1], -p[2]}, fields_.data());
        const double cd = std::cos(p[3]);
        const Vec3 u = {std::sin(p[4]) * cd, std::cos(p[4]) * cd, -std::sin(p[3])};
        *N = Normal2{};
        std::fill(b1_.begin(), b1_.end(), 0.0);
        std::fill(b2_.begin(), b2_.end(), 0.0);
        for (size_t i = 0; i < n_; ++i) {
            const Coupling c = Couple(fields_[i], u);
            a1_[i] = c.axial, a2_[i] = c.transverse;
            N->g11 += c.axial * c.axial, N->g12 += c.axial * c.transverse, N->g22 += c.transverse * c.transverse;
            const double* di = d_.data + i * G_;
            for (size_t g = 0; g < G_; ++g) {
                b1_[g] += c.axial * di[g];
                b2_[g] += c.transverse * di[g];
            }
        }
        if (!std::isfinite(N->g11 + N->g12 + N->g22)) return false;
        for (size_t g = 0; g < G_; ++g) Nnls2(*N, b1_[g], b2_[g], &l1_[g], &l2_[g]);
        return true;
    }

    const std::vector<double>& L1() const { return l1_; }
    const std::vector<double>& L2() const { return l2_; }
    const std::vector<double>& A1() const { return a1_; }
    const std::vector<double>& A2() const { return a2_; }

private:
    const GateData& d_;
    size_t n_, G_;
    double held_[kGeo];
    std::vector<int> free_;
    std::vector<CoilFields> fields_;
    std::vector<double> a1_, a2_, w_, dd_, b1_, b2_, l1_, l2_;
};

// Fits a decay law to recovered polarizations l with the standard deviations of their gates.
DecayFit FitRecovered(const double* t, const std::vector<double>& l, const std::vector<double>& var,
                      double floor) {
    const size_t G = l.size();
    std::vector<double> sd(G);
    for (size_t g = 0; g < G; ++g) {
        const double rel = kRelativeFloor * l[g];
        sd[g] = std::sqrt(var[g] + rel * rel) + floor;
    }
    return FitDecay(t, l.data(), sd.data(), int(G), DiffMethod::Centred, kDecayIterations);
}

}  // namespace

PelidoraxOutcome FitPelidorax(const GateData& d, const PelidoraxStart& start) {
    PelidoraxOutcome out;
    const double* t = GateTimes(d.gates);
    Envelope e;
    if (!t) {
        out.status = EM63_BAD_ARGUMENT;
        return out;
    }
    if (!MakeEnvelope(d, &e)) {
        out.status = EM63_BAD_DATA;
        return out;
    }
    const size_t n = size_t(d.n), G = size_t(d.gates);
    const Region region = SearchRegion(d);
    double cx = 0.0, cy = 0.0;
    std::vector<double> sum(G);
    AnomalyCentre(d, e, &cx, &cy, sum.data());

    const int freeAll[kGeo] = {0, 1, 2, 3, 4}, freeXY[4] = {0, 1, 3, 4}, freeAxis[2] = {3, 4};
    const int* free = start.locationMode == 3 ? freeAll : start.locationMode == 2 ? freeXY : freeAxis;
    const int nFree = start.locationMode == 3 ? 5 : start.locationMode == 2 ? 4 : 2;

    // The start location: given or centre; depth from the scan unless held.
    double p[kGeo] = {start.haveXY ? start.x : cx, start.haveXY ? start.y : cy,
                      std::clamp(start.depth, region.depthMin, region.depthMax), 0.0, 0.0};
    ReducedProblem probe(d, e, p, free, nFree);
    if (start.locationMode != 0) {
        std::vector<double> depths = {p[2]};
        if (start.locationMode == 3) {
            const double lo = std::max(region.depthMin, 0.05), hi = std::min(region.depthMax, 3.0);
            for (int j = 0; j < 8; ++j) depths.push_back(lo * std::pow(hi / lo, j / 7.0));
        }
        double xy[2][2] = {{cx, cy}, {start.x, start.y}};
        double best = kInf;
        for (int c = 0; c < (start.haveXY ? 2 : 1); ++c)
            for (double depth : depths) {
                const double s = probe.Isotropic(xy[c][0], xy[c][1], depth);
                if (s < best) best = s, p[0] = xy[c][0], p[1] = xy[c][1], p[2] = depth;
            }
    }
    // The trial axes at that location, best first.
    std::vector<double> r(n * G);
    std::pair<double, int> axes[kTrialAxes];
    for (int a = 0; a < kTrialAxes; ++a) {
        p[3] = kTrialAxis[a][0] * kDeg, p[4] = kTrialAxis[a][1] * kDeg;
        double s = kInf;
        if (probe.ResidualsAt(p, r.data())) {
            s = 0.0;
            for (double v : r) s += v * v;
        }
        axes[a] = {std::isfinite(s) ? s : kInf, a};
    }
    std::sort(axes, axes + kTrialAxes);

    const double lower[kGeo] = {region.xMin, region.yMin, region.depthMin, -kInf, -kInf};
    const double upper[kGeo] = {region.xMax, region.yMax, region.depthMax, kInf, kInf};
    const double step[kGeo] = {0.5, 0.5, 0.3, 0.5, 0.5};
    double lo[kGeo], hi[kGeo], mx[kGeo];
    for (int k = 0; k < nFree; ++k) lo[k] = lower[free[k]], hi[k] = upper[free[k]], mx[k] = step[free[k]];
    LsqLimits limits;
    limits.maxIterations = kMaxIterations;
    limits.relTolerance = kTolerance;
    limits.absTolerance = kExactFit * double(n * G);
    limits.lower = lo;
    limits.upper = hi;
    limits.maxStep = mx;

    double bestMisfit = kInf, bestP[kGeo] = {};
    bool converged = false;
    for (int run = 0; run < kAxisRuns && std::isfinite(axes[run].first); ++run) {
        p[3] = kTrialAxis[axes[run].second][0] * kDeg, p[4] = kTrialAxis[axes[run].second][1] * kDeg;
        ReducedProblem problem(d, e, p, free, nFree);
        double q[kGeo];
        for (int k = 0; k < nFree; ++k) q[k] = p[free[k]];
        const LsqOutcome o = DampedLeastSquares(problem, q, limits);
        out.iterations += o.iterations;
        out.evaluations += problem.evaluations;
        if (o.stop != LsqStop::Failed && o.misfit < bestMisfit) {
            bestMisfit = o.misfit;
            problem.Full(q, bestP);
            converged = o.stop == LsqStop::Converged;
        }
    }
    if (!std::isfinite(bestMisfit)) {
        out.status = EM63_NUMERICAL_FAILURE;
        return out;
    }

    // Stage 2: the polarization curves and their laws.
    Normal2 N;
    probe.Solve(bestP, &N);
    out.l1 = probe.L1();
    out.l2 = probe.L2();
    const double det = N.g11 * N.g22 - N.g12 * N.g12;
    const bool solvable = det > 1e-12 * N.g11 * N.g22;
    const double inv11 = solvable ? N.g22 / det : 1.0 / N.g11, inv22 = solvable ? N.g11 / det : 1.0 / N.g22;
    std::vector<double> var1(G), var2(G);
    double lMax = 0.0;
    for (size_t g = 0; g < G; ++g) {
        double rss = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double res = d.data[i * G + g] - probe.A1()[i] * out.l1[g] - probe.A2()[i] * out.l2[g];
            rss += res * res;
        }
        const double s2 = rss / double(n - 2);
        var1[g] = s2 * inv11;
        var2[g] = s2 * inv22;
        lMax = std::max({lMax, out.l1[g], out.l2[g]});
    }
    const DecayFit f1 = FitRecovered(t, out.l1, var1, 1e-9 * lMax);
    const DecayFit f2 = FitRecovered(t, out.l2, var2, 1e-9 * lMax);
    out.axialResolved = f1.ok;
    out.transverseResolved = f2.ok;
    if (!f1.ok && !f2.ok) {
        out.status = EM63_BAD_DATA;
        return out;
    }
    Target& tg = out.target;
    tg.x = bestP[0], tg.y = bestP[1], tg.depth = bestP[2];
    const double cd = std::cos(bestP[3]);
    OrientationOfAxis({std::sin(bestP[4]) * cd, std::cos(bestP[4]) * cd, -std::sin(bestP[3])}, &tg.dip, &tg.azimuth);
    const DecayLaw none = {0.0, 1.0, 0.0, kGammaMaxMs};  // L = 0
    tg.axial = f1.ok ? f1.law : none;
    tg.transverse = f2.ok ? f2.law : none;
    const bool lawsConverged = (!f1.ok || f1.converged) && (!f2.ok || f2.converged);
    out.status = converged && lawsConverged ? EM63_OK : EM63_STOPPED;
    return out;
}

}  // namespace em63
