// The simulator's random numbers: the standard 64-bit Mersenne Twister (its output sequence is
// fixed by the C++ standard) with uniform and normal deviates formed here, so that a seed gives
// the same site with every standard library.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace vexo::sim {

class Random {
public:
    explicit Random(uint64_t seed) : engine_(seed) {}
    // Uniform in [0, 1).
    double uniform() { return double(engine_() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Standard normal (Box-Muller; one deviate per call).
    double normal() {
        const double u = 1.0 - uniform();  // (0, 1]
        const double v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
    double normal(double sd) { return sd == 0 ? 0.0 : sd * normal(); }

private:
    std::mt19937_64 engine_;
};

}  // namespace vexo::sim
