#include "physics/em61_forward.h"

#include <bit>
#include <cmath>
#include <limits>

#include "physics/rect_coil_field.h"

using namespace odx_physics;

namespace {

// Cosine and sine of an angle in degrees, kept for the next reading: attitudes repeat along a
// line (and are all zero without attitude channels). The cache compares bit patterns so that the
// values are exactly those computed afresh.
struct AngleCache {
    uint64_t bits = ~uint64_t(0);  // not the pattern of any angle passed in practice
    double c = 0.0, s = 0.0;
    bool valid = false;
    void set(double degrees) {
        const uint64_t b = std::bit_cast<uint64_t>(degrees);
        if (valid && b == bits) return;
        const double r = radians(degrees);
        c = std::cos(r);
        s = std::sin(r);
        bits = b;
        valid = true;
    }
};

struct RotationCache {
    AngleCache yaw, pitch, roll;
    Rotation get(double y, double p, double r) {
        yaw.set(y);
        pitch.set(p);
        roll.set(r);
        return rotation(yaw.c, yaw.s, pitch.c, pitch.s, roll.c, roll.s);
    }
};

inline double dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// What one evaluation shares between readings.
struct Shared {
    const STRUCT_COILCONFIG& config;
    const STRUCT_EM61CONSTANTS& k;
    double X, Y, D;
    double b[3];
    double u[3][3];  // principal axes, u[k] = axis k in world components
    double scale1, scale2;
    bool want1, want2;
};

Shared make_shared(const EM61Target& t, int flags, const STRUCT_COILCONFIG& config,
                   const STRUCT_EM61CONSTANTS& k) {
    Shared s{config, k, t.X, t.Y, t.D, {t.b[0], t.b[1], t.b[2]}, {}, 0.0, 0.0,
             (flags & 1) != 0, (flags & 2) != 0};
    const Rotation axes = rotation_radians(radians(t.phi), radians(t.theta), radians(t.psi));
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < 3; ++i) s.u[a][i] = axes.m[i][a];
    s.scale1 = ODX_MU0 * k.current * k.gain1;
    s.scale2 = ODX_MU0 * k.current * k.gain2;
    return s;
}

// Responses of one reading at (x, y, z) with sensor rotation r and array coil `coil`.
inline void reading(const Shared& s, double x, double y, double z, int32_t coil, const Rotation& r,
                    double* __restrict out1, double* __restrict out2) {
    const double world[3] = {s.X - x, s.Y - y, -s.D - z};
    double t[3];  // target relative to the sensor, sensor frame
    to_turned(r, world, t);

    double h[3] = {0.0, 0.0, 0.0};
    const int32_t nc = s.config.nCoils;
    if (nc >= 1) {
        if (nc > ODX_MAX_ARRAY_COILS || coil < 1 || coil > nc) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            if (s.want1) *out1 = nan;
            if (s.want2) *out2 = nan;
            return;
        }
        const int32_t base = (coil - 1) * nc;
        for (int32_t kc = 0; kc < nc; ++kc) {
            const int32_t j = base + kc;
            double hx, hy, hz;
            rect_coil_field(s.config.offsetX[j], s.config.offsetY[j], s.config.offsetZ[j], t[0], t[1],
                         t[2], s.k.txA, s.k.txB, hx, hy, hz);
            h[0] += hx;
            h[1] += hy;
            h[2] += hz;
        }
    } else {
        rect_coil_field(0.0, 0.0, 0.0, t[0], t[1], t[2], s.k.txA, s.k.txB, h[0], h[1], h[2]);
    }
    double tx[3];
    to_world(r, h, tx);
    double tu[3];
    for (int a = 0; a < 3; ++a) tu[a] = dot(tx, s.u[a]);

    auto receiver = [&](double height, double ra, double rb, double scale) {
        double f[3], fw[3];
        rect_coil_field(0.0, 0.0, height, t[0], t[1], t[2], ra, rb, f[0], f[1], f[2]);
        to_world(r, f, fw);
        const double sum = s.b[0] * dot(fw, s.u[0]) * tu[0] + s.b[1] * dot(fw, s.u[1]) * tu[1] +
                           s.b[2] * dot(fw, s.u[2]) * tu[2];
        return scale * sum;
    };
    if (s.want1) *out1 = receiver(s.k.h1, s.k.r1A, s.k.r1B, s.scale1);
    if (s.want2) *out2 = receiver(s.k.h2, s.k.r2A, s.k.r2B, s.scale2);
}

}  // namespace

void em61half_xy_natural(int n, const double x[], const double y[], const double z[],
                         int32_t coil[], double yaw[], double roll[], double pitch[], double X,
                         double Y, double D, double b1, double b2, double b3, double theta,
                         double phi, double psi, double out1[], double out2[], int flags,
                         STRUCT_COILCONFIG config, double txA, double txB, double r1A, double r1B,
                         double r2A, double r2B, double current, double gain1, double gain2,
                         double h1, double h2) {
    if ((flags & 3) == 0 || n <= 0) return;
    const STRUCT_EM61CONSTANTS k{txA, txB, r1A, r1B, r2A, r2B, current, gain1, gain2, h1, h2};
    const EM61Target target{X, Y, D, {b1, b2, b3}, theta, phi, psi};
    const Shared s = make_shared(target, flags, config, k);
    RotationCache cache;
    for (int i = 0; i < n; ++i) {
        const Rotation r = cache.get(yaw[i], pitch[i], roll[i]);
        reading(s, x[i], y[i], z[i], config.nCoils >= 1 ? coil[i] : 0, r,
                s.want1 ? out1 + i : nullptr, s.want2 ? out2 + i : nullptr);
    }
}

void PrepareEM61Readings(EM61Readings& readings, int n, const double* x, const double* y,
                         const double* z, const int32_t* coil, const double* yaw,
                         const double* pitch, const double* roll) {
    readings.n = n;
    readings.x = x;
    readings.y = y;
    readings.z = z;
    readings.coil = coil;
    readings.rotation.resize(size_t(n > 0 ? n : 0));
    RotationCache cache;
    for (int i = 0; i < n; ++i) readings.rotation[size_t(i)] = cache.get(yaw[i], pitch[i], roll[i]);
}

void EvaluateEM61(const EM61Readings& readings, const EM61Target& target, int flags,
                  const STRUCT_COILCONFIG& config, const STRUCT_EM61CONSTANTS& constants,
                  double* out1, double* out2) {
    if ((flags & 3) == 0) return;
    const Shared s = make_shared(target, flags, config, constants);
    const bool array = config.nCoils >= 1;
    for (int i = 0; i < readings.n; ++i)
        reading(s, readings.x[i], readings.y[i], readings.z[i], array ? readings.coil[i] : 0,
                readings.rotation[size_t(i)], s.want1 ? out1 + i : nullptr,
                s.want2 ? out2 + i : nullptr);
}
