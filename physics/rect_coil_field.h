// The field of a horizontal rectangular loop (rect_coil.h) as an inline function, so that the
// forward model can have it expanded in place; xy_rect_coil is this function.
#pragma once

#include <cmath>

namespace odx_physics {

inline void rect_coil_field(double x, double y, double z, double xc, double yc, double zc,
                            double a, double b, double& Hx, double& Hy, double& Hz) {
    constexpr double k = 0.07957747154594767;  // 1/(4π)
    const double x1 = x - xc + a;
    const double x2 = x - xc - a;
    const double y1 = y - yc + b;
    const double y2 = y - yc - b;
    const double dz = z - zc;
    const double dz2 = dz * dz;
    const double xx1 = x1 * x1, xx2 = x2 * x2, yy1 = y1 * y1, yy2 = y2 * y2;
    const double r11 = std::sqrt(xx1 + yy1 + dz2);
    const double r12 = std::sqrt(xx1 + yy2 + dz2);
    const double r21 = std::sqrt(xx2 + yy1 + dz2);
    const double r22 = std::sqrt(xx2 + yy2 + dz2);
    const double px1 = xx1 + dz2, px2 = xx2 + dz2, py1 = yy1 + dz2, py2 = yy2 + dz2;
    // The eight quotients of the four sides; Hz reuses those of Hx and Hy.
    const double a11 = y1 / (r11 * px1), a12 = y2 / (r12 * px1);
    const double a21 = y1 / (r21 * px2), a22 = y2 / (r22 * px2);
    const double b11 = x1 / (r11 * py1), b21 = x2 / (r21 * py1);
    const double b12 = x1 / (r12 * py2), b22 = x2 / (r22 * py2);
    Hx = k * dz * (a11 - a12 - a21 + a22);
    Hy = k * dz * (b11 - b21 - b12 + b22);
    Hz = k * (y2 * (b12 - b22) + x2 * (a21 - a22) - x1 * (a11 - a12) - y1 * (b11 - b21));
}

}  // namespace odx_physics
