/*
 * Turns a target's polarizabilities into EM61 readings along one survey line. A caller decays the
 * polarizabilities to a gate time, then passes them with coil constants and a coil configuration
 * to the forward model, whose output is added to the line's channels. The coil size helpers
 * declare the shared option and check its value.
 */
#include "tools/simulate/em61_family.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "physics/em61_forward.h"

namespace vexo::sim {

void DecayedPolarizabilities(const Target& target, double ms, double b[3]) {
    // Each axis decays with its own tau, which must not be zero. With tau 0.5 at gate 3,
    // exp(-(0.660 - 0.216) / 0.5) leaves about 0.41 of b; at the first gate b is unchanged.
    for (int k = 0; k < 3; ++k)
        b[k] = target.b[k] * std::exp(-(ms - kMK2Gates[0].ms) / target.tau[k]);
}

void AddEM61Response(const Config& config, const Target& target, const double b[3],
                     const STRUCT_EM61CONSTANTS& k, const STRUCT_COILCONFIG& coils, Line& line,
                     int channel1, int channel2) {
    const size_t n = line.readings.size();
    std::vector<double> x(n), y(n), z(n), yaw(n), pitch(n), roll(n), out1(n), out2(n);
    std::vector<int32_t> coil(n);
    for (size_t i = 0; i < n; ++i) {
        const Reading& r = line.readings[i];
        x[i] = r.x;
        y[i] = r.y;
        z[i] = r.z;
        yaw[i] = ModelYaw(r.heading);
        pitch[i] = r.pitch;
        roll[i] = r.roll;
        coil[i] = r.coil;
    }
    // Bit 1 asks for receiver 1 and bit 2 for receiver 2, so both channels give 3.
    const int flags = (channel1 >= 0 ? 1 : 0) | (channel2 >= 0 ? 2 : 0);
    // Roll goes before pitch here, while emhalffit_xy is given pitch before roll; the pointer
    // types match, so the compiler catches no swap.
    em61half_xy_natural(int(n), x.data(), y.data(), z.data(), coil.data(), yaw.data(), roll.data(),
                        pitch.data(), target.x, target.y, target.depth, b[0], b[1], b[2],
                        target.theta, target.phi, target.psi, out1.data(), out2.data(), flags,
                        coils, k.txA, k.txB, k.r1A, k.r1B, k.r2A, k.r2B, k.current, k.gain1,
                        k.gain2, k.h1, k.h2);
    for (size_t i = 0; i < n; ++i) {
        // Adding rather than assigning lets several targets superpose; the channel must already
        // hold n values.
        if (channel1 >= 0) line.data[size_t(channel1)][i] += out1[i];
        if (channel2 >= 0) line.data[size_t(channel2)][i] += out2[i];
    }
}

std::unique_ptr<STRUCT_COILCONFIG> SingleSensorCoils() {
    auto c = std::make_unique<STRUCT_COILCONFIG>();
    std::memset(c.get(), 0, sizeof(STRUCT_COILCONFIG));
    return c;
}

KindOption CoilSizeOption() {
    return {"coilsize", "0", "coil size index: 0 \"1X1 m\", 1 \"0.5x1 m\", 2 \"1x0.5 m\""};
}

int32_t CoilSize(const Config& config, const SensorKind& kind) {
    const double v = OptionNumber(config, kind, "coilsize");
    // Testing before the cast matters: 1.5 is rejected here, but would otherwise truncate to 1.
    if (v != 0 && v != 1 && v != 2)
        throw std::invalid_argument("option coilsize of sensor kind " + kind.name() +
                                    " must be 0, 1 or 2");
    return int32_t(v);
}

}  // namespace vexo::sim
