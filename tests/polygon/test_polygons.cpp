// Host polygon sets: the polygon file text (errors by line, round trip), the area as the union of
// polygons with holes, clipping that does not depend on where the site lies, and masking of
// vectors inside and outside.
#include "host/ply.h"
#include "tests/core/db_fixture.h"
#include "vexo/core/polygon.h"

#include <array>
#include <fstream>

namespace {

using vexo::geo::PolygonSet;

// Owns the polygon sets that set() and rects() hand out and destroys them in TearDown, which also
// runs after a failed ASSERT. Tests must not destroy these handles themselves.
class Polygons : public DbTest {
protected:
    void TearDown() override {
        for (h_ply p : sets) Destr_PLY(p);
        DbTest::TearDown();
    }
    h_ply set() {
        sets.push_back(hCreat_PLY());
        return sets.back();
    }
    // A set of axis-parallel rectangles (x0, y0, x1, y1), shifted by (ox, oy).
    h_ply rects(std::initializer_list<std::array<double, 4>> rs, double ox = 0, double oy = 0) {
        h_ply p = set();
        // The corners go counter-clockwise: {0, 0, 2, 1} becomes (0,0), (2,0), (2,1), (0,1).
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        for (const auto& r : rs)
            EXPECT_EQ(sAddPolygon_PLY(p, doubles({ox + r[0], ox + r[2], ox + r[2], ox + r[0]}),
                                      doubles({oy + r[1], oy + r[1], oy + r[3], oy + r[3]})),
                      0);
        return p;
    }
    void write(const std::string& file, const std::string& text) {
        // Binary mode keeps the line ends as given on any platform.
        std::ofstream(path(file), std::ios::binary) << text;
    }
    std::vector<h_ply> sets;
};

TEST_F(Polygons, FileTextIsReadBackExactlyAndErrorsNameTheLine) {
    // Gathers the liberties the format allows: a byte order mark, a comment, a first polygon
    // without its keyword, a comma between values, HOLE in capitals, tabs, a carriage return,
    // exponents and a plus sign.
    const std::string text =
        "\xEF\xBB\xBF# two polygons, the first with a hole\n"
        "0 0\n10, 0\n10 10\n0 10\n0 0\n"  // a plain list of vertices, closed by repeating
        "HOLE\n2 2\n4 2\n4 4\n"
        "polygon\n\t0.1  0.30000000000000004 \r\n1e3 5\n-7 +8\n"
        "0.1 0.30000000000000004\n0.1 0.30000000000000004\n";  // closed twice
    PolygonSet s;
    std::string err;
    ASSERT_TRUE(vexo::geo::parse_polygons(text, s, err)) << err;
    ASSERT_EQ(s.polygons.size(), 2u);
    EXPECT_EQ(s.polygons[0].outer.size(), 4u);
    ASSERT_EQ(s.polygons[0].holes.size(), 1u);
    // Five vertex lines give three vertices, because both repeats of the first one at the end are
    // dropped.
    EXPECT_EQ(s.polygons[1].outer.size(), 3u);
    // This number is the neighbour of 0.3 among the doubles, so equality fails if a digit is lost
    // in reading or, further down, in writing.
    EXPECT_EQ(s.polygons[1].outer[0].y, 0.30000000000000004);
    PolygonSet again;
    ASSERT_TRUE(vexo::geo::parse_polygons(vexo::geo::format_polygons(s), again, err)) << err;
    EXPECT_EQ(vexo::geo::format_polygons(again), vexo::geo::format_polygons(s));
    EXPECT_EQ(again.polygons[1].outer, s.polygons[1].outer);

    using namespace std::string_literals;
    // A bad vertex is reported at its own line, a ring with too few vertices at the line where it
    // starts. In the third input the closing vertex is dropped, which leaves 2. The input with the
    // NUL needs the s suffix, since a plain literal would be cut off there.
    const std::pair<std::string, const char*> bad[] = {
        {"polygon\n0 0\n1 0\n1 x\n", "line 4: \"1 x\" is not a vertex"},
        {"polygon\n0 0\n1 0\n1 1 1\n", "line 4:"},
        {"polygon\n0 0\n1 0\n0 0\npolygon\n",
         "line 1: the polygon that starts here has 2 vertices"},
        {"polygon\n0 0\n1 0\n2 2\nhole\n1 1\n", "line 5: the hole that starts here has 1"},
        {"hole\n0 0\n1 0\n1 1\n", "line 1: a hole before any polygon"},
        {"0 0\n1 0\n-1e32 1\n", "line 3: the dummy value is not a coordinate"},
        {"0 0\n1 0\nnan 1\n", "line 3: a value is not a coordinate"},
        {"0 0\n1e16 0\n1 1\n", "line 2: a value is not a coordinate"},
        {"0 0\n1,,0\n1 1\n", "line 2:"},
        {"0 0\n1 0\n1 1\0\n"s, "line 3: a NUL byte"},
    };
    for (const auto& [input, expect] : bad) {
        // Starts as a copy with two polygons, so that a failed parse can be seen to leave its
        // target alone.
        PolygonSet untouched = s;
        std::string e;
        EXPECT_FALSE(vexo::geo::parse_polygons(input, untouched, e)) << input;
        EXPECT_NE(e.find(expect), std::string::npos) << input << " -> " << e;
        EXPECT_EQ(untouched.polygons.size(), 2u);
    }
}

TEST_F(Polygons, FilesLoadSaveAndReportWhatIsWrong) {
    h_ply a = rects({{0, 0, 2, 1}});
    ASSERT_EQ(sAddHole_PLY(a, doubles({0.5, 1, 1}), doubles({0.2, 0.2, 0.8})), 0);
    ASSERT_EQ(sSaveTable_PLY(ap, a, path("a.ply").c_str()), 0) << errors();
    h_ply b = set();
    ASSERT_EQ(sLoadTable_PLY(ap, b, path("a.ply").c_str()), 0) << errors();
    EXPECT_EQ(lNumPolys_PLY(b), 1);
    EXPECT_EQ(lNumRings_PLY(b, 0), 2);
    h_vv x = doubles({}), y = doubles({});
    // Ring 0 is the outer boundary and ring 1 the first hole.
    ASSERT_EQ(sGetRing_PLY(b, 0, 1, x, y), 0);
    EXPECT_EQ(values(x), (std::vector<double>{0.5, 1, 1}));
    // The triangular hole has legs of 0.5 and 0.6 and so an area of 0.15, which leaves 1.85 of the
    // 2 by 1 rectangle.
    EXPECT_NEAR(dArea_PLY(b), 2 - 0.25 * 0.6 * 0.5 * 2, 1e-8);  // integer grid: 2^-29 of the extent

    write("bad.ply", "polygon\n0 0\n1 0\nten 1\n");
    EXPECT_EQ(sLoadTable_PLY(ap, b, path("bad.ply").c_str()), 1);
    EXPECT_EQ(last_error(), 10000);
    EXPECT_NE(errors().find("bad.ply"), std::string::npos) << errors();
    EXPECT_NE(errors().find("line 4"), std::string::npos) << errors();
    EXPECT_EQ(lNumRings_PLY(b, 0), 2);  // unchanged
    EXPECT_EQ(sLoadTable_PLY(ap, b, path("none.ply").c_str()), 1);
    // The numbers tell the failures apart: 10000 for text that cannot be parsed, 20104 for a file
    // that is not there, 22003 for one that cannot be written.
    EXPECT_EQ(last_error(), 20104);
    EXPECT_EQ(sSaveTable_PLY(ap, b, path("no/such/folder/b.ply").c_str()), 1);
    EXPECT_EQ(last_error(), 22003);
}

TEST_F(Polygons, AreaIsTheUnionOfPolygonsWhateverTheirOrientation) {
    // Two overlapping squares, one of them clockwise: the overlap counts once, and is no hole.
    h_ply s = set();
    ASSERT_EQ(sAddPolygon_PLY(s, doubles({0, 2, 2, 0}), doubles({0, 0, 2, 2})), 0);
    ASSERT_EQ(sAddPolygon_PLY(s, doubles({1, 1, 3, 3}), doubles({1, 3, 3, 1})), 0);
    // 4 + 4 - 1 = 7. Were the overlap of the two orientations to cancel out, the area would be 6
    // and the point (1.5, 1.5) would lie in a hole.
    EXPECT_NEAR(dArea_PLY(s), 7, 1e-8);
    EXPECT_EQ(sInside_PLY(s, 1.5, 1.5), 1);
    // A bow tie covers both of its lobes.
    h_ply bow = set();
    // The edges cross at (1,1) and form two triangles of area 1 with opposite orientation, whose
    // signed areas would add up to 0 instead of 2.
    ASSERT_EQ(sAddPolygon_PLY(bow, doubles({0, 2, 2, 0}), doubles({0, 2, 0, 2})), 0);
    EXPECT_NEAR(dArea_PLY(bow), 2, 1e-8);
    EXPECT_EQ(sInside_PLY(bow, 0.2, 1.0), 1);
    EXPECT_EQ(sInside_PLY(bow, 1.8, 1.0), 1);
    // This point lies above the crossing, between the lobes.
    EXPECT_EQ(sInside_PLY(bow, 1.0, 1.8), 0);
    // Edges and corners are inside; fewer than three vertices is no polygon.
    EXPECT_EQ(sInside_PLY(s, 0, 1), 1);
    EXPECT_EQ(sInside_PLY(s, 3, 3), 1);
    // The third vertex repeats the first, so two remain and the polygon is refused.
    EXPECT_EQ(sAddPolygon_PLY(s, doubles({0, 1, 0}), doubles({0, 1, 0})), 1);
}

TEST_F(Polygons, ClippingGivesTheSameAnswerAtTheOriginAndInUtmCoordinates) {
    // The second offset has the size of UTM coordinates, where lost digits would show against the
    // tolerance of 1e-8.
    for (double ox : {0.0, 287000.25}) {
        double oy = ox ? 2476410.75 : 0;
        h_ply window = rects({{-1, -1, 1, 1}}, ox, oy);
        h_ply mask = rects({{-0.5, 0.2, -0.1, 0.6}, {0, -5, 5, 5}}, ox, oy);
        ASSERT_EQ(sAddHole_PLY(mask, doubles({ox + 0.2, ox + 0.4, ox + 0.4, ox + 0.2}),
                               doubles({oy - 0.4, oy - 0.4, oy - 0.2, oy - 0.2})),
                  0);
        h_ply cut = set();
        ASSERT_EQ(sClip_PLY(mask, window, cut), 0);
        // The large rectangle is cut to 1 by 2, its hole takes away 0.2 * 0.2 = 0.04 and the small
        // square adds 0.4 * 0.4 = 0.16, in all 2.12.
        EXPECT_NEAR(dArea_PLY(cut), 2 - 0.04 + 0.16, 1e-8) << ox;
        EXPECT_EQ(sInside_PLY(cut, ox + 0.3, oy - 0.3), 0) << "in the hole";
        EXPECT_EQ(sInside_PLY(cut, ox + 0.9, oy + 0.9), 1);
        EXPECT_EQ(sInside_PLY(cut, ox + 1.5, oy), 0) << "outside the window";
        EXPECT_EQ(sInside_PLY(cut, ox - 0.3, oy + 0.4), 1) << "the small square";
        // Disjoint sets meet nowhere; the result may be one of the inputs.
        h_ply far = rects({{10, 10, 11, 11}}, ox, oy);
        ASSERT_EQ(sClip_PLY(far, window, far), 0);
        EXPECT_EQ(lNumPolys_PLY(far), 0);
    }
}

TEST_F(Polygons, MaskingInsideAndOutside) {
    h_ply s = rects({{0, 0, 2, 2}});
    // In order: inside, outside, on the edge (which counts as inside), without a position, inside.
    const std::vector<double> xs = {1, 3, 2, GS_R8DM, 1.5}, ys = {1, 1, 1, 1, 1.9};
    struct Case {
        int16_t mode;
        std::vector<double> expect;
    };
    // The sample with a dummy coordinate counts as outside: its 40 is lost when the outside is
    // masked and kept when the inside is.
    const Case cases[] = {
        {PLY_MASK_OUTSIDE, {10, GS_R8DM, 30, GS_R8DM, 50}},
        {PLY_MASK_INSIDE, {GS_R8DM, 20, GS_R8DM, 40, GS_R8DM}},
    };
    for (const auto& c : cases) {
        h_vv data = hCreat_VV(GS_LONG, 0);  // any numeric type
        for (int32_t i = 0; i < 5; ++i) SetDE_VV(data, i, 10.0 * (i + 1));
        ASSERT_EQ(sPolygonMask_VV(doubles(xs), doubles(ys), data, s, c.mode), 0);
        EXPECT_EQ(values(data), c.expect) << c.mode;
        Destr_VV(data);
    }
    // The data may be a coordinate vector itself; an unknown mode changes nothing.
    h_vv x = doubles(xs);
    // Each sample has to be tested before its own x is overwritten. The 3 lies outside and stays;
    // the fourth value was a dummy already.
    ASSERT_EQ(sPolygonMask_VV(x, doubles(ys), x, s, PLY_MASK_INSIDE), 0);
    EXPECT_EQ(values(x), (std::vector<double>{GS_R8DM, 3, GS_R8DM, GS_R8DM, GS_R8DM}));
    EXPECT_EQ(sPolygonMask_VV(x, doubles(ys), x, s, 2), 1);
}

}  // namespace
