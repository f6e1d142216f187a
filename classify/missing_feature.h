// Feature values the classifiers cannot use: the host dummy, which every failed fit stores, and
// values that are not finite numbers. A target to classify with such a feature is not classified
// (its output is 0, as for a zero feature); a training vector with one is refused.
#pragma once

#include <cmath>

#include "host/host_base.h"

inline bool bMissingFeature(double v) { return v == GS_R8DM || !std::isfinite(v); }
