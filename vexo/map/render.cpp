/*
 * Draws the views of a map into an image. For each view, render works out a transform from data
 * units to pixels and a clip rectangle, then hands the items in order to draw_item, which chooses
 * a drawing function by kind. Positions go through the transform, while most sizes are base units
 * multiplied by the page scale. A bad attribute throws MapError, which ends the rendering and
 * leaves what was already drawn in the image. The rest prepares Qt for use without a desktop and
 * writes finished images.
 */
#include "vexo/map/render.h"

#include "vexo/core/gmt_library.h"
#include "vexo/map/colour_table.h"
#include "vexo/map/grid_store.h"
#include "vexo/map/layer_image.h"
#include "vexo/map/map_items.h"

#include <QFont>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vexo::map {
namespace {

using grid::Region;

// How one view is drawn: its transform, its clip, and the page-to-pixel scale for sizes.
struct Frame {
    Transform t;
    // In pixels; scale bars and north arrows are also placed against its corners.
    QRectF clip;
    double scale = 1;  // pixels per base unit
};

QColor qcolour(const Item& i, const char* key, QColor fallback) {
    const std::string& t = i.get(key);
    if (t.empty()) return fallback;
    if (t == "none") return Qt::transparent;
    Rgb c;
    int alpha = 255;
    // "#ff000080" is split into the colour "#ff0000" and the opacity 80 hexadecimal, 128 of 255.
    // If the first seven characters are no colour, the plain parse below refuses the
    // nine-character text and reports it.
    const bool with_alpha = t.size() == 9 && parse_colour(t.substr(0, 7), c);
    if (with_alpha) {
        unsigned a = 0;
        auto [p, ec] = std::from_chars(t.data() + 7, t.data() + 9, a, 16);
        if (ec != std::errc() || p != t.data() + 9)
            throw MapError("the colour \"" + t + "\" of a " + i.kind +
                           " is not #rrggbb or #rrggbbaa");
        alpha = static_cast<int>(a);
    } else if (!parse_colour(t, c)) {
        throw MapError("the colour \"" + t + "\" of a " + i.kind + " is not #rrggbb or #rrggbbaa");
    }
    return QColor(c.r, c.g, c.b, alpha);
}

QFont font_px(double pixels) {
    QFont f("DejaVu Sans");
    // Qt refuses a pixel size of zero or less, so very small text is held at one pixel.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    return f;
}

QPen pen(const Item& i, const Frame& f, QColor fallback, double width) {
    QPen p(qcolour(i, "colour", fallback));
    // The half-pixel minimum keeps thin lines visible when the page is drawn small.
    p.setWidthF(std::max(0.5, i.number("width", width) * f.scale));
    p.setJoinStyle(Qt::RoundJoin);
    p.setCapStyle(Qt::RoundCap);
    return p;
}

QPolygonF polygon(const Item& i, const Frame& f) {
    QPolygonF p;
    p.reserve(static_cast<int>(i.points()));
    for (size_t k = 0; k < i.points(); ++k) p << f.t.to_pixel(i.xy[2 * k], i.xy[2 * k + 1]);
    return p;
}

// Uses the pen and brush the caller has set; `s` is the full extent in pixels, centred on `c`.
void draw_symbol(QPainter& p, const std::string& shape, QPointF c, double s) {
    const double h = s / 2;
    if (shape == "cross") {
        p.drawLine(QPointF(c.x() - h, c.y() - h), QPointF(c.x() + h, c.y() + h));
        p.drawLine(QPointF(c.x() - h, c.y() + h), QPointF(c.x() + h, c.y() - h));
    } else if (shape == "plus") {
        p.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
    } else if (shape == "circle" || shape == "dot") {
        p.drawEllipse(c, h, h);
    } else if (shape == "square") {
        p.drawRect(QRectF(c.x() - h, c.y() - h, s, s));
    } else if (shape == "triangle") {
        // Pixel y grows downwards, so subtracting from it puts the apex at the top.
        p.drawPolygon(QPolygonF({QPointF(c.x(), c.y() - h), QPointF(c.x() + h, c.y() + h),
                                 QPointF(c.x() - h, c.y() + h)}));
    } else {
        throw MapError("\"" + shape +
                       "\" is not a symbol shape (cross, plus, circle, square, triangle, dot)");
    }
}

void draw_symbols(QPainter& p, const Item& i, const Frame& f) {
    const std::string shape = i.get("shape").empty() ? "cross" : i.get("shape");
    const double size = i.number("size", 10) * f.scale;
    const QColor colour = qcolour(i, "colour", Qt::black);
    p.setPen(pen(i, f, colour, 1.5));
    // A dot is a circle filled with its own outline colour; its "fill" attribute is not used.
    p.setBrush(shape == "dot" ? QBrush(colour) : QBrush(qcolour(i, "fill", Qt::transparent)));
    const std::string& label = i.get("label");
    const double text = i.number("text_size", 11) * f.scale;
    if (!label.empty()) p.setFont(font_px(text));
    for (size_t k = 0; k < i.points(); ++k) {
        const QPointF c = f.t.to_pixel(i.xy[2 * k], i.xy[2 * k + 1]);
        // The clip is widened by one symbol size so that symbols across the edge are still partly
        // drawn: with size 10, a point 8 pixels outside is kept. A skipped symbol loses its label
        // too.
        if (!f.clip.adjusted(-size, -size, size, size).contains(c)) continue;
        draw_symbol(p, shape, c, size);
        if (!label.empty())
            p.drawText(QPointF(c.x() + size * 0.6 + 1, c.y() - size * 0.6),
                       QString::fromStdString(label));
    }
}

void draw_text(QPainter& p, const Item& i, const Frame& f) {
    if (i.points() < 1) return;
    p.setPen(qcolour(i, "colour", Qt::black));
    p.setFont(font_px(i.number("text_size", 11) * f.scale));
    const QString text = QString::fromStdString(i.get("text"));
    const QPointF at = f.t.to_pixel(i.xy[0], i.xy[1]);
    const double w = p.fontMetrics().horizontalAdvance(text);
    const std::string& align = i.get("align");
    // Text is placed by the left end of its baseline, so a text 40 pixels wide moves by -40 for
    // right and -20 for centre.
    const double dx = align == "right" ? -w : align == "centre" ? -w / 2 : 0;
    p.drawText(QPointF(at.x() + dx, at.y()), text);
}

void draw_cells(QPainter& p, const Item& i, const Frame& f) {
    const double cell = i.number("cell", 1);
    // Cells are measured in data units and so grow with the zoom, unlike symbols. The vertical
    // factor is negative, hence the absolute values.
    const double w = std::fabs(cell * f.t.sx), h = std::fabs(cell * f.t.sy);
    // Cells have no outline unless a colour is given.
    p.setPen(i.get("colour").empty() ? QPen(Qt::NoPen) : QPen(qcolour(i, "colour", Qt::black)));
    p.setBrush(qcolour(i, "fill", QColor(255, 0, 0)));
    for (size_t k = 0; k < i.points(); ++k) {
        const QPointF c = f.t.to_pixel(i.xy[2 * k], i.xy[2 * k + 1]);
        const QRectF r(c.x() - w / 2, c.y() - h / 2, w, h);
        if (f.clip.intersects(r)) p.drawRect(r);
    }
}

// Decimals that show a step of `step` units.
int decimals_for(double step) {
    // Written this way round, the test also catches NaN.
    if (!(step > 0)) return 2;
    // A step of 0.2 gives 0.699 + 0.3, rounded up to 1 decimal; 20 gives a negative number,
    // clamped to 0.
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step) + 0.3)), 0, 6);
}

