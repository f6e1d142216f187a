#include "physics/em_inversion.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "physics/cpu_features.h"
#include "physics/em61_forward.h"

namespace {

constexpr double kLambdaStart = 0.001;
constexpr double kDerivativeStep = 1.4901161193847656e-8;  // √(machine epsilon)
constexpr double kNegligibleMisfit = 1e-7;
constexpr double kCovarianceThreshold = 1e-11;
constexpr int kMaxDampingIncreases = 30;
constexpr double kOneOver360 = 0.002777777777777778;
// Below this, psi is brought into range by one remainder instead of adding 360 turn by turn
// (which would not end for a huge or infinite step).
constexpr double kPsiLoopLimit = -3.6e8;

// Brings psi (degrees) into [0, 360].
void reduce_psi(double& psi) {
    if (!std::isfinite(psi)) return;
    if (psi < 0.0) {
        if (psi > kPsiLoopLimit) {
            while (psi < 0.0) psi += 360.0;
        } else {
            psi = std::fmod(psi, 360.0);
            if (psi < 0.0) psi += 360.0;
        }
    }
    if (psi > 360.0) psi -= 360.0 * std::trunc(psi * kOneOver360);
}

double misfit(const std::vector<double>& d, const double* m, int dof) {
    double sum = 0.0;
    for (size_t i = 0; i < d.size(); ++i) {
        const double r = d[i] - m[i];
        sum += r * r;
    }
    return sum / dof;
}

constexpr size_t kMaxParameters = 9;
using Square = double[kMaxParameters][kMaxParameters];

// Whether the readings can be fitted at all: every position, attitude and fitted data value a
// finite number, every coil of an array one of its coils, and the data not all one value (a
// window without signal, of which any dipole far enough away is a perfect fit).
bool fittable(int n, const double* x, const double* y, const double* z, const double* yaw,
              const double* pitch, const double* roll, const int32_t* coil, int flags,
              const STRUCT_COILCONFIG& config, const double* obs1, const double* obs2) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i]) ||
            !std::isfinite(yaw[i]) || !std::isfinite(pitch[i]) || !std::isfinite(roll[i]))
            return false;
    if (config.nCoils >= 1) {
        if (!coil || config.nCoils > ODX_MAX_ARRAY_COILS) return false;
        for (int i = 0; i < n; ++i)
            if (coil[i] < 1 || coil[i] > config.nCoils) return false;
    }
    const double* fitted[2] = {(flags & 1) ? obs1 : nullptr, (flags & 2) ? obs2 : nullptr};
    double low = INFINITY, high = -INFINITY;
    for (const double* d : fitted) {
        if (!d) continue;
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(d[i])) return false;
            low = std::min(low, d[i]);
            high = std::max(high, d[i]);
        }
    }
    return high > low;
}

// Inverse of the n x n matrix A in place (InvertMatrix), for any matrix type whose rows index
// with [][], with working matrices of the caller's choosing.
template <class Matrix, class Work>
void invert(size_t m, Matrix& A, Work& B, Work& X, double* rowScale, size_t* l) {
    for (size_t i = 0; i < m; ++i) {
        double big = 0.0;
        for (size_t j = 0; j < m; ++j) {
            big = std::max(big, std::fabs(A[i][j]));
            B[i][j] = 0.0;
        }
        rowScale[i] = big;
        l[i] = i;
        B[i][i] = 1.0;
    }
    for (size_t k = 0; k + 1 < m; ++k) {
        double best = 0.0;
        size_t pick = k;
        for (size_t i = k; i < m; ++i) {
            const double ratio = std::fabs(A[l[i]][k]) / rowScale[l[i]];
            if (ratio > best) {
                best = ratio;
                pick = i;
            }
        }
        std::swap(l[pick], l[k]);
        const size_t pr = l[k];
        for (size_t i = k + 1; i < m; ++i) {
            const size_t r = l[i];
            const double f = A[r][k] / A[pr][k];
            for (size_t j = k + 1; j < m; ++j) A[r][j] -= f * A[pr][j];
            A[r][k] = f;
            for (size_t c = 0; c < m; ++c) B[r][c] -= f * B[pr][c];
        }
    }
    for (size_t c = 0; c < m; ++c) {
        X[m - 1][c] = B[l[m - 1]][c] / A[l[m - 1]][m - 1];
        for (size_t i = m - 1; i-- > 0;) {
            double sum = 0.0;
            for (size_t j = i + 1; j < m; ++j) sum += A[l[i]][j] * X[j][c];
            X[i][c] = (B[l[i]][c] - sum) / A[l[i]][i];
        }
    }
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < m; ++j) A[i][j] = X[i][j];
}

