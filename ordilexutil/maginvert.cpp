/*
 * Fits a uniformly magnetised sphere to total-field readings in stages, with MagDipoleInvert
 * driving them in a fixed order. The background is estimated from the outer readings and
 * subtracted in place, and the extremes that remain give a start model. Damped least-squares steps
 * then fit position and magnetisation angles to the shape of the anomaly at a fixed radius, and a
 * separate line search finds the radius from its amplitude. The steps and the search share one
 * MAG_FIT_STATE, which must be opened first and whose reference norm is set by the step with
 * counter 0. A nonzero status from any stage ends the inversion.
 */
#include "ordilexutil/maginvert.h"

#include <cmath>

#include "ordilexutil/magdipole.h"
#include "physics/lu_decompose.h"
#include "physics/offset_array.h"

namespace {

constexpr int32_t kParams = 5;       // X, Y, Z, inc, dec
constexpr double kDerivStep = 0.1;   // finite-difference step of every parameter (m, degrees)
constexpr int32_t kMaxTrials = 50;   // damping trials of one step: 0 .. 50
constexpr int32_t kMaxSteps = 15;    // damped steps of one fit: 0 .. 15
constexpr double kMaxShift = 15.0;   // largest move of X, Y or Z from the start model (m)
constexpr double kSizeStep = 0.01;   // radius step of the size search (m)
// With steps of 0.01 m the search covers about 50 m of radius before it gives up.
constexpr int32_t kMaxSizeSteps = 5000;
constexpr double kStrongField = 20000.0;  // a background this large is the total field (nT)

// A double offset vector released on every way out of the scope that holds it.
struct ScopedVector {
    double* v = nullptr;
    int32_t low = 0, high = 0;
    ScopedVector(int32_t lo, int32_t hi, int16_t& status)
        : v(AllocDoubleVector(lo, hi, status)), low(lo), high(hi) {}
    ~ScopedVector() { FreeDoubleVector(v, low, high); }
    // A copy would release the same vector a second time, so the holder cannot be copied.
    ScopedVector(const ScopedVector&) = delete;
    ScopedVector& operator=(const ScopedVector&) = delete;
};

// Closes a fit state on every way out of MagDipoleInvert.
struct ScopedFitState {
    MAG_FIT_STATE s{};
    ~ScopedFitState() { MagCloseFitState(&s); }
};

double mean(const double* v, int32_t n) {
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) sum += v[k];
    return sum / n;
}

double norm(const double* v, int32_t n) {
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) sum += v[k] * v[k];
    return std::sqrt(sum);
}

// Model at P with radius a into out, not rescaled.
int32_t modelAt(const MAG_FIT_STATE* s, const double P[5], double a, double* out) {
    int32_t status = MAG_OK;
    MagDipoleAnomaly(P[0], P[1], P[2], a, P[3], P[4], s->x, s->y, s->z, s->F, s->I, s->D, out,
                     s->n, &status);
    return status;
}

// Scales out to the fit's reference norm; a model of norm 0 stays as it is.
void rescale(const MAG_FIT_STATE* s, double* out) {
    // Scaling takes the amplitude out of the comparison, so the misfit depends on the shape of the
    // anomaly alone. A reference norm of 5 and a model norm of 2 give a factor of 2.5.
    const double len = norm(out, s->n);
    if (len == 0.0) return;
    const double factor = s->refNorm / len;
    for (int32_t k = 0; k < s->n; ++k) out[k] *= factor;
}

int32_t rescaledModelAt(const MAG_FIT_STATE* s, const double P[5], double a, double* out) {
    const int32_t status = modelAt(s, P, a, out);
    if (status == MAG_OK) rescale(s, out);
    return status;
}

// Weighted sum of squared residuals divided by the degrees of freedom `dof`.
double chiSquare(const MAG_FIT_STATE* s, const double* model, int32_t dof) {
    double sum = 0.0;
    for (int32_t k = 0; k < s->n; ++k) {
        const double r = s->data[k] - model[k];
        sum += r * r * s->weight;
    }
    // The damped steps pass n - 5 and the size search n - 1, so chi values of the two stages are
    // not comparable.
    return sum / dof;
}

