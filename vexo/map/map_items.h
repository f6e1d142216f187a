// The drawing items of maps: their kinds, attributes and constructors.
//
// Positions ("at") are in the view's data units; sizes, widths and text heights are in the map's
// base units (the page), so that markers and text keep their size when a view's data area is
// zoomed. Colours are "#rrggbb", "#rrggbbaa" with an opacity, or "none".
//
// Kinds, their attributes, and their points:
// - layer: grid (file or held name), table (colour table), zoning (linear, equal, log), lo, hi
//   (range; default the grid's), bright (-1..1), shade (0/1), azimuth, elevation (illumination,
//   degrees), contour (interval), contour_colour. No points.
// - symbol: shape (cross, plus, circle, square, triangle, dot), size, colour, fill, width, label,
//   text_size (the label beside every point). One or more points.
// - line: colour, width. Two or more points. polygon: colour, fill, width. Three or more.
// - text: text, text_size, colour, align (left, centre, right). One point.
// - cells: cell (size in data units), fill, colour (outline): squares centred on the points.
// - colour_bar: table, zoning, lo, hi, breaks (equal-area values, blank separated), bright, width,
//   height (the bar), text_size, units, label_every. One point, the lower-left corner.
// - scale: corner (bottom-left, bottom-right, top-left, top-right), units, text_size. No points.
// - north: corner, size. frame: colour, width (the outline of the view's place). No points.
//
// A group whose items are layers is an aggregate: its layers are drawn in order, the last on top.
#pragma once

#include "vexo/map/colour_table.h"
#include "vexo/map/map_file.h"

#include <string>
#include <vector>

namespace vexo::map {

// Text of a number that reads back as the same double.
VEXO_API std::string number_text(double v);
// "#rrggbb" of a colour, and back ("none" and "" give `ok` false).
VEXO_API std::string colour_text(Rgb c);
VEXO_API bool parse_colour(const std::string& text, Rgb& out);

struct LayerStyle {
    std::string table = "rainbow";
    Zoning zoning = Zoning::Linear;
    double lo = NAN, hi = NAN;  // range; NaN: the grid's own
    double bright = 0;
    bool shade = false;
    double azimuth = 315, elevation = 45;  // degrees clockwise from north, above the horizon
    double contour = 0;                    // interval; 0 none
};
VEXO_API Item layer_item(const std::string& grid, const LayerStyle& style);
VEXO_API LayerStyle layer_style(const Item& layer);

VEXO_API Item symbol_item(const std::vector<double>& xy, const std::string& shape, double size,
                          Rgb colour, const std::string& label = "", double text_size = 0);
VEXO_API Item line_item(const std::vector<double>& xy, Rgb colour, double width);
// A colour bar for zones of a table, lower-left corner at (x, y) in base units.
VEXO_API Item colour_bar_item(const std::string& table, const Zones& zones, double bright,
                              const std::string& units, double x, double y, double width,
                              double height, double text_size);

}  // namespace vexo::map
