// The rotation R(yaw, pitch, roll) of rotation.h as a 3 x 3 matrix, shared by ypr_rotate, ypr and
// the forward model so that all of them form it with the same arithmetic (bit for bit).
#pragma once

#include <cmath>

namespace odx_physics {

constexpr double kPi = 3.141592653589793;
constexpr double kOneOver180 = 0.005555555555555556;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// Degrees to radians as the forward model and ypr_rotate convert: degrees × π × (1/180).
inline double radians(double degrees) { return degrees * kPi * kOneOver180; }

struct Rotation {
    double m[3][3];
};

// R from the cosines and sines of yaw, pitch and roll.
inline Rotation rotation(double cy, double sy, double cp, double sp, double cr, double sr) {
    Rotation r;
    r.m[0][0] = cy * cp;
    r.m[0][1] = cy * sp * sr - sy * cr;
    r.m[0][2] = cy * sp * cr + sy * sr;
    r.m[1][0] = sy * cp;
    r.m[1][1] = sy * sp * sr + cy * cr;
    r.m[1][2] = sy * sp * cr - cy * sr;
    r.m[2][0] = -sp;
    r.m[2][1] = cp * sr;
    r.m[2][2] = cp * cr;
    return r;
}

// R from angles in radians.
inline Rotation rotation_radians(double yaw, double pitch, double roll) {
    return rotation(std::cos(yaw), std::sin(yaw), std::cos(pitch), std::sin(pitch), std::cos(roll),
                    std::sin(roll));
}

// out = R·v (turned-frame components to world components).
inline void to_world(const Rotation& r, const double v[3], double out[3]) {
    out[0] = r.m[0][0] * v[0] + r.m[0][1] * v[1] + r.m[0][2] * v[2];
    out[1] = r.m[1][0] * v[0] + r.m[1][1] * v[1] + r.m[1][2] * v[2];
    out[2] = r.m[2][0] * v[0] + r.m[2][1] * v[1] + r.m[2][2] * v[2];
}

// out = Rᵀ·v (world components to turned-frame components).
inline void to_turned(const Rotation& r, const double v[3], double out[3]) {
    out[0] = r.m[0][0] * v[0] + r.m[1][0] * v[1] + r.m[2][0] * v[2];
    out[1] = r.m[0][1] * v[0] + r.m[1][1] * v[1] + r.m[2][1] * v[2];
    out[2] = r.m[0][2] * v[0] + r.m[1][2] * v[1] + r.m[2][2] * v[2];
}

}  // namespace odx_physics
