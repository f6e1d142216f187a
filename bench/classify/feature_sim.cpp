#include "feature_sim.h"

#include <algorithm>
#include <cmath>
#include <random>

FEATURE_SET SimulateFeatures(int32_t n, double ordnanceShare, uint32_t seed) {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    FEATURE_SET s;
    s.n = n;
    s.x.reserve(size_t(n) * FEATURE_SET::d);
    for (int32_t i = 0; i < n; ++i) {
        const bool ordnance = i == 0 || u(g) < ordnanceShare;
        double b1, b2, b3, decay;
        if (ordnance) {
            // Transverse polarizability of the family (log-normal), elongation 1.5 .. 5.
            b2 = std::pow(10.0, 0.3 + 0.3 * z(g));
            b1 = b2 * (1.5 + 3.5 * u(g));
            b3 = b2;
            decay = 0.6 + 0.15 * z(g);
        } else {
            // Irregular fragment: the axes drawn apart (some nearly symmetric), a wide range of
            // sizes, a faster decay on average.
            b1 = std::pow(10.0, 0.4 + 0.5 * z(g));
            b2 = b1 / (1.0 + 2.5 * u(g));
            b3 = b2 / (1.0 + 1.5 * u(g));
            decay = 0.45 + 0.18 * z(g);
        }
        // Fit noise: a few percent on each polarizability, re-sorted as a fit would report them.
        double b[3] = {b1 * (1.0 + 0.1 * z(g)), b2 * (1.0 + 0.1 * z(g)),
                       b3 * (1.0 + 0.1 * z(g))};
        for (double& v : b) v = std::max(v, 1e-3);
        std::sort(b, b + 3, [](double a, double c) { return a > c; });
        const double f[FEATURE_SET::d] = {std::log10(b[0]),        std::log10(b[1]),
                                          std::log10(b[2]),        std::log10(b[0] / b[1]),
                                          std::log10(b[1] / b[2]), decay};
        for (double v : f) s.x.push_back(v == 0.0 ? 1e-9 : v);
        s.y.push_back(ordnance ? 1 : -1);
    }
    return s;
}
