/*
 * Grids one channel of a database and fills in what the request leaves open. grid_site reads the
 * lines, derives cell, region and blanking in that order, since the region is cut to whole cells,
 * and passes the points to the grid library. Choices made on the caller's behalf go to `notes`,
 * with numbers written by shortest and fixed.
 */
#include "vexo/core/site_grid.h"

#include "vexo/core/gmt_library.h"
#include "vexo/core/survey_qc.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace vexo::site {
namespace {

std::string shortest(double v) {
    char buf[40];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, p);
}

}  // namespace

std::string fixed(double v, double step) {
    int dec = 0;
    // A step of 0.01 gives 2 decimals, 0.5 gives 1 and 100 gives 0. The 1e-9 keeps rounding in the
    // logarithm from adding a decimal.
    if (step > 0) dec = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dec, v);
    return buf;
}

double round_down_nicely(double v) {
    // `e` is the power of ten at or below v: for 30 it is 10, 50 is too large and 25 is returned.
    // `v` must be positive for the logarithm.
    const double e = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {5.0, 2.5, 2.0, 1.0})
        if (m * e <= v * (1 + 1e-9)) return m * e;
    return e;
}

GriddedSite grid_site(h_db db, const GridRequest& req) {
    GriddedSite out;
    ReadOptions read;
    read.channel = req.channel;
    // Refused before any reading, as a single line has no spacing to derive the defaults from.
    if (!req.line.empty() && (std::isnan(req.cell) || std::isnan(req.blank)))
        throw SiteError("gridding one line needs the cell and the blanking distance");
    out.data = read_site(db, read, req.line);
    // The line spacing sets the defaults of the cell and the blanking; not needed when both are
    // given.
    if (std::isnan(req.cell) || std::isnan(req.blank))
        out.line_spacing = median_line_spacing(out.data);
    std::vector<double> x, y, v;
    out.data.points(x, y, v);
    if (x.empty())
        throw std::runtime_error(
            out.data.file + ": the channel \"" + req.channel +
            "\" has no values at readings with positions on the selected lines");
    double cell = req.cell;
    if (std::isnan(cell)) {
        const double s = std::isnan(out.line_spacing) ? 1.0 : out.line_spacing;
        // A spacing of 10 gives 2.5. Over 10000 by 40000 that makes 64 million nodes, so the cell
        // doubles once to 5, with 16 million.
        cell = round_down_nicely(s / 4);
        const grid::Region e = out.data.extent();
        while ((e.x1 - e.x0) / cell * (e.y1 - e.y0) / cell > 16e6) cell *= 2;
        out.notes.push_back("cell " + shortest(cell) + " (a quarter of the line spacing)");
    }
    grid::Region region;
    if (req.region.empty()) {
        region = grid::aligned_region(out.data.extent(), cell);
        if (!region.valid())
            region = grid::whole_cells({region.x0, region.x0, region.y0, region.y0}, cell);
    } else {
        const grid::Region asked = grid::parse_region(req.region);
        region = grid::whole_cells(asked, cell);
        if (region.x1 != asked.x1 || region.y1 != asked.y1)
            out.notes.push_back("region widened to whole cells: " + shortest(region.x0) + "/" +
                                shortest(region.x1) + "/" + shortest(region.y0) + "/" +
                                shortest(region.y1));
    }
    double blank = req.blank;
    if (std::isnan(blank)) {
        blank = std::isnan(out.line_spacing) ? 0 : out.line_spacing;
        // A hundredth of the distance sets the decimals: 12.5 prints as 12.5, 100 as 100.
        if (blank > 0)
            out.notes.push_back("nodes farther than " + fixed(blank, blank / 100) +
                                " from a reading left blank");
    }
    out.grid = grid::grid_points(x, y, v, {cell, region, blank, req.tension}, &out.warnings);
    // False for NaN, so the nodes stay as solved unless a finer spacing is given.
    if (req.display_cell > 0 && req.display_cell < cell)
        out.grid = grid::resampled(out.grid, req.display_cell);
    // Labelled last, because resampling replaces the grid.
    out.grid.name = req.channel;
    out.grid.units = out.data.units;
    out.grid.xy_units = out.data.xy_units;
    out.grid.crs = out.data.crs;
    return out;
}

}  // namespace vexo::site