void invert_small(size_t m, Square& A) {
    Square B, X;
    double rowScale[kMaxParameters];
    size_t l[kMaxParameters];
    invert(m, A, B, X, rowScale, l);
}

// --- Loops over the data, compiled for baseline x86-64 and for AVX2 (em61_forward.h) ---------
// Sums and products in the order of the straightforward loops, element by element; only
// independent sums run side by side.

// row[i] = (perturbed[i] − M[i])/h: one row of the Jacobian by forward differences.
inline void derivative_row(const double* __restrict perturbed, const double* __restrict M, double h,
                           double* __restrict row, size_t n) {
    for (size_t i = 0; i < n; ++i) row[i] = (perturbed[i] - M[i]) / h;
}

// W doubles for the element-wise operations of the compiler's vector extension (each lane an
// ordinary IEEE product or sum): two for baseline x86-64, four for AVX2.
template <size_t W>
struct Lanes;
template <>
struct Lanes<2> {
    typedef double V __attribute__((vector_size(16)));
};
template <>
struct Lanes<4> {
    typedef double V __attribute__((vector_size(32)));
};

constexpr size_t kTile = 64;   // data values per tile
constexpr size_t kLanes = 12;  // rows 0 .. p of J (at most 10), padded to whole vectors

// Accumulators of the normal equations: lane l of sums[j][v] collects the products of row j with
// row W·v + l. Only the lanes of rows k >= j are used.
template <size_t W>
struct NormalSums {
    typename Lanes<W>::V sums[9][kLanes / W];
};

// Adds the products of the rows j = J0 .. J0 + R − 1 with the rows k >= j for `count` data values
// of a tile (tile[t][k] = J[k][i0 + t]), one data value after the other. Fully unrolled, so that
// the accumulators live in registers.
template <size_t W, size_t J0, size_t R>
inline void accumulate(const double (*tile)[kLanes], size_t count, NormalSums<W>& n) {
    using V = typename Lanes<W>::V;
    constexpr size_t NV = kLanes / W;
    V acc[R][NV];
#pragma GCC unroll 4
    for (size_t j = J0; j < J0 + R; ++j)
#pragma GCC unroll 6
        for (size_t v = j / W; v < NV; ++v) acc[j - J0][v] = n.sums[j][v];
    for (size_t t = 0; t < count; ++t) {
        V c[NV];
#pragma GCC unroll 6
        for (size_t v = J0 / W; v < NV; ++v) __builtin_memcpy(&c[v], tile[t] + W * v, sizeof(V));
#pragma GCC unroll 4
        for (size_t j = J0; j < J0 + R; ++j) {
            V b;
#pragma GCC unroll 4
            for (size_t l = 0; l < W; ++l) b[l] = tile[t][j];
#pragma GCC unroll 6
            for (size_t v = j / W; v < NV; ++v) acc[j - J0][v] += b * c[v];
        }
    }
#pragma GCC unroll 4
    for (size_t j = J0; j < J0 + R; ++j)
#pragma GCC unroll 6
        for (size_t v = j / W; v < NV; ++v) n.sums[j][v] = acc[j - J0][v];
}

// tile[t + u][q + w] = rows[q + w][t + u] for a W x W block.
template <size_t W>
inline void transpose_block(const double* const* rows, size_t t, size_t q, double (*tile)[kLanes]) {
    using V = typename Lanes<W>::V;
    V r[W];
#pragma GCC unroll 4
    for (size_t w = 0; w < W; ++w) __builtin_memcpy(&r[w], rows[q + w] + t, sizeof(V));
    V c[W];
    if constexpr (W == 2) {
        c[0] = __builtin_shufflevector(r[0], r[1], 0, 2);
        c[1] = __builtin_shufflevector(r[0], r[1], 1, 3);
    } else {
        const V e0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
        const V e1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
        const V e2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
        const V e3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
        c[0] = __builtin_shufflevector(e0, e2, 0, 1, 4, 5);
        c[1] = __builtin_shufflevector(e1, e3, 0, 1, 4, 5);
        c[2] = __builtin_shufflevector(e0, e2, 2, 3, 6, 7);
        c[3] = __builtin_shufflevector(e1, e3, 2, 3, 6, 7);
    }
#pragma GCC unroll 4
    for (size_t u = 0; u < W; ++u) __builtin_memcpy(tile[t + u] + q, &c[u], sizeof(V));
}

