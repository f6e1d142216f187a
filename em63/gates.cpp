/*
 * Builds the gate-time tables on first use and hands out pointers to them, which callers must not
 * free.
 */
#include "em63/gates.h"

#include <array>
#include <cmath>

namespace em63 {

namespace {

template <int G>
std::array<double, G> GeometricGates() {
    std::array<double, G> t{};
    const double ratio = kLastGateMs / kFirstGateMs;
    for (int g = 0; g < G; ++g) t[g] = kFirstGateMs * std::pow(ratio, double(g) / double(G - 1));
    // Pins the last centre to 25 ms exactly, whatever pow rounds to.
    t[G - 1] = kLastGateMs;
    return t;
}

}  // namespace

const double* GateTimes(int nGates) {
    static const std::array<double, 26> t26 = GeometricGates<26>();
    static const std::array<double, 27> t27 = GeometricGates<27>();
    if (nGates == 26) return t26.data();
    if (nGates == 27) return t27.data();
    return nullptr;
}

}  // namespace em63
