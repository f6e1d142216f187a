#include "physics/magrefine.h"

#include <cmath>
#include <cstring>

#include "host/stack.h"

// The loops over the readings are built for the widest vectors the processor offers, chosen when
// the library is loaded. Every operation is rounded as written (no contraction into fused
// multiply-adds) and every sum runs in eight lanes of its own, so a refined result is the same
// to the last bit on every processor and from one run to the next.
// (Clang takes no "flatten" beside "target_clones"; it inlines the small helpers all the same.)
#if defined(__x86_64__) && defined(__clang__)
#define MAG_WIDEST __attribute__((target_clones("avx512f", "avx2", "default")))
#elif defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define MAG_WIDEST __attribute__((target_clones("avx512f", "avx2", "default"), flatten))
#else
#define MAG_WIDEST __attribute__((flatten))
#endif

namespace {

constexpr const char* kModule = "ordilexutil";
// Damping: Marquardt's lambda, scaled by the diagonal of the normal matrix, adapted after each
// step as Nielsen proposed (from the ratio of the actual to the predicted decrease; doubling
// factors on rejections), which takes far fewer trials than dividing and multiplying by ten.
constexpr double kStartDamping = 1e-3;
constexpr double kMinDamping = 1e-12;
constexpr double kMaxDamping = 1e12;  // a step this damped moves nothing: the end
// A step that lowers the misfit by less than this part of it ends the refinement: near the
// minimum each step squares the error that remains, so what the next step would change is far
// below a micrometre.
constexpr double kStopDecrease = 1e-9;

// Degrees per radian as the forward model converts its angles (pi taken as 3.14159).
double degrees(double radians) { return radians / (MAG_PI * MAG_INV_180); }

// The anomaly of one sphere at every reading into part[] and added into model[], and its
// derivatives by the sphere's six parameters into jac[0 .. 5] (each n values). The loop runs over
// the readings one sphere at a time, the same few operations on every reading, so that it is
// vectorised. Status 6 when a reading lies at the centre, 5 when a squared total field is
// negative.
template <bool Derivatives, bool Parts>
int32_t add_sphere(const MAG_SPHERE& s, const MAG_FIELD& f, const double* x, const double* y,
                   const double* z, int32_t n, double* model, double* part, double* const* jac) {
    const double F = f.f, fx = f.fx, fy = f.fy, fz = f.fz;
    const double X = s.X, Y = s.Y, Z = s.Z, mx = s.m[0], my = s.m[1], mz = s.m[2];
    double* j0 = Derivatives ? jac[0] : nullptr;
    double *j1 = Derivatives ? jac[1] : nullptr, *j2 = Derivatives ? jac[2] : nullptr;
    double *j3 = Derivatives ? jac[3] : nullptr, *j4 = Derivatives ? jac[4] : nullptr;
    double* j5 = Derivatives ? jac[5] : nullptr;
    double nearest = INFINITY, lowest = INFINITY;  // smallest squared distance and total field
#pragma omp simd reduction(min : nearest, lowest)
    for (int32_t k = 0; k < n; ++k) {
        const double rx = x[k] - X, ry = y[k] - Y, rz = z[k] - Z;
        const double r2 = rx * rx + ry * ry + rz * rz;
        nearest = r2 < nearest ? r2 : nearest;
        const double rho = std::sqrt(r2), ir2 = 1.0 / r2;
        const double i3 = F * ir2 / rho;  // F / rho^3
        const double i5 = i3 * ir2;       // F / rho^5
        const double md = mx * rx + my * ry + mz * rz;
        const double bx = 3.0 * md * rx * i5 - mx * i3;
        const double by = 3.0 * md * ry * i5 - my * i3;
        const double bz = 3.0 * md * rz * i5 - mz * i3;
        const double sx = fx + bx, sy = fy + by, sz = fz + bz;
        const double q = sx * sx + sy * sy + sz * sz;
        lowest = q < lowest ? q : lowest;
        const double len = std::sqrt(q);
        const double a = len - F;
        model[k] += a;
        if constexpr (Parts) part[k] = a;
        if constexpr (Derivatives) {
            // d|F + B| / dB is the unit vector t of the total field.
            const double il = 1.0 / len;
            const double tx = sx * il, ty = sy * il, tz = sz * il;
            const double tr = tx * rx + ty * ry + tz * rz, tm = tx * mx + ty * my + tz * mz;
            // By the moment: t . dB/dm.
            j3[k] = 3.0 * tr * rx * i5 - tx * i3;
            j4[k] = 3.0 * tr * ry * i5 - ty * i3;
            j5[k] = 3.0 * tr * rz * i5 - tz * i3;
            // By the centre: minus t . dB/dr, with dB_i/dr_j = F (3 (m_j r_i + (m.r) d_ij +
            // m_i r_j) / rho^5 - 15 (m.r) r_i r_j / rho^7).
            const double c1 = 3.0 * i5, c2 = 15.0 * md * tr * i5 * ir2;
            j0[k] = c2 * rx - c1 * (tr * mx + md * tx + tm * rx);
            j1[k] = c2 * ry - c1 * (tr * my + md * ty + tm * ry);
            j2[k] = c2 * rz - c1 * (tr * mz + md * tz + tm * rz);
        }
    }
    if (nearest == 0.0) return MAG_DEGENERATE;
    return lowest < 0.0 ? MAG_NEGATIVE : MAG_OK;
}

// Sums over the readings run in eight lanes, reading k in lane k mod 8, added up in one fixed
// order at the end: the result depends neither on the vector width of the processor nor on the
// alignment of the arrays.
constexpr int32_t kLanes = 8;

double lanes_total(const double (&acc)[kLanes]) {
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

MAG_WIDEST double lane_sum(const double* a, int32_t n) {
    double acc[kLanes] = {};
    int32_t k = 0;
    for (; k + kLanes <= n; k += kLanes)
        for (int32_t l = 0; l < kLanes; ++l) acc[l] += a[k + l];
    for (int32_t l = 0; k + l < n; ++l) acc[l] += a[k + l];
    return lanes_total(acc);
}

// Eight lanes of a sum, as one vector of the compiler's (split into narrower registers where the
// processor has no eight-wide ones; each lane's arithmetic is the same).
typedef double Lanes8 __attribute__((vector_size(8 * sizeof(double))));

// The sums of a[k] b_g[k] over the readings for G arrays b_g at once, each in eight lanes, so that
// their additions are independent of each other.
template <int32_t G>
void dots(const double* a, const double* const* b, int32_t n, double* out) {
    const int32_t blocks = n / kLanes * kLanes;
    Lanes8 acc[G] = {};
    for (int32_t k = 0; k < blocks; k += kLanes) {
        Lanes8 va, vb;
        std::memcpy(&va, a + k, sizeof va);
        for (int32_t g = 0; g < G; ++g) {
            std::memcpy(&vb, b[g] + k, sizeof vb);
            acc[g] += va * vb;
        }
    }
    for (int32_t g = 0; g < G; ++g) {
        double lanes[kLanes];
        std::memcpy(lanes, &acc[g], sizeof lanes);
        for (int32_t l = 0; blocks + l < n; ++l) lanes[l] += a[blocks + l] * b[g][blocks + l];
        out[g] = lanes_total(lanes);
    }
}

double dot(const double* a, const double* b, int32_t n) {
    double sum = 0.0;
    dots<1>(a, &b, n, &sum);
    return sum;
}

// Residuals data - model into resid[]; the result is their sum of squares.
MAG_WIDEST double residuals(const double* data, const double* model, int32_t n, double* resid) {
    for (int32_t k = 0; k < n; ++k) resid[k] = data[k] - model[k];
    return dot(resid, resid, n);
}

// The normal matrix J^T J and J^T r of the k derivative columns of jac (n values each): row i
// is the products of column i with columns 0 .. i and with the residuals, four at a time.
MAG_WIDEST void normal_pass(const double* jac, const double* resid, int32_t n, int32_t k,
                            double A[][MAG_REFINE_MAX_PARAMS], double* g) {
    for (int32_t i = 0; i < k; ++i) {
        const double* ji = jac + size_t(i) * size_t(n);
        const double* others[MAG_REFINE_MAX_PARAMS + 1];
        for (int32_t j = 0; j <= i; ++j) others[j] = jac + size_t(j) * size_t(n);
        others[i + 1] = resid;
        double sums[MAG_REFINE_MAX_PARAMS + 4];
        const int32_t count = i + 2;
        int32_t j = 0;
        for (; j + 4 <= count; j += 4) dots<4>(ji, others + j, n, sums + j);
        switch (count - j) {
        case 3: dots<3>(ji, others + j, n, sums + j); break;
        case 2: dots<2>(ji, others + j, n, sums + j); break;
        case 1: dots<1>(ji, others + j, n, sums + j); break;
        default: break;
        }
        for (j = 0; j <= i; ++j) A[i][j] = A[j][i] = sums[j];
        g[i] = sums[i + 1];
    }
}

// The parameters as one vector: six per sphere, then the level.
void pack(const MAG_SPHERE* s, int32_t count, double level, double* p) {
    for (int32_t j = 0; j < count; ++j) {
        double* q = p + 6 * j;
        q[0] = s[j].X, q[1] = s[j].Y, q[2] = s[j].Z;
        q[3] = s[j].m[0], q[4] = s[j].m[1], q[5] = s[j].m[2];
    }
    p[6 * count] = level;
}

void unpack(const double* p, int32_t count, MAG_SPHERE* s, double* level) {
    for (int32_t j = 0; j < count; ++j) {
        const double* q = p + 6 * j;
        s[j] = MAG_SPHERE{q[0], q[1], q[2], {q[3], q[4], q[5]}};
    }
    *level = p[6 * count];
}

// Solves (A + lambda diag(A)) x = b for the symmetric k x k matrix A by Cholesky's method;
// false when the damped matrix is not positive definite.
bool solve_damped(const double A[][MAG_REFINE_MAX_PARAMS], const double* b, int32_t k,
                  double lambda, double* x) {
    double L[MAG_REFINE_MAX_PARAMS][MAG_REFINE_MAX_PARAMS];
    for (int32_t i = 0; i < k; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
            double sum = A[i][j] + (i == j ? lambda * A[i][i] : 0.0);
            for (int32_t p = 0; p < j; ++p) sum -= L[i][p] * L[j][p];
            if (i == j) {
                if (!(sum > 0.0)) return false;
                L[i][i] = std::sqrt(sum);
            } else {
                L[i][j] = sum / L[j][j];
            }
        }
    }
    for (int32_t i = 0; i < k; ++i) {
        double sum = b[i];
        for (int32_t p = 0; p < i; ++p) sum -= L[i][p] * x[p];
        x[i] = sum / L[i][i];
    }
    for (int32_t i = k - 1; i >= 0; --i) {
        double sum = x[i];
        for (int32_t p = i + 1; p < k; ++p) sum -= L[p][i] * x[p];
        x[i] = sum / L[i][i];
    }
    return true;
}

// The state of one refinement: the readings, the work arrays and the current point.
struct Refinement {
    const double *data, *x, *y, *z;
    int32_t n;
    MAG_FIELD field;
    int32_t count;  // spheres
    int32_t k;      // parameters fitted: 6 per sphere, and the level when it is fitted
    double* jac;    // (6 count + 1) n derivatives
    double* model;
    double* resid;
    double A[MAG_REFINE_MAX_PARAMS][MAG_REFINE_MAX_PARAMS];  // normal matrix J^T J
    double g[MAG_REFINE_MAX_PARAMS];                         // J^T r

