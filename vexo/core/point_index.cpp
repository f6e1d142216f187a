/*
 * Answers nearest-point queries by sorting point indices into square bins and searching outward
 * from the query's bin. The constructor builds the bins once; queries only read them, in square
 * rings of growing size, until no farther ring can hold a closer point. Coordinates are not
 * copied: the index keeps pointers to the caller's vectors, which must outlive it and stay
 * unchanged.
 */
#include "vexo/core/point_index.h"

#include <algorithm>

namespace vexo::grid {

PointIndex::PointIndex(const std::vector<double>& x, const std::vector<double>& y, double bin)
    : x_(&x), y_(&y) {
    const size_t n = std::min(x.size(), y.size());
    double x1 = -INFINITY, y1 = -INFINITY;
    x0_ = y0_ = INFINITY;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i)
        if (!std::isnan(x[i]) && !std::isnan(y[i])) {
            x0_ = std::min(x0_, x[i]);
            y0_ = std::min(y0_, y[i]);
            x1 = std::max(x1, x[i]);
            y1 = std::max(y1, y[i]);
            ++count;
        }
    if (count == 0) return;
    bin_ = bin > 0 && std::isfinite(bin) ? bin : 1;
    // Bounds the memory by the number of points, however small the requested bin: 100 points over
    // 1000 x 1000 with bin 1 allow 416 bins, so the bin doubles to 64.
    const double limit = 4.0 * static_cast<double>(count) + 16;
    while (((x1 - x0_) / bin_ + 1) * ((y1 - y0_) / bin_ + 1) > limit) bin_ *= 2;
    nx_ = static_cast<long>((x1 - x0_) / bin_) + 1;
    ny_ = static_cast<long>((y1 - y0_) / bin_) + 1;
    std::vector<uint32_t> binOf(n, UINT32_MAX);
    start_.assign(static_cast<size_t>(nx_ * ny_) + 1, 0);
    for (size_t i = 0; i < n; ++i)
        if (!std::isnan(x[i]) && !std::isnan(y[i])) {
            const long c = std::min(nx_ - 1, static_cast<long>((x[i] - x0_) / bin_));
            const long r = std::min(ny_ - 1, static_cast<long>((y[i] - y0_) / bin_));
            binOf[i] = static_cast<uint32_t>(r * nx_ + c);
            // Counted one slot ahead, so that the running sum leaves bin b's points at
            // order_[start_[b]] up to, not including, order_[start_[b + 1]].
            ++start_[binOf[i] + 1];
        }
    for (size_t b = 1; b < start_.size(); ++b) start_[b] += start_[b - 1];
    order_.resize(count);
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (size_t i = 0; i < n; ++i)
        if (binOf[i] != UINT32_MAX) order_[fill[binOf[i]]++] = static_cast<uint32_t>(i);
}

// Calls f for the points in bins exactly k rows or columns from (cc, rc). Rows between the top and
// bottom edges visit just their two end columns, 2k apart.
template <class F>
void PointIndex::ring(long cc, long rc, long k, F&& f) const {
    const long r0 = std::max(0L, rc - k), r1 = std::min(ny_ - 1, rc + k);
    for (long r = r0; r <= r1; ++r) {
        const bool edge_row = r == rc - k || r == rc + k;
        const long step = edge_row ? 1 : 2 * k;
        for (long c = cc - k; c <= cc + k; c += std::max(1L, step)) {
            if (c < 0 || c >= nx_) continue;
            const size_t b = static_cast<size_t>(r * nx_ + c);
            for (uint32_t p = start_[b]; p < start_[b + 1]; ++p) f(order_[p]);
        }
    }
}

// A point exactly at max_distance counts, and equal distances go to the lowest index. `accept` is
// asked only about points that would replace the best so far.
size_t PointIndex::nearest(double x, double y, double max_distance,
                           const std::function<bool(size_t)>& accept) const {
    if (order_.empty() || std::isnan(x) || std::isnan(y)) return npos;
    // The query's bin, clamped to the index so that points off the indexed area are still found.
    const long cc = std::clamp(static_cast<long>(std::floor((x - x0_) / bin_)), 0L, nx_ - 1);
    const long rc = std::clamp(static_cast<long>(std::floor((y - y0_) / bin_)), 0L, ny_ - 1);
    const double qx = x0_ + (static_cast<double>(cc) + 0.5) * bin_,
                 qy = y0_ + (static_cast<double>(rc) + 0.5) * bin_;
    // Distance from the query to the clamped bin's centre: rings are measured from there.
    const double offset = std::hypot(x - qx, y - qy);
    size_t best = npos;
    double best_d2 = max_distance * max_distance;
    const long rings = std::max(nx_, ny_);
    for (long k = 0; k <= rings; ++k) {
        // Points of ring k are at least (k - 0.5) bins from the bin centre.
        const double reach = (static_cast<double>(k) - 0.5) * bin_ - offset;
        // With bin 10, offset 4 and k = 3, reach is 21: a best within 21 ends the search. A
        // negative reach must not be squared, and equality continues because a tie may have a
        // lower index.
        if (reach > 0 && reach * reach > best_d2) break;
        ring(cc, rc, k, [&](uint32_t i) {
            const double dx = (*x_)[i] - x, dy = (*y_)[i] - y, d2 = dx * dx + dy * dy;
            if (d2 <= best_d2 && (d2 < best_d2 || i < best) && (!accept || accept(i))) {
                best = i;
                best_d2 = d2;
            }
        });
    }
    return best;
}

bool PointIndex::any_within(double x, double y, double radius) const {
    return nearest(x, y, radius) != npos;
}

}  // namespace vexo::grid
