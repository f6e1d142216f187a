#include "physics/em_cluster_inversion.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "physics/cpu_features.h"
#include "physics/em61_forward.h"

namespace {

constexpr int P = ODX_CLUSTER_PARAMETERS;
constexpr double kLambdaStart = 0.001;
constexpr double kDerivativeStep = 1.4901161193847656e-8;  // √(machine epsilon)
constexpr double kNegligibleMisfit = 1e-7;
constexpr int kMaxDampingIncreases = 30;
constexpr int kPositions = 3;  // X, Y, D move a target; the other parameters keep its fields

bool finite(int n, const double* v) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Whether the readings can be fitted: finite positions, attitudes and data, coils of the array.
bool fittable(const ODX_EMCLUSTERDATA& d) {
    for (const double* v : {d.x, d.y, d.z, d.yaw, d.pitch, d.roll})
        if (!finite(d.n, v)) return false;
    if ((d.flags & 1) && !finite(d.n, d.obs1)) return false;
    if ((d.flags & 2) && !finite(d.n, d.obs2)) return false;
    const int32_t nc = d.config ? d.config->nCoils : 0;
    if (nc >= 1) {
        if (!d.coil || nc > ODX_MAX_ARRAY_COILS) return false;
        for (int i = 0; i < d.n; ++i)
            if (d.coil[i] < 1 || d.coil[i] > nc) return false;
    }
    return true;
}

EM61Target targetOf(const double* q, bool absoluteB) {
    EM61Target t;
    t.X = q[0];
    t.Y = q[1];
    t.D = q[2];
    for (int k = 0; k < 3; ++k) t.b[k] = absoluteB ? std::fabs(q[3 + k]) : q[3 + k];
    t.theta = q[6];
    t.phi = q[7];
    t.psi = q[8];
    return t;
}

// Solves (A + lambda·diag(A))·x = g by a Cholesky factorisation (m unknowns, row-major A). An
// unknown without influence (a zero diagonal) gets 0. False when the matrix is not positive
// definite.
bool solveDamped(int m, const std::vector<double>& A, const std::vector<double>& g, double lambda,
                 std::vector<double>& L, std::vector<double>& x) {
    L.assign(size_t(m) * size_t(m), 0.0);
    x.assign(size_t(m), 0.0);
    auto a = [&](int i, int j) { return A[size_t(i) * size_t(m) + size_t(j)]; };
    auto l = [&](int i, int j) -> double& { return L[size_t(i) * size_t(m) + size_t(j)]; };
    for (int i = 0; i < m; ++i) {
        const bool none = a(i, i) <= 0.0;
        for (int j = 0; j <= i; ++j) {
            double s = none || a(j, j) <= 0.0 ? (i == j ? 1.0 : 0.0)
                                              : a(i, j) + (i == j ? lambda * a(i, i) : 0.0);
            for (int k = 0; k < j; ++k) s -= l(i, k) * l(j, k);
            if (i == j) {
                if (!(s > 0.0)) return false;
                l(i, i) = std::sqrt(s);
            } else {
                l(i, j) = s / l(j, j);
            }
        }
    }
    for (int i = 0; i < m; ++i) {
        double s = a(i, i) <= 0.0 ? 0.0 : g[size_t(i)];
        for (int k = 0; k < i; ++k) s -= l(i, k) * x[size_t(k)];
        x[size_t(i)] = s / l(i, i);
    }
    for (int i = m - 1; i >= 0; --i) {
        double s = x[size_t(i)];
        for (int k = i + 1; k < m; ++k) s -= l(k, i) * x[size_t(k)];
        x[size_t(i)] = s / l(i, i);
    }
    return true;
}

// The models of a cluster: one per target and their sum, laid out as the data vector.
class ClusterModel {
public:
    ClusterModel(const ODX_EMCLUSTERDATA& d, int T)
        : d_(d), T_(T), ndata_(((d.flags & 1) ? d.n : 0) + ((d.flags & 2) ? d.n : 0)) {
        static const STRUCT_COILCONFIG kSingle{};
        config_ = d.config ? d.config : &kSingle;
        PrepareEM61Readings(readings_, d.n, d.x, d.y, d.z, d.coil, d.yaw, d.pitch, d.roll);
        data_.reserve(size_t(ndata_));
        if (d.flags & 1) data_.insert(data_.end(), d.obs1, d.obs1 + d.n);
        if (d.flags & 2) data_.insert(data_.end(), d.obs2, d.obs2 + d.n);
    }
    int ndata() const { return ndata_; }
    const std::vector<double>& data() const { return data_; }

