// Coordinate reference systems of sites and grids, through GDAL's spatial reference services.
//
// A site's CRS is the database setting "CRS" (registry of the database itself): an authority code
// ("EPSG:32617"), a WKT definition or a PROJ string ("+proj=utm +zone=17 +datum=WGS84"). Other
// forms GDAL would accept (file names, URLs) are refused, so that a setting read from data can
// never make the host open a file or the network.
#pragma once

#include "host/host_base.h"

#include <cstddef>
#include <string>

namespace vexo::grid {

// Name of the database setting that holds a site's CRS, and the most bytes its value may take
// (the terminating NUL included): a WKT of a projected CRS may be longer, its code never is.
inline constexpr const char* kCrsSetting = "CRS";
inline constexpr size_t kCrsBytes = 1024;

// Throws GridError naming `text` unless it has one of the forms above.
VEXO_API void check_crs_form(const std::string& text);

// The WKT of a CRS given in one of the forms above; throws GridError naming the text when it is
// not one of them or does not define a CRS.
VEXO_API std::string crs_wkt(const std::string& text);
// A short label of a WKT CRS: "EPSG:32617" when it has an authority code, else the WKT itself.
VEXO_API std::string crs_label(const std::string& wkt);

}  // namespace vexo::grid
