// Device contexts on bitmaps: where pens, brushes, text and blits put their pixels, checked
// pixel by pixel against the drawing rules (colour byte order, rectangles that end before their
// right and bottom edges, lines without their last point, 3-D edges, copies and scaling).
#include "platform/dc/dc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace {

// No test below draws in this colour, so a pixel that differs from it counts as ink.
constexpr COLORREF kBack = RGB(10, 20, 30);

// A memory context on a new bitmap of w x h filled with kBack.
struct Canvas {
    // Declared before dc so that it is destroyed after it, because the context has this bitmap
    // selected.
    CBitmap bitmap;
    CDC dc;
    Canvas(int w, int h) {
        bitmap.CreateBitmap(w, h);
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&bitmap);
        dc.FillSolidRect(CRect(0, 0, w, h), kBack);
    }
    COLORREF at(int x, int y) const { return bitmap.GetPixel(x, y); }
    // The bounding box of the pixels that are not the background.
    CRect ink() const {
        // Starts inside out so that the first inked pixel sets all four sides; a single pixel at
        // (5, 5) gives (5, 5, 6, 6), with right and bottom one past the ink. A blank canvas
        // returns the inverted starting box.
        CRect r(bitmap.GetWidth(), bitmap.GetHeight(), -1, -1);
        for (int y = 0; y < bitmap.GetHeight(); ++y)
            for (int x = 0; x < bitmap.GetWidth(); ++x)
                if (at(x, y) != kBack)
                    r = CRect(std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1),
                              std::max(r.bottom, y + 1));
        return r;
    }
};

}  // namespace

