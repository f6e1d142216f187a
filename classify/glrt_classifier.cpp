/*
 * Fits a mean and per-feature variances to each training set, then scores detection rows by
 * Gaussian log-likelihood. sGLRTClassify drives the run: it checks the row counts, allocates,
 * estimates the models once, and then evaluates the usable detection rows under one or both of
 * them. The evaluations share one GLRT_WORK, whose contents each call overwrites. The models stay
 * filled afterwards for GLRTWriteResults, which needs them allocated and estimated.
 */
#include "classify/glrt_classifier.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "classify/missing_feature.h"
#include "physics/gauss_jordan.h"
#include "physics/lu_decompose.h"
#include "physics/matrix_ops.h"

int16_t sGLRTAllocClass(GLRT_CLASS* model, int32_t p) {
    // If the second block fails, the first stays owned by its OFFSET_MATRIX and is freed with it,
    // so no cleanup is needed here.
    if (model->mean.Alloc(1, 1, 1, p) || model->cov.Alloc(1, p, 1, p)) return 4;
    return 0;
}

int16_t sGLRTAllocWork(GLRT_WORK* work, int32_t p) {
    if (work->inverse.Alloc(1, p, 1, p) || work->r.Alloc(1, 1, 1, p) ||
        work->rT.Alloc(1, p, 1, 1) || work->rInverse.Alloc(1, 1, 1, p) ||
        work->m.Alloc(1, 1, 1, 1))
        return 4;
    return 0;
}

void GLRTClassStatistics(double** x, int32_t n, int32_t p, GLRT_CLASS* model) {
    ColumnMeans(x, n, p, model->mean.m);
    for (int32_t j = 1; j <= p; ++j) {
        const double mu = model->mean[1][j];
        double sum = 0.0;
        for (int32_t i = 1; i <= n; ++i) sum += (x[i][j] - mu) * (x[i][j] - mu);
        // Clears the whole row, diagonal included, so it has to come before the variance is
        // stored.
        for (int32_t k = 1; k <= p; ++k) model->cov[j][k] = 0.0;
        // A column 1, 3, 5 has mean 3 and squared deviations adding to 8, so its variance is 8 / 2
        // = 4.
        model->cov[j][j] = sum / (n - 1);
    }
}

int16_t sGLRTLogLikelihood(const double* d, GLRT_CLASS* model, int32_t p, GLRT_WORK* work,
                           double* result, char* reason, int32_t size) {
    // The inversion overwrites its input, so it works on a copy; the model's own matrix is still
    // needed for the determinant below and for later rows.
    double** cov = model->cov.m;
    for (int32_t j = 1; j <= p; ++j)
        for (int32_t k = 1; k <= p; ++k) work->inverse[j][k] = cov[j][k];
    // A singular copy leaves the inverse partly transformed; the determinant below then reports
    // the singularity, so only an allocation failure is acted on here.
    if (InvertByGaussJordan(work->inverse.m, p) == 4) {
        std::snprintf(reason, size_t(size), "out of memory inverting a %d x %d covariance",
                      int(p), int(p));
        return 4;
    }
    // The subtraction overwrites r, so d is copied in afresh on each call. With p = 1, d = 3, mean
    // 1 and variance 4, the quadratic form is 2 * 2 / 4 = 1 and the result is -0.5 - 0.919 - 0.693
    // = -2.112.
    for (int32_t j = 1; j <= p; ++j) work->r[1][j] = d[j];
    SubtractMatrix(work->r.m, 1, p, model->mean.m);
    TransposeMatrix(work->r.m, 1, p, work->rT.m);
    MultiplyMatrix(work->r.m, 1, p, work->inverse.m, p, work->rInverse.m);
    MultiplyMatrix(work->rInverse.m, 1, p, work->rT.m, 1, work->m.m);
    double det = 0.0;
    try {
        // In place: the decomposition of a diagonal matrix leaves it as it is.
        det = LuDeterminant(cov, p);
    } catch (const std::exception& e) {
        // The text is copied because e ends with this handler; the caller adds the class name.
        std::snprintf(reason, size_t(size), "%s", e.what());
        return 1;
    }
    *result = -0.5 * work->m[1][1] - 0.5 * std::log(6.28) - 0.5 * std::log(det);
    return 0;
}

namespace {

// The reason for a singular covariance of class `name`: the first feature without variance.
void SingularReason(const GLRT_CLASS* model, int32_t p, const char* name, const char* detail,
                    char* reason, int32_t size) {
    // Features count from 1, so 0 means that no zero variance was found.
    int32_t feature = 0;
    for (int32_t j = 1; j <= p && feature == 0; ++j)
        if (model->cov[j][j] == 0.0) feature = j;
    if (feature > 0)
        std::snprintf(reason, size_t(size),
                      "the covariance matrix of the %s training set is singular: feature %d has "
                      "the same value in every row (%s)",
                      name, int(feature), detail);
    else
        std::snprintf(reason, size_t(size),
                      "the covariance matrix of the %s training set is singular (%s)", name,
                      detail);
}

// Only the first three features are tested for zero: (1.2, 0.8, 0.5, 0) is still scored.
bool Classified(const double* d, int32_t p) {
    for (int32_t j = 1; j <= p; ++j)
        if (bMissingFeature(d[j])) return false;
    if (d[1] == 0.0) return false;
    if (p > 1 && d[2] == 0.0) return false;
    if (p > 2 && d[3] == 0.0) return false;
    return true;
}

}  // namespace

