// The map of a site: a gridded channel as a colour image in a data view placed on a page, with
// target markers and labels, a scale bar and a north arrow in the view's corners, and a colour bar
// with the channel's units beside it. Used by vexo view, vexo grid and vexo qc, and for the
// window of the desktop viewer, which zooms and pans by changing the data view's area.
//
// The page is measured in nominal pixels (base units): a page of 800 x 600 rendered into an image
// of 800 x 600 pixels draws text and markers at their nominal sizes.
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"
#include "vexo/map/map_file.h"
#include "vexo/map/map_items.h"

#include <string>
#include <vector>

namespace vexo::map {

struct MapTarget {
    double x = 0, y = 0;  // site units
    std::string label;
};

struct SiteMapOptions {
    std::string grid;  // name of the grid (held in the GridStore or a file)
    LayerStyle style;
    std::string channel;  // what the grid shows (colour bar title)
    std::string units;    // units of the values
    std::string xy_units = "m";
    double width = 800, height = 600;  // page, base units
    std::vector<MapTarget> targets;
    bool colour_bar = true;
};

// Names of the views and groups of a site map.
inline constexpr const char* kDataView = "*data";
inline constexpr const char* kBaseView = "*base";
inline constexpr const char* kTargetsGroup = "Targets";

// A site map of grid `g` (its extent fills the data view at equal scale in x and y).
VEXO_API Map site_map(const grid::Grid& g, const SiteMapOptions& options);
// A page with only the data view showing `extent` (frame, scale bar and north arrow), leaving
// `right_panel` base units at the right for a colour bar or a legend in the base view.
VEXO_API Map site_frame(const grid::Region& extent, double width, double height,
                        const std::string& xy_units, double right_panel);
// The base view of a page (base units are its data units), created when missing.
VEXO_API View& base_view(Map& map, double width, double height);

// Shows `area` of site units in `view`, widened in one direction so that x and y keep one scale
// in the view's place on the page.
VEXO_API void show_area(View& view, const grid::Region& area);
// The data area `view` shows.
VEXO_API grid::Region shown_area(const View& view);

}  // namespace vexo::map
