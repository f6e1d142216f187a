#include "physics/magdipole.h"

#include <atomic>
#include <cmath>

#include "host/stack.h"
#include "physics/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MAG_HAVE_AVX2_PATH 1
#endif

// The readings are independent, so every pass below is written once as a loop over blocks of
// L::N readings, for four kinds of lanes: one double (the readings left over at the end), two
// (SSE2, which every x86-64 processor has), four (AVX2) and eight (AVX-512), the widest the
// processor has chosen at run time. Each operation is the scalar code's own, lane by lane, in
// the same order: there is no fused multiply-add (the file is built without contraction, and no
// intrinsic below fuses) and no reassociation. The sums of squares and misfits run in the eight
// lanes of magdipole.h, whatever the width of the vectors; the normal equations add up reading
// by reading. All four give the same results to the last bit.
//
// The vector types are wrapped in records passed by reference where AVX2 and AVX-512 are
// concerned, so that no such value crosses a call between code built for different instruction
// sets; the loops are inlined whole ("flatten") into one function per instruction set.

namespace {

std::atomic<int32_t> gMaxLanes{8};

// Readings whose derivatives the AVX-512 build of the normal equations makes at a time.
constexpr int32_t kNormalChunk = 64;

inline int32_t first_lane(int bits) { return bits ? __builtin_ctz(unsigned(bits)) : -1; }

// The running sums of the normal equations: alpha's lower triangle and beta, and whether an
// alpha sum came to exactly 0 after some reading.
struct NormalSums {
    double alpha[5][5];
    double beta[5];
    bool zero;
};

// One reading of the normal equations: beta_k += r J_k, alpha_jk += (w J_j) J_k for k <= j, in
// the order the plain loop adds them.
inline void add_reading(NormalSums& s, const double j[5], double r, double w) {
    for (int32_t k = 0; k < 5; ++k) s.beta[k] += r * j[k];
    for (int32_t a = 0; a < 5; ++a) {
        const double wj = w * j[a];
        for (int32_t b = 0; b <= a; ++b) {
            s.alpha[a][b] += wj * j[b];
            s.zero = s.zero || s.alpha[a][b] == 0.0;
        }
    }
}

// --- Lanes ------------------------------------------------------------------------------------

struct Scalar {
    using V = double;
    static constexpr int32_t N = 1;
    static V set(double a) { return a; }
    static V load(const double* p) { return *p; }
    static void store(double* p, V v) { *p = v; }
    static V sqrt(V a) { return std::sqrt(a); }
    static int32_t first_zero(V a) { return a == 0.0 ? 0 : -1; }
    static int32_t first_negative(V a) { return a < 0.0 ? 0 : -1; }
    static void add_lanes(double& sum, V v) { sum += v; }
    using M = bool;  // a lane mask
    static V abs(V a) { return std::fabs(a); }
    static M less(V a, V b) { return a < b; }
    static M not_equal(V a, V b) { return a != b; }
    static M both(M a, M b) { return a && b; }
    static V select(M m, V a, V b) { return m ? a : b; }
};

#if defined(__SSE2__)
struct Sse2 {
    struct V {
        __m128d v;
    };
    static constexpr int32_t N = 2;
    static V set(double a) { return {_mm_set1_pd(a)}; }
    static V load(const double* p) { return {_mm_loadu_pd(p)}; }
    static void store(double* p, V a) { _mm_storeu_pd(p, a.v); }
    static V sqrt(V a) { return {_mm_sqrt_pd(a.v)}; }
    static int32_t first_zero(V a) {
        return first_lane(_mm_movemask_pd(_mm_cmpeq_pd(a.v, _mm_setzero_pd())));
    }
    static int32_t first_negative(V a) {
        return first_lane(_mm_movemask_pd(_mm_cmplt_pd(a.v, _mm_setzero_pd())));
    }
    static void add_lanes(double& sum, V a) {
        sum += _mm_cvtsd_f64(a.v);
        sum += _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v));
    }
    using M = V;
    static V abs(V a) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
    static M less(V a, V b) { return {_mm_cmplt_pd(a.v, b.v)}; }
    static M not_equal(V a, V b) { return {_mm_cmpneq_pd(a.v, b.v)}; }
    static M both(M a, M b) { return {_mm_and_pd(a.v, b.v)}; }
    static V select(M m, V a, V b) {
        return {_mm_or_pd(_mm_and_pd(m.v, a.v), _mm_andnot_pd(m.v, b.v))};
    }
};
inline Sse2::V operator+(Sse2::V a, Sse2::V b) { return {_mm_add_pd(a.v, b.v)}; }
inline Sse2::V operator-(Sse2::V a, Sse2::V b) { return {_mm_sub_pd(a.v, b.v)}; }
inline Sse2::V operator*(Sse2::V a, Sse2::V b) { return {_mm_mul_pd(a.v, b.v)}; }
inline Sse2::V operator/(Sse2::V a, Sse2::V b) { return {_mm_div_pd(a.v, b.v)}; }
using Baseline = Sse2;
#else
using Baseline = Scalar;
#endif

