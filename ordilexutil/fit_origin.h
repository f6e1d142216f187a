// The local frame of a fit. Survey coordinates are often UTM (six and seven digits): at 2.5e6 m a
// derivative step relative to a coordinate is centimetres long and the last digits of a double are
// tenths of a nanometre, so a fit driver works in coordinates relative to the target (the pick)
// and adds the origin back to what it reports. The fit then does not depend on where the site
// lies.
#pragma once

#include <cstdint>

#include "ordilexutil/fit_record.h"

// The origin of the frame, database units: the record's pick X, Y when both are numbers (not the
// dummy, finite), else the first of the n readings whose x and y both are, else (0, 0).
void ODXFitOrigin(const STRUCT_FITRECORD* record, int32_t n, const double* x, const double* y,
                  double* originX, double* originY);
