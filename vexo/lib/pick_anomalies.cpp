#include "vexo/lib/pick_anomalies.h"

#include "vexo/core/point_index.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vexo::pick {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMadToSigma = 1.4826;  // MAD of Gaussian noise times this is its sigma
constexpr double kMaxCells = 64e6;      // background cells the extent may need

bool usable(const Points& p, size_t i) {
    return std::isfinite(p.x[i]) && std::isfinite(p.y[i]) && std::isfinite(p.v[i]);
}

void check_lengths(const Points& p) {
    if (p.x.size() != p.v.size() || p.y.size() != p.v.size())
        throw std::invalid_argument("the X, Y and value arrays differ in length");
}

// The cells of the background: a grid over the points' extent, with the points of each cell in
// one array in cell order.
class Cells {
public:
    Cells(const Points& p, double size) : size_(size) {
        double x1 = -INFINITY, y1 = -INFINITY;
        for (size_t i = 0; i < p.size(); ++i)
            if (usable(p, i)) {
                x0_ = std::min(x0_, p.x[i]), x1 = std::max(x1, p.x[i]);
                y0_ = std::min(y0_, p.y[i]), y1 = std::max(y1, p.y[i]);
            }
        if (!(x1 >= x0_)) return;
        const double nx = std::floor((x1 - x0_) / size) + 1, ny = std::floor((y1 - y0_) / size) + 1;
        if (nx * ny > kMaxCells)
            throw std::invalid_argument("a background window of " + std::to_string(3 * size) +
                                        " needs too many cells over the site's extent; choose a "
                                        "larger window");
        nx_ = static_cast<long>(nx), ny_ = static_cast<long>(ny);
        start_.assign(static_cast<size_t>(nx_ * ny_) + 1, 0);
        std::vector<uint32_t> cell(p.size(), UINT32_MAX);
        for (size_t i = 0; i < p.size(); ++i)
            if (usable(p, i)) ++start_[(cell[i] = index(p.x[i], p.y[i])) + 1];
        std::partial_sum(start_.begin(), start_.end(), start_.begin());
        points_.resize(start_.back());
        std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
        for (size_t i = 0; i < p.size(); ++i)
            if (cell[i] != UINT32_MAX) points_[fill[cell[i]]++] = static_cast<uint32_t>(i);
    }

    long nx() const { return nx_; }
    long ny() const { return ny_; }
    size_t count() const { return static_cast<size_t>(nx_ * ny_); }
    // Column and row of a position as fractions of cells from the centre of cell (0, 0).
    double column(double x) const { return (x - x0_) / size_ - 0.5; }
    double row(double y) const { return (y - y0_) / size_ - 0.5; }

    // `out` = f(i) of the points i of the 3 x 3 cells around cell k, NaN results left out.
    template <class F>
    void gather(size_t k, std::vector<double>& out, F&& f) const {
        out.clear();
        const long c = static_cast<long>(k) % nx_, r = static_cast<long>(k) / nx_;
        for (long q = std::max(0L, r - 1); q <= std::min(ny_ - 1, r + 1); ++q) {
            const size_t a = static_cast<size_t>(q * nx_ + std::max(0L, c - 1));
            const size_t b = static_cast<size_t>(q * nx_ + std::min(nx_ - 1, c + 1));
            for (uint32_t j = start_[a]; j < start_[b + 1]; ++j) {
                const double v = f(points_[j]);
                if (!std::isnan(v)) out.push_back(v);
            }
        }
    }

