// Magnetic field of a horizontal rectangular loop carrying one ampere.
#pragma once

#include "host/host_base.h"

// H (amperes per metre; not B) at the point (x, y, z) of a loop in the plane z = zc, centred at
// (xc, yc), half-sizes a along x and b along y, all in metres. This is the exact Biot-Savart field
// of the four straight sides for a current circulating clockwise seen from +z, so that on the axis
// the field points to -z both above and below the loop. Only the differences point - centre enter,
// and exchanging the point and the centre gives the same field (the loop is symmetric under a turn
// of 180°). A point on the loop's outline gives non-finite values.
ODX_EXPORT void xy_rect_coil(double x, double y, double z, double xc, double yc, double zc,
                             double a, double b, double& Hx, double& Hy, double& Hz);