    // The model of one target at q into m; its coil fields into `keep` when given.
    void evaluate(const double* q, bool absoluteB, double* m, EM61Fields* keep) const {
        EvaluateEM61(readings_, targetOf(q, absoluteB), d_.flags, *config_, d_.constants, out1(m),
                     out2(m), keep);
    }
    // The model at q from the fields kept at q's position.
    void combine(const EM61Fields& fields, const double* q, double* m) const {
        CombineEM61(fields, targetOf(q, false), d_.flags, d_.constants, out1(m), out2(m));
    }
    // Every target at params into models (T blocks of ndata) and their sum; the fields into
    // `fields` when given.
    void evaluateAll(const double* params, bool absoluteB, std::vector<double>& models,
                     std::vector<double>& sum, std::vector<EM61Fields>* fields) const {
        models.resize(size_t(T_) * size_t(ndata_));
        sum.assign(size_t(ndata_), 0.0);
        for (int j = 0; j < T_; ++j) {
            double* m = models.data() + size_t(j) * size_t(ndata_);
            evaluate(params + P * j, absoluteB, m, fields ? &(*fields)[size_t(j)] : nullptr);
            for (int i = 0; i < ndata_; ++i) sum[size_t(i)] += m[i];
        }
    }
    double misfit(const std::vector<double>& sum) const {
        double s = 0.0;
        for (int i = 0; i < ndata_; ++i) {
            const double r = data_[size_t(i)] - sum[size_t(i)];
            s += r * r;
        }
        return s;
    }

private:
    double* out1(double* m) const { return (d_.flags & 1) ? m : nullptr; }
    double* out2(double* m) const {
        return (d_.flags & 2) ? m + ((d_.flags & 1) ? d_.n : 0) : nullptr;
    }

    const ODX_EMCLUSTERDATA& d_;
    int T_, ndata_;
    const STRUCT_COILCONFIG* config_;
    EM61Readings readings_;
    std::vector<double> data_;
};

// The normal equations A = JᵀJ and g = Jᵀr from the rows of the Jacobian (one per parameter) and
// the residual. The rows lie in `rows`, a multiple of four of them, the residual the last but
// zero rows after it, each `stride` values long (a multiple of four, zero after the data). Four
// rows are taken against two at a time, so that eight sums advance with every six vectors read;
// each sum runs in the four lanes of a vector (the compiler's vector extension: the same lanes,
// so the same numbers, with every instruction set) added in a fixed order at the end.
typedef double V4 __attribute__((vector_size(32)));
inline void productsImpl(size_t rows, size_t stride, const double* J, double* S) {
    for (size_t a0 = 0; a0 < rows; a0 += 4)
        for (size_t b0 = a0; b0 < rows; b0 += 2) {
            V4 acc[4][2] = {};
            const double* ra = J + a0 * stride;
            const double* rb = J + b0 * stride;
            for (size_t i = 0; i < stride; i += 4) {
                V4 y0, y1;
                __builtin_memcpy(&y0, rb + i, sizeof y0);
                __builtin_memcpy(&y1, rb + stride + i, sizeof y1);
                for (size_t k = 0; k < 4; ++k) {
                    V4 x;
                    __builtin_memcpy(&x, ra + k * stride + i, sizeof x);
                    acc[k][0] += x * y0;
                    acc[k][1] += x * y1;
                }
            }
            for (size_t k = 0; k < 4; ++k)
                for (size_t l = 0; l < 2; ++l) {
                    const V4 v = acc[k][l];
                    S[(a0 + k) * rows + b0 + l] = (v[0] + v[1]) + (v[2] + v[3]);
                }
        }
}

using ProductsKernel = void (*)(size_t, size_t, const double*, double*);
void products_baseline(size_t rows, size_t stride, const double* J, double* S) {
    productsImpl(rows, stride, J, S);
}
#ifdef ODX_HAS_WIDE_BUILDS
ODX_TARGET_AVX2 void products_avx2(size_t rows, size_t stride, const double* J, double* S) {
    productsImpl(rows, stride, J, S);
}
#endif

// A (m x m) and g (m) from the padded rows of J with the residual as row m.
void normalEquations(int m, size_t rows, size_t stride, const std::vector<double>& J,
                     std::vector<double>& S, std::vector<double>& A, std::vector<double>& g) {
    S.assign(rows * rows, 0.0);
    ProductsKernel kernel = products_baseline;
#ifdef ODX_HAS_WIDE_BUILDS
    if (odx_physics::InstructionsInUse() != odx_physics::Instructions::Baseline)
        kernel = products_avx2;
#endif
    kernel(rows, stride, J.data(), S.data());
    const size_t M = size_t(m);
    A.assign(M * M, 0.0);
    g.assign(M, 0.0);
    for (size_t a = 0; a < M; ++a) {
        for (size_t b = a; b < M; ++b) A[a * M + b] = A[b * M + a] = S[a * rows + b];
        g[a] = S[a * rows + M];
    }
}

}  // namespace

