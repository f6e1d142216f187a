// The EM fit drivers: one target's EM61-family readings (single sensor or towed array) to its fit
// record, through the EM dipole inversion (physics/em_inversion.h), and the dispatcher that
// decides which sensor channels of an EM61, EM61-MK2 or EM61-MK2 mode-4 target are fitted
// together and which alone.
//
// Frames and units: positions x, y and the sensor height z in database units (turned into metres
// with the length factor, and the fitted X, Y, depth and size back into database units); pitch,
// roll, yaw (heading) in degrees. The inversion sees x and y relative to the record's pick (or,
// without one, to the first reading: fit_origin.h), so that a fit does not depend on where the
// site lies; "Fit_X" and "Fit_Y" are site coordinates again. Receiver 1 is the upper coil,
// receiver 2 the lower coil. Fit flags: bit 0 fits the receiver-1 data, bit 1 the receiver-2 data.
//
// Stored orientation: "Fit_theta" is folded into [-90, 90] (theta beyond +-90 becomes +-180 -
// theta and phi moves 180 degrees toward zero); "Fit_phi" is then the azimuth of the principal
// axis, degrees clockwise from north (90 - phi, in [0, 360), truncated to 0.01 degree).
// "Fit_Size" is 0.05 (b1 + b2 + b3)^(1/3); "Fit_Coh" the square of the correlation of data and
// model over the fitted receivers.
//
// When the workspace key "FITDUMPS" of group "ORDILEX" is 1 (odxsettings.h), each driver writes
// two text dumps into the dump folder: "sKMTCEMFit_3D_original.txt" and
// "sKMTCEMFit_3D_m_original.txt" (single sensor), "sKMTCEMArrFit_3D_original.txt" and
// "sKMTCEMArrFit_3D_m_original.txt" (array).
#pragma once

#include <cstdint>
#include <string>

#include "host/host_base.h"
#include "ordilexutil/fit_record.h"
#include "physics/coil_config.h"

// Status of a driver whose fit ended above the sensor or outside the readings (fit_placement.h):
// the record keeps the fitted values and its error is ODX_FIT_OUT_OF_PLACE (-5).
constexpr int16_t ODX_EMFIT_OUT_OF_PLACE = 5;

// Start model: X, Y the centroid of the valid readings weighted by their receiver-1 data (where
// that lies among the readings; data whose sum is not positive, such as residuals of overlapping
// targets, take the centroid weighted by their positive values instead, and data without any the
// plain centroid), depth 0.35 m, b 5, 1.2, 1, angles 45 degrees. When the workspace key
// "EMMULTISTART" is 1 (odxsettings.h) the inversion also runs from three further starts, 0.7 m and
// 1.1 m deep at that position and 0.7 m deep at the reading of the largest receiver-1 value (the
// depth of a fixed-depth fit stays fixed), and the fit with the lowest misfit is kept, one in
// place (below the sensor, among the readings) before one that is not and a converged one before
// one that stopped: deep elongated bodies otherwise often end as shallow compact ones. When
// "EMPOLISH" is 1 a fit that converged is run on from its result until its misfit falls by less
// than a relative 1e-10 in an iteration (at most 30 more), and kept when its misfit is not higher:
// where the misfit is flat near its minimum, the drivers' tolerance (1e-4) stops a fit millimetres
// short of it, by an amount that rounding in the readings' positions can change.
//
// Single-sensor driver. Arrays have n entries; obs1 and obs2 may be the same array (one channel
// fitted) but must not be model1 or model2. work holds 6·n doubles. The record's pick Z fixes the
// depth (database units) unless it is the dummy. model1 and model2 receive the modelled receiver
// responses at every reading (the dummy at readings left out: a dummy, or a value that is not a
// finite number, in x, y, z, pitch, roll, yaw, obs1 or obs2); a receiver not fitted gets a copy of
// its data. Fills error (-status), "Fit_X", "Fit_Y", "Fit_Depth", size, coherence, b, euler
// angles, chi2 (all dummy for status 4) and mask 1. Returns 1 when a buffer could not be
// allocated (the record untouched), else the inversion status (0, 2, 3 or 4; 4 also for readings
// without signal), or ODX_EMFIT_OUT_OF_PLACE for a converged fit that ended above the sensor or
// outside the readings. `unusedOffset`, `sensorType`, `nCoils` and `coil` are not used.
int16_t sKMTCEMFit_3D(h_ap ap, int32_t n, int32_t unusedOffset, const double* x, const double* y,
                      const double* z, const double* pitch, const double* roll, const double* yaw,
                      const double* obs1, const double* obs2, double* model1, double* model2,
                      double* work, int32_t coilSize, int32_t sensorType,
                      STRUCT_FITRECORD* record, int32_t nCoils, int32_t* coil, int16_t flags,
                      double lengthFactor);

