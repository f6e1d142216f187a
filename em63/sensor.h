// The EM63 sensor: a square transmitter loop and a smaller square receiver loop, concentric and
// horizontal, and the magnetic field of a square loop.
//
// Frame: metres, x east, y north, z up, the ground at z = 0. A reading's position is the centre of
// the coil plane; its height is that plane's height above the ground. Loops carry 1 A counter-
// clockwise seen from above, so their moment and the field below their centre point up (+z).
#pragma once

namespace em63 {

struct Vec3 {
    double x, y, z;
};
inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The instrument's coil geometry (metres).
struct SensorGeometry {
    double txSide;         // side of the square transmitter loop
    double rxSide;         // side of the square receiver loop
    double txLevel;        // transmitter plane above the sensor's coil plane
    double rxLevel;        // receiver plane above the sensor's coil plane
    double nominalHeight;  // coil plane above the ground when the readings carry no height
};

// A 1 m x 1 m transmitter with a 0.5 m x 0.5 m receiver at its centre in the same plane, carried
// 0.4 m above the ground.
inline constexpr SensorGeometry kEM63Sensor = {1.0, 0.5, 0.0, 0.0, 0.40};

// Field H (A/m) at offset p (metres) from the centre of a horizontal square loop of the given side,
// 1 A. From the Biot-Savart law summed over the four straight sides; a point on a wire gives that
// side no contribution.
Vec3 SquareLoopField(double side, const Vec3& p);

// Fields of the transmitter and receiver loops (A/m per ampere) at a target.
struct CoilFields {
    Vec3 tx, rx;
};

// Fields at a target at (tx, ty, tz) of readings at (x[i], y[i]) whose coil plane is at height
// z[i] (all metres): n readings into out[0..n).
void SensorFields(const SensorGeometry& sensor, const double* x, const double* y, const double* z,
                  int n, const Vec3& target, CoilFields* out);

}  // namespace em63
