// The host's grid, trend, map-drawing and rendering calls as the module's windows and host scripts
// make them: grid points into a file, remove a trend into a new grid, image a grid into a map view,
// build a colour bar from the layer's colours, render into a caller's bitmap, export a PNG.
#include "host/ap.h"
#include "host/img.h"
#include "host/map.h"
#include "host/vv.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class HostCalls : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vexo-hostmap-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        ap = hCreat_AP("test", "0");
    }
    void TearDown() override {
        for (h_vv v : vectors) Destr_VV(v);
        DestrEx_AP(ap);
        std::filesystem::remove_all(dir);
    }
    std::string path(const std::string& n) const { return dir + "/" + n; }
    h_vv vv(const std::vector<double>& v) {
        h_vv h = hCreat_VV(GS_DOUBLE, static_cast<int32_t>(v.size()));
        for (size_t i = 0; i < v.size(); ++i) SetDE_VV(h, static_cast<int32_t>(i), v[i]);
        vectors.push_back(h);
        return h;
    }
    std::string errors() const {
        std::string all;
        char buf[2048];
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
            if (sGetErrorText_AP(ap, i, buf, sizeof buf) == 0) all += std::string(buf) + "\n";
        return all;
    }
    // Points of the plane z = 2 + 0.5 (x - 100) - 0.25 (y - 50) every 0.5 m over 20 x 10 m.
    void plane_points(std::vector<double>& x, std::vector<double>& y,
                      std::vector<double>& z) const {
        for (double a = 100; a <= 120.001; a += 0.5)
            for (double b = 50; b <= 60.001; b += 0.5) {
                x.push_back(a);
                y.push_back(b);
                z.push_back(2 + 0.5 * (a - 100) - 0.25 * (b - 50));
            }
    }

    std::string dir;
    h_ap ap = nullptr;
    std::vector<h_vv> vectors;
};

}  // namespace

