// A uniform bin index over scattered points for nearest-point and radius queries: the points of a
// site's lines, looked up under a cursor or around a grid node.
#pragma once

#include "host/host_base.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace vexo::grid {

class VEXO_API PointIndex {
public:
    static constexpr size_t npos = std::numeric_limits<size_t>::max();

    PointIndex() = default;
    // Indexes the points (x[i], y[i]) with a NaN coordinate left out. `bin` is the bin size in site
    // units (about the spacing of neighbouring points is best); it is enlarged when the points'
    // extent would need more bins than four per point.
    PointIndex(const std::vector<double>& x, const std::vector<double>& y, double bin);

    // Index of the point nearest (x, y) within `max_distance` among those `accept` takes (all
    // when empty); npos when there is none.
    size_t nearest(double x, double y,
                   double max_distance = std::numeric_limits<double>::infinity(),
                   const std::function<bool(size_t)>& accept = {}) const;
    // Whether any point lies within `radius` of (x, y).
    bool any_within(double x, double y, double radius) const;
    size_t size() const { return order_.size(); }

private:
    // Calls f(i) for the points of bins (c, r) with |c - cc| == ring or |r - rc| == ring.
    template <class F>
    void ring(long cc, long rc, long ring, F&& f) const;
    const std::vector<double>* x_ = nullptr;
    const std::vector<double>* y_ = nullptr;
    double x0_ = 0, y0_ = 0, bin_ = 1;
    long nx_ = 0, ny_ = 0;
    std::vector<uint32_t> start_;  // per bin, first entry in order_ (nx * ny + 1 entries)
    std::vector<uint32_t> order_;  // point indices by bin
};

}  // namespace vexo::grid
