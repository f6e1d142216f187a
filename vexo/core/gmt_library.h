// The GMT library behind the host's gridding, grid files and contours (grid files are read with
// the netCDF library, see grid_file.h).
//
// Every use of GMT goes through this one wrapper, which keeps to what the library needs:
// - a fresh session per operation, created with the no-exit and no-history flags, so that a GMT
//   failure returns instead of ending the process and nothing is written to the working folder;
// - one process-wide lock around every session: GMT is not thread-safe, not even with one
//   session per thread;
// - errors are taken from GMT's print callback, whose text is scanned for "[ERROR]" even when a
//   call returns 0; a failure becomes a GridError carrying GMT's own message, never an empty or
//   zero grid;
// - scattered points always pass through blockmean before surface (surface would otherwise drop
//   points silently where several fall on one node);
// - arrays that the session allocated are copied out before the session ends and never freed by
//   us; arrays we hand to GMT are only referenced by it.
// File names given to GMT are always paths of our own private temporary folder (the file is moved
// to where the user asked when complete), so that nothing in a name (a leading "@", "=", "?", "+"
// modifiers) can make GMT download, reinterpret or reformat anything.
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"

#include <string>
#include <vector>

namespace vexo::grid {

// Gridding of scattered points by minimum curvature (blockmean, then surface).
struct GriddingOptions {
    double cell = 0;          // node spacing, site units (> 0)
    Region region;            // nodes from (x0, y0) to (x1, y1) in steps of `cell`; its width
                              // and height must be whole numbers of cells
    double blank_radius = 0;  // nodes farther than this from every point get no value; 0 keeps
                              // every node (site units). Done by the host, not by surface -M,
                              // which in GMT 6.4 also blanks nodes well within the radius.
    double tension = 0;       // surface tension in [0, 1); 0 is pure minimum curvature
    int max_iterations = 0;   // iterations of surface at each grid stage (-N); 0: GMT's default
                              // (500), which large noisy sites may run to the end of
};

// Grids the points (x[i], y[i], z[i]). Points with a NaN or dummy (-1e32) coordinate or value are
// left out. `warnings` (when given) receives GMT's warnings. Throws GridError for bad options,
// fewer than three usable points inside the region, or any GMT failure (with GMT's message).
VEXO_API Grid grid_points(const std::vector<double>& x, const std::vector<double>& y,
                          const std::vector<double>& z, const GriddingOptions& options,
                          std::vector<std::string>* warnings = nullptr);

// Blanks the nodes of `g` farther than `radius` from every point (x[i], y[i]).
VEXO_API void blank_far_nodes(Grid& g, const std::vector<double>& x, const std::vector<double>& y,
                              double radius);

// The region to grid points spanning `data` on: the data extent widened to whole multiples of
// `cell` (so that grids of one site line up).
VEXO_API Region aligned_region(const Region& data, double cell);
// `r` with its east and north edges moved out to whole numbers of cells from its west and south
// edges (gridding needs a region of whole cells).
VEXO_API Region whole_cells(const Region& r, double cell);

// Writes `g` as a netCDF classic grid (single precision, node registration, NaN for blank nodes)
// that GMT, GDAL and QGIS open; with the grid's CRS when it has one. The file is written under a
// temporary name and moved into place when complete. Throws GridError.
VEXO_API void write_grd(const Grid& g, const std::string& file);

// A contour line: points in site units, all at `level`.
struct ContourLine {
    double level = 0;
    std::vector<double> x, y;
};
// Contour lines of `g` every `interval` units of its values (levels at whole multiples of the
// interval), traced by GMT's grdcontour. Throws GridError.
VEXO_API std::vector<ContourLine> contour_lines(const Grid& g, double interval);

// Potential fields on grids through GMT's grdfft: the plane of the values is taken off (and put
// back where it belongs), the grid is extended to a size the FFT takes and its edges tapered
// (GMT's defaults), so that values within a few nodes of the edges are less exact than inside. `g`
// needs values at every node (a grid from grid_points before any blanking); heights are in the
// grid's x/y units, upward. Throw GridError.
//
// The field continued upward by `height` (its spectrum times exp(-k height)): smoother, with the
// short wavelengths of noise between survey lines damped most.
VEXO_API Grid upward_continuation(const Grid& g, double height);
// The first vertical derivative (spectrum times the radial wavenumber k) of the field continued
// upward by `height` (0: as it is); a magnetic anomaly in nT gives nT per x/y unit. Positive
// where the field grows downward: over the source of a positive anomaly.
VEXO_API Grid vertical_derivative(const Grid& g, double height = 0);

// The GMT library's version, "6.4.0".
VEXO_API std::string gmt_version();

}  // namespace vexo::grid
