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
// The results are bit for bit those of em61half_xy_natural: the same operations on the same
// values in the same order, only arranged over blocks of readings so that the compiler can use
// vector instructions (no fused multiply-add, no reassociation). The sensor rotations are formed
// once and the configuration is passed by reference.

// Readings with the sensor rotation of each formed once. The arrays are not copied: they must
// outlive the record and stay unchanged.
struct EM61Readings {
    int n = 0;
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    const int32_t* coil = nullptr;
    // R(yaw, pitch, roll) per reading as nine arrays: element (r, c) of reading i is
    // rotation[(3·r + c)·stride + i]. When all readings have the same attitude (bit for bit, as
    // without attitude channels), the arrays hold one block of readings' worth of the same values,
    // which serves every block.
    std::vector<double> rotation;
    size_t stride = 0;
    bool sameAttitude = false;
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

// The fields at the target of one position (X, Y, D) for unit current, world components, per
// reading: the transmitter's (the sum over the array's coils) and the two receivers'. They do
// not depend on the polarizabilities or the angles, so the inversion keeps them for the
// derivatives by b1, b2, b3, theta, phi and psi. A reading whose coil number is outside the array
// keeps a not-a-number transmitter field.
struct EM61Fields {
    int n = 0;
    double X = 0, Y = 0, D = 0;  // the position they were computed for
    bool receiver1 = false, receiver2 = false;
    std::vector<double> values;  // nine arrays of n: T x, y, z, F1 x, y, z, F2 x, y, z
    double* component(int k) { return values.data() + size_t(k) * size_t(n); }
    const double* component(int k) const { return values.data() + size_t(k) * size_t(n); }
};

// The model at `target` into out1/out2 (as em61half_xy_natural, by flag bits 0 and 1). When
// `keep` is given it also receives the fields at the target's position (the receivers the flags
// ask for).
void EvaluateEM61(const EM61Readings& readings, const EM61Target& target, int flags,
                  const STRUCT_COILCONFIG& config, const STRUCT_EM61CONSTANTS& constants,
                  double* out1, double* out2, EM61Fields* keep = nullptr);

// The model at `target` from fields kept for a target at the same position (X, Y, D bit for bit)
// with at least the receivers `flags` asks for: the same numbers EvaluateEM61 gives, without
// the coil fields.
void CombineEM61(const EM61Fields& fields, const EM61Target& target, int flags,
                 const STRUCT_EM61CONSTANTS& constants, double* out1, double* out2);

namespace odx_physics {

// The instruction sets the loops of the forward model and the inversion are built for: baseline
// x86-64, AVX2 and AVX-512 (8 values a vector). The widest the processor has is used, up to a
// limit; every set gives the same numbers, and tests lower the limit to check that.
enum class Instructions { Baseline, AVX2, AVX512 };
// Sets the limit and returns the previous one; not to be changed while models are evaluated in
// other threads.
Instructions LimitInstructions(Instructions limit);
// The set in use now: the widest the processor has, at most the limit.
Instructions InstructionsInUse();
// Whether the processor runs a set.
bool ProcessorRuns(Instructions set);
// A name for reports: "baseline x86-64", "AVX2", "AVX-512".
const char* InstructionsName(Instructions set);

}  // namespace odx_physics
