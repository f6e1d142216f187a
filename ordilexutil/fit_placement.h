// Where a fit may end. A fitted body above the sensor (a negative fitted depth: in the air) or
// outside the extent of the readings it was fitted to is not a target the data locate, however
// well the model matches them: noise, a flat window or a source beyond the window pull the dipole
// there. Every fit driver (EM61 family, towed arrays, magnetometer, EM63) applies this one rule to
// a fit that otherwise succeeded: the record keeps its fitted values and its "Fit_Error" becomes
// ODX_FIT_OUT_OF_PLACE.
//
// "Fit_Error" codes already in use: 0 fitted; -2, -3, -4 the negated EM inversion statuses (and -1
// when an EM driver could not allocate); 1 to 10 and 5002 the magnetic fit statuses; the integer
// dummy for a target that could not be extracted. ODX_FIT_OUT_OF_PLACE (-5) is none of them, and
// the EM drivers return its negation, 5, as their status. The record tells which part of the rule
// failed: "Fit_Depth" below 0 is "depth above sensor", otherwise "outside the data".
#pragma once

#include <cstdint>

#include "ordilexutil/fit_record.h"

constexpr int32_t ODX_FIT_OUT_OF_PLACE = -5;

// Results of the rule.
constexpr int32_t ODX_PLACE_OK = 0;
constexpr int32_t ODX_PLACE_ABOVE_SENSOR = 1;  // fitted depth below 0
constexpr int32_t ODX_PLACE_OUTSIDE_DATA = 2;  // fitted X or Y outside the readings' extent

// Applies the rule to `record` (fitted X, Y, depth in database units) and the n readings it was
// fitted to: x[i] / scale, y[i] / scale in database units (scale: the length factor when the
// arrays are in metres, else 1). A record whose error is not 0, or whose position or depth is the
// dummy, is left alone. Returns what the rule found; when not ODX_PLACE_OK the record's error is
// ODX_FIT_OUT_OF_PLACE.
int32_t lODXApplyFitPlacement(STRUCT_FITRECORD* record, int32_t n, const double* x,
                              const double* y, double scale);

// The reason of a result for messages ("it ended above the sensor ..."); "" for ODX_PLACE_OK.
const char* szODXFitPlacementReason(int32_t place);
// The reason of a record that the rule marked (from its depth), "" for any other record.
const char* szODXRecordPlacementReason(const STRUCT_FITRECORD* record);