// Inverse of the damped matrix (1..5) by LU decomposition and back-substitution of the unit
// vectors. A row of zeros is status 7 here rather than the library's fatal report, so it is
// checked before the decomposition.
int32_t invertDamped(MAG_FIT_STATE* s) {
    double** a = s->damped;
    for (int32_t i = 1; i <= kParams; ++i) {
        double big = 0.0;
        for (int32_t j = 1; j <= kParams; ++j) big = std::fmax(big, std::fabs(a[i][j]));
        if (big == 0.0) return MAG_SINGULAR;
    }
    double parity = 1.0;
    // The decomposition overwrites the matrix with its factors and fills index with the row
    // exchanges. The caller therefore has to build the damped matrix anew before another
    // inversion.
    LuDecompose(a, kParams, s->index, parity);
    // Back-substitution divides by these diagonal elements, so a zero one has to be caught first.
    for (int32_t i = 1; i <= kParams; ++i)
        if (a[i][i] == 0.0) return MAG_DEGENERATE;

    double* b = s->column;
    for (int32_t col = 1; col <= kParams; ++col) {
        for (int32_t i = 1; i <= kParams; ++i) b[i] = (i == col) ? 1.0 : 0.0;
        // Forward substitution, replaying the row exchanges on the unit vector as it goes. The
        // lower factor has a unit diagonal, so nothing is divided here.
        for (int32_t i = 1; i <= kParams; ++i) {
            const int32_t ip = s->index[i];
            double sum = b[ip];
            b[ip] = b[i];
            for (int32_t j = 1; j < i; ++j) sum -= a[i][j] * b[j];
            b[i] = sum;
        }
        for (int32_t i = kParams; i >= 1; --i) {
            double sum = b[i];
            for (int32_t j = i + 1; j <= kParams; ++j) sum -= a[i][j] * b[j];
            b[i] = sum / a[i][i];
        }
        for (int32_t i = 1; i <= kParams; ++i) s->inverse[i][col] = b[i];
    }
    return MAG_OK;
}

// Limits the position and leaves the angles alone. A move of exactly 15 m still passes.
bool tooFar(const double P[5], const double start[5]) {
    for (int32_t k = 0; k < 3; ++k)
        if (std::fabs(P[k] - start[k]) > kMaxShift) return true;
    return false;
}

void copyParams(double to[5], const double from[5]) {
    for (int32_t k = 0; k < kParams; ++k) to[k] = from[k];
}

}  // namespace

