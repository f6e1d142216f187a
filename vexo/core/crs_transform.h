// Site coordinates to WGS84 longitude and latitude, through PROJ: where a dig list's targets lie
// on a field tablet's map, and the place at which the geomagnetic field of a site is taken.
//
// A site's CRS is given as crs.h describes (an authority code, a WKT or a PROJ string, at most
// kCrsBytes - 1 bytes). Site coordinates are easting and northing in the CRS's own units (x east,
// y north, whatever axis order the CRS's definition states); longitude and latitude are degrees on
// WGS84 (EPSG:4326), east and north positive.
#pragma once

#include "host/host_base.h"

#include <string>

namespace vexo::grid {

// Checks that `text` (blanks around it dropped) is a coordinate reference system PROJ knows, in
// one of the forms of crs.h and short enough for the "CRS" setting; returns the trimmed text.
// Throws GridError naming the text and PROJ's reason.
VEXO_API std::string check_crs(const std::string& text);

struct LonLat {
    double lon = 0, lat = 0;  // degrees, WGS84
};

// The transformation from one site CRS to WGS84 longitude and latitude. Not shared between
// threads (each holds its own PROJ context).
class VEXO_API LonLatTransform {
public:
    // Throws GridError when `crs` is not a CRS (check_crs) or PROJ knows no way to WGS84 from it.
    explicit LonLatTransform(const std::string& crs);
    ~LonLatTransform();
    LonLatTransform(const LonLatTransform&) = delete;
    LonLatTransform& operator=(const LonLatTransform&) = delete;

    // The place of site point (x, y). Throws GridError naming the point when it has none (outside
    // the CRS's domain, not finite).
    LonLat operator()(double x, double y) const;
    const std::string& crs() const { return crs_; }

private:
    std::string crs_;
    struct State;
    State* state_;
};

}  // namespace vexo::grid
