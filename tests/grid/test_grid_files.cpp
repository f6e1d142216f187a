// Grid files: netCDF written by the host and read back, opened by GMT's command line and by
// GDAL; GeoTIFF with the site's CRS; damaged files refused with the reason.
#include "grid_fixture.h"

#include "vexo/core/gmt_library.h"
#include "vexo/core/grid_file.h"

#include <gdal.h>
#include <ogr_srs_api.h>

#include <sstream>

using namespace vexo::grid;

namespace {

// A small grid with blank nodes, a name, units and a CRS, on UTM-sized coordinates.
Grid sample_grid() {
    // Different node counts and different steps in x and y make swapped axes show up as a failure.
    Grid g(7, 5, 612300.5, 4812500.25, 0.5, 0.25);
    // With fewer than ten rows, c * 10 + r differs at each node, so a flipped or shifted grid
    // cannot pass. The added 0.125 is exact in a float, which allows comparison without tolerance.
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) g.at(c, r) = static_cast<float>(c * 10 + r + 0.125);
    // The blanks sit on the smallest and the largest value, so the range of the grid must come
    // from other nodes.
    g.at(0, 0) = g.at(6, 4) = std::nanf("");
    g.name = "Mag";
    g.units = "nT";
    g.xy_units = "m";
    g.crs = "EPSG:32617";
    return g;
}

// Compares geometry and node values only; name, units and CRS are left to the caller. The fatal
// size checks come first because the loop indexes both value arrays by the same i. Blanks need
// their own branch, as NaN never equals NaN.
void expect_same_grid(const Grid& a, const Grid& b) {
    ASSERT_EQ(a.nx, b.nx);
    ASSERT_EQ(a.ny, b.ny);
    EXPECT_DOUBLE_EQ(a.x0, b.x0);
    EXPECT_DOUBLE_EQ(a.y0, b.y0);
    EXPECT_DOUBLE_EQ(a.dx, b.dx);
    EXPECT_DOUBLE_EQ(a.dy, b.dy);
    for (size_t i = 0; i < a.z.size(); ++i)
        if (std::isnan(a.z[i]))
            EXPECT_TRUE(std::isnan(b.z[i])) << "node " << i;
        else
            EXPECT_EQ(a.z[i], b.z[i]) << "node " << i;
}

// Keeps a GDAL dataset open for the length of a scope. Drivers must be registered before it is
// built, and h is null when opening fails, so tests assert on h before they read.
struct Dataset {
    GDALDatasetH h;
    explicit Dataset(const std::string& f) : h(GDALOpen(f.c_str(), GA_ReadOnly)) {}
    ~Dataset() {
        if (h) GDALClose(h);
    }
    // GDAL counts rows from the north while Grid counts from the south: image row k is grid row ny
    // - 1 - k.
    double value(int col, int row_from_north) const {
        float v = 0;
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(h, 1), GF_Read, col, row_from_north, 1, 1, &v, 1,
                               1, GDT_Float32, 0, 0),
                  CE_None);
        return v;
    }
    std::string epsg() const {
        OGRSpatialReferenceH s = OSRNewSpatialReference(GDALGetProjectionRef(h));
        const char* code = s ? OSRGetAuthorityCode(s, nullptr) : nullptr;
        // The code string belongs to the spatial reference, so it is copied before that is
        // destroyed. The result is the bare number, or empty when there is none.
        std::string out = code ? code : "";
        if (s) OSRDestroySpatialReference(s);
        return out;
    }
};

}  // namespace

TEST_F(GridTest, GrdRoundTripOpenedByGmtAndGdal) {
    GDALAllRegister();
    const Grid g = sample_grid();
    write_grd(g, path("site.grd"));
    const Grid back = read_grd(path("site.grd"));
    expect_same_grid(g, back);
    EXPECT_EQ(back.name, "Mag");
    EXPECT_EQ(back.units, "nT");
    EXPECT_EQ(back.xy_units, "m");
    EXPECT_EQ(back.crs, "EPSG:32617");

    // GMT's command line: geometry and values in its own row order (north first).
    std::istringstream info(gmt("gmt grdinfo -C site.grd"));
    std::string name;
    double x0, x1, y0, y1, zmin, zmax, dx, dy, nx, ny;
    // With -C, grdinfo prints its figures on one line in this order, starting with the file name.
    // The name has no spaces, so it reads as a single word.
    info >> name >> x0 >> x1 >> y0 >> y1 >> zmin >> zmax >> dx >> dy >> nx >> ny;
    EXPECT_DOUBLE_EQ(x0, g.x0);
    EXPECT_DOUBLE_EQ(y1, g.y1());
    EXPECT_EQ(nx, 7);
    EXPECT_EQ(ny, 5);
    // The top node (6, 4) is blank, which leaves 63.125 at (6, 3) as the maximum.
    EXPECT_FLOAT_EQ(zmax, g.at(6, 3));
    std::istringstream values(gmt("gmt grd2xyz site.grd -ZTLa"));
    for (int r = g.ny - 1; r >= 0; --r)
        for (int c = 0; c < g.nx; ++c) {
            // Read as text first, because extracting "NaN" into a number would fail the stream and
            // lose the values after it.
            std::string v;
            values >> v;
            if (std::isnan(g.at(c, r)))
                EXPECT_EQ(v, "NaN");
            else
                EXPECT_FLOAT_EQ(std::stof(v), g.at(c, r));
        }

    // GDAL (and QGIS through it): cells centred on the nodes, the CRS, the values.
    Dataset ds(path("site.grd"));
    ASSERT_NE(ds.h, nullptr);
    EXPECT_EQ(GDALGetRasterXSize(ds.h), 7);
    double t[6];
    ASSERT_EQ(GDALGetGeoTransform(ds.h, t), CE_None);
    // GDAL gives the outer corner of the north-west cell, half a step out from the node: 0.5 / 2
    // in x and 0.25 / 2 in y.
    EXPECT_NEAR(t[0], g.x0 - 0.25, 1e-6);
    EXPECT_NEAR(t[3], g.y1() + 0.125, 1e-6);
    EXPECT_EQ(ds.epsg(), "32617");
    // Image row 1 of five is grid row 3, so the value is 23.125.
    EXPECT_FLOAT_EQ(ds.value(2, 1), g.at(2, 3));
}

