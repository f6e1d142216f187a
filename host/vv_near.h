// Nearest-point search over a pair of coordinate vectors.
#pragma once

#include "host/host_base.h"

// Index of the point (x[i], y[i]) nearest to (px, py) in the plane, over the points where both
// coordinates are defined (ties: the first). `distance` (when not null) receives its Euclidean
// distance, in the units of the vectors. -1 (distance the dummy) when there is no such point or
// the lengths differ.
VEXO_API int32_t lNearestPoint_VV(h_vv x, h_vv y, double px, double py, double* distance);
