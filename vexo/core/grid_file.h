// Grid files, chosen by the file's extension: netCDF ".grd" (written through GMT, see
// gmt_library.h; read with the netCDF library by GMT's conventions, see netcdf_grid.cpp) and
// GeoTIFF ".tif"/".tiff" (written through GDAL: single-precision values, NaN as no-data, the
// grid's CRS when it has one, pixel-is-area with each cell centred on its node).
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"

#include <string>

namespace vexo::grid {

// Reads a netCDF grid (.grd, classic or netCDF-4, as GMT, GDAL and QGIS write them). A classic
// file's header and sizes are checked first (a truncated or damaged file is refused, not read as
// zeros). Throws GridError naming the file and the reason.
VEXO_API Grid read_grd(const std::string& file);

// True for a name ending in ".tif" or ".tiff" (any case).
VEXO_API bool is_geotiff_name(const std::string& file);
// Writes `g` to `file` in the format of its extension (GeoTIFF for .tif/.tiff, else netCDF).
// The file is complete or not written at all. Throws GridError.
VEXO_API void write_grid_file(const Grid& g, const std::string& file);
// Writes `g` as a GeoTIFF. Throws GridError with GDAL's message on failure.
VEXO_API void write_geotiff(const Grid& g, const std::string& file);

}  // namespace vexo::grid
