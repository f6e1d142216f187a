// The coil configuration of a towed EM61 array, as the forward model and the inversion take it.
#pragma once

#include <cstdint>

// At most 32 coils: the offset tables hold one entry per ordered pair of coils.
constexpr int32_t ODX_MAX_ARRAY_COILS = 32;
constexpr int32_t ODX_COIL_TABLE = ODX_MAX_ARRAY_COILS * ODX_MAX_ARRAY_COILS;

// Entry (c - 1)·nCoils + k of the offset tables is the centre of coil k (k from 0) relative to
// the centre of coil c (1-based: the coil number a reading carries), in metres, sensor frame (x, y
// along the sensor's axes, z up). With nCoils >= 1 every coil of the array transmits at once; with
// nCoils <= 0 (a single sensor) the only transmitter is the reading's own coil and the tables are
// not read.
struct STRUCT_COILCONFIG {
    int32_t nCoils;
    double offsetX[ODX_COIL_TABLE];
    double offsetY[ODX_COIL_TABLE];
    double offsetZ[ODX_COIL_TABLE];
};