    // Model, derivatives and residuals at parameters p; *misfit their sum of squares.
    int32_t evaluate(const double* p, double* misfit) {
        MAG_SPHERE s[MAG_REFINE_MAX_SPHERES];
        double level = 0.0;
        unpack(p, count, s, &level);
        const int32_t status =
            MagSpheresModel(s, count, level, field, x, y, z, n, model, nullptr, jac);
        if (status) return status;
        *misfit = residuals(data, model, n, resid);
        return std::isfinite(*misfit) ? MAG_OK : MAG_NEGATIVE;
    }
    void normal_equations() { normal_pass(jac, resid, n, k, A, g); }
    // Moves the level of the current model by `by`; the result is the new misfit.
    double shift_level(double by) {
        for (int32_t i = 0; i < n; ++i) {
            model[i] += by;
            resid[i] -= by;
        }
        return dot(resid, resid, n);
    }
};

}  // namespace

MAG_SPHERE MagSphereFromAngles(double X, double Y, double Z, double inc, double dec, double a) {
    const double i = dMagRadians(inc), d = dMagRadians(dec), a3 = a * a * a;
    return MAG_SPHERE{
        X,
        Y,
        Z,
        {a3 * std::cos(i) * std::cos(d), a3 * std::cos(i) * std::sin(d), a3 * std::sin(i)}};
}

