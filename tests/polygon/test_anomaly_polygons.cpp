// Anomaly polygons of a target: file names from the workspace keys with every part checked, the
// square written around a target, and the exclusion and inclusion polygons masking the target's
// data (clipped against the square; a file that misses the square is deleted).
#include "host/ini.h"
#include "host/ply.h"
#include "host/sys.h"
#include "ordilexutil/odxpolygon.h"
#include "tests/core/db_fixture.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Keeps the workspace keys and one window of samples. mask() refills the window and runs the
// masking on it in place, after which masked() and the tests read the outcome from x, y and data.
class AnomalyPolygons : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        sSetString_INI(ini, "ORDILEX", "DIRECTORY", (dir + "/plys").c_str());
    }
    void TearDown() override {
        Destr_INI(ini);
        DbTest::TearDown();
    }
    // Folder and extension of both databases drop out of the name: "/data/site.vdb" and
    // "targets.vdb" give site_targets, followed by the group and the target identifier. The
    // suffixes .ply, mask.ply and inside.ply are added to this.
    std::string stem() const { return dir + "/plys/site_targets_Targets_12"; }
    int16_t save(double tx, double ty, double half) {
        return sSaveAnomPlyODX(ap, ini, tx, ty, half, "/data/site.vdb", "targets.vdb", "Targets",
                               "12");
    }
    void write(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    // Column c starts at c * 32 in data. A window needs 7 * per_sample places, at most 21 with
    // three values per sample, so the columns never overlap.
    static constexpr int32_t stride = 32;
    // Masks a window of samples along y = 0 at x = 0, 0.5, ..., 3 with two data columns.
    int16_t mask(int32_t per_sample = 1) {
        const int32_t n = 7;
        // Positions and data are rebuilt on each call, so dummies from an earlier masking cannot
        // show up in a later result.
        x.assign(n, 0);
        y.assign(n, 0);
        for (int32_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = 0.5 * i;
        data.assign(2 * stride, 0);
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t k = 0; k < n * per_sample; ++k)
                data[static_cast<size_t>(c * stride + k)] = 1;
        return sMaskAnomPlyODX(ap, ini, x.data(), y.data(), data.data(), 2, n, stride, per_sample,
                               "site.vdb", "targets.vdb", "Targets", "12");
    }
    // Samples (of column c) that became dummy.
    std::vector<int> masked(int32_t c = 0, int32_t per_sample = 1) const {
        std::vector<int> out;
        // A sample is judged by its first value; with three per sample, sample 3 of column 1 is
        // looked up at 32 + 9 = 41.
        for (int i = 0; i < 7; ++i)
            if (data[static_cast<size_t>(c * stride + i * per_sample)] == GS_R8DM) out.push_back(i);
        return out;
    }
    h_ini ini = hCreatMemory_INI();
    std::vector<double> x, y, data;
};

TEST_F(AnomalyPolygons, NamesComeFromTheKeysAndFoldersAreCreated) {
    char stem_[ODX_PLY_NAME_SIZE];
    ASSERT_EQ(sODXPolygonStem(ap, ini, "/data/site.vdb", "out/targets.vdb", "Targets", "12", stem_,
                              sizeof stem_, "test"),
              0)
        << errors();
    EXPECT_EQ(std::string(stem_), stem());
    EXPECT_TRUE(fs::is_directory(dir + "/plys"));
    // The prefix takes the place of both database names, which leaves north_G_7.
    sSetString_INI(ini, "ORDILEX", "POLYGONPREFIX", "north");
    ASSERT_EQ(sODXPolygonStem(ap, ini, "site", "t", "G", "7", stem_, sizeof stem_, "test"), 0);
    EXPECT_EQ(std::string(stem_), dir + "/plys/north_G_7");

    // Without DIRECTORY: <working folder><MODELING>_wrk/plys.
    sSetString_INI(ini, "ORDILEX", "DIRECTORY", "");
    sSetString_INI(ini, "PARENTPROCESS", "MODELING", "site7");
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    int16_t r = sODXPolygonStem(ap, ini, "site", "t", "G", "7", stem_, sizeof stem_, "test");
    // The working folder belongs to the whole process, so it is restored before the ASSERT, which
    // would leave the function on failure and strand later tests in dir.
    fs::current_path(before);
    ASSERT_EQ(r, 0) << errors();
    // The working folder may be reported with symbolic links resolved, so dir is made canonical
    // before the comparison.
    EXPECT_EQ(fs::path(stem_), fs::canonical(dir) / "site7_wrk/plys/north_G_7");
}

