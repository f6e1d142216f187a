// Field checks of a survey before any fitting: line spacing, along-line sample spacing and speed,
// gaps, stationary readings, readings outside the site, and coverage.
//
// Definitions (all lengths in site units, times in seconds):
// - Line spacing at a reading: the distance to the nearest reading of another line on each side of
//   its line (left and right of the direction of travel, within 45 degrees of square to it, and
//   within four times the typical spacing; a side without one is the site's edge). The median is
//   over all readings and sides; where the spacing exceeds the limit along a line, the stretch is
//   reported with its largest spacing.
// - Sample spacing: the distance between consecutive readings of a line with positions; a step
//   longer than the gap limit is a gap; a step shorter than a hundredth of the median is a
//   stationary reading.
// - Speed: step over time between consecutive readings with positions and times (when the site has
//   a time channel).
// - The site: the region given, else the middle 99% of the readings in x and y widened by five
//   line spacings; readings beyond it are outside (position jumps). Coverage is measured over the
//   convex hull of the readings inside the site.
// - Coverage: square cells of the bin size; a cell is covered when a reading lies within the
//   coverage radius (half the spacing limit, so that a cell is uncovered exactly where the local
//   spacing exceeds the limit) of its centre.
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"
#include "vexo/core/site_data.h"

#include <cmath>
#include <string>
#include <vector>

namespace vexo::site {

struct QcOptions {
    double spacing_limit = NAN;  // largest acceptable line spacing; default 1.5 x the median
    double gap_limit = NAN;    // longest acceptable step along a line; default 4 x the median step
    double bin = NAN;          // coverage cell; default half the median line spacing
    double speed_limit = NAN;  // fastest acceptable speed; none by default
    grid::Region site;         // the site; invalid: from the readings
};

struct Stretch {  // a stretch of one line where a check fails
    std::string line;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // from, to
    double value = 0;                       // the largest spacing / the gap's length / speed
};

struct Reading {
    std::string line;
    size_t index = 0;  // sample in its line
    double x = 0, y = 0;
};

struct VEXO_API QcReport {
    size_t lines = 0, readings = 0, without_position = 0;
    double median_spacing = NAN, largest_spacing = NAN, spacing_limit = NAN;
    std::vector<Stretch> wide;  // stretches with a line spacing over the limit
    double median_step = NAN, largest_step = NAN, gap_limit = NAN;
    std::vector<Stretch> gaps;
    size_t stationary = 0;
    bool has_time = false;
    double median_speed = NAN, largest_speed = NAN, speed_limit = NAN;
    std::vector<Stretch> fast;
    grid::Region site;
    std::vector<Reading> outside;
    double bin = NAN, radius = NAN;
    size_t cells = 0, covered = 0;  // cells of the site, cells with a reading near
    std::vector<double> uncovered;  // centres of uncovered cells, x0 y0 x1 y1 ...
    std::vector<double> hull;       // the site's convex hull, x0 y0 x1 y1 ...
    double share() const {
        return cells ? static_cast<double>(covered) / static_cast<double>(cells) : 0;
    }
};

// Runs every check. Throws SiteError when the site has fewer than two lines with positions.
VEXO_API QcReport check_survey(const SiteData& site, const QcOptions& options);

// The median line spacing of a site (the first step of the checks), NaN with fewer than two lines.
VEXO_API double median_line_spacing(const SiteData& site);

// The convex hull of points, counter-clockwise, as x0 y0 x1 y1 ...; and whether a point lies in
// (or on) such a hull.
VEXO_API std::vector<double> convex_hull(const std::vector<double>& x,
                                         const std::vector<double>& y);
VEXO_API bool inside_hull(const std::vector<double>& hull, double x, double y);

}  // namespace vexo::site
