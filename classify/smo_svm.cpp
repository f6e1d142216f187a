#include "classify/smo_svm.h"

#include "classify/missing_feature.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

inline bool NonBound(const SVM_TRAINING* t, double a) { return a > 0.0 && a < t->C; }

// exp(-gamma |u - v|^2) over d features. The sum of squares is symmetric in u and v bit for
// bit, so K[i][j] and K[j][i] are the same number.
inline double Kernel(const double* u, const double* v, int32_t d, double gamma) {
    double s = 0.0;
    for (int32_t k = 0; k < d; ++k) {
        const double diff = u[k] - v[k];
        s += diff * diff;
    }
    return std::exp(-gamma * s);
}

// Unit roundoff of double arithmetic.
constexpr double kRoundoff = std::numeric_limits<double>::epsilon() / 2.0;
// Room for the absolute errors of results in the subnormal range.
constexpr double kTiny = 1e-300;

}  // namespace

int32_t lSVMMaxTrainingVectors() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    // Unknown memory: assume 1 GiB.
    const double bytes = pages > 0 && page > 0 ? double(pages) * double(page) : 1073741824.0;
    const double n = std::floor(std::sqrt(bytes / 2.0 / double(sizeof(double))));
    return n >= 2147483647.0 ? 2147483647 : int32_t(n);
}

int16_t sSVMCheckSize(int32_t n, char* reason, int32_t size) {
    const int32_t limit = lSVMMaxTrainingVectors();
    if (n > limit) {
        std::snprintf(reason, size_t(size),
                      "%d training vectors need a kernel matrix of %.1f GiB; this machine holds "
                      "at most %d training vectors (half of its memory, %.1f GiB)",
                      int(n), double(n) * double(n) * 8.0 / 1073741824.0, int(limit),
                      double(limit) * double(limit) * 8.0 / 1073741824.0);
        return 1;
    }
    return 0;
}

namespace {

// Room for the kernel rows. Only the rows that are computed are ever touched, and so take
// memory. A block of 1 MiB or more asks for huge pages (2 MiB): a training fills megabytes of
// fresh memory, and a page fault per 4 KiB costs a good share of computing the entries on it.
double* AllocRows(size_t bytes) {
    constexpr size_t huge = size_t(2) << 20;
    if (bytes < huge / 2) return static_cast<double*>(std::aligned_alloc(64, bytes));
    bytes = (bytes + huge - 1) / huge * huge;
    void* block = std::aligned_alloc(huge, bytes);
    if (block) madvise(block, bytes, MADV_HUGEPAGE);  // a hint; no matter if refused
    return static_cast<double*>(block);
}

}  // namespace

void SVM_KERNEL_ROWS::Release() {
    std::free(block);
    block = nullptr;
    used = 0;
    row.clear();
    with.clear();
    without.clear();
}

int16_t sSVMPrepare(SVM_TRAINING* t, double** x, const int32_t* y, int32_t n, int32_t d,
                    double gamma, double C, char* reason, int32_t size) {
    if (sSVMCheckSize(n, reason, size)) return 1;
    t->n = n;
    t->d = d;
    t->x = x;
    t->y = y;
    t->gamma = gamma;
    t->C = C;
    t->K.Release();
    t->K.stride = (int64_t(n) + 7) / 8 * 8;
    if (n > 0) {
        t->K.block = AllocRows(size_t(n) * size_t(t->K.stride) * sizeof(double));
        if (!t->K.block || t->alpha.Alloc(0, n - 1) || t->err.Alloc(0, n - 1)) {
            std::snprintf(reason, size_t(size),
                          "out of memory for the %d x %d kernel matrix of the training", int(n),
                          int(n));
            return 4;
        }
    }
    t->K.row.assign(size_t(n), nullptr);
    t->K.with.reserve(size_t(n));
    t->K.without.resize(size_t(n));
    for (int32_t k = 0; k < n; ++k) t->K.without[size_t(k)] = k;
    // The running sums need kernel values in [0, 1] and exact products y * alpha.
    t->bounded = gamma > 0.0 && std::isfinite(gamma) && std::isfinite(C);
    t->xT.assign(size_t(t->K.stride) * size_t(d), 0.0);
    for (int32_t k = 0; k < n; ++k) {
        if (y[k] != 1 && y[k] != -1) t->bounded = false;
        for (int32_t f = 0; f < d; ++f) {
            t->xT[size_t(f) * size_t(t->K.stride) + size_t(k)] = x[k][f];
            if (!std::isfinite(x[k][f])) t->bounded = false;
        }
    }
    // All multipliers 0: every example is at a bound, so every cached error is 0.
    t->b = 0.0;
    for (std::vector<int32_t>* v : {&t->positive, &t->nonBound}) {
        v->clear();
        v->reserve(size_t(n));
    }
    t->coef.clear();
    t->coef.reserve(size_t(n));
    t->positiveRow.clear();
    t->positiveRow.reserve(size_t(n));
    t->approx.assign(size_t(n), 0.0);
    t->drift = t->negative = t->alphaMax = 0.0;
    t->iLow = t->iHigh = -1;
    t->random.seed(1);
    return 0;
}

