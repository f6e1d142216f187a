/*
 * Evaluates the dipole model over arrays of readings in two passes: the first turns positions into
 * unit vectors and cubed distances, the second turns those into anomaly values. The geometry must
 * therefore be filled, for at least as many readings, before the field pass reads it. Each pass,
 * like the central difference, has a scalar loop and, where compiled in, a four-lane loop that
 * hands its last few readings to the scalar one; a process-wide switch and the processor decide
 * which runs. Failures are reported as the index of the first bad reading, with the count n
 * meaning none, and the loops still run to the end.
 */
#include "ordilexutil/magdipole.h"

#include <atomic>
#include <cmath>

#include "host/stack.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The target attribute and the __builtin calls of the vector path are GCC and Clang extensions, so
// other compilers get the scalar loops alone.
#define MAG_HAVE_AVX2_PATH 1
#endif

// The readings are independent, so the model runs four readings at a time where the processor
// has AVX2. The vector path does the scalar path's operations in the same order (no fused
// multiply-add), so both give the same results to the last bit.

namespace {

// Direction and field terms of one model, from the angles in degrees.
struct FieldTerms {
    double mx, my, mz;  // unit magnetisation (east, north, down)
    double fx, fy, fz;  // Earth's field vector (nT)
    double f;           // its strength (nT)
    double a3f;         // a^3 F (m^3 nT)
};

// Gathers what is the same for all readings, so the sines, cosines and a^3 F are computed once per
// call and not inside the loops.
FieldTerms fieldTerms(double a, double inc, double dec, const MAG_FIELD& field) {
    FieldTerms t;
    const double incR = dMagRadians(inc), decR = dMagRadians(dec);
    t.mx = std::cos(incR) * std::cos(decR);
    t.my = std::cos(incR) * std::sin(decR);
    t.mz = std::sin(incR);
    t.f = field.f;
    t.fx = field.fx;
    t.fy = field.fy;
    t.fz = field.fz;
    t.a3f = a * a * a * t.f;
    return t;
}

// Starts at k, not 0, so that it can do a whole array or finish what the vector loop left over.
int32_t geometryScalar(int32_t k, double X, double Y, double Z, const double* x, const double* y,
                       const double* z, int32_t n, const MAG_GEOMETRY& g) {
    int32_t atCentre = n;
    for (; k < n; ++k) {
        const double rx = x[k] - X, ry = y[k] - Y, rz = z[k] - Z;
        const double rho = std::sqrt(rx * rx + ry * ry + rz * rz);
        // Only the first hit is kept. The divisions below then give 0/0, a NaN, which passes into
        // the field pass without stopping the loop.
        if (rho == 0.0 && atCentre == n) atCentre = k;
        g.ux[k] = rx / rho;
        g.uy[k] = ry / rho;
        g.uz[k] = rz / rho;
        g.rho3[k] = rho * rho * rho;
    }
    return atCentre;
}

// Adds to the value already in sumSquares, so the caller must set it first: to zero, or to the sum
// of the readings before k.
int32_t fieldScalar(int32_t k, const FieldTerms& t, const MAG_GEOMETRY& g, int32_t n,
                    double* out, double* sumSquares) {
    int32_t negative = n;
    double ss = sumSquares ? *sumSquares : 0.0;
    for (; k < n; ++k) {
        const double ux = g.ux[k], uy = g.uy[k], uz = g.uz[k];
        const double mu = t.mx * ux + t.my * uy + t.mz * uz;
        // Example: a = 1, F = 50000, rho = 10 gives scale 50000 / 1000 = 50. With magnetisation
        // and field straight down and the reading right above, u = (0, 0, -1), mu = -1, bz = 50 *
        // (3 - 1) = 100 and the anomaly is 100 nT.
        const double scale = t.a3f / g.rho3[k];
        const double bx = scale * (3.0 * mu * ux - t.mx);
        const double by = scale * (3.0 * mu * uy - t.my);
        const double bz = scale * (3.0 * mu * uz - t.mz);
        // |F + B|^2 written out as B.B + 2 B.F + F.F. The last term comes from the strength, not
        // from the components, so rounding can take q just below zero where B nearly cancels F.
        const double q = (bx * bx + by * by + bz * bz) + 2.0 * (bx * t.fx + by * t.fy + bz * t.fz) +
                         t.f * t.f;
        // A NaN from a reading at the centre compares false here, so it is not counted as
        // negative; the geometry pass has already reported it.
        if (q < 0.0 && negative == n) negative = k;
        const double o = std::sqrt(q) - t.f;
        out[k] = o;
        ss += o * o;
    }
    if (sumSquares) *sumSquares = ss;
    return negative;
}

void differenceScalar(int32_t k, const double* plus, double fPlus, const double* minus,
                      double fMinus, double step, int32_t n, double* out) {
    for (; k < n; ++k) out[k] = (plus[k] * fPlus - minus[k] * fMinus) / step;
}

#ifdef MAG_HAVE_AVX2_PATH

// Relaxed order is enough, because the flag guards no other data.
std::atomic<bool> gAllowWide{true};
bool haveAvx2() {
    // The processor is asked once, on the first call; the switch is read every time.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && gAllowWide.load(std::memory_order_relaxed);
}

// Index of the first set lane of a comparison mask, or -1.
__attribute__((target("avx2"))) inline int32_t firstLane(__m256d mask) {
    const int bits = _mm256_movemask_pd(mask);
    return bits ? __builtin_ctz(unsigned(bits)) : -1;
}

// Compiled for AVX2 whatever the build flags, so it may be called only after haveAvx2() has said
// yes.
__attribute__((target("avx2"))) int32_t geometryAvx2(double X, double Y, double Z,
                                                      const double* x, const double* y,
                                                      const double* z, int32_t n,
                                                      const MAG_GEOMETRY& g) {
    const __m256d vX = _mm256_set1_pd(X), vY = _mm256_set1_pd(Y), vZ = _mm256_set1_pd(Z);
    const __m256d zero = _mm256_setzero_pd();
    int32_t atCentre = n, k = 0;
    // Whole groups of four only: with n = 10 this handles 0 to 7 and leaves k = 8 for the scalar
    // loop.
    for (; k + 4 <= n; k += 4) {
        const __m256d rx = _mm256_sub_pd(_mm256_loadu_pd(x + k), vX);
        const __m256d ry = _mm256_sub_pd(_mm256_loadu_pd(y + k), vY);
        const __m256d rz = _mm256_sub_pd(_mm256_loadu_pd(z + k), vZ);
        const __m256d rho = _mm256_sqrt_pd(_mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(rx, rx), _mm256_mul_pd(ry, ry)), _mm256_mul_pd(rz, rz)));
        const int32_t lane = firstLane(_mm256_cmp_pd(rho, zero, _CMP_EQ_OQ));
        if (lane >= 0 && atCentre == n) atCentre = k + lane;
        _mm256_storeu_pd(g.ux + k, _mm256_div_pd(rx, rho));
        _mm256_storeu_pd(g.uy + k, _mm256_div_pd(ry, rho));
        _mm256_storeu_pd(g.uz + k, _mm256_div_pd(rz, rho));
        _mm256_storeu_pd(g.rho3 + k, _mm256_mul_pd(_mm256_mul_pd(rho, rho), rho));
    }
    const int32_t rest = geometryScalar(k, X, Y, Z, x, y, z, n, g);
    // Any hit in the vector part comes before those in the rest, so it wins; otherwise rest is the
    // answer, n included.
    return atCentre < n ? atCentre : rest;
}

