/*
 * Reduces one anomaly's readings to the quantities a fit starts from. MakeEnvelope runs first: it
 * turns the raw gate values into one level per reading, and AnomalyCentre picks and weights
 * readings by those levels. SearchRegion needs only the positions. Nothing is kept between calls;
 * results go out through the arguments or the return value.
 */
#include "em63/anomaly.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace em63 {

namespace {
constexpr double kReadingFloor = 0.05;     // of the strongest reading's level
constexpr double kHorizontalMargin = 1.0;  // m
constexpr double kMinClearance = 0.05;     // m between the coil plane and the body's centre
constexpr double kMaxDepth = 5.0;          // m below the ground
}  // namespace

// With no readings each gate's rms is 0/0, which std::max drops, so tauMax stays 0 and the result
// is false. On false, floor and noise have not been set.
bool MakeEnvelope(const GateData& d, Envelope* e) {
    const size_t n = size_t(d.n), G = size_t(d.gates);
    e->tau.assign(G, 0.0);
    e->level.assign(n, 0.0);
    double tauMax = 0.0;
    for (size_t g = 0; g < G; ++g) {
        double s = 0.0;
        for (size_t i = 0; i < n; ++i) s += d.data[i * G + g] * d.data[i * G + g];
        e->tau[g] = std::sqrt(s / double(n));
        tauMax = std::max(tauMax, e->tau[g]);
    }
    if (!(tauMax > 0.0) || !std::isfinite(tauMax)) return false;
    for (double& t : e->tau) t = std::max(t, 1e-6 * tauMax);
    double levelMax = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (size_t g = 0; g < G; ++g) {
            // Dividing by the gate's own rms lets weak gates count as much as strong ones. A
            // reading at twice the rms in every gate gets level 2.
            const double r = d.data[i * G + g] / e->tau[g];
            s += r * r;
        }
        e->level[i] = std::sqrt(s / double(G));
        levelMax = std::max(levelMax, e->level[i]);
    }
    e->floor = kReadingFloor * levelMax;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // 40 readings give 8 quiet ones, 10 give 3 because 10 / 5 is below the minimum, and 2 give 2.
    const size_t quiet = std::min(n, std::max<size_t>(3, n / 5));
    // Sorts indices, not readings, and only as far as the quiet ones are needed.
    std::partial_sort(order.begin(), order.begin() + long(quiet), order.end(),
                      [&](size_t a, size_t b) { return e->level[a] < e->level[b]; });
    e->noise.assign(G, 0.0);
    for (size_t g = 0; g < G; ++g) {
        double s = 0.0;
        for (size_t k = 0; k < quiet; ++k) s += d.data[order[k] * G + g] * d.data[order[k] * G + g];
        e->noise[g] = std::sqrt(s / double(quiet));
    }
    return true;
}

