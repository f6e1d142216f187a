// Synthetic EM63 readings from the two-dipole decay model: the generator behind the tests, the
// benchmarks and the survey simulator's EM63 surveys.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "em63/body_model.h"

namespace em63 {

// Readings: positions (metres; z the coil plane's height above the ground) and G gate values per
// reading, reading after reading.
struct Survey {
    int gates = 0;
    std::vector<double> x, y, z, data;
    int size() const { return int(x.size()); }
};

// Gaussian noise with a standard deviation of relative * |value| + absolute (data units).
struct Noise {
    double relative = 0.0;
    double absolute = 0.0;
    uint32_t seed = 1;
};

// side x side readings evenly spaced over the square [cx - half, cx + half] x [cy - half, cy + half]
// at height `height`, with zero data.
Survey GridSurvey(double cx, double cy, double half, int side, double height, int gates);

// Adds the gate values of a target to the survey's data (targets superpose), at the gate times of
// GateTimes(survey.gates).
void AddTarget(const SensorGeometry& sensor, const Target& target, Survey* survey);

// Adds noise to every gate value.
void AddNoise(const Noise& noise, Survey* survey);

// Random bodies of two kinds, within 0.5 m of (0, 0) horizontally, 0.3-1.2 m deep, any axis:
//   Ordnance: thick-walled elongated bodies: K1 = 2-5 x K2, alpha 0.2-1 ms, b1 0.5-1 (b2 up to 0.3
//             more), Gamma1 8-25 ms (Gamma2 0.4-0.8 of it): strong, slowly decaying axial response.
//   Scrap:    thin flat pieces: K1 = 0.3-0.7 x K2, alpha 0.05-0.5 ms, b 1-1.6, Gamma 1-5 ms.
// K2 is 2000-20000 (log-uniform) for both.
enum class BodyKind { Ordnance, Scrap };
Target DrawTarget(BodyKind kind, std::mt19937& rng);

}  // namespace em63
