// The polygon sets behind h_ply (host/ply.h): their rings, their area in exact integer arithmetic
// over Clipper, the intersection of two sets, and the text of polygon files.
#pragma once

#include "host/host_base.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::geo {

struct Vertex {
    double x, y;
    bool operator==(const Vertex&) const = default;
};
using Ring = std::vector<Vertex>;

// An outer ring and its holes.
struct Polygon {
    Ring outer;
    std::vector<Ring> holes;
};

// The area is the union of the polygons (see host/ply.h).
struct PolygonSet {
    std::vector<Polygon> polygons;
};

// Coordinates a ring may hold: finite, not the dummy, magnitude at most this.
constexpr double kMaxCoordinate = 1e15;
inline bool valid_coordinate(double v) {
    return v == v && v != GS_R8DM && v >= -kMaxCoordinate && v <= kMaxCoordinate;
}

// The area of a set, prepared for many point tests.
class VEXO_API Region {
public:
    explicit Region(const PolygonSet& set);
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    // Inside or on the boundary.
    bool contains(double x, double y) const;
    // In squared coordinate units.
    double area() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The intersection of the areas of two sets, as polygons with holes. Throws std::bad_alloc.
VEXO_API PolygonSet intersect(const PolygonSet& a, const PolygonSet& b);

// Reads the text of a polygon file into `out`. False, with `error` saying which line is wrong and
// why ("line 4: ..."), when the text is not a polygon file; `out` is then unchanged.
VEXO_API bool parse_polygons(std::string_view text, PolygonSet& out, std::string& error);
// The text of a polygon file holding `set`; parse_polygons reads it back to the same set.
VEXO_API std::string format_polygons(const PolygonSet& set);

}  // namespace vexo::geo
