// Device contexts over QPainter and bitmaps over QImage, with the drawing rules of the module's
// windows: aliased pixels, rectangles that end before their right and bottom edges, lines that
// do not draw their last point, text placed by the top of its cell.
#include "platform/dc/dc_qt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPolygon>

#include <algorithm>
#include <cstdlib>
#include <vector>

// Drawing calls on a context are turned into painter calls here, and bitmaps keep their pixels in
// a 32-bit image. Each context holds one state block with copies of the selected pen, brush and
// font, the text settings, the current position and a painter, which it opened on a selected
// bitmap or was handed by AttachPainter. Shape, fill, text and copy methods get that painter ready
// through with(), which gives null when there is no surface, so nothing is drawn. A memory context
// must therefore be created and given a non-empty bitmap before it draws. Methods that measure or
// draw text first make sure an application object exists, because Qt fonts need one.
bool EnsureApplication() {
    // An existing application is accepted only if it is a QApplication; the cast gives null for a
    // plain QCoreApplication or QGuiApplication, and the result is then false.
    if (QCoreApplication::instance())
        return qobject_cast<QApplication*>(QCoreApplication::instance());
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        // A variable that is set but empty counts as unset, which is why the setenv call below
        // must be told to overwrite.
        return v && *v;
    };
    // Without a window system the windows still exist (and can be driven) off screen.
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps references to argc and argv for as long as it lives, so these are static
    // rather than locals of this call.
    static int argc = 1;
    static char name[] = "vexo";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // kept for the life of the process
    return true;
}

namespace {

QString ToQString(const wchar_t* text, int count) {
    // A null text gives an empty string; a negative count means the text ends at its NUL.
    if (!text) return {};
    return count < 0 ? QString::fromWCharArray(text) : QString::fromWCharArray(text, count);
}

struct Stock {
    CPen black_pen{PS_SOLID, 1, RGB(0, 0, 0)}, white_pen{PS_SOLID, 1, RGB(255, 255, 255)},
        null_pen{PS_NULL, 1, 0};
    CBrush white{RGB(255, 255, 255)}, ltgray{RGB(192, 192, 192)}, gray{RGB(128, 128, 128)},
        dkgray{RGB(64, 64, 64)}, black{RGB(0, 0, 0)}, hollow;
    CFont gui;
    Stock() { hollow.hollow = true; }
};
// Built on first use, so a context made during static initialisation still finds its default
// objects. Their addresses stay the same afterwards, and callers may hold them as the "old" object
// returned by SelectObject.
Stock& stock() {
    static Stock s;
    return s;
}

Qt::PenStyle QtPenStyle(int style) {
    // The mask strips the cap, join and geometric flags: PS_DASH | PS_ENDCAP_FLAT is 0x201, and
    // 0x201 & 0xF gives 1, PS_DASH. Unknown styles draw solid.
    switch (style & PS_STYLE_MASK) {
    case PS_DASH: return Qt::DashLine;
    case PS_DOT: return Qt::DotLine;
    case PS_DASHDOT: return Qt::DashDotLine;
    case PS_DASHDOTDOT: return Qt::DashDotDotLine;
    case PS_NULL: return Qt::NoPen;
    default: return Qt::SolidLine;
    }
}

QPen ToQPen(const CPen& p) {
    QPen pen(ToQColor(p.color));
    pen.setStyle(QtPenStyle(p.style));
    pen.setWidth(std::max(1, p.width));
    const bool geometric = (p.style & PS_GEOMETRIC) || p.width > 1;
    // Thin pens without PS_GEOMETRIC get flat caps whatever their flags say, because LineTo relies
    // on them to leave out the last point. For the others round is the fallback: its flag is 0 and
    // cannot be tested as a bit. The same holds for the round join below.
    pen.setCapStyle(!geometric || (p.style & PS_ENDCAP_FLAT) ? Qt::FlatCap
                    : (p.style & PS_ENDCAP_SQUARE)           ? Qt::SquareCap
                                                             : Qt::RoundCap);
    pen.setJoinStyle((p.style & PS_JOIN_BEVEL)   ? Qt::BevelJoin
                     : (p.style & PS_JOIN_MITER) ? Qt::MiterJoin
                                                 : Qt::RoundJoin);
    return pen;
}

QFont ToQFont(const CFont& f) {
    QFont font(QString::fromStdWString(f.face));
    // The sign of the height is dropped, so -13 and 13 give the same font, and 0 becomes 1 because
    // Qt takes only pixel sizes above zero. The escapement has no place in a QFont; TextOut
    // applies it by turning the painter.
    font.setPixelSize(std::max(1, std::abs(f.height)));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(f.weight, 100, 900)));
    font.setItalic(f.italic);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

}  // namespace