#ifdef MAG_HAVE_AVX2_PATH
#define MAG_AVX2 __attribute__((target("avx2")))
struct Avx2 {
    struct V {
        __m256d v;
    };
    static constexpr int32_t N = 4;
    MAG_AVX2 static V set(double a) { return {_mm256_set1_pd(a)}; }
    MAG_AVX2 static V load(const double* p) { return {_mm256_loadu_pd(p)}; }
    MAG_AVX2 static void store(double* p, const V& a) { _mm256_storeu_pd(p, a.v); }
    MAG_AVX2 static V sqrt(const V& a) { return {_mm256_sqrt_pd(a.v)}; }
    MAG_AVX2 static int32_t first_zero(const V& a) {
        return first_lane(_mm256_movemask_pd(_mm256_cmp_pd(a.v, _mm256_setzero_pd(), _CMP_EQ_OQ)));
    }
    MAG_AVX2 static int32_t first_negative(const V& a) {
        return first_lane(_mm256_movemask_pd(_mm256_cmp_pd(a.v, _mm256_setzero_pd(), _CMP_LT_OQ)));
    }
    // Through memory: loads are cheaper than the shuffles that would take the lanes apart.
    MAG_AVX2 static void add_lanes(double& sum, const V& a) {
        alignas(32) double lane[4];
        _mm256_store_pd(lane, a.v);
        sum += lane[0];
        sum += lane[1];
        sum += lane[2];
        sum += lane[3];
    }
    using M = V;
    MAG_AVX2 static V abs(const V& a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
    MAG_AVX2 static M less(const V& a, const V& b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
    MAG_AVX2 static M not_equal(const V& a, const V& b) {
        return {_mm256_cmp_pd(a.v, b.v, _CMP_NEQ_OQ)};
    }
    MAG_AVX2 static M both(const M& a, const M& b) { return {_mm256_and_pd(a.v, b.v)}; }
    MAG_AVX2 static V select(const M& m, const V& a, const V& b) {
        return {_mm256_blendv_pd(b.v, a.v, m.v)};
    }
    // The normal equations over readings k .. end - 1, blocks of four: with Given, from the
    // derivatives given[j][k - base] (j = 0 .. 4), made beforehand; otherwise made here.
    template <bool Given, class Pass>
    MAG_AVX2 static int32_t normal_run(Pass& p, int32_t k, int32_t end,
                                       const double (*given)[kNormalChunk] = nullptr,
                                       int32_t base = 0);
};
MAG_AVX2 inline Avx2::V operator+(const Avx2::V& a, const Avx2::V& b) {
    return {_mm256_add_pd(a.v, b.v)};
}
MAG_AVX2 inline Avx2::V operator-(const Avx2::V& a, const Avx2::V& b) {
    return {_mm256_sub_pd(a.v, b.v)};
}
MAG_AVX2 inline Avx2::V operator*(const Avx2::V& a, const Avx2::V& b) {
    return {_mm256_mul_pd(a.v, b.v)};
}
MAG_AVX2 inline Avx2::V operator/(const Avx2::V& a, const Avx2::V& b) {
    return {_mm256_div_pd(a.v, b.v)};
}

#define MAG_AVX512 __attribute__((target("avx512f")))
struct Avx512 {
    struct V {
        __m512d v;
    };
    static constexpr int32_t N = 8;
    MAG_AVX512 static V set(double a) { return {_mm512_set1_pd(a)}; }
    MAG_AVX512 static V load(const double* p) { return {_mm512_loadu_pd(p)}; }
    MAG_AVX512 static void store(double* p, const V& a) { _mm512_storeu_pd(p, a.v); }
    // All lanes of the masked form: the plain one starts from an undefined vector that GCC 12
    // then takes for an uninitialised one.
    MAG_AVX512 static V sqrt(const V& a) { return {_mm512_mask_sqrt_pd(a.v, 0xFF, a.v)}; }
    MAG_AVX512 static int32_t first_zero(const V& a) {
        return first_lane(_mm512_cmp_pd_mask(a.v, _mm512_setzero_pd(), _CMP_EQ_OQ));
    }
    MAG_AVX512 static int32_t first_negative(const V& a) {
        return first_lane(_mm512_cmp_pd_mask(a.v, _mm512_setzero_pd(), _CMP_LT_OQ));
    }
    MAG_AVX512 static void add_lanes(double& sum, const V& a) {
        alignas(64) double lane[8];
        _mm512_store_pd(lane, a.v);
        for (int32_t i = 0; i < 8; ++i) sum += lane[i];
    }
    using M = __mmask8;
    MAG_AVX512 static V abs(const V& a) { return {_mm512_abs_pd(a.v)}; }
    MAG_AVX512 static M less(const V& a, const V& b) {
        return _mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ);
    }
    MAG_AVX512 static M not_equal(const V& a, const V& b) {
        return _mm512_cmp_pd_mask(a.v, b.v, _CMP_NEQ_OQ);
    }
    MAG_AVX512 static M both(M a, M b) { return M(a & b); }
    MAG_AVX512 static V select(M m, const V& a, const V& b) {
        return {_mm512_mask_blend_pd(m, b.v, a.v)};
    }
};
MAG_AVX512 inline Avx512::V operator+(const Avx512::V& a, const Avx512::V& b) {
    return {_mm512_add_pd(a.v, b.v)};
}
MAG_AVX512 inline Avx512::V operator-(const Avx512::V& a, const Avx512::V& b) {
    return {_mm512_sub_pd(a.v, b.v)};
}
MAG_AVX512 inline Avx512::V operator*(const Avx512::V& a, const Avx512::V& b) {
    return {_mm512_mul_pd(a.v, b.v)};
}
MAG_AVX512 inline Avx512::V operator/(const Avx512::V& a, const Avx512::V& b) {
    return {_mm512_div_pd(a.v, b.v)};
}
#endif

// Runs a pass over all readings: blocks of the widest lanes allowed, then the rest in narrower
// blocks and one by one.
template <class Pass>
__attribute__((flatten)) void run_baseline(Pass& p) {
    p.template run<Scalar>(p.template run<Baseline>(0));
}
#ifdef MAG_HAVE_AVX2_PATH
template <class Pass>
MAG_AVX2 __attribute__((flatten)) void run_wide(Pass& p) {
    p.template run<Scalar>(p.template run<Avx2>(0));
}
template <class Pass>
MAG_AVX512 __attribute__((flatten)) void run_widest(Pass& p) {
    p.template run<Scalar>(p.template run<Avx2>(p.template run<Avx512>(0)));
}
bool has_avx512() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return has;
}
#endif
template <class Pass>
void run(Pass& p) {
#ifdef MAG_HAVE_AVX2_PATH
    const int32_t lanes = gMaxLanes.load(std::memory_order_relaxed);
    if (lanes >= 8 && has_avx512()) return run_widest(p);
    if (lanes >= 4 && odx_physics::ProcessorHasAVX2()) return run_wide(p);
#endif
    run_baseline(p);
}

