// Quick gridding of scattered points to a value at every node, for spectral processing (the
// analytic signal of a magnetometer site), where GMT's surface costs seconds on a site of millions
// of readings.
//
// The grid u is the least-squares fit of its bilinear interpolation to the points, held by a
// membrane: it minimises
//     sum over points p of (u interpolated at p - z_p)^2
//       + stiffness * sum over neighbouring node pairs of (u - u')^2.
// Nodes among readings follow them (whether lines run along rows of nodes or between them), nodes
// without readings take the harmonic (linear across a gap between lines) interpolation of those
// around, and the margin beyond the readings levels off smoothly. It is solved coarse to fine:
// each point's bilinear weights and weighted value are summed onto grids of twice the cell, where
// the membrane is held by the weighted means, the coarsest grid is solved fully, and each finer
// grid starts from the coarser solution and takes a few Gauss-Seidel sweeps.
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"

#include <vector>

namespace vexo::grid {

struct MembraneOptions {
    double cell = 0;  // node spacing, site units (> 0)
    Region region;    // nodes from (x0, y0) to (x1, y1) in steps of `cell`, whole cells
    // Of the membrane against the fit (> 0), in squared bilinear weights (a reading on a node
    // weighs 1): on a magnetometer site 0.05 found the most targets with the fewest false picks.
    double stiffness = 0.05;
    int sweeps = 12;  // Gauss-Seidel sweeps on each grid finer than the coarsest
};

// Grids the points (x[i], y[i], z[i]); points with a NaN coordinate or value, or outside the
// region, are left out. Throws GridError for bad options or fewer than three usable points.
VEXO_API Grid membrane_grid(const std::vector<double>& x, const std::vector<double>& y,
                            const std::vector<double>& z, const MembraneOptions& options);

}  // namespace vexo::grid
