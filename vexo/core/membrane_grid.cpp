#include "vexo/core/membrane_grid.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vexo::grid {
namespace {

constexpr int kCoarsestSide = 8;       // nodes: coarsening stops once both sides are within this
constexpr int kCoarsestSweeps = 4000;  // on at most 64 nodes: solved fully
constexpr double kMaxNodes = 400e6;    // as kMaxGridNodes

// One grid of the cascade: weights, weighted sums of the values (less the reference) and the
// solution, row by row from the south.
struct Level {
    int nx = 0, ny = 0;
    std::vector<float> w, wm, u;
    Level(int columns, int rows) : nx(columns), ny(rows), w(size()), wm(size()), u(size()) {}
    size_t size() const { return static_cast<size_t>(nx) * ny; }
    size_t at(int c, int r) const { return static_cast<size_t>(r) * nx + c; }
};

// The finest grid's least-squares terms: for node i, a[i] = sum of its squared bilinear weights
// B_pi over the points p, b[i] = sum of B_pi (z_p - reference), and the sums of B_pi B_pj with
// the neighbours j to its east, north, north-east and north-west (those to the west and south
// are held by the neighbours).
struct Fit {
    std::vector<float> a, b, east, north, north_east, north_west;
    explicit Fit(size_t n) : a(n), b(n), east(n), north(n), north_east(n), north_west(n) {}
};

// The points' bilinear weights and weighted values on the nodes of `l`.
void spread(Level& l, Fit& fit, const std::vector<double>& x, const std::vector<double>& y,
            const std::vector<double>& z, const MembraneOptions& o, double reference,
            size_t& used) {
    used = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i]) ||
            !o.region.contains(x[i], y[i]))
            continue;
        const double fx = (x[i] - o.region.x0) / o.cell, fy = (y[i] - o.region.y0) / o.cell;
        const int c = std::clamp(static_cast<int>(fx), 0, l.nx - 2);
        const int r = std::clamp(static_cast<int>(fy), 0, l.ny - 2);
        const double a = std::clamp(fx - c, 0.0, 1.0), b = std::clamp(fy - r, 0.0, 1.0);
        const double v = z[i] - reference;
        const double weights[4] = {(1 - a) * (1 - b), a * (1 - b), (1 - a) * b, a * b};
        const int dc[4] = {0, 1, 0, 1}, dr[4] = {0, 0, 1, 1};
        for (int k = 0; k < 4; ++k) {
            const size_t n = l.at(c + dc[k], r + dr[k]);
            l.w[n] += static_cast<float>(weights[k]);
            l.wm[n] += static_cast<float>(weights[k] * v);
            fit.a[n] += static_cast<float>(weights[k] * weights[k]);
            fit.b[n] += static_cast<float>(weights[k] * v);
        }
        const size_t sw = l.at(c, r), se = sw + 1, nw = sw + l.nx;
        fit.east[sw] += static_cast<float>(weights[0] * weights[1]);
        fit.east[nw] += static_cast<float>(weights[2] * weights[3]);
        fit.north[sw] += static_cast<float>(weights[0] * weights[2]);
        fit.north[se] += static_cast<float>(weights[1] * weights[3]);
        fit.north_east[sw] += static_cast<float>(weights[0] * weights[3]);
        fit.north_west[se] += static_cast<float>(weights[1] * weights[2]);
        ++used;
    }
}

// The grid of twice the cell: each node sums the 2 x 2 nodes of `fine` it covers.
Level coarser(const Level& fine) {
    Level l((fine.nx + 1) / 2, (fine.ny + 1) / 2);
    for (int r = 0; r < fine.ny; ++r)
        for (int c = 0; c < fine.nx; ++c) {
            const size_t from = fine.at(c, r), to = l.at(c / 2, r / 2);
            l.w[to] += fine.w[from];
            l.wm[to] += fine.wm[from];
        }
    return l;
}

// `fine` starts from `coarse`'s solution, interpolated bilinearly (a coarse node lies at the
// centre of the 2 x 2 fine nodes it covers).
void start_from(Level& fine, const Level& coarse) {
    auto index = [](double p, int n, int& i0, double& t) {
        p = std::clamp(p, 0.0, static_cast<double>(n - 1));
        i0 = std::min(static_cast<int>(p), std::max(0, n - 2));
        t = n > 1 ? p - i0 : 0;
    };
    for (int r = 0; r < fine.ny; ++r) {
        int r0;
        double tr;
        index((r - 0.5) / 2, coarse.ny, r0, tr);
        const int r1 = std::min(r0 + 1, coarse.ny - 1);
        for (int c = 0; c < fine.nx; ++c) {
            int c0;
            double tc;
            index((c - 0.5) / 2, coarse.nx, c0, tc);
            const int c1 = std::min(c0 + 1, coarse.nx - 1);
            const double south =
                (1 - tc) * coarse.u[coarse.at(c0, r0)] + tc * coarse.u[coarse.at(c1, r0)];
            const double north =
                (1 - tc) * coarse.u[coarse.at(c0, r1)] + tc * coarse.u[coarse.at(c1, r1)];
            fine.u[fine.at(c, r)] = static_cast<float>((1 - tr) * south + tr * north);
        }
    }
}

