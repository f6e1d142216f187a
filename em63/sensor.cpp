#include "em63/sensor.h"

#include <cmath>

namespace em63 {

namespace {

constexpr double kInv4Pi = 0.079577471545947667884;  // 1 / (4 pi)

// Biot-Savart field of one side of a loop, from corner 1 to corner 2 at offsets (x1, y1, z) and
// (x2, y2, z) of the field point: H = (r1 x r2)(|r1| + |r2|) / (|r1||r2|(|r1||r2| + r1.r2)) / 4pi.
// A point on the wire gives no contribution.
inline double SideFactor(double x1, double y1, double n1, double x2, double y2, double n2, double z2) {
    const double n12 = n1 * n2;
    const double den = n12 * (n12 + x1 * x2 + y1 * y2 + z2);
    // Selects rather than branches, so that the readings' loop vectorises.
    const bool onWire = !(den > 1e-24);
    const double f = (n1 + n2) / (onWire ? 1.0 : den);
    return onWire ? 0.0 : f;
}

// Field of a square loop of half-side h centred at the origin at offset (px, py, pz); corners
// counter-clockwise from (-h, -h).
// The four sides run along +x at y = -h, +y at x = h, -x at y = h, -y at x = -h, so each side's
// cross product has one horizontal component.
inline Vec3 Loop(double h, double px, double py, double pz) {
    const double xa = px + h, xb = px - h, ya = py + h, yb = py - h, z2 = pz * pz;
    const double n0 = std::sqrt(xa * xa + ya * ya + z2);  // corner (-h, -h)
    const double n1 = std::sqrt(xb * xb + ya * ya + z2);  // ( h, -h)
    const double n2 = std::sqrt(xb * xb + yb * yb + z2);  // ( h,  h)
    const double n3 = std::sqrt(xa * xa + yb * yb + z2);  // (-h,  h)
    const double f0 = SideFactor(xa, ya, n0, xb, ya, n1, z2);
    const double f1 = SideFactor(xb, ya, n1, xb, yb, n2, z2);
    const double f2 = SideFactor(xb, yb, n2, xa, yb, n3, z2);
    const double f3 = SideFactor(xa, yb, n3, xa, ya, n0, z2);
    // (r1 x r2) per side: x = z (y1 - y2), y = z (x2 - x1), z = x1 y2 - y1 x2.
    const double w = 2.0 * h * pz * kInv4Pi;
    return {w * (f1 - f3), w * (f2 - f0),
            kInv4Pi * (2.0 * h) * (f0 * ya - f1 * xb - f2 * yb + f3 * xa)};
}

}  // namespace

Vec3 SquareLoopField(double side, const Vec3& p) {
    return Loop(0.5 * side, p.x, p.y, p.z);
}

void SensorFields(const SensorGeometry& sensor, const double* x, const double* y, const double* z,
                  int n, const Vec3& target, CoilFields* out) {
    // Locals (no aliasing with the output) and blocks of plain arrays, so that the loop over the
    // readings vectorises; the blocks are then laid out as CoilFields.
    constexpr int kBlock = 32;
    const double txHalf = 0.5 * sensor.txSide, rxHalf = 0.5 * sensor.rxSide;
    const double tx = target.x, ty = target.y, tzTx = target.z - sensor.txLevel, tzRx = target.z - sensor.rxLevel;
    double h[6][kBlock];
    for (int start = 0; start < n; start += kBlock) {
        const int m = n - start < kBlock ? n - start : kBlock;
        const double *xs = x + start, *ys = y + start, *zs = z + start;
        for (int k = 0; k < m; ++k) {
            const double px = tx - xs[k], py = ty - ys[k];
            const Vec3 a = Loop(txHalf, px, py, tzTx - zs[k]);
            const Vec3 b = Loop(rxHalf, px, py, tzRx - zs[k]);
            h[0][k] = a.x, h[1][k] = a.y, h[2][k] = a.z, h[3][k] = b.x, h[4][k] = b.y, h[5][k] = b.z;
        }
        for (int k = 0; k < m; ++k) out[start + k] = {{h[0][k], h[1][k], h[2][k]}, {h[3][k], h[4][k], h[5][k]}};
    }
}

}  // namespace em63