// Towed-array driver: as sKMTCEMFit_3D, with coil[i] the 1-based coil number of reading i (a
// reading with the integer dummy, or a number outside 1 .. config->nCoils, is left out) and the
// array's coil configuration. The compacted
// coil numbers are stored in coil[coilOffset ...], so coil needs coilOffset + n entries and
// coilOffset must be 0 or at least n.
int16_t sKMTCEMARRFit_3D(h_ap ap, int32_t n, int32_t coilOffset, const double* x, const double* y,
                         const double* z, const double* pitch, const double* roll,
                         const double* yaw, const double* obs1, const double* obs2,
                         double* model1, double* model2, double* work, int32_t coilSize,
                         int32_t sensorType, STRUCT_FITRECORD* record, int32_t nCoils,
                         int32_t* coil, const STRUCT_COILCONFIG* config, int16_t flags,
                         double lengthFactor);

// Fits one target of sensor type 1 (EM61), 2 (EM61-MK2) or 12 (EM61-MK2 mode 4); other types fit
// nothing.
//   nChans     number of sensor channels (lNumSensors)
//   fitMask    bit c: fit channel c (codes 2 and 12)
//   blockMap   per channel the index of its data block, 255 when the channel is absent
//   n, stride  readings, and the length of one block (stride >= n)
//   x, y, z    n readings; attitude: pitch, roll, yaw blocks of `stride` each
//   data       the data blocks; model, residual (out) the same layout
//   names      the channel names (the first nChans entries of the sensor string array): 0 the
//              upper coil, 1 the lower coil, 2-4 further lower-coil time gates
//   nCoils, coil, config   the towed array (array driver when nCoils > 1); coil has n entries
//   records    one fit record per fit (up to nChans), `used` receives their number
// Code 12 fits every masked channel alone as receiver 2; code 2 fits channels 0 and 3 jointly
// when both can be fitted, the other masked channels 1-3 alone; code 1 fits the named channels of
// 0 and 1 together. A channel not fitted gets its data as model. Each fit's failure is registered
// as host error 10000 ("Fitting of target <ID> " and the reason) and stored as the record's error.
// residual = data - model (dummy where either is). Returns 1 when memory could not be had or a
// driver returned 1 (stopping at once), else 0.
int16_t sODXFitEMTarget_DB(h_ap ap, int32_t sensorType, int32_t coilSize, int32_t nChans,
                           int32_t fitMask, const uint8_t* blockMap, double lengthFactor,
                           int32_t n, int32_t stride, const double* x, const double* y,
                           const double* z, const double* attitude, const double* data,
                           int32_t unused, double* model, double* residual,
                           const std::wstring* names, int32_t nCoils, const int32_t* coil,
                           const STRUCT_COILCONFIG* config, STRUCT_FITRECORD* records,
                           int16_t* used);

// The reason of a driver status for messages: "not enough data points have been supplied" (4),
// "it failed to converge" (2), "it reached the maximum number of iterations" (3), the placement
// reason of the record (ODX_EMFIT_OUT_OF_PLACE); null for another status.
const char* szODXEMFitReason(int16_t status, const STRUCT_FITRECORD* record);
// Registers a failed fit as host error 10000 with "%1" = "Fitting of target " + the record's
// target ID + " " and "%2" = its reason (none for a status without one).
void ODXRegistEMFitFailure(h_ap ap, const char* function, int16_t status,
                           const STRUCT_FITRECORD* record);

// The stored form of a fitted orientation (degrees): theta folded into [-90, 90], phi turned into
// the azimuth as described above.
void ODXStoredOrientation(double* theta, double* phi);