namespace {

// Row i of the kernel matrix, computed on first use: the same expression, term for term, as
// Kernel(x_i, x_k), or the entry of row k where that is computed already.
const double* KernelRow(SVM_TRAINING* t, int32_t i) {
    if (t->K.row[size_t(i)]) return t->K.row[size_t(i)];
    const int32_t n = t->n, d = t->d;
    const int64_t stride = t->K.stride;
    double* r = t->K.block + int64_t(t->K.used++) * stride;
    const double* xi = t->x[i];
    const double g = -t->gamma;
    // The exponents, eight examples at a time (the features are padded to the row stride).
    for (int64_t k0 = 0; k0 < n; k0 += 8) {
        double s[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        const double* v = t->xT.data() + k0;
        for (int32_t f = 0; f < d; ++f, v += stride) {
            const double u = xi[f];
            for (int32_t l = 0; l < 8; ++l) {
                const double diff = u - v[l];
                s[l] += diff * diff;
            }
        }
        for (int32_t l = 0; l < 8; ++l) r[k0 + l] = g * s[l];
    }
    // The examples with a row hold the entry already; the copies read all those rows at once.
    std::vector<int32_t>& with = t->K.with;
    std::vector<int32_t>& without = t->K.without;
    double* const* rows = t->K.row.data();
    for (const int32_t k : with) r[k] = rows[k][i];
    for (const int32_t k : without) r[k] = std::exp(r[k]);
    without.erase(std::lower_bound(without.begin(), without.end(), i));
    with.insert(std::lower_bound(with.begin(), with.end(), i), i);
    r[i] = 1.0;  // exp(-gamma * 0), whatever the features
    t->K.row[size_t(i)] = r;
    return r;
}

// K[a][b], from a row when either is computed.
inline double KernelEntry(const SVM_TRAINING* t, int32_t a, int32_t b) {
    if (a == b) return 1.0;
    if (const double* r = t->K.row[size_t(a)]) return r[b];
    if (const double* r = t->K.row[size_t(b)]) return r[a];
    return Kernel(t->x[a], t->x[b], t->d, t->gamma);
}

// f(k) + b summed afresh: the terms y_i alpha_i K[i][k] of the examples with alpha_i > 0, i
// ascending, from row k when it is computed (K[k][i] is K[i][k]), else from the rows i.
double Sum(const SVM_TRAINING* t, int32_t k) {
    const size_t m = t->positive.size();
    const double* coef = t->coef.data();
    double s = 0.0;
    if (const double* row = t->K.row[size_t(k)]) {
        const int32_t* index = t->positive.data();
        for (size_t j = 0; j < m; ++j) s += coef[j] * row[index[j]];
    } else {
        const double* const* rows = t->positiveRow.data();
        for (size_t j = 0; j < m; ++j) s += coef[j] * rows[j][k];
    }
    return s;
}

// The range [lo, hi] that holds the fresh sum Sum(t, k), from the running sum; false when no
// bound is kept. The fresh sum differs from the exact sum over the positive multipliers by at
// most m u sum |y alpha K| <= m u m alphaMax (m terms, 0 <= K <= 1); that sum differs from the
// one over all multipliers by at most `negative`, which differs from the running sum by at most
// `drift`.
bool SumRange(const SVM_TRAINING* t, int32_t k, double* lo, double* hi) {
    if (!t->bounded) return false;
    const double m = double(t->positive.size());
    const double gammaM = m * kRoundoff / (1.0 - m * kRoundoff);
    const double bound = t->drift + t->negative + gammaM * m * t->alphaMax;
    const double s = t->approx[size_t(k)];
    // Twice the bound and room for the rounding of s -+ bound.
    const double wide = 2.0 * bound + 4.0 * kRoundoff * std::fabs(s) + kTiny;
    *lo = s - wide;
    *hi = s + wide;
    return std::isfinite(*lo) && std::isfinite(*hi);
}

// Updates the running sums after a step that changed alpha_i1 by t1 / y1 and alpha_i2 by
// t2 / y2, and their error bound: t1 is within u |t1| of the true change of y1 alpha1, each
// product and sum is rounded once, and |running sum| <= sum |alpha| + drift <= rows alphaMax +
// drift (every example whose multiplier ever moved has a row).
void UpdateRunningSums(SVM_TRAINING* t, const double* r1, const double* r2, double t1,
                       double t2) {
    if (!t->bounded) return;
    double* g = t->approx.data();
    for (int32_t k = 0; k < t->n; ++k) g[k] += t1 * r1[k] + t2 * r2[k];
    const double steps = std::fabs(t1) + std::fabs(t2);
    t->drift += kRoundoff * (5.0 * steps + 2.0 * (double(t->K.used) * t->alphaMax + t->drift));
}

// Keeps the term lists in step with the multiplier of example i that changed from `before`.
void TrackTerms(SVM_TRAINING* t, int32_t i, double before) {
    const double a = t->alpha[i];
    const bool was = before > 0.0, is = a > 0.0;
    if (was || is) {
        const auto at = std::lower_bound(t->positive.begin(), t->positive.end(), i);
        const auto j = at - t->positive.begin();
        if (was && is) {
            t->coef[size_t(j)] = t->y[i] * a;
        } else if (is) {
            t->positive.insert(at, i);
            t->coef.insert(t->coef.begin() + j, t->y[i] * a);
            t->positiveRow.insert(t->positiveRow.begin() + j, KernelRow(t, i));
        } else {
            t->positive.erase(at);
            t->coef.erase(t->coef.begin() + j);
            t->positiveRow.erase(t->positiveRow.begin() + j);
        }
    }
    const bool wasFree = NonBound(t, before), isFree = NonBound(t, a);
    if (wasFree != isFree) {
        const auto at = std::lower_bound(t->nonBound.begin(), t->nonBound.end(), i);
        if (isFree)
            t->nonBound.insert(at, i);
        else
            t->nonBound.erase(at);
    }
    t->alphaMax = std::max(t->alphaMax, std::fabs(a));
    if (a < 0.0) t->negative += -a;
}

// Whether the KKT condition of example k at a bound (alpha, label yk) is violated, with its sum
// s, exactly as examineExample decides it.
inline bool Violates(const SVM_TRAINING* t, double s, double alpha, int32_t yk) {
    const double r = (s - t->b - yk) * yk;
    return (r < -t->tol && alpha < t->C) || (r > t->tol && alpha > 0.0);
}

// The new alpha2 before clipping, from E1, exactly as takeStep computes it.
inline double Unclipped(double a2, int32_t y2, double E1, double E2, double eta) {
    return a2 - y2 * (E1 - E2) / eta;
}

}  // namespace

double dSVMOutput(const SVM_TRAINING* t, int32_t k) { return Sum(t, k) - t->b; }

double dSVMDecision(const SVM_TRAINING* t, const double* z) {
    // The cross-kernel row of z, one entry per term of the sum.
    double s = 0.0;
    for (size_t j = 0; j < t->positive.size(); ++j)
        s += t->coef[j] * Kernel(z, t->x[t->positive[j]], t->d, t->gamma);
    return s - t->b;
}

double dSVMDetect(const SVM_TRAINING* t, const double* z) {
    for (int32_t k = 0; k < t->d; ++k)
        if (z[k] == 0.0 || bMissingFeature(z[k])) return 0.0;
    return dSVMDecision(t, z);
}

int32_t lSVMTakeStep(SVM_TRAINING* t, int32_t i1, int32_t i2, double E2) {
    if (i1 == i2) return 0;
    const double C = t->C;
    const double a1 = t->alpha[i1], a2 = t->alpha[i2];
    const int32_t y1 = t->y[i1], y2 = t->y[i2];
    double L, H;
    if (y1 == y2) {
        L = std::max(0.0, a1 + a2 - C);
        H = std::min(C, a1 + a2);
    } else {
        L = std::max(0.0, a2 - a1);
        H = std::min(C, C + a2 - a1);
    }
    if (L == H) return 0;
    const double k11 = 1.0, k12 = KernelEntry(t, i1, i2), k22 = 1.0;
    // Second derivative of the objective along the constraint line; a pair that is not strictly
    // concave there (identical vectors) is not stepped.
    const double eta = 2.0 * k12 - k11 - k22;
    if (eta >= 0.0) return 0;
    double E1;
    if (NonBound(t, a1)) {
        E1 = t->err[i1];
    } else {
        // The new alpha2 before clipping is monotone in the sum of i1 (each operation rounds
        // monotonically): when both ends of its range clip to the same bound and the step to
        // that bound is too small, the step fails whatever the sum is.
        double lo, hi;
        if (SumRange(t, i1, &lo, &hi)) {
            const double u = Unclipped(a2, y2, lo - t->b - y1, E2, eta);
            const double v = Unclipped(a2, y2, hi - t->b - y1, E2, eta);
            const bool low = u < L && v < L;
            const bool high = !(u < L) && !(v < L) && u > H && v > H;
            const double end = low ? L : H;
            if ((low || high) && std::fabs(end - a2) < t->eps * (end + a2 + t->eps)) return 0;
        }
        E1 = Sum(t, i1) - t->b - y1;
    }
    double a2n = Unclipped(a2, y2, E1, E2, eta);
    if (a2n < L)
        a2n = L;
    else if (a2n > H)
        a2n = H;
    if (std::fabs(a2n - a2) < t->eps * (a2n + a2 + t->eps)) return 0;
    const double a1n = a1 + y1 * y2 * (a2 - a2n);
    t->alpha[i1] = a1n;
    t->alpha[i2] = a2n;
    TrackTerms(t, i1, a1);
    TrackTerms(t, i2, a2);

    const double t1 = (a1n - a1) * y1, t2 = (a2n - a2) * y2;
    const double* K1 = KernelRow(t, i1);
    const double* K2 = KernelRow(t, i2);
    UpdateRunningSums(t, K1, K2, t1, t2);
    const double b1 = t1 * k11 + t2 * k12 + E1;
    const double b2 = t1 * k12 + t2 * k22 + E2;
    const double b0 = t->b;
    t->b = b0 + (b1 + b2) / 2.0;

    double* E = t->err.v;
    if (std::fabs(b1 - b2) < t->eps) {
        E[i1] = E[i2] = 0.0;
    } else {
        if (NonBound(t, a1n)) E[i1] = dSVMOutput(t, i1) - y1;
        if (NonBound(t, a2n)) E[i2] = dSVMOutput(t, i2) - y2;
    }
    if (E[i2] < E[i1]) {
        t->iLow = i2;
        t->iHigh = i1;
    } else {
        t->iLow = i1;
        t->iHigh = i2;
    }
    const double shift = b0 - t->b;
    for (const int32_t k : t->nonBound) {
        if (k == i1 || k == i2) continue;
        E[k] += t1 * K1[k] + t2 * K2[k] + shift;
        if (E[k] > E[t->iHigh]) t->iHigh = k;
        if (E[k] < E[t->iLow]) t->iLow = k;
    }
    return 1;
}

int32_t lSVMExamineExample(SVM_TRAINING* t, int32_t i2) {
    const int32_t n = t->n;
    const double a2 = t->alpha[i2];
    const int32_t y2 = t->y[i2];
    double E2;
    if (NonBound(t, a2)) {
        E2 = t->err[i2];
    } else {
        // Each of the two comparisons is monotone in the sum (every operation rounds
        // monotonically): when both ends of the range of the sum meet the condition, so does
        // the sum itself.
        double lo, hi;
        if (SumRange(t, i2, &lo, &hi) && !Violates(t, lo, a2, y2) && !Violates(t, hi, a2, y2))
            return 0;
        E2 = Sum(t, i2) - t->b - y2;
    }
    const double r2 = E2 * y2;
    if (!((r2 < -t->tol && a2 < t->C) || (r2 > t->tol && a2 > 0.0))) return 0;

    // Second choice: the cached error farthest from E2 (the largest step).
    if (t->iLow >= 0 && t->iHigh >= 0) {
        int32_t i1 = t->iHigh;
        if (std::fabs(E2 - t->err[t->iHigh]) < std::fabs(E2 - t->err[t->iLow])) i1 = t->iLow;
        if (lSVMTakeStep(t, i1, i2, E2)) return 1;
    }
    // Then every non-bound example, then every bound one, each from a random start.
    int32_t i1 = int32_t(t->random() % uint32_t(n));
    for (int32_t k = 0; k < n; ++k, i1 = i1 + 1 < n ? i1 + 1 : 0)
        if (NonBound(t, t->alpha[i1]) && lSVMTakeStep(t, i1, i2, E2)) return 1;
    i1 = int32_t(t->random() % uint32_t(n));
    for (int32_t k = 0; k < n; ++k, i1 = i1 + 1 < n ? i1 + 1 : 0) {
        const double a1 = t->alpha[i1];
        if ((a1 == 0.0 || a1 == t->C) && lSVMTakeStep(t, i1, i2, E2)) return 1;
    }
    return 0;
}

int64_t lSVMTrain(SVM_TRAINING* t) {
    int64_t steps = 0;
    for (;;) {
        int32_t changed = 0;
        for (int32_t k = 0; k < t->n; ++k)
            if (NonBound(t, t->alpha[k])) changed += lSVMExamineExample(t, k);
        if (changed == 0) {
            for (int32_t k = 0; k < t->n; ++k) changed += lSVMExamineExample(t, k);
            if (changed == 0) break;
        }
        steps += changed;
    }
    return steps;
}

int32_t lSVMSupportVectors(const SVM_TRAINING* t) {
    int32_t count = 0;
    for (int32_t i = 0; i < t->n; ++i)
        if (t->alpha[i] > kSVMSupportThreshold) ++count;
    return count;
}

void SVMWriteResults(const SVM_TRAINING* t, const CLASSIFY_TEXT* out) {
    const char* rule = "---------------------------------------------------------";
    PutLine_CLASSIFY(out, "");
    PutLine_CLASSIFY(out, rule);
    PutLine_CLASSIFY(out, "index  nonzero Lagrange Multiplier(alpha)          support vectors");
    char text[64];
    for (int32_t i = 0; i < t->n; ++i) {
        if (!(t->alpha[i] > kSVMSupportThreshold)) continue;
        std::snprintf(text, sizeof text, "%d", int(i));
        out->puts(out->sink, text);
        out->puts(out->sink, "              ");  // 14 blanks
        PutNumber_CLASSIFY(out, t->alpha[i], 3, "                            ");  // 28 blanks
        for (int32_t k = 0; k < t->d; ++k) PutNumber_CLASSIFY(out, t->x[i][k], 4, "  ");
        out->putlf(out->sink);
    }
    PutLine_CLASSIFY(out, "");
    PutLine_CLASSIFY(out, rule);
    out->puts(out->sink, "bias ");
    PutNumber_CLASSIFY(out, t->b, 3, nullptr);
    out->putlf(out->sink);
    PutLine_CLASSIFY(out, rule);
    std::snprintf(text, sizeof text, "totally %d support vectors", int(lSVMSupportVectors(t)));
    PutLine_CLASSIFY(out, text);
}
