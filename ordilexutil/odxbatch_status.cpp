/*
 * Turns the result code of a target's fit, or of its data extraction, into the short text stored
 * as its status. ODXFitStatusText settles the cases common to the sensor types first and then
 * hands the remaining codes to MagStatus or EMStatus. szODXExtractionStatus serves targets that
 * had no data to fit.
 */
#include "ordilexutil/odxbatch_status.h"

#include "ordilexutil/fit_placement.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxsensor.h"

namespace {

// Short forms of the magnetic fit statuses (magdipole.h; the full texts are "ordilex.ger" 31 to
// 41).
const char* MagStatus(int32_t e) {
    switch (e) {
    case 1: return "no anomaly above the background";
    case 2: return "not enough data points";
    case 3: return "no anomaly: the readings do not vary";
    case 4: return "out of memory";
    case 5: return "the model became invalid (not a dipolar anomaly?)";
    case 6: return "degenerate data (a division by zero)";
    case 7: return "singular normal equations";
    case 8: return "moved more than 15 m from the start model";
    case 9: return "failed to converge";
    case 10: return "no damped step improved the fit";
    case 5002: return "the size search did not converge";
    default: return "not fitted";
    }
}

const char* EMStatus(int32_t e) {
    switch (e) {
    case -1: return "not fitted: out of memory";
    case -2: return "failed to converge";
    case -3: return "reached the maximum number of iterations";
    case -4: return "not enough data points";
    default: return "not fitted";
    }
}

}  // namespace

std::string ODXFitStatusText(const STRUCT_FITRECORD& r, int32_t type, const std::string& fallback) {
    // Tested before the tables below, which would turn this code and the integer dummy into a
    // plain "not fitted" and lose the fallback.
    if (r.error == ODX_FIT_OUT_OF_PLACE)
        return r.fitDepth < 0.0 ? "depth above sensor" : "outside the data";
    if (r.error == GS_S4DM) return fallback.empty() ? "not extracted" : fallback;
    // Error 0 counts as a fit only when both coordinates are defined.
    const bool placed = r.fitX != GS_R8DM && r.fitY != GS_R8DM;
    if (r.error == 0) return placed ? "fitted" : fallback.empty() ? "not fitted" : fallback;
    // The numbering depends on the sensor: too few points is 2 for magnetics but -4 for the EM61
    // family.
    if (type == ODX_SENSOR_MAG) return MagStatus(r.error);
    if (bODXIsEM61Family(type)) return EMStatus(r.error);
    return fallback.empty() ? "not fitted" : fallback;
}

const char* szODXExtractionStatus(int16_t status) {
    switch (status) {
    case 2:
        return "no binned line at the pick (outside the site or not binned for these window "
               "sizes)";
    case 3: return "fewer than 5 samples within the search radius";
    case 4: return "an orientation channel holds no data";
    default: return "the data around the pick could not be read";
    }
}