namespace {

// Peak of a quadratic surface fitted by least squares to ln(level) of the readings above a fifth of
// the strongest: false when fewer than 6 readings take part, the surface has no maximum or its
// maximum lies outside those readings' extent.
bool QuadraticPeak(const GateData& d, const Envelope& e, double top, double* px, double* py) {
    const size_t n = size_t(d.n);
    // Normal equations of the weighted fit, with the right-hand side in column 6.
    double N[6][7] = {};
    double xlo = 1e300, xhi = -1e300, ylo = 1e300, yhi = -1e300, x0 = 0.0, y0 = 0.0;
    int used = 0;
    for (size_t i = 0; i < n; ++i)
        if (e.level[i] >= 0.2 * top) x0 += d.x[i], y0 += d.y[i], ++used;
    if (used < 6) return false;
    x0 /= used, y0 /= used;  // centred for conditioning
    for (size_t i = 0; i < n; ++i) {
        if (e.level[i] < 0.2 * top) continue;
        const double x = d.x[i] - x0, y = d.y[i] - y0;
        xlo = std::min(xlo, d.x[i]), xhi = std::max(xhi, d.x[i]);
        ylo = std::min(ylo, d.y[i]), yhi = std::max(yhi, d.y[i]);
        const double f[6] = {1.0, x, y, x * x, x * y, y * y};
        // The strongest reading has weight 1 and value 0; one at the 0.2 cut has weight 0.2 and
        // value -1.61. The cut also keeps the logarithm away from zero.
        const double w = e.level[i] / top, v = std::log(e.level[i] / top);
        for (int a = 0; a < 6; ++a) {
            for (int b = 0; b < 6; ++b) N[a][b] += w * f[a] * f[b];
            N[a][6] += w * f[a] * v;
        }
    }
    // Gauss-Jordan elimination with row pivoting, which leaves N diagonal.
    for (int c = 0; c < 6; ++c) {
        int p = c;
        for (int r = c + 1; r < 6; ++r)
            if (std::fabs(N[r][c]) > std::fabs(N[p][c])) p = r;
        // A vanishing pivot means the readings do not determine the surface, as when they all
        // share one y. The negated test also catches NaN.
        if (!(std::fabs(N[p][c]) > 1e-12)) return false;
        for (int k = 0; k < 7; ++k) std::swap(N[c][k], N[p][k]);
        for (int r = 0; r < 6; ++r) {
            if (r == c) continue;
            const double f = N[r][c] / N[c][c];
            for (int k = c; k < 7; ++k) N[r][k] -= f * N[c][k];
        }
    }
    double q[6];
    for (int a = 0; a < 6; ++a) q[a] = N[a][6] / N[a][a];
    // Maximum of q1 x + q2 y + q3 x^2 + q4 xy + q5 y^2: the Hessian [2q3 q4; q4 2q5] negative definite.
    const double hxx = 2.0 * q[3], hxy = q[4], hyy = 2.0 * q[5], det = hxx * hyy - hxy * hxy;
    if (!(hxx < 0.0 && det > 0.0)) return false;
    // Where both slopes vanish, by Cramer's rule. For 2x - x^2 - y^2, hxx = hyy = -2 and det = 4,
    // so x = 4 / 4 = 1 and y = 0.
    const double x = (-q[1] * hyy + q[2] * hxy) / det, y = (-q[2] * hxx + q[1] * hxy) / det;
    *px = x0 + x, *py = y0 + y;
    return *px >= xlo && *px <= xhi && *py >= ylo && *py <= yhi;
}

}  // namespace

// Needs at least one reading and an envelope for which MakeEnvelope returned true.
void AnomalyCentre(const GateData& d, const Envelope& e, double* cx, double* cy, double* sum) {
    const size_t n = size_t(d.n), G = size_t(d.gates);
    const double top = *std::max_element(e.level.begin(), e.level.end());
    double sw = 0.0, sx = 0.0, sy = 0.0;
    std::fill(sum, sum + G, 0.0);
    for (size_t i = 0; i < n; ++i) {
        // The strongest reading always passes, so sw is positive for the division below.
        if (e.level[i] < 0.5 * top) continue;
        const double w = e.level[i] * e.level[i];
        sw += w, sx += w * d.x[i], sy += w * d.y[i];
        for (size_t g = 0; g < G; ++g) sum[g] += d.data[i * G + g];
    }
    // A failed fit may already have written cx and cy, so the centroid replaces both.
    if (!QuadraticPeak(d, e, top, cx, cy)) {
        *cx = sx / sw;
        *cy = sy / sw;
    }
}

Region SearchRegion(const GateData& d) {
    const double inf = std::numeric_limits<double>::infinity();
    Region r = {inf, -inf, inf, -inf, 0.0, kMaxDepth};
    double zMin = inf;
    for (int i = 0; i < d.n; ++i) {
        r.xMin = std::min(r.xMin, d.x[i]), r.xMax = std::max(r.xMax, d.x[i]);
        r.yMin = std::min(r.yMin, d.y[i]), r.yMax = std::max(r.yMax, d.y[i]);
        zMin = std::min(zMin, d.z[i]);
    }
    r.xMin -= kHorizontalMargin, r.xMax += kHorizontalMargin;
    r.yMin -= kHorizontalMargin, r.yMax += kHorizontalMargin;
    // The coil plane is z + depth above the body. A lowest plane at 0.02 m gives a minimum depth
    // of 0.03 m; at 0.4 m the ground surface is the limit.
    r.depthMin = std::max(0.0, kMinClearance - zMin);
    return r;
}

}  // namespace em63
