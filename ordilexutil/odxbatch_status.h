// What batch fitting writes as a target's "Fit_Status" (the dig list's "Status"): "fitted", or in
// a few words why the target was not fitted.
#pragma once

#include <cstdint>
#include <string>

#include "ordilexutil/fit_record.h"

// The status of a fit record of a sensor type after its fit. `fallback` (may be empty) says why a
// record without a fitted position and without an error was not fitted (EM63: the reason the
// batch found; otherwise "not fitted").
std::string ODXFitStatusText(const STRUCT_FITRECORD& record, int32_t sensorType,
                             const std::string& fallback);
// The status of a target whose data could not be extracted, by the extraction's status (2: no
// binned line, 3: too few samples, 4: an empty orientation channel, other: a failure).
const char* szODXExtractionStatus(int16_t status);
