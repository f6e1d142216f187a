/*
 * Checks how well a survey covers its ground: spacing between lines, gaps, speed and stops along
 * them, readings off the site, and uncovered cells. check_survey flattens the positioned readings
 * into one list, builds a spatial index on it and runs the steps on a shared report. Their order
 * matters: line_spacing sets the median spacing and the limit that robust_site and coverage read,
 * and coverage also needs the site. Readings of one line stay adjacent in the flat list, and the
 * direction and spacing code finds neighbours on a line by stepping the index.
 */
#include "vexo/core/survey_qc.h"

#include "vexo/core/point_index.h"

#include <algorithm>
#include <numeric>

namespace vexo::site {
namespace {

using grid::PointIndex;

// Every reading with a position, flattened: coordinates, line and sample.
struct Flat {
    // Parallel arrays. `sample` is the index in the original line, counting readings without a
    // position, so a report can point back to the source.
    std::vector<double> x, y;
    std::vector<uint32_t> line, sample;
};

Flat flatten(const SiteData& site) {
    Flat f;
    for (size_t l = 0; l < site.lines.size(); ++l) {
        const Line& line = site.lines[l];
        for (size_t i = 0; i < line.size(); ++i)
            if (!std::isnan(line.x[i]) && !std::isnan(line.y[i])) {
                f.x.push_back(line.x[i]);
                f.y.push_back(line.y[i]);
                f.line.push_back(static_cast<uint32_t>(l));
                f.sample.push_back(static_cast<uint32_t>(i));
            }
    }
    return f;
}

// Works on its own copy, because nth_element reorders it. An even count gives the upper middle
// value, so 1, 2, 3, 4 yields 3; empty input gives NaN. Callers leave NaN out, as it would break
// the ordering.
double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    auto mid = v.begin() + static_cast<long>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    auto at =
        v.begin() + static_cast<long>(std::min(
                        v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size()))));
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

// A first bin size for the index: the spacing readings would have if spread evenly.
double even_spacing(const Flat& f) {
    const double inf = INFINITY;
    double x0 = inf, x1 = -inf, y0 = inf, y1 = -inf;
    for (size_t i = 0; i < f.x.size(); ++i) {
        x0 = std::min(x0, f.x[i]);
        x1 = std::max(x1, f.x[i]);
        y0 = std::min(y0, f.y[i]);
        y1 = std::max(y1, f.y[i]);
    }
    // Readings all on one axis-parallel line enclose no area; the floor keeps the bin size above
    // zero. An extent of 1000 by 400 with 4000 readings gives 10.
    const double area = std::max((x1 - x0) * (y1 - y0), 1e-12);
    return std::sqrt(area / static_cast<double>(std::max<size_t>(1, f.x.size())));
}

// Every k-th reading, so that about `want` are visited.
size_t stride_for(size_t n, size_t want) { return std::max<size_t>(1, (n + want - 1) / want); }

double spacing_of(const Flat& f, const PointIndex& index) {
    std::vector<double> d;
    // A median needs no more than a few thousand readings.
    const size_t step = stride_for(f.x.size(), 5000);
    for (size_t i = 0; i < f.x.size(); i += step) {
        const uint32_t own = f.line[i];
        // Readings of its own line are left out, or the answer would be the reading itself. The
        // distance still includes an offset along the line, which side_spacing removes.
        const size_t j =
            index.nearest(f.x[i], f.y[i], INFINITY, [&](size_t k) { return f.line[k] != own; });
        if (j != PointIndex::npos) d.push_back(std::hypot(f.x[j] - f.x[i], f.y[j] - f.y[i]));
    }
    return median(d);
}

// Direction of travel at flat reading i (unit vector), over the readings of its line within about
// `baseline` before and after it, so that position jitter does not turn it.
bool direction(const Flat& f, size_t i, double baseline, double& ux, double& uy) {
    // a and b walk outwards until they are at least `baseline` away, the line ends or 50 steps are
    // taken. With readings 1 apart and a baseline of 5 they stop 5 before and 5 after, and the
    // chord between them gives the direction.
    size_t a = i, b = i;
    for (int k = 0; k < 50 && a > 0 && f.line[a - 1] == f.line[i] &&
                    std::hypot(f.x[a] - f.x[i], f.y[a] - f.y[i]) < baseline;
         ++k)
        --a;
    for (int k = 0; k < 50 && b + 1 < f.x.size() && f.line[b + 1] == f.line[i] &&
                    std::hypot(f.x[b] - f.x[i], f.y[b] - f.y[i]) < baseline;
         ++k)
        ++b;
    const double dx = f.x[b] - f.x[a], dy = f.y[b] - f.y[a], n = std::hypot(dx, dy);
    if (!(n > 0)) return false;
    ux = dx / n;
    uy = dy / n;
    return true;
}