// The normal equations A = J·Jᵀ and g = J·r of the p rows of J (nd values each, row-major) and the
// residual r = d − M, stored as row p of J. Every entry is the sum over the data in their order,
// Σi J[j][i]·J[k][i] from 0, as a single loop would form it; the sums of all (j, k) advance
// together in the lanes of vectors, so that they do not wait for each other. The rows are turned
// into columns tile by tile. A is symmetric: A[k][j] is A[j][k], the same products in the same
// order. g[j] is the sum of row j with row p.
template <size_t W>
inline void normal_equations_impl(size_t p, const double* J, size_t nd, Square& A, double* g) {
    static const double kZeros[kTile] = {};
    alignas(32) double tile[kTile][kLanes] = {};
    NormalSums<W> n{};
    for (size_t i0 = 0; i0 < nd; i0 += kTile) {
        const size_t count = std::min(kTile, nd - i0);
        const double* rows[kLanes];  // this tile of each row; rows past p are zero
        for (size_t k = 0; k < kLanes; ++k) rows[k] = k <= p ? J + k * nd + i0 : kZeros;
        size_t t = 0;
        for (; t + W <= count; t += W)
#pragma GCC unroll 6
            for (size_t q = 0; q < kLanes; q += W) transpose_block<W>(rows, t, q, tile);
        for (; t < count; ++t)
            for (size_t k = 0; k <= p; ++k) tile[t][k] = rows[k][t];
        // Rows in groups whose accumulators and columns fit in the sixteen vector registers.
        if constexpr (W == 4) {
            accumulate<4, 0, 3>(tile, count, n);
            accumulate<4, 3, 3>(tile, count, n);
            accumulate<4, 6, 3>(tile, count, n);
        } else {
            accumulate<2, 0, 1>(tile, count, n);
            accumulate<2, 1, 1>(tile, count, n);
            accumulate<2, 2, 2>(tile, count, n);
            accumulate<2, 4, 2>(tile, count, n);
            accumulate<2, 6, 2>(tile, count, n);
            accumulate<2, 8, 1>(tile, count, n);
        }
    }
    for (size_t j = 0; j < p; ++j) {
        for (size_t k = j; k < p; ++k) A[j][k] = A[k][j] = n.sums[j][k / W][k % W];
        g[j] = n.sums[j][p / W][p % W];
    }
}

// The loops compiled for baseline x86-64, AVX2 and AVX-512 (em61_forward.h). With AVX-512 the
// normal equations keep their AVX2 build: their sums are laid out for four-lane vectors, and the
// AVX-512 build of the same code ran slower.
#define ODX_DERIVATIVE_KERNEL(SUFFIX, TARGET)                                        \
    TARGET __attribute__((flatten)) void derivative_row_##SUFFIX(                    \
        const double* perturbed, const double* M, double h, double* row, size_t n) { \
        derivative_row(perturbed, M, h, row, n);                                     \
    }
#define ODX_NORMAL_KERNEL(SUFFIX, TARGET, W)                          \
    TARGET __attribute__((flatten)) void normal_equations_##SUFFIX(   \
        size_t p, const double* J, size_t nd, Square& A, double* g) { \
        normal_equations_impl<W>(p, J, nd, A, g);                     \
    }

ODX_DERIVATIVE_KERNEL(baseline, )
ODX_NORMAL_KERNEL(baseline, , 2)
#ifdef ODX_HAS_WIDE_BUILDS
ODX_DERIVATIVE_KERNEL(avx2, ODX_TARGET_AVX2)
ODX_NORMAL_KERNEL(avx2, ODX_TARGET_AVX2, 4)
ODX_DERIVATIVE_KERNEL(avx512, ODX_TARGET_AVX512)
#endif

struct DataKernels {
    void (*row)(const double*, const double*, double, double*, size_t);
    void (*normal)(size_t, const double*, size_t, Square&, double*);
};

