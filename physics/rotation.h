// Frames, rotations and the canonical ordering of a polarizability tensor.
//
// World frame: x, y the survey's horizontal coordinates in metres, z up. R(yaw, pitch, roll) =
// Rz(yaw)·Ry(pitch)·Rx(roll) turns components given in a turned frame into world components:
//
//     | cy·cp   cy·sp·sr − sy·cr   cy·sp·cr + sy·sr |
//     | sy·cp   sy·sp·sr + cy·cr   sy·sp·cr − cy·sr |
//     | −sp     cp·sr              cp·cr            |
//
// The sensor frame of a reading is turned by R(heading, pitch, roll) of that reading; the principal
// axes u1, u2, u3 of a target are the columns of R(phi, theta, psi). All angles in degrees.
#pragma once

#include "host/host_base.h"

// toWorld true: (xOut, yOut, zOut) = R·(x, y, z); false: Rᵀ·(x, y, z), the components in the
// turned frame of a world vector. Angles in degrees.
ODX_EXPORT void ypr_rotate(double x, double y, double z, double yaw, double pitch, double roll,
                           bool toWorld, double& xOut, double& yOut, double& zOut);

// Canonical form of a fitted tensor: sorts b (three principal polarizabilities) into descending
// order, moves the companion values c (the fit drivers pass the standard errors of b) the same way,
// and re-derives theta, phi, psi (degrees, in and out) for the reordered axes from the first axis
// and the z components of the other two. Equal and not-a-number values are not exchanged.
ODX_EXPORT void ypr(double b[3], double& theta, double& phi, double& psi, double c[3]);
