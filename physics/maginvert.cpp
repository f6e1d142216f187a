#include "physics/maginvert.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "host/stack.h"
#include "physics/lu_decompose.h"
#include "physics/magdipole.h"
#include "physics/magrefine.h"
#include "physics/offset_array.h"

namespace {

constexpr const char* kModule = "ordilexutil";
constexpr int32_t kParams = 5;      // X, Y, Z, inc, dec
constexpr double kDerivStep = 0.1;  // finite-difference step of every parameter (m, degrees)
constexpr int32_t kMaxTrials = 50;  // damping trials of one step: 0 .. 50
constexpr int32_t kMaxSteps = 15;   // damped steps of one fit: 0 .. 15
constexpr double kMaxShift = 15.0;  // largest move of X, Y or Z from the start model (m)
constexpr double kSizeStep = 0.01;  // radius step of the size search (m)
constexpr int32_t kMaxSizeSteps = 5000;
constexpr double kStrongField = 20000.0;  // a background this large is the total field (nT)
constexpr int32_t kPolishSteps = 50;      // most steps of the final polish
// Work arrays of the final polish beyond those of the fit state: the derivatives by six
// parameters and the level, the model and the residuals.
constexpr int32_t kPolishArrays = 9;

// A double offset vector released on every way out of the scope that holds it.
struct ScopedVector {
    double* v = nullptr;
    int32_t low = 0, high = 0;
    ScopedVector(int32_t lo, int32_t hi, int16_t& status)
        : v(AllocDoubleVector(lo, hi, status)), low(lo), high(hi) {}
    ~ScopedVector() { FreeDoubleVector(v, low, high); }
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

// Factor that scales a model of squared norm sumSquares to the fit's reference norm; 1 (the
// model unchanged) for a model of norm 0.
double scale_factor(const MAG_FIT_STATE* s, double sumSquares) {
    const double len = std::sqrt(sumSquares);
    return len == 0.0 ? 1.0 : s->refNorm / len;
}

// Inverse of the damped matrix a (1..5) into inverse (1..5) by LU decomposition and
// back-substitution of the unit vectors. A row of zeros is status 7 here rather than the
// library's fatal report, so it is checked before the decomposition.
int32_t invert_damped(double a[6][6], double inverse[6][6]) {
    double* rows[6];
    for (int32_t i = 0; i < 6; ++i) rows[i] = a[i];
    for (int32_t i = 1; i <= kParams; ++i) {
        double big = 0.0;
        for (int32_t j = 1; j <= kParams; ++j) big = std::fmax(big, std::fabs(a[i][j]));
        if (big == 0.0) return MAG_SINGULAR;
    }
    int32_t index[6];
    double parity = 1.0;
    LuDecompose(rows, kParams, index, parity);
    for (int32_t i = 1; i <= kParams; ++i)
        if (a[i][i] == 0.0) return MAG_DEGENERATE;

    double b[6];
    for (int32_t col = 1; col <= kParams; ++col) {
        for (int32_t i = 1; i <= kParams; ++i) b[i] = (i == col) ? 1.0 : 0.0;
        for (int32_t i = 1; i <= kParams; ++i) {
            const int32_t ip = index[i];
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
        for (int32_t i = 1; i <= kParams; ++i) inverse[i][col] = b[i];
    }
    return MAG_OK;
}

bool too_far(const double P[5], const double start[5]) {
    for (int32_t k = 0; k < 3; ++k)
        if (std::fabs(P[k] - start[k]) > kMaxShift) return true;
    return false;
}

void copy_params(double* to, const double* from, int32_t count = kParams) {
    for (int32_t k = 0; k < count; ++k) to[k] = from[k];
}

bool same_params(const double* a, const double* b, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

// Makes the state's base geometry that of P's centre, kept from the last accepted trial when
// that had the same centre. A fresh geometry is made with a model at (P, a) in `trial`, which
// only the geometry is taken from.
void base_geometry(MAG_FIT_STATE* s, const double P[5], double a) {
    if (s->baseValid && same_params(s->baseAt, P, 3)) return;
    MagModelAtCentre(P, a, P[3], P[4], s->field, s->x, s->y, s->z, s->n, s->trial, &s->base);
    copy_params(s->baseAt, P, 3);
    s->baseValid = true;
}

// The |data|-weighted centre of the readings; false when the data sum to zero magnitude.
bool weighted_centre(const double* data, const double* x, const double* y, const double* z,
                     int32_t n, double c[3]) {
    double sum = 0.0, sx = 0.0, sy = 0.0, sz = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const double w = std::fabs(data[k]);
        sum += w;
        sx += w * x[k];
        sy += w * y[k];
        sz += w * z[k];
    }
    if (sum == 0.0) return false;
    c[0] = sx / sum;
    c[1] = sy / sum;
    c[2] = sz / sum;
    return true;
}

// Each sector keeps the reading farthest from the centre c: the one least touched by the
// anomaly, taken as a sample of the background. dist and value hold m entries.
void farthest_by_sector(const double* data, const double* x, const double* y, const double* z,
                        int32_t n, const double c[3], double width, int32_t m, double* dist,
                        double* value) {
    constexpr int32_t kBlock = 256;
    int32_t sector[kBlock];
    double r[kBlock];
    for (int32_t k0 = 0; k0 < n; k0 += kBlock) {
        const int32_t count = n - k0 < kBlock ? n - k0 : kBlock;
        MagSectors(c, x + k0, y + k0, z + k0, count, width, m, sector, r);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t j = sector[i];
            const bool farther = r[i] > dist[j];
            dist[j] = farther ? r[i] : dist[j];
            value[j] = farther ? data[k0 + i] : value[j];
        }
    }
}

// The work space of the fits of one thread, kept from one fit to the next: fits come in long
// runs (every target of a survey), and a block made afresh for a large window is handed back to
// the system and faulted in again each time. It grows to the largest window fitted and is freed
// when the thread ends.
struct ThreadBlock {
    double* p = nullptr;
    size_t size = 0;
    ~ThreadBlock() { std::free(p); }
    double* get(size_t want) {
        if (want > size) {
            std::free(p);
            p = static_cast<double*>(std::malloc(want * sizeof(double)));
            size = p ? want : 0;
        }
        return p;
    }
};
thread_local ThreadBlock tBlock;
// Damped steps of the last MagDipoleInvert on this thread (lMagFitLastIterations).
thread_local int32_t tLastSteps = 0;

// The final polish of a converged fit: centre, moment and a level fitted together to the
// background-corrected readings by MagRefineSpheres, from the result (P, *a). Kept when it lowers
// the misfit and stays within 15 m of the start model; otherwise P, *a and *level stay as they
// are (0 for the level), and the fit is that of the damped steps and the size search.
void polish(const MAG_FIT_STATE& s, const double start[5], double P[5], double* a, double* level,
            double* work) {
    *level = 0.0;
    MAG_SPHERE sphere = MagSphereFromAngles(P[0], P[1], P[2], P[3], P[4], *a);
    double fitted = 0.0;
    MAG_REFINE_RESULT r;
    if (MagRefineSpheres(s.data, s.x, s.y, s.z, s.n, s.field, 1, &sphere, &fitted, true,
                         kPolishSteps, work, &r) != MAG_OK ||
        !(r.misfit < r.startMisfit))
        return;
    double Q[5] = {sphere.X, sphere.Y, sphere.Z, 0.0, 0.0}, radius = 0.0;
    if (!MagSphereToAngles(sphere, &Q[3], &Q[4], &radius) || too_far(Q, start) ||
        !std::isfinite(Q[2]))
        return;
    copy_params(P, Q);
    *a = radius;
    *level = fitted;
}

}  // namespace

int32_t MagBackgroundAndType(double* data, const double* x, const double* y, const double* z,
                             int32_t n, MAG_ANOMALY* out) {
    STACK_FRAME("MagBackgroundAndType", kModule);
    *out = MAG_ANOMALY{};
    double c[3];
    if (!weighted_centre(data, x, y, z, n, c)) return MAG_DEGENERATE;

    // Sectors of width w degrees around the centre; m = 1 + trunc(1.5 sqrt(n)) of them.
    const double width = 360.0 / (1.5 * std::sqrt(double(n)));
    const int32_t m = 1 - int32_t(std::trunc(-360.0 / width));
    int16_t allocStatus = 0;
    ScopedVector dist(0, m, allocStatus);
    if (allocStatus) return MAG_NO_MEMORY;
    ScopedVector value(0, m, allocStatus);
    if (allocStatus) return MAG_NO_MEMORY;
    for (int32_t j = 0; j <= m; ++j) {
        dist.v[j] = -1.0;
        value.v[j] = -99999.0;
    }

    farthest_by_sector(data, x, y, z, n, c, width, m, dist.v, value.v);

    int32_t count = 0;
    double total = 0.0;
    for (int32_t j = 0; j < m; ++j) {
        if (dist.v[j] == -1.0) continue;
        ++count;
        total += value.v[j];
    }
    if (count < 4) return MAG_TOO_FEW;
    const double b = total / count;
    double var = 0.0;
    for (int32_t j = 0; j < m; ++j)
        if (dist.v[j] != -1.0) var += (value.v[j] - b) * (value.v[j] - b);
    var /= count;
    out->background = b;
    if (var <= 0.0) {
        out->sigma = 0.0;
        return MAG_NO_VARIANCE;
    }
    const double sigma = std::sqrt(var);
    out->sigma = sigma;

    double vMax = 0.0, vMin = 0.0;
    int32_t iMax = 0, iMin = 0;
    for (int32_t k = 0; k < n; ++k) {
        const double v = data[k] - b;
        data[k] = v;
        if (v > vMax) {
            vMax = v;
            iMax = k;
        } else if (v < vMin) {
            vMin = v;
            iMin = k;
        }
    }
    out->vMax = vMax;
    out->vMin = vMin;
    out->iMax = iMax;
    out->iMin = iMin;
    const bool high = vMax > 3.0 * sigma, low = vMin < -3.0 * sigma;
    out->type = high && low ? 2 : high ? 1 : low ? -1 : 0;
    return out->type == 0 ? MAG_NO_ANOMALY : MAG_OK;
}

int32_t MagHalfWidthDepth(const double* data, const double* x, const double* y, const double* z,
                          int32_t n, int32_t peak, double* Z) {
    STACK_FRAME("MagHalfWidthDepth", kModule);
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

int32_t MagStartInclination(double vmax, double vmin, double* inc) {
    STACK_FRAME("MagStartInclination", kModule);
    if (vmin == 0.0) return MAG_DEGENERATE;
    const double k = std::trunc(100.0 * vmax / vmin);
    *inc = k > -5.0     ? -80.0
           : k > -20.0  ? -50.0
           : k > -60.0  ? -20.0
           : k > -120.0 ? 10.0
           : k > -400.0 ? 40.0
                        : 80.0;
    return MAG_OK;
}

int32_t MagStartModel(const double* data, const double* x, const double* y, const double* z,
                      int32_t n, const MAG_ANOMALY& anomaly, float I, double start[5]) {
    STACK_FRAME("MagStartModel", kModule);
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
    default: return MAG_NO_ANOMALY;
    }
}

int32_t MagOpenFitState(MAG_FIT_STATE* s, const double* data, const double* x, const double* y,
                        const double* z, int32_t n, float F, float I, float D, double sigma,
                        double* work) {
    *s = MAG_FIT_STATE{};
    s->data = data;
    s->x = x;
    s->y = y;
    s->z = z;
    s->n = n;
    s->F = F;
    s->I = I;
    s->D = D;
    s->field = MagEarthField(F, I, D);
    s->weight = 1.0 / (sigma * sigma);
    const int64_t count = int64_t(MAG_FIT_STATE_ARRAYS) * n;
    if (n <= 0) return MAG_NO_MEMORY;
    if (!work) {
        if (count > INT32_MAX) return MAG_NO_MEMORY;
        int16_t status = 0;
        work = AllocDoubleVector(0, int32_t(count - 1), status);
        if (status) return MAG_NO_MEMORY;
        s->ownsBlock = true;
    }
    s->block = work;
    double* next = work;
    auto take = [&] {
        double* v = next;
        next += n;
        return v;
    };
    s->model = take();
    s->trial = take();
    s->resid = take();
    for (int32_t k = 0; k < kParams; ++k) {
        s->plus[k] = take();
        s->minus[k] = take();
    }
    for (MAG_GEOMETRY* g : {&s->base, &s->spare}) {
        g->ux = take();
        g->uy = take();
        g->uz = take();
        g->rho3 = take();
        g->scale = take();
    }
    return MAG_OK;
}

void MagCloseFitState(MAG_FIT_STATE* s) {
    if (s->ownsBlock) FreeDoubleVector(s->block, 0, MAG_FIT_STATE_ARRAYS * s->n - 1);
    s->block = nullptr;
    s->ownsBlock = false;
}

int32_t MagLevenbergStep(MAG_FIT_STATE* s, double P[5], int32_t counter, double a0, double* lambda,
                         double* chi2) {
    STACK_FRAME("MagLevenbergStep", kModule);
    const int32_t n = s->n;
    const double w = s->weight;
    // The models by the angles share P's centre, and so its geometry and, with the radius
    // unchanged, its a^3 F / rho^3. P is most often the trial accepted by the step before, whose
    // geometry and model are still at hand.
    double ss = 0.0;
    int32_t status = MAG_OK;
    const bool baseHere = s->baseValid && same_params(s->baseAt, P, 3);
    if (baseHere && s->modelValid && same_params(s->modelP, P, kParams) && s->modelA == a0) {
        ss = s->modelSumSquares;
    } else {
        const MAG_EVAL e = baseHere
                               ? MagModelOnGeometry(s->base, a0, P[3], P[4], s->field, n, s->model)
                               : MagModelAtCentre(P, a0, P[3], P[4], s->field, s->x, s->y, s->z, n,
                                                  s->model, &s->base);
        copy_params(s->baseAt, P, 3);
        s->baseValid = true;
        if ((status = MagEvalStatus(e, n))) return status;
        ss = e.sumSquares;
    }
    s->modelValid = false;
    if (counter == 0) s->refNorm = std::sqrt(ss);
    // The rescaled model M only enters the residuals w (d - M) and chi-square, made alongside
    // the models moved for the central differences (each rescaled as it is used).
    MAG_EVAL evals[2 * kParams];
    const double chi0 =
        MagStepDerivatives(P, kDerivStep, a0, s->field, s->x, s->y, s->z, n, s->base, s->plus,
                           s->minus, evals, s->data, s->model, scale_factor(s, ss), w, s->resid) /
        (n - kParams);
    double fPlus[kParams], fMinus[kParams];
    for (int32_t k = 0; k < kParams; ++k) {
        // In the order the models would be made one after the other: the first failing decides.
        if ((status = MagEvalStatus(evals[2 * k], n))) return status;
        if ((status = MagEvalStatus(evals[2 * k + 1], n))) return status;
        fPlus[k] = scale_factor(s, evals[2 * k].sumSquares);
        fMinus[k] = scale_factor(s, evals[2 * k + 1].sumSquares);
    }
    double alpha[kParams][kParams] = {}, beta[kParams] = {};
    if ((status = MagNormalEquations(s->plus, fPlus, s->minus, fMinus, 2.0 * kDerivStep, s->resid,
                                     w, n, alpha, beta)))
        return status;

    for (int32_t trial = 0;; ++trial) {
        if (trial > kMaxTrials) return MAG_NO_IMPROVEMENT;
        double damped[6][6] = {}, inverse[6][6] = {};
        for (int32_t j = 0; j < kParams; ++j) {
            for (int32_t k = 0; k < kParams; ++k) {
                if (j == k) {
                    damped[j + 1][k + 1] = 1.0 + *lambda;
                    continue;
                }
                const double prod = alpha[j][j] * alpha[k][k];
                if (prod < 0.0) return MAG_NEGATIVE;
                damped[j + 1][k + 1] = alpha[j][k] / std::sqrt(prod);
            }
        }
        if ((status = invert_damped(damped, inverse))) return status;
        double T[kParams];
        for (int32_t k = 0; k < kParams; ++k) {
            double shift = 0.0;
            for (int32_t j = 0; j < kParams; ++j)
                shift += inverse[k + 1][j + 1] * beta[j] / std::sqrt(alpha[k][k] * alpha[j][j]);
            T[k] = P[k] + shift;
        }
        const MAG_EVAL e =
            MagModelAtCentre(T, a0, T[3], T[4], s->field, s->x, s->y, s->z, n, s->trial, &s->spare);
        if ((status = MagEvalStatus(e, n))) return status;
        const double chiT =
            MagMisfit(s->data, s->trial, scale_factor(s, e.sumSquares), w, n) / (n - kParams);
        if (chi0 - chiT >= 0.0) {
            std::swap(s->base, s->spare);
            std::swap(s->model, s->trial);
            s->baseValid = true;
            copy_params(s->baseAt, T, 3);
            s->modelValid = true;
            copy_params(s->modelP, T);
            s->modelA = a0;
            s->modelSumSquares = e.sumSquares;
            copy_params(P, T);
            *lambda *= 0.1;
            *chi2 = chiT;
            return MAG_OK;
        }
        *lambda *= 10.0;
    }
}

int32_t MagSizeSearch(MAG_FIT_STATE* s, const double P[5], double h, double* a, double* chi2) {
    STACK_FRAME("MagSizeSearch", kModule);
    const int32_t dof = s->n - 1;
    double r = *a;
    // P stays fixed: one geometry serves every radius.
    base_geometry(s, P, r);
    int32_t status = MAG_OK;
    auto chiAt = [&](double radius, double* f) {
        const MAG_EVAL e = MagModelOnGeometry(s->base, radius, P[3], P[4], s->field, s->n, nullptr,
                                              s->data, s->weight);
        status = MagEvalStatus(e, s->n);
        if (status == MAG_OK) *f = e.misfit / dof;
        return status;
    };
    double f0 = 0.0, f1 = 0.0;
    if (chiAt(r, &f0)) return status;
    r += h;
    if (chiAt(r, &f1)) return status;
    double older = f0, previous = f1;
    if (f0 < f1) {  // downhill is the other way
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
    if (f == previous) return MAG_DEGENERATE;
    const double t = (older - previous) / (f - previous) + 1.0;
    if (t == 0.0) return MAG_DEGENERATE;
    r -= (1.0 / t + 0.5) * h;  // vertex of the parabola through the last three points
    *a = std::fabs(r);
    *chi2 = previous;
    return MAG_OK;
}

int32_t MagDipoleInvert(double* data, const double* x, const double* y, const double* z, int32_t n,
                        double I, double D, double F, double result[7], double* model,
                        bool polished) {
    STACK_FRAME("MagDipoleInvert", kModule);
    tLastSteps = 0;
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
    const double g = std::pow(std::fabs(peak / used), 0.3333333);
    const double a0 = g * start[2];

    ScopedFitState fit;
    const size_t arrays = size_t(MAG_FIT_STATE_ARRAYS + (polished ? kPolishArrays : 0));
    double* work = tBlock.get(arrays * size_t(n));
    if (!work) return MAG_NO_MEMORY;
    if ((status =
             MagOpenFitState(&fit.s, data, x, y, z, n, used, fieldI, fieldD, anomaly.sigma, work)))
        return status;
    double P[kParams], previous[kParams];
    copy_params(P, start);
    copy_params(previous, start);
    double lambda = 0.001, previousChi = 99999999.0, chi = 0.0;
    for (int32_t counter = 0;; ++counter) {
        if (counter > kMaxSteps) return MAG_NO_CONVERGENCE;
        tLastSteps = counter + 1;
        if ((status = MagLevenbergStep(&fit.s, P, counter, a0, &lambda, &chi))) return status;
        if (P[3] < -360.0 || P[3] > 360.0) P[3] = start[3];
        if (P[4] < -360.0 || P[4] > 360.0) P[4] = start[4];
        if (too_far(P, start)) return MAG_TOO_FAR;
        if (lambda < 1e-8) lambda = 1e-8;
        const double ratio = 1.0 - chi / previousChi;
        if (ratio >= 0.0 && ratio < 0.01) break;
        if (ratio < 0.0) {
            copy_params(P, previous);
            break;
        }
        copy_params(previous, P);
        previousChi = chi;
    }
    if (too_far(P, start)) return MAG_TOO_FAR;

    double a = P[2] * g;
    if ((status = MagSizeSearch(&fit.s, P, kSizeStep, &a, &chi))) return status;
    double level = 0.0;  // of the polish, above the background
    if (polished) {
        polish(fit.s, start, P, &a, &level, work + size_t(MAG_FIT_STATE_ARRAYS) * size_t(n));
        // A polished centre has no geometry yet.
        if (!same_params(fit.s.baseAt, P, 3)) fit.s.baseValid = false;
        base_geometry(&fit.s, P, a);
    }

    for (int32_t k = 0; k < kParams; ++k) result[k] = P[k];
    result[5] = a;
    // The model of the result, on the geometry of P's centre that the size search used.
    if ((status = MagEvalStatus(
             MagModelOnGeometry(fit.s.base, a, P[3], P[4], fit.s.field, n, model), n)))
        return status;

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
    if (sdd != 0.0 && smm != 0.0) {
        const double r = sdm / (std::sqrt(sdd) * std::sqrt(smm));
        coherence = r * r;
    }
    result[6] = coherence;

    const double offset = anomaly.background + level;
    for (int32_t k = 0; k < n; ++k) model[k] += offset;
    return MAG_OK;
}

int32_t lMagFitLastIterations() { return tLastSteps; }