// --- The model ----------------------------------------------------------------------------------

// Direction and field terms of one model.
struct Terms {
    double mx, my, mz;  // unit magnetisation (east, north, down)
    double fx, fy, fz;  // Earth's field vector (nT)
    double f, ff;       // its strength and the square of it
    double a3f;         // a^3 F (m^3 nT)
};

Terms terms(double a, double inc, double dec, const MAG_FIELD& field) {
    Terms t;
    const double incR = dMagRadians(inc), decR = dMagRadians(dec);
    t.mx = std::cos(incR) * std::cos(decR);
    t.my = std::cos(incR) * std::sin(decR);
    t.mz = std::sin(incR);
    t.f = field.f;
    t.fx = field.fx;
    t.fy = field.fy;
    t.fz = field.fz;
    t.ff = t.f * t.f;
    t.a3f = a * a * a * t.f;
    return t;
}

template <class L>
struct LaneTerms {
    using V = typename L::V;
    V mx, my, mz, fx, fy, fz, f, ff, a3f, two, three;
    LaneTerms() = default;
    explicit LaneTerms(const Terms& t)
        : mx(L::set(t.mx)), my(L::set(t.my)), mz(L::set(t.mz)), fx(L::set(t.fx)), fy(L::set(t.fy)),
          fz(L::set(t.fz)), f(L::set(t.f)), ff(L::set(t.ff)), a3f(L::set(t.a3f)), two(L::set(2.0)),
          three(L::set(3.0)) {}
};

// The anomaly |F + B| - |F| from the unit vector u and a^3 F / rho^3; q receives |F + B|^2.
template <class L, class V = typename L::V>
inline V anomaly(const LaneTerms<L>& t, const V& ux, const V& uy, const V& uz, const V& scale,
                 V& q) {
    const V mu = t.mx * ux + t.my * uy + t.mz * uz;
    const V mu3 = t.three * mu;
    const V bx = scale * (mu3 * ux - t.mx);
    const V by = scale * (mu3 * uy - t.my);
    const V bz = scale * (mu3 * uz - t.mz);
    q = (bx * bx + by * by + bz * bz) + t.two * (bx * t.fx + by * t.fy + bz * t.fz) + t.ff;
    return L::sqrt(q) - t.f;
}

// Notes the first reading of a block that meets a condition (lane >= 0), once.
inline void note_first(int32_t& first, int32_t n, int32_t k, int32_t lane) {
    if (lane >= 0 && first == n) first = k + lane;
}

// A sum over the readings in eight lanes (magdipole.h): reading k goes to lane k mod 8. The lanes
// live in `lanes` between the runs of a pass; a run over blocks of L::N readings (N dividing 8,
// blocks starting at multiples of N) keeps them in 8 / N vectors, so every lane adds its own
// readings in reading order whatever the width.
template <class L>
struct LaneSum {
    using V = typename L::V;
    static constexpr int32_t kCount = MAG_SUM_LANES / L::N;
    V v[kCount];
    LaneSum() = default;
    explicit LaneSum(const double* lanes) {
        for (int32_t i = 0; i < kCount; ++i) v[i] = L::load(lanes + i * L::N);
    }
    void add(int32_t k, const V& term) {
        V& a = v[(k / L::N) % kCount];
        a = a + term;
    }
    void store(double* lanes) const {
        for (int32_t i = 0; i < kCount; ++i) L::store(lanes + i * L::N, v[i]);
    }
};