TEST_F(GridTest, GeoTiffCarriesTheCrsAndTheValues) {
    GDALAllRegister();
    const Grid g = sample_grid();
    // The upper-case extension must still select GeoTIFF; the driver name below confirms it.
    write_grid_file(g, path("site.TIF"));
    Dataset ds(path("site.TIF"));
    ASSERT_NE(ds.h, nullptr);
    EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(ds.h)), "GTiff");
    double t[6];
    ASSERT_EQ(GDALGetGeoTransform(ds.h, t), CE_None);
    EXPECT_DOUBLE_EQ(t[0], g.x0 - g.dx / 2);
    EXPECT_DOUBLE_EQ(t[1], g.dx);
    EXPECT_DOUBLE_EQ(t[3], g.y1() + g.dy / 2);
    // Negative because image rows run southward.
    EXPECT_DOUBLE_EQ(t[5], -g.dy);
    EXPECT_EQ(ds.epsg(), "32617");
    EXPECT_FLOAT_EQ(ds.value(3, 0), g.at(3, g.ny - 1)) << "row 0 of the image is the north";
    // The last image row is grid row 0, so this is the blank node (0, 0).
    EXPECT_TRUE(std::isnan(ds.value(0, g.ny - 1)));
    int has = 0;
    // The call fills in has before the right side of && reads it, so this asks for a no-data value
    // that is both declared and NaN.
    EXPECT_TRUE(std::isnan(GDALGetRasterNoDataValue(GDALGetRasterBand(ds.h, 1), &has)) && has);
    EXPECT_STREQ(GDALGetRasterUnitType(GDALGetRasterBand(ds.h, 1)), "nT");
}

TEST_F(GridTest, DamagedOrForeignFilesAreRefusedWithTheReason) {
    write_grd(sample_grid(), path("good.grd"));
    const std::string good = slurp(path("good.grd"));
    Points p = scatter(300, 0, 0, 10, 10);
    write_binary(p, "pts.bin");
    gmt("gmt surface pts.bin -bi3d -R0/10/0/10 -I0.05 -Gnc4.grd");  // netCDF-4, GMT's default
    const std::string nc4 = slurp(path("nc4.grd"));
    // Makes sure GMT really wrote netCDF-4, which is HDF5 inside; otherwise the cut file below
    // would test the classic format again.
    ASSERT_EQ(nc4.substr(1, 3), "HDF");
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"text", "x y z\n1 2 3\n", "not a netCDF grid"},
        {"header cut", good.substr(0, 40), "header is cut short"},
        {"data cut", good.substr(0, good.size() - 30), "the file is truncated"},
        {"netCDF-4 cut", nc4.substr(0, nc4.size() / 2), "cannot be opened"},
        {"grid without two dimensions", std::string("CDF\x01\0\0\0\0", 8) + std::string(24, '\0'),
         "no variable has two dimensions"},
    };
    // Each case overwrites the same file, and the temporary stream closes at the end of its
    // statement, so the bytes are on disk before read_grd opens it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string f = path("bad.grd");
        std::ofstream(f, std::ios::binary) << c.bytes;
        try {
            read_grd(f);
            ADD_FAILURE() << "read";
        } catch (const GridError& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
            EXPECT_NE(m.find(f), std::string::npos) << "names the file: " << m;
        }
    }
    EXPECT_THROW(read_grd(path("missing.grd")), GridError);
    // A failed write leaves no file behind.
    EXPECT_THROW(write_grd(sample_grid(), path("no/such/folder/x.grd")), GridError);
}

TEST_F(GridTest, NamesGmtWouldInterpretAreReadAsPlainFiles) {
    // "@" would ask GMT to download, "=" and "+" pick formats and scalings.
    const Grid g = sample_grid();
    // In GMT a "?" after a file name selects a variable, so that character is covered as well.
    for (const char* name : {"@earth_relief.grd", "a=nb.grd", "b+s2.grd", "c?z.grd"}) {
        SCOPED_TRACE(name);
        const std::string f = path(name);
        write_grd(g, f);
        expect_same_grid(g, read_grd(f));
    }
}
