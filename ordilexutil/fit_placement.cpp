/*
 * Checks a successful fit's depth, then its position, and marks the record when either is out of
 * range; the reason text is later rebuilt from that mark and the stored depth.
 */
#include "ordilexutil/fit_placement.h"

#include <algorithm>
#include <cmath>

namespace {

bool IsDummy(double v) { return v == GS_R8DM; }

}  // namespace

int32_t lODXApplyFitPlacement(STRUCT_FITRECORD* record, int32_t n, const double* x,
                              const double* y, double scale) {
    if (!record || record->error != 0 || n < 1 || !x || !y) return ODX_PLACE_OK;
    const STRUCT_FITRECORD& r = *record;
    if (IsDummy(r.fitX) || IsDummy(r.fitY) || IsDummy(r.fitDepth)) return ODX_PLACE_OK;
    // A zero or non-finite scale counts as 1, which keeps the divisions below finite.
    const double s = std::fabs(scale) < 1e-32 || !std::isfinite(scale) ? 1.0 : scale;
    int32_t place = ODX_PLACE_OK;
    // Negated so that a NaN depth is caught here too.
    if (!(r.fitDepth >= 0.0)) {
        place = ODX_PLACE_ABOVE_SENSOR;
    } else {
        // All n entries enter the extent, so dummies must be removed beforehand.
        const auto [x0, x1] = std::minmax_element(x, x + n);
        const auto [y0, y1] = std::minmax_element(y, y + n);
        // The edges count as inside: with scale 0.5, x from 10 to 20 admits fitX from 20 to 40.
        const bool inside = r.fitX >= *x0 / s && r.fitX <= *x1 / s && r.fitY >= *y0 / s &&
                            r.fitY <= *y1 / s;
        if (!inside) place = ODX_PLACE_OUTSIDE_DATA;
    }
    if (place != ODX_PLACE_OK) record->error = ODX_FIT_OUT_OF_PLACE;
    return place;
}

const char* szODXFitPlacementReason(int32_t place) {
    switch (place) {
    case ODX_PLACE_ABOVE_SENSOR:
        return "it ended above the sensor (a negative depth puts the body in the air)";
    case ODX_PLACE_OUTSIDE_DATA:
        return "it ended outside the data (the fitted position lies beyond the readings around "
               "the target)";
    default: return "";
    }
}

const char* szODXRecordPlacementReason(const STRUCT_FITRECORD* record) {
    if (!record || record->error != ODX_FIT_OUT_OF_PLACE) return "";
    return szODXFitPlacementReason(record->fitDepth < 0.0 ? ODX_PLACE_ABOVE_SENSOR
                                                         : ODX_PLACE_OUTSIDE_DATA);
}
