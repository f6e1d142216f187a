#include "em63/sensor.h"

#include <cmath>

namespace em63 {

namespace {

constexpr double kInv4Pi = 0.079577471545947667884;  // 1 / (4 pi)

// Biot-Savart field of the four sides of the loop, corners counter-clockwise from (-h, -h).
inline Vec3 LoopField(double half, double px, double py, double pz) {
    const double cx[4] = {-half, half, half, -half};
    const double cy[4] = {-half, -half, half, half};
    double rx[4], ry[4], rn[4];
    const double pz2 = pz * pz;
    for (int k = 0; k < 4; ++k) {
        rx[k] = px - cx[k];
        ry[k] = py - cy[k];
        rn[k] = std::sqrt(rx[k] * rx[k] + ry[k] * ry[k] + pz2);
    }
    double hx = 0.0, hy = 0.0, hz = 0.0;
    for (int k = 0; k < 4; ++k) {
        const int j = (k + 1) & 3;
        // Side from corner k to corner j: H = (r1 x r2)(|r1| + |r2|) / (|r1||r2|(|r1||r2| + r1.r2)).
        const double n12 = rn[k] * rn[j];
        const double den = n12 * (n12 + rx[k] * rx[j] + ry[k] * ry[j] + pz2);
        if (!(den > 1e-24)) continue;
        const double f = (rn[k] + rn[j]) / den;
        hx += f * (ry[k] * pz - pz * ry[j]);
        hy += f * (pz * rx[j] - rx[k] * pz);
        hz += f * (rx[k] * ry[j] - ry[k] * rx[j]);
    }
    return {hx * kInv4Pi, hy * kInv4Pi, hz * kInv4Pi};
}

}  // namespace

Vec3 SquareLoopField(double side, const Vec3& p) { return LoopField(0.5 * side, p.x, p.y, p.z); }

void SensorFields(const SensorGeometry& sensor, const double* x, const double* y, const double* z,
                  int n, const Vec3& target, CoilFields* out) {
    const double txHalf = 0.5 * sensor.txSide, rxHalf = 0.5 * sensor.rxSide;
    for (int i = 0; i < n; ++i) {
        const double px = target.x - x[i], py = target.y - y[i];
        out[i].tx = LoopField(txHalf, px, py, target.z - (z[i] + sensor.txLevel));
        out[i].rx = LoopField(rxHalf, px, py, target.z - (z[i] + sensor.rxLevel));
    }
}

}  // namespace em63
