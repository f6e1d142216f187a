/*
 * Builds, samples and cuts regular grids of single-precision values held in memory. A coordinate
 * is first turned into node units, then locate picks the cell and weight on each axis, and
 * Grid::sample blends the corner nodes; resampled and sample_points are loops over that path.
 * Cutting a window copies nodes instead, so no value changes. A new grid starts blank, with NaN at
 * every node, and bad text, a bad size or an empty window throws GridError, while a point off the
 * nodes merely samples as NaN.
 */
#include "vexo/core/grid.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace vexo::grid {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Index of the cell below `t` nodes from the origin and the weight of the next node; false when
// `t` lies outside [0, n - 1]. A point on the last node uses the last cell with weight 1.
bool locate(double t, int n, int& i, double& w) {
    // Written as !(t >= 0) so that a NaN coordinate is refused here too; t < 0 would let it
    // through to the cast below.
    if (!(t >= 0) || t > n - 1) return false;
    // A single row or column has no next node, and n - 2 would give index -1; only t = 0 gets this
    // far.
    if (n == 1) {
        i = 0;
        w = 0;
        return true;
    }
    // The cap acts on the last node: with n = 5 and t = 4, i becomes 3 and w becomes 1, so node 4
    // supplies the value.
    i = std::min(static_cast<int>(t), n - 2);
    w = t - i;
    return true;
}

double parse_number(const std::string& text, const std::string& whole) {
    const char* b = text.data();
    const char* e = b + text.size();
    double v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    // p != e refuses trailing characters such as "12m"; isfinite is needed because from_chars
    // accepts "inf" and "nan".
    if (ec != std::errc() || p != e || !std::isfinite(v))
        throw GridError("the region \"" + whole + "\" is not X0/X1/Y0/Y1: \"" + text +
                        "\" is not a number");
    return v;
}

}  // namespace

Region parse_region(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs one step past the last character so that the end of the text closes the final part. A
    // trailing slash therefore makes a fifth, empty part and is refused.
    for (size_t p = 0; p <= text.size(); ++p)
        if (p == text.size() || text[p] == '/') {
            parts.push_back(text.substr(start, p - start));
            start = p + 1;
        }
    if (parts.size() != 4)
        throw GridError("the region \"" + text + "\" is not X0/X1/Y0/Y1 (four numbers)");
    Region r{parse_number(parts[0], text), parse_number(parts[1], text),
             parse_number(parts[2], text), parse_number(parts[3], text)};
    if (!r.valid())
        throw GridError("the region \"" + text + "\" is empty: X1 must exceed X0 and Y1 exceed Y0");
    return r;
}

Grid::Grid(int columns, int rows, double x_origin, double y_origin, double x_step, double y_step)
    : nx(columns), ny(rows), x0(x_origin), y0(y_origin), dx(x_step), dy(y_step) {
    if (columns < 1 || rows < 1 || !(x_step > 0) || !(y_step > 0) || !std::isfinite(x_origin) ||
        !std::isfinite(y_origin))
        throw GridError(
            "a grid needs at least one node, a positive finite spacing and a finite "
            "origin");
    // Multiplied as double because the product of two ints can overflow: 100000 x 100000 must be
    // refused, not wrapped to a small number.
    if (static_cast<double>(columns) * rows > kMaxGridNodes)
        throw GridError("a grid of " + std::to_string(columns) + " x " + std::to_string(rows) +
                        " nodes is larger than the host handles; choose a larger cell");
    z.assign(static_cast<size_t>(columns) * rows, kNaN);
}

double Grid::sample(double x, double y) const {
    int i, j;
    double u, v;
    if (z.empty() || !locate((x - x0) / dx, nx, i, u) || !locate((y - y0) / dy, ny, j, v))
        return std::numeric_limits<double>::quiet_NaN();
    // The clamp acts only on a grid one node wide or high, where the neighbour falls back to the
    // same node with weight 0.
    const int i1 = std::min(i + 1, nx - 1), j1 = std::min(j + 1, ny - 1);
    // Nodes with zero weight do not take part, so a point on a defined node next to a blank one
    // keeps its value.
    const double corners[4][3] = {{at(i, j), (1 - u) * (1 - v), 0},
                                  {at(i1, j), u * (1 - v), 0},
                                  {at(i, j1), (1 - u) * v, 0},
                                  {at(i1, j1), u * v, 0}};
    // With u = 0.25 and v = 0.5 the weights are 0.375, 0.125, 0.375 and 0.125. They sum to 1, so
    // no division follows.
    double sum = 0;
    for (const auto& c : corners) {
        if (c[1] == 0) continue;
        if (std::isnan(c[0])) return std::numeric_limits<double>::quiet_NaN();
        sum += c[0] * c[1];
    }
    return sum;
}

