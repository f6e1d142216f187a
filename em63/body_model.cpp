/*
 * Converts between dip and azimuth angles and axis vectors, and predicts the gate values of a body
 * at each reading. ForwardGates combines the sensor's coupling to the body's axis with the body's
 * axial and transverse decays.
 */
#include "em63/body_model.h"

#include <cmath>
#include <vector>

namespace em63 {

namespace {
constexpr double kDeg = 0.017453292519943295;  // radians per degree
}

// Azimuth turns from +y towards +x and z points up: dip 0, azimuth 90 gives (1, 0, 0), and dip 90
// gives (0, 0, -1).
Vec3 AxisDirection(double dipDeg, double azimuthDeg) {
    const double d = dipDeg * kDeg, a = azimuthDeg * kDeg;
    return {std::sin(a) * std::cos(d), std::cos(a) * std::cos(d), -std::sin(d)};
}

void OrientationOfAxis(const Vec3& v, double* dipDeg, double* azimuthDeg) {
    Vec3 u = v;
    if (u.z > 0.0) u = {-u.x, -u.y, -u.z};  // the downward end
    const double h = std::hypot(u.x, u.y);
    double dip = std::atan2(-u.z, h) / kDeg;
    double az = h > 0.0 ? std::atan2(u.x, u.y) / kDeg : 0.0;
    if (az < 0.0) az += 360.0;
    // Both ends are level, so azimuth 270 becomes 90.
    if (dip < 1e-9 && az >= 180.0) az -= 180.0;  // a horizontal axis has no downward end
    // A tiny negative azimuth plus 360 can round to exactly 360.
    if (az >= 360.0) az -= 360.0;
    if (dip > 90.0 - 1e-9) az = 0.0;
    *dipDeg = dip;
    *azimuthDeg = az;
}

double AxisAngleDeg(const Vec3& a, const Vec3& b) {
    const double c = std::fabs(Dot(a, b)) / std::sqrt(Dot(a, a) * Dot(b, b));
    // Rounding can push the cosine above 1, where acos gives NaN.
    return std::acos(std::fmin(1.0, c)) / kDeg;
}

void ForwardGates(const SensorGeometry& sensor, const Target& target, const double* x,
                  const double* y, const double* z, int n, const double* tMs, int G, double* out) {
    std::vector<CoilFields> fields(size_t(n > 0 ? n : 0));
    SensorFields(sensor, x, y, z, n, {target.x, target.y, -target.depth}, fields.data());
    const Vec3 u = AxisDirection(target.dip, target.azimuth);
    // The decays depend only on the gate, so they are evaluated once for all readings.
    std::vector<double> l1(static_cast<size_t>(G)), l2(static_cast<size_t>(G));
    for (int g = 0; g < G; ++g) {
        l1[size_t(g)] = DecayValue(target.axial, tMs[g]);
        l2[size_t(g)] = DecayValue(target.transverse, tMs[g]);
    }
    for (int i = 0; i < n; ++i) {
        const Coupling c = Couple(fields[size_t(i)], u);
        for (int g = 0; g < G; ++g)
            out[size_t(i) * size_t(G) + size_t(g)] = c.axial * l1[size_t(g)] + c.transverse * l2[size_t(g)];
    }
}

}  // namespace em63
