// Polygon files come from analysts and other programs: the reader must refuse damaged text
// without crashing, what it accepts must survive a save and a reload, and the area, point tests
// and clipping must cope with any set it accepts (degenerate, self-intersecting, huge).
#include "vexo/core/polygon.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    vexo::geo::PolygonSet set;
    std::string err;
    if (!vexo::geo::parse_polygons(text, set, err)) return 0;
    const std::string saved = vexo::geo::format_polygons(set);
    vexo::geo::PolygonSet again;
    if (!vexo::geo::parse_polygons(saved, again, err) ||
        vexo::geo::format_polygons(again) != saved)
        std::abort();
    const vexo::geo::Region region(set);
    if (region.area() < -1e-6 * (1 + std::abs(region.area()))) std::abort();
    for (const auto& p : set.polygons)
        for (const auto& v : p.outer) (void)region.contains(v.x, v.y);
    (void)vexo::geo::intersect(set, again);
    return 0;
}
