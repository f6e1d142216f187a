/*
 * Shifts the positions of a line by a distance d. Each sample is given its straight-line distance
 * from the first sample, X and Y are splined against that distance, and the curves are read at
 * distance + d. sLagCorrect_VV has sOffsetAlongPath_VV write into temporary vectors and changes x
 * and y only once that succeeds, so a failed offset leaves the caller's positions as they were.
 */
#include "ordilexutil/odxlag.h"

#include "host/ap.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"

#include <cmath>
#include <memory>

namespace {

constexpr const char* kModule = "ordilexutil";
constexpr int32_t kErrDummyCoordinate = 20333;

struct VVDeleter {
    void operator()(vexo_vv_* vv) const { Destr_VV(vv); }
};
using OwnedVV = std::unique_ptr<vexo_vv_, VVDeleter>;

// Sets a vector to `n` dummies.
void fill_dummy(h_vv vv, int32_t n) {
    SetLn_VV(vv, n);
    Fill_VV(vv, GS_R8DM);
}

}  // namespace

int16_t sOffsetAlongPath_VV(h_ap ap, h_vv x, h_vv y, h_vv distance, double d, h_vv out_x,
                            h_vv out_y) {
    STACK_FRAME("sOffsetAlongPath_VV", kModule);
    ASSERT_SYS(x && y && out_x && out_y);
    if (!x || !y || !out_x || !out_y) return 1;
    const int32_t n = Len_VV(x);
    if (n == 0) {
        // An empty path still yields one dummy entry; sLagCorrect_VV loops over its own count of 0
        // and does not read it.
        fill_dummy(out_x, 1);
        fill_dummy(out_y, 1);
        return 0;
    }
    const double x0 = dGetE_VV(x, 0), y0 = dGetE_VV(y, 0);
    for (int32_t i = 0; i < n; ++i) {
        // One dummy coordinate rejects the whole line, before any output vector is touched.
        if (dGetE_VV(x, i) == GS_R8DM || dGetE_VV(y, i) == GS_R8DM) {
            if (ap) RegistErr_AP(ap, kErrDummyCoordinate, "sOffsetAlongPath_VV");
            return 1;
        }
    }
    OwnedVV r(hCreat_VV(GS_DOUBLE, n)), t(hCreat_VV(GS_DOUBLE, n));
    if (!r || !t) return 1;
    bool moves = false;
    for (int32_t i = 0; i < n; ++i) {
        // With the first sample at (0, 0), a sample at (3, 4) and d = 2, ri is 5 and the curves
        // are read at 7.
        double ri = std::hypot(dGetE_VV(x, i) - x0, dGetE_VV(y, i) - y0);
        moves = moves || ri > 0;
        SetDE_VV(r.get(), i, ri);
        SetDE_VV(t.get(), i, ri + d);
    }
    if (distance) Copy_VV(distance, r.get());
    // Success with all dummies: sLagCorrect_VV skips them, so a stationary line keeps its
    // positions.
    if (!moves) {  // no path to move along
        fill_dummy(out_x, n);
        fill_dummy(out_y, n);
        return 0;
    }
    if (sSpline2_VV(r.get(), x, t.get(), out_x, VV_SPLINE_CUBIC) != 0) return 1;
    return sSpline2_VV(r.get(), y, t.get(), out_y, VV_SPLINE_CUBIC) != 0 ? 1 : 0;
}

int16_t sLagCorrect_VV(h_ap ap, h_vv x, h_vv y, double d) {
    STACK_FRAME("sLagCorrect_VV", kModule);
    if (!x || !y) return 1;
    const int32_t n = Len_VV(x);
    OwnedVV dist(hCreat_VV(GS_DOUBLE, n)), ox(hCreat_VV(GS_DOUBLE, n)), oy(hCreat_VV(GS_DOUBLE, n));
    if (!dist || !ox || !oy) return 1;
    if (sOffsetAlongPath_VV(ap, x, y, dist.get(), d, ox.get(), oy.get()) != 0) return 1;
    for (int32_t i = 0; i < n; ++i) {
        double a = dGetE_VV(ox.get(), i), b = dGetE_VV(oy.get(), i);
        // X and Y are replaced as a pair or not at all, so a shifted coordinate is not mixed with
        // an unshifted one.
        if (a == GS_R8DM || b == GS_R8DM) continue;
        SetDE_VV(x, i, a);
        SetDE_VV(y, i, b);
    }
    // A shifted position that the caller's element type cannot hold became its dummy: such gaps
    // are filled from their neighbours.
    sInterp_VV(x, VV_INTERP_LINEAR, VV_INTERP_CUBIC);
    sInterp_VV(y, VV_INTERP_LINEAR, VV_INTERP_CUBIC);
    return 0;
}