    // The value at a point interpolated bilinearly between the centres of the cells around it
    // that have one (`at`, one value per cell; NaN none).
    double interpolate(const std::vector<double>& at, double x, double y) const {
        const double u = column(x), v = row(y);
        const long c0 = static_cast<long>(std::floor(u)), r0 = static_cast<long>(std::floor(v));
        const double fu = u - c0, fv = v - r0;
        double sum = 0, weight = 0;
        for (int dr = 0; dr < 2; ++dr)
            for (int dc = 0; dc < 2; ++dc) {
                const long c = std::clamp(c0 + dc, 0L, nx_ - 1),
                           r = std::clamp(r0 + dr, 0L, ny_ - 1);
                const double value = at[static_cast<size_t>(r * nx_ + c)];
                const double w = (dc ? fu : 1 - fu) * (dr ? fv : 1 - fv);
                if (std::isnan(value) || w <= 0) continue;
                sum += w * value;
                weight += w;
            }
        return weight > 0 ? sum / weight : kNaN;
    }

private:
    uint32_t index(double x, double y) const {
        const long c = std::min(nx_ - 1, static_cast<long>((x - x0_) / size_));
        const long r = std::min(ny_ - 1, static_cast<long>((y - y0_) / size_));
        return static_cast<uint32_t>(r * nx_ + c);
    }
    double size_, x0_ = INFINITY, y0_ = INFINITY;
    long nx_ = 0, ny_ = 0;
    std::vector<uint32_t> start_;   // first point of each cell (nx * ny + 1 entries)
    std::vector<uint32_t> points_;  // point indices in cell order
};

// The median of `v` (reordered); NaN for fewer than kMinWindowValues values.
double median_of(std::vector<double>& v) {
    if (v.size() < kMinWindowValues) return kNaN;
    const auto mid = v.begin() + static_cast<long>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Per cell, the median of f(i) over the points of its window (cells on threads: each reads the
// points and writes its own median).
template <class F>
std::vector<double> window_medians(const Cells& cells, F&& f) {
    std::vector<double> out(cells.count(), kNaN);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, cells.count()),
                      [&](const tbb::blocked_range<size_t>& range) {
                          std::vector<double> buffer;
                          for (size_t k = range.begin(); k < range.end(); ++k) {
                              cells.gather(k, buffer, f);
                              out[k] = median_of(buffer);
                          }
                      });
    return out;
}

// Solves the n x n system a x = b (row-major, both overwritten) by Gaussian elimination with
// partial pivoting; false when it is singular.
bool solve(std::vector<double>& a, std::vector<double>& b, int n) {
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
        if (!(std::fabs(a[pivot * n + c]) > 1e-12)) return false;
        for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[pivot * n + k]);
        std::swap(b[c], b[pivot]);
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    for (int c = n - 1; c >= 0; --c) {
        for (int k = c + 1; k < n; ++k) b[c] -= a[c * n + k] * b[k];
        b[c] /= a[c * n + c];
    }
    return true;
}

// The regional plane a + b (x - xc) + c (y - yc) under the values, fitted by least squares, then
// again without the values more than 3 spreads from the first plane (the anomalies). The moving
// median works on what the plane leaves, so that windows cut off at the site's edges follow a
// regional gradient as well as whole ones.
struct Plane {
    double xc = 0, yc = 0, a = 0, b = 0, c = 0;
    double at(double x, double y) const { return a + b * (x - xc) + c * (y - yc); }
};

Plane fit_plane(const Points& p, const Plane& centre, const std::vector<bool>& use) {
    std::vector<double> m(9, 0.0), r(3, 0.0);
    size_t n = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (!use[i]) continue;
        const double t[3] = {1, p.x[i] - centre.xc, p.y[i] - centre.yc};
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) m[j * 3 + k] += t[j] * t[k];
            r[j] += t[j] * p.v[i];
        }
        ++n;
    }
    Plane out = centre;
    if (n >= 3 && solve(m, r, 3)) out.a = r[0], out.b = r[1], out.c = r[2];
    return out;
}

Plane regional_plane(const Points& p) {
    Plane plane;
    std::vector<bool> use(p.size());
    size_t n = 0;
    for (size_t i = 0; i < p.size(); ++i)
        if ((use[i] = usable(p, i))) plane.xc += p.x[i], plane.yc += p.y[i], ++n;
    if (n == 0) return plane;
    plane.xc /= static_cast<double>(n), plane.yc /= static_cast<double>(n);
    plane = fit_plane(p, plane, use);
    std::vector<double> residual;
    for (size_t i = 0; i < p.size(); ++i)
        if (use[i]) residual.push_back(std::fabs(p.v[i] - plane.at(p.x[i], p.y[i])));
    const double limit = 3 * kMadToSigma * median_of(residual);
    if (!(limit > 0)) return plane;
    for (size_t i = 0; i < p.size(); ++i)
        use[i] = use[i] && std::fabs(p.v[i] - plane.at(p.x[i], p.y[i])) <= limit;
    return fit_plane(p, plane, use);
}

