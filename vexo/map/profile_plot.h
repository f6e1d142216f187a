// A profile plot: one line's channel along the distance travelled on it, with a marker at one
// reading (the reading nearest the cursor in the viewer). Rendered into an image, apart from any
// widget.
#pragma once

#include "host/host_base.h"

#include <QImage>

#include <cstddef>
#include <string>
#include <vector>

namespace vexo::map {

struct Profile {
    std::string title;                        // "Line L3: Lower1 (mV)"
    std::string distance_units;               // "m"
    std::vector<double> distance;             // along the line from its first reading, site units
    std::vector<double> value;                // NaN where missing
    size_t marker = static_cast<size_t>(-1);  // reading to mark, or none
};

// Distance along a line's readings (NaN positions keep the distance reached).
VEXO_API std::vector<double> distance_along(const std::vector<double>& x,
                                            const std::vector<double>& y);

// Draws `p` over the whole of `image` (cleared to white first); an empty profile draws a hint.
VEXO_API void render_profile(QImage& image, const Profile& p, const std::string& empty_text);

}  // namespace vexo::map