double EMClusterMisfit(const ODX_EMCLUSTERDATA& data, int T, const double params[]) {
    if (T < 1 || T > ODX_MAX_CLUSTER_TARGETS || data.n < 1) return NAN;
    const ClusterModel model(data, T);
    std::vector<double> models, sum;
    model.evaluateAll(params, false, models, sum, nullptr);
    return model.misfit(sum);
}

int16_t FitEMCluster(const ODX_EMCLUSTERDATA& data, int T, double params[],
                     const ODX_EMCLUSTERCONTROL& control, double& ssr) {
    if (T < 1 || T > ODX_MAX_CLUSTER_TARGETS || data.n < 1) return 4;
    const int m = P * T;
    const ClusterModel model(data, T);
    const int ndata = model.ndata();
    if (ndata - m <= 0 || !fittable(data)) return 4;
    const std::vector<double>& d = model.data();
    double dataScale = 0.0;
    for (double v : d) dataScale += std::fabs(v);

    const size_t targets = static_cast<size_t>(T), values = static_cast<size_t>(ndata);
    const size_t unknowns = static_cast<size_t>(m);
    std::vector<EM61Fields> fields(targets), trialFields(targets);
    std::vector<double> models, sum, trialModels, trialSum, perturbed(values);
    // The rows of the Jacobian and the residual after them, padded to whole vectors.
    const size_t rows = (unknowns + 1 + 3) / 4 * 4, stride = (values + 3) / 4 * 4;
    std::vector<double> J(rows * stride, 0.0), S, A, g, L, step;
    std::vector<double> t(unknowns), q(static_cast<size_t>(P));
    model.evaluateAll(params, false, models, sum, &fields);
    double current = model.misfit(sum);
    double lambda = kLambdaStart, nu = 2.0;
    int16_t status = 3;
    for (int iteration = 1; iteration < control.iterations; ++iteration) {
        // Forward differences, target by target: a target's parameters move only its model.
        for (int j = 0; j < T; ++j) {
            const double* pj = params + P * j;
            const double* mj = models.data() + size_t(j) * size_t(ndata);
            for (int k = 0; k < P; ++k) {
                std::copy(pj, pj + P, q.begin());
                double h = std::fabs(pj[k]) * kDerivativeStep;
                if (h == 0.0) h = kDerivativeStep;
                q[size_t(k)] += h;
                if (k < kPositions)
                    model.evaluate(q.data(), false, perturbed.data(), nullptr);
                else
                    model.combine(fields[size_t(j)], q.data(), perturbed.data());
                double* row = J.data() + size_t(P * j + k) * stride;
                for (int i = 0; i < ndata; ++i) row[i] = (perturbed[size_t(i)] - mj[i]) / h;
            }
        }
        double* r = J.data() + unknowns * stride;
        for (int i = 0; i < ndata; ++i) r[i] = d[size_t(i)] - sum[size_t(i)];
        normalEquations(m, rows, stride, J, S, A, g);
        if (dataScale * kNegligibleMisfit > current) {
            status = 0;
            break;
        }
        // Damped steps until one lowers the misfit. The damping follows the ratio of the actual to
        // the predicted decrease (Nielsen's rule): it falls fast after steps that the linear
        // model predicted well and rises ever faster after rejected ones, so that a long valley
        // is followed with one evaluation a step.
        double trial = 0.0;
        bool accepted = false;
        for (int counter = 1; counter <= kMaxDampingIncreases + 1; ++counter) {
            if (solveDamped(m, A, g, lambda, L, step)) {
                for (int k = 0; k < m; ++k) t[size_t(k)] = params[k] + step[size_t(k)];
                model.evaluateAll(t.data(), true, trialModels, trialSum, &trialFields);
                trial = model.misfit(trialSum);
                if (trial <= current) {
                    double predicted = 0.0;  // δᵀ(g + λ·diag(A)·δ)
                    for (int k = 0; k < m; ++k)
                        predicted += step[size_t(k)] *
                                     (g[size_t(k)] +
                                      lambda * A[size_t(k) * size_t(m + 1)] * step[size_t(k)]);
                    const double rho = predicted > 0.0 ? (current - trial) / predicted : 1.0;
                    const double c = 2.0 * rho - 1.0;
                    lambda *= std::max(1.0 / 3.0, 1.0 - c * c * c);
                    nu = 2.0;
                    accepted = true;
                    break;
                }
            }
            lambda *= nu;
            nu *= 2.0;
        }
        if (!accepted) {
            status = 2;
            break;
        }
        for (int k = 0; k < m; ++k)
            params[k] = (k % P >= 3 && k % P < 6) ? std::fabs(t[size_t(k)]) : t[size_t(k)];
        models.swap(trialModels);
        sum.swap(trialSum);
        fields.swap(trialFields);
        const double before = current;
        current = trial;
        if ((before - current) / before < control.tolerance) {
            status = 0;
            break;
        }
    }
    ssr = current;
    return status;
}
