// Support-vector machine with a Gaussian (radial basis) kernel, trained by sequential minimal
// optimisation (Platt's SMO with his working-set heuristics and error cache).
//
// The machine output for training example k is
//     f(k) = sum over i with alpha_i > 0, i ascending, of y_i alpha_i K(x_i, x_k) - b,
//     K(u, v) = exp(-gamma |u - v|^2),
// gamma multiplying the squared distance in feature units directly. Labels are +1 (UXO) and -1
// (clutter). A training may need the whole N x N kernel matrix, so it is refused unless N^2
// doubles fit (lSVMMaxTrainingVectors); a row is computed only for an example whose multiplier
// a step has moved.
//
// Every output that enters the arithmetic of a step is summed afresh, term by term in ascending
// index order. Most outputs only decide that an example meets its optimality condition, or that
// a step would clip to where the multiplier already is; those decisions are taken on a running
// sum, updated with every step, whenever its proven error bound cannot change them. So the
// trained machine is exactly that of fresh sums everywhere.
//
// The training state is one plain record for the length of a training; the pseudo-random
// generator that picks the start of the scans is seeded with 1 for every training, so identical
// inputs give identical machines on every run.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "classify/classify_text.h"
#include "classify/offset_matrix.h"

// Kernel rows K[i][0 .. n-1], computed on demand. Each row has `stride` doubles (n rounded up)
// and starts on a 64-byte boundary.
struct SVM_KERNEL_ROWS {
    double* block = nullptr;   // room for n rows, handed out in the order they are computed
    int64_t stride = 0;        // doubles per row
    int32_t used = 0;          // rows handed out
    std::vector<double*> row;  // row[i], null until computed
    std::vector<int32_t> with, without;  // the examples with and without a row, ascending

    SVM_KERNEL_ROWS() = default;
    SVM_KERNEL_ROWS(const SVM_KERNEL_ROWS&) = delete;
    SVM_KERNEL_ROWS& operator=(const SVM_KERNEL_ROWS&) = delete;
    ~SVM_KERNEL_ROWS() { Release(); }
    void Release();
};

struct SVM_TRAINING {
    int32_t n = 0;             // training vectors
    int32_t d = 0;             // features per vector
    double** x = nullptr;      // n x d, 0-based (the caller's)
    const int32_t* y = nullptr;  // n labels, +1 or -1 (the caller's)
    double gamma = 0.0;        // kernel coefficient, 1 / (feature unit)^2
    double C = 0.0;            // box constraint: 0 <= alpha <= C
    SVM_KERNEL_ROWS K;         // kernel rows of the examples whose alpha has moved
    OFFSET_VECTOR alpha;       // n multipliers
    OFFSET_VECTOR err;         // n cached errors E = f - y (kept for the non-bound examples)
    double b = 0.0;            // bias
    int32_t iLow = -1;         // index of the smallest cached error, -1 before the first step
    int32_t iHigh = -1;        // index of the largest cached error
    double tol = 0.001;        // KKT tolerance
    double eps = 1e-12;        // smallest useful change of a multiplier (relative)
    std::mt19937 random;       // scan starts, seeded with 1

    // The terms of every machine output, in the order they are summed: the examples with
    // alpha > 0 ascending, their y * alpha and their kernel rows.
    std::vector<int32_t> positive;
    std::vector<double> coef;
    std::vector<const double*> positiveRow;
    // The examples with 0 < alpha < C, ascending.
    std::vector<int32_t> nonBound;
    // Running sums: approx[k] is within drift + negative + m^2 u alphaMax of the fresh sum
    // f(k) + b (m terms, u the unit roundoff). Kept only when the inputs are finite and the
    // labels +1 or -1 (`bounded`).
    bool bounded = false;
    std::vector<double> approx;
    double drift = 0.0;        // bound on |approx - sum over all examples of y alpha K|
    double negative = 0.0;     // bound on the sum of |alpha| over the negative multipliers
    double alphaMax = 0.0;     // largest |alpha| so far
    // The features by feature, each padded with zeros to the row stride:
    // xT[f * K.stride + k] = x[k][f].
    std::vector<double> xT;
};

// The largest number of training vectors whose kernel matrix fits: half of this machine's
// physical memory (so that training never drives it into swapping), at most 2^31 - 1 vectors.
int32_t lSVMMaxTrainingVectors();

// Status 0 when the kernel matrix of n training vectors fits (n <= lSVMMaxTrainingVectors),
// otherwise 1 with the reason (the sizes needed and available) in `reason` (`size` bytes).
int16_t sSVMCheckSize(int32_t n, char* reason, int32_t size);

// Prepares a training of n vectors x (n x d, 0-based) with labels y: checks the size
// (sSVMCheckSize), reserves the kernel matrix, sets multipliers, errors and bias to 0, the cache
// indices to -1 and seeds the generator with 1. Status 0; 1 too many vectors for the memory;
// 4 out of memory (reason set in both cases).
int16_t sSVMPrepare(SVM_TRAINING* t, double** x, const int32_t* y, int32_t n, int32_t d,
                    double gamma, double C, char* reason, int32_t size);

// Trains until a full pass over the examples changes nothing. Returns the number of successful
// steps.
int64_t lSVMTrain(SVM_TRAINING* t);

// One examination of example i2 (1 when a pair was optimised, 0 otherwise) and one joint step
// of the pair (i1, i2) whose error E2 the caller has (1 on success). Exposed for tests.
int32_t lSVMExamineExample(SVM_TRAINING* t, int32_t i2);
int32_t lSVMTakeStep(SVM_TRAINING* t, int32_t i1, int32_t i2, double E2);

// Machine output f(k) of training example k.
double dSVMOutput(const SVM_TRAINING* t, int32_t k);
// Machine output of a feature vector z (z[0 .. d-1]): the same sum over the cross kernel.
double dSVMDecision(const SVM_TRAINING* t, const double* z);
// The detection output of z: 0 when any feature is exactly 0 or missing (bMissingFeature: the
// vector is not classified), otherwise dSVMDecision.
double dSVMDetect(const SVM_TRAINING* t, const double* z);

// Multipliers above this count as support vectors in the results file.
constexpr double kSVMSupportThreshold = 1e-12;
// Number of support vectors (alpha > kSVMSupportThreshold).
int32_t lSVMSupportVectors(const SVM_TRAINING* t);

// The training results file: the support vectors with their multipliers, the bias and the count.
void SVMWriteResults(const SVM_TRAINING* t, const CLASSIFY_TEXT* out);

constexpr const char* kSVMResultsFile = "SVMTrainingResults.txt";