// Models of C spheres at centres of their own, all with the same radius and direction, and of
// A spheres with directions of their own at the centre of one kept geometry, in one pass over the
// readings: the models' independent divisions and sums then overlap. The pass keeps its sums and
// pointers in locals, as the stores to the output arrays could otherwise alias the pass record
// and force every sum through memory.
template <int32_t C, int32_t A>
struct ModelsPass {
    int32_t n;
    const double *x, *y, *z;
    double cX[C + 1], cY[C + 1], cZ[C + 1];
    Terms centreTerms;
    MAG_GEOMETRY* keep;  // receives the geometry of centre 0
    const MAG_GEOMETRY* g;
    Terms angleTerms[A + 1];
    bool storedScale[A + 1];
    double* out[C + A];  // null: not stored
    MAG_EVAL e[C + A];   // sumSquares and misfit are set by finish()
    // Misfit sum of w (d - model)^2 of angle model 0 against data (when given).
    const double* misfitData;
    double w;
    // Alongside: resid = w (d - residModel * factor) and its misfit sum (when residData given).
    const double *residData, *residModel;
    double residFactor;
    double* resid;
    double residMisfit;
    // The lanes of the sums between runs: of each model's squares, the misfit, the residuals'.
    double ssLanes[C + A][MAG_SUM_LANES];
    double misfitLanes[MAG_SUM_LANES];
    double residLanes[MAG_SUM_LANES];

    // The sums from their lanes, once every reading has been run.
    void finish() {
        for (int32_t m = 0; m < C + A; ++m) e[m].sumSquares = MagLaneTotal(ssLanes[m]);
        e[0].misfit = MagLaneTotal(misfitLanes);
        residMisfit = MagLaneTotal(residLanes);
    }

    template <class L>
    int32_t run(int32_t k) {
        using V = typename L::V;
        // Everything the loop reads, in locals that no output store can alias.
        const int32_t count = n;
        const double *const px = x, *const py = y, *const pz = z;
        const LaneTerms<L> ct(centreTerms);
        V cx[C + 1], cy[C + 1], cz[C + 1];
        for (int32_t c = 0; c < C; ++c) {
            cx[c] = L::set(cX[c]);
            cy[c] = L::set(cY[c]);
            cz[c] = L::set(cZ[c]);
        }
        double *const kx = keep ? keep->ux : nullptr, *const ky = keep ? keep->uy : nullptr,
                      *const kz = keep ? keep->uz : nullptr,
                      *const k3 = keep ? keep->rho3 : nullptr,
                      *const ks = keep ? keep->scale : nullptr;
        const double *const gx = g ? g->ux : nullptr, *const gy = g ? g->uy : nullptr,
                            *const gz = g ? g->uz : nullptr, *const gs = g ? g->scale : nullptr,
                            *const g3 = g ? g->rho3 : nullptr;
        LaneTerms<L> at[A + 1];
        bool stored[A + 1];
        for (int32_t m = 0; m < A; ++m) {
            at[m] = LaneTerms<L>(angleTerms[m]);
            stored[m] = storedScale[m];
        }
        int32_t atCentre[C + A], negative[C + A];
        LaneSum<L> ss[C + A], misfit(misfitLanes), rm(residLanes);
        double* o[C + A];
        for (int32_t m = 0; m < C + A; ++m) {
            atCentre[m] = e[m].atCentre;
            negative[m] = e[m].negative;
            ss[m] = LaneSum<L>(ssLanes[m]);
            o[m] = out[m];
        }
        const V vw = L::set(w), rf = L::set(residFactor);
        const double* const md = misfitData;
        const double *const rd = residData, *const rmod = residModel;
        double* const rs = resid;
        for (; k + L::N <= count; k += L::N) {
            if constexpr (C > 0) {
                // Stage by stage over the centres, so that the divisions and square roots of
                // different models stand next to each other for the processor to overlap.
                const V xk = L::load(px + k), yk = L::load(py + k), zk = L::load(pz + k);
                V rx[C], ry[C], rz[C], rho[C], ux[C], uy[C], uz[C], scale[C], q[C], mod[C];
                for (int32_t c = 0; c < C; ++c) {
                    rx[c] = xk - cx[c];
                    ry[c] = yk - cy[c];
                    rz[c] = zk - cz[c];
                    rho[c] = L::sqrt(rx[c] * rx[c] + ry[c] * ry[c] + rz[c] * rz[c]);
                }
                for (int32_t c = 0; c < C; ++c) {
                    ux[c] = rx[c] / rho[c];
                    uy[c] = ry[c] / rho[c];
                    uz[c] = rz[c] / rho[c];
                    scale[c] = ct.a3f / (rho[c] * rho[c] * rho[c]);
                }
                for (int32_t c = 0; c < C; ++c)
                    mod[c] = anomaly<L>(ct, ux[c], uy[c], uz[c], scale[c], q[c]);
                for (int32_t c = 0; c < C; ++c) {
                    note_first(atCentre[c], count, k, L::first_zero(rho[c]));
                    note_first(negative[c], count, k, L::first_negative(q[c]));
                    if (o[c]) L::store(o[c] + k, mod[c]);
                    ss[c].add(k, mod[c] * mod[c]);
                }
                if (kx) {
                    L::store(kx + k, ux[0]);
                    L::store(ky + k, uy[0]);
                    L::store(kz + k, uz[0]);
                    L::store(k3 + k, rho[0] * rho[0] * rho[0]);
                    L::store(ks + k, scale[0]);
                }
            }
            if constexpr (A > 0) {
                const V ux = L::load(gx + k), uy = L::load(gy + k), uz = L::load(gz + k);
                for (int32_t m = 0; m < A; ++m) {
                    const V scale = stored[m] ? L::load(gs + k) : at[m].a3f / L::load(g3 + k);
                    V q;
                    const V mod = anomaly<L>(at[m], ux, uy, uz, scale, q);
                    note_first(negative[C + m], count, k, L::first_negative(q));
                    if (o[C + m]) L::store(o[C + m] + k, mod);
                    ss[C + m].add(k, mod * mod);
                    if (m == 0 && md) {
                        const V r = L::load(md + k) - mod;
                        misfit.add(k, r * r * vw);
                    }
                }
            }
            if (rd) {
                const V r = L::load(rd + k) - L::load(rmod + k) * rf;
                L::store(rs + k, vw * r);
                rm.add(k, r * r * vw);
            }
        }
        for (int32_t m = 0; m < C + A; ++m) {
            e[m].atCentre = atCentre[m];
            e[m].negative = negative[m];
            ss[m].store(ssLanes[m]);
        }
        misfit.store(misfitLanes);
        rm.store(residLanes);
        return k;
    }
};

