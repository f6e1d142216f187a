// The readings of a site database as the host's maps, grids and checks use them: per selected
// survey line the positions (current X and Y channels), optionally one value channel (or one
// element of an array channel, "NAME[k]") and a time channel, with NaN where a value is missing.
//
// Bin lines of the site's binning (names beginning with "SortedLine_") repeat samples of the
// survey lines and are left out. Lines come in the database's order; samples in line order.
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vexo::site {

class VEXO_API SiteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Line {
    std::string name;
    std::vector<double> x, y;   // site units
    std::vector<double> value;  // the value channel (empty when none was asked for)
    std::vector<double> time;   // seconds (empty when the site has no time channel)
    size_t size() const { return x.size(); }
};

struct ReadOptions {
    std::string channel;       // value channel, "NAME" or "NAME[k]"; empty: positions only
    std::string time_channel;  // time channel; empty: the first of Time, UTC, GPSTime, Time_s
    bool want_time = false;    // look for a time channel at all
    bool sum_elements = false;  // an array channel given by its NAME alone reads as the sum of
                                // its elements (missing when one of them is)
};

struct VEXO_API SiteData {
    std::string file;
    std::string x_channel, y_channel, channel, time_channel;  // names as found
    std::string units;                                        // units of the value channel
    std::string xy_units;                                     // units of X (taken for Y too)
    std::string crs;  // the database setting "CRS", may be empty
    std::vector<Line> lines;

    size_t samples() const;
    // Extent of the readings with both coordinates (an invalid region when there are none).
    grid::Region extent() const;
    // All readings with a position and a value, line after line.
    void points(std::vector<double>& x, std::vector<double>& y, std::vector<double>& v) const;
};

// Reads the selected survey lines of `db`, or the line `only` alone (a bin line may be named), when
// it is not empty. Throws SiteError
// naming the database, channel and line: no current X/Y, an unknown channel (with the channels
// there are), an array channel without an element, an element outside the array, channels of
// one line whose fiducials cannot be matched, a line asked for that does not exist.
VEXO_API SiteData read_site(h_db db, const ReadOptions& options, const std::string& only = "");

}  // namespace vexo::site