// The centre is the mean position weighted by the absolute readings. The outermost reading of each
// occupied sector around it is a background sample; their mean is the background and their
// standard deviation is sigma. The background is taken off data[] even when the result is
// MAG_NO_ANOMALY, while the earlier error returns leave data[] as it was.
int32_t MagBackgroundAndType(double* data, const double* x, const double* y, const double* z,
                             int32_t n, MAG_ANOMALY* out) {
    *out = MAG_ANOMALY{};
    double sum = 0.0, sx = 0.0, sy = 0.0, sz = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const double w = std::fabs(data[k]);
        sum += w;
        sx += w * x[k];
        sy += w * y[k];
        sz += w * z[k];
    }
    // All readings are zero, so there are no weights to divide by.
    if (sum == 0.0) return MAG_DEGENERATE;
    const double cx = sx / sum, cy = sy / sum, cz = sz / sum;

    // Sectors of width w degrees around the centre; m = 1 + trunc(1.5 sqrt(n)) of them.
    const double width = 360.0 / (1.5 * std::sqrt(double(n)));
    // For 16 readings the width is 60 degrees and m is 7: six full sectors, and one more for an
    // angle that comes out as exactly 360.
    const int32_t m = 1 - int32_t(std::trunc(-360.0 / width));
    int16_t allocStatus = 0;
    ScopedVector dist(0, m, allocStatus);
    if (allocStatus) return MAG_NO_MEMORY;
    ScopedVector value(0, m, allocStatus);
    if (allocStatus) return MAG_NO_MEMORY;
    for (int32_t j = 0; j <= m; ++j) {
        // Distance -1 marks an empty sector. Real distances are 0 or more, so even a reading at
        // the centre itself replaces it.
        dist.v[j] = -1.0;
        value.v[j] = -99999.0;
    }

    // Each sector keeps the reading farthest from the centre: the one least touched by the
    // anomaly, taken as a sample of the background.
    for (int32_t k = 0; k < n; ++k) {
        const double dx = cx - x[k], dy = cy - y[k], dz = cz - z[k];
        double theta = dx == 0.0 ? 90.0 : std::atan2(dy, dx) * MAG_DEG_PER_RAD;
        // Brings the angle from -180..180 to 0..360: with 60 degree sectors, -90 becomes 270 and
        // falls in sector 4.
        if (theta < 0.0) theta += 360.0;
        theta = std::fmin(std::fmax(theta, 0.0), 360.0);
        int32_t j = int32_t(theta / width);
        if (j > m - 1) j = m - 1;
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The strict comparison keeps the first of several readings at the same distance.
        if (r > dist.v[j]) {
            dist.v[j] = r;
            value.v[j] = data[k];
        }
    }

    int32_t count = 0;
    double total = 0.0;
    for (int32_t j = 0; j < m; ++j) {
        if (dist.v[j] == -1.0) continue;
        ++count;
        total += value.v[j];
    }
    // Samples from fewer than four directions are not accepted as a background.
    if (count < 4) return MAG_TOO_FEW;
    const double b = total / count;
    double var = 0.0;
    for (int32_t j = 0; j < m; ++j)
        if (dist.v[j] != -1.0) var += (value.v[j] - b) * (value.v[j] - b);
    var /= count;
    out->background = b;
    // Equal samples give a sigma of 0, which would make the weight 1 / sigma^2 in MagOpenFitState
    // infinite.
    if (var <= 0.0) {
        out->sigma = 0.0;
        return MAG_NO_VARIANCE;
    }
    const double sigma = std::sqrt(var);
    out->sigma = sigma;

    for (int32_t k = 0; k < n; ++k) {
        data[k] -= b;
        if (data[k] > out->vMax) {
            out->vMax = data[k];
            out->iMax = k;
        } else if (data[k] < out->vMin) {
            out->vMin = data[k];
            out->iMin = k;
        }
    }
    // An extreme counts when it lies more than three sigma from the background. With sigma 2, a
    // high of 10 and a low of -3 give type 1, because 10 is above 6 but -3 is not below -6.
    const bool high = out->vMax > 3.0 * sigma, low = out->vMin < -3.0 * sigma;
    out->type = high && low ? 2 : high ? 1 : low ? -1 : 0;
    return out->type == 0 ? MAG_NO_ANOMALY : MAG_OK;
}

// Takes the reading whose value is nearest to half the peak, out of all readings, and uses twice
// its horizontal distance from the peak as the depth, added to the mean of z. Working with the
// ratio to the peak lets the same code serve a low: -10 against a peak of -20 is also 0.5.
int32_t MagHalfWidthDepth(const double* data, const double* x, const double* y, const double* z,
                          int32_t n, int32_t peak, double* Z) {
    const double dp = data[peak];
    if (dp == 0.0) return MAG_DEGENERATE;
    int32_t half = 0;
    double best = std::fabs(data[0] / dp - 0.5);
    for (int32_t j = 1; j < n; ++j) {
        const double off = std::fabs(data[j] / dp - 0.5);
        if (off < best) {
            best = off;
            half = j;
        }
    }
    const double dx = x[half] - x[peak], dy = y[half] - y[peak];
    *Z = 2.0 * std::sqrt(dx * dx + dy * dy) + mean(z, n);
    return MAG_OK;
}

