/*
 * Produces a layer's picture in two stages. layer_image() colours the nodes, one pixel each,
 * through the colour table, zones and optional relief, and keeps recent results; resample() then
 * picks from that image the node under each pixel of the view. contour_cache() keeps traced
 * contour lines in the same kind of small cache. In both caches the mutex covers only the lookup
 * and the insertion, so the slow work runs unlocked and two threads may do it twice.
 */
#include "vexo/map/layer_image.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>

namespace vexo::map {
namespace {

constexpr double kDegree = M_PI / 180;

// The entry shares ownership of the grid, so its address cannot be reused by another grid while
// the entry exists, and comparing pointers is enough to identify it.
struct Entry {
    std::shared_ptr<const grid::Grid> grid;
    std::string key;
    QImage image;
};

// The light's angles enter the key only when shading is on, so changing them on a flat layer still
// finds the cached image. A style field that affects the colours must be added here, or an
// outdated image would be returned.
std::string style_key(const LayerStyle& s) {
    return s.table + "|" + zoning_name(s.zoning) + "|" + number_text(s.lo) + "|" +
           number_text(s.hi) + "|" + number_text(s.bright) + "|" +
           (s.shade ? number_text(s.azimuth) + "/" + number_text(s.elevation) : "flat");
}

// Relief factor of every node: 1 on flat ground, brighter on slopes facing the light, darker on
// slopes facing away.
std::vector<float> relief(const grid::Grid& g, double azimuth, double elevation) {
    std::vector<float> gx(g.size(), 0), gy(g.size(), 0);
    std::vector<float> slopes;
    slopes.reserve(g.size() / 7 + 1);
    // Slope along one axis from the two neighbours, or from one neighbour and the node itself at
    // an edge: span is 2 inside and 1 at the border. A blank neighbour or a grid one node wide
    // gives 0, so blanks do not spread through the relief.
    auto diff = [&](int c, int r, int dc, int dr, double step) -> float {
        const int c0 = std::max(0, c - dc), c1 = std::min(dc ? g.nx - 1 : c, c + dc);
        const int r0 = std::max(0, r - dr), r1 = std::min(dr ? g.ny - 1 : r, r + dr);
        const float a = g.at(c0, r0), b = g.at(c1, r1);
        const int span = dc ? c1 - c0 : r1 - r0;
        if (span == 0 || std::isnan(a) || std::isnan(b)) return 0;
        return static_cast<float>((b - a) / (span * step));
    };
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) {
            const size_t k = static_cast<size_t>(r) * g.nx + c;
            gx[k] = diff(c, r, 1, 0, g.dx);
            gy[k] = diff(c, r, 0, 1, g.dy);
            // Every seventh node is enough to estimate the percentile and keeps the sample small.
            if (k % 7 == 0 && !std::isnan(g.z[k])) slopes.push_back(std::hypot(gx[k], gy[k]));
        }
    float p95 = 0;
    if (!slopes.empty()) {
        // The index stays below the size for any non-empty sample: 200 slopes give 190.
        // nth_element places that one value without a full sort.
        auto at = slopes.begin() + static_cast<long>(slopes.size() * 95 / 100);
        std::nth_element(slopes.begin(), at, slopes.end());
        p95 = *at;
    }
    // Scales heights so that the 95th percentile slope becomes tan 60, about 1.73: a p95 of 0.01
    // gives k = 173. A flat grid gets k = 0, and its normals point straight up.
    const double k = p95 > 0 ? std::tan(60 * kDegree) / p95 : 0;
    // The vector towards the light, with azimuth clockwise from the +y axis: azimuth 0 gives lx =
    // 0 and a positive ly.
    const double lx = std::sin(azimuth * kDegree) * std::cos(elevation * kDegree);
    const double ly = std::cos(azimuth * kDegree) * std::cos(elevation * kDegree);
    const double lz = std::sin(elevation * kDegree);
    std::vector<float> out(g.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const double nx = -k * gx[i], ny = -k * gy[i], n = std::sqrt(nx * nx + ny * ny + 1);
        const double lit = std::max(0.0, (nx * lx + ny * ly + lz) / n);
        // Dividing by lz makes level ground exactly 0.35 + 0.65 = 1, so shading leaves its colour
        // alone. Slopes turned away from the light stop at 0.35, and bright ones are capped at
        // 1.35.
        out[i] = static_cast<float>(std::clamp(0.35 + 0.65 * lit / lz, 0.35, 1.35));
    }
    return out;
}

QImage colour_nodes(const grid::Grid& g, const LayerStyle& s) {
    const ColourTable table = ColourTable::load(s.table);
    const Zones zones = Zones::for_grid(s.zoning, g, s.lo, s.hi);
    // 1024 colours along the zone fraction: a lookup instead of an interpolation per node.
    std::vector<QRgb> lut(1024);
    // Each slot takes the colour at its middle, hence the half: slot 0 stands for fractions from 0
    // to 1/1024.
    for (size_t k = 0; k < lut.size(); ++k) {
        const Rgb c = brighten(table.at((k + 0.5) / lut.size()), s.bright);
        lut[k] = qRgb(c.r, c.g, c.b);
    }
    const std::vector<float> light =
        s.shade ? relief(g, s.azimuth, s.elevation) : std::vector<float>{};
    QImage img(g.nx, g.ny, QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < g.ny; ++r) {
        // Grid rows run from south to north and image rows from the top down, so the row order is
        // reversed.
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(g.ny - 1 - r));
        for (int c = 0; c < g.nx; ++c) {
            const size_t k = static_cast<size_t>(r) * g.nx + c;
            const double f = zones.fraction(g.z[k]);
            if (std::isnan(f)) {
                row[c] = 0;
                continue;
            }
            // f = 1 would index slot 1024, so it is brought back to the last one.
            QRgb rgb = lut[std::min(lut.size() - 1, static_cast<size_t>(f * lut.size()))];
            if (!light.empty()) {
                // Factors above 1 can push a channel past 255, where it is cut off.
                auto lit = [&](int v) { return std::min(255, static_cast<int>(v * light[k])); };
                rgb = qRgb(lit(qRed(rgb)), lit(qGreen(rgb)), lit(qBlue(rgb)));
            }
            row[c] = rgb;
        }
    }
    return img;
}

