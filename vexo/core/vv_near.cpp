// Nearest-point search (host/vv_near.h).
#include "host/vv_near.h"

#include <cmath>

#include "host/vv.h"

// Linear scan that compares squared distances and takes one square root at the end. Returns -1,
// with distance left at the dummy, when no element has both coordinates.
int32_t lNearestPoint_VV(h_vv x, h_vv y, double px, double py, double* distance) {
    if (distance) *distance = GS_R8DM;
    const int32_t n = Len_VV(x);
    if (!x || !y || n != Len_VV(y) || px == GS_R8DM || py == GS_R8DM) return -1;
    int32_t best = -1;
    double best2 = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double xi = dGetE_VV(x, i), yi = dGetE_VV(y, i);
        if (xi == GS_R8DM || yi == GS_R8DM) continue;
        const double d2 = (xi - px) * (xi - px) + (yi - py) * (yi - py);
        // Strict comparison keeps the lowest index on ties: squared distances 4, 1, 1 give 1.
        if (best < 0 || d2 < best2) {
            best = i;
            best2 = d2;
        }
    }
    if (best >= 0 && distance) *distance = std::sqrt(best2);
    return best;
}
