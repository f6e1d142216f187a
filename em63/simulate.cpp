/*
 * Builds synthetic surveys step by step: one function lays out a grid of readings with zero data,
 * another adds a body's forward response to it and can be called once per body, and a third
 * perturbs the sum. Noise belongs last, because its spread depends on the values already present.
 * Bodies are drawn from the caller's generator, while noise uses its own, seeded from the Noise
 * settings.
 */
#include "em63/simulate.h"

#include <cmath>
#include <random>

#include "em63/gates.h"

namespace em63 {

Survey GridSurvey(double cx, double cy, double half, int side, double height, int gates) {
    Survey s;
    s.gates = gates;
    // The side > 1 test avoids dividing by zero for a single reading. With half = 2 and side = 5
    // the step is 1, giving offsets -2 to 2.
    const double step = side > 1 ? 2.0 * half / (side - 1) : 0.0;
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            s.x.push_back(cx - half + c * step);
            s.y.push_back(cy - half + r * step);
            s.z.push_back(height);
        }
    }
    // A negative gate count would turn huge as size_t, so it counts as zero.
    s.data.assign(s.x.size() * size_t(gates > 0 ? gates : 0), 0.0);
    return s;
}

void AddTarget(const SensorGeometry& sensor, const Target& target, Survey* survey) {
    const double* t = GateTimes(survey->gates);
    if (!t) return;
    std::vector<double> v(survey->data.size());
    ForwardGates(sensor, target, survey->x.data(), survey->y.data(), survey->z.data(),
                 survey->size(), t, survey->gates, v.data());
    for (size_t i = 0; i < v.size(); ++i) survey->data[i] += v[i];
}

Target DrawTarget(BodyKind kind, std::mt19937& rng) {
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    Target t{};
    t.x = uni(-0.5, 0.5);
    t.y = uni(-0.5, 0.5);
    t.depth = uni(0.3, 1.2);
    t.dip = uni(0.0, 90.0);
    t.azimuth = uni(0.0, 360.0);
    const double k2 = 2000.0 * std::pow(10.0, uni(0.0, 1.0));
    if (kind == BodyKind::Ordnance) {
        t.axial = {k2 * uni(2.0, 5.0), uni(0.2, 1.0), uni(0.5, 1.0), uni(8.0, 25.0)};
        // Uses the axial beta and gamma, so the axial law must be drawn first.
        t.transverse = {k2, uni(0.2, 1.0), t.axial.beta + uni(0.0, 0.3), t.axial.gamma * uni(0.4, 0.8)};
    } else {
        t.axial = {k2 * uni(0.3, 0.7), uni(0.05, 0.5), uni(1.0, 1.6), uni(1.0, 5.0)};
        t.transverse = {k2, uni(0.05, 0.5), uni(1.0, 1.6), uni(1.0, 5.0)};
    }
    return t;
}

void AddNoise(const Noise& noise, Survey* survey) {
    std::mt19937 rng(noise.seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (double& v : survey->data) v += (noise.relative * std::fabs(v) + noise.absolute) * normal(rng);
}

}  // namespace em63