DataKernels data_kernels() {
#ifdef ODX_HAS_WIDE_BUILDS
    switch (odx_physics::InstructionsInUse()) {
    case odx_physics::Instructions::AVX512: return {derivative_row_avx512, normal_equations_avx2};
    case odx_physics::Instructions::AVX2: return {derivative_row_avx2, normal_equations_avx2};
    default: break;
    }
#endif
    return {derivative_row_baseline, normal_equations_baseline};
}

// The working arrays of the fits of one thread, kept from one fit to the next: fits come in long
// runs (every target of a survey), and arrays made afresh for a large window are handed back to
// the system and faulted in again each time, which costs about a tenth of the fit. They grow to
// the largest window fitted and are freed when the thread ends.
struct Workspace {
    std::vector<double> d, M, trialModel, perturbed, J;
    EM61Fields fields, trialFields;
    EM61Readings readings;
};
thread_local Workspace tWorkspace;
// Damped least-squares iterations of the last fit on this thread (lEMFitLastIterations).
thread_local int32_t tLastIterations = 0;

// The fit of one target: the readings, the data vector and the forward model at a parameter
// vector. Model vectors are laid out as the data vector: receiver 1 (n values) when fitted, then
// receiver 2.
struct Fit {
    int n, p, ndata;
    bool depthFitted;
    double fixedDepth;
    int flags;
    const STRUCT_COILCONFIG& config;
    STRUCT_EM61CONSTANTS constants;
    EM61Readings& readings;

    // Parameters 0 .. positions − 1 (X, Y and a fitted depth) move the target; the others (b1,
    // b2, b3, theta, phi, psi) do not change the coil fields at it.
    int positions() const { return depthFitted ? 3 : 2; }

    EM61Target target(const double* q, bool absoluteB) const {
        EM61Target t;
        t.X = q[0];
        t.Y = q[1];
        int i = 2;
        t.D = depthFitted ? q[i++] : fixedDepth;
        for (int k = 0; k < 3; ++k, ++i) t.b[k] = absoluteB ? std::fabs(q[i]) : q[i];
        t.theta = q[i++];
        t.phi = q[i++];
        t.psi = q[i];
        return t;
    }
    double* out1(double* m) const { return (flags & 1) ? m : nullptr; }
    double* out2(double* m) const { return (flags & 2) ? m + ((flags & 1) ? n : 0) : nullptr; }

    // The model at q into m; the coil fields at q's position into `keep` when given.
    void evaluate(const double* q, bool absoluteB, double* m, EM61Fields* keep) const {
        EvaluateEM61(readings, target(q, absoluteB), flags, config, constants, out1(m), out2(m),
                     keep);
    }
    // The model at q into m from the fields kept at q's position.
    void combine(const EM61Fields& fields, const double* q, double* m) const {
        CombineEM61(fields, target(q, false), flags, constants, out1(m), out2(m));
    }
};

}  // namespace

