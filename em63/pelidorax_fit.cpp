#include "em63/pelidorax_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "em63/damped_lsq.h"
#include "em63/decay.h"
#include "em63/em63_api.h"
#include "em63/gates.h"
#include "em63/polarization.h"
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
constexpr int kAxisRuns = 3;                   // best candidate starts the reduced problem runs from
constexpr double kDeepStart = 2.0;             // each also twice as deep when Depth is fitted: a
                                               // steep rod slightly off centre looks shallower
constexpr double kRelativeFloor = 0.005;       // of a polarization, in its standard deviation
constexpr DiffMethod kMethod = DiffMethod::Forward;  // differences of the reduced problem

constexpr double kGateError = 5.0;             // percent, relative error in the gate weights

// The reduced problem over the free ones of X, Y, Depth, dip, azimuth; the others are held.
// Its model is V_ig = a1_i L1_g + a2_i L2_g with the couplings a from the geometry and the
// polarizations L solved for it, so a derivative is da1 L1 + a1 dL1 + da2 L2 + a2 dL2: the
// couplings and polarizations are differenced (centred), and with one weight per gate J'WJ is
// assembled from sums over readings times sums over gates, never datum by datum.
class ReducedProblem final : public LsqProblem {
public:
    ReducedProblem(PolarizationSolver& solver, const GateData& d, const double* held, const int* free, int nFree)
        : solver_(solver), d_(d), n_(size_t(d.n)), G_(size_t(d.gates)), free_(free, free + nFree),
          base_(2 * (n_ + G_)), cols_(size_t(nFree) * 2 * (n_ + G_)), work_(4 * (n_ + G_)), e_(n_ * G_) {
        std::copy(held, held + kGeo, held_);
    }
    int Size() const override { return int(free_.size()); }

    void Full(const double* q, double* p) const {
        std::copy(held_, held_ + kGeo, p);
        for (size_t k = 0; k < free_.size(); ++k) p[free_[k]] = q[k];
    }

    static bool Place(PolarizationSolver& s, const double* p) {
        s.Place(p[0], p[1], p[2]);
        const double cd = std::cos(p[3]);
        return s.Solve({std::sin(p[4]) * cd, std::cos(p[4]) * cd, -std::sin(p[3])});
    }

    double Misfit(const double* q) override {
        ++evaluations;
        double p[kGeo];
        Full(q, p);
        return Place(solver_, p) ? solver_.Misfit() : NAN;
    }

    bool Normal(const double* q, double* H, double* g) override {
        double p[kGeo];
        Full(q, p);
        bool ok = true;
        // Couplings and polarizations at p: [a1 (n), a2 (n), L1 (G), L2 (G)].
        auto state = [&](const double* pp, double* out) {
            ok = Place(solver_, pp) && ok;
            std::copy(solver_.a1().begin(), solver_.a1().end(), out);
            std::copy(solver_.a2().begin(), solver_.a2().end(), out + n_);
            std::copy(solver_.l1().begin(), solver_.l1().end(), out + 2 * n_);
            std::copy(solver_.l2().begin(), solver_.l2().end(), out + 2 * n_ + G_);
        };
        ++evaluations;
        state(p, base_.data());
        const size_t stride = 2 * (n_ + G_);
        // Orientation first, while the fields at p are still held.
        const int m = Size();
        for (int pass = 0; pass < 2; ++pass)
            for (int k = 0; k < m; ++k) {
                if ((free_[size_t(k)] >= 3) != (pass == 0)) continue;
                evaluations += DiffColumn(state, p, free_[size_t(k)], DiffStep(kMethod, 1.0),
                                          kMethod, base_.data(), int(stride),
                                          cols_.data() + size_t(k) * stride, work_.data());
            }
        if (!ok) return false;
        Assemble(m, H, g);
        for (int i = 0; i < m * m; ++i)
            if (!std::isfinite(H[i])) return false;
        return true;
    }

private:
    void Assemble(int m, double* H, double* g) {
        const size_t stride = 2 * (n_ + G_);
        const double *a1 = base_.data(), *a2 = a1 + n_, *l1 = a2 + n_, *l2 = l1 + G_;
        const std::vector<double>& w = solver_.weights();
        // Reading factors a1, a2, then da1, da2 of each free parameter; gate factors likewise.
        const int nf = 2 + 2 * m;
        std::vector<const double*> R(static_cast<size_t>(nf)), B(static_cast<size_t>(nf));
        R[0] = a1, R[1] = a2, B[0] = l1, B[1] = l2;
        for (int k = 0; k < m; ++k) {
            const double* c = cols_.data() + size_t(k) * stride;
            R[size_t(2 + 2 * k)] = c, R[size_t(3 + 2 * k)] = c + n_;
            B[size_t(2 + 2 * k)] = c + 2 * n_, B[size_t(3 + 2 * k)] = c + 2 * n_ + G_;
        }
        std::vector<double> P(static_cast<size_t>(nf * nf), 0.0), M(static_cast<size_t>(nf * nf), 0.0);
        for (int a = 0; a < nf; ++a)
            for (int b = 0; b <= a; ++b) {
                double s = 0.0, t = 0.0;
                for (size_t i = 0; i < n_; ++i) s += R[size_t(a)][i] * R[size_t(b)][i];
                for (size_t q = 0; q < G_; ++q) t += w[q] * w[q] * B[size_t(a)][q] * B[size_t(b)][q];
                P[size_t(a * nf + b)] = P[size_t(b * nf + a)] = s;
                M[size_t(a * nf + b)] = M[size_t(b * nf + a)] = t;
            }
        // Column k: (da1_k, L1) + (a1, dL1_k) + (da2_k, L2) + (a2, dL2_k), as (reading, gate) pairs.
        auto term = [](int k, int t, int* r, int* b) {
            const int pairs[4][2] = {{2 + 2 * k, 0}, {0, 2 + 2 * k}, {3 + 2 * k, 1}, {1, 3 + 2 * k}};
            *r = pairs[t][0], *b = pairs[t][1];
        };
        for (int k = 0; k < m; ++k)
            for (int l = 0; l <= k; ++l) {
                double s = 0.0;
                for (int t = 0; t < 4; ++t)
                    for (int u = 0; u < 4; ++u) {
                        int r1, b1, r2, b2;
                        term(k, t, &r1, &b1);
                        term(l, u, &r2, &b2);
                        s += P[size_t(r1 * nf + r2)] * M[size_t(b1 * nf + b2)];
                    }
                H[k * m + l] = H[l * m + k] = s;
            }
        // Gradient: residuals e = d - V; sums over gates per reading and over readings per gate.
        std::vector<double> E1(n_, 0.0), E2(n_, 0.0), F1(G_, 0.0), F2(G_, 0.0);
        for (size_t i = 0; i < n_; ++i) {
            const double* di = d_.data + i * G_;
            for (size_t q = 0; q < G_; ++q) {
                const double e = di[q] - a1[i] * l1[q] - a2[i] * l2[q];
                const double we = w[q] * w[q] * e;
                E1[i] += we * l1[q];
                E2[i] += we * l2[q];
                F1[q] += a1[i] * e;
                F2[q] += a2[i] * e;
            }
        }
        for (int k = 0; k < m; ++k) {
            const double* c = cols_.data() + size_t(k) * stride;
            double s = 0.0;
            for (size_t i = 0; i < n_; ++i) s += c[i] * E1[i] + c[n_ + i] * E2[i];
            for (size_t q = 0; q < G_; ++q) s += w[q] * w[q] * (c[2 * n_ + q] * F1[q] + c[2 * n_ + G_ + q] * F2[q]);
            g[k] = s;
        }
    }