// Picks a start inclination from the ratio of high to low in percent, where vmin is expected to be
// negative. The more the high outweighs the low, the steeper downwards the result: 50 and -50 give
// k = -100 and 10 degrees, 200 and -50 give k = -400 and 80 degrees.
int32_t MagStartInclination(double vmax, double vmin, double* inc) {
    if (vmin == 0.0) return MAG_DEGENERATE;
    const double k = std::trunc(100.0 * vmax / vmin);
    *inc = k > -5.0 ? -80.0 : k > -20.0 ? -50.0 : k > -60.0 ? -20.0 : k > -120.0 ? 10.0
         : k > -400.0 ? 40.0 : 80.0;
    return MAG_OK;
}

// A single high or low puts the source beneath that extreme, with its depth from the half width. A
// high and low pair puts it midway between the two, with their separation as the depth and their
// ratio as the source of the inclination. Expects data with the background removed and the
// extremes MagBackgroundAndType found.
int32_t MagStartModel(const double* data, const double* x, const double* y, const double* z,
                      int32_t n, const MAG_ANOMALY& anomaly, float I, double start[5]) {
    const double s = I < 0.0f ? -1.0 : 1.0;  // hemisphere of the field
    const int32_t hi = anomaly.iMax, lo = anomaly.iMin;
    switch (anomaly.type) {
    case 1:
    case -1: {
        const int32_t peak = anomaly.type == 1 ? hi : lo;
        start[0] = x[peak];
        start[1] = y[peak];
        const int32_t status = MagHalfWidthDepth(data, x, y, z, n, peak, &start[2]);
        if (status) return status;
        // The type carries the sign: in a field pointing down a high starts at 80 degrees and a
        // low at -80, and a field pointing up swaps them.
        start[3] = 80.0 * s * anomaly.type;
        start[4] = 0.0;
        return MAG_OK;
    }
    case 2: {
        start[0] = (x[hi] + x[lo]) / 2.0;
        start[1] = (y[hi] + y[lo]) / 2.0;
        const double dx = x[lo] - x[hi], dy = y[lo] - y[hi];
        start[2] = std::sqrt(dx * dx + dy * dy) + mean(z, n);
        double inc = 0.0;
        const int32_t status = MagStartInclination(anomaly.vMax, anomaly.vMin, &inc);
        if (status) return status;
        start[3] = s * inc;
        // The magnetisation points from the high towards the low (north of the equator).
        start[4] = (s * dx == 0.0) ? 90.0 : std::atan2(s * dy, s * dx) * MAG_DEG_PER_RAD;
        return MAG_OK;
    }
    default:
        return MAG_NO_ANOMALY;
    }
}

// Keeps the caller's pointers without copying, so the arrays must outlive the state, and sigma
// must not be 0. When an allocation fails the state is closed here before the return.
int32_t MagOpenFitState(MAG_FIT_STATE* s, const double* data, const double* x, const double* y,
                        const double* z, int32_t n, float F, float I, float D, double sigma) {
    *s = MAG_FIT_STATE{};
    s->data = data;
    s->x = x;
    s->y = y;
    s->z = z;
    s->n = n;
    s->F = F;
    s->I = I;
    s->D = D;
    // One weight serves all readings: a sigma of 2 nT gives 0.25.
    s->weight = 1.0 / (sigma * sigma);
    int16_t st[9] = {};
    s->model = AllocDoubleVector(0, n - 1, st[0]);
    s->plus = AllocDoubleVector(0, n - 1, st[1]);
    s->minus = AllocDoubleVector(0, n - 1, st[2]);
    s->trial = AllocDoubleVector(0, n - 1, st[3]);
    s->jac = AllocDoubleMatrix(0, kParams - 1, 0, n - 1, st[4]);
    // The matrices, the column and the index used for the inversion count from 1, unlike the
    // parameters and the Jacobian, which count from 0. This is why the code that fills them adds
    // 1.
    s->damped = AllocDoubleMatrix(1, kParams, 1, kParams, st[5]);
    s->inverse = AllocDoubleMatrix(1, kParams, 1, kParams, st[6]);
    s->column = AllocDoubleVector(1, kParams, st[7]);
    s->index = AllocIntVector(1, kParams, st[8]);
    for (int16_t v : st) {
        if (v) {
            MagCloseFitState(s);
            return MAG_NO_MEMORY;
        }
    }
    return MAG_OK;
}