template <class T>
struct Cache {
    std::mutex m;
    std::list<T> entries;  // most recent first
};

}  // namespace

QImage layer_image(const std::shared_ptr<const grid::Grid>& g, const LayerStyle& style) {
    static Cache<Entry> cache;
    const std::string key = style_key(style);
    {
        std::lock_guard<std::mutex> lock(cache.m);
        for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
            if (it->grid == g && it->key == key) {
                // Moves the entry to the front, so that the least recently used one is dropped
                // first; splice relinks it without copying, and `it` stays valid for the return.
                cache.entries.splice(cache.entries.begin(), cache.entries, it);
                return it->image;
            }
    }
    QImage img = colour_nodes(*g, style);
    std::lock_guard<std::mutex> lock(cache.m);
    cache.entries.push_front(Entry{g, key, img});
    if (cache.entries.size() > 4) cache.entries.pop_back();
    return img;
}

// x is converted without regard to y and the reverse, so this relies on a transform that does not
// rotate. It needs one conversion per column and per row instead of one per pixel.
QImage resample(const QImage& nodes, const grid::Grid& g, const Transform& t, const QRect& target) {
    QImage out(target.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(0);
    // Node column of every target column and node image row of every target row (-1: no cell).
    std::vector<int> cols(static_cast<size_t>(target.width())),
        rows(static_cast<size_t>(target.height()));
    for (int i = 0; i < target.width(); ++i) {
        const double x = t.to_data(target.left() + i + 0.5, 0).first;
        // Rounds to the nearest node: with x0 = 100 and dx = 10, x = 114 gives 1 and x = 115 gives
        // 2. The range is tested while c is still a double, so a huge value or NaN becomes -1 and
        // is not cast.
        const double c = std::floor((x - g.x0) / g.dx + 0.5);
        cols[static_cast<size_t>(i)] = c >= 0 && c < g.nx ? static_cast<int>(c) : -1;
    }
    for (int j = 0; j < target.height(); ++j) {
        const double y = t.to_data(0, target.top() + j + 0.5).second;
        const double r = std::floor((y - g.y0) / g.dy + 0.5);
        // Flipped to match the image from colour_nodes(): with ny = 50, grid row 0 is image row
        // 49.
        rows[static_cast<size_t>(j)] = r >= 0 && r < g.ny ? g.ny - 1 - static_cast<int>(r) : -1;
    }
    for (int j = 0; j < target.height(); ++j) {
        if (rows[static_cast<size_t>(j)] < 0) continue;
        const auto* src =
            reinterpret_cast<const QRgb*>(nodes.constScanLine(rows[static_cast<size_t>(j)]));
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(j));
        for (int i = 0; i < target.width(); ++i) {
            const int c = cols[static_cast<size_t>(i)];
            if (c >= 0) dst[i] = src[c];
        }
    }
    return out;
}

std::shared_ptr<const std::vector<grid::ContourLine>> contour_cache(
    const std::shared_ptr<const grid::Grid>& g, double interval) {
    struct Lines {
        std::shared_ptr<const grid::Grid> grid;
        double interval;
        std::shared_ptr<const std::vector<grid::ContourLine>> lines;
    };
    static Cache<Lines> cache;
    {
        std::lock_guard<std::mutex> lock(cache.m);
        // A hit does not move its entry here, so the lines traced longest ago are dropped first.
        // The interval must match exactly.
        for (const auto& e : cache.entries)
            if (e.grid == g && e.interval == interval) return e.lines;
    }
    auto lines =
        std::make_shared<const std::vector<grid::ContourLine>>(grid::contour_lines(*g, interval));
    std::lock_guard<std::mutex> lock(cache.m);
    cache.entries.push_front(Lines{g, interval, lines});
    if (cache.entries.size() > 4) cache.entries.pop_back();
    return lines;
}

}  // namespace vexo::map
