// Gridding a channel of a site database with the defaults a survey calls for: what vexo grid,
// vexo view, vexo qc and the host scripts of the Add/Review window share.
//
// Defaults: the cell is a quarter of the median line spacing, rounded down to 1, 2, 2.5 or 5
// times a power of ten (doubled until the grid has at most 16 million nodes); the region is the
// readings' extent in whole cells; nodes farther than one median line spacing from every reading
// are left blank. Lengths are in the site's units.
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"
#include "vexo/core/site_data.h"

#include <cmath>
#include <string>
#include <vector>

namespace vexo::site {

struct GridRequest {
    std::string channel;  // "NAME" or "NAME[k]"
    double cell = NAN;    // NaN: a quarter of the median line spacing, rounded
    std::string region;   // "X0/X1/Y0/Y1", empty: the readings' extent
    double blank = NAN;   // NaN: one median line spacing; 0: keep every node
    double tension = 0;
    // Set: the grid made at `cell` is then sampled bilinearly onto nodes this far apart (a
    // finer display of a grid solved coarsely); NaN keeps the nodes of `cell`.
    double display_cell = NAN;
    // One line alone (a bin line may be named), whose readings inside the region are gridded;
    // empty: every selected survey line. The cell and the blanking must then be given.
    std::string line;
};

struct GriddedSite {
    SiteData data;
    grid::Grid grid;
    double line_spacing = NAN;          // median, site units (NaN when cell and blank were given)
    std::vector<std::string> warnings;  // GMT's
    std::vector<std::string> notes;     // what was chosen (cell, region, blanking)
};

// Reads the site's selected lines (or the line asked for) and grids the channel. Throws
// std::runtime_error (SiteError, GridError) with the reason.
VEXO_API GriddedSite grid_site(h_db db, const GridRequest& request);

// 1, 2, 2.5 or 5 times a power of ten, not above `v` (> 0).
VEXO_API double round_down_nicely(double v);
// A number with the decimals that show `step` (at most 6).
VEXO_API std::string fixed(double v, double step);

}  // namespace vexo::site
