// Windows of the review scripts: a map file shown in a window of its own (reused by title, so a
// display refreshed shows in place), a polygon drawn by the analyst on a map, and a line of text
// asked of the user. Every call needs the program's Qt application (made offscreen when there is
// no display); on the offscreen platform windows are made but nobody sees them, so callers ask
// only in interactive runs with a display (have_display, vexo/guilib/script_gui.h).
#pragma once

#include "host/host_base.h"
#include "vexo/guilib/script_gui.h"

#include <string>
#include <utility>
#include <vector>

namespace vexo::gui {

// Renders map file `map` (every view's place, `width` x `height` pixels at most) into the window
// titled `title`, made or raised. False with `error` when the map cannot be read or drawn.
VEXO_API bool show_map_window(const std::string& map, const std::string& title, int width,
                              int height, std::string* error);
// Closes the map windows whose titles begin with `prefix` ("" every one); their number.
VEXO_API int close_map_windows(const std::string& prefix);
// Titles of the map windows open now.
VEXO_API std::vector<std::string> map_window_titles();

// The polygon the user draws on view `view` of map `map` (left clicks add vertices in the view's
// data units, Backspace takes the last one back, Enter or a double click ends, Escape or closing
// the window cancels). True with the vertices when at least three were drawn.
VEXO_API bool digitize_polygon(const std::string& map, const std::string& view,
                               const std::string& title,
                               std::vector<std::pair<double, double>>& vertices,
                               std::string* error);

// A line of text asked of the user with `prompt`, starting from `value`; false when cancelled.
VEXO_API bool ask_text(const std::string& title, const std::string& prompt, std::string& value);

}  // namespace vexo::gui