__attribute__((target("avx2"))) int32_t fieldAvx2(const FieldTerms& t, const MAG_GEOMETRY& g,
                                                   int32_t n, double* out, double* sumSquares) {
    const __m256d mx = _mm256_set1_pd(t.mx), my = _mm256_set1_pd(t.my), mz = _mm256_set1_pd(t.mz);
    const __m256d fx = _mm256_set1_pd(t.fx), fy = _mm256_set1_pd(t.fy), fz = _mm256_set1_pd(t.fz);
    const __m256d f = _mm256_set1_pd(t.f), ff = _mm256_set1_pd(t.f * t.f);
    const __m256d a3f = _mm256_set1_pd(t.a3f), three = _mm256_set1_pd(3.0),
                  two = _mm256_set1_pd(2.0), zero = _mm256_setzero_pd();
    int32_t negative = n, k = 0;
    double ss = 0.0;
    for (; k + 4 <= n; k += 4) {
        const __m256d ux = _mm256_loadu_pd(g.ux + k), uy = _mm256_loadu_pd(g.uy + k),
                      uz = _mm256_loadu_pd(g.uz + k);
        const __m256d mu = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(mx, ux), _mm256_mul_pd(my, uy)),
                                         _mm256_mul_pd(mz, uz));
        const __m256d scale = _mm256_div_pd(a3f, _mm256_loadu_pd(g.rho3 + k));
        // 3 mu is formed first because the scalar expression 3.0 * mu * ux is evaluated from left
        // to right; another grouping could change the last bit.
        const __m256d mu3 = _mm256_mul_pd(three, mu);
        const __m256d bx = _mm256_mul_pd(scale, _mm256_sub_pd(_mm256_mul_pd(mu3, ux), mx));
        const __m256d by = _mm256_mul_pd(scale, _mm256_sub_pd(_mm256_mul_pd(mu3, uy), my));
        const __m256d bz = _mm256_mul_pd(scale, _mm256_sub_pd(_mm256_mul_pd(mu3, uz), mz));
        const __m256d bb = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(bx, bx), _mm256_mul_pd(by, by)),
                                         _mm256_mul_pd(bz, bz));
        const __m256d bf = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(bx, fx), _mm256_mul_pd(by, fy)),
                                         _mm256_mul_pd(bz, fz));
        const __m256d q = _mm256_add_pd(_mm256_add_pd(bb, _mm256_mul_pd(two, bf)), ff);
        const int32_t lane = firstLane(_mm256_cmp_pd(q, zero, _CMP_LT_OQ));
        if (lane >= 0 && negative == n) negative = k + lane;
        // The aligned store needs this 32-byte alignment. The squares are added one by one from
        // here, as a lane-wise sum would round differently.
        alignas(32) double o[4];
        _mm256_store_pd(o, _mm256_sub_pd(_mm256_sqrt_pd(q), f));
        _mm256_storeu_pd(out + k, _mm256_load_pd(o));
        // In reading order, as the scalar path adds them.
        ss += o[0] * o[0];
        ss += o[1] * o[1];
        ss += o[2] * o[2];
        ss += o[3] * o[3];
    }
    // Must come before the scalar call, which carries on from this partial sum.
    if (sumSquares) *sumSquares = ss;
    const int32_t rest = fieldScalar(k, t, g, n, out, sumSquares);
    return negative < n ? negative : rest;
}

