// Generalized likelihood-ratio test between two Gaussian classes (UXO and clutter) with diagonal
// covariances, estimated from training feature vectors. Matrices are offset matrices with indices
// from 1 (rows = targets, columns = features 1 .. p).
#pragma once

#include <cstdint>

#include "classify/classify_text.h"
#include "classify/offset_matrix.h"

// The Gaussian model of one class.
struct GLRT_CLASS {
    OFFSET_MATRIX mean;  // 1 x p: feature means
    OFFSET_MATRIX cov;   // p x p: variances on the diagonal (divisor n - 1), zeros elsewhere
};

// Working matrices of one log-likelihood evaluation, allocated once per run.
struct GLRT_WORK {
    OFFSET_MATRIX inverse;   // p x p: copy of the covariance, inverted
    OFFSET_MATRIX r;         // 1 x p: d - mean
    OFFSET_MATRIX rT;        // p x 1
    OFFSET_MATRIX rInverse;  // 1 x p: r * inverse
    OFFSET_MATRIX m;         // 1 x 1: r * inverse * rT
};

// Status 0, or 4 when a block was not obtained.
int16_t sGLRTAllocClass(GLRT_CLASS* model, int32_t p);
int16_t sGLRTAllocWork(GLRT_WORK* work, int32_t p);

// Mean and diagonal covariance of the n rows of x (n >= 2).
void GLRTClassStatistics(double** x, int32_t n, int32_t p, GLRT_CLASS* model);

// Log-likelihood of feature vector d (d[1 .. p]) under `model`:
//     l = -0.5 * (d - mean) cov^-1 (d - mean)^T - 0.5 ln 6.28 - 0.5 ln det(cov)
// The constant is half the natural logarithm of 6.28 whatever p is (not p/2 ln 2pi): it cancels
// in the two-class ratio, and single-class scores keep this established scale. Status 0; 1 when
// the covariance is singular (a feature without variance), with the reason in `reason` (`size`
// bytes); 4 out of memory.
int16_t sGLRTLogLikelihood(const double* d, GLRT_CLASS* model, int32_t p, GLRT_WORK* work,
                           double* result, char* reason, int32_t size);

// The test over the detection rows det[1 .. nD]: ratio[i][1] = l_UXO(d) - l_clutter(d), or
// l_UXO(d) when there is no clutter set (nC < 1), or 0 for a vector not classified (its first,
// second (p > 1) or third (p > 2) feature is 0, or any feature is missing: bMissingFeature). Fills the class models it estimates. Status 0;
// 1 (reason set) when a covariance is singular or a training set has fewer than two rows; 4 out
// of memory.
int16_t sGLRTClassify(double** uxo, int32_t nT, double** clu, int32_t nC, double** det,
                      int32_t nD, int32_t p, double** ratio, GLRT_CLASS* uxoModel,
                      GLRT_CLASS* cluModel, char* reason, int32_t size);

// The training results file: the UXO section, and the clutter section when `clu` is not null.
void GLRTWriteResults(const GLRT_CLASS* uxo, const GLRT_CLASS* clu, int32_t p,
                      const CLASSIFY_TEXT* out);

// The file's fixed name.
constexpr const char* kGLRTResultsFile = "GLRTTraining_results.txt";
