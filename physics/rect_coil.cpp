/*
 * Callable form of the inline loop field; arguments pass straight through, without checking for
 * points on the outline.
 */
#include "physics/rect_coil.h"

#include "physics/rect_coil_field.h"

void xy_rect_coil(double x, double y, double z, double xc, double yc, double zc, double a,
                  double b, double& Hx, double& Hy, double& Hz) {
    odx_physics::rect_coil_field(x, y, z, xc, yc, zc, a, b, Hx, Hy, Hz);
}