bool MagSphereToAngles(const MAG_SPHERE& s, double* inc, double* dec, double* a) {
    const double len = std::sqrt(s.m[0] * s.m[0] + s.m[1] * s.m[1] + s.m[2] * s.m[2]);
    if (!(len > 0.0) || !std::isfinite(len)) return false;
    *inc = degrees(std::asin(std::fmax(-1.0, std::fmin(1.0, s.m[2] / len))));
    *dec = degrees(std::atan2(s.m[1], s.m[0]));
    *a = std::cbrt(len);
    return true;
}

static MAG_WIDEST int32_t models_pass(const MAG_SPHERE* spheres, int32_t count, double level,
                                      const MAG_FIELD& field, const double* x, const double* y,
                                      const double* z, int32_t n, double* model, double* parts,
                                      double* jacobian) {
    for (int32_t k = 0; k < n; ++k) model[k] = level;
    int32_t status = MAG_OK;
    for (int32_t j = 0; j < count; ++j) {
        double* jac[6];
        for (int32_t p = 0; p < 6; ++p)
            jac[p] = jacobian ? jacobian + (size_t(6 * j + p)) * size_t(n) : nullptr;
        double* part = parts ? parts + size_t(j) * size_t(n) : nullptr;
        const MAG_SPHERE& s = spheres[j];
        const int32_t st =
            jacobian ? (part ? add_sphere<true, true>(s, field, x, y, z, n, model, part, jac)
                             : add_sphere<true, false>(s, field, x, y, z, n, model, part, jac))
                     : (part ? add_sphere<false, true>(s, field, x, y, z, n, model, part, jac)
                             : add_sphere<false, false>(s, field, x, y, z, n, model, part, jac));
        if (st && !status) status = st;
    }
    if (jacobian) {
        double* ones = jacobian + size_t(6 * count) * size_t(n);
        for (int32_t k = 0; k < n; ++k) ones[k] = 1.0;
    }
    return status;
}

