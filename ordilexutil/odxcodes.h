// The codes every layer of the module shares: the workspace group of its settings and the
// sensor-type codes stored in it (the entry frame, the processing library and the dialogs all
// read and write them).
#pragma once

#include <cstdint>

// Workspace group of every setting of the module.
#define ODX_GROUP "ORDILEX"

// Sensor-type codes ("SENSORTYPE" of an analysis instance).
constexpr int32_t ODX_SENSOR_UNSET = -1;
constexpr int32_t ODX_SENSOR_MAG = 0;
constexpr int32_t ODX_SENSOR_EM61 = 1;
constexpr int32_t ODX_SENSOR_EM61MK2 = 2;
constexpr int32_t ODX_SENSOR_EM63 = 3;
constexpr int32_t ODX_SENSOR_EM61MK2_M4 = 12;

constexpr int32_t ODX_KEY_SIZE = 256;       // key names are built in buffers of this size