int16_t emhalffit_xy(int n, int depthFitted, double x[], double y[], double z[], double obs1[],
                     double obs2[], int32_t coil[], double yaw[], double pitch[], double roll[],
                     double params[], double control[], double& chi2, double errA[],
                     double errB[], double model[], double& coherence, int flags,
                     STRUCT_COILCONFIG config, double txA, double txB, double r1A, double r1B,
                     double r2A, double r2B, double current, double gain1, double gain2,
                     double h1, double h2, double fixedDepth) {
    const bool fitted = depthFitted != 0;
    const int p = fitted ? 9 : 8;
    const int nn = n > 0 ? n : 0;
    const int ndata = ((flags & 1) ? nn : 0) + ((flags & 2) ? nn : 0);
    tLastIterations = 0;
    if (ndata - p <= 0) return ODX_EMFIT_TOO_FEW_DATA;
    if (!fittable(nn, x, y, z, yaw, pitch, roll, coil, flags, config, obs1, obs2))
        return ODX_EMFIT_TOO_FEW_DATA;
    const int dof = ndata - p;

    // No buffer is made in the iterations. M is the model at the current parameters with
    // `fields` the coil fields there; a trial goes to trialModel/trialFields and takes their place
    // when accepted. J holds the p derivative rows and, as row p, the residual.
    const size_t P = static_cast<size_t>(p), ND = static_cast<size_t>(ndata);
    Workspace& work = tWorkspace;
    std::vector<double>&d = work.d, &M = work.M, &trialModel = work.trialModel,
                        &perturbed = work.perturbed, &J = work.J;
    for (std::vector<double>* v : {&d, &M, &trialModel, &perturbed}) v->resize(ND);
    J.resize((P + 1) * ND);
    EM61Fields &fields = work.fields, &trialFields = work.trialFields;

    Fit fit{n, p, ndata, fitted, fixedDepth, flags, config,
            {txA, txB, r1A, r1B, r2A, r2B, current, gain1, gain2, h1, h2}, work.readings};
    {
        size_t at = 0;
        if (flags & 1) {
            std::copy(obs1, obs1 + n, d.begin());
            at = size_t(n);
        }
        if (flags & 2) std::copy(obs2, obs2 + n, d.begin() + long(at));
    }
    PrepareEM61Readings(fit.readings, n, x, y, z, coil, yaw, pitch, roll);

    double dataScale = 0.0;
    for (double v : d) dataScale += std::fabs(v);

    Square A{}, C{}, B{};
    double g[kMaxParameters], s[kMaxParameters], err[kMaxParameters] = {}, scale[kMaxParameters];
    double q[kMaxParameters], t[kMaxParameters];
    // The model vector of the last evaluation: obs1/obs2 receive it at the end, as if every
    // evaluation had been written there.
    const double* last = nullptr;
    const DataKernels kern = data_kernels();

    double lambda = kLambdaStart;
    int16_t status = ODX_EMFIT_CONVERGED;
    int iteration = 1;
    if (!(control[0] > 1)) {
        // No iteration allowed: report the start model with its misfit, so that the outputs
        // are defined.
        fit.evaluate(params, false, M.data(), nullptr);
        last = M.data();
        chi2 = misfit(d, M.data(), dof);
        status = ODX_EMFIT_ITERATION_LIMIT;
    } else {
        // After an accepted step the model, its misfit and the fields at the new parameters are
        // those of the trial (the same parameters, b already positive): evaluating them again
        // would give the same numbers.
        bool atParams = false;
        double chi2AtParams = 0.0;  // the misfit of M when atParams
        for (;;) {
            if (!atParams) fit.evaluate(params, false, M.data(), &fields);
            // Forward differences: row k of J = (model at q − M)/h, q the parameters with h added
            // to parameter k. The position parameters need the model afresh; the others take
            // the coil fields at the parameters.
            for (size_t k = 0; k < P; ++k) {
                std::copy(params, params + p, q);
                double h = std::fabs(params[k]) * kDerivativeStep;
                if (h == 0.0) h = kDerivativeStep;
                q[k] += h;
                if (int(k) < fit.positions())
                    fit.evaluate(q, false, perturbed.data(), nullptr);
                else
                    fit.combine(fields, q, perturbed.data());
                kern.row(perturbed.data(), M.data(), h, &J[k * ND], ND);
            }
            last = perturbed.data();
            double* residual = &J[P * ND];
            for (size_t i = 0; i < ND; ++i) residual[i] = d[i] - M[i];
            kern.normal(P, J.data(), ND, A, g);
            for (size_t k = 0; k < P; ++k) s[k] = A[k][k] > 0.0 ? std::sqrt(1.0 / A[k][k]) : 0.0;
            std::copy(s, s + p, err);

            const double chi2Old = atParams ? chi2AtParams : misfit(d, M.data(), dof);
            chi2 = chi2Old;
            if (dataScale * kNegligibleMisfit / dof > chi2Old) break;

            for (size_t k = 0; k < P; ++k) scale[k] = std::sqrt(A[k][k]);
            for (size_t j = 0; j < P; ++j)
                for (size_t k = 0; k < P; ++k) C[j][k] = scale[j] * scale[k];

            double chi2New = 0.0;
            bool failed = false;
            for (int counter = 1;; ++counter) {
                for (size_t j = 0; j < P; ++j) {
                    for (size_t k = 0; k < P; ++k) B[j][k] = C[j][k] != 0.0 ? A[j][k] / C[j][k] : 0.0;
                    B[j][j] += lambda;
                }
                invert_small(P, B);  // B now holds the inverse
                for (size_t j = 0; j < P; ++j) {
                    double step = 0.0;
                    for (size_t k = 0; k < P; ++k) {
                        const double cov = std::fabs(C[j][k]) > kCovarianceThreshold ? B[j][k] / C[j][k] : 0.0;
                        step += cov * g[k];
                    }
                    t[j] = params[j] + step;
                }
                reduce_psi(t[p - 1]);
                fit.evaluate(t, true, trialModel.data(), &trialFields);
                last = trialModel.data();
                chi2New = misfit(d, trialModel.data(), dof);
                chi2 = chi2New;
                for (size_t k = 0; k < P; ++k)
                    err[k] = A[k][k] != 0.0 ? std::sqrt(B[k][k] / A[k][k]) : 0.0;
                // A step is worse when its misfit is larger, or not a number at all (a trial
                // model that is not finite): it is never accepted.
                const bool worse = !(chi2New <= chi2Old);
                if (counter > kMaxDampingIncreases && worse) {
                    // M is still the model at the start of this iteration.
                    std::copy(s, s + p, err);
                    chi2 = chi2Old;
                    failed = true;
                    break;
                }
                lambda = 10.0 * lambda;
                if (worse) continue;
                lambda = 0.01 * lambda;
                const size_t b0 = fitted ? 3 : 2;  // b1, b2, b3 are kept positive
                for (size_t k = 0; k < P; ++k) params[k] = (k >= b0 && k < b0 + 3) ? std::fabs(t[k]) : t[k];
                M.swap(trialModel);
                std::swap(fields, trialFields);
                last = M.data();
                atParams = true;
                chi2AtParams = chi2New;
                break;
            }
            if (failed) {
                status = ODX_EMFIT_NOT_CONVERGED;
                break;
            }
            if ((chi2Old - chi2New) / chi2Old < control[1]) break;
            ++iteration;
            if (!(iteration < control[0])) {
                status = ODX_EMFIT_ITERATION_LIMIT;
                break;
            }
        }
    }

    // Iterations started: the one that reached the limit is not.
    tLastIterations = !(control[0] > 1)                     ? 0
                      : status == ODX_EMFIT_ITERATION_LIMIT ? iteration - 1
                                                            : iteration;
    // obs1/obs2 hold the last model evaluated, possibly a rejected trial.
    if (flags & 1) std::copy(last, last + n, obs1);
    if (flags & 2) std::copy(last + ((flags & 1) ? n : 0), last + ((flags & 1) ? 2 * n : n), obs2);
    const double r = Correlate(d, M);
    coherence = r * r;
    if (fitted) {
        const int a[6] = {0, 1, 2, 6, 7, 8};
        for (int i = 0; i < 6; ++i) errA[i] = err[a[i]];
        for (size_t i = 0; i < 3; ++i) errB[i] = err[3 + i];
    } else {
        const int a[5] = {0, 1, 5, 6, 7};
        for (int i = 0; i < 5; ++i) errA[i] = err[a[i]];
        for (size_t i = 0; i < 3; ++i) errB[i] = err[2 + i];
    }
    std::copy(M.begin(), M.end(), model);
    return status;
}

