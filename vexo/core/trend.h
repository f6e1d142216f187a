// Polynomial trends of order 0 to 3 over grids: fitted by least squares to the defined nodes,
// removed from a grid, evaluated at any point.
//
// The terms are products of Legendre polynomials P_i(u) P_j(v) with i + j <= order, where
// u = (x - xc) / hx and v = (y - yc) / hy map the grid's nodes onto [-1, 1] (as GMT's grdtrend
// does): 1 term for order 0 (a constant), 3 for order 1 (a plane), 6 for order 2, 10 for order 3.
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"

#include <vector>

namespace vexo::grid {

struct VEXO_API Trend {
    int order = 0;
    double xc = 0, yc = 0, hx = 1, hy = 1;  // normalisation of x and y (site units)
    std::vector<double> coefficients;       // one per term, in the order of trend_terms
    // The trend's value at (x, y), in the grid's value units.
    double value(double x, double y) const;
};

// Number of terms of a trend of `order` (0..3): 1, 3, 6, 10.
VEXO_API int trend_terms(int order);
// Least-squares trend of `order` over the defined nodes of `g`. Throws GridError for an order
// outside 0..3 or too few (or too evenly placed) defined nodes to determine the terms.
VEXO_API Trend fit_trend(const Grid& g, int order);
// `g` with `t` subtracted at every node (blank nodes stay blank).
VEXO_API Grid remove_trend(const Grid& g, const Trend& t);

}  // namespace vexo::grid
