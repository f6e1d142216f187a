// What the fits of an EM61-family cluster share: their arguments, and the groups of sensor
// channels fitted together, in the order they are fitted, with where each group's data, models
// and records lie. The peeling of overlapping targets (odxoverlap_em.h) and their joint
// refinement (odxrefine_em.h) use them.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_base.h"
#include "ordilexutil/fit_record.h"
#include "physics/coil_config.h"

// The arguments of a cluster fit (odxoverlap_em.h describes them).
struct ODX_EMCLUSTERINPUT {
    const char* name;  // the routine, for errors and memory tags
    h_ap ap;
    int32_t n, stride, B;
    const double *x, *y, *z, *data, *attitude;
    double* models;
    const std::wstring* names;
    const uint8_t* blockMap;
    int16_t mask;
    int32_t coilSize, sensorType, T;
    STRUCT_FITRECORD* records;
    int32_t nCoils;
    int32_t* unused;
    const int32_t* coil;              // towed array only
    const STRUCT_COILCONFIG* config;  // towed array only
    double factor;                    // database units to metres
};

// The arguments of the public routines in the record (their order); a length factor that is 0 or
// not a number becomes 1.
ODX_EMCLUSTERINPUT ODXClusterInput(const char* name, h_ap ap, int32_t n, int32_t stride,
                                   int32_t nBlocks, const double* x, const double* y,
                                   const double* z, const double* data, double* models,
                                   const double* attitude, const std::wstring* names,
                                   const uint8_t* blockMap, int16_t mask, int32_t coilSize,
                                   int32_t sensorType, int16_t T, STRUCT_FITRECORD* records,
                                   int32_t nCoils, int32_t* unused, const int32_t* coil,
                                   const STRUCT_COILCONFIG* config, double lengthFactor);

// Checks the arguments (at most maxTargets targets); false after registering what is wrong as
// host error 10000 of the routine.
bool bODXClusterInputValid(const ODX_EMCLUSTERINPUT& in, int32_t maxTargets);

// At most one joint fit and four channels alone.
constexpr int32_t ODX_MAX_EM_GROUPS = 5;

struct ODX_EMGROUP {
    int16_t flags;         // 1 receiver 1 only, 2 receiver 2 only, 3 both
    int32_t type;          // sensor-type code passed to the driver
    int32_t data1, data2;  // data blocks of receiver 1 and receiver 2 (the same block for one)
    int32_t channel;       // the channel fitted alone, or -1 for a joint fit
    int32_t recordBlock;   // -1: target j's record is j; else b: it is b·T + j
    // The data (and model) block of a receiver, -1 when the group does not fit it.
    int32_t block1() const { return (flags & 1) ? data1 : -1; }
    int32_t block2() const { return (flags & 2) ? data2 : -1; }
    int32_t record(int32_t T, int32_t j) const { return recordBlock < 0 ? j : recordBlock * T + j; }
};

// The groups of sensor type 1, 2 or 12 (others: none) for the channel names (lNumSensors of the
// type), their blocks (255: none) and the fit mask, into `groups`; returns their number.
//   12: each named, masked channel alone as receiver 2.
//   2:  channel 0 (masked) with channel 3 (masked) jointly, or channel 0 alone as receiver 1,
//       after which channels 3 and 4 are not fitted; then each named, masked channel 1 .. 4
//       alone as receiver 2.
//   1:  the named channels of 0 and 1 together, whatever the mask.
// A channel is named when its name is not empty and it has a block.
int32_t lODXEMGroups(int32_t sensorType, const std::wstring* names, const uint8_t* blockMap,
                     int16_t mask, ODX_EMGROUP* groups);
