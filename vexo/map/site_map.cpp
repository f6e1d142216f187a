/*
 * Builds a site map as a Map description and draws nothing itself. site_map starts from
 * site_frame, which places the data view and fits it with show_area, then puts the grid image and
 * the markers ahead of the decorations already there. The colour bar goes into a second view from
 * base_view. Order matters throughout: groups are drawn in sequence, and show_area reads the
 * place's base rectangle, so that must be set first.
 */
#include "vexo/map/site_map.h"

#include <algorithm>

namespace vexo::map {
namespace {

constexpr double kMargin = 10;     // around the data frame, base units
constexpr double kBarPanel = 110;  // right of the frame, for the colour bar

}  // namespace

void show_area(View& view, const grid::Region& area) {
    const double bw = view.place.base[1] - view.place.base[0];
    const double bh = view.place.base[3] - view.place.base[2];
    double w = area.x1 - area.x0, h = area.y1 - area.y0;
    const double cx = (area.x0 + area.x1) / 2, cy = (area.y0 + area.y1) / 2;
    // Only the side that is too short for the place grows, about the centre. A 100 x 100 area in a
    // place of 670 x 580 becomes about 115.5 x 100.
    if (w / h > bw / bh)
        h = w * bh / bw;
    else
        w = h * bw / bh;
    view.place.data[0] = cx - w / 2;
    view.place.data[1] = cx + w / 2;
    view.place.data[2] = cy - h / 2;
    view.place.data[3] = cy + h / 2;
    view.place.set = true;
}

grid::Region shown_area(const View& view) {
    return {view.place.data[0], view.place.data[1], view.place.data[2], view.place.data[3]};
}

Map site_frame(const grid::Region& extent, double width, double height, const std::string& xy_units,
               double right_panel) {
    Map m(nullptr, "", false);
    View& data = m.add(kDataView);
    data.place.base[0] = kMargin;
    // At least one unit of width and height remains on a small page, so the ratios in show_area
    // never divide by zero.
    data.place.base[1] = std::max(kMargin + 1, width - kMargin - right_panel);
    data.place.base[2] = kMargin;
    data.place.base[3] = std::max(kMargin + 1, height - kMargin);
    show_area(data, extent);
    Item frame, scale, north;
    frame.kind = "frame";
    frame.set("colour", "#808080");
    scale.kind = "scale";
    scale.set("corner", "bottom-left").set("units", xy_units);
    north.kind = "north";
    north.set("corner", "top-right").set("size", "30");
    data.groups.push_back(Group{"Decorations", {frame, scale, north}});
    return m;
}

View& base_view(Map& m, double width, double height) {
    // An existing view is returned as it stands, and width and height are then ignored.
    if (View* v = m.find(kBaseView)) return *v;
    View& base = m.add(kBaseView);
    base.place.set = true;
    base.place.base[0] = base.place.data[0] = 0;
    base.place.base[1] = base.place.data[1] = width;
    base.place.base[2] = base.place.data[2] = 0;
    base.place.base[3] = base.place.data[3] = height;
    return base;
}

Map site_map(const grid::Grid& g, const SiteMapOptions& o) {
    const double right = o.colour_bar ? kBarPanel : 0;
    Map m = site_frame(g.extent(), o.width, o.height, o.xy_units, right);
    View& data = *m.find(kDataView);
    data.grids.push_back(o.grid);
    // Image first, markers over it, the frame and decorations last.
    data.groups.insert(data.groups.begin(),
                       Group{"AGG_" + (o.channel.empty() ? std::string("grid") : o.channel),
                             {layer_item(o.grid, o.style)}});
    Group targets{kTargetsGroup, {}};
    for (const MapTarget& t : o.targets)
        targets.items.push_back(symbol_item({t.x, t.y}, "cross", 10, {0, 0, 0}, t.label, 11));
    // Index 1 lies between the image and the decorations. The group is added even without targets.
    data.groups.insert(data.groups.begin() + 1, std::move(targets));
    if (o.colour_bar) {
        View& base = base_view(m, o.width, o.height);
        const Zones zones = Zones::for_grid(o.style.zoning, g, o.style.lo, o.style.hi);
        // On an 800 x 600 page the bar is 320 high and starts at x 702, y 240, so it ends at 560,
        // 40 units below the page top.
        const double bar_height = std::min(320.0, o.height - 2 * kMargin - 50);
        const std::string title = o.channel + (o.units.empty() ? "" : " (" + o.units + ")");
        base.groups.push_back(Group{
            "Colour_Bar",
            {colour_bar_item(o.style.table, zones, o.style.bright, title, o.width - right + 12,
                             o.height - kMargin - 30 - bar_height, 20, bar_height, 11)}});
    }
    return m;
}

}  // namespace vexo::map