std::pair<double, double> Grid::range() const {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (float f : z)
        if (!std::isnan(f)) {
            lo = std::min<double>(lo, f);
            hi = std::max<double>(hi, f);
        }
    // The limits start crossed and the first value uncrosses them, so lo > hi means that every
    // node is blank.
    if (lo > hi) return {std::nan(""), std::nan("")};
    return {lo, hi};
}

size_t Grid::defined() const {
    return static_cast<size_t>(
        std::count_if(z.begin(), z.end(), [](float f) { return !std::isnan(f); }));
}

Grid window(const Grid& g, const Region& r) {
    // Node indices inside the region, with a tolerance of a millionth of a cell so that an edge
    // computed from the same numbers is not lost to rounding.
    const double eps = 1e-6;
    // Rounding goes inward and is then clipped to the grid: with x0 = 100, dx = 10 and a region
    // from 115 to 140, columns 2 to 4 are kept.
    const int c0 = std::max(0, static_cast<int>(std::ceil((r.x0 - g.x0) / g.dx - eps)));
    const int c1 = std::min(g.nx - 1, static_cast<int>(std::floor((r.x1 - g.x0) / g.dx + eps)));
    const int r0 = std::max(0, static_cast<int>(std::ceil((r.y0 - g.y0) / g.dy - eps)));
    const int r1 = std::min(g.ny - 1, static_cast<int>(std::floor((r.y1 - g.y0) / g.dy + eps)));
    if (c0 > c1 || r0 > r1) throw GridError("the window holds no node of the grid");
    Grid w(c1 - c0 + 1, r1 - r0 + 1, g.x0 + c0 * g.dx, g.y0 + r0 * g.dy, g.dx, g.dy);
    for (int row = r0; row <= r1; ++row)
        std::copy_n(&g.z[static_cast<size_t>(row) * g.nx + c0], w.nx,
                    &w.z[static_cast<size_t>(row - r0) * w.nx]);
    w.name = g.name;
    w.units = g.units;
    w.xy_units = g.xy_units;
    w.crs = g.crs;
    w.remark = g.remark;
    return w;
}

Grid resampled(const Grid& g, double cell) {
    if (!(cell > 0) || !std::isfinite(cell))
        throw GridError("the cell of a resampled grid must be a positive number");
    // As many nodes as fit between the outer nodes, a millionth of a cell allowed for rounding.
    const double cols = std::floor((g.nx - 1) * g.dx / cell + 1e-6) + 1;
    // Five nodes 10 apart span 40; a cell of 15 gives floor(2.67) + 1 = 3 nodes, at 0, 15 and 30.
    const double rows = std::floor((g.ny - 1) * g.dy / cell + 1e-6) + 1;
    // Tested while the counts are still doubles, before the casts to int below.
    if (cols * rows > kMaxGridNodes)
        throw GridError("resampling the grid with a cell of " + std::to_string(cell) +
                        " gives more nodes than the host grids");
    Grid out(static_cast<int>(cols), static_cast<int>(rows), g.x0, g.y0, cell, cell);
    for (int r = 0; r < out.ny; ++r)
        for (int c = 0; c < out.nx; ++c)
            out.at(c, r) = static_cast<float>(g.sample(g.x0 + c * cell, g.y0 + r * cell));
    out.name = g.name;
    out.units = g.units;
    out.xy_units = g.xy_units;
    out.crs = g.crs;
    out.remark = g.remark + ", sampled bilinearly every " + std::to_string(cell);
    return out;
}

std::vector<double> sample_points(const Grid& g, const std::vector<double>& x,
                                  const std::vector<double>& y) {
    // The shorter vector sets the number of samples; extra coordinates in the other are ignored.
    std::vector<double> out(std::min(x.size(), y.size()));
    for (size_t i = 0; i < out.size(); ++i) out[i] = g.sample(x[i], y[i]);
    return out;
}

}  // namespace vexo::grid