// --- Sectors of the background estimate -------------------------------------------------------

// Sector of the direction (dx, dy) as the background estimate defines it: its angle from east
// counter-clockwise by atan2, in degrees of 180 / 3.14159, 90 when dx is 0, moved into
// [0, 360], divided into sectors of `width` degrees (m of them).
int32_t sector_of(double dx, double dy, double width, int32_t m) {
    double theta = dx == 0.0 ? 90.0 : std::atan2(dy, dx) * MAG_DEG_PER_RAD;
    if (theta < 0.0) theta += 360.0;
    theta = std::fmin(std::fmax(theta, 0.0), 360.0);
    const int32_t j = int32_t(theta / width);
    return j > m - 1 ? m - 1 : j;
}

// The same angle estimated with an arctangent polynomial whose error (2.4e-10 rad over its
// range) lies far inside the margin of 1e-5 degrees allowed for it. The pass gives the range
// [lo, hi] / width of the quotient that sector_of truncates; when both ends truncate to one
// sector, sector_of gives that sector too, as each of its steps is monotonic. lo is -1 where the
// margin reaches 0 or 360 degrees or the direction lies on an axis; sector_of then decides.
struct SectorPass {
    double cx, cy, cz, width;
    const double *x, *y, *z;
    int32_t n;
    double *dist, *lo, *hi;

    template <class L>
    int32_t run(int32_t k) {
        using V = typename L::V;
        using M = typename L::M;
        constexpr double kPi = 3.141592653589793, kMargin = 1e-5;  // degrees
        // atan(t) / t in t^2 on |t| <= tan(pi / 8), a least-squares fit at Chebyshev nodes.
        const V c0 = L::set(0.9999999993914223), c1 = L::set(-0.3333330746973394),
                c2 = L::set(0.19998209508676548), c3 = L::set(-0.14239958882137324),
                c4 = L::set(0.10572634370869755), c5 = L::set(-0.06032775202661362);
        const V zero = L::set(0.0), one = L::set(1.0), tanPi8 = L::set(0.41421356237309503),
                pi = L::set(kPi), halfPi = L::set(kPi / 2.0), quarterPi = L::set(kPi / 4.0),
                deg = L::set(MAG_DEG_PER_RAD), margin = L::set(kMargin), full = L::set(360.0),
                none = L::set(-1.0), w = L::set(width);
        const V vx = L::set(cx), vy = L::set(cy), vz = L::set(cz);
        const int32_t count = n;
        const double *const px = x, *const py = y, *const pz = z;
        double *const pd = dist, *const pl = lo, *const ph = hi;
        for (; k + L::N <= count; k += L::N) {
            const V dx = vx - L::load(px + k), dy = vy - L::load(py + k), dz = vz - L::load(pz + k);
            L::store(pd + k, L::sqrt(dx * dx + dy * dy + dz * dz));
            const V ax = L::abs(dx), ay = L::abs(dy);
            const M steep = L::less(ax, ay);
            const V t = L::select(steep, ax, ay) / L::select(steep, ay, ax);  // 0 .. 1
            const M high = L::less(tanPi8, t);  // atan t = pi/4 + atan((t - 1) / (t + 1))
            const V u = L::select(high, (t - one) / (t + one), t), s = u * u;
            V r = L::select(high, quarterPi, zero) +
                  u * (c0 + s * (c1 + s * (c2 + s * (c3 + s * (c4 + s * c5)))));
            r = L::select(steep, halfPi - r, r);
            r = L::select(L::less(dx, zero), pi - r, r);
            r = L::select(L::less(dy, zero), zero - r, r);
            V l = r * deg - margin, h = r * deg + margin;
            const M below = L::less(h, zero);
            l = L::select(below, l + full, l);
            h = L::select(below, h + full, h);
            // Not on an axis, and inside [0, 360] (which a lane that is not a number is not).
            const M ok = L::both(L::both(L::not_equal(dx, zero), L::not_equal(dy, zero)),
                                 L::both(L::less(none, l), L::less(h, full)));
            L::store(pl + k, L::select(ok, l / w, none));
            L::store(ph + k, h / w);
        }
        return k;
    }
};

// --- Passes of the inversion --------------------------------------------------------------------

struct MisfitPass {
    const double *data, *model;
    double factor, w;
    int32_t n;
    double* resid;
    double lanes[MAG_SUM_LANES];

    template <class L>
    int32_t run(int32_t k) {
        using V = typename L::V;
        const V f = L::set(factor), vw = L::set(w);
        const double *const d = data, *const m = model;
        double* const rs = resid;
        const int32_t count = n;
        LaneSum<L> total(lanes);
        for (; k + L::N <= count; k += L::N) {
            const V r = L::load(d + k) - L::load(m + k) * f;
            if (rs) L::store(rs + k, vw * r);
            total.add(k, r * r * vw);
        }
        total.store(lanes);
        return k;
    }
};