int32_t MagSpheresModel(const MAG_SPHERE* spheres, int32_t count, double level,
                        const MAG_FIELD& field, const double* x, const double* y, const double* z,
                        int32_t n, double* model, double* parts, double* jacobian) {
    return models_pass(spheres, count, level, field, x, y, z, n, model, parts, jacobian);
}

int32_t MagRefineSpheres(const double* data, const double* x, const double* y, const double* z,
                         int32_t n, const MAG_FIELD& field, int32_t count, MAG_SPHERE* spheres,
                         double* level, bool fitLevel, int32_t maxSteps, double* work,
                         MAG_REFINE_RESULT* result) {
    STACK_FRAME("MagRefineSpheres", kModule);
    *result = MAG_REFINE_RESULT{0.0, 0.0, 0};
    if (count < 1 || count > MAG_REFINE_MAX_SPHERES) return MAG_DEGENERATE;
    Refinement r;
    r.data = data, r.x = x, r.y = y, r.z = z, r.n = n, r.field = field, r.count = count;
    r.k = 6 * count + (fitLevel ? 1 : 0);
    if (n <= r.k) return MAG_TOO_FEW;
    r.jac = work;
    r.model = work + size_t(6 * count + 1) * size_t(n);
    r.resid = r.model + n;

    double p[MAG_REFINE_MAX_PARAMS], trial[MAG_REFINE_MAX_PARAMS], step[MAG_REFINE_MAX_PARAMS];
    pack(spheres, count, *level, p);
    // With the level fitted, the start is the best level for the start spheres (the mean of
    // what they leave), so that no step is spent on the level alone.
    if (fitLevel) p[6 * count] = 0.0;
    double misfit = 0.0;
    if (int32_t st = r.evaluate(p, &misfit)) return st;
    if (fitLevel) {
        p[6 * count] = lane_sum(r.resid, n) / n;
        misfit = r.shift_level(p[6 * count]);
    }
    result->startMisfit = misfit;
    r.normal_equations();
    double lambda = kStartDamping, grow = 2.0;
    for (int32_t steps = 0; steps < maxSteps; ++steps) {
        double trialMisfit = 0.0, predicted = 0.0;
        bool accepted = false, converged = false;
        for (bool first = true; !accepted && lambda <= kMaxDamping; first = false) {
            const bool solved = solve_damped(r.A, r.g, r.k, lambda, step);
            bool moves = false;
            predicted = 0.0;  // the decrease the linearised model promises
            for (int32_t i = 0; solved && i < 6 * count + 1; ++i) {
                trial[i] = p[i] + (i < r.k ? step[i] : 0.0);
                moves = moves || trial[i] != p[i];
                if (i < r.k) predicted += step[i] * (r.g[i] + lambda * r.A[i][i] * step[i]);
            }
            // The first step from here promises next to nothing: the minimum is reached, and
            // the model need not be evaluated again to know it.
            converged = solved && (!moves || (first && predicted <= kStopDecrease * misfit));
            if (converged) break;
            accepted = solved && r.evaluate(trial, &trialMisfit) == MAG_OK && trialMisfit < misfit;
            if (!accepted) {
                lambda *= grow;
                grow *= 2.0;
            }
        }
        if (!accepted) break;
        const double decrease = misfit - trialMisfit;
        std::memcpy(p, trial, sizeof p);
        misfit = trialMisfit;
        ++result->iterations;
        const double t = 2.0 * (predicted > 0.0 ? decrease / predicted : 0.0) - 1.0;
        lambda = std::fmax(lambda * std::fmax(1.0 / 3.0, 1.0 - t * t * t), kMinDamping);
        grow = 2.0;
        if (decrease <= kStopDecrease * misfit) break;
        r.normal_equations();
    }
    unpack(p, count, spheres, level);
    result->misfit = misfit;
    return MAG_OK;
}
