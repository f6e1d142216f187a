// Device contexts, pens, brushes, fonts and bitmaps: what the module's windows paint with.
//
// A CDC draws on a surface: a bitmap selected into a memory context (CreateCompatibleDC, then
// SelectObject(&bitmap)), or a window while it paints (CPaintDC, platform/mfc). Lines are drawn
// with the selected pen, areas filled with the selected brush, text written with the selected
// font, text colour and background mode. A context without a surface draws nothing.
//
//     CBitmap image;
//     image.CreateBitmap(200, 100);
//     CDC dc;
//     dc.CreateCompatibleDC(nullptr);
//     CBitmap* old = dc.SelectObject(&image);
//     CPen red(PS_SOLID, 1, RGB(255, 0, 0));
//     dc.SelectObject(&red);
//     dc.Rectangle(10, 10, 50, 40);
//     dc.SelectObject(old);
//
// Objects are copied into the context when selected: changing or destroying a pen, brush or font
// afterwards does not change what the context draws with. A bitmap is shared with the context
// while selected: what the context draws lands in the bitmap.
#pragma once

#include "platform/dc/gdi.h"

#include <memory>
#include <string>

class CPen {
public:
    CPen() = default;
    // `style` is a PS_ style plus end-cap and join flags; `width` in pixels (0 draws 1 pixel).
    CPen(int pen_style, int pen_width, COLORREF pen_color) {
        CreatePen(pen_style, pen_width, pen_color);
    }
    BOOL CreatePen(int style, int width, COLORREF color);
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = RGB(0, 0, 0);
};

class CBrush {
public:
    CBrush() = default;
    explicit CBrush(COLORREF brush_color) { CreateSolidBrush(brush_color); }
    BOOL CreateSolidBrush(COLORREF color);
    bool hollow = false;  // the null brush: areas are not filled
    COLORREF color = RGB(255, 255, 255);
};

class CFont {
public:
    // A font of `height` pixels (its absolute value), turned by `escapement` tenths of a degree
    // counter-clockwise (900 writes upwards, 2700 downwards), `weight` 400 normal, 700 bold.
    BOOL CreateFont(int height, int escapement, int weight, BOOL italic, const wchar_t* face);
    // A font of `tenths` tenths of a point at 96 pixels per inch.
    BOOL CreatePointFont(int tenths, const wchar_t* face);
    int height = 12;
    int escapement = 0;
    int weight = 400;
    bool italic = false;
    std::wstring face = L"DejaVu Sans";
};

// A bitmap: 32-bit pixels (0xFFRRGGBB words, bytes B, G, R, 255 in memory), rows top-down.
class CBitmap {
public:
    CBitmap();
    ~CBitmap();
    CBitmap(const CBitmap& other);
    CBitmap& operator=(const CBitmap& other);

    // A new bitmap of `width` x `height` pixels, all black. FALSE for a size below 1.
    BOOL CreateBitmap(int width, int height);
    // The same; `bits_per_pixel` (24 or 32) is accepted for callers that ask for a section.
    BOOL CreateDIBSection(int width, int height, int bits_per_pixel);
    void DeleteObject();
    bool IsNull() const;
    int GetWidth() const;
    int GetHeight() const;
    // The pixel at (x, y); 0 outside the bitmap.
    COLORREF GetPixel(int x, int y) const;
    void SetPixel(int x, int y, COLORREF color);
    // The pixel rows (GetStride bytes each, GetHeight rows); null for an empty bitmap.
    uint8_t* GetBits();
    int GetStride() const;
    // PNG files (any format the image reader knows is loaded). TRUE on success.
    BOOL Load(const char* file);
    BOOL Save(const char* file) const;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

class CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // Makes this a memory context (the argument is ignored: every context is compatible with
    // every other). It draws once a bitmap is selected.
    BOOL CreateCompatibleDC(CDC* other);
    BOOL DeleteDC();

    // Selection: each returns what was selected before (stock objects at first), so that it
    // can be selected back.
    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    // Selects a stock pen, brush or font (WHITE_BRUSH ... DEFAULT_GUI_FONT).
    BOOL SelectStockObject(int index);

    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const;
    COLORREF SetBkColor(COLORREF color);
    COLORREF GetBkColor() const;
    int SetBkMode(int mode);

    // Lines from the current position; LineTo does not draw the end point.
    CPoint MoveTo(int x, int y);
    BOOL LineTo(int x, int y);
    BOOL Polyline(const CPoint* points, int count);
    // Outline with the pen, inside with the brush. The rectangle covers left..right-1.
    BOOL Rectangle(int left, int top, int right, int bottom);
    BOOL Rectangle(const CRect& r) { return Rectangle(r.left, r.top, r.right, r.bottom); }
    BOOL Ellipse(int left, int top, int right, int bottom);
    BOOL Ellipse(const CRect& r) { return Ellipse(r.left, r.top, r.right, r.bottom); }
    BOOL Polygon(const CPoint* points, int count);
    void FillSolidRect(const CRect& r, COLORREF color);
    void FillRect(const CRect& r, const CBrush* brush);
    void FrameRect(const CRect& r, const CBrush* brush);
    // A 3-D edge of `edge` (EDGE_*, BDR_*) on the sides `flags` (BF_*) inside `r`; with BF_ADJUST
    // `r` is shrunk to the inside of the edge.
    BOOL DrawEdge(CRect* r, UINT edge, UINT flags);

    // Text at (x, y) (the top-left corner of the text, before any turn of the font).
    BOOL TextOut(int x, int y, const wchar_t* text, int count = -1);
    // Text in `r` with DT_* `format`; the result is the text's height. With DT_CALCRECT `r` is
    // set to the text's extent and nothing is drawn.
    int DrawText(const wchar_t* text, int count, CRect* r, UINT format);
    CSize GetTextExtent(const wchar_t* text, int count = -1) const;

    // Copies w x h pixels from (sx, sy) of `source` to (x, y) with raster operation `rop`.
    BOOL BitBlt(int x, int y, int w, int h, CDC* source, int sx, int sy, DWORD rop);
    // The same, scaled from sw x sh source pixels.
    BOOL StretchBlt(int x, int y, int w, int h, CDC* source, int sx, int sy, int sw, int sh,
                    DWORD rop);

    COLORREF SetPixel(int x, int y, COLORREF color);
    COLORREF GetPixel(int x, int y) const;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};
