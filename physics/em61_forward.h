// The EM61 forward model: the response of the two receiving coils of an EM61-family sensor to one
// buried metallic object, modelled as an induced dipole with a symmetric polarizability tensor.
//
// By reciprocity the response of a receiver is μ0·current·gain·F·M·T, where T is the field at the
// target of the transmitter (or of all coils of a towed array, which transmit at once) for unit
// current, F the field at the target of the receiver carrying unit current, both in world
// components, and M = Σk bk·uk·ukᵀ the polarizability tensor with principal axes uk (the columns of
// R(phi, theta, psi), rotation.h). There is no decay law: one amplitude per receiver and call.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_base.h"
#include "physics/coil_config.h"
#include "physics/em61_constants.h"
#include "physics/rotation_matrix.h"

// The magnetic constant as the instrument calibration uses it (4π·10⁻⁷ as stored).
constexpr double ODX_MU0 = 1.2566370761211003e-6;

// Predicts the receiver responses for n readings.
//   x, y, z        sensor position per reading, metres, world frame; z the transmitter height
//   coil           1-based array coil of each reading (read only when config.nCoils >= 1)
//   yaw, roll, pitch  attitude of the sensor frame per reading, degrees (note the order)
//   X, Y, D        target position, metres; D the depth, positive down (the target is at z = -D)
//   b1, b2, b3     principal polarizabilities
//   theta, phi, psi  target angles, degrees
//   out1, out2     receiver 1 (upper coil) and receiver 2 (lower coil) responses, written only
//                  when flag bit 0, respectively bit 1, is set
//   config         coil configuration (towed array) or nCoils <= 0 (single sensor)
//   txA .. h2      the instrument constants (em61_constants.h), in that order
// A reading whose coil number is outside 1 .. nCoils (or an array of more than 32 coils) gets
// not-a-number responses; a target in the plane of a coil's outline gives non-finite values.
ODX_EXPORT void em61half_xy_natural(int n, const double x[], const double y[], const double z[],
                                    int32_t coil[], double yaw[], double roll[], double pitch[],
                                    double X, double Y, double D, double b1, double b2, double b3,
                                    double theta, double phi, double psi, double out1[],
                                    double out2[], int flags, STRUCT_COILCONFIG config, double txA,
                                    double txB, double r1A, double r1B, double r2A, double r2B,
                                    double current, double gain1, double gain2, double h1,
                                    double h2);

// --- The same model for repeated evaluation over one set of readings (the inversion) ----------
// The results are bit for bit those of em61half_xy_natural; the sensor rotations are formed once
// and the configuration is passed by reference.

// Readings with the sensor rotation of each formed once. The arrays are not copied: they must
// outlive the record and stay unchanged.
struct EM61Readings {
    int n = 0;
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    const int32_t* coil = nullptr;
    std::vector<odx_physics::Rotation> rotation;  // R(yaw, pitch, roll) per reading
};

// Fills `readings`; attitudes in degrees.
void PrepareEM61Readings(EM61Readings& readings, int n, const double* x, const double* y,
                         const double* z, const int32_t* coil, const double* yaw,
                         const double* pitch, const double* roll);

// One target: position and depth in metres (depth positive down), polarizabilities, angles in
// degrees.
struct EM61Target {
    double X, Y, D;
    double b[3];
    double theta, phi, psi;
};

void EvaluateEM61(const EM61Readings& readings, const EM61Target& target, int flags,
                  const STRUCT_COILCONFIG& config, const STRUCT_EM61CONSTANTS& constants,
                  double* out1, double* out2);