int16_t sGLRTClassify(double** uxo, int32_t nT, double** clu, int32_t nC, double** det,
                      int32_t nD, int32_t p, double** ratio, GLRT_CLASS* uxoModel,
                      GLRT_CLASS* cluModel, char* reason, int32_t size) {
    // One row gives no variance (division by n - 1 = 0): refuse rather than score with NaN.
    if (nT < 2 || (nC > 0 && nC < 2)) {
        std::snprintf(reason, size_t(size),
                      "the %s training set has %d row; at least two are needed to estimate "
                      "its variances",
                      nT < 2 ? "UXO" : "clutter", int(nT < 2 ? nT : nC));
        return 1;
    }
    GLRT_WORK work;
    if (sGLRTAllocClass(uxoModel, p) || (nC > 0 && sGLRTAllocClass(cluModel, p)) ||
        sGLRTAllocWork(&work, p)) {
        std::snprintf(reason, size_t(size), "out of memory for the class models");
        return 4;
    }
    GLRTClassStatistics(uxo, nT, p, uxoModel);
    if (nC > 0) GLRTClassStatistics(clu, nC, p, cluModel);

    // Kept apart from `reason`, because SingularReason formats this text into `reason` and the two
    // buffers must not overlap.
    char detail[256];
    for (int32_t i = 1; i <= nD; ++i) {
        const double* d = det[i];
        if (!Classified(d, p)) {
            ratio[i][1] = 0.0;
            continue;
        }
        double lUxo = 0.0, lClutter = 0.0;
        // A singular covariance comes to light only here, so it goes unreported when no detection
        // row passes Classified. On failure the ratios of earlier rows stay written and later rows
        // are untouched.
        int16_t status = sGLRTLogLikelihood(d, uxoModel, p, &work, &lUxo, detail,
                                            int32_t(sizeof detail));
        if (status == 1) SingularReason(uxoModel, p, "UXO", detail, reason, size);
        if (status == 0 && nC > 0) {
            status = sGLRTLogLikelihood(d, cluModel, p, &work, &lClutter, detail,
                                        int32_t(sizeof detail));
            if (status == 1) SingularReason(cluModel, p, "clutter", detail, reason, size);
        }
        if (status == 4) std::snprintf(reason, size_t(size), "%s", detail);
        if (status != 0) return status;
        // Log-likelihoods of -2.1 for UXO and -5.3 for clutter give 3.2; a positive ratio favours
        // UXO.
        ratio[i][1] = nC > 0 ? lUxo - lClutter : lUxo;
    }
    return 0;
}

namespace {

void WriteSection(const GLRT_CLASS* model, int32_t p, int32_t precision,
                  const CLASSIFY_TEXT* out) {
    PutLine_CLASSIFY(out, "mean");
    for (int32_t j = 1; j <= p; ++j) PutNumber_CLASSIFY(out, model->mean[1][j], precision, "  ");
    out->putlf(out->sink);
    PutLine_CLASSIFY(out, "covariance matrix");
    for (int32_t j = 1; j <= p; ++j) {
        for (int32_t k = 1; k <= p; ++k)
            PutNumber_CLASSIFY(out, model->cov[j][k], precision, "  ");
        out->putlf(out->sink);
    }
}

}  // namespace

void GLRTWriteResults(const GLRT_CLASS* uxo, const GLRT_CLASS* clu, int32_t p,
                      const CLASSIFY_TEXT* out) {
    const char* rule = "===================================";
    PutLine_CLASSIFY(out, "");
    PutLine_CLASSIFY(out, "**********************************************");
    PutLine_CLASSIFY(out, rule);
    PutLine_CLASSIFY(out, "Target data training results");
    PutLine_CLASSIFY(out, rule);
    PutLine_CLASSIFY(out, "");
    // This section prints 2 significant digits and the clutter section 3, so a variance of 0.01234
    // reads 0.012 here and 0.0123 there.
    WriteSection(uxo, p, 2, out);
    if (!clu) return;
    PutLine_CLASSIFY(out, "");
    PutLine_CLASSIFY(out, rule);
    PutLine_CLASSIFY(out, "Clutter data training results");
    PutLine_CLASSIFY(out, rule);
    PutLine_CLASSIFY(out, "");
    WriteSection(clu, p, 3, out);
}
