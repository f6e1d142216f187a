#include "em63/anomaly.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace em63 {

namespace {
constexpr double kReadingFloor = 0.05;     // of the strongest reading's level
constexpr double kHorizontalMargin = 1.0;  // m
constexpr double kMinClearance = 0.05;     // m between the coil plane and the body's centre
constexpr double kMaxDepth = 5.0;          // m below the ground
}  // namespace

bool MakeEnvelope(const GateData& d, Envelope* e) {
    const size_t n = size_t(d.n), G = size_t(d.gates);
    e->tau.assign(G, 0.0);
    e->level.assign(n, 0.0);
    double tauMax = 0.0;
    for (size_t g = 0; g < G; ++g) {
        double s = 0.0;
        for (size_t i = 0; i < n; ++i) s += d.data[i * G + g] * d.data[i * G + g];
        e->tau[g] = std::sqrt(s / double(n));
        tauMax = std::max(tauMax, e->tau[g]);
    }
    if (!(tauMax > 0.0) || !std::isfinite(tauMax)) return false;
    for (double& t : e->tau) t = std::max(t, 1e-6 * tauMax);
    double levelMax = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (size_t g = 0; g < G; ++g) {
            const double r = d.data[i * G + g] / e->tau[g];
            s += r * r;
        }
        e->level[i] = std::sqrt(s / double(G));
        levelMax = std::max(levelMax, e->level[i]);
    }
    e->floor = kReadingFloor * levelMax;
    return true;
}

void AnomalyCentre(const GateData& d, const Envelope& e, double* cx, double* cy, double* sum) {
    const size_t n = size_t(d.n), G = size_t(d.gates);
    const double top = *std::max_element(e.level.begin(), e.level.end());
    double sw = 0.0, sx = 0.0, sy = 0.0;
    std::fill(sum, sum + G, 0.0);
    for (size_t i = 0; i < n; ++i) {
        if (e.level[i] < 0.5 * top) continue;
        const double w = e.level[i] * e.level[i];
        sw += w, sx += w * d.x[i], sy += w * d.y[i];
        for (size_t g = 0; g < G; ++g) sum[g] += d.data[i * G + g];
    }
    *cx = sx / sw;
    *cy = sy / sw;
}

Region SearchRegion(const GateData& d) {
    const double inf = std::numeric_limits<double>::infinity();
    Region r = {inf, -inf, inf, -inf, 0.0, kMaxDepth};
    double zMin = inf;
    for (int i = 0; i < d.n; ++i) {
        r.xMin = std::min(r.xMin, d.x[i]), r.xMax = std::max(r.xMax, d.x[i]);
        r.yMin = std::min(r.yMin, d.y[i]), r.yMax = std::max(r.yMax, d.y[i]);
        zMin = std::min(zMin, d.z[i]);
    }
    r.xMin -= kHorizontalMargin, r.xMax += kHorizontalMargin;
    r.yMin -= kHorizontalMargin, r.yMax += kHorizontalMargin;
    r.depthMin = std::max(0.0, kMinClearance - zMin);
    return r;
}

}  // namespace em63