TEST_F(AnomalyPolygons, PartsThatLeaveTheFolderAreRefused) {
    struct Case {
        const char* group;
        const char* id;
        const char* prefix;
        const char* modeling;
        const char* named;  // the part the message names
    };
    const Case cases[] = {
        {"Targets", "../../etc/x", "", nullptr, "The target identifier \"../../etc/x\""},
        {"a/b", "1", "", nullptr, "The target group \"a/b\" contains \"/\""},
        {"a\\b", "1", "", nullptr, "contains \"\\\""},
        {"C:temp", "1", "", nullptr, "begins with a drive"},
        {"Targets", "1", "../up", nullptr, "The polygon prefix (key POLYGONPREFIX)"},
        {"Targets", "1", "", "..", "The key MODELING of group PARENTPROCESS \"..\""},
    };
    for (const auto& c : cases) {
        // Old errors are cleared so that the text searched below can come from this case alone;
        // the number 10000 is the same for all six.
        sClearErrTo_AP(ap, 0);
        sSetString_INI(ini, "ORDILEX", "POLYGONPREFIX", c.prefix);
        // MODELING matters when DIRECTORY is empty. The emptied key is not set back, so a case
        // added after this one would run without DIRECTORY.
        if (c.modeling) {
            sSetString_INI(ini, "ORDILEX", "DIRECTORY", "");
            sSetString_INI(ini, "PARENTPROCESS", "MODELING", c.modeling);
        }
        EXPECT_EQ(sSaveAnomPlyODX(ap, ini, 0, 0, 1, "site.vdb", "t.vdb", c.group, c.id), 1);
        EXPECT_EQ(last_error(), 10000);
        EXPECT_NE(errors().find(c.named), std::string::npos) << errors();
    }
    // Nothing was written anywhere.
    EXPECT_FALSE(fs::exists(dir + "/etc"));
    // is_empty throws for a path that does not exist, so the folder itself must be there, with no
    // file in it.
    EXPECT_TRUE(fs::is_empty(dir + "/plys"));
}

TEST_F(AnomalyPolygons, TheSquareAroundTheTargetIsWritten) {
    ASSERT_EQ(save(287000.5, 2476410.0, 1.5), 0) << errors();
    h_ply p = hCreat_PLY();
    ASSERT_EQ(sLoadTable_PLY(ap, p, (stem() + ".ply").c_str()), 0) << errors();
    h_vv vx = doubles({}), vy = doubles({});
    ASSERT_EQ(sGetRing_PLY(p, 0, 0, vx, vy), 0);
    // The size is half a side: 287000.5 - 1.5 = 286999 and 287000.5 + 1.5 = 287002. The corners
    // run counter-clockwise from the lower left without repeating the first, and these values are
    // exact in binary, so they are compared without tolerance.
    EXPECT_EQ(values(vx), (std::vector<double>{286999.0, 287002.0, 287002.0, 286999.0}));
    EXPECT_EQ(values(vy), (std::vector<double>{2476408.5, 2476408.5, 2476411.5, 2476411.5}));
    Destr_PLY(p);
    // A dummy as size or as coordinate is refused.
    EXPECT_EQ(save(0, 0, GS_R8DM), 1);
    EXPECT_EQ(save(GS_R8DM, 0, 1), 1);
}

TEST_F(AnomalyPolygons, ExclusionAndInclusionPolygonsMaskTheData) {
    // The square reaches from -0.1 to 3.1 in x, so all seven samples lie within it and a masked
    // one is due to the analyst's polygons.
    ASSERT_EQ(save(1.5, 0, 1.6), 0);
    EXPECT_EQ(mask(), 0);  // no polygons of the analyst: nothing masked
    EXPECT_TRUE(masked().empty());

    // Of the samples half a metre apart, just the one at x = 1.0 falls between 0.8 and 1.2; that
    // is sample 2, in both columns.
    write(stem() + "mask.ply", "polygon\n0.8 -1\n1.2 -1\n1.2 1\n0.8 1\n");
    ASSERT_EQ(mask(), 0) << errors();
    EXPECT_EQ(masked(0), std::vector<int>{2});
    EXPECT_EQ(masked(1), std::vector<int>{2});
    EXPECT_EQ(x[2], 1.0);  // positions stay

    // Inclusion reaching beyond the square: clipped to it, so only x >= 2 stays inside.
    write(stem() + "inside.ply", "polygon\n1.9 -1\n9 -1\n9 1\n1.9 1\n");
    ASSERT_EQ(mask(), 0) << errors();
    EXPECT_EQ(masked(0), (std::vector<int>{0, 1, 2, 3}));

    // EM63: three values per sample, X masked too.
    ASSERT_EQ(mask(3), 0) << errors();
    EXPECT_EQ(masked(1, 3), (std::vector<int>{0, 1, 2, 3}));
    // The last of the three values of sample 3, so the whole triple is dummy, while sample 4 at x
    // = 2.0 keeps its data and position.
    EXPECT_EQ(data[stride + 3 * 3 + 2], GS_R8DM);
    EXPECT_EQ(data[stride + 4 * 3], 1);
    EXPECT_EQ(x[1], GS_R8DM);
    EXPECT_EQ(x[4], 2.0);
}

TEST_F(AnomalyPolygons, PolygonsThatMissTheSquareAreDeletedAndDamagedOnesStopTheFit) {
    ASSERT_EQ(save(1.5, 0, 1.6), 0);
    // This triangle starts at x = 10, far past the square's edge at 3.1. Missing it counts as
    // success: the call returns 0, masks nothing and removes the file.
    write(stem() + "mask.ply", "polygon\n10 10\n11 10\n11 11\n");
    ASSERT_EQ(mask(), 0) << errors();
    EXPECT_TRUE(masked().empty());
    EXPECT_FALSE(fs::exists(stem() + "mask.ply"));

    write(stem() + "inside.ply", "polygon\n0 0\n1 0\nx\n");
    // The reading error comes back before any sample is changed, so the data are never left half
    // masked.
    EXPECT_EQ(mask(), 1);
    EXPECT_TRUE(masked().empty());
    EXPECT_NE(errors().find("inside.ply"), std::string::npos) << errors();
    EXPECT_NE(errors().find("line 4"), std::string::npos) << errors();
    EXPECT_TRUE(fs::exists(stem() + "inside.ply"));  // the analyst's file is kept for mending
}

}  // namespace