struct NormalPass {
    const double* const* plus;
    const double* const* minus;
    double fPlus[5], fMinus[5];
    double twoH;
    const double* resid;
    double w;
    int32_t n;
    NormalSums s;

    // The factors of the derivatives in lanes of L.
    template <class L, class V = typename L::V>
    void factors(V fp[5], V fm[5], V& h) const {
        for (int32_t j = 0; j < 5; ++j) {
            fp[j] = L::set(fPlus[j]);
            fm[j] = L::set(fMinus[j]);
        }
        h = L::set(twoH);
    }

    // The derivatives J_0 .. J_4 of the block at k.
    template <class L, class V = typename L::V>
    void derivatives(int32_t k, const V fp[5], const V fm[5], const V& h, V J[5]) const {
        for (int32_t j = 0; j < 5; ++j)
            J[j] = (L::load(plus[j] + k) * fp[j] - L::load(minus[j] + k) * fm[j]) / h;
    }

    // The sums are added reading by reading whatever the lanes: four lanes of AVX2 hold them
    // best (eight, tried, take more permutations than they save). The AVX-512 build makes the
    // derivatives eight at a time, a chunk of readings ahead, and adds them up as AVX2 does.
    template <class L>
    int32_t run(int32_t k) {
#ifdef MAG_HAVE_AVX2_PATH
        if constexpr (L::N == 8)
            return run_chunks<L>(k);
        else if constexpr (L::N == 4)
            return L::template normal_run<false>(*this, k, n);
        else
#endif
            return run_readings<L>(k);
    }

#ifdef MAG_HAVE_AVX2_PATH
    template <class L>
    int32_t run_chunks(int32_t k) {
        using V = typename L::V;
        V fp[5], fm[5], h;
        factors<L>(fp, fm, h);
        alignas(64) double J[5][kNormalChunk];
        while (k + L::N <= n) {
            const int32_t end =
                n - k >= kNormalChunk ? k + kNormalChunk : k + (n - k) / L::N * L::N;
            for (int32_t i = k; i < end; i += L::N) {
                V d[5];
                derivatives<L>(i, fp, fm, h, d);
                for (int32_t j = 0; j < 5; ++j) L::store(J[j] + (i - k), d[j]);
            }
            k = Avx2::normal_run<true>(*this, k, end, J, k);
        }
        return k;
    }
#endif

    // The derivatives a block at a time, then the sums reading by reading.
    template <class L>
    int32_t run_readings(int32_t k) {
        using V = typename L::V;
        V fp[5], fm[5], h;
        factors<L>(fp, fm, h);
        for (; k + L::N <= n; k += L::N) {
            V J[5];
            derivatives<L>(k, fp, fm, h, J);
            double lanes[5][L::N];
            for (int32_t j = 0; j < 5; ++j) L::store(lanes[j], J[j]);
            for (int32_t i = 0; i < L::N; ++i) {
                const double j[5] = {lanes[0][i], lanes[1][i], lanes[2][i], lanes[3][i],
                                     lanes[4][i]};
                add_reading(s, j, resid[k + i], w);
            }
        }
        return k;
    }
};

