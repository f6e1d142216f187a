/*
 * Writes a grid as a one-band 32-bit float GeoTIFF through GDAL, and passes file names without a
 * TIFF ending on to write_grd. The raster is built in a temporary folder and handed to
 * install_file only after GDAL has closed it without an error, so a failed write throws before the
 * target is replaced. A QuietGdal object spans the dataset work, and its last() supplies GDAL's
 * reason for the exception text.
 */
#include "vexo/core/crs.h"
#include "vexo/core/gmt_library.h"
#include "vexo/core/grid_file.h"
#include "vexo/core/temp_folder.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

namespace vexo::grid {
namespace {

// GDAL errors of this thread, collected instead of printed.
class QuietGdal {
public:
    QuietGdal() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // An error left by earlier work on this thread would otherwise be taken for a failure of
        // this write by the check after GDALClose.
        CPLErrorReset();
    }
    ~QuietGdal() { CPLPopErrorHandler(); }
    std::string last() const {
        const char* m = CPLGetLastErrorMsg();
        return m && *m ? std::string(": ") + m : "";
    }
};

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold, hence the cast
    // through unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool is_geotiff_name(const std::string& file) {
    const std::string f = lower(file);
    auto ends = [&](const char* e) {
        const std::string s(e);
        // The strict comparison asks for something before the ending: a file called just ".tif"
        // does not count.
        return f.size() > s.size() && f.compare(f.size() - s.size(), s.size(), s) == 0;
    };
    return ends(".tif") || ends(".tiff");
}

void write_grid_file(const Grid& g, const std::string& file) {
    if (is_geotiff_name(file))
        write_geotiff(g, file);
    else
        write_grd(g, file);
}

void write_geotiff(const Grid& g, const std::string& file) {
    if (g.z.size() != static_cast<size_t>(g.nx) * g.ny || g.nx < 1 || g.ny < 1)
        throw GridError(file + ": the grid's values do not match its size");
    static std::once_flag registered;
    std::call_once(registered, [] { GDALAllRegister(); });
    const std::string wkt = g.crs.empty() ? "" : crs_wkt(g.crs);
    TempFolder tmp;
    const std::string out = tmp.file("output.tif");
    {
        QuietGdal quiet;
        GDALDriverH driver = GDALGetDriverByName("GTiff");
        if (!driver) throw GridError(file + ": GDAL has no GeoTIFF driver");
        char** options = nullptr;
        options = CSLSetNameValue(options, "COMPRESS", "DEFLATE");
        // Predictor 3 is TIFF's floating-point predictor, so it goes with the GDT_Float32 band
        // below.
        options = CSLSetNameValue(options, "PREDICTOR", "3");
        options = CSLSetNameValue(options, "TILED", "YES");
        GDALDatasetH ds = GDALCreate(driver, out.c_str(), g.nx, g.ny, 1, GDT_Float32, options);
        CSLDestroy(options);
        if (!ds) throw GridError(file + ": GDAL could not create the GeoTIFF" + quiet.last());
        // Pixel-is-area: the raster's corner lies half a cell beyond the north-west node.
        double transform[6] = {g.x0 - g.dx / 2, g.dx, 0, g.y1() + g.dy / 2, 0, -g.dy};
        // With x0 = 0, y1() = 100 and a spacing of 10, the corner is (-5, 105), and the negative
        // row step makes the rows run south.
        bool ok = GDALSetGeoTransform(ds, transform) == CE_None;
        if (ok && !wkt.empty()) ok = GDALSetProjection(ds, wkt.c_str()) == CE_None;
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        ok = ok && GDALSetRasterNoDataValue(band, std::nan("")) == CE_None;
        if (!g.name.empty()) GDALSetDescription(band, g.name.c_str());
        if (!g.units.empty()) GDALSetRasterUnitType(band, g.units.c_str());
        // Raster row 0 is the northernmost, the last row of the grid: with ny = 3 it comes from
        // grid row 2. A failed row ends the loop, but the dataset is still closed below.
        for (int r = 0; ok && r < g.ny; ++r) {
            auto* row = const_cast<float*>(&g.z[static_cast<size_t>(g.ny - 1 - r) * g.nx]);
            ok = GDALRasterIO(band, GF_Write, 0, r, g.nx, 1, row, g.nx, 1, GDT_Float32, 0, 0) ==
                 CE_None;
        }
        GDALClose(ds);  // flushes; a failure shows in GDAL's error state
        if (CPLGetLastErrorType() >= CE_Failure) ok = false;
        if (!ok) throw GridError(file + ": GDAL could not write the GeoTIFF" + quiet.last());
    }
    install_file(out, file);
}

}  // namespace vexo::grid