// The bounds have to match those of MagOpenFitState, and n is read from the state, so it must not
// change in between.
void MagCloseFitState(MAG_FIT_STATE* s) {
    const int32_t n = s->n;
    FreeDoubleVector(s->model, 0, n - 1);
    FreeDoubleVector(s->plus, 0, n - 1);
    FreeDoubleVector(s->minus, 0, n - 1);
    FreeDoubleVector(s->trial, 0, n - 1);
    FreeDoubleMatrix(s->jac, 0, kParams - 1, 0, n - 1);
    FreeDoubleMatrix(s->damped, 1, kParams, 1, kParams);
    FreeDoubleMatrix(s->inverse, 1, kParams, 1, kParams);
    FreeDoubleVector(s->column, 1, kParams);
    FreeIntVector(s->index, 1);
    // After a failed open the state is closed a second time by its ScopedFitState; cleared
    // pointers keep that call from releasing the same memory again.
    s->model = s->plus = s->minus = s->trial = s->column = nullptr;
    s->jac = s->damped = s->inverse = nullptr;
    s->index = nullptr;
}

// One Levenberg-Marquardt step. It linearises the rescaled model around P, then tries shifts with
// growing damping until one does not worsen chi-square. P and chi2 change when a trial is
// accepted; lambda also changes with refused trials, and its value carries over into the next
// step.
int32_t MagLevenbergStep(MAG_FIT_STATE* s, double P[5], int32_t counter, double a0,
                         double* lambda, double* chi2) {
    const int32_t n = s->n;
    const double w = s->weight;
    int32_t status = modelAt(s, P, a0, s->model);
    if (status) return status;
    // The reference norm comes from the start model and stays fixed, so chi values of successive
    // steps can be compared.
    if (counter == 0) s->refNorm = norm(s->model, n);
    rescale(s, s->model);
    const double* M = s->model;

    double beta[kParams] = {};
    for (int32_t k = 0; k < kParams; ++k) {
        double Pk[kParams];
        copyParams(Pk, P);
        Pk[k] = P[k] + kDerivStep;
        if ((status = rescaledModelAt(s, Pk, a0, s->plus))) return status;
        Pk[k] = P[k] - kDerivStep;
        if ((status = rescaledModelAt(s, Pk, a0, s->minus))) return status;
        double* J = s->jac[k];
        for (int32_t i = 0; i < n; ++i) {
            // Central difference over 0.2 m or 0.2 degrees. Both models are rescaled, so the
            // derivative describes a change of shape.
            J[i] = (s->plus[i] - s->minus[i]) / (2.0 * kDerivStep);
            beta[k] += w * (s->data[i] - M[i]) * J[i];
        }
    }

    double alpha[kParams][kParams] = {};
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < kParams; ++j) {
            const double wj = w * s->jac[j][i];
            for (int32_t k = 0; k <= j; ++k) {
                // Just the lower triangle is summed; the upper one is mirrored from it afterwards.
                alpha[j][k] += wj * s->jac[k][i];
                if (alpha[j][k] == 0.0) return MAG_DEGENERATE;
            }
        }
    }
    for (int32_t j = 0; j < kParams; ++j)
        for (int32_t k = j + 1; k < kParams; ++k) alpha[j][k] = alpha[k][j];

    const double chi0 = chiSquare(s, M, n - kParams);
    for (int32_t trial = 0;; ++trial) {
        if (trial > kMaxTrials) return MAG_NO_IMPROVEMENT;
        for (int32_t j = 0; j < kParams; ++j) {
            for (int32_t k = 0; k < kParams; ++k) {
                if (j == k) {
                    // The matrix is scaled to a unit diagonal, which puts metres and degrees on an
                    // equal footing, and lambda is added there. A large lambda makes the diagonal
                    // dominate and the shift short.
                    s->damped[j + 1][k + 1] = 1.0 + *lambda;
                    continue;
                }
                const double prod = alpha[j][j] * alpha[k][k];
                if (prod < 0.0) return MAG_NEGATIVE;
                s->damped[j + 1][k + 1] = alpha[j][k] / std::sqrt(prod);
            }
        }
        if ((status = invertDamped(s))) return status;
        double T[kParams];
        for (int32_t k = 0; k < kParams; ++k) {
            // Solves for the shift and undoes the diagonal scaling, so it is again in metres and
            // degrees.
            double shift = 0.0;
            for (int32_t j = 0; j < kParams; ++j)
                shift += s->inverse[k + 1][j + 1] * beta[j] / std::sqrt(alpha[k][k] * alpha[j][j]);
            T[k] = P[k] + shift;
        }
        if ((status = rescaledModelAt(s, T, a0, s->trial))) return status;
        const double chiT = chiSquare(s, s->trial, n - kParams);
        // An equal chi is accepted too. A chi that is not a number fails the comparison and leads
        // to more damping. Starting at lambda 0.001, one refusal raises it to 0.01, and acceptance
        // of the next trial leaves 0.001.
        if (chi0 - chiT >= 0.0) {
            copyParams(P, T);
            *lambda *= 0.1;
            *chi2 = chiT;
            return MAG_OK;
        }
        *lambda *= 10.0;
    }
}