#ifdef MAG_HAVE_AVX2_PATH
// The normal equations four readings at a time with the twenty sums spread over five vectors,
// each lane adding its own products in reading order:
//     d  = alpha 00 11 22 33      b  = beta 0 1 2 3
//     c0 = alpha 10 20 30 40      c1 = alpha 21 31 41 32      c2 = alpha 42 43 44, beta 4
// A lane's product is the plain loop's, (w J_j) J_k or r J_k, with the operands in that order.
// A diagonal sum adds products that are not negative, so it can only be 0 after some reading if
// it was 0 after the first: it is checked once a block, the other alpha sums after every reading.
template <bool Given, class Pass>
MAG_AVX2 int32_t Avx2::normal_run(Pass& p, int32_t k, int32_t end,
                                  const double (*given)[kNormalChunk], int32_t base) {
    double(&al)[5][5] = p.s.alpha;
    double* be = p.s.beta;
    __m256d d = _mm256_setr_pd(al[0][0], al[1][1], al[2][2], al[3][3]);
    __m256d b = _mm256_setr_pd(be[0], be[1], be[2], be[3]);
    __m256d c0 = _mm256_setr_pd(al[1][0], al[2][0], al[3][0], al[4][0]);
    __m256d c1 = _mm256_setr_pd(al[2][1], al[3][1], al[4][1], al[3][2]);
    __m256d c2 = _mm256_setr_pd(al[4][2], al[4][3], al[4][4], be[4]);
    const __m256d zero = _mm256_setzero_pd(), w = _mm256_set1_pd(p.w);
    __m256d z = zero, zd = zero, z2 = zero, zd2 = zero;
    V fp[5], fm[5];
    for (int32_t j = 0; j < 5; ++j) {
        fp[j] = set(p.fPlus[j]);
        fm[j] = set(p.fMinus[j]);
    }
    const V h = set(p.twoH);
    // The divisions of the next block are issued before the sums of this one, so that they run
    // while the sums are added.
    V next[5];
    if (!Given && k + N <= end) p.template derivatives<Avx2>(k, fp, fm, h, next);
    for (; k + N <= end; k += N) {
        V J[5];
        if constexpr (Given) {
            for (int32_t j = 0; j < 5; ++j) J[j] = load(given[j] + (k - base));
        } else {
            for (int32_t j = 0; j < 5; ++j) J[j] = next[j];
            if (k + 2 * N <= end) p.template derivatives<Avx2>(k + N, fp, fm, h, next);
        }
        // Readings to rows: T[l] = (J_0, J_1, J_2, J_3) of reading k + l.
        const __m256d t0 = _mm256_unpacklo_pd(J[0].v, J[1].v),
                      t1 = _mm256_unpackhi_pd(J[0].v, J[1].v);
        const __m256d t2 = _mm256_unpacklo_pd(J[2].v, J[3].v),
                      t3 = _mm256_unpackhi_pd(J[2].v, J[3].v);
        const __m256d T[4] = {
            _mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
            _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
        alignas(32) double j0[4], j4[4];
        _mm256_store_pd(j0, J[0].v);
        _mm256_store_pd(j4, J[4].v);
#pragma GCC unroll 4
        for (int32_t l = 0; l < 4; ++l) {
            const __m256d t = T[l], wt = _mm256_mul_pd(w, t);
            const __m256d b4 = _mm256_broadcast_sd(j4 + l),
                          br = _mm256_broadcast_sd(p.resid + k + l);
            const __m256d u = _mm256_blend_pd(_mm256_permute4x64_pd(t, 0xF9), b4, 8);  // J 1 2 3 4
            const __m256d wu = _mm256_mul_pd(w, u), w4 = _mm256_mul_pd(w, b4);
            d = _mm256_add_pd(d, _mm256_mul_pd(wt, t));
            b = _mm256_add_pd(b, _mm256_mul_pd(br, t));
            c0 = _mm256_add_pd(c0, _mm256_mul_pd(wu, _mm256_broadcast_sd(j0 + l)));
            c1 = _mm256_add_pd(c1, _mm256_mul_pd(_mm256_permute4x64_pd(wu, 0xB9 /* 1 2 3 2 */),
                                                 _mm256_permute4x64_pd(t, 0x95 /* 1 1 1 2 */)));
            c2 = _mm256_add_pd(
                c2, _mm256_mul_pd(_mm256_blend_pd(w4, br, 8),
                                  _mm256_blend_pd(_mm256_permute4x64_pd(t, 0x0E), b4, 0xC)));
            z = _mm256_or_pd(z, _mm256_or_pd(_mm256_cmp_pd(c0, zero, _CMP_EQ_OQ),
                                             _mm256_cmp_pd(c1, zero, _CMP_EQ_OQ)));
            z2 = _mm256_or_pd(z2, _mm256_cmp_pd(c2, zero, _CMP_EQ_OQ));
            if (l == 0) {
                zd = _mm256_or_pd(zd, _mm256_cmp_pd(d, zero, _CMP_EQ_OQ));
                zd2 = _mm256_or_pd(zd2, _mm256_cmp_pd(c2, zero, _CMP_EQ_OQ));
            }
        }
    }
    alignas(32) double v[5][4];
    _mm256_store_pd(v[0], d);
    _mm256_store_pd(v[1], b);
    _mm256_store_pd(v[2], c0);
    _mm256_store_pd(v[3], c1);
    _mm256_store_pd(v[4], c2);
    al[0][0] = v[0][0], al[1][1] = v[0][1], al[2][2] = v[0][2], al[3][3] = v[0][3];
    be[0] = v[1][0], be[1] = v[1][1], be[2] = v[1][2], be[3] = v[1][3];
    al[1][0] = v[2][0], al[2][0] = v[2][1], al[3][0] = v[2][2], al[4][0] = v[2][3];
    al[2][1] = v[3][0], al[3][1] = v[3][1], al[4][1] = v[3][2], al[3][2] = v[3][3];
    al[4][2] = v[4][0], al[4][3] = v[4][1], al[4][4] = v[4][2], be[4] = v[4][3];
    // c2: alpha 42 43 after every reading, alpha 44 once a block, never beta 4.
    const int zeros = _mm256_movemask_pd(_mm256_or_pd(z, zd)) | (_mm256_movemask_pd(z2) & 3) |
                      (_mm256_movemask_pd(zd2) & 4);
    p.s.zero = p.s.zero || zeros != 0;
    return k;
}
#endif

}  // namespace

int32_t MagMaxVectorLanes(int32_t lanes) { return gMaxLanes.exchange(lanes); }

