// The magnetic inversion against a straightforward transcription of its algorithm (one reading at
// a time, every model evaluated afresh and rescaled as a whole), bit for bit, on both the AVX2
// and the baseline path: the fast code shares geometry between models, works on several readings
// at once and fuses passes, and stored fit results depend on none of that changing a bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "physics/lu_decompose.h"
#include "physics/magdipole.h"
#include "physics/maginvert.h"

namespace {

using Vec = std::vector<double>;

// The factor is 1/180 and pi is cut to 3.14159, so 180 degrees becomes about 3.14159, not pi. Both
// constants and the left-to-right order of the products decide the last bits of each sine and
// cosine below.
double rad(double degrees) { return degrees * 3.14159 * 0.005555555555555556; }

// The anomaly (nT) of the sphere at every reading; status 6 at a reading at the centre, 5 for a
// negative squared total field, whichever reading comes first.
int32_t refAnomaly(const double p[5], double a, const Vec& x, const Vec& y, const Vec& z, float F,
                   float I, float D, Vec& out) {
    // The field arrives in single precision, but the arithmetic from here on is in double.
    const double f = F;
    const double fx = f * (std::cos(rad(I)) * std::cos(rad(D)));
    const double fy = f * (std::cos(rad(I)) * std::sin(rad(D)));
    const double fz = f * std::sin(rad(I));
    const double mx = std::cos(rad(p[3])) * std::cos(rad(p[4]));
    const double my = std::cos(rad(p[3])) * std::sin(rad(p[4]));
    const double mz = std::sin(rad(p[3]));
    out.assign(x.size(), 0.0);
    for (size_t k = 0; k < x.size(); ++k) {
        const double rx = x[k] - p[0], ry = y[k] - p[1], rz = z[k] - p[2];
        const double rho = std::sqrt(rx * rx + ry * ry + rz * rz);
        // An exit here or below leaves the rest of out at zero, so the callers use out only when
        // the status is MAG_OK.
        if (rho == 0.0) return MAG_DEGENERATE;
        const double ux = rx / rho, uy = ry / rho, uz = rz / rho;
        const double mu = mx * ux + my * uy + mz * uz;
        const double s = a * a * a * f / (rho * rho * rho);
        // Along the magnetisation mu is 1 and the bracket gives twice m; broadside mu is 0 and it
        // gives minus m.
        const double bx = s * (3.0 * mu * ux - mx), by = s * (3.0 * mu * uy - my),
                     bz = s * (3.0 * mu * uz - mz);
        // This is the squared length of dipole field plus earth field, written out as B.B + 2 B.F
        // + F.F. With s = 50 and f = 50000 on the axis, B is 100 along F, the root is 50100 and
        // the anomaly 100. The order of the additions is part of the expected result.
        const double q = bx * bx + by * by + bz * bz + 2.0 * (bx * fx + by * fy + bz * fz) + f * f;
        if (q < 0.0) return MAG_NEGATIVE;
        out[k] = std::sqrt(q) - f;
    }
    return MAG_OK;
}

// A sum over the readings of term(k) in eight lanes: reading k in lane k mod 8, then
// ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)).
template <class Term>
double laneSum(size_t n, Term term) {
    // Floating-point addition is not associative, so the grouping is part of the result: with ten
    // readings, 0 and 8 share lane 0, 1 and 9 share lane 1, and the other lanes hold one reading
    // each.
    double lane[8] = {};
    for (size_t k = 0; k < n; ++k) lane[k % 8] += term(k);
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) +
           ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

double norm(const Vec& v) {
    return std::sqrt(laneSum(v.size(), [&](size_t k) { return v[k] * v[k]; }));
}

// This sum runs plainly from first to last, not in lanes as in norm and chi2. An empty vector
// would give 0/0; refInvert has already turned away fewer than 16 readings.
double mean(const Vec& v) {
    double sum = 0.0;
    for (double e : v) sum += e;
    return sum / double(v.size());
}

// The state of one fit: readings with the background already removed, the field in single
// precision, and w, the weight 1/sigma^2 shared by all readings.
struct RefFit {
    Vec d, x, y, z;
    float F, I, D;
    double w;
    // Set by step at counter 0 and kept for the whole fit, so the first step must have counter 0;
    // otherwise rescale would turn models into zeros.
    double refNorm = 0.0;