// --- Pens, brushes, fonts ------------------------------------------------------------------------

BOOL CPen::CreatePen(int s, int w, COLORREF c) {
    style = s;
    width = w;
    color = c;
    return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF c) {
    color = c;
    hollow = false;
    return TRUE;
}

BOOL CFont::CreateFont(int h, int esc, int w, BOOL it, const wchar_t* f) {
    height = h;
    escapement = esc;
    weight = w;
    italic = it != 0;
    // A null or empty face keeps the one the font already has.
    if (f && *f) face = f;
    return TRUE;
}

BOOL CFont::CreatePointFont(int tenths, const wchar_t* f) {
    // Tenths of a point become pixels at 96 per inch: tenths * 96 / 720, with 360 added to round
    // to the nearest. For 10 points, 100 * 96 + 360 = 9960, and 9960 / 720 gives 13, stored as
    // -13.
    return CreateFont(-(tenths * 96 + 360) / 720, 0, 400, FALSE, f);
}

// --- Bitmaps
// --------------------------------------------------------------------------------------

CBitmap::CBitmap() : impl_(std::make_unique<Impl>()) {}
CBitmap::~CBitmap() = default;
// The QImage copy shares its pixels until one side is written to, so copying is cheap and the two
// bitmaps still behave as separate ones.
CBitmap::CBitmap(const CBitmap& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
CBitmap& CBitmap::operator=(const CBitmap& other) {
    *impl_ = *other.impl_;
    return *this;
}

BOOL CBitmap::CreateBitmap(int width, int height) {
    // A bad size leaves the present image alone, whereas a failed allocation below leaves the
    // bitmap empty.
    if (width < 1 || height < 1) return FALSE;
    impl_->image = QImage(width, height, QImage::Format_RGB32);
    if (impl_->image.isNull()) return FALSE;
    // A new QImage has uninitialised pixels, so the fill is what makes the bitmap start out black.
    impl_->image.fill(Qt::black);
    return TRUE;
}

BOOL CBitmap::CreateDIBSection(int width, int height, int bits_per_pixel) {
    // The depth is only checked, not used: a request for 24 bits also gets 4 bytes per pixel, so a
    // row 10 pixels wide has a stride of 40. Code that walks the bits must go by GetStride.
    return bits_per_pixel == 24 || bits_per_pixel == 32 ? CreateBitmap(width, height) : FALSE;
}

void CBitmap::DeleteObject() { impl_->image = QImage(); }
bool CBitmap::IsNull() const { return impl_->image.isNull(); }
int CBitmap::GetWidth() const { return impl_->image.width(); }
int CBitmap::GetHeight() const { return impl_->image.height(); }

COLORREF CBitmap::GetPixel(int x, int y) const {
    return impl_->image.valid(x, y) ? FromQRgb(impl_->image.pixel(x, y)) : 0;
}

void CBitmap::SetPixel(int x, int y, COLORREF color) {
    if (impl_->image.valid(x, y)) impl_->image.setPixel(x, y, ToQColor(color).rgb());
}

// If the pixels are shared with another image, bits() first gives this one its own copy, so writes
// through the pointer do not reach the other bitmap.
uint8_t* CBitmap::GetBits() { return impl_->image.isNull() ? nullptr : impl_->image.bits(); }
int CBitmap::GetStride() const { return static_cast<int>(impl_->image.bytesPerLine()); }

BOOL CBitmap::Load(const char* file) {
    QImage image;
    // Decoding goes into a local image, so a file that cannot be read leaves the bitmap as it was.
    if (!file || !image.load(QString::fromUtf8(file))) return FALSE;
    impl_->image = image.convertToFormat(QImage::Format_RGB32);
    return TRUE;
}

BOOL CBitmap::Save(const char* file) const {
    // The format is fixed to PNG, whatever extension the file name has.
    return file && !impl_->image.isNull() && impl_->image.save(QString::fromUtf8(file), "PNG");
}

QImage& ImageOf(CBitmap& bitmap) { return bitmap.impl()->image; }

void SetImage(CBitmap& bitmap, const QImage& image) {
    bitmap.impl()->image = image.convertToFormat(QImage::Format_RGB32);
}

// --- Device contexts
// ------------------------------------------------------------------------------

struct CDC::Impl {
    // Either own.get() or a painter borrowed through AttachPainter, which this context must not
    // end or delete.
    QPainter* painter = nullptr;    // what draws; null: nothing is drawn
    std::unique_ptr<QPainter> own;  // the painter on a selected bitmap
    CBitmap* bitmap = nullptr;      // the selected bitmap of a memory context
    bool memory = false;
    CPen pen = stock().black_pen;
    CBrush brush = stock().white;
    CFont font = stock().gui;
    // Drawing uses the copies above; these pointers are only handed back and are not dereferenced
    // here. A pen changed after its selection must be selected again to take effect.
    CPen* pen_in = &stock().black_pen;  // what SelectObject hands back
    CBrush* brush_in = &stock().white;
    CFont* font_in = &stock().gui;
    COLORREF text = RGB(0, 0, 0), bk = RGB(255, 255, 255);
    int bk_mode = OPAQUE;
    CPoint pos;

    void end_own() {
        if (own) own->end();
        own.reset();
        // Only a memory context loses its painter here, since it pointed at the one just
        // destroyed. A borrowed painter stays attached.
        if (memory) painter = nullptr;
    }
    QImage* image() { return bitmap ? &ImageOf(*bitmap) : nullptr; }
    // The painter set up for outlines (pen, no brush) or for fills (brush, no pen).
    QPainter* with(bool outline, bool fill) {
        // Everything below is set again on each call, because text output, copies or the owner of
        // a borrowed painter may have left other settings behind. Callers must test for null.
        if (!painter) return nullptr;
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(outline ? ToQPen(pen) : QPen(Qt::NoPen));
        painter->setBrush(fill && !brush.hollow ? QBrush(ToQColor(brush.color))
                                                : QBrush(Qt::NoBrush));
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        return painter;
    }
};

CDC::CDC() : impl_(std::make_unique<Impl>()) {}
CDC::~CDC() { impl_->end_own(); }

BOOL CDC::CreateCompatibleDC(CDC*) {
    // The old painter has to end before the context is reused. The selected pen, brush, font and
    // colours carry over.
    impl_->end_own();
    impl_->memory = true;
    impl_->bitmap = nullptr;
    impl_->painter = nullptr;
    return TRUE;
}

BOOL CDC::DeleteDC() {
    // The context stays a memory context, so a bitmap can be selected into it again later.
    impl_->end_own();
    impl_->bitmap = nullptr;
    return TRUE;
}

void AttachPainter(CDC& dc, QPainter* painter) {
    // This runs before the new painter is stored, because for a memory context it clears the
    // painter field.
    dc.impl()->end_own();
    dc.impl()->memory = false;
    dc.impl()->painter = painter;
}

CPen* CDC::SelectObject(CPen* pen) {
    CPen* old = impl_->pen_in;
    // Null selects nothing and just reports the current pen; the brush and font versions work the
    // same way.
    if (pen) impl_->pen = *pen, impl_->pen_in = pen;
    return old;
}

CBrush* CDC::SelectObject(CBrush* brush) {
    CBrush* old = impl_->brush_in;
    if (brush) impl_->brush = *brush, impl_->brush_in = brush;
    return old;
}

CFont* CDC::SelectObject(CFont* font) {
    CFont* old = impl_->font_in;
    if (font) impl_->font = *font, impl_->font_in = font;
    return old;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    if (!impl_->memory) return nullptr;
    CBitmap* old = impl_->bitmap;
    // An image can have only one active painter, so the old one ends before another opens, even
    // when the same bitmap is selected again. Selecting null stops here and leaves the context
    // without a surface.
    impl_->end_own();
    impl_->bitmap = bitmap;
    // An empty bitmap is remembered but gets no painter. If it is given pixels later, it must be
    // selected again before anything is drawn. The context does not own the bitmap, which must
    // stay alive while it is selected.
    if (bitmap && !bitmap->IsNull()) {
        impl_->own = std::make_unique<QPainter>(&ImageOf(*bitmap));
        impl_->painter = impl_->own.get();
    }
    return old;
}

BOOL CDC::SelectStockObject(int index) {
    Stock& s = stock();
    // The order must match the constants WHITE_BRUSH (0) to NULL_BRUSH (5), which index this array
    // directly.
    CBrush* brushes[] = {&s.white, &s.ltgray, &s.gray, &s.dkgray, &s.black, &s.hollow};
    if (index >= WHITE_BRUSH && index <= NULL_BRUSH) return SelectObject(brushes[index]), TRUE;
    if (index == WHITE_PEN) return SelectObject(&s.white_pen), TRUE;
    if (index == BLACK_PEN) return SelectObject(&s.black_pen), TRUE;
    if (index == NULL_PEN) return SelectObject(&s.null_pen), TRUE;
    if (index == DEFAULT_GUI_FONT) return SelectObject(&s.gui), TRUE;
    return FALSE;
}

COLORREF CDC::SetTextColor(COLORREF c) { return std::exchange(impl_->text, c); }
COLORREF CDC::GetTextColor() const { return impl_->text; }
COLORREF CDC::SetBkColor(COLORREF c) { return std::exchange(impl_->bk, c); }
COLORREF CDC::GetBkColor() const { return impl_->bk; }
int CDC::SetBkMode(int mode) { return std::exchange(impl_->bk_mode, mode); }

CPoint CDC::MoveTo(int x, int y) { return std::exchange(impl_->pos, CPoint(x, y)); }

BOOL CDC::LineTo(int x, int y) {
    // The position moves before any check, so it follows the caller's path even when there is no
    // surface to draw on.
    const CPoint from = std::exchange(impl_->pos, CPoint(x, y));
    QPainter* p = impl_->with(true, false);
    if (!p) return FALSE;
    // A line of no length consists only of its end point, which is not to be drawn.
    if (from == CPoint(x, y)) return TRUE;
    p->drawLine(from.x, from.y, x, y);  // flat caps: the last point is not drawn
    return TRUE;
}

BOOL CDC::Polyline(const CPoint* points, int count) {
    QPainter* p = impl_->with(true, false);
    // The current position is neither used nor moved, unlike with LineTo.
    if (!p || !points || count < 2) return FALSE;
    QPolygon poly;
    for (int i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
    p->drawPolyline(poly);
    return TRUE;
}

BOOL CDC::Rectangle(int l, int t, int r, int b) {
    CRect rc(l, t, r, b);
    rc.NormalizeRect();
    // The painter is tested here because the results of with() below are used without a check.
    if (!impl_->painter || rc.IsRectEmpty()) return FALSE;
    if (!impl_->brush.hollow)
        impl_->with(false, true)
            ->fillRect(QRect(rc.left, rc.top, rc.Width(), rc.Height()),
                       ToQColor(impl_->brush.color));
    if ((impl_->pen.style & PS_STYLE_MASK) != PS_NULL)
        impl_->with(true, false)->drawRect(QRect(rc.left, rc.top, rc.Width() - 1, rc.Height() - 1));
    return TRUE;
}

BOOL CDC::Ellipse(int l, int t, int r, int b) {
    CRect rc(l, t, r, b);
    rc.NormalizeRect();
    QPainter* p = impl_->with(true, true);
    if (!p || rc.IsRectEmpty()) return FALSE;
    p->drawEllipse(QRect(rc.left, rc.top, rc.Width() - 1, rc.Height() - 1));
    return TRUE;
}

BOOL CDC::Polygon(const CPoint* points, int count) {
    QPainter* p = impl_->with(true, true);
    if (!p || !points || count < 2) return FALSE;
    QPolygon poly;
    for (int i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
    // The shape is closed from the last point to the first. With the odd-even rule, areas that a
    // self-crossing outline encloses twice stay unfilled.
    p->drawPolygon(poly, Qt::OddEvenFill);
    return TRUE;
}

void CDC::FillSolidRect(const CRect& r, COLORREF color) {
    // The colour goes straight to fillRect, so the selected pen and brush play no part. FillRect,
    // FrameRect and DrawEdge all draw through here.
    if (QPainter* p = impl_->with(false, false))
        p->fillRect(QRect(r.left, r.top, r.Width(), r.Height()), ToQColor(color));
}

void CDC::FillRect(const CRect& r, const CBrush* brush) {
    if (brush && !brush->hollow) FillSolidRect(r, brush->color);
}

void CDC::FrameRect(const CRect& r, const CBrush* brush) {
    if (!brush || brush->hollow || r.IsRectEmpty()) return;
    // Four strips one pixel thick, all inside the rectangle; the right and bottom ones start at
    // edge - 1 because those edges are exclusive.
    FillSolidRect(CRect(r.left, r.top, r.right, r.top + 1), brush->color);
    FillSolidRect(CRect(r.left, r.bottom - 1, r.right, r.bottom), brush->color);
    FillSolidRect(CRect(r.left, r.top, r.left + 1, r.bottom), brush->color);
    FillSolidRect(CRect(r.right - 1, r.top, r.right, r.bottom), brush->color);
}

BOOL CDC::DrawEdge(CRect* r, UINT edge, UINT flags) {
    if (!r || !impl_->painter) return FALSE;
    CRect rc = *r;
    // Outer then inner border: top-left and bottom-right colours of a raised or sunken layer.
    const struct {
        UINT raised, sunken;
        COLORREF raised_tl, raised_br, sunken_tl, sunken_br;
    } layers[] = {
        {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_3DSHADOW,
         COLOR_3DHILIGHT},
        {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_3DHILIGHT, COLOR_3DSHADOW, COLOR_3DDKSHADOW,
         COLOR_3DLIGHT},
    };
    for (const auto& layer : layers) {
        // A layer that was not asked for neither draws nor shrinks the rectangle, so
        // BDR_SUNKENOUTER alone takes one pixel per side. If both bits of a layer are set, raised
        // wins.
        if (!(edge & (layer.raised | layer.sunken))) continue;
        const bool raised = edge & layer.raised;
        const COLORREF tl = raised ? layer.raised_tl : layer.sunken_tl;
        const COLORREF br = raised ? layer.raised_br : layer.sunken_br;
        if (flags & BF_TOP) FillSolidRect(CRect(rc.left, rc.top, rc.right, rc.top + 1), tl);
        if (flags & BF_LEFT) FillSolidRect(CRect(rc.left, rc.top, rc.left + 1, rc.bottom), tl);
        // Bottom and right come after top and left, so their colour takes the shared top-right and
        // bottom-left corners.
        if (flags & BF_BOTTOM)
            FillSolidRect(CRect(rc.left, rc.bottom - 1, rc.right, rc.bottom), br);
        if (flags & BF_RIGHT) FillSolidRect(CRect(rc.right - 1, rc.top, rc.right, rc.bottom), br);
        // The next layer is drawn inside this one, moving in only on the sides that were drawn.
        // EDGE_RAISED with BF_RECT on (0, 0, 100, 50) goes to (1, 1, 99, 49) and then (2, 2, 98,
        // 48), which is what BF_ADJUST hands back.
        rc = CRect(rc.left + ((flags & BF_LEFT) ? 1 : 0), rc.top + ((flags & BF_TOP) ? 1 : 0),
                   rc.right - ((flags & BF_RIGHT) ? 1 : 0),
                   rc.bottom - ((flags & BF_BOTTOM) ? 1 : 0));
    }
    if (flags & BF_ADJUST) *r = rc;
    return TRUE;
}

BOOL CDC::TextOut(int x, int y, const wchar_t* text, int count) {
    QPainter* p = impl_->with(false, false);
    if (!p || !text || !EnsureApplication()) return FALSE;
    const QString s = ToQString(text, count);
    const QFont font = ToQFont(impl_->font);
    p->save();
    p->setFont(font);
    // Moving the origin first makes the text turn about (x, y). Qt turns clockwise for positive
    // angles, while escapement counts tenths of a degree counter-clockwise, so 900 becomes -90.
    // The background box is filled after this and turns with the text.
    p->translate(x, y);
    p->rotate(-impl_->font.escapement / 10.0);
    const QRect box(0, 0, QFontMetrics(font).horizontalAdvance(s), QFontMetrics(font).height());
    if (impl_->bk_mode == OPAQUE) p->fillRect(box, ToQColor(impl_->bk));
    p->setPen(ToQColor(impl_->text));
    p->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
    p->restore();
    return TRUE;
}

int CDC::DrawText(const wchar_t* text, int count, CRect* r, UINT format) {
    if (!text || !r || !EnsureApplication()) return 0;
    const QString s = ToQString(text, count);
    const QFont font = ToQFont(impl_->font);
    int flags = (format & DT_CENTER)  ? Qt::AlignHCenter
                : (format & DT_RIGHT) ? Qt::AlignRight
                                      : Qt::AlignLeft;
    // Vertical alignment counts only for single-line text; other text starts at the top. Where
    // both flags are given, centre wins over right, and vertical centre over bottom.
    if (format & DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
        flags |= (format & DT_VCENTER)  ? Qt::AlignVCenter
                 : (format & DT_BOTTOM) ? Qt::AlignBottom
                                        : Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop | ((format & DT_WORDBREAK) ? Qt::TextWordWrap : 0);
    }
    const QRect box(r->left, r->top, r->Width(), r->Height());
    // Measuring uses the same font, box and flags as the drawing below, so the height returned and
    // the background filled match the text. With DT_WORDBREAK the incoming width of the rectangle
    // decides where lines wrap.
    const QRect used = QFontMetrics(font).boundingRect(box, flags, s);
    // Measuring returns before a painter is asked for, so it works on a context without a surface.
    // Only right and bottom change.
    if (format & DT_CALCRECT) {
        r->right = r->left + used.width();
        r->bottom = r->top + used.height();
        return used.height();
    }
    QPainter* p = impl_->with(false, false);
    if (!p) return 0;
    p->save();
    p->setFont(font);
    // Intersecting keeps a clip already set on a borrowed painter instead of replacing it;
    // restore() brings the earlier one back.
    if (!(format & DT_NOCLIP)) p->setClipRect(box, Qt::IntersectClip);
    if (impl_->bk_mode == OPAQUE) p->fillRect(used, ToQColor(impl_->bk));
    p->setPen(ToQColor(impl_->text));
    p->drawText(box, flags, s);
    p->restore();
    return used.height();
}

CSize CDC::GetTextExtent(const wchar_t* text, int count) const {
    if (!EnsureApplication()) return {};
    const QFontMetrics m(ToQFont(impl_->font));
    // The width is that of a single line and the height that of the font, the same box TextOut
    // fills, so an empty text still has a height.
    return CSize(m.horizontalAdvance(ToQString(text, count)), m.height());
}

BOOL CDC::BitBlt(int x, int y, int w, int h, CDC* source, int sx, int sy, DWORD rop) {
    return StretchBlt(x, y, w, h, source, sx, sy, w, h, rop);
}

BOOL CDC::StretchBlt(int x, int y, int w, int h, CDC* source, int sx, int sy, int sw, int sh,
                     DWORD rop) {
    QPainter* p = impl_->with(false, false);
    QImage* from = source ? source->impl_->image() : nullptr;
    // The source must be a context with a bitmap selected; one that draws through a borrowed
    // painter has no image to read. Zero or negative sizes are refused, so there is no mirroring.
    if (!p || !from || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return FALSE;
    QPainter::CompositionMode mode;
    // The raster operations combine colour bits: with SRCAND a white source pixel keeps the target
    // and a black one blackens it, while with SRCPAINT a black source pixel keeps the target.
    switch (rop) {
    case SRCCOPY: mode = QPainter::CompositionMode_Source; break;
    case SRCAND: mode = QPainter::RasterOp_SourceAndDestination; break;
    case SRCPAINT: mode = QPainter::RasterOp_SourceOrDestination; break;
    case SRCINVERT: mode = QPainter::RasterOp_SourceXorDestination; break;
    default: return FALSE;
    }
    // A copy within one bitmap reads the source before it is overwritten.
    const QImage part = from->copy(sx, sy, sw, sh);
    p->setCompositionMode(mode);
    p->drawImage(QRect(x, y, w, h), part);
    // Puts back the normal mode for whoever else draws with a borrowed painter.
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    return TRUE;
}

COLORREF CDC::SetPixel(int x, int y, COLORREF color) {
    if (QPainter* p = impl_->with(false, false)) p->fillRect(QRect(x, y, 1, 1), ToQColor(color));
    return color;
}

COLORREF CDC::GetPixel(int x, int y) const {
    QImage* image = impl_->image();
    // Only a selected bitmap can be read. The failure value cannot be mistaken for a colour, since
    // RGB leaves the top byte 0; CBitmap::GetPixel returns 0 instead, which is also black.
    return image && image->valid(x, y) ? FromQRgb(image->pixel(x, y)) : 0xFFFFFFFFu;
}
