/*
 * Finds the two non-negative polarizations of each gate for a trial location and axis, and scans
 * trial axes, places and depths for good starting points. PolarizationSolver keeps its state
 * between calls: Place sets the fields, then Solve or AxisMisfits turns them into the normal
 * matrix and right-hand sides, from which Polarize gets the polarizations. Misfit reads whatever
 * the last of these left behind, so Place must come first and Misfit last. ScanAxes drives the
 * same solver through Place and AxisMisfits, and so replaces its state.
 */
#include "em63/polarization.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "em63/sensor.h"

namespace em63 {

namespace {

// argmin over x1, x2 >= 0 of |d - a1 x1 - a2 x2| from N and b = (a1.d, a2.d).
inline void Nnls2(const Normal2& N, double b1, double b2, double* x1, double* x2) {
    const double det = N.g11 * N.g22 - N.g12 * N.g12;
    // The test is relative to the product of the diagonals, so it does not depend on the scale of
    // the couplings. Nearly parallel or zero couplings go to the one-sided solutions instead of a
    // division by a tiny det.
    if (det > 1e-12 * N.g11 * N.g22) {
        const double u = (N.g22 * b1 - N.g12 * b2) / det, v = (N.g11 * b2 - N.g12 * b1) / det;
        if (u >= 0.0 && v >= 0.0) {
            *x1 = u, *x2 = v;
            return;
        }
    }
    // One-sided solutions gain b^2 / g each.
    const double u = N.g11 > 0.0 && b1 > 0.0 ? b1 / N.g11 : 0.0;
    const double v = N.g22 > 0.0 && b2 > 0.0 ? b2 / N.g22 : 0.0;
    // Example: g11 = g22 = 1, g12 = 0.5, b = (2, 0.5) gives v = -0.5 / 0.75 < 0 above. The
    // one-sided gains are 2 * 2 = 4 and 0.5 * 0.5 = 0.25, so the result is (2, 0). When neither b
    // is positive both results are 0.
    if (u * b1 >= v * b2) *x1 = u, *x2 = 0.0;
    else *x1 = 0.0, *x2 = v;
}

// The squared residual norm multiplied out, with dd = d.d, so its cost does not grow with the
// number of readings.
inline double GateMisfit(const Normal2& N, double dd, double b1, double b2, double l1, double l2) {
    return dd - 2.0 * (l1 * b1 + l2 * b2) + l1 * l1 * N.g11 + 2.0 * l1 * l2 * N.g12 + l2 * l2 * N.g22;
}

}  // namespace

std::vector<double> GateWeights(const Envelope& e, double percent) {
    std::vector<double> w(e.tau.size());
    for (size_t g = 0; g < w.size(); ++g) {
        const double rel = percent / 100.0 * e.tau[g];
        // The two errors add in quadrature: 5 percent of tau = 60 is 3, and with noise 4 the
        // weight is 1 / 5 = 0.2.
        w[g] = 1.0 / std::sqrt(rel * rel + e.noise[g] * e.noise[g]);
    }
    return w;
}

// Only a reference to d is kept, so d and its arrays must outlive the solver. The sums of squares
// dd_ are formed once here, and the data must not change afterwards.
PolarizationSolver::PolarizationSolver(const GateData& d, std::vector<double> gateWeights)
    : d_(d), n_(size_t(d.n)), G_(size_t(d.gates)), w_(std::move(gateWeights)), dd_(G_), fields_(n_),
      a1_(n_), a2_(n_), b1_(G_), b2_(G_), l1_(G_), l2_(G_), sym_(6 * G_) {
    for (size_t g = 0; g < G_; ++g) {
        double s = 0.0;
        for (size_t i = 0; i < n_; ++i) s += d.data[i * G_ + g] * d.data[i * G_ + g];
        dd_[g] = s;
    }
}

void PolarizationSolver::Place(double x, double y, double depth) {
    // placed_ starts as NAN, which equals nothing, so the first call always computes the fields.
    // Later calls that change only the axis reuse them.
    if (x == placed_[0] && y == placed_[1] && depth == placed_[2]) return;  // fields unchanged
    SensorFields(kEM63Sensor, d_.x, d_.y, d_.z, d_.n, {x, y, -depth}, fields_.data());
    placed_[0] = x, placed_[1] = y, placed_[2] = depth;
}

bool PolarizationSolver::Solve(const Vec3& u) {
    N_ = Normal2{};
    for (size_t i = 0; i < n_; ++i) {
        const Coupling c = Couple(fields_[i], u);
        a1_[i] = c.axial, a2_[i] = c.transverse;
        N_.g11 += c.axial * c.axial, N_.g12 += c.axial * c.transverse, N_.g22 += c.transverse * c.transverse;
    }
    // On this return the couplings and N_ are already new while the polarizations are still those
    // of an earlier call, so callers must not use the state after false.
    if (!std::isfinite(N_.g11 + N_.g12 + N_.g22)) return false;
    // b = (a1.d_g, a2.d_g) for every gate, four readings at a time (fewer passes over b).
    std::fill(b1_.begin(), b1_.end(), 0.0);
    std::fill(b2_.begin(), b2_.end(), 0.0);
    size_t i = 0;
    for (; i + 4 <= n_; i += 4) {
        const double *d0 = d_.data + i * G_, *d1 = d0 + G_, *d2 = d1 + G_, *d3 = d2 + G_;
        const double p0 = a1_[i], p1 = a1_[i + 1], p2 = a1_[i + 2], p3 = a1_[i + 3];
        const double q0 = a2_[i], q1 = a2_[i + 1], q2 = a2_[i + 2], q3 = a2_[i + 3];
        for (size_t g = 0; g < G_; ++g) {
            b1_[g] += (p0 * d0[g] + p1 * d1[g]) + (p2 * d2[g] + p3 * d3[g]);
            b2_[g] += (q0 * d0[g] + q1 * d1[g]) + (q2 * d2[g] + q3 * d3[g]);
        }
    }
    // Takes the readings left over from the blocks of four: for n = 10 these are 8 and 9.
    for (; i < n_; ++i) {
        const double* di = d_.data + i * G_;
        for (size_t g = 0; g < G_; ++g) {
            b1_[g] += a1_[i] * di[g];
            b2_[g] += a2_[i] * di[g];
        }
    }
    Polarize();
    return true;
}

void PolarizationSolver::Polarize() {
    for (size_t g = 0; g < G_; ++g) Nnls2(N_, b1_[g], b2_[g], &l1_[g], &l2_[g]);
}

double PolarizationSolver::Misfit() const {
    double s = 0.0;
    for (size_t g = 0; g < G_; ++g) s += w_[g] * w_[g] * GateMisfit(N_, dd_[g], b1_[g], b2_[g], l1_[g], l2_[g]);
    // Rounding can leave a near-exact fit slightly below zero, hence the floor. A NaN sum is
    // passed on, since std::max returns its first argument when the comparison is false.
    return std::max(s, 0.0);
}

void PolarizationSolver::Residuals(double* r) const {
    for (size_t i = 0; i < n_; ++i) {
        const double* di = d_.data + i * G_;
        double* ri = r + i * G_;
        for (size_t g = 0; g < G_; ++g) ri[g] = w_[g] * (di[g] - a1_[i] * l1_[g] - a2_[i] * l2_[g]);
    }
}

// Replaces N_, the right-hand sides and the polarizations, ending with those of the last axis, but
// leaves a1_ and a2_ alone. Solve must run again before Residuals or the couplings are used.
void PolarizationSolver::AxisMisfits(const Vec3* axes, int count, double* misfit) {
    // a1 = u'S u with S = sym(rx tx') (xx, yy, zz, xy, xz, yz), a1 + a2 = trace S; the gate sums
    // T_g = sum_i S_i d_ig then give b1 = u'T u and b1 + b2 = trace T for any axis.
    std::fill(sym_.begin(), sym_.end(), 0.0);
    std::vector<double> S(6 * n_);
    for (size_t i = 0; i < n_; ++i) {
        const Vec3 &r = fields_[i].rx, &t = fields_[i].tx;
        double* s = S.data() + 6 * i;
        s[0] = r.x * t.x, s[1] = r.y * t.y, s[2] = r.z * t.z;
        // Only the symmetric part of the product contributes to u'S u; the halves here are made up
        // for by the factor 2 in form.
        s[3] = 0.5 * (r.x * t.y + r.y * t.x), s[4] = 0.5 * (r.x * t.z + r.z * t.x), s[5] = 0.5 * (r.y * t.z + r.z * t.y);
        const double* di = d_.data + i * G_;
        for (size_t g = 0; g < G_; ++g)
            for (int k = 0; k < 6; ++k) sym_[6 * g + size_t(k)] += s[k] * di[g];
    }
    auto form = [](const double* s, const Vec3& u) {
        return s[0] * u.x * u.x + s[1] * u.y * u.y + s[2] * u.z * u.z +
               2.0 * (s[3] * u.x * u.y + s[4] * u.x * u.z + s[5] * u.y * u.z);
    };
    for (int a = 0; a < count; ++a) {
        const Vec3& u = axes[a];
        N_ = Normal2{};
        for (size_t i = 0; i < n_; ++i) {
            const double* s = S.data() + 6 * i;
            const double p = form(s, u), q = s[0] + s[1] + s[2] - p;
            N_.g11 += p * p, N_.g12 += p * q, N_.g22 += q * q;
        }
        for (size_t g = 0; g < G_; ++g) {
            const double* t = sym_.data() + 6 * g;
            b1_[g] = form(t, u);
            b2_[g] = t[0] + t[1] + t[2] - b1_[g];
        }
        Polarize();
        // Infinity instead of a non-finite value keeps the comparisons and the sort in ScanAxes
        // well defined and puts such an axis last.
        misfit[a] = std::isfinite(N_.g11 + N_.g12 + N_.g22) ? Misfit() : std::numeric_limits<double>::infinity();
    }
}

std::vector<double> DepthSteps(double lo, double hi, int count) {
    std::vector<double> d(static_cast<size_t>(count));
    // Equal ratios between steps: lo = 1, hi = 8, count = 4 gives 1, 2, 4, 8. lo must be above
    // zero, and a count of 1 is handled apart to avoid dividing by zero.
    for (int j = 0; j < count; ++j) d[size_t(j)] = count > 1 ? lo * std::pow(hi / lo, double(j) / (count - 1)) : lo;
    return d;
}

std::vector<AxisStart> ScanAxes(PolarizationSolver& solver, const std::vector<Place>& places,
                                const std::vector<double>& depths) {
    const size_t m = depths.size();
    Vec3 axes[kTrialAxes];
    for (int a = 0; a < kTrialAxes; ++a) axes[a] = AxisDirection(kTrialAxis[a][0], kTrialAxis[a][1]);
    // An axis that never gets a finite misfit keeps this infinite entry, at which FitPelidorax
    // stops taking candidates.
    std::vector<AxisStart> best(kTrialAxes, {0, 0.0, 0.0, 0.0, std::numeric_limits<double>::infinity()});
    std::vector<double> table(m * kTrialAxes);
    for (const Place& place : places) {
        for (size_t j = 0; j < m; ++j) {
            solver.Place(place.x, place.y, depths[j]);
            // Fields depend on the location alone, so all axes are tried per placement; row j of
            // the table holds depth j.
            solver.AxisMisfits(axes, kTrialAxes, table.data() + j * kTrialAxes);
        }
        for (int a = 0; a < kTrialAxes; ++a) {
            auto at = [&](size_t j) { return table[j * kTrialAxes + size_t(a)]; };
            size_t k = 0;
            for (size_t j = 1; j < m; ++j)
                if (at(j) < at(k)) k = j;
            // Equal misfits keep the earlier place, and the negated test also skips a NaN.
            if (!(at(k) < best[size_t(a)].misfit)) continue;
            double depth = depths[k];
            if (k > 0 && k + 1 < m) {
                // Parabola through the neighbours in log depth (the steps are geometric).
                const double den = at(k - 1) - 2.0 * at(k) + at(k + 1);
                if (den > 0.0) {
                    // Misfits 5, 1, 3 give 0.5 * (5 - 3) / 6 = 0.167 of a step towards the deeper,
                    // better neighbour. As k is the lowest point the vertex lies within half a
                    // step; the clamp holds it there despite rounding.
                    const double shift = std::clamp(0.5 * (at(k - 1) - at(k + 1)) / den, -0.5, 0.5);
                    depth *= std::pow(depths[k + 1] / depths[k], shift);
                }
            }
            // The misfit kept is that of the grid depth; it is not evaluated again at the refined
            // depth.
            best[size_t(a)] = {a, place.x, place.y, depth, at(k)};
        }
    }
    // Stable, so axes with equal misfits stay in trial order and the choice of starts is
    // repeatable.
    std::stable_sort(best.begin(), best.end(), [](const AxisStart& p, const AxisStart& q) { return p.misfit < q.misfit; });
    return best;
}

}  // namespace em63