// Spacing to the nearest reading of another line on one side (+1 left, -1 right), NaN for none.
double side_spacing(const Flat& f, const PointIndex& index, size_t i, double ux, double uy,
                    int side, double reach) {
    const uint32_t own = f.line[i];
    const size_t j = index.nearest(f.x[i], f.y[i], reach, [&](size_t k) {
        if (f.line[k] == own) return false;
        const double vx = f.x[k] - f.x[i], vy = f.y[k] - f.y[i];
        // Cross and dot product with the heading split the offset into a sideways and a lengthwise
        // part. Heading (1, 0), an offset (3, 10) has across 10 and along 3 and counts as left;
        // (10, 3) is rejected as lying more ahead than beside.
        const double across = side * (ux * vy - uy * vx), along = std::fabs(ux * vx + uy * vy);
        return across > 0 && across >= along;
    });
    if (j == PointIndex::npos) return NAN;
    // Distance to the other line itself (its segments beside reading j), not to its nearest
    // reading, so that the sample spacing along it does not add to the line spacing.
    double d = std::hypot(f.x[j] - f.x[i], f.y[j] - f.y[i]);
    // For j = 0, j - 1 wraps round to the largest size_t, which the range test below drops.
    for (size_t k : {j - 1, j + 1}) {
        if (k >= f.x.size() || f.line[k] != f.line[j]) continue;
        const double sx = f.x[k] - f.x[j], sy = f.y[k] - f.y[j], len2 = sx * sx + sy * sy;
        if (!(len2 > 0)) continue;
        // t is the foot of the perpendicular on the segment, held to its ends. From (0, 0) with j
        // at (3, 10) and k at (-7, 10), t = 0.3 and the foot is (0, 10), so d falls from 10.44 to
        // 10.
        const double t =
            std::clamp(((f.x[i] - f.x[j]) * sx + (f.y[i] - f.y[j]) * sy) / len2, 0.0, 1.0);
        d = std::min(d, std::hypot(f.x[j] + t * sx - f.x[i], f.y[j] + t * sy - f.y[i]));
    }
    return d;
}

// Collects stretches of consecutive flagged visits of one line; a stretch shorter than
// `shortest` (a single reading over a limit through position jitter) is not kept.
class Stretches {
public:
    explicit Stretches(double shortest = 0) : shortest_(shortest) {}
    void visit(const std::string& line, double x, double y, bool flagged, double value) {
        // A run ends at an unflagged visit or at a change of line, so visits must arrive line by
        // line and in order.
        if (!flagged || (open_ && line != current_.line)) close();
        if (!flagged) return;
        if (!open_) {
            current_ = Stretch{line, x, y, x, y, value};
            open_ = true;
        }
        current_.x1 = x;
        current_.y1 = y;
        current_.value = std::max(current_.value, value);
    }
    std::vector<Stretch> done() {
        close();
        return std::move(list_);
    }

private:
    void close() {
        // Measured straight from the first to the last point of the run. With the default of 0
        // even a single reading is kept.
        if (open_ && std::hypot(current_.x1 - current_.x0, current_.y1 - current_.y0) >= shortest_)
            list_.push_back(current_);
        open_ = false;
    }
    double shortest_;
    Stretch current_;
    bool open_ = false;
    std::vector<Stretch> list_;
};

void line_spacing(const SiteData& site, const Flat& f, const PointIndex& index, const QcOptions& o,
                  QcReport& r) {
    // A first estimate from the nearest readings of other lines sets how far to look for the
    // lines beside each reading.
    const double first = spacing_of(f, index);
    // A limit above the usual spacing widens the search, or spacings beyond it would look like the
    // site's edge: with first = 20 and a limit of 100 the reach is 150, not 80.
    const double reach =
        std::max(4 * first, std::isnan(o.spacing_limit) ? 0 : 1.5 * o.spacing_limit);
    struct Visit {
        size_t reading;
        double side[2];  // left, right; NaN at the site's edge
    };
    std::vector<Visit> visits;
    std::vector<double> all;
    const size_t step = stride_for(f.x.size(), 200000);
    for (size_t i = 0; i < f.x.size(); i += step) {
        double ux, uy;
        if (!direction(f, i, first, ux, uy)) continue;
        Visit v{i,
                {side_spacing(f, index, i, ux, uy, 1, reach),
                 side_spacing(f, index, i, ux, uy, -1, reach)}};
        for (double d : v.side)
            if (!std::isnan(d)) all.push_back(d);
        visits.push_back(v);
    }
    r.median_spacing = median(all);
    r.largest_spacing = all.empty() ? NAN : *std::max_element(all.begin(), all.end());
    r.spacing_limit = std::isnan(o.spacing_limit) ? 1.5 * r.median_spacing : o.spacing_limit;
    // A hole in the coverage is reported when it runs along the line at least as far as the limit.
    for (int side = 0; side < 2; ++side) {
        // One pass per side, since a Stretches object follows one run at a time. A NaN side
        // compares false with the limit and so ends a run.
        Stretches s(r.spacing_limit);
        for (const Visit& v : visits)
            s.visit(site.lines[f.line[v.reading]].name, f.x[v.reading], f.y[v.reading],
                    v.side[side] > r.spacing_limit, v.side[side]);
        for (auto& w : s.done()) r.wide.push_back(w);
    }
}