__attribute__((target("avx2"))) void differenceAvx2(const double* plus, double fPlus,
                                                    const double* minus, double fMinus,
                                                    double step, int32_t n, double* out) {
    const __m256d fp = _mm256_set1_pd(fPlus), fm = _mm256_set1_pd(fMinus),
                  h = _mm256_set1_pd(step);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d p = _mm256_mul_pd(_mm256_loadu_pd(plus + k), fp);
        const __m256d m = _mm256_mul_pd(_mm256_loadu_pd(minus + k), fm);
        _mm256_storeu_pd(out + k, _mm256_div_pd(_mm256_sub_pd(p, m), h));
    }
    differenceScalar(k, plus, fPlus, minus, fMinus, step, n, out);
}

#endif

}  // namespace

// Without the vector path the argument has no effect and the result is false.
bool MagAllowWideVectors(bool allowed) {
#ifdef MAG_HAVE_AVX2_PATH
    return gAllowWide.exchange(allowed);
#else
    return false;
#endif
}

void MagCentralDifference(const double* plus, double fPlus, const double* minus, double fMinus,
                          double step, int32_t n, double* out) {
#ifdef MAG_HAVE_AVX2_PATH
    if (haveAvx2()) return differenceAvx2(plus, fPlus, minus, fMinus, step, n, out);
#endif
    differenceScalar(0, plus, fPlus, minus, fMinus, step, n, out);
}