TEST_F(HostCalls, GridTrendAndProfile) {
    std::vector<double> x, y, z;
    plane_points(x, y, z);
    z[5] = GS_R8DM;  // left out
    const double region[4] = {100, 120, 50, 60};
    ASSERT_EQ(sGridPoints_IMU(ap, vv(x), vv(y), vv(z), 0.5, region, 0, path("plane.grd").c_str()),
              0)
        << errors();
    h_img in = hCreatFile_IMG(ap, GS_DOUBLE, path("plane.grd").c_str(), 0);
    ASSERT_NE(in, nullptr) << errors();
    int32_t nx = 0, ny = 0;
    double x0 = 0, dx = 0;
    sGetInfo_IMG(in, &nx, &ny, &x0, nullptr, &dx, nullptr);
    EXPECT_EQ(nx, 41);
    EXPECT_EQ(ny, 21);
    EXPECT_DOUBLE_EQ(x0, 100);
    EXPECT_NEAR(dGetValue_IMG(in, 4, 2), 2 + 0.5 * 2 - 0.25 * 1, 1e-3);
    EXPECT_EQ(dGetValue_IMG(in, 41, 0), GS_R8DM);

    // Order 1 removes the plane whole; the result is a new grid file of the same nodes.
    h_tr tr = hCreat_TR(1);
    EXPECT_EQ(dValue_TR(tr, 100, 50), GS_R8DM) << "not fitted yet";
    EXPECT_EQ(sRemoveTR_IMU(in, in, tr), 1);
    ASSERT_EQ(sTrend_IMU(in, tr), 0) << errors();
    EXPECT_NEAR(dValue_TR(tr, 110, 55), 2 + 5 - 1.25, 1e-3);
    h_img out = hCreatOutFile_IMG(ap, GS_DOUBLE, path("flat.grd").c_str(), in);
    ASSERT_EQ(sRemoveTR_IMU(in, out, tr), 0) << errors();
    Destr_IMG(out);
    h_img flat = hCreatFile_IMG(ap, GS_FLOAT, path("flat.grd").c_str(), 0);
    ASSERT_NE(flat, nullptr) << errors();
    double lo, hi;
    ASSERT_EQ(sRange_IMG(flat, &lo, &hi), 0);
    EXPECT_LT(std::max(std::fabs(lo), std::fabs(hi)), 2e-3);

    // A profile across: the plane's values, a dummy outside.
    h_vv prof = vv({});
    ASSERT_EQ(sProfileVV_IMU(in, vv({101.25, 119.9, 130}), vv({51.25, 59.9, 55}), prof), 0);
    ASSERT_EQ(Len_VV(prof), 3);
    EXPECT_NEAR(dGetE_VV(prof, 0), 2 + 0.625 - 0.3125, 1e-3);
    EXPECT_NEAR(dGetE_VV(prof, 1), 2 + 9.95 - 2.475, 1e-3);
    EXPECT_EQ(dGetE_VV(prof, 2), GS_R8DM);

    // A window of the grid into its own file.
    ASSERT_EQ(sWindow_IMU(in, 105, 110, 52, 56, path("w.grd").c_str()), 0) << errors();
    h_img w = hCreatFile_IMG(ap, GS_DOUBLE, path("w.grd").c_str(), 0);
    sGetInfo_IMG(w, &nx, &ny, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(nx, 11);
    EXPECT_EQ(ny, 9);
    Destr_IMG(w);
    Destr_TR(tr);
    Destr_IMG(flat);
    Destr_IMG(in);

    // Refusals are registered with the file and the reason.
    FILE* f = std::fopen(path("text.grd").c_str(), "w");
    std::fputs("not a grid\n", f);
    std::fclose(f);
    EXPECT_EQ(hCreatFile_IMG(ap, GS_DOUBLE, path("text.grd").c_str(), 0), nullptr);
    EXPECT_NE(errors().find("text.grd"), std::string::npos) << errors();
    EXPECT_NE(errors().find("not a netCDF grid"), std::string::npos) << errors();
    EXPECT_EQ(sGridPoints_IMU(ap, vv({1, 2}), vv({1, 2}), vv({1, 2}), 0.5, nullptr, 0,
                              path("few.grd").c_str()),
              1);
    EXPECT_NE(errors().find("at least 3"), std::string::npos) << errors();
    EXPECT_EQ(hCreat_TR(4), nullptr);
}

TEST_F(HostCalls, ImageAGridIntoAMapWithAColourBarAndRenderIt) {
    std::vector<double> x, y, z;
    plane_points(x, y, z);
    const double region[4] = {100, 120, 50, 60};
    ASSERT_EQ(sGridPoints_IMU(ap, vv(x), vv(y), vv(z), 0.5, region, 0, path("plane.grd").c_str()),
              0)
        << errors();

    // The site map: the grid's data view placed on a page of 300 x 150 base units.
    const std::string file = path("site.map");
    h_map map = hCreat_MAP(ap, file.c_str(), MAP_NEW);
    h_mview data = hCreat_MVIEW(map, "*data", MVIEW_WRITE_NEW);
    const double base[4] = {0, 200, 0, 100}, area[4] = {99.75, 120.25, 49.75, 60.25};
    ASSERT_EQ(sSetPlace_MVIEW(data, base, area), 0);
    char group[64];
    ASSERT_EQ(sGenGroupName_MVIEW(ap, "AGG", "", "site map", group, sizeof group), 0);
    EXPECT_STREQ(group, "AGG_site_map");
    ASSERT_EQ(sAggregate_MVIEW(data, group, path("plane.grd").c_str(), "grey", 0, 0, 0, 0), 0);
    ASSERT_EQ(sGroupStream_MVIEW(data, "Targets", MVIEW_GROUP_NEW), 0);
    ASSERT_EQ(sSetLineStyle_MVIEW(data, "#ff0000", 2), 0);
    ASSERT_EQ(sSymbols_MVIEW(data, vv({110}), vv({55}), "square", 6), 0);
    Destr_MVIEW(data);
    Destr_MAP(map);

    // As the colour bar of the analysis window is built: the layer's colours, brightness 0.
    map = hCreat_MAP(ap, file.c_str(), MAP_WRITE_OLD);
    ASSERT_NE(map, nullptr) << errors();
    data = hCreat_MVIEW(map, "*data", MVIEW_WRITE_OLD);
    EXPECT_EQ(lNumGroups_MVIEW(data), 2);
    h_agg agg = hMakeAGG_MVIEW(data, lFindGroup_MVIEW(data, "agg_site_map"));
    ASSERT_NE(agg, nullptr);
    EXPECT_EQ(hMakeAGG_MVIEW(data, lFindGroup_MVIEW(data, "Targets")), nullptr) << "no layer";
    ASSERT_EQ(lNumLayers_AGG(agg), 1);
    h_itr itr = hGetITR_LAY(hGetLayer_AGG(agg, 0));
    ASSERT_NE(itr, nullptr) << errors();
    SetBright_ITR(itr, 0.0);
    h_mview bview = hCreat_MVIEW(map, "*base", MVIEW_WRITE_OLD);
    ASSERT_EQ(sGroupStream_MVIEW(bview, "Colour_Bar", MVIEW_GROUP_NEW), 0);
    ASSERT_EQ(sSetTextSize_MVIEW(bview, 2.0), 0);
    ASSERT_EQ(sColorBar_MVU(bview, itr, nullptr, 1, 1.0, 4.0, 4.0, 215.0, 20.0, 0), 0);
    double e[4];
    ASSERT_EQ(sGetGroupExtent_MVIEW(bview, "Colour_Bar", &e[0], &e[1], &e[2], &e[3]), 0);
    EXPECT_EQ(e[0], 215.0);
    EXPECT_EQ(e[1], 20.0);
    EXPECT_GE(e[3], 44.0) << "six steps of 4 above its corner";
    EXPECT_EQ(sGetGroupExtent_MVIEW(bview, "None", &e[0], &e[1], &e[2], &e[3]), 1);
    EXPECT_EQ(e[3], 1e32);
    Destr_ITR(itr);
    Destr_AGG(agg);

    // Into a caller's 32-bit bitmap at 2 pixels a base unit: the view's place (base 0..200 x
    // 0..100 of a 300 x 150 page) is pixels 0..400 across and, from the top, rows 100..300.
    std::vector<uint32_t> bits(600 * 300, 0xffffffff);
    const double page[4] = {0, 300, 0, 150};
    ASSERT_EQ(sRenderBits_MAP(map, bits.data(), 600, 300, 600 * 4, page, 0, 0, 600, 300), 0)
        << errors();
    // Node (0, 20) (x 100, y 60, the lowest values at the north-west) is black in the grey table;
    // node (40, 0) (x 120, y 50, the highest) white; the symbol at (110, 55) red.
    auto pixel = [&](double px, double py) {
        return bits[static_cast<size_t>(py) * 600 + static_cast<size_t>(px)];
    };
    auto px_of = [](double xd) { return (xd - 99.75) / 20.5 * 400; };
    auto py_of = [](double yd) { return 100 + (60.25 - yd) / 10.5 * 200; };
    EXPECT_LT(qRed(pixel(px_of(100), py_of(60)) | 0xff000000u), 40);
    EXPECT_GT(qRed(pixel(px_of(120), py_of(50)) | 0xff000000u), 215);
    const QRgb s = pixel(px_of(110), py_of(55) - 5);
    EXPECT_GT(qRed(s), 200);
    EXPECT_LT(qGreen(s), 60);
    ASSERT_EQ(sExportPNG_MAP(map, path("site.png").c_str(), 300, 150, nullptr), 0) << errors();
    EXPECT_EQ(QImage(QString::fromStdString(path("site.png"))).size(), QSize(300, 150));
    Destr_MVIEW(bview);
    Destr_MVIEW(data);
    Destr_MAP(map);

    // A missing grid makes rendering fail with the reason registered.
    map = hCreat_MAP(ap, path("broken.map").c_str(), MAP_NEW);
    data = hCreat_MVIEW(map, "*data", MVIEW_WRITE_NEW);
    ASSERT_EQ(sAggregate_MVIEW(data, "AGG", path("missing.grd").c_str(), "grey", 0, 0, 0, 0), 0);
    EXPECT_EQ(sRenderBits_MAP(map, bits.data(), 600, 300, 600 * 4, page, 0, 0, 600, 300), 1);
    EXPECT_NE(errors().find("missing.grd"), std::string::npos) << errors();
    Destr_MVIEW(data);
    Destr_MAP(map);
}
