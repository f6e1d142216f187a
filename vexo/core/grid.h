// A regular grid of values in memory: the host's grids of gridded channels, windows of them and
// grids read from files, with sampling at points.
//
// Node registration: node (col, row) lies at x = x0 + col * dx, y = y0 + row * dy and stands for
// the cell of size dx by dy centred on it. Row 0 is the southern (lowest y) row. Coordinates are
// in the site's units (metres for UTM sites), x east, y north. A node without a value is NaN.
#pragma once

#include "host/host_base.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vexo::grid {

// A grid operation that cannot be done: bad input, a file that is not a grid, a failure of the
// gridding engine (with the engine's own message).
class VEXO_API GridError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A rectangle in site units: x0 <= x1, y0 <= y1.
struct Region {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool valid() const {
        return std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1) &&
               x1 > x0 && y1 > y0;
    }
    bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Parses "X0/X1/Y0/Y1" (the command lines' form); throws GridError naming the text.
VEXO_API Region parse_region(const std::string& text);

// Largest number of nodes a grid may have (about 1.6 GB of single-precision values): a cell size
// that would need more is refused before any memory is taken.
constexpr double kMaxGridNodes = 400e6;

struct VEXO_API Grid {
    int nx = 0, ny = 0;     // columns (x), rows (y)
    double x0 = 0, y0 = 0;  // position of node (0, 0): the south-west node
    double dx = 1, dy = 1;  // node spacing, site units
    std::vector<float> z;   // nx * ny values, row by row from the south; NaN = no value
    std::string name;       // the gridded quantity ("Mag", "EM61_ch2"), may be empty
    std::string units;      // units of the values ("nT", "mV"), may be empty
    std::string xy_units;   // units of x and y ("m"), may be empty
    std::string crs;        // coordinate reference system ("EPSG:32617"), may be empty
    std::string remark;     // how the grid was made

    Grid() = default;
    // An all-NaN grid of the given geometry; throws GridError for a bad one.
    Grid(int columns, int rows, double x_origin, double y_origin, double x_step, double y_step);

    double x1() const { return x0 + (nx - 1) * dx; }  // easternmost node
    double y1() const { return y0 + (ny - 1) * dy; }  // northernmost node
    // The area the cells cover: half a cell beyond the outer nodes.
    Region extent() const { return {x0 - dx / 2, x1() + dx / 2, y0 - dy / 2, y1() + dy / 2}; }
    size_t size() const { return z.size(); }
    float& at(int col, int row) { return z[static_cast<size_t>(row) * nx + col]; }
    float at(int col, int row) const { return z[static_cast<size_t>(row) * nx + col]; }

    // Bilinear value at (x, y) from the four surrounding nodes; NaN outside the nodes or when one
    // of the nodes with a non-zero weight has no value.
    double sample(double x, double y) const;
    // Smallest and largest value (NaN, NaN when no node has one).
    std::pair<double, double> range() const;
    // Number of nodes with a value.
    size_t defined() const;
};

// The part of `g` whose nodes lie inside `r` (nodes on the edge included); throws GridError when
// no node does.
VEXO_API Grid window(const Grid& g, const Region& r);

// `g` sampled bilinearly onto nodes `cell` apart from its south-west node, as many as its nodes
// cover (a cell finer than the grid's shows a coarse grid smoothly); throws GridError for a cell
// that is not positive or would give more than kMaxGridNodes nodes.
VEXO_API Grid resampled(const Grid& g, double cell);

// Bilinear samples of `g` at the points (x[i], y[i]); NaN where Grid::sample gives NaN.
VEXO_API std::vector<double> sample_points(const Grid& g, const std::vector<double>& x,
                                           const std::vector<double>& y);

}  // namespace vexo::grid
