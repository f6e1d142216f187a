// Instrument constants of the EM61 family: the eleven numbers the forward model takes to describe
// the coils, chosen by the coil-size index of an analysis instance.
#pragma once

#include <cstdint>

// Coil-size index ("COILSIZE") and its labels.
constexpr int32_t ODX_COILSIZE_1X1 = 0;
constexpr int32_t ODX_COILSIZE_05X1 = 1;
constexpr int32_t ODX_COILSIZE_1X05 = 2;
constexpr int32_t ODX_NUM_COILSIZES = 3;
extern const char* const ODX_COILSIZE_LABELS[ODX_NUM_COILSIZES];  // "1X1 m", "0.5x1 m", "1x0.5 m"

// Receiver 1 is the upper coil (the "Upper channel"), receiver 2 the lower coil. Half-sizes are
// half the side lengths along the sensor frame's x and y axes, metres; heights are those of the
// receivers above the transmitter, metres. Current and gains are the instrument's calibration.
struct STRUCT_EM61CONSTANTS {
    double txA, txB;  // transmitter half-sizes
    double r1A, r1B;  // receiver 1 half-sizes
    double r2A, r2B;  // receiver 2 half-sizes
    double current;   // transmitter current
    double gain1;     // receiver 1 gain
    double gain2;     // receiver 2 gain
    double h1;        // receiver 1 height above the transmitter
    double h2;        // receiver 2 height above the transmitter
};

// Constants for coil-size index `coilSize`: the single-sensor table (towedArray false) or the
// towed-array table. An index other than 0, 1, 2 selects the 1x0.5 m coil for a single sensor and
// the 1X1 m array coil for an array.
const STRUCT_EM61CONSTANTS& EM61Constants(int32_t coilSize, bool towedArray);