    int32_t model(const double p[5], double a, Vec& out) const {
        return refAnomaly(p, a, x, y, z, F, I, D, out);
    }
    // Brings a model to the length refNorm, so that step compares only shapes and the radius a0
    // can stay fixed while position and angles move. With refNorm 10 and a model of length 4, each
    // value is multiplied by 2.5. A model of length zero is left as it is.
    void rescale(Vec& m) const {
        const double len = norm(m);
        if (len == 0.0) return;
        const double factor = refNorm / len;
        for (double& e : m) e *= factor;
    }
    // The callers choose the divisor: n - 5 for the five parameters of step, n - 1 for the single
    // one of sizeSearch. Both are positive from 16 readings up.
    double chi2(const Vec& m, int32_t dof) const {
        return laneSum(d.size(), [&](size_t k) { return (d[k] - m[k]) * (d[k] - m[k]) * w; }) / dof;
    }

    // One damped least-squares step over position and angles. P and chi change only when a trial
    // is accepted; lambda also keeps the tenfold increases of rejected trials, even if the step
    // then fails.
    int32_t step(double P[5], int32_t counter, double a0, double& lambda, double& chi) {
        const int32_t n = int32_t(d.size());
        Vec M;
        if (int32_t st = model(P, a0, M)) return st;
        // The start model fixes the length that later models are brought to; the rescale that
        // follows then has a factor of 1.
        if (counter == 0) refNorm = norm(M);
        rescale(M);
        Vec J[5];
        double beta[5];
        for (int k = 0; k < 5; ++k) {
            double Pp[5], Pm[5];
            std::copy(P, P + 5, Pp);
            std::copy(P, P + 5, Pm);
            // Central differences use the same 0.1 for lengths and for degrees. Both shifted
            // models are rescaled before they are subtracted, so the derivative is that of the
            // shape, without the change in amplitude.
            Pp[k] = P[k] + 0.1;
            Pm[k] = P[k] - 0.1;
            Vec mp, mm;
            if (int32_t st = model(Pp, a0, mp)) return st;
            rescale(mp);
            if (int32_t st = model(Pm, a0, mm)) return st;
            rescale(mm);
            J[k].resize(size_t(n));
            beta[k] = 0.0;
            for (int32_t i = 0; i < n; ++i) {
                J[k][i] = (mp[i] - mm[i]) / (2.0 * 0.1);
                beta[k] += w * (d[i] - M[i]) * J[k][i];
            }
        }
        double alpha[5][5] = {};
        // Readings form the outer loop, so each element is a plain running sum in reading order.
        // Only the lower triangle is summed; the upper one is copied from it afterwards.
        for (int32_t i = 0; i < n; ++i)
            for (int j = 0; j < 5; ++j)
                for (int k = 0; k <= j; ++k) {
                    alpha[j][k] += w * J[j][i] * J[k][i];
                    // The test applies to the running sum after each reading, not to the final
                    // sum: a derivative of exactly zero at the first reading already ends the fit.
                    if (alpha[j][k] == 0.0) return MAG_DEGENERATE;
                }
        for (int j = 0; j < 5; ++j)
            for (int k = j + 1; k < 5; ++k) alpha[j][k] = alpha[k][j];
        const double chi0 = chi2(M, n - 5);
        for (int32_t trial = 0;; ++trial) {
            // Trials 0 to 50 are made, 51 in all, before the step gives up.
            if (trial > 50) return MAG_NO_IMPROVEMENT;
            // The matrix is indexed from 1, with row and column 0 unused. It is rebuilt for each
            // trial because LuDecompose replaces it by its factors and because lambda has changed.
            double store[6][6] = {}, *A[6];
            for (int j = 0; j < 6; ++j) A[j] = store[j];
            for (int j = 0; j < 5; ++j)
                for (int k = 0; k < 5; ++k) {
                    if (j == k) {
                        // After division by the square roots of the diagonal elements the diagonal
                        // is 1, so lambda damps lengths and angles alike, whatever their units.
                        A[j + 1][k + 1] = 1.0 + lambda;
                        continue;
                    }
                    if (alpha[j][j] * alpha[k][k] < 0.0) return MAG_NEGATIVE;
                    A[j + 1][k + 1] = alpha[j][k] / std::sqrt(alpha[j][j] * alpha[k][k]);
                }
            for (int j = 1; j <= 5; ++j) {
                bool zeros = true;
                for (int k = 1; k <= 5; ++k) zeros = zeros && A[j][k] == 0.0;
                if (zeros) return MAG_SINGULAR;
            }
            int32_t index[6];
            double parity = 1.0;
            LuDecompose(A, 5, index, parity);
            double inv[6][6];
            // Solving for each unit vector in turn gives the columns of the inverse.
            for (int col = 1; col <= 5; ++col) {
                double b[6] = {};
                b[col] = 1.0;
                for (int i = 1; i <= 5; ++i) {  // forward substitution with the row exchanges
                    // The index array lists successive row exchanges, so each is applied just as
                    // its row is reached. The lower factor has a unit diagonal, hence no division
                    // in this pass.
                    double sum = b[index[i]];
                    b[index[i]] = b[i];
                    for (int j = 1; j < i; ++j) sum -= A[i][j] * b[j];
                    b[i] = sum;
                }
                for (int i = 5; i >= 1; --i) {
                    // A zero pivot would divide by zero in the back substitution.
                    if (A[i][i] == 0.0) return MAG_DEGENERATE;
                    double sum = b[i];
                    for (int j = i + 1; j <= 5; ++j) sum -= A[i][j] * b[j];
                    b[i] = sum / A[i][i];
                }
                for (int i = 1; i <= 5; ++i) inv[i][col] = b[i];
            }
            double T[5];
            for (int k = 0; k < 5; ++k) {
                double shift = 0.0;
                // The inverse belongs to the normalised matrix; dividing by the same square roots
                // turns the shift back into the units of each parameter.
                for (int j = 0; j < 5; ++j)
                    shift += inv[k + 1][j + 1] * beta[j] / std::sqrt(alpha[k][k] * alpha[j][j]);
                T[k] = P[k] + shift;
            }
            Vec mt;
            if (int32_t st = model(T, a0, mt)) return st;
            rescale(mt);
            const double chiT = chi2(mt, n - 5);
            // An equal chi is accepted too, so a step at the minimum succeeds instead of running
            // out of trials. A chi that is not a number fails the comparison and counts as a
            // rejection.
            if (chi0 - chiT >= 0.0) {
                std::copy(T, T + 5, P);
                lambda *= 0.1;
                chi = chiT;
                return MAG_OK;
            }
            // More damping shortens the next trial step: starting from 0.001, three rejections
            // bring lambda to about 1.
            lambda *= 10.0;
        }
    }

