// Areas and intersections of polygon sets in Clipper's exact integer arithmetic.
//
// Clipper works on integer vertices. A frame maps the plane to integers: coordinates relative to
// the centre of the extent of every set involved, scaled by a power of two (exact in binary) so
// that the extent's half-width is at most 2^29 units. Within that range Clipper uses 64-bit
// products only, and site coordinates of any size (UTM metres, feet) keep the same relative
// precision.
#include "vexo/core/polygon.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>

namespace vexo::geo {
namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

constexpr double kHalfSpan = 536870912.0;  // 2^29

struct Extent {
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;

    void add(const Ring& r) {
        for (const Vertex& v : r) {
            x0 = std::min(x0, v.x);
            x1 = std::max(x1, v.x);
            y0 = std::min(y0, v.y);
            y1 = std::max(y1, v.y);
        }
    }
    void add(const PolygonSet& s) {
        for (const Polygon& p : s.polygons) {
            add(p.outer);
            for (const Ring& h : p.holes) add(h);
        }
    }
    bool empty() const { return x0 > x1; }
};

class Frame {
public:
    explicit Frame(const Extent& e) {
        if (e.empty()) return;
        ox_ = 0.5 * (e.x0 + e.x1);
        oy_ = 0.5 * (e.y0 + e.y1);
        double half = std::max(0.5 * (e.x1 - e.x0), 0.5 * (e.y1 - e.y0));
        if (!(half > 0)) return;
        scale_ = std::ldexp(1.0, static_cast<int>(std::floor(std::log2(kHalfSpan / half))));
        while (half * scale_ > kHalfSpan) scale_ *= 0.5;
    }

    IntPoint to_int(double x, double y) const {
        return IntPoint(static_cast<cInt>(std::llround((x - ox_) * scale_)),
                        static_cast<cInt>(std::llround((y - oy_) * scale_)));
    }
    Vertex to_plane(const IntPoint& p) const {
        return {ox_ + static_cast<double>(p.X) / scale_, oy_ + static_cast<double>(p.Y) / scale_};
    }
    Path path(const Ring& r) const {
        Path p;
        p.reserve(r.size());
        for (const Vertex& v : r) p.push_back(to_int(v.x, v.y));
        return p;
    }
    Ring ring(const Path& p) const {
        Ring r;
        r.reserve(p.size());
        for (const IntPoint& q : p) r.push_back(to_plane(q));
        return r;
    }
    double scale() const { return scale_; }

private:
    double ox_ = 0, oy_ = 0, scale_ = 1;
};

// The area of a set as non-overlapping paths (outer rings counter-clockwise, holes clockwise, as
// Clipper returns them), so that a point is inside when it lies inside an odd number of them.
Paths area_paths(const PolygonSet& set, const Frame& f) {
    Paths all;
    for (const Polygon& poly : set.polygons) {
        // Outer ring minus holes, each ring by the non-zero rule: every part a self-intersecting
        // ring winds around is covered, whatever the orientation.
        ClipperLib::Clipper c;
        c.AddPath(f.path(poly.outer), ClipperLib::ptSubject, true);
        for (const Ring& h : poly.holes) c.AddPath(f.path(h), ClipperLib::ptClip, true);
        Paths one;
        c.Execute(ClipperLib::ctDifference, one, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        all.insert(all.end(), one.begin(), one.end());
    }
    // Each polygon's paths wind once around its area; the union is where the sum is positive.
    ClipperLib::Clipper u;
    u.AddPaths(all, ClipperLib::ptSubject, true);
    Paths out;
    u.Execute(ClipperLib::ctUnion, out, ClipperLib::pftPositive, ClipperLib::pftPositive);
    return out;
}

Extent extent_of(const PolygonSet& a, const PolygonSet* b = nullptr) {
    Extent e;
    e.add(a);
    if (b) e.add(*b);
    return e;
}

// Outer nodes of a polygon tree become polygons with their holes; islands inside holes become
// polygons of their own.
void collect(const ClipperLib::PolyNode& outer, const Frame& f, PolygonSet& out) {
    Polygon p;
    p.outer = f.ring(outer.Contour);
    for (const ClipperLib::PolyNode* hole : outer.Childs) p.holes.push_back(f.ring(hole->Contour));
    out.polygons.push_back(std::move(p));
    for (const ClipperLib::PolyNode* hole : outer.Childs)
        for (const ClipperLib::PolyNode* island : hole->Childs) collect(*island, f, out);
}

}  // namespace

struct Region::Impl {
    Frame frame;
    Paths paths;
    IntPoint lo{0, 0}, hi{-1, -1};  // integer extent of the paths (empty when lo > hi)

    explicit Impl(const PolygonSet& set) : frame(extent_of(set)), paths(area_paths(set, frame)) {
        for (const Path& p : paths)
            for (const IntPoint& q : p) {
                if (lo.X > hi.X) lo = hi = q;
                lo.X = std::min(lo.X, q.X);
                lo.Y = std::min(lo.Y, q.Y);
                hi.X = std::max(hi.X, q.X);
                hi.Y = std::max(hi.Y, q.Y);
            }
    }
};

Region::Region(const PolygonSet& set) : impl_(std::make_unique<Impl>(set)) {}
Region::~Region() = default;

bool Region::contains(double x, double y) const {
    const Impl& r = *impl_;
    if (r.lo.X > r.hi.X || !valid_coordinate(x) || !valid_coordinate(y)) return false;
    // The extent test comes first so that only points near the set are converted to integers.
    const Vertex lo = r.frame.to_plane(r.lo), hi = r.frame.to_plane(r.hi);
    const double tol = 1.0 / r.frame.scale();
    if (x < lo.x - tol || x > hi.x + tol || y < lo.y - tol || y > hi.y + tol) return false;
    const IntPoint p = r.frame.to_int(x, y);
    bool inside = false;
    for (const Path& path : r.paths) {
        int k = ClipperLib::PointInPolygon(p, path);
        if (k < 0) return true;  // on an edge
        if (k > 0) inside = !inside;
    }
    return inside;
}

double Region::area() const {
    double sum = 0;
    for (const Path& p : impl_->paths) sum += ClipperLib::Area(p);
    const double s = impl_->frame.scale();
    return sum / (s * s);
}

PolygonSet intersect(const PolygonSet& a, const PolygonSet& b) {
    const Frame f(extent_of(a, &b));
    ClipperLib::Clipper c;
    c.AddPaths(area_paths(a, f), ClipperLib::ptSubject, true);
    c.AddPaths(area_paths(b, f), ClipperLib::ptClip, true);
    ClipperLib::PolyTree tree;
    c.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    PolygonSet out;
    for (const ClipperLib::PolyNode* outer : tree.Childs) collect(*outer, f, out);
    return out;
}

}  // namespace vexo::geo
