// Synthetic total-field surveys over buried spheres, made with the inversion's own forward model,
// for the magnetometer fit's tests and benchmark.
//
// Survey frame: x east, y north, z up (sensor elevation), in database units; lengths in metres
// are database units times u. A sphere lies `depth` metres below z = 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "physics/magdipole.h"

struct MagSphere {
    double x = 0.0, y = 0.0;  // centre (m)
    double depth = 1.0;       // below z = 0 (m)
    double radius = 0.1;      // m
    double inc = 60.0;        // magnetisation: inclination (degrees, down positive)
    double azimuth = 0.0;     // and azimuth (degrees clockwise from north)
};

struct MagField {
    double inclination = 60.0;  // degrees, down positive
    double declination = 0.0;   // degrees east of north
    double strength = 50000.0;  // nT
};

struct MagGrid {
    double half = 5.0;     // readings cover [-half, half] m in x and y
    double spacing = 0.5;  // m
    double height = 0.3;   // sensor elevation (m)
    double u = 1.0;        // database units to metres
};

struct MagSurvey {
    std::vector<double> x, y, z, data;  // database units, nT
    int32_t size() const { return int32_t(data.size()); }
};

// Readings on a square grid: the sum of the spheres' anomalies computed with field strength
// `modelStrength` (the field's own strength when 0), plus `background` and Gaussian noise of
// `noise` nT.
inline MagSurvey MagSimulateMany(const std::vector<MagSphere>& spheres, const MagField& f,
                                 const MagGrid& g, double background, double noise = 0.0,
                                 uint32_t seed = 1, double modelStrength = 0.0) {
    MagSurvey out;
    const int32_t side = int32_t(std::lround(2.0 * g.half / g.spacing)) + 1;
    std::vector<double> xm, ym, zd;
    for (int32_t j = 0; j < side; ++j) {
        for (int32_t i = 0; i < side; ++i) {
            xm.push_back(-g.half + i * g.spacing);
            ym.push_back(-g.half + j * g.spacing);
            zd.push_back(-g.height);  // depth of the sensor below z = 0
        }
    }
    const int32_t n = int32_t(xm.size());
    std::vector<double> total(size_t(n), 0.0), anomaly(size_t(n), 0.0);
    const double F = modelStrength > 0.0 ? modelStrength : f.strength;
    for (const MagSphere& s : spheres) {
        int32_t status = 0;
        MagDipoleAnomaly(s.x, s.y, s.depth, s.radius, s.inc, 90.0 - s.azimuth, xm.data(), ym.data(),
                         zd.data(), float(F), float(f.inclination), float(90.0 - f.declination),
                         anomaly.data(), n, &status);
        for (int32_t k = 0; k < n; ++k) total[size_t(k)] += anomaly[size_t(k)];
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (int32_t k = 0; k < n; ++k) {
        out.x.push_back(xm[size_t(k)] / g.u);
        out.y.push_back(ym[size_t(k)] / g.u);
        out.z.push_back(g.height / g.u);
        out.data.push_back(background + total[size_t(k)] +
                           (noise > 0.0 ? noise * gauss(rng) : 0.0));
    }
    return out;
}

// One sphere.
inline MagSurvey MagSimulate(const MagSphere& s, const MagField& f, const MagGrid& g,
                             double background, double noise = 0.0, uint32_t seed = 1,
                             double modelStrength = 0.0) {
    return MagSimulateMany({s}, f, g, background, noise, seed, modelStrength);
}