void along_lines(const SiteData& site, const QcOptions& o, QcReport& r) {
    std::vector<double> steps, speeds;
    for (const Line& l : site.lines) {
        double px = NAN, py = NAN, pt = NAN;
        for (size_t i = 0; i < l.size(); ++i) {
            if (std::isnan(l.x[i]) || std::isnan(l.y[i])) continue;
            if (!std::isnan(px)) {
                const double d = std::hypot(l.x[i] - px, l.y[i] - py);
                steps.push_back(d);
                const double t = l.time.empty() ? NAN : l.time[i];
                // Time must move forward: equal or falling stamps would give an infinite or
                // negative speed.
                if (!std::isnan(t) && !std::isnan(pt) && t > pt) speeds.push_back(d / (t - pt));
            }
            px = l.x[i];
            py = l.y[i];
            pt = l.time.empty() ? NAN : l.time[i];
        }
    }
    r.median_step = median(steps);
    r.largest_step = steps.empty() ? NAN : *std::max_element(steps.begin(), steps.end());
    r.gap_limit = std::isnan(o.gap_limit) ? 4 * r.median_step : o.gap_limit;
    r.has_time = !speeds.empty();
    r.median_speed = median(speeds);
    r.largest_speed = speeds.empty() ? NAN : *std::max_element(speeds.begin(), speeds.end());
    r.speed_limit = o.speed_limit;
    // Second pass: gaps, stationary readings and fast stretches, now that the limits are known.
    for (const Line& l : site.lines) {
        Stretches fast;
        double px = NAN, py = NAN, pt = NAN;
        for (size_t i = 0; i < l.size(); ++i) {
            if (std::isnan(l.x[i]) || std::isnan(l.y[i])) continue;
            if (!std::isnan(px)) {
                const double d = std::hypot(l.x[i] - px, l.y[i] - py);
                if (d > r.gap_limit) r.gaps.push_back(Stretch{l.name, px, py, l.x[i], l.y[i], d});
                if (d < 0.01 * r.median_step) ++r.stationary;
                const double t = l.time.empty() ? NAN : l.time[i];
                // An unknown speed is NaN and fails the comparison, which ends a fast stretch.
                const double v = !std::isnan(t) && !std::isnan(pt) && t > pt ? d / (t - pt) : NAN;
                fast.visit(l.name, l.x[i], l.y[i], v > r.speed_limit, v);
            }
            px = l.x[i];
            py = l.y[i];
            pt = l.time.empty() ? NAN : l.time[i];
        }
        for (auto& s : fast.done()) r.fast.push_back(s);
    }
}

grid::Region robust_site(const Flat& f, double spacing) {
    // Dropping 0.5 % at both ends keeps stray positions from stretching the site; the margin of
    // five spacings makes room again for readings trimmed at the true edge.
    const double w = 5 * (std::isnan(spacing) ? 0 : spacing);
    return {percentile(f.x, 0.005) - w, percentile(f.x, 0.995) + w, percentile(f.y, 0.005) - w,
            percentile(f.y, 0.995) + w};
}

