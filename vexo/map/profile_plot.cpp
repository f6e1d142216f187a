/*
 * Plots one channel against distance as an image. The caller can build the distances with
 * distance_along; render_profile then finds the range of values, stops with a centred text if
 * there is none, and otherwise draws ticks, frame, curve and marker through two shared mappings
 * from data to pixels.
 */
#include "vexo/map/profile_plot.h"

#include "vexo/map/render.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vexo::map {
namespace {

// Tick step of 1, 2 or 5 times a power of ten giving about `n` ticks over `span`.
double tick_step(double span, int n) {
    // Span 87 with n = 4 gives raw 21.75 and e = 10; 10 and 20 are too small, so the step is 50.
    // The span must be above zero for the logarithm.
    const double raw = span / n, e = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * e >= raw) return m * e;
    return 10 * e;
}

int decimals(double step) {
    // A step of 0.5 gives 0.301, rounded up to 1 decimal; 20 gives a negative number, clamped to
    // 0. The 1e-9 keeps rounding error from adding a decimal to steps such as 0.01.
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
}

}  // namespace

std::vector<double> distance_along(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> d(x.size(), 0);
    double total = 0, px = NAN, py = NAN;
    for (size_t i = 0; i < x.size(); ++i) {
        if (!std::isnan(x[i]) && !std::isnan(y[i])) {
            // The distance is measured from the last complete position, so a gap is bridged by a
            // straight line: (0,0), NaN, (3,4) gives 0, 0, 5.
            if (!std::isnan(px)) total += std::hypot(x[i] - px, y[i] - py);
            px = x[i];
            py = y[i];
        }
        d[i] = total;
    }
    return d;
}

void render_profile(QImage& image, const Profile& p, const std::string& empty_text) {
    ensure_gui();
    image.fill(Qt::white);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing, true);
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    g.setFont(font);
    g.setPen(Qt::black);
    // These starting limits stay reversed when no value is defined, which the test below uses to
    // detect an empty profile.
    double lo = INFINITY, hi = -INFINITY;
    for (double v : p.value)
        if (!std::isnan(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    if (p.distance.empty() || lo > hi) {
        g.drawText(QRect(0, 0, image.width(), image.height()), Qt::AlignCenter,
                   QString::fromStdString(empty_text));
        return;
    }
    // A constant profile gets a range of 1, and the distance a tiny minimum extent, so that the
    // mappings never divide by zero.
    if (hi == lo) hi = lo + 1;
    const double d0 = p.distance.front(), d1 = std::max(p.distance.back(), d0 + 1e-9);
    // The margins hold the value labels on the left, the title above and the distance labels
    // below.
    const QRectF plot(60, 22, std::max(10, image.width() - 75), std::max(10, image.height() - 50));
    auto px = [&](double d) { return plot.left() + (d - d0) / (d1 - d0) * plot.width(); };
    auto py = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };
    g.drawText(QPointF(plot.left(), 15), QString::fromStdString(p.title));
    g.setPen(QColor(200, 200, 200));
    const double ys = tick_step(hi - lo, 4), xs = tick_step(d1 - d0, 8);
    g.setPen(QColor(120, 120, 120));
    // Ticks start at the first multiple of the step inside the range: lo = 3 with step 5 starts at
    // 5. The small slack keeps a last tick that summing has pushed just past hi.
    for (double v = std::ceil(lo / ys) * ys; v <= hi + ys * 1e-9; v += ys) {
        g.drawLine(QPointF(plot.left() - 4, py(v)), QPointF(plot.left(), py(v)));
        g.drawText(QRectF(0, py(v) - 8, plot.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v, 'f', decimals(ys)));
    }
    for (double d = std::ceil(d0 / xs) * xs; d <= d1 + xs * 1e-9; d += xs) {
        g.drawLine(QPointF(px(d), plot.bottom()), QPointF(px(d), plot.bottom() + 4));
        g.drawText(QRectF(px(d) - 30, plot.bottom() + 5, 60, 14), Qt::AlignHCenter | Qt::AlignTop,
                   QString::number(d, 'f', decimals(xs)));
    }
    g.drawRect(plot);
    if (!p.distance_units.empty())
        g.drawText(QRectF(plot.right() - 200, 4, 200, 14), Qt::AlignRight | Qt::AlignTop,
                   QString::fromStdString("distance along the line (" + p.distance_units + ")"));
    QPainterPath path;
    bool drawing = false;
    for (size_t i = 0; i < p.value.size() && i < p.distance.size(); ++i) {
        // A missing value lifts the pen, so the curve shows a gap there.
        if (std::isnan(p.value[i])) {
            drawing = false;
            continue;
        }
        const QPointF q(px(p.distance[i]), py(p.value[i]));
        if (drawing)
            path.lineTo(q);
        else
            path.moveTo(q);
        drawing = true;
    }
    g.setPen(QPen(QColor(20, 60, 160), 1.5));
    g.drawPath(path);
    // The default marker is the largest size_t, which fails this test and draws nothing.
    if (p.marker < p.distance.size()) {
        const double x = px(p.distance[p.marker]);
        g.setPen(QPen(QColor(200, 0, 0), 1, Qt::DashLine));
        g.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}

}  // namespace vexo::map