// Walks the radius downhill in steps of h until chi stops falling, then refines it with a
// parabola. The model is not rescaled here, because its amplitude is what determines the radius.
// The state's model buffer serves as scratch space, and chi2 receives the lowest chi computed on
// the walk, not the one at the refined radius.
int32_t MagSizeSearch(MAG_FIT_STATE* s, const double P[5], double h, double* a, double* chi2) {
    const int32_t dof = s->n - 1;
    double r = *a;
    int32_t status = MAG_OK;
    auto chiAt = [&](double radius, double* f) {
        status = modelAt(s, P, radius, s->model);
        if (status == MAG_OK) *f = chiSquare(s, s->model, dof);
        return status;
    };
    double f0 = 0.0, f1 = 0.0;
    if (chiAt(r, &f0)) return status;
    r += h;
    if (chiAt(r, &f1)) return status;
    double older = f0, previous = f1;
    if (f0 < f1) {  // downhill is the other way
        // Turning round brings r back to the start radius and makes the point beyond it the older
        // one. From 1.00 with h = 0.01 the next radius tried is 0.99.
        h = -h;
        r += h;
        older = f1;
        previous = f0;
    }
    double f = 0.0;
    for (int32_t steps = 1;; ++steps) {
        if (steps > kMaxSizeSteps) return MAG_SIZE_SEARCH_LIMIT;
        r += h;
        if (chiAt(r, &f)) return status;
        if (!(f < previous)) break;
        older = previous;
        previous = f;
    }
    // Equal values would make the divisor below zero.
    if (f == previous) return MAG_DEGENERATE;
    // The three points lie at r - 2h, r - h and r. Chi values of 4, 1 and 4 give t = 2 and a way
    // back of exactly h, to the middle point; 3, 1 and 2 give t = 3 and 0.83 h.
    const double t = (older - previous) / (f - previous) + 1.0;
    if (t == 0.0) return MAG_DEGENERATE;
    r -= (1.0 / t + 0.5) * h;  // vertex of the parabola through the last three points
    *a = std::fabs(r);
    *chi2 = previous;
    return MAG_OK;
}