// Red-black Gauss-Seidel sweeps: each node takes the value that minimises its terms of the
// energy, its neighbours held.
void sweep(Level& l, double stiffness, int sweeps) {
    for (int s = 0; s < sweeps; ++s)
        for (int colour = 0; colour < 2; ++colour)
            for (int r = 0; r < l.ny; ++r)
                for (int c = (r + colour) % 2; c < l.nx; c += 2) {
                    const size_t i = l.at(c, r);
                    double sum = 0;
                    int n = 0;
                    if (c > 0) sum += l.u[i - 1], ++n;
                    if (c + 1 < l.nx) sum += l.u[i + 1], ++n;
                    if (r > 0) sum += l.u[i - l.nx], ++n;
                    if (r + 1 < l.ny) sum += l.u[i + l.nx], ++n;
                    const double d = l.w[i] + stiffness * n;
                    if (d > 0) l.u[i] = static_cast<float>((l.wm[i] + stiffness * sum) / d);
                }
}

// The finest grid's node (c, r) takes the value that minimises its terms: the fit to the points
// through its bilinear interpolation (so that lines between rows of nodes leave no steps) and the
// membrane, its neighbours held.
void relax_fit(Level& l, const Fit& f, double stiffness, int c, int r) {
    const size_t nx = static_cast<size_t>(l.nx), i = l.at(c, r);
    std::vector<float>& u = l.u;
    const bool w = c > 0, e = c + 1 < l.nx, so = r > 0, no = r + 1 < l.ny;
    double sum = 0, coupled = 0;  // the membrane's neighbours, the fit's couplings
    int n = 0;
    if (w) sum += u[i - 1], ++n, coupled += f.east[i - 1] * u[i - 1];
    if (e) sum += u[i + 1], ++n, coupled += f.east[i] * u[i + 1];
    if (so) sum += u[i - nx], ++n, coupled += f.north[i - nx] * u[i - nx];
    if (no) sum += u[i + nx], ++n, coupled += f.north[i] * u[i + nx];
    if (e && no) coupled += f.north_east[i] * u[i + nx + 1];
    if (w && so) coupled += f.north_east[i - nx - 1] * u[i - nx - 1];
    if (w && no) coupled += f.north_west[i] * u[i + nx - 1];
    if (e && so) coupled += f.north_west[i - nx + 1] * u[i - nx + 1];
    const double d = f.a[i] + stiffness * n;
    if (d > 0) u[i] = static_cast<float>((f.b[i] - coupled + stiffness * sum) / d);
}

// Gauss-Seidel sweeps of the finest grid in four colours (column and row parities): a node's
// terms reach only nodes of other colours, so that the rows of one colour relax on threads.
void sweep_fit(Level& l, const Fit& f, double stiffness, int sweeps) {
    for (int s = 0; s < sweeps; ++s)
        for (int colour = 0; colour < 4; ++colour) {
            const int column = colour % 2, row = colour / 2;
            tbb::parallel_for(0, (l.ny - row + 1) / 2, [&](int k) {
                const int r = 2 * k + row;
                for (int c = column; c < l.nx; c += 2) relax_fit(l, f, stiffness, c, r);
            });
        }
}

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

}  // namespace

Grid membrane_grid(const std::vector<double>& x, const std::vector<double>& y,
                   const std::vector<double>& z, const MembraneOptions& o) {
    if (!(o.cell > 0) || !std::isfinite(o.cell))
        throw GridError("the cell size must be a positive number (given " + num(o.cell) + ")");
    if (!o.region.valid()) throw GridError("the gridding region is empty or not finite");
    if (!(o.stiffness > 0) || !std::isfinite(o.stiffness) || o.sweeps < 1)
        throw GridError("the membrane's stiffness must be positive and its sweeps at least 1");
    if (x.size() != y.size() || x.size() != z.size())
        throw GridError("the X, Y and value arrays differ in length");
    const double columns = std::round((o.region.x1 - o.region.x0) / o.cell) + 1,
                 rows = std::round((o.region.y1 - o.region.y0) / o.cell) + 1;
    if (columns * rows > kMaxNodes)
        throw GridError("a cell of " + num(o.cell) + " gives " + num(columns * rows) +
                        " nodes over the region, more than the host grids; choose a larger cell");
    // Values less their mean: single-precision sums keep their digits on a 50000 nT field.
    double reference = 0;
    size_t count = 0;
    for (size_t i = 0; i < z.size(); ++i)
        if (std::isfinite(z[i]) && std::isfinite(x[i]) && std::isfinite(y[i]))
            reference += z[i], ++count;
    reference = count ? reference / count : 0;

    if (columns < 2 || rows < 2)
        throw GridError("the gridding region is less than one cell of " + num(o.cell) +
                        " wide or high");
    std::vector<Level> levels;
    levels.emplace_back(static_cast<int>(columns), static_cast<int>(rows));
    Fit fit(levels[0].size());
    size_t used = 0;
    spread(levels[0], fit, x, y, z, o, reference, used);
    if (used < 3)
        throw GridError("only " + std::to_string(used) +
                        " readings with a position and a value lie inside the region; at least 3 "
                        "are needed to grid");
    while (levels.back().nx > kCoarsestSide || levels.back().ny > kCoarsestSide)
        levels.push_back(coarser(levels.back()));
    sweep(levels.back(), o.stiffness, kCoarsestSweeps);
    for (size_t k = levels.size() - 1; k-- > 0;) {
        start_from(levels[k], levels[k + 1]);
        if (k > 0)
            sweep(levels[k], o.stiffness, o.sweeps);
        else
            sweep_fit(levels[k], fit, o.stiffness, o.sweeps);
        levels.pop_back();
    }
    Grid g(levels[0].nx, levels[0].ny, o.region.x0, o.region.y0, o.cell, o.cell);
    for (size_t i = 0; i < g.size(); ++i) g.z[i] = static_cast<float>(levels[0].u[i] + reference);
    g.remark = "bilinear weights and a membrane, cell " + num(o.cell);
    return g;
}

}  // namespace vexo::grid