TEST(DeviceContext, ColoursAreRedGreenBlueAndBitmapBytesBlueGreenRed) {
    Canvas c(4, 2);
    c.dc.FillSolidRect(CRect(0, 0, 1, 1), RGB(255, 0, 0));
    c.dc.SetPixel(1, 0, RGB(1, 2, 3));
    EXPECT_EQ(c.at(0, 0), 0x0000FFu);
    EXPECT_EQ(GetRValue(c.dc.GetPixel(1, 0)), 1);
    EXPECT_EQ(GetBValue(c.dc.GetPixel(1, 0)), 3);
    const uint8_t* row = c.bitmap.GetBits();
    // Pixels take four bytes, so the second one starts at byte 4 and holds blue 3, green 2, red 1.
    EXPECT_EQ((std::vector<int>{row[4], row[5], row[6]}), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(c.dc.GetPixel(9, 9), 0xFFFFFFFFu) << "outside the bitmap";
}

TEST(DeviceContext, RectanglesEllipsesAndPolygonsStayInsideTheirEdges) {
    Canvas c(40, 30);
    CPen black(PS_SOLID, 1, RGB(0, 0, 0));
    CBrush white(RGB(255, 255, 255));
    CPen* first_pen = c.dc.SelectObject(&black);
    c.dc.SelectObject(&white);
    c.dc.Rectangle(2, 3, 8, 7);  // covers x 2..7, y 3..6
    EXPECT_EQ(c.at(2, 3), RGB(0, 0, 0));
    EXPECT_EQ(c.at(7, 6), RGB(0, 0, 0));
    EXPECT_EQ(c.at(4, 5), RGB(255, 255, 255));
    EXPECT_EQ(c.at(8, 5), kBack);
    EXPECT_EQ(c.at(5, 7), kBack);
    EXPECT_EQ(c.dc.SelectObject(first_pen), &black) << "selection hands back the previous pen";

    c.dc.SelectStockObject(NULL_BRUSH);
    c.dc.Rectangle(10, 3, 16, 9);
    EXPECT_EQ(c.at(12, 5), kBack) << "the null brush leaves the inside";
    c.dc.SelectStockObject(NULL_PEN);
    c.dc.SelectObject(&white);
    c.dc.Rectangle(18, 3, 24, 9);
    EXPECT_EQ(c.at(18, 3), RGB(255, 255, 255)) << "no outline with the null pen";

    Canvas e(40, 30);
    e.dc.SelectObject(&black);
    e.dc.SelectObject(&white);
    e.dc.Ellipse(5, 5, 25, 19);
    EXPECT_EQ(e.ink(), CRect(5, 5, 25, 19));
    EXPECT_EQ(e.at(15, 12), RGB(255, 255, 255));
    EXPECT_EQ(e.at(5, 5), kBack) << "the corners of the box are outside the ellipse";

    Canvas p(40, 30);
    p.dc.SelectObject(&black);
    p.dc.SelectObject(&white);
    const CPoint tri[] = {{2, 2}, {30, 2}, {2, 20}};
    p.dc.Polygon(tri, 3);
    // The slanted edge runs from (30, 2) to (2, 20). At x 8 it lies near y 16, so y 6 is inside;
    // at x 25 it lies near y 5, so y 15 is outside.
    EXPECT_EQ(p.at(8, 6), RGB(255, 255, 255));
    EXPECT_EQ(p.at(25, 15), kBack);
    EXPECT_EQ(p.at(2, 2), RGB(0, 0, 0));
}

TEST(DeviceContext, LinesEndBeforeTheirLastPointAndWidePensAreWide) {
    Canvas c(30, 30);
    CPen red(PS_SOLID, 1, RGB(255, 0, 0));
    c.dc.SelectObject(&red);
    c.dc.MoveTo(2, 4);
    c.dc.LineTo(12, 4);
    // Pixels 2 to 11 are painted, ten in one row, which makes the box end at 12 and 5.
    EXPECT_EQ(c.ink(), CRect(2, 4, 12, 5));
    // MoveTo returns the position it replaces, which is the line's end point even though that
    // pixel was left unpainted.
    EXPECT_EQ(c.dc.MoveTo(0, 0), CPoint(12, 4)) << "LineTo moves the current position";

    Canvas w(30, 30);
    CPen wide(PS_SOLID | PS_GEOMETRIC | PS_JOIN_BEVEL, 4, RGB(0, 255, 0));
    w.dc.SelectObject(&wide);
    w.dc.MoveTo(5, 15);
    w.dc.LineTo(25, 15);
    const CRect ink = w.ink();
    // Only the thickness is checked, because end caps may lengthen the ink beyond the two points.
    EXPECT_EQ(ink.Height(), 4);
    EXPECT_EQ(w.at(15, 15), RGB(0, 255, 0));
}

TEST(DeviceContext, BumpEdgesAreRaisedOutsideAndSunkenInside) {
    Canvas c(20, 20);
    CRect r(2, 2, 18, 18);
    ASSERT_TRUE(c.dc.DrawEdge(&r, EDGE_BUMP, BF_RECT | BF_ADJUST));
    // The bump is two one-pixel edges, and BF_ADJUST shrinks the rectangle by both, from 2..18 to
    // 4..16. Without that flag r would come back unchanged.
    EXPECT_EQ(r, CRect(4, 4, 16, 16));
    EXPECT_EQ(c.at(5, 2), COLOR_3DLIGHT);      // outer top: raised, light
    EXPECT_EQ(c.at(5, 17), COLOR_3DDKSHADOW);  // outer bottom: dark
    EXPECT_EQ(c.at(5, 3), COLOR_3DDKSHADOW);   // inner top: sunken, dark
    EXPECT_EQ(c.at(5, 16), COLOR_3DLIGHT);     // inner bottom: light
    EXPECT_EQ(c.at(10, 10), kBack);
}

TEST(DeviceContext, BlitsCopyAndScaleBetweenBitmaps) {
    Canvas src(8, 8);
    src.dc.FillSolidRect(CRect(0, 0, 4, 4), RGB(255, 0, 0));
    src.dc.FillSolidRect(CRect(4, 4, 8, 8), RGB(0, 0, 255));
    Canvas dst(40, 40);
    ASSERT_TRUE(dst.dc.BitBlt(10, 10, 8, 8, &src.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(dst.at(10, 10), RGB(255, 0, 0));
    EXPECT_EQ(dst.at(17, 17), RGB(0, 0, 255));
    EXPECT_EQ(dst.at(18, 18), kBack);
    // Enlarges the blue 4 x 4 quarter four times to 16 x 16, so it ends at 36.
    ASSERT_TRUE(dst.dc.StretchBlt(20, 20, 16, 16, &src.dc, 4, 4, 4, 4, SRCCOPY));
    // The box spans both copies, from the red corner of the first to the blue corner of the
    // second.
    EXPECT_EQ(dst.ink(), CRect(10, 10, 36, 36));
    EXPECT_EQ(dst.at(35, 35), RGB(0, 0, 255));
    // A copy within one bitmap reads what was there before.
    ASSERT_TRUE(src.dc.BitBlt(2, 2, 4, 4, &src.dc, 0, 0, SRCCOPY));
    // This pixel comes from (3, 3), which is red; it was blue before the copy.
    EXPECT_EQ(src.at(5, 5), RGB(255, 0, 0));
    EXPECT_FALSE(dst.dc.BitBlt(0, 0, 4, 4, nullptr, 0, 0, SRCCOPY));
}

TEST(DeviceContext, TextSitsInItsCellAndCentresInARectangle) {
    Canvas c(200, 60);
    CFont font;
    // A negative height asks for the character height rather than the cell height.
    font.CreateFont(-14, 0, 400, FALSE, L"DejaVu Sans");
    c.dc.SelectObject(&font);
    c.dc.SetTextColor(RGB(255, 255, 255));
    const CSize extent = c.dc.GetTextExtent(L"T-42");
    ASSERT_GT(extent.cx, 10);
    c.dc.SetBkMode(OPAQUE);
    c.dc.SetBkColor(RGB(0, 0, 0));
    c.dc.TextOut(5, 5, L"T-42");
    // Opaque mode paints the background of the whole text cell, so the ink box equals the measured
    // extent whatever shape the glyphs have.
    EXPECT_EQ(c.ink(), CRect(5, 5, 5 + extent.cx, 5 + extent.cy)) << "the opaque cell";

    Canvas d(200, 60);
    d.dc.SelectObject(&font);
    d.dc.SetTextColor(RGB(255, 255, 255));
    d.dc.SetBkMode(TRANSPARENT);
    CRect box(0, 0, 200, 60);
    d.dc.DrawText(L"T-42", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    const CRect ink = d.ink();
    // Centring works on the text cell while ink() measures the glyphs, hence the tolerance.
    EXPECT_NEAR(ink.CenterPoint().x, 100, 3);
    EXPECT_NEAR(ink.CenterPoint().y, 30, 4);
    CRect calc(0, 0, 0, 0);
    d.dc.DrawText(L"T-42", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(calc.Width(), extent.cx);

    // Turned downwards (GDI+ axis labels): the text runs down the bitmap.
    Canvas v(60, 200);
    // Angles are tenths of a degree counter-clockwise, so 2700 turns the baseline to point down.
    font.CreateFont(-14, 2700, 400, FALSE, L"DejaVu Sans");
    v.dc.SelectObject(&font);
    v.dc.SetTextColor(RGB(255, 255, 255));
    v.dc.SetBkMode(TRANSPARENT);
    v.dc.TextOut(40, 20, L"4100015.000");
    EXPECT_GT(v.ink().Height(), 3 * v.ink().Width());
    // Turned this way the cell extends left from the starting x of 40, whose exclusive right edge
    // is 41.
    EXPECT_LE(v.ink().right, 41);
}

TEST(DeviceContext, BitmapsSurviveAPngFile) {
    Canvas c(7, 5);
    // Three different channel values would show a swapped byte order, and the off-centre block a
    // left-right flip.
    c.dc.FillSolidRect(CRect(1, 1, 3, 4), RGB(200, 100, 50));
    const std::string file =
        (std::filesystem::temp_directory_path() / ("vexo_dc_" + std::to_string(getpid()) + ".png"))
            .string();
    ASSERT_TRUE(c.bitmap.Save(file.c_str()));
    CBitmap back;
    ASSERT_TRUE(back.Load(file.c_str()));
    std::filesystem::remove(file);
    ASSERT_EQ(back.GetWidth(), 7);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(back.GetPixel(x, y), c.at(x, y)) << x << "," << y;
    EXPECT_FALSE(back.Load("no/such/file.png"));
}