    PolarizationSolver& solver_;
    const GateData& d_;
    size_t n_, G_;
    double held_[kGeo];
    std::vector<int> free_;
    std::vector<double> base_, cols_, work_, e_;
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
    PolarizationSolver solver(d, GateWeights(e, kGateError));

    // Candidate starts: every trial axis at its best place and depth. The places are the given
    // one and, unless the location is held, the anomaly's centre; the depths a scan when Depth is
    // fitted, else the given depth.
    const double startDepth = std::clamp(start.depth, region.depthMin, region.depthMax);
    std::vector<Place> places;
    if (start.haveXY) places.push_back({start.x, start.y});
    if (places.empty() || start.locationMode != 0) places.push_back({cx, cy});
    const std::vector<double> depths =
        start.locationMode == 3 ? DepthSteps(std::max(region.depthMin, 0.05), std::min(region.depthMax, 3.0), 12)
                                : std::vector<double>{startDepth};
    const std::vector<AxisStart> candidates = ScanAxes(solver, places, depths);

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
    const int perCandidate = start.locationMode == 3 ? 2 : 1;
    for (size_t run = 0; run < std::min<size_t>(kAxisRuns, candidates.size()) * size_t(perCandidate); ++run) {
        const AxisStart& c = candidates[run / size_t(perCandidate)];
        if (!std::isfinite(c.misfit)) break;
        const double depth = c.depth * (run % 2 ? kDeepStart : 1.0);
        const double p[kGeo] = {c.x, c.y, std::clamp(depth, region.depthMin, region.depthMax),
                                kTrialAxis[c.axis][0] * kDeg, kTrialAxis[c.axis][1] * kDeg};
        ReducedProblem problem(solver, d, p, free, nFree);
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
    ReducedProblem::Place(solver, bestP);
    const Normal2 N = solver.normal();
    out.l1 = solver.l1();
    out.l2 = solver.l2();
    const double det = N.g11 * N.g22 - N.g12 * N.g12;
    const bool solvable = det > 1e-12 * N.g11 * N.g22;
    const double inv11 = solvable ? N.g22 / det : 1.0 / N.g11, inv22 = solvable ? N.g11 / det : 1.0 / N.g22;
    std::vector<double> var1(G), var2(G);
    double lMax = 0.0;
    for (size_t g = 0; g < G; ++g) {
        double rss = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double res = d.data[i * G + g] - solver.a1()[i] * out.l1[g] - solver.a2()[i] * out.l2[g];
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
