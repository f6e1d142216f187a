/*
 * Turns typed drawing parameters into items whose attributes are text, and reads colours and layer
 * styles back from that text. Numbers pass through number_text and colours through colour_text, so
 * each has one written form. The layer item leaves out settings at their neutral value and
 * layer_style puts the same defaults back, so the two must change together.
 */
#include "vexo/map/map_items.h"

#include <charconv>
#include <cstdio>

namespace vexo::map {

std::string number_text(double v) {
    char buf[40];
    // Without a precision, to_chars writes the shortest text that reads back exactly, whatever the
    // locale: 0.1 gives "0.1". The longest such text of a double has 24 characters, so the buffer
    // holds it.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, p);
}

std::string colour_text(Rgb c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

bool parse_colour(const std::string& text, Rgb& out) {
    if (text.size() != 7 || text[0] != '#') return false;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data() + 1, text.data() + 7, v, 16);
    // The end check refuses text where reading stops early, such as "#12g456" after two digits.
    if (ec != std::errc() || p != text.data() + 7) return false;
    // The casts keep the low byte of each shift: "#ff8000" gives 255, 128, 0.
    out = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return true;
}

Item layer_item(const std::string& grid, const LayerStyle& s) {
    Item i;
    i.kind = "layer";
    i.set("grid", grid).set("table", s.table).set("zoning", zoning_name(s.zoning));
    // NaN means the grid's own range, which is stored as an absent attribute.
    if (!std::isnan(s.lo)) i.set("lo", number_text(s.lo));
    if (!std::isnan(s.hi)) i.set("hi", number_text(s.hi));
    if (s.bright != 0) i.set("bright", number_text(s.bright));
    // The angles are written only with shading, so those of an unshaded layer read back as 315 and
    // 45.
    if (s.shade) {
        i.set("shade", "1").set("azimuth", number_text(s.azimuth));
        i.set("elevation", number_text(s.elevation));
    }
    if (s.contour > 0) i.set("contour", number_text(s.contour));
    return i;
}

LayerStyle layer_style(const Item& i) {
    LayerStyle s;
    if (!i.get("table").empty()) s.table = i.get("table");
    if (!i.get("zoning").empty()) s.zoning = parse_zoning(i.get("zoning"));
    s.lo = i.number("lo", NAN);
    s.hi = i.number("hi", NAN);
    s.bright = i.number("bright", 0);
    s.shade = i.number("shade", 0) != 0;
    s.azimuth = i.number("azimuth", 315);
    s.elevation = i.number("elevation", 45);
    s.contour = i.number("contour", 0);
    return s;
}

Item symbol_item(const std::vector<double>& xy, const std::string& shape, double size, Rgb colour,
                 const std::string& label, double text_size) {
    Item i;
    i.kind = "symbol";
    i.set("shape", shape).set("size", number_text(size)).set("colour", colour_text(colour));
    if (!label.empty()) i.set("label", label).set("text_size", number_text(text_size));
    i.xy = xy;
    return i;
}

Item line_item(const std::vector<double>& xy, Rgb colour, double width) {
    Item i;
    i.kind = "line";
    i.set("colour", colour_text(colour)).set("width", number_text(width));
    i.xy = xy;
    return i;
}

Item colour_bar_item(const std::string& table, const Zones& zones, double bright,
                     const std::string& units, double x, double y, double width, double height,
                     double text_size) {
    Item i;
    i.kind = "colour_bar";
    i.set("table", table).set("zoning", zoning_name(zones.kind()));
    i.set("lo", number_text(zones.lo())).set("hi", number_text(zones.hi()));
    if (!zones.breaks().empty()) {
        std::string b;
        // Breaks 1 and 2.5 become "1 2.5", the form the drawing of the bar splits at blanks.
        for (double v : zones.breaks()) b += (b.empty() ? "" : " ") + number_text(v);
        i.set("breaks", b);
    }
    if (bright != 0) i.set("bright", number_text(bright));
    if (!units.empty()) i.set("units", units);
    i.set("width", number_text(width)).set("height", number_text(height));
    i.set("text_size", number_text(text_size));
    i.xy = {x, y};
    return i;
}

}  // namespace vexo::map
