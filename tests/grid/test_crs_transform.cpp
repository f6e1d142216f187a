// Site coordinates to WGS84 longitude and latitude through PROJ: the forms a site's CRS may take,
// axis orders, and the refusals.
#include "vexo/core/crs.h"
#include "vexo/core/crs_transform.h"
#include "vexo/core/grid.h"

#include <gtest/gtest.h>

#include <cmath>

using vexo::grid::GridError;
using vexo::grid::LonLatTransform;

// One point in several forms of the same CRS, and one CRS whose definition orders its axes
// latitude first: longitude and latitude come out alike (PROJ 9: 612345.678 4812345.678 in UTM
// 17N is -79.6113705336203 43.4555891084132).
TEST(CrsTransform, EveryFormGivesLongitudeAndLatitude) {
    struct Case {
        const char* crs;
        double x, y, lon, lat;
    };
    for (const Case& c : {
             Case{"EPSG:32617", 612345.678, 4812345.678, -79.6113705336203, 43.4555891084132},
             Case{"  EPSG:32617\n", 612345.678, 4812345.678, -79.6113705336203, 43.4555891084132},
             Case{"+proj=utm +zone=17 +datum=WGS84", 612345.678, 4812345.678, -79.6113705336203,
                  43.4555891084132},
             Case{"EPSG:4326", 10.5, 50.25, 10.5, 50.25},
         }) {
        const LonLatTransform t(c.crs);
        const auto p = t(c.x, c.y);
        EXPECT_NEAR(p.lon, c.lon, 1e-9) << c.crs;
        EXPECT_NEAR(p.lat, c.lat, 1e-9) << c.crs;
    }
    const LonLatTransform wkt(vexo::grid::crs_wkt("EPSG:32617"));
    EXPECT_NEAR(wkt(612345.678, 4812345.678).lon, -79.6113705336203, 1e-9);
    EXPECT_EQ(vexo::grid::check_crs(" EPSG:32617 "), "EPSG:32617");
}

TEST(CrsTransform, RefusalsNameTheCrsOrThePoint) {
    struct Case {
        std::string crs;
        const char* says;
    };
    for (const Case& c : {
             Case{"EPSG:99999", "the CRS \"EPSG:99999\" is not known to PROJ"},
             Case{"utm 17", "is neither an authority code"},
             Case{"", "is neither an authority code"},
             Case{"+proj=noproj", "is not known to PROJ"},
             Case{"GEOGCS[" + std::string(1100, 'x') + "]", "bytes long, more than the 1023"},
         }) {
        try {
            LonLatTransform t(c.crs);
            ADD_FAILURE() << c.crs << " was taken";
        } catch (const GridError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    const LonLatTransform t("EPSG:32617");
    EXPECT_THROW(t(NAN, 4812345.678), GridError);
}