void check_settings(const Settings& s) {
    auto finite = [](double v) { return std::isfinite(v); };
    if (!(s.window > 0) || !finite(s.window))
        throw std::invalid_argument("the background window must be a positive length");
    if (!(s.min_separation > 0) || !finite(s.min_separation))
        throw std::invalid_argument("the minimum separation must be a positive length");
    if (!(s.sigmas >= 0) || !finite(s.sigmas))
        throw std::invalid_argument("the threshold must be a number of spreads >= 0");
    if (!(s.floor >= 0) || !finite(s.floor))
        throw std::invalid_argument("the least amplitude must be >= 0");
}

// Moves the peak to the top of the paraboloid fitted by least squares to the points within
// `radius` that reach half its amplitude, when the paraboloid has a top within that radius (the
// readings of a line alone do not fix the position across it: the peak then stays where it is).
void refine(Peak& peak, const Points& p, const std::vector<double>& amp,
            const grid::PointIndex& index, double radius) {
    const double x0 = p.x[peak.point], y0 = p.y[peak.point], half = amp[peak.point] / 2;
    constexpr int n = 6;  // 1, x, y, x^2, xy, y^2
    std::vector<double> a(n * n, 0.0), b(n, 0.0);
    int used = 0;
    // The accept function sees every point within the radius; taking none keeps the radius.
    index.nearest(x0, y0, radius, [&](size_t j) {
        if (!(amp[j] >= half)) return false;
        const double dx = p.x[j] - x0, dy = p.y[j] - y0;
        const double t[n] = {1, dx, dy, dx * dx, dx * dy, dy * dy};
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) a[r * n + c] += t[r] * t[c];
            b[r] += t[r] * amp[j];
        }
        ++used;
        return false;
    });
    if (used < 2 * n || !solve(a, b, n)) return;
    const double hxx = 2 * b[3], hxy = b[4], hyy = 2 * b[5], det = hxx * hyy - hxy * hxy;
    if (!(hxx < 0 && det > 0)) return;  // not a top
    const double vx = (-b[1] * hyy + b[2] * hxy) / det, vy = (-b[2] * hxx + b[1] * hxy) / det;
    if (std::hypot(vx, vy) <= radius) peak.x = x0 + vx, peak.y = y0 + vy;
}

// The picks accepted so far in buckets of the minimum separation, to find those near a point.
class PickBuckets {
public:
    explicit PickBuckets(double size) : size_(size) {}
    bool any_within(double x, double y) const {
        const int64_t c = cell(x), r = cell(y);
        for (int64_t dr = -1; dr <= 1; ++dr)
            for (int64_t dc = -1; dc <= 1; ++dc) {
                const auto it = buckets_.find(key(c + dc, r + dr));
                if (it == buckets_.end()) continue;
                for (const auto& [px, py] : it->second)
                    if (std::hypot(px - x, py - y) < size_) return true;
            }
        return false;
    }
    void add(double x, double y) { buckets_[key(cell(x), cell(y))].push_back({x, y}); }

private:
    int64_t cell(double v) const { return static_cast<int64_t>(std::floor(v / size_)); }
    static int64_t key(int64_t c, int64_t r) { return c * 2654435761LL ^ r; }
    double size_;
    std::unordered_map<int64_t, std::vector<std::pair<double, double>>> buckets_;
};

}  // namespace

