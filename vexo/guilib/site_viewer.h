// The desktop site viewer: a window with the colour map of a gridded channel, target markers,
// zoom (wheel, + and -) and pan (drag, arrow keys; Home or a double click shows the whole site),
// the cursor position in site units, and below the map the profile of the line nearest the
// cursor. The map is rendered by the host's map library into an image; the window only shows it.
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"
#include "vexo/core/site_data.h"
#include "vexo/map/site_map.h"

#include <memory>
#include <string>

namespace vexo::gui {

struct ViewerContent {
    std::shared_ptr<const grid::Grid> grid;
    map::SiteMapOptions map;    // grid (held name), style, channel, units, targets
    site::SiteData site;        // the lines, for profiles
    double line_spacing = NAN;  // site units
    std::string title;          // window title
};

struct ViewerOptions {
    int width = 800, height = 600;  // the map area at start, pixels
    bool print_cursor = false;      // print the map's geometry once shown and every cursor move
};

// The site map the viewer shows in an area of `width` x `height` pixels (the same map that
// `vexo view --png` writes).
VEXO_API map::Map viewer_map(const ViewerContent& content, int width, int height);

// Opens the window and runs until it is closed; needs a QApplication. Returns its exit code.
VEXO_API int run_viewer(const ViewerContent& content, const ViewerOptions& options);

// Text of a site position for the cursor readout, with the decimals that a step of `resolution`
// site units needs: "X 612301.25  Y 4812502.50 m".
VEXO_API std::string cursor_text(double x, double y, double resolution, const std::string& units);

}  // namespace vexo::gui
