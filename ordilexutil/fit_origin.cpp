/*
 * Chooses the zero point of a fit's local frame, trying the pick first, then the readings in
 * order.
 */
#include "ordilexutil/fit_origin.h"

#include <cmath>

namespace {

bool usable(double v) { return v != GS_R8DM && std::isfinite(v); }

}  // namespace

void ODXFitOrigin(const STRUCT_FITRECORD* record, int32_t n, const double* x, const double* y,
                  double* originX, double* originY) {
    *originX = 0.0;
    *originY = 0.0;
    if (record && usable(record->pickX) && usable(record->pickY)) {
        *originX = record->pickX;
        *originY = record->pickY;
        return;
    }
    // A null x or y skips the search, so the origin stays (0, 0).
    for (int32_t i = 0; x && y && i < n; ++i)
        if (usable(x[i]) && usable(y[i])) {
            *originX = x[i];
            *originY = y[i];
            return;
        }
}