double MagLaneTotal(const double lanes[MAG_SUM_LANES]) {
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
           ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

MAG_FIELD MagEarthField(float F, float I, float D) {
    MAG_FIELD e;
    e.f = F;  // the single-precision field, widened once
    const double incR = dMagRadians(I), dirR = dMagRadians(D);
    e.fx = e.f * (std::cos(incR) * std::cos(dirR));
    e.fy = e.f * (std::cos(incR) * std::sin(dirR));
    e.fz = e.f * std::sin(incR);
    return e;
}

MAG_EVAL MagModelAtCentre(const double centre[3], double a, double inc, double dec,
                          const MAG_FIELD& field, const double* x, const double* y, const double* z,
                          int32_t n, double* out, MAG_GEOMETRY* keep) {
    ModelsPass<1, 0> p{};
    p.n = n;
    p.x = x;
    p.y = y;
    p.z = z;
    p.cX[0] = centre[0];
    p.cY[0] = centre[1];
    p.cZ[0] = centre[2];
    p.centreTerms = terms(a, inc, dec, field);
    p.keep = keep;
    p.out[0] = out;
    p.e[0] = MAG_EVAL{n, n, 0.0, 0.0};
    run(p);
    p.finish();
    if (keep) {
        keep->a3f = p.centreTerms.a3f;
        keep->atCentre = p.e[0].atCentre;
    }
    return p.e[0];
}

MAG_EVAL MagModelOnGeometry(const MAG_GEOMETRY& g, double a, double inc, double dec,
                            const MAG_FIELD& field, int32_t n, double* out, const double* data,
                            double w) {
    ModelsPass<0, 1> p{};
    p.n = n;
    p.g = &g;
    p.angleTerms[0] = terms(a, inc, dec, field);
    p.storedScale[0] = p.angleTerms[0].a3f == g.a3f;
    p.out[0] = out;
    p.e[0] = MAG_EVAL{g.atCentre, n, 0.0, 0.0};
    p.misfitData = data;
    p.w = w;
    run(p);
    p.finish();
    return p.e[0];
}

double MagStepDerivatives(const double P[5], double h, double a, const MAG_FIELD& field,
                          const double* x, const double* y, const double* z, int32_t n,
                          const MAG_GEOMETRY& g, double* const plus[5], double* const minus[5],
                          MAG_EVAL evals[10], const double* data, const double* model,
                          double factor, double w, double* resid) {
    ModelsPass<6, 4> p{};
    p.n = n;
    p.x = x;
    p.y = y;
    p.z = z;
    p.centreTerms = terms(a, P[3], P[4], field);
    p.g = &g;
    // Model 2k + side is P moved by +h (side 0) or -h (side 1) in parameter k.
    for (int32_t k = 0; k < 5; ++k) {
        for (int32_t side = 0; side < 2; ++side) {
            double Pk[5] = {P[0], P[1], P[2], P[3], P[4]};
            Pk[k] = side == 0 ? P[k] + h : P[k] - h;
            const int32_t m = 2 * k + side;
            p.out[m] = side == 0 ? plus[k] : minus[k];
            if (k < 3) {
                p.cX[m] = Pk[0];
                p.cY[m] = Pk[1];
                p.cZ[m] = Pk[2];
                p.e[m] = MAG_EVAL{n, n, 0.0, 0.0};
            } else {
                p.angleTerms[m - 6] = terms(a, Pk[3], Pk[4], field);
                p.storedScale[m - 6] = p.angleTerms[m - 6].a3f == g.a3f;
                p.e[m] = MAG_EVAL{g.atCentre, n, 0.0, 0.0};
            }
        }
    }
    p.w = w;
    p.residData = data;
    p.residModel = model;
    p.residFactor = factor;
    p.resid = resid;
    run(p);
    p.finish();
    for (int32_t m = 0; m < 10; ++m) evals[m] = p.e[m];
    return p.residMisfit;
}

void MagSectors(const double c[3], const double* x, const double* y, const double* z, int32_t n,
                double width, int32_t m, int32_t* sector, double* dist) {
    constexpr int32_t kBlock = 256;
    double lo[kBlock], hi[kBlock];
    for (int32_t k0 = 0; k0 < n; k0 += kBlock) {
        const int32_t count = n - k0 < kBlock ? n - k0 : kBlock;
        SectorPass p{c[0], c[1], c[2], width, x + k0, y + k0, z + k0, count, dist + k0, lo, hi};
        run(p);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t j = int32_t(lo[i]);
            sector[k0 + i] = lo[i] >= 0.0 && j == int32_t(hi[i])
                                 ? (j > m - 1 ? m - 1 : j)
                                 : sector_of(c[0] - x[k0 + i], c[1] - y[k0 + i], width, m);
        }
    }
}

double MagMisfit(const double* data, const double* model, double factor, double w, int32_t n,
                 double* resid) {
    MisfitPass p{data, model, factor, w, n, resid, {}};
    run(p);
    return MagLaneTotal(p.lanes);
}

int32_t MagNormalEquations(const double* const plus[5], const double fPlus[5],
                           const double* const minus[5], const double fMinus[5], double twoH,
                           const double* resid, double w, int32_t n, double alpha[5][5],
                           double beta[5]) {
    NormalPass p{plus, minus, {}, {}, twoH, resid, w, n, NormalSums{}};
    for (int32_t k = 0; k < 5; ++k) {
        p.fPlus[k] = fPlus[k];
        p.fMinus[k] = fMinus[k];
    }
    run(p);
    if (p.s.zero) return MAG_DEGENERATE;
    for (int32_t j = 0; j < 5; ++j) {
        beta[j] = p.s.beta[j];
        for (int32_t k = 0; k <= j; ++k) alpha[j][k] = alpha[k][j] = p.s.alpha[j][k];
    }
    return MAG_OK;
}

void MagDipoleAnomaly(double X, double Y, double Z, double a, double inc, double dec,
                      const double* x, const double* y, const double* z, float F, float I, float D,
                      double* out, int32_t n, int32_t* status) {
    STACK_FRAME("MagDipoleAnomaly", "ordilexutil");
    const double centre[3] = {X, Y, Z};
    const MAG_EVAL e =
        MagModelAtCentre(centre, a, inc, dec, MagEarthField(F, I, D), x, y, z, n, out, nullptr);
    *status = MagEvalStatus(e, n);
}
