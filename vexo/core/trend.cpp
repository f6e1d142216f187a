/*
 * Fits a low-order polynomial surface to a grid and subtracts it. fit_trend normalises node
 * positions, accumulates the normal equations from the defined nodes and passes them to solve.
 * Trend::value evaluates the result through the same terms function, so coefficient i belongs to
 * term i in both; a change to the term order affects fitting and evaluation together. remove_trend
 * calls value at each defined node.
 */
#include "vexo/core/trend.h"

#include <array>
#include <cmath>
#include <string>

namespace vexo::grid {
namespace {

constexpr int kMaxTerms = 10;

// Legendre polynomials P0..P3 at t.
std::array<double, 4> legendre(double t) {
    return {1.0, t, 1.5 * t * t - 0.5, (2.5 * t * t - 1.5) * t};
}

// Values of the terms at normalised (u, v): P_i(u) P_j(v) for total degree 0, 1, 2, 3 in turn,
// within a degree from the highest power of u down.
int terms(int order, double u, double v, double* out) {
    const auto pu = legendre(u), pv = legendre(v);
    int n = 0;
    for (int degree = 0; degree <= order; ++degree)
        for (int i = degree; i >= 0; --i)
            out[n++] = pu[static_cast<size_t>(i)] * pv[static_cast<size_t>(degree - i)];
    return n;
}

// Solves the symmetric system a x = b (n unknowns) by Gaussian elimination with partial
// pivoting; false when it is singular to working precision.
bool solve(std::array<std::array<double, kMaxTerms>, kMaxTerms> a, std::array<double, kMaxTerms> b,
           int n, std::vector<double>& x) {
    // Pivots are judged against the largest diagonal entry, so the test does not depend on the
    // number of nodes or the size of the terms.
    double scale = 0;
    for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(a[i][i]));
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        // Written as a negated "greater than" so that a NaN pivot is refused as well.
        if (!(std::fabs(a[pivot][col]) > 1e-12 * scale)) return false;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (int r = col + 1; r < n; ++r) {
            const double f = a[r][col] / a[col][col];
            for (int k = col; k < n; ++k) a[r][k] -= f * a[col][k];
            b[r] -= f * b[col];
        }
    }
    x.assign(static_cast<size_t>(n), 0);
    // Back-substitution: the last row has one unknown, and each row above uses those already
    // found.
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < n; ++k) s -= a[r][k] * x[static_cast<size_t>(k)];
        x[static_cast<size_t>(r)] = s / a[r][r];
    }
    return true;
}

}  // namespace

int trend_terms(int order) { return (order + 1) * (order + 2) / 2; }

double Trend::value(double x, double y) const {
    double t[kMaxTerms];
    // `order` must be 0 to 3, or terms would write past `t`.
    const int n = terms(order, (x - xc) / hx, (y - yc) / hy, t);
    double s = 0;
    // The second test covers a Trend with fewer coefficients than terms; a default one has none
    // and evaluates to 0.
    for (int i = 0; i < n && static_cast<size_t>(i) < coefficients.size(); ++i)
        s += coefficients[static_cast<size_t>(i)] * t[i];
    return s;
}

Trend fit_trend(const Grid& g, int order) {
    if (order < 0 || order > 3)
        throw GridError("a trend's order must be 0, 1, 2 or 3 (given " + std::to_string(order) +
                        ")");
    Trend t;
    t.order = order;
    t.xc = (g.x0 + g.x1()) / 2;
    t.yc = (g.y0 + g.y1()) / 2;
    // A single column has no width, so a half-width of 1 keeps the division by hx defined.
    t.hx = g.nx > 1 ? (g.x1() - g.x0) / 2 : 1;
    t.hy = g.ny > 1 ? (g.y1() - g.y0) / 2 : 1;
    const int n = trend_terms(order);
    std::array<std::array<double, kMaxTerms>, kMaxTerms> ata{};
    std::array<double, kMaxTerms> atz{};
    double row[kMaxTerms];
    size_t used = 0;
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) {
            const float z = g.at(c, r);
            if (std::isnan(z)) continue;
            terms(order, (g.x0 + c * g.dx - t.xc) / t.hx, (g.y0 + r * g.dy - t.yc) / t.hy, row);
            for (int i = 0; i < n; ++i) {
                atz[i] += row[i] * z;
                // The matrix is symmetric, so the upper triangle is summed here and mirrored after
                // the loop.
                for (int k = i; k < n; ++k) ata[i][k] += row[i] * row[k];
            }
            ++used;
        }
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < i; ++k) ata[i][k] = ata[k][i];
    // Enough nodes may still not determine the terms. With one row and order 1, v is 0 at each
    // node, so its row and column in the matrix are zero and solve finds no pivot.
    if (used < static_cast<size_t>(n) || !solve(ata, atz, n, t.coefficients))
        throw GridError("a trend of order " + std::to_string(order) + " (" + std::to_string(n) +
                        " terms) cannot be fitted to " + std::to_string(used) +
                        " defined nodes: too few, or they lie on too few rows or columns");
    return t;
}

Grid remove_trend(const Grid& g, const Trend& t) {
    Grid out = g;
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) {
            // `out` starts as a copy, so `g` is unchanged. Blank nodes are NaN and are skipped;
            // the subtraction runs in double and is rounded to float once.
            float& z = out.at(c, r);
            if (!std::isnan(z))
                z = static_cast<float>(z - t.value(g.x0 + c * g.dx, g.y0 + r * g.dy));
        }
    out.remark = g.remark + (g.remark.empty() ? "" : "; ") + "trend of order " +
                 std::to_string(t.order) + " removed";
    return out;
}

}  // namespace vexo::grid