void coverage(const Flat& f, const PointIndex& index, const QcOptions& o, QcReport& r) {
    std::vector<double> hx, hy;
    for (size_t i = 0; i < f.x.size(); ++i)
        if (r.site.contains(f.x[i], f.y[i])) {
            hx.push_back(f.x[i]);
            hy.push_back(f.y[i]);
        }
    r.hull = convex_hull(hx, hy);
    // Midway between lines exactly at the limit, a point is this far from both, so wider gaps
    // leave uncovered cells.
    r.radius = r.spacing_limit / 2;
    r.bin = std::isnan(o.bin) ? r.median_spacing / 2 : o.bin;
    // The hull holds x, y pairs, so 6 numbers are three corners. The negated test also catches a
    // NaN bin; either way the cell counts keep their initial values.
    if (!(r.bin > 0) || r.hull.size() < 6) return;
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (size_t k = 0; k < r.hull.size(); k += 2) {
        x0 = std::min(x0, r.hull[k]);
        x1 = std::max(x1, r.hull[k]);
        y0 = std::min(y0, r.hull[k + 1]);
        y1 = std::max(y1, r.hull[k + 1]);
    }
    // At most about four million cells: a larger bin for larger sites.
    while ((x1 - x0) / r.bin * (y1 - y0) / r.bin > 4e6) r.bin *= 2;
    // Rounded up so the far edge is included: an extent from 0 to 10 with bin 4 makes 3 cells,
    // with centres at 2, 6 and 10.
    const long nx = static_cast<long>(std::ceil((x1 - x0) / r.bin)),
               ny = static_cast<long>(std::ceil((y1 - y0) / r.bin));
    for (long j = 0; j < ny; ++j)
        for (long i = 0; i < nx; ++i) {
            const double cx = x0 + (static_cast<double>(i) + 0.5) * r.bin,
                         cy = y0 + (static_cast<double>(j) + 0.5) * r.bin;
            if (!inside_hull(r.hull, cx, cy)) continue;
            ++r.cells;
            if (index.any_within(cx, cy, r.radius))
                ++r.covered;
            else {
                r.uncovered.push_back(cx);
                r.uncovered.push_back(cy);
            }
        }
}

}  // namespace

double median_line_spacing(const SiteData& site) {
    const Flat f = flatten(site);
    const PointIndex index(f.x, f.y, even_spacing(f));
    return spacing_of(f, index);
}

QcReport check_survey(const SiteData& site, const QcOptions& o) {
    QcReport r;
    const Flat f = flatten(site);
    r.readings = site.samples();
    r.without_position = r.readings - f.x.size();
    // Counts the lines that have at least one positioned reading; with fewer than two there is no
    // spacing to measure.
    std::vector<bool> seen(site.lines.size(), false);
    for (uint32_t l : f.line) seen[l] = true;
    r.lines = static_cast<size_t>(std::count(seen.begin(), seen.end(), true));
    if (r.lines < 2)
        throw SiteError(site.file + ": the checks need at least two lines with positions");
    const PointIndex index(f.x, f.y, even_spacing(f));
    line_spacing(site, f, index, o, r);
    along_lines(site, o, r);
    r.site = o.site.valid() ? o.site : robust_site(f, r.median_spacing);
    for (size_t i = 0; i < f.x.size(); ++i)
        if (!r.site.contains(f.x[i], f.y[i]))
            r.outside.push_back(Reading{site.lines[f.line[i]].name, f.sample[i], f.x[i], f.y[i]});
    coverage(f, index, o, r);
    return r;
}

// Monotone chain: with points sorted by x, then y, it builds the lower and the upper chain and
// drops points that make no left turn. The result runs counterclockwise as x, y pairs, the order
// inside_hull needs.
std::vector<double> convex_hull(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<size_t> idx(std::min(x.size(), y.size()));
    std::iota(idx.begin(), idx.end(), 0);
    std::sort(idx.begin(), idx.end(),
              [&](size_t a, size_t b) { return x[a] < x[b] || (x[a] == x[b] && y[a] < y[b]); });
    auto cross = [&](size_t o, size_t a, size_t b) {
        return (x[a] - x[o]) * (y[b] - y[o]) - (y[a] - y[o]) * (x[b] - x[o]);
    };
    std::vector<size_t> h(2 * idx.size() + 1);
    size_t k = 0;
    for (size_t i : idx) {  // lower hull
        while (k >= 2 && cross(h[k - 2], h[k - 1], i) <= 0) --k;
        h[k++] = i;
    }
    // Starts from the second-last point, as the last one already ends the lower chain. t keeps the
    // removal loop from eating into that chain.
    for (size_t n = idx.size(), t = k + 1; n-- > 1;) {  // upper hull
        const size_t i = idx[n - 1];
        while (k >= t && cross(h[k - 2], h[k - 1], i) <= 0) --k;
        h[k++] = i;
    }
    std::vector<double> out;
    // The upper chain ends on the starting point again, so the last entry is left out.
    for (size_t i = 0; i + 1 < k; ++i) {
        out.push_back(x[h[i]]);
        out.push_back(y[h[i]]);
    }
    return out;
}

bool inside_hull(const std::vector<double>& hull, double x, double y) {
    const size_t n = hull.size() / 2;
    if (n < 3) return false;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        const double c = (hull[2 * j] - hull[2 * i]) * (y - hull[2 * i + 1]) -
                         (hull[2 * j + 1] - hull[2 * i + 1]) * (x - hull[2 * i]);
        // To the right of an edge of a counterclockwise hull means outside; c = 0, on the edge,
        // counts as inside.
        if (c < 0) return false;
    }
    return true;
}

}  // namespace vexo::site