Background local_background(const Points& p, double window) {
    check_lengths(p);
    if (!(window > 0) || !std::isfinite(window))
        throw std::invalid_argument("the background window must be a positive length");
    const Cells cells(p, window / 3);
    const Plane plane = regional_plane(p);
    std::vector<double> rest(p.size(), kNaN);  // the values less the plane
    for (size_t i = 0; i < p.size(); ++i)
        if (usable(p, i)) rest[i] = p.v[i] - plane.at(p.x[i], p.y[i]);
    Background b;
    b.median.assign(p.size(), kNaN);
    b.spread.assign(p.size(), kNaN);
    const std::vector<double> median = window_medians(cells, [&](size_t i) { return rest[i]; });
    std::vector<double> deviation(p.size(), kNaN);
    for (size_t i = 0; i < p.size(); ++i) {
        if (!usable(p, i)) continue;
        const double m = cells.interpolate(median, p.x[i], p.y[i]);
        b.median[i] = plane.at(p.x[i], p.y[i]) + m;
        deviation[i] = std::fabs(rest[i] - m);
    }
    // The deviations from the background rather than from the window's one median: what is left
    // of a regional trend across the window does not widen the spread.
    const std::vector<double> mad = window_medians(cells, [&](size_t i) { return deviation[i]; });
    for (size_t i = 0; i < p.size(); ++i)
        if (!std::isnan(b.median[i]))
            b.spread[i] = kMadToSigma * cells.interpolate(mad, p.x[i], p.y[i]);
    return b;
}

std::vector<Peak> find_peaks(const Points& p, const Settings& s,
                             const std::function<bool(double, double)>& inside) {
    check_lengths(p);
    check_settings(s);
    const Background bg = local_background(p, s.window);
    std::vector<double> amp(p.size(), kNaN), ix(p.size(), kNaN), iy(p.size(), kNaN);
    std::vector<size_t> candidates;
    for (size_t i = 0; i < p.size(); ++i) {
        if (std::isnan(bg.median[i])) continue;
        const double a = p.v[i] - bg.median[i];
        amp[i] = s.absolute ? std::fabs(a) : a;
        ix[i] = p.x[i], iy[i] = p.y[i];
        if (amp[i] > std::max(s.sigmas * bg.spread[i], s.floor)) candidates.push_back(i);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](size_t a, size_t b) { return amp[a] > amp[b]; });
    const grid::PointIndex index(ix, iy, s.min_separation / 4);
    PickBuckets accepted(s.min_separation);
    std::vector<Peak> peaks;
    for (size_t i : candidates) {
        const auto higher = [&](size_t j) {
            return amp[j] > amp[i] || (amp[j] == amp[i] && j < i);
        };
        if (index.nearest(p.x[i], p.y[i], s.min_separation / 2, higher) != grid::PointIndex::npos)
            continue;  // not a local maximum
        if (inside && !inside(p.x[i], p.y[i])) continue;
        if (accepted.any_within(p.x[i], p.y[i])) continue;  // a stronger pick is too near
        Peak k;
        k.x = p.x[i], k.y = p.y[i], k.value = p.v[i], k.point = i;
        k.background = bg.median[i], k.spread = bg.spread[i];
        k.threshold = std::max(s.sigmas * bg.spread[i], s.floor);
        accepted.add(k.x, k.y);
        refine(k, p, amp, index, s.min_separation);
        peaks.push_back(k);
    }
    return peaks;
}

Score score_picks(const std::vector<Peak>& peaks, const std::vector<double>& tx,
                  const std::vector<double>& ty, double radius) {
    struct Pair {
        double d;
        size_t target, pick;
    };
    std::vector<Pair> pairs;
    for (size_t t = 0; t < tx.size() && t < ty.size(); ++t)
        for (size_t k = 0; k < peaks.size(); ++k) {
            const double d = std::hypot(peaks[k].x - tx[t], peaks[k].y - ty[t]);
            if (d <= radius) pairs.push_back({d, t, k});
        }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.d < b.d; });
    std::vector<bool> target_used(tx.size()), pick_used(peaks.size());
    Score score;
    score.targets = std::min(tx.size(), ty.size());
    score.picks = peaks.size();
    for (const Pair& pr : pairs) {
        if (target_used[pr.target] || pick_used[pr.pick]) continue;
        target_used[pr.target] = pick_used[pr.pick] = true;
        ++score.found;
    }
    return score;
}

}  // namespace vexo::pick