int32_t lEMFitLastIterations() { return tLastIterations; }

void InvertMatrix(int n, std::vector<std::vector<double>>& A) {
    assert(n >= 1 && A.size() >= size_t(n));
    if (n < 1) return;
    const size_t m = size_t(n);
    if (m <= kMaxParameters) {
        Square B, X;
        double rowScale[kMaxParameters];
        size_t l[kMaxParameters];
        invert(m, A, B, X, rowScale, l);
        return;
    }
    std::vector<std::vector<double>> B(m, std::vector<double>(m)), X = B;
    std::vector<double> rowScale(m);
    std::vector<size_t> l(m);
    invert(m, A, B, X, rowScale.data(), l.data());
}

double Correlate(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t m = std::min(a.size(), b.size());
    if (m == 0) return 0.0;
    // A constant array has no correlation; tested exactly because the mean of equal values need
    // not be exactly that value, which would leave tiny deviations of one sign.
    const bool aConstant = std::all_of(a.begin(), a.begin() + long(m), [&](double v) { return v == a[0]; });
    const bool bConstant = std::all_of(b.begin(), b.begin() + long(m), [&](double v) { return v == b[0]; });
    if (aConstant || bConstant) return 0.0;
    double meanA = 0.0, meanB = 0.0;
    for (size_t i = 0; i < m; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= double(m);
    meanB /= double(m);
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (size_t i = 0; i < m; ++i) {
        const double da = a[i] - meanA, db = b[i] - meanB;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
    }
    if (saa == 0.0 || sbb == 0.0) return 0.0;
    return sab / (std::sqrt(saa) * std::sqrt(sbb));
}
