// Rendering a map into an image, apart from any widget: the map's views in order, each view's
// groups in order, each group's drawing items (map_items.h) in order, clipped to the view's place
// on the page.
//
// Frames: a view's data units (site units, y north) map linearly onto the view's place in the
// map's base units (the page, y up), and the rendered base area maps linearly onto the target
// rectangle of the image in pixels (x right, y down). Transform holds the composition for one
// view, and maps a mouse position back to data units.
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"
#include "vexo/map/map_file.h"

#include <QImage>
#include <QPointF>
#include <QRect>

#include <string>
#include <utility>

namespace vexo::map {

// px = sx * x + tx, py = sy * y + ty: data units to pixels (sy < 0 keeps north up).
struct VEXO_API Transform {
    double sx = 1, tx = 0, sy = -1, ty = 0;

    // The transform that maps the data rectangle `data` onto the pixel rectangle `pixels`
    // (its left edge at data.x0, its top edge at data.y1).
    static Transform between(const grid::Region& data, const QRectF& pixels);
    QPointF to_pixel(double x, double y) const { return {sx * x + tx, sy * y + ty}; }
    // Data position of a point in pixel coordinates (a continuous position: the centre of pixel
    // (i, j) is (i + 0.5, j + 0.5)).
    std::pair<double, double> to_data(double px, double py) const {
        return {(px - tx) / sx, (py - ty) / sy};
    }
    // Data position under the pixel (i, j), at its centre: what a mouse at (i, j) points at.
    std::pair<double, double> at_pixel(int i, int j) const { return to_data(i + 0.5, j + 0.5); }
    // Data units per pixel along x.
    double data_per_pixel() const { return 1 / sx; }
};

// The data-to-pixel transform of `view` when the map's base area `area` is rendered into
// `pixels`.
VEXO_API Transform view_transform(const View& view, const grid::Region& area, const QRect& pixels);
// The view's place in pixels (its clip rectangle) for the same rendering.
VEXO_API QRectF view_pixels(const View& view, const grid::Region& area, const QRect& pixels);

// Renders the base area `area` of `map` into the rectangle `pixels` of `image` (painted over what
// is there; the caller clears the image). Throws MapError (or GridError) for an item that cannot
// be drawn: a missing grid or colour table, a broken attribute.
VEXO_API void render(const Map& map, QImage& image, const grid::Region& area, const QRect& pixels);

// The base area covered by all views' places (the whole page), or (0, 1, 0, 1) for none.
VEXO_API grid::Region page_of(const Map& map);

// Writes `image` as a PNG, complete or not at all. Throws MapError naming the file.
VEXO_API void save_png(const QImage& image, const std::string& file);

// Keeps Qt's notes about the desktop session (no runtime folder when there is no desktop) off
// stderr; everything else Qt reports goes on as before. ensure_gui calls it.
VEXO_API void quiet_qt_session_notes();

// Makes sure a Qt application object exists for drawing text (fonts), creating one (a widgets
// application, so that dialogs can open in the same process) on the offscreen platform when the
// program has none and no display is set. Call from the main thread.
VEXO_API void ensure_gui();

}  // namespace vexo::map
