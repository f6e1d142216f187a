// What the EM61 sensor kinds share: the forward-model call over one line and the options.
#pragma once

#include <memory>

#include "physics/coil_config.h"
#include "physics/em61_constants.h"
#include "tools/simulate/sensor_kind.h"

namespace vexo::sim {

// EM61-MK2 time gates: name and time after turn-off, milliseconds.
struct TimeGate {
    const char* name;
    double ms;
};
constexpr TimeGate kMK2Gates[4] = {{"1", 0.216}, {"2", 0.366}, {"3", 0.660}, {"4", 1.266}};

// Polarizabilities of `target` at time `ms`: b_k·exp(-(ms - first gate)/tau_k).
void DecayedPolarizabilities(const Target& target, double ms, double b[3]);

// Adds the EM61 response of `target` with polarizabilities b to line.data[channel1] (receiver 1,
// upper coil) and/or line.data[channel2] (receiver 2, lower coil); a channel index < 0 is skipped.
void AddEM61Response(const Config& config, const Target& target, const double b[3],
                     const STRUCT_EM61CONSTANTS& constants, const STRUCT_COILCONFIG& coils,
                     Line& line, int channel1, int channel2);

// A single-sensor coil configuration (nCoils 0).
std::unique_ptr<STRUCT_COILCONFIG> SingleSensorCoils();

// The coil-size option shared by the EM61 kinds.
KindOption CoilSizeOption();
int32_t CoilSize(const Config& config, const SensorKind& kind);

}  // namespace vexo::sim