// On success result holds X, Y, Z, inc, dec, radius and coherence, and model includes the
// background. The caller's data has the background removed and does not get it back, so a caller
// that needs the readings must pass a copy.
int32_t MagDipoleInvert(double* data, const double* x, const double* y, const double* z,
                        int32_t n, double I, double D, double F, double result[7],
                        double* model) {
    // This minimum also keeps the degrees of freedom n - 5 positive.
    if (n < 16) return MAG_TOO_FEW;
    const float fieldI = float(I), fieldD = float(D), fieldF = float(F);

    MAG_ANOMALY anomaly;
    int32_t status = MagBackgroundAndType(data, x, y, z, n, &anomaly);
    if (status) return status;
    // Over a strong background the readings are the total field itself, the better strength.
    const float used = anomaly.background < kStrongField ? fieldF : float(anomaly.background);

    double start[kParams];
    if ((status = MagStartModel(data, x, y, z, n, anomaly, fieldI, start))) return status;

    // Radius scale: a^3 F / Z^3 ~ the peak anomaly.
    double peak = 0.0;
    for (int32_t k = 0; k < n; ++k) peak = std::fmax(peak, std::fabs(data[k]));
    if (used == 0.0f) return MAG_DEGENERATE;
    // A peak of 50 nT in a field of 50000 nT gives g = 0.1, so a start depth of 3 m gives a radius
    // of 0.3 m. The damped steps keep this radius, as the rescaling takes out its effect on the
    // amplitude.
    const double g = std::pow(std::fabs(peak / used), 0.3333333);
    const double a0 = g * start[2];

    // Declared before the open, so that each return below releases the work arrays.
    ScopedFitState fit;
    if ((status = MagOpenFitState(&fit.s, data, x, y, z, n, used, fieldI, fieldD, anomaly.sigma)))
        return status;
    double P[kParams], previous[kParams];
    copyParams(P, start);
    copyParams(previous, start);
    // The huge first chi puts the first ratio close to 1 for an ordinary misfit, so the loop does
    // not stop after one step.
    double lambda = 0.001, previousChi = 99999999.0, chi = 0.0;
    for (int32_t counter = 0;; ++counter) {
        if (counter > kMaxSteps) return MAG_NO_CONVERGENCE;
        if ((status = MagLevenbergStep(&fit.s, P, counter, a0, &lambda, &chi))) return status;
        // An angle that has run beyond a full turn goes back to its start value instead of being
        // wrapped.
        if (P[3] < -360.0 || P[3] > 360.0) P[3] = start[3];
        if (P[4] < -360.0 || P[4] > 360.0) P[4] = start[4];
        if (tooFar(P, start)) return MAG_TOO_FAR;
        // The floor keeps damping within reach: from 1e-8, eight refused trials bring lambda back
        // to 1.
        if (lambda < 1e-8) lambda = 1e-8;
        const double ratio = 1.0 - chi / previousChi;
        // Stops when chi falls by less than one percent: from 100 to 99.5 is a ratio of 0.005 and
        // ends the loop, from 100 to 90 is 0.1 and continues.
        if (ratio >= 0.0 && ratio < 0.01) break;
        // A step does not accept a rise over its own starting chi, but resetting an angle can
        // raise that starting chi. The parameters of the step before are then restored.
        if (ratio < 0.0) {
            copyParams(P, previous);
            break;
        }
        copyParams(previous, P);
        previousChi = chi;
    }
    if (tooFar(P, start)) return MAG_TOO_FAR;

    // The same scale as for a0, now with the fitted depth, is where the size search starts.
    double a = P[2] * g;
    if ((status = MagSizeSearch(&fit.s, P, kSizeStep, &a, &chi))) return status;

    for (int32_t k = 0; k < kParams; ++k) result[k] = P[k];
    result[5] = a;
    // Computed afresh at the final radius, since the state's buffers hold trial models.
    MagDipoleAnomaly(P[0], P[1], P[2], a, P[3], P[4], x, y, z, used, fieldI, fieldD, model, n,
                     &status);
    if (status) return status;

    // Coherence: squared correlation of the mean-removed data and model.
    const double dm = mean(data, n), mm = mean(model, n);
    double sdd = 0.0, smm = 0.0, sdm = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const double dd = data[k] - dm, md = model[k] - mm;
        sdd += dd * dd;
        smm += md * md;
        sdm += dd * md;
    }
    double coherence = 0.0;
    // Constant data or a constant model has no correlation, and the coherence stays 0.
    if (sdd != 0.0 && smm != 0.0) {
        const double r = sdm / (std::sqrt(sdd) * std::sqrt(smm));
        // Squaring drops the sign: a correlation of -0.9 also gives 0.81.
        coherence = r * r;
    }
    result[6] = coherence;

    for (int32_t k = 0; k < n; ++k) model[k] += anomaly.background;
    return MAG_OK;
}