    // Finds the radius with position and angles held. Models are not rescaled here, because their
    // amplitude is what determines the size. The search walks in steps of h while chi falls, then
    // places the minimum with a parabola.
    int32_t sizeSearch(const double P[5], double h, double& a) const {
        const int32_t dof = int32_t(d.size()) - 1;
        Vec m;
        auto chiAt = [&](double r, double& f) {
            const int32_t st = model(P, r, m);
            if (st == MAG_OK) f = chi2(m, dof);
            return st;
        };
        double f0 = 0, f1 = 0, f = 0;
        if (int32_t st = chiAt(a, f0)) return st;
        a += h;
        if (int32_t st = chiAt(a, f1)) return st;
        double older = f0, previous = f1;
        // The first step made things worse, so the walk turns round. From a = 0.30 and h = 0.01 it
        // went to 0.31; now h is -0.01, a is back at 0.30, and the value at 0.31 becomes the older
        // one.
        if (f0 < f1) {
            h = -h;
            a += h;
            older = f1;
            previous = f0;
        }
        for (int32_t steps = 1;; ++steps) {
            if (steps > 5000) return MAG_SIZE_SEARCH_LIMIT;
            a += h;
            if (int32_t st = chiAt(a, f)) return st;
            // Written as a negation so that a value that is not a number also ends the walk.
            if (!(f < previous)) break;
            older = previous;
            previous = f;
        }
        // Equal values would make the divisor below zero.
        if (f == previous) return MAG_DEGENERATE;
        const double t = (older - previous) / (f - previous) + 1.0;
        if (t == 0.0) return MAG_DEGENERATE;
        // The last three values lie at a - 2h, a - h and a. With 5, 1 and 2, t is 4/1 + 1 = 5 and
        // the minimum is at a - 0.7h. The absolute value covers a walk that has passed zero.
        a = std::fabs(a - (1.0 / t + 0.5) * h);
        return MAG_OK;
    }
};

// Background level, sigma and anomaly type; data background corrected in place.
int32_t refBackground(Vec& d, const Vec& x, const Vec& y, const Vec& z, MAG_ANOMALY& an) {
    an = MAG_ANOMALY{};
    const int32_t n = int32_t(d.size());
    // The centre is weighted by the absolute values as given, before any background is removed.
    double S = 0, sx = 0, sy = 0, sz = 0;
    for (int32_t k = 0; k < n; ++k) {
        S += std::fabs(d[k]);
        sx += std::fabs(d[k]) * x[k];
        sy += std::fabs(d[k]) * y[k];
        sz += std::fabs(d[k]) * z[k];
    }
    if (S == 0.0) return MAG_DEGENERATE;
    const double cx = sx / S, cy = sy / S, cz = sz / S;
    // With 16 readings a sector is 60 degrees wide and m is 1 + 6 = 7; the seventh sector takes an
    // angle of exactly 360.
    const double width = 360.0 / (1.5 * std::sqrt(double(n)));
    const int32_t m = 1 - int32_t(std::trunc(-360.0 / width));
    Vec dist(size_t(m + 1), -1.0), value(size_t(m + 1), -99999.0);
    for (int32_t k = 0; k < n; ++k) {
        // The angle points from the reading to the centre. A reading with exactly the centre's x
        // gets 90 degrees whether it lies above or below.
        double theta = cx - x[k] == 0.0 ? 90.0 : std::atan2(cy - y[k], cx - x[k]) * 57.295827908797776;
        if (theta < 0.0) theta += 360.0;
        theta = std::clamp(theta, 0.0, 360.0);
        const int32_t j = std::min(int32_t(std::trunc(theta / width)), m - 1);
        const double r = std::sqrt((cx - x[k]) * (cx - x[k]) + (cy - y[k]) * (cy - y[k]) +
                                   (cz - z[k]) * (cz - z[k]));
        // Each sector keeps its farthest reading, the first one if distances are equal. The
        // initial -1 lets a reading at the centre itself, at distance 0, still occupy its sector.
        if (r > dist[j]) {
            dist[j] = r;
            value[j] = d[k];
        }
    }
    int32_t count = 0;
    double b = 0.0, v = 0.0;
    for (int32_t j = 0; j < m; ++j)
        if (dist[j] != -1.0) {
            ++count;
            b += value[j];
        }
    if (count < 4) return MAG_TOO_FEW;
    b /= count;
    for (int32_t j = 0; j < m; ++j)
        if (dist[j] != -1.0) v += (value[j] - b) * (value[j] - b);
    // The variance is divided by the number of occupied sectors, not by one less.
    v /= count;
    // The level is stored before the variance exit, where the data are still uncorrected.
    an.background = b;
    if (v <= 0.0) return MAG_NO_VARIANCE;
    an.sigma = std::sqrt(v);
    for (int32_t k = 0; k < n; ++k) {
        d[k] -= b;
        if (d[k] > an.vMax) {
            an.vMax = d[k];
            an.iMax = k;
        } else if (d[k] < an.vMin) {
            an.vMin = d[k];
            an.iMin = k;
        }
    }
    // With sigma 2, a maximum of 7 and a minimum of -5 pass only the upper limit of 6, so the type
    // is 1.
    const bool high = an.vMax > 3.0 * an.sigma, low = an.vMin < -3.0 * an.sigma;
    an.type = high && low ? 2 : high ? 1 : low ? -1 : 0;
    return an.type == 0 ? MAG_NO_ANOMALY : MAG_OK;
}

// The result and model stay empty unless the fit succeeds, while data is kept at every exit, so
// what the inversion leaves in its input is compared as well.
struct Outcome {
    int32_t status = -1;
    Vec result, model, data;
};

Outcome refInvert(Vec d, const Vec& x, const Vec& y, const Vec& z, double I, double D, double F) {
    Outcome o;
    const int32_t n = int32_t(d.size());
    auto done = [&](int32_t status) {
        o.status = status;
        o.data = d;
        return o;
    };
    if (n < 16) return done(MAG_TOO_FEW);
    MAG_ANOMALY an;
    if (int32_t st = refBackground(d, x, y, z, an)) return done(st);
    // A background of 20000 or more is taken as the field strength itself; below that the given
    // strength is used. Either way it is rounded to single precision.
    const float used = an.background < 20000.0 ? float(F) : float(an.background);
    // The start model comes from the library's MagStartModel, not from a transcription in this
    // test.
    double start[5];
    if (int32_t st = MagStartModel(d.data(), x.data(), y.data(), z.data(), n, an, float(I), start))
        return done(st);
    double peak = 0.0;
    for (double e : d) peak = std::max(peak, std::fabs(e));
    if (used == 0.0f) return done(MAG_DEGENERATE);
    // The anomaly grows with (radius / distance)^3 times the field, so the cube root of peak over
    // field estimates radius over depth. A ratio of 0.001 gives about 0.1, and at a depth of 2 a
    // radius of about 0.2. The shortened exponent belongs to the expected bits.
    const double g = std::pow(std::fabs(peak / used), 0.3333333);
    const double a0 = g * start[2];
    RefFit fit{d, x, y, z, used, float(I), float(D), 1.0 / (an.sigma * an.sigma)};
    double P[5], previous[5];
    std::copy(start, start + 5, P);
    std::copy(start, start + 5, previous);
    double lambda = 0.001, previousChi = 99999999.0, chi = 0.0;
    auto tooFar = [&] {
        for (int k = 0; k < 3; ++k)
            if (std::fabs(P[k] - start[k]) > 15.0) return true;
        return false;
    };
    for (int32_t counter = 0;; ++counter) {
        if (counter > 15) return done(MAG_NO_CONVERGENCE);
        if (int32_t st = fit.step(P, counter, a0, lambda, chi)) return done(st);
        // An angle beyond a full turn is put back to its start value, not wrapped.
        if (P[3] < -360.0 || P[3] > 360.0) P[3] = start[3];
        if (P[4] < -360.0 || P[4] > 360.0) P[4] = start[4];
        if (tooFar()) return done(MAG_TOO_FAR);
        // Each accepted step divides lambda by ten; the floor keeps some damping in a long fit.
        lambda = std::max(lambda, 1e-8);
        const double ratio = 1.0 - chi / previousChi;
        // A gain below one percent ends the fit: from 2.00 to 1.99 the ratio is 0.005. The huge
        // initial previousChi normally keeps the first step from stopping here.
        if (ratio >= 0.0 && ratio < 0.01) break;
        // Chi can rise between steps, for instance after an angle was put back, and then the
        // parameters of the step before are restored.
        if (ratio < 0.0) {
            std::copy(previous, previous + 5, P);
            break;
        }
        std::copy(P, P + 5, previous);
        previousChi = chi;
    }
    if (tooFar()) return done(MAG_TOO_FAR);
    // The size search starts from the fitted depth, not from the a0 used during the steps.
    double a = P[2] * g;
    if (int32_t st = fit.sizeSearch(P, 0.01, a)) return done(st);
    Vec model;
    if (int32_t st = fit.model(P, a, model)) return done(st);
    const double dm = mean(d), mm = mean(model);
    double sdd = 0, smm = 0, sdm = 0;
    for (int32_t k = 0; k < n; ++k) {
        sdd += (d[k] - dm) * (d[k] - dm);
        smm += (model[k] - mm) * (model[k] - mm);
        sdm += (d[k] - dm) * (model[k] - mm);
    }
    double coherence = 0.0;
    // Coherence is the squared correlation of data and model; if either is constant it stays 0.
    if (sdd != 0.0 && smm != 0.0) {
        const double r = sdm / (std::sqrt(sdd) * std::sqrt(smm));
        coherence = r * r;
    }
    o.result = {P[0], P[1], P[2], P[3], P[4], a, coherence};
    // The model is returned at the level of the original readings, while the data stay
    // background-corrected.
    for (double& e : model) e += an.background;
    o.model = model;
    return done(MAG_OK);
}

Outcome invert(Vec d, const Vec& x, const Vec& y, const Vec& z, double I, double D, double F) {
    Outcome o;
    Vec result(7, -7.0), model(d.size(), -7.0);
    o.status = MagDipoleInvert(d.data(), x.data(), y.data(), z.data(), int32_t(d.size()), I, D, F,
                               result.data(), model.data());
    // Outputs are taken over only on success, matching refInvert, so two failed fits compare as
    // empty vectors.
    if (o.status == MAG_OK) {
        o.result = result;
        o.model = model;
    }
    o.data = d;
    return o;
}

bool sameBits(const Vec& a, const Vec& b) {
    if (a.size() != b.size()) return false;
    // Comparing bits tells 0.0 from -0.0 and accepts identical NaN patterns, neither of which ==
    // would do.
    for (size_t k = 0; k < a.size(); ++k)
        if (std::bit_cast<uint64_t>(a[k]) != std::bit_cast<uint64_t>(b[k])) return false;
    return true;
}

// Runs the body once on each available path of the forward model.
template <class Body>
void onEachPath(Body body) {
    // The earlier limit is put back after each run. A failed ASSERT in the body returns only from
    // the body, so the limit is still restored.
    for (int32_t lanes : {8, 4, 2}) {
        const int32_t before = MagMaxVectorLanes(lanes);
        body(lanes == 8 ? "AVX-512" : lanes == 4 ? "AVX2" : "baseline");
        MagMaxVectorLanes(before);
    }
}

// A survey window: readings on a jittered grid or scattered, in one of several orders, over a
// sphere somewhere below, plus background and noise.
struct Window {
    Vec x, y, z, d;
    double I, D, F;
};

// The seed alone determines the window through the sequence of draws; an added or moved draw
// changes what follows it.
Window makeWindow(uint32_t seed) {
    std::mt19937_64 rng(seed);
    auto uni = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    // Sixteen is the smallest count refInvert accepts, and sizes such as 17, 19 and 23 leave
    // incomplete groups of readings at the end. Forty consecutive seeds use each size four times.
    static const int32_t sizes[] = {16, 17, 18, 19, 23, 64, 101, 257, 402, 1603};
    const int32_t n = sizes[seed % 10];
    Window w;
    w.I = uni(-80.0, 80.0);
    w.D = uni(0.0, 180.0);
    w.F = uni(25000.0, 60000.0);
    const double half = uni(2.0, 6.0), zOff = uni(-0.3, 0.3);
    const int32_t side = int32_t(std::ceil(std::sqrt(double(n))));
    for (int32_t k = 0; k < n; ++k) {
        if (seed % 3 == 0) {
            w.x.push_back(uni(-half, half));
            w.y.push_back(uni(-half, half));
        } else {
            w.x.push_back(-half + 2.0 * half * (k % side) / (side - 1) + uni(-0.01, 0.01));
            w.y.push_back(-half + 2.0 * half * double(k / side) / (side - 1));
        }
        w.z.push_back(seed % 4 == 1 ? zOff + uni(-0.1, 0.1) : zOff);
    }
    const double sphere[5] = {uni(-1.0, 1.0), uni(-1.0, 1.0), uni(0.4, 2.5), w.I + uni(-40, 40),
                              w.D + uni(-60.0, 60.0)};
    Vec anomaly;
    EXPECT_EQ(refAnomaly(sphere, uni(0.05, 0.4), w.x, w.y, w.z, float(w.F), float(w.I),
                         float(w.D), anomaly), MAG_OK);
    // Odd seeds give a background near the field strength, which the fit then uses as its field;
    // even seeds give one near zero, so the given strength is used.
    const double background = seed % 2 ? w.F + uni(-50.0, 50.0) : uni(-100.0, 100.0);
    const double noise = uni(0.05, 3.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (int32_t k = 0; k < n; ++k) w.d.push_back(background + anomaly[k] + noise * gauss(rng));
    return w;
}

TEST(MagReference, ForwardModelBitForBit) {
    onEachPath([](const char* path) {
        std::mt19937_64 rng(99);
        auto uni = [&](double lo, double hi) {
            return std::uniform_real_distribution<double>(lo, hi)(rng);
        };
        // Counts from 1 to 13 cover full groups and remainders for 8, 4 and 2 lanes.
        for (int32_t n = 1; n <= 13; ++n) {
            Vec x, y, z;
            for (int32_t k = 0; k < n; ++k) {
                x.push_back(uni(-3, 3));
                y.push_back(uni(-3, 3));
                z.push_back(uni(-0.2, 0.2));
            }
            const double p[5] = {uni(-1, 1), uni(-1, 1), uni(0.5, 2), uni(-90, 90),
                                 uni(-180, 180)};
            const float F = float(uni(20000, 60000)), I = float(uni(-90, 90)),
                        D = float(uni(0, 360));
            // Moving the centred reading through each position checks that the status is found
            // wherever it falls in a group.
            for (int32_t centre = -1; centre < n; ++centre) {
                Vec xs = x, ys = y, zs = z;  // one reading, or none, at the centre
                if (centre >= 0) {
                    xs[centre] = p[0];
                    ys[centre] = p[1];
                    zs[centre] = p[2];
                }
                Vec want, got(size_t(n), 0.0);
                const int32_t wantStatus = refAnomaly(p, 0.3, xs, ys, zs, F, I, D, want);
                int32_t status = -1;
                MagDipoleAnomaly(p[0], p[1], p[2], 0.3, p[3], p[4], xs.data(), ys.data(),
                                 zs.data(), F, I, D, got.data(), n, &status);
                EXPECT_EQ(status, wantStatus) << path << " n " << n << " centre " << centre;
                if (wantStatus == MAG_OK) {
                    EXPECT_TRUE(sameBits(got, want)) << path << " n " << n;
                }
            }
        }
    });
}

// 256 readings make 25 sectors of 15 degrees (of 180/3.14159 per radian). Readings in pairs
// about the origin (so that the weighted centre is exactly 0) point from it at every sector
// boundary, a few units in the last place either side of it, and along the axes; each pair has
// its own distance and value, so a reading put in the wrong sector changes the background.
TEST(MagReference, BackgroundSectorsAtTheirBoundaries) {
    Vec x, y, z, d;
    const double kDegPerRad = 57.295827908797776;
    for (int32_t i = 0; i < 128; ++i) {
        const int32_t boundary = i % 26;  // 0 .. 24, and 25 for the axes
        const double radius = 1.0 + 0.01 * i;
        double px, py;
        if (boundary == 25) {
            px = (i % 4 < 2) ? radius : 0.0;
            py = (i % 4 < 2) ? 0.0 : radius;
        } else {
            const double phi = 15.0 * boundary / kDegPerRad;
            // The signs are negative because the sector angle runs from the reading to the centre.
            px = -radius * std::cos(phi);
            py = -radius * std::sin(phi);
            for (int32_t step = 0; step < (i / 26) % 4; ++step)  // 0 .. 3 units either way
                px = std::nextafter(px, i % 2 ? 10.0 : -10.0);
        }
        // Both readings of a pair carry the same value, so their weighted coordinates cancel
        // exactly.
        for (double sign : {1.0, -1.0}) {
            x.push_back(sign * px);
            y.push_back(sign * py);
            z.push_back(0.0);
            d.push_back(1000.0 + std::fmod(37.0 * i, 101.0));
        }
    }
    onEachPath([&](const char* path) {
        Vec mine = d, theirs = d;
        MAG_ANOMALY got, want;
        const int32_t gotStatus = MagBackgroundAndType(mine.data(), x.data(), y.data(), z.data(),
                                                       int32_t(x.size()), &got);
        EXPECT_EQ(gotStatus, refBackground(theirs, x, y, z, want)) << path;
        EXPECT_EQ(std::bit_cast<uint64_t>(got.background), std::bit_cast<uint64_t>(want.background))
            << path;
        EXPECT_EQ(std::bit_cast<uint64_t>(got.sigma), std::bit_cast<uint64_t>(want.sigma)) << path;
        EXPECT_TRUE(sameBits(mine, theirs)) << path;
    });
}

TEST(MagReference, InversionBitForBit) {
    onEachPath([](const char* path) {
        int32_t fitted = 0;
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            const Window w = makeWindow(seed);
            const Outcome want = refInvert(w.d, w.x, w.y, w.z, w.I, w.D, w.F);
            const Outcome got = invert(w.d, w.x, w.y, w.z, w.I, w.D, w.F);
            const std::string what = std::string(path) + " seed " + std::to_string(seed);
            // A different status ends this path's run, since the outputs of fits that ended
            // differently cannot be compared.
            ASSERT_EQ(got.status, want.status) << what;
            EXPECT_TRUE(sameBits(got.result, want.result)) << what;
            EXPECT_TRUE(sameBits(got.model, want.model)) << what;
            EXPECT_TRUE(sameBits(got.data, want.data)) << what;
            if (want.status == MAG_OK) ++fitted;
        }
        EXPECT_GE(fitted, 30) << path;  // the comparison covers the whole fit, not only its exits
    });
}

}  // namespace
