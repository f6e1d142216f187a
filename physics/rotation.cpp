#include "physics/rotation.h"

#include <cmath>
#include <utility>

#include "physics/rotation_matrix.h"

using namespace odx_physics;

void ypr_rotate(double x, double y, double z, double yaw, double pitch, double roll, bool toWorld,
                double& xOut, double& yOut, double& zOut) {
    const Rotation r = rotation_radians(radians(yaw), radians(pitch), radians(roll));
    const double v[3] = {x, y, z};
    double out[3];
    if (toWorld)
        to_world(r, v, out);
    else
        to_turned(r, v, out);
    xOut = out[0];
    yOut = out[1];
    zOut = out[2];
}

void ypr(double b[3], double& theta, double& phi, double& psi, double c[3]) {
    // Principal axes: columns of R(phi, theta, psi).
    const Rotation r = rotation_radians(phi * kDegToRad, theta * kDegToRad, psi * kDegToRad);
    double u[3][3];  // u[k] = axis k
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) u[k][i] = r.m[i][k];

    int order[3] = {0, 1, 2};
    bool swapped = false;
    for (int i = 0; i < 2; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (b[order[i]] < b[order[j]]) {
                std::swap(order[i], order[j]);
                swapped = true;
            }
    if (swapped) {
        const double b0[3] = {b[0], b[1], b[2]};
        const double c0[3] = {c[0], c[1], c[2]};
        for (int k = 0; k < 3; ++k) {
            b[k] = b0[order[k]];
            c[k] = c0[order[k]];
        }
    }
    const double* w1 = u[order[0]];
    const double* w2 = u[order[1]];
    // An odd permutation leaves (w1, w2, w3) left-handed; the axis -w3 describes the same tensor
    // and makes the set a rotation again, so that the angles reproduce the fitted tensor.
    const int inversions = (order[0] > order[1]) + (order[0] > order[2]) + (order[1] > order[2]);
    const bool odd = inversions % 2 == 1;
    const double w3z = odd ? -u[order[2]][2] : u[order[2]][2];

    const double t = std::asin(-w1[2]);
    const double ct = std::cos(t);
    double p, s;
    if (!(ct > std::cos(std::asin(1.0))) || ct == 0.0) {
        // First axis vertical: phi is undefined; put the whole turn into psi.
        p = 0.0;
        s = std::atan2(w2[0], w2[1] / std::sin(t));
    } else {
        p = std::atan2(w1[1] / ct, w1[0] / ct);
        s = std::atan2(w2[2] / ct, w3z / ct);
    }
    theta = t * kRadToDeg;
    phi = p * kRadToDeg;
    psi = s * kRadToDeg;
}
