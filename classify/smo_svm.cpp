#include "classify/smo_svm.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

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

int16_t sSVMPrepare(SVM_TRAINING* t, double** x, const int32_t* y, int32_t n, int32_t d,
                    double gamma, double C, char* reason, int32_t size) {
    if (sSVMCheckSize(n, reason, size)) return 1;
    t->n = n;
    t->d = d;
    t->x = x;
    t->y = y;
    t->gamma = gamma;
    t->C = C;
    if (n > 0 && (t->K.Alloc(0, n - 1, 0, n - 1) || t->alpha.Alloc(0, n - 1) ||
                  t->err.Alloc(0, n - 1))) {
        std::snprintf(reason, size_t(size),
                      "out of memory for the %d x %d kernel matrix of the training", int(n),
                      int(n));
        return 4;
    }
    for (int32_t i = 0; i < n; ++i) {
        t->K[i][i] = 1.0;  // exp(-gamma * 0)
        for (int32_t j = i + 1; j < n; ++j) t->K[i][j] = t->K[j][i] = Kernel(x[i], x[j], d, gamma);
    }
    // All multipliers 0: every example is at a bound, so every cached error is 0.
    t->b = 0.0;
    t->positive.clear();
    t->positive.reserve(size_t(n));
    t->iLow = t->iHigh = -1;
    t->random.seed(1);
    return 0;
}

double dSVMOutput(const SVM_TRAINING* t, int32_t k) {
    const double* row = t->K[k];
    const double* alpha = t->alpha.v;
    double s = 0.0;
    for (const int32_t i : t->positive) s += t->y[i] * alpha[i] * row[i];
    return s - t->b;
}

double dSVMDecision(const SVM_TRAINING* t, const double* z) {
    // The cross-kernel row of z, one entry per term of the sum.
    double s = 0.0;
    for (const int32_t i : t->positive)
        s += t->y[i] * t->alpha[i] * Kernel(z, t->x[i], t->d, t->gamma);
    return s - t->b;
}

namespace {

// Keeps t->positive in step with a multiplier of example i that changed from `before`.
void TrackPositive(SVM_TRAINING* t, int32_t i, double before) {
    const bool was = before > 0.0, is = t->alpha[i] > 0.0;
    if (was == is) return;
    auto at = std::lower_bound(t->positive.begin(), t->positive.end(), i);
    if (is)
        t->positive.insert(at, i);
    else
        t->positive.erase(at);
}

}  // namespace

double dSVMDetect(const SVM_TRAINING* t, const double* z) {
    for (int32_t k = 0; k < t->d; ++k)
        if (z[k] == 0.0) return 0.0;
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
    const double E1 = NonBound(t, a1) ? t->err[i1] : dSVMOutput(t, i1) - y1;
    double** K = t->K.m;
    const double k11 = K[i1][i1], k12 = K[i1][i2], k22 = K[i2][i2];
    // Second derivative of the objective along the constraint line; a pair that is not strictly
    // concave there (identical vectors) is not stepped.
    const double eta = 2.0 * k12 - k11 - k22;
    if (eta >= 0.0) return 0;
    double a2n = a2 - y2 * (E1 - E2) / eta;
    if (a2n < L)
        a2n = L;
    else if (a2n > H)
        a2n = H;
    if (std::fabs(a2n - a2) < t->eps * (a2n + a2 + t->eps)) return 0;
    const double a1n = a1 + y1 * y2 * (a2 - a2n);
    t->alpha[i1] = a1n;
    t->alpha[i2] = a2n;
    TrackPositive(t, i1, a1);
    TrackPositive(t, i2, a2);

    const double t1 = (a1n - a1) * y1, t2 = (a2n - a2) * y2;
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
    const double* K1 = K[i1];
    const double* K2 = K[i2];
    const double shift = b0 - t->b;
    for (int32_t k = 0; k < t->n; ++k) {
        if (k == i1 || k == i2 || !NonBound(t, t->alpha[k])) continue;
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
    const double E2 = NonBound(t, a2) ? t->err[i2] : dSVMOutput(t, i2) - y2;
    const double r2 = E2 * y2;
    if (!((r2 < -t->tol && a2 < t->C) || (r2 > t->tol && a2 > 0.0))) return 0;

    // Second choice: the cached error farthest from E2 (the largest step).
    if (t->iLow >= 0 && t->iHigh >= 0) {
        int32_t i1 = t->iHigh;
        if (std::fabs(E2 - t->err[t->iHigh]) < std::fabs(E2 - t->err[t->iLow])) i1 = t->iLow;
        if (lSVMTakeStep(t, i1, i2, E2)) return 1;
    }
    // Then every non-bound example, then every bound one, each from a random start.
    int32_t s = int32_t(t->random() % uint32_t(n));
    for (int32_t k = 0; k < n; ++k) {
        const int32_t i1 = (s + k) % n;
        if (NonBound(t, t->alpha[i1]) && lSVMTakeStep(t, i1, i2, E2)) return 1;
    }
    s = int32_t(t->random() % uint32_t(n));
    for (int32_t k = 0; k < n; ++k) {
        const int32_t i1 = (s + k) % n;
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