QString number(double v, int decimals) { return QString::number(v, 'f', decimals); }

// A colour-bar label: three significant digits, no exponent.
QString label(double v) {
    const double a = std::fabs(v);
    // 123.4 has its leading digit at power 2 and gets no decimals; 0.0456 has it at power -2 and
    // gets 4. Zero is kept away from the logarithm, and larger numbers show all their whole
    // digits.
    const int dec = a > 0 ? std::clamp(2 - static_cast<int>(std::floor(std::log10(a))), 0, 6) : 0;
    return number(v, dec);
}

void draw_colour_bar(QPainter& p, const Item& i, const Frame& f) {
    if (i.points() < 1) return;
    const ColourTable table =
        ColourTable::load(i.get("table").empty() ? "rainbow" : i.get("table"));
    const Zoning kind = parse_zoning(i.get("zoning").empty() ? "linear" : i.get("zoning"));
    Zones zones;
    // Equal-area zones are taken from the stored breaks, read up to the first text that is not a
    // number. Otherwise the zones are made from the range, 0 to 1 when it is absent.
    if (kind == Zoning::EqualArea && !i.get("breaks").empty()) {
        std::istringstream in(i.get("breaks"));
        std::vector<double> b;
        for (double v; in >> v;) b.push_back(v);
        zones = Zones::from_breaks(b);
    } else {
        zones = Zones::make(kind, i.number("lo", 0), i.number("hi", 1));
    }
    const double bright = i.number("bright", 0);
    const QPointF corner = f.t.to_pixel(i.xy[0], i.xy[1]);
    const double w = i.number("width", 20) * f.scale, h = i.number("height", 200) * f.scale;
    // About one slice per pixel of height, and at least one so that the divisions below hold.
    const int slices = std::max(1, static_cast<int>(h));
    for (int k = 0; k < slices; ++k) {
        // The table is sampled at the middle of each slice: with 200 slices the first is at 0.0025
        // and the last at 0.9975.
        const Rgb c = brighten(table.at((k + 0.5) / slices), bright);
        // Slices rise from the lower-left corner; the extra half pixel of height overlaps the
        // neighbour and hides seams.
        p.fillRect(QRectF(corner.x(), corner.y() - h * (k + 1) / slices, w, h / slices + 0.5),
                   QColor(c.r, c.g, c.b));
    }
    p.setPen(QPen(Qt::black, std::max(1.0, 0.5 * f.scale)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(corner.x(), corner.y() - h, w, h));
    const double text = i.number("text_size", 11) * f.scale;
    p.setFont(font_px(text));
    const int labels = 6;
    const int every = std::max(1, static_cast<int>(i.number("label_every", 1)));
    // The marks are evenly spaced in height, at sixths of the bar, and the zones give the value at
    // each. With label_every 2 they stand at 0, 2, 4 and 6 sixths.
    for (int k = 0; k <= labels; k += every) {
        const double fr = static_cast<double>(k) / labels;
        const double y = corner.y() - h * fr;
        p.drawLine(QPointF(corner.x() + w, y), QPointF(corner.x() + w + 0.3 * text, y));
        p.drawText(QPointF(corner.x() + w + 0.5 * text, y + 0.35 * text),
                   label(zones.value_at(fr)));
    }
    if (!i.get("units").empty())
        p.drawText(QPointF(corner.x(), corner.y() - h - 0.6 * text),
                   QString::fromStdString(i.get("units")));
}

// A length of 1, 2 or 5 times a power of ten near `target`.
double nice_length(double target) {
    const double e = std::pow(10.0, std::floor(std::log10(target)));
    // Tried from the largest down, so the result does not exceed the target: 370 has e = 100, 500
    // is too long, and 200 is returned. The target must be above zero.
    for (double m : {5.0, 2.0, 1.0})
        if (m * e <= target) return m * e;
    return e;
}

QPointF corner_of(const QRectF& r, const std::string& corner, double inset) {
    // A corner text without "right" means left and one without "top" means bottom, so an unknown
    // name ends at the bottom left.
    const bool right = corner.find("right") != std::string::npos;
    const bool top = corner.find("top") != std::string::npos;
    return {right ? r.right() - inset : r.left() + inset,
            top ? r.top() + inset : r.bottom() - inset};
}

void draw_scale(QPainter& p, const Item& i, const Frame& f) {
    const double text = i.number("text_size", 11) * f.scale;
    // The bar aims at a quarter of the visible width in data units. A clip 800 pixels wide at 2
    // pixels per unit gives 100 units, drawn 200 pixels long.
    const double length = nice_length(0.25 * f.clip.width() / std::fabs(f.t.sx));
    const double px = length * std::fabs(f.t.sx);
    const std::string corner = i.get("corner").empty() ? "bottom-left" : i.get("corner");
    QPointF a = corner_of(f.clip, corner, 1.2 * text);
    // `a` is the left end of the bar, so at a right-hand corner it moves back by the bar's length.
    // At the top it moves down to leave room for the text above the line.
    if (corner.find("right") != std::string::npos) a.rx() -= px;
    if (corner.find("top") != std::string::npos) a.ry() += 1.5 * text;
    const QRectF box(a.x() - 0.4 * text, a.y() - 1.6 * text, px + 0.8 * text, 2.0 * text);
    p.fillRect(box, QColor(255, 255, 255, 200));
    p.setPen(QPen(Qt::black, std::max(1.0, 0.15 * text)));
    p.drawLine(a, QPointF(a.x() + px, a.y()));
    for (double x : {a.x(), a.x() + px / 2, a.x() + px})
        p.drawLine(QPointF(x, a.y()), QPointF(x, a.y() - 0.4 * text));
    p.setFont(font_px(text));
    const std::string& units = i.get("units");
    p.drawText(QPointF(a.x(), a.y() - 0.6 * text),
               number(length, decimals_for(length)) +
                   (units.empty() ? "" : " " + QString::fromStdString(units)));
}

void draw_north(QPainter& p, const Item& i, const Frame& f) {
    const double s = i.number("size", 30) * f.scale;
    const std::string corner = i.get("corner").empty() ? "top-right" : i.get("corner");
    QPointF c = corner_of(f.clip, corner, 0.8 * s);
    p.setPen(QPen(Qt::black, std::max(1.0, s / 25)));
    p.setBrush(Qt::black);
    // The tip points up the page, and the point just below the centre makes the notch in the
    // arrow's base.
    p.drawPolygon(
        QPolygonF({QPointF(c.x(), c.y() - s / 2), QPointF(c.x() + s / 5, c.y() + s / 6),
                   QPointF(c.x(), c.y() + s / 20), QPointF(c.x() - s / 5, c.y() + s / 6)}));
    p.setFont(font_px(s / 2.5));
    const QString n("N");
    p.drawText(QPointF(c.x() - p.fontMetrics().horizontalAdvance(n) / 2.0, c.y() + s / 2 + s / 8),
               n);
}

void draw_contours(QPainter& p, const Item& i, const std::shared_ptr<const grid::Grid>& g,
                   const Frame& f, double interval) {
    // The lines are asked for by grid and interval alone and are in data units, so zooming changes
    // only the transform applied below.
    const auto& lines = contour_cache(g, interval);
    QPen pen(qcolour(i, "contour_colour", QColor(0, 0, 0, 150)));
    pen.setWidthF(std::max(0.6, 0.8 * f.scale));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (const auto& l : *lines) {
        QPolygonF poly;
        poly.reserve(static_cast<int>(l.x.size()));
        for (size_t k = 0; k < l.x.size(); ++k) poly << f.t.to_pixel(l.x[k], l.y[k]);
        if (f.clip.intersects(poly.boundingRect())) p.drawPolyline(poly);
    }
}

void draw_layer(QPainter& p, const Item& i, const Frame& f) {
    const std::string& name = i.get("grid");
    if (name.empty()) throw MapError("a layer names no grid");
    const auto g = GridStore::get(name);
    const LayerStyle style = layer_style(i);
    const QImage nodes = layer_image(g, style);
    // The clip is rounded outwards to whole pixels and then cut to the device, so only pixels that
    // can be seen are resampled.
    const QRect target = f.clip.toAlignedRect().intersected(
        p.device() ? QRect(0, 0, p.device()->width(), p.device()->height()) : QRect());
    if (!target.isEmpty()) p.drawImage(target.topLeft(), resample(nodes, *g, f.t, target));
    // Contours come after the image so that they lie on top of it.
    if (style.contour > 0) draw_contours(p, i, g, f, style.contour);
}

void draw_item(QPainter& p, const Item& i, const Frame& f) {
    // Painter settings carry over from one item to the next within a view, so each kind sets the
    // pen and brush it draws with.
    const std::string& k = i.kind;
    if (k == "layer")
        draw_layer(p, i, f);
    else if (k == "symbol")
        draw_symbols(p, i, f);
    else if (k == "line" || k == "polygon") {
        p.setPen(pen(i, f, Qt::black, 1));
        p.setBrush(k == "polygon" ? QBrush(qcolour(i, "fill", Qt::transparent))
                                  : QBrush(Qt::NoBrush));
        if (k == "line")
            p.drawPolyline(polygon(i, f));
        else
            p.drawPolygon(polygon(i, f));
    } else if (k == "text")
        draw_text(p, i, f);
    else if (k == "cells")
        draw_cells(p, i, f);
    else if (k == "colour_bar")
        draw_colour_bar(p, i, f);
    else if (k == "scale")
        draw_scale(p, i, f);
    else if (k == "north")
        draw_north(p, i, f);
    else if (k == "frame") {
        p.setPen(pen(i, f, Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the outline from being cut in half by the clip.
        p.drawRect(f.clip.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // Kinds of a later version are kept in the file and not drawn.
}

Region base_rect(const View& v) {
    return v.place.set ? Region{v.place.base[0], v.place.base[1], v.place.base[2], v.place.base[3]}
                       : Region{-1e300, 1e300, -1e300, 1e300};
}

}  // namespace

// Data y grows upwards and pixel y downwards, so the vertical factor is negative and y1 lands on
// the top edge. For y from 0 to 100 over 200 pixels from 0, sy is -2 and ty 200: 100 maps to 0 and
// 0 to 200. Neither extent of the data may be zero.
Transform Transform::between(const Region& data, const QRectF& pixels) {
    Transform t;
    t.sx = pixels.width() / (data.x1 - data.x0);
    t.tx = pixels.left() - t.sx * data.x0;
    t.sy = -pixels.height() / (data.y1 - data.y0);
    t.ty = pixels.top() - t.sy * data.y1;
    return t;
}

Transform view_transform(const View& view, const Region& area, const QRect& pixels) {
    const Transform page = Transform::between(area, QRectF(pixels));
    if (!view.place.set) return page;
    // data -> base (per axis), then base -> pixels.
    const double* b = view.place.base;
    const double* d = view.place.data;
    // Base units per data unit: data 1000 to 1400 on base 0 to 200 gives 0.5, so x = 1200 lies at
    // base 100. The lines below fold this step and the page transform into one factor and one
    // offset per axis.
    const double kx = (b[1] - b[0]) / (d[1] - d[0]), ky = (b[3] - b[2]) / (d[3] - d[2]);
    Transform t;
    t.sx = page.sx * kx;
    t.tx = page.sx * (b[0] - kx * d[0]) + page.tx;
    t.sy = page.sy * ky;
    t.ty = page.sy * (b[2] - ky * d[2]) + page.ty;
    return t;
}

QRectF view_pixels(const View& view, const Region& area, const QRect& pixels) {
    if (!view.place.set) return QRectF(pixels);
    const Transform page = Transform::between(area, QRectF(pixels));
    const Region r = base_rect(view);
    // With y up, the upper-left pixel corner comes from x0 and y1. A view outside the area ends up
    // with an empty rectangle, which render skips.
    return QRectF(page.to_pixel(r.x0, r.y1), page.to_pixel(r.x1, r.y0)).intersected(QRectF(pixels));
}

// Draws over what the image already holds, without clearing it. Views are drawn in map order, so
// later ones cover earlier ones where they overlap.
void render(const Map& map, QImage& image, const Region& area, const QRect& pixels) {
    if (!area.valid()) throw MapError("the area to render is empty");
    ensure_gui();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Taken from the width alone, so sizes follow the horizontal scale when `pixels` and `area`
    // differ in proportion.
    const double scale = pixels.width() / (area.x1 - area.x0);
    for (const auto& v : map.views()) {
        Frame f{view_transform(*v, area, pixels), view_pixels(*v, area, pixels), scale};
        if (f.clip.isEmpty()) continue;
        // The painter's state is restored on every path, a failing item included.
        struct Saved {
            QPainter& p;
            explicit Saved(QPainter& q) : p(q) { p.save(); }
            ~Saved() { p.restore(); }
        } saved(p);
        p.setClipRect(f.clip);
        for (const auto& g : v->groups)
            for (const auto& i : g.items) draw_item(p, i, f);
    }
}

Region page_of(const Map& map) {
    // The reversed start lets the first placed view set all limits, which later ones widen: x
    // ranges 0 to 200 and 100 to 300 give 0 to 300. Without a placed view the page is the unit
    // square.
    Region r{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (const auto& v : map.views())
        if (v->place.set) {
            r.x0 = std::min(r.x0, v->place.base[0]);
            r.x1 = std::max(r.x1, v->place.base[1]);
            r.y0 = std::min(r.y0, v->place.base[2]);
            r.y1 = std::max(r.y1, v->place.base[3]);
        }
    return r.valid() ? r : Region{0, 1, 0, 1};
}

void save_png(const QImage& image, const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path target(file);
    // The image is written beside its target, so that the rename stays in one directory and an
    // existing file is replaced only by a complete one.
    const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".tmp");
    // The format is named because the ".tmp" ending would not tell Qt which to use.
    if (!image.save(QString::fromStdString(tmp.string()), "PNG"))
        throw MapError("cannot write the image " + file);
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        // A failed rename leaves no temporary file behind where it can be removed; the error is
        // reported either way.
        fs::remove(tmp, ec);
        throw MapError("cannot write the image " + file);
    }
}

namespace {

// Null until installation has returned; messages arriving before that go to stderr.
QtMessageHandler g_previous_handler = nullptr;

// Qt's notes about the session (no runtime folder for a program without a desktop) are not the
// user's concern; everything else Qt says goes on as before.
void quiet_session_notes(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (message.startsWith("QStandardPaths: XDG_RUNTIME_DIR")) return;
    if (g_previous_handler)
        g_previous_handler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

void quiet_qt_session_notes() {
    // The static runs the installation once. A second one would store quiet_session_notes as its
    // own previous handler, and forwarding a message would then never end.
    static const bool installed = [] {
        g_previous_handler = qInstallMessageHandler(quiet_session_notes);
        return true;
    }();
    (void)installed;
}

void ensure_gui() {
    // Qt allows one application object per process, so one that the host program has already made
    // is used as it is.
    if (QCoreApplication::instance()) return;
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        // A variable that is set but empty counts as not set.
        return v && *v;
    };
    // Without a display, Qt's usual platform cannot start, so drawing goes to memory. A platform
    // the user has chosen is respected, and the variable must be set before the application is
    // constructed.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static.
    static int argc = 1;
    static char name[] = "vexo";
    static char* argv[] = {name, nullptr};
    // Installed before the application is made, so that notes given during its start are filtered
    // too.
    quiet_qt_session_notes();
    // A widgets application, so that dialogs of the same process can open later.
    static QApplication* app = new QApplication(argc, argv);  // lives as long as the process
    (void)app;
}

}  // namespace vexo::map
