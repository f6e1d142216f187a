// Overlapping EM61-family targets: T targets (a cluster of two or three whose anomalies overlap)
// fitted together by peeling, each target fitted by the single-sensor EM fit driver (emfit.h) to
// the data from which the models of the other targets have been removed.
//
// Peeling runs two passes over T + 1 residual buffers R[0..T] and T model buffers M[0..T-1] for
// each group of sensor channels fitted together. Pass 1 fits target j to R[j] and forms
// R[j+1] = R[j] - M[j] (R[0] the recorded data). Then R[0] becomes the data less every other
// target's pass-1 model, and pass 2 refits target 0 to it, and each later target j to the data
// less the pass-2 models of the targets before it. The result is the pass-2 model and parameters
// of each target. In every residual a reading whose source value or model is the dummy stays the
// dummy, so a missing reading is left out of every target's fit.
//
// Channel groups by sensor type (channel c is named when its name is not empty and it has a data
// block; the mask bit c selects it):
//   12 (EM61-MK2 mode 4): each named, masked channel alone as receiver 2; records b·T + j.
//   2 (EM61-MK2): channel 0 (masked) with channel 3 (masked) as one joint fit, or channel 0 alone
//      as receiver 1, into records j; after such a fit channels 3 and 4 are no longer fitted;
//      then each named, masked channel 1 .. 4 alone as receiver 2; records b·T + j.
//   1 (EM61): the named channels of 0 and 1 together, whatever the mask; records j.
// b is the channel's data block (blockMap), j the target. Every fit fits the depth (the record's
// pick Z is set to the dummy first). A channel that is named but not fitted gets a model of 0 for
// every target (the dummy where its data are the dummy): the targets model nothing there, so
// that its data less the sum of the targets' models is the data.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_base.h"
#include "ordilexutil/fit_record.h"
#include "physics/coil_config.h"

// Fits T targets together.
//   n, stride   readings, and the length of one data block (stride >= n)
//   nBlocks     B, the number of data blocks
//   x, y, z     n readings (database units; z the sensor height)
//   data        B blocks of `stride`: block b holds the readings of the channels mapped to b
//   models      out, T·B blocks of `stride`: the model of target j on data block b at
//               (j·B + b)·stride, for the blocks of the named channels
//   attitude    pitch, roll and yaw blocks of `stride` each, degrees
//   names       the sensor channel names, lNumSensors(sensorType) of them (2 for EM61, 5 for the
//               EM61-MK2 codes)
//   blockMap    per sensor channel its data block (255: none)
//   mask        bit c: fit channel c (codes 2 and 12)
//   coilSize    the instrument constants (em61_constants.h)
//   sensorType  1, 2 or 12; other codes fit nothing
//   T           the number of targets, 1 to 8
//   records     the fit records: record j for the joint fits, record b·T + j for a channel fitted
//               alone from block b, so B·T records in the worst case (at least T)
//   nCoils, unused  passed to the driver, which reads neither
//   lengthFactor    database units to metres
// Progress is named "Mutlitarget EM target fitting " and runs from 0 to 99 percent. Returns 0,
// or 1 after registering why: a bad argument (host error 10000), no memory (host error 26302),
// or a failed fit of any target (host error 10000, "Fitting of target <ID> " and the reason;
// statuses 2 to 5 of the driver, the record holding what the driver wrote). T is not changed.
int16_t sKMTCOverlapEMFit_3D(h_ap ap, int32_t n, int32_t stride, int32_t nBlocks, const double* x,
                             const double* y, const double* z, const double* data, double* models,
                             const double* attitude, const std::wstring* names,
                             const uint8_t* blockMap, int16_t mask, int32_t coilSize,
                             int32_t sensorType, int16_t T, STRUCT_FITRECORD* records,
                             int32_t nCoils, int32_t* unused, double lengthFactor);

// The same for a towed array, each fit by the array driver: coil[i] the 1-based coil number of
// reading i (n entries) and config the array's coil configuration (config->nCoils coils).
int16_t sODXOverlapEMArrayFit_3D(h_ap ap, int32_t n, int32_t stride, int32_t nBlocks,
                                 const double* x, const double* y, const double* z,
                                 const double* data, double* models, const double* attitude,
                                 const std::wstring* names, const uint8_t* blockMap, int16_t mask,
                                 int32_t coilSize, int32_t sensorType, int16_t T,
                                 STRUCT_FITRECORD* records, const int32_t* coil,
                                 const STRUCT_COILCONFIG* config, double lengthFactor);