int32_t lMagDipoleGeometry(double X, double Y, double Z, const double* x, const double* y,
                           const double* z, int32_t n, const MAG_GEOMETRY& g) {
#ifdef MAG_HAVE_AVX2_PATH
    if (haveAvx2()) return geometryAvx2(X, Y, Z, x, y, z, n, g);
#endif
    return geometryScalar(0, X, Y, Z, x, y, z, n, g);
}

MAG_FIELD MagEarthField(float F, float I, float D) {
    MAG_FIELD e;
    e.f = F;  // the single-precision field, widened once
    const double incR = dMagRadians(I), dirR = dMagRadians(D);
    // The direction cosine is formed before the strength multiplies it; regrouping could alter the
    // last bit of the results.
    e.fx = e.f * (std::cos(incR) * std::cos(dirR));
    e.fy = e.f * (std::cos(incR) * std::sin(dirR));
    e.fz = e.f * std::sin(incR);
    return e;
}

int32_t lMagDipoleField(double a, double inc, double dec, const MAG_FIELD& field,
                        const MAG_GEOMETRY& g, int32_t n, double* out, double* sumSquares) {
    const FieldTerms t = fieldTerms(a, inc, dec, field);
    // The scalar loop adds to this value, so a leftover from an earlier call would otherwise enter
    // the sum.
    if (sumSquares) *sumSquares = 0.0;
#ifdef MAG_HAVE_AVX2_PATH
    if (haveAvx2()) return fieldAvx2(t, g, n, out, sumSquares);
#endif
    return fieldScalar(0, t, g, n, out, sumSquares);
}

void MagDipoleAnomaly(double X, double Y, double Z, double a, double inc, double dec,
                      const double* x, const double* y, const double* z, float F, float I,
                      float D, double* out, int32_t n, int32_t* status) {
    STACK_FRAME("MagDipoleAnomaly", "ordilexutil");
    // Blocks of readings through the two halves, with the geometry on the stack.
    constexpr int32_t kBlock = 256;
    // Four arrays of 256 doubles take 8 KB of stack, whatever n is.
    double ux[kBlock], uy[kBlock], uz[kBlock], rho3[kBlock];
    const MAG_GEOMETRY g{ux, uy, uz, rho3};
    const MAG_FIELD field = MagEarthField(F, I, D);
    *status = MAG_OK;
    for (int32_t k = 0; k < n; k += kBlock) {
        // The last block may be shorter: n = 600 runs as 256, 256 and 88. With n of zero or less
        // nothing runs and the status stays MAG_OK.
        const int32_t m = n - k < kBlock ? n - k : kBlock;
        const int32_t atCentre = lMagDipoleGeometry(X, Y, Z, x + k, y + k, z + k, m, g);
        const int32_t negative = lMagDipoleField(a, inc, dec, field, g, m, out + k);
        // Both indices count from the start of the block, hence m and not n: reading 300 at the
        // centre shows up as 44 in the second block. Blocks run in order, so the first failing
        // reading overall sets the status, and later blocks of out are not written.
        if ((*status = MagDipoleStatus(atCentre, negative, m)) != MAG_OK) return;
    }
}
