#include "physics/em61_forward.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

#include "physics/cpu_features.h"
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

// Readings are worked through in blocks, so that a block's intermediate arrays stay on the stack
// and in the first-level cache. Every loop below works element by element on arrays of one block:
// the compiler turns it into vector instructions, each lane doing exactly the scalar operations.
constexpr int kBlock = 64;

// What the coil fields of one evaluation share between readings.
struct Geometry {
    const STRUCT_COILCONFIG* config;
    const STRUCT_EM61CONSTANTS* k;
    double X, Y, negD;  // target position; negD = −D, the target's z
    bool want1, want2;
};

// What the responses of one evaluation share between readings.
struct Response {
    double b[3];
    double u[3][3];  // principal axes, u[a] = axis a in world components
    double scale1, scale2;
    bool want1, want2;
};

// A block of readings: positions, sensor rotation (element (r, c) in m[3·r + c]), coil numbers
// (towed arrays only).
struct Block {
    int count;
    const double* x;
    const double* y;
    const double* z;
    const int32_t* coil;
    const double* m[9];
};

// Destination of a block's fields: T x, y, z, F1 x, y, z, F2 x, y, z.
struct FieldsOut {
    double* v[9];
};

Geometry make_geometry(const EM61Target& t, int flags, const STRUCT_COILCONFIG& config,
                       const STRUCT_EM61CONSTANTS& k) {
    return {&config, &k, t.X, t.Y, -t.D, (flags & 1) != 0, (flags & 2) != 0};
}

Response make_response(const EM61Target& t, int flags, const STRUCT_EM61CONSTANTS& k) {
    Response r{{t.b[0], t.b[1], t.b[2]}, {}, ODX_MU0 * k.current * k.gain1,
               ODX_MU0 * k.current * k.gain2, (flags & 1) != 0, (flags & 2) != 0};
    const Rotation axes = rotation_radians(radians(t.phi), radians(t.theta), radians(t.psi));
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < 3; ++i) r.u[a][i] = axes.m[i][a];
    return r;
}

// The fields of one block (world components, unit current).
inline void block_fields(const Geometry& g, const Block& blk, const FieldsOut& out) {
    const int n = blk.count;
    const auto& k = *g.k;
    const double* __restrict m[9];
    for (int c = 0; c < 9; ++c) m[c] = blk.m[c];

    // Target relative to the sensor, sensor frame: s = Rᵀ·(X − x, Y − y, −D − z).
    double sx[kBlock], sy[kBlock], sz[kBlock];
    for (int i = 0; i < n; ++i) {
        const double rx = g.X - blk.x[i], ry = g.Y - blk.y[i], rz = g.negD - blk.z[i];
        sx[i] = m[0][i] * rx + m[3][i] * ry + m[6][i] * rz;
        sy[i] = m[1][i] * rx + m[4][i] * ry + m[7][i] * rz;
        sz[i] = m[2][i] * rx + m[5][i] * ry + m[8][i] * rz;
    }

    // The field at the target, world components, of a coil of the sensor at (0, 0, height) in
    // the sensor frame carrying unit current: R·f, f the field in sensor components.
    auto sensor_coil = [&](double height, double a, double b, double* __restrict f0,
                           double* __restrict f1, double* __restrict f2) {
        for (int i = 0; i < n; ++i) {
            double fx, fy, fz;
            rect_coil_field(0.0, 0.0, height, sx[i], sy[i], sz[i], a, b, fx, fy, fz);
            f0[i] = m[0][i] * fx + m[1][i] * fy + m[2][i] * fz;
            f1[i] = m[3][i] * fx + m[4][i] * fy + m[5][i] * fz;
            f2[i] = m[6][i] * fx + m[7][i] * fy + m[8][i] * fz;
        }
    };

    // Transmitter field T: the reading's own coil at the sensor origin, or the sum over all
    // coils of the array, each at its offset from the reading's coil.
    const int32_t nc = g.config->nCoils;
    if (nc < 1) {
        sensor_coil(0.0, k.txA, k.txB, out.v[0], out.v[1], out.v[2]);
    } else {
        double hx[kBlock], hy[kBlock], hz[kBlock];  // sensor frame
        bool valid[kBlock];
        int32_t base[kBlock];
        for (int i = 0; i < n; ++i) {
            const int32_t c = blk.coil[i];
            valid[i] = nc <= ODX_MAX_ARRAY_COILS && c >= 1 && c <= nc;
            base[i] = valid[i] ? (c - 1) * nc : 0;
            hx[i] = hy[i] = hz[i] = 0.0;
        }
        for (int32_t kc = 0; kc < nc && nc <= ODX_MAX_ARRAY_COILS; ++kc) {
            double ox[kBlock], oy[kBlock], oz[kBlock];
            for (int i = 0; i < n; ++i) {
                const int32_t j = base[i] + kc;
                ox[i] = g.config->offsetX[j];
                oy[i] = g.config->offsetY[j];
                oz[i] = g.config->offsetZ[j];
            }
            for (int i = 0; i < n; ++i) {
                double ax, ay, az;
                rect_coil_field(ox[i], oy[i], oz[i], sx[i], sy[i], sz[i], k.txA, k.txB, ax, ay, az);
                hx[i] += ax;
                hy[i] += ay;
                hz[i] += az;
            }
        }
        double* __restrict t0 = out.v[0];
        double* __restrict t1 = out.v[1];
        double* __restrict t2 = out.v[2];
        // A coil number outside the array: no transmitter, not-a-number responses.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (int i = 0; i < n; ++i) {
            t0[i] = valid[i] ? m[0][i] * hx[i] + m[1][i] * hy[i] + m[2][i] * hz[i] : nan;
            t1[i] = valid[i] ? m[3][i] * hx[i] + m[4][i] * hy[i] + m[5][i] * hz[i] : nan;
            t2[i] = valid[i] ? m[6][i] * hx[i] + m[7][i] * hy[i] + m[8][i] * hz[i] : nan;
        }
    }

    // Receiver fields F1, F2.
    if (g.want1) sensor_coil(k.h1, k.r1A, k.r1B, out.v[3], out.v[4], out.v[5]);
    if (g.want2) sensor_coil(k.h2, k.r2A, k.r2B, out.v[6], out.v[7], out.v[8]);
}

// One receiver's response μ0·current·gain·Σa b_a·(F·u_a)·(T·u_a), scale = μ0·current·gain and
// tu[a] = T·u_a.
inline double response(const Response& r, const double f[3], const double tu[3], double scale) {
    return scale * (r.b[0] * dot(f, r.u[0]) * tu[0] + r.b[1] * dot(f, r.u[1]) * tu[1] +
                    r.b[2] * dot(f, r.u[2]) * tu[2]);
}

// The responses of n readings.
template <bool W1, bool W2>
inline void responses(const Response& r, const double* const* v, int n, double* __restrict out1,
                      double* __restrict out2) {
    const double* __restrict T[3] = {v[0], v[1], v[2]};
    const double* __restrict F1[3] = {v[3], v[4], v[5]};
    const double* __restrict F2[3] = {v[6], v[7], v[8]};
    for (int i = 0; i < n; ++i) {
        const double t[3] = {T[0][i], T[1][i], T[2][i]};
        const double tu[3] = {dot(t, r.u[0]), dot(t, r.u[1]), dot(t, r.u[2])};
        if (W1) {
            const double f[3] = {F1[0][i], F1[1][i], F1[2][i]};
            out1[i] = response(r, f, tu, r.scale1);
        }
        if (W2) {
            const double f[3] = {F2[0][i], F2[1][i], F2[2][i]};
            out2[i] = response(r, f, tu, r.scale2);
        }
    }
}

inline void block_responses(const Response& r, const double* const* v, int n, double* out1,
                            double* out2) {
    if (r.want1 && r.want2)
        responses<true, true>(r, v, n, out1, out2);
    else if (r.want1)
        responses<true, false>(r, v, n, out1, out2);
    else if (r.want2)
        responses<false, true>(r, v, n, out1, out2);
}

// The loops compiled three times: for baseline x86-64, AVX2 and AVX-512, chosen at run time.
// None has fused multiply-add (the build forbids contraction), and every lane of a vector does the
// IEEE operations of the scalar code, so all give the numbers of the scalar code.
using FieldsKernel = void (*)(const Geometry&, const Block&, const FieldsOut&);
using ResponseKernel = void (*)(const Response&, const double* const*, int, double*, double*);

#define ODX_FORWARD_KERNELS(SUFFIX, TARGET)                                                 \
    TARGET __attribute__((flatten)) void fields_##SUFFIX(const Geometry& g, const Block& b, \
                                                         const FieldsOut& o) {              \
        block_fields(g, b, o);                                                              \
    }                                                                                       \
    TARGET __attribute__((flatten)) void responses_##SUFFIX(                                \
        const Response& r, const double* const* v, int n, double* out1, double* out2) {     \
        block_responses(r, v, n, out1, out2);                                               \
    }

ODX_FORWARD_KERNELS(baseline, )
#ifdef ODX_HAS_WIDE_BUILDS
ODX_FORWARD_KERNELS(avx2, ODX_TARGET_AVX2)
ODX_FORWARD_KERNELS(avx512, ODX_TARGET_AVX512)
#endif

std::atomic<Instructions> gLimit{Instructions::AVX512};

struct Kernels {
    FieldsKernel fields;
    ResponseKernel responses;
};

Kernels kernels() {
#ifdef ODX_HAS_WIDE_BUILDS
    switch (InstructionsInUse()) {
    case Instructions::AVX512: return {fields_avx512, responses_avx512};
    case Instructions::AVX2: return {fields_avx2, responses_avx2};
    default: break;
    }
#endif
    return {fields_baseline, responses_baseline};
}

// Working space of one block: rotation components and fields.
struct BlockSpace {
    double m[9][kBlock];
    double fields[9][kBlock];
    FieldsOut out() {
        FieldsOut o;
        for (int c = 0; c < 9; ++c) o.v[c] = fields[c];
        return o;
    }
};

}  // namespace

Instructions odx_physics::LimitInstructions(Instructions limit) { return gLimit.exchange(limit); }

bool odx_physics::ProcessorRuns(Instructions set) {
    switch (set) {
    case Instructions::AVX512: return ProcessorHasAVX512();
    case Instructions::AVX2: return ProcessorHasAVX2();
    default: return true;
    }
}

Instructions odx_physics::InstructionsInUse() {
#ifdef ODX_HAS_WIDE_BUILDS
    const Instructions limit = gLimit.load(std::memory_order_relaxed);
    for (Instructions set : {Instructions::AVX512, Instructions::AVX2})
        if (set <= limit && ProcessorRuns(set)) return set;
#endif
    return Instructions::Baseline;
}

const char* odx_physics::InstructionsName(Instructions set) {
    switch (set) {
    case Instructions::AVX512: return "AVX-512";
    case Instructions::AVX2: return "AVX2";
    default: return "baseline x86-64";
    }
}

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
    const Geometry g = make_geometry(target, flags, config, k);
    const Response r = make_response(target, flags, k);
    const Kernels kern = kernels();
    const bool array = config.nCoils >= 1;
    RotationCache cache;
    BlockSpace space;
    const FieldsOut fields = space.out();
    for (int i0 = 0; i0 < n; i0 += kBlock) {
        const int count = std::min(kBlock, n - i0);
        for (int i = 0; i < count; ++i) {
            const Rotation rot = cache.get(yaw[i0 + i], pitch[i0 + i], roll[i0 + i]);
            for (int c = 0; c < 9; ++c) space.m[c][i] = rot.m[c / 3][c % 3];
        }
        Block blk{count, x + i0, y + i0, z + i0, array ? coil + i0 : nullptr, {}};
        for (int c = 0; c < 9; ++c) blk.m[c] = space.m[c];
        kern.fields(g, blk, fields);
        kern.responses(r, fields.v, count, r.want1 ? out1 + i0 : nullptr,
                       r.want2 ? out2 + i0 : nullptr);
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
    const size_t count = size_t(n > 0 ? n : 0);
    auto same = [](double a, double b) {
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
    };
    readings.sameAttitude = count > 0;
    for (size_t i = 1; i < count && readings.sameAttitude; ++i)
        readings.sameAttitude =
            same(yaw[i], yaw[0]) && same(pitch[i], pitch[0]) && same(roll[i], roll[0]);
    const size_t stride = readings.sameAttitude ? size_t(kBlock) : count;
    readings.stride = stride;
    readings.rotation.resize(9 * stride);
    RotationCache cache;
    for (size_t i = 0; i < stride; ++i) {
        const size_t from = readings.sameAttitude ? 0 : i;
        const Rotation rot = cache.get(yaw[from], pitch[from], roll[from]);
        for (size_t c = 0; c < 9; ++c) readings.rotation[c * stride + i] = rot.m[c / 3][c % 3];
    }
}

void EvaluateEM61(const EM61Readings& readings, const EM61Target& target, int flags,
                  const STRUCT_COILCONFIG& config, const STRUCT_EM61CONSTANTS& constants,
                  double* out1, double* out2, EM61Fields* keep) {
    if ((flags & 3) == 0) return;
    const int n = readings.n > 0 ? readings.n : 0;
    const Geometry g = make_geometry(target, flags, config, constants);
    const Response r = make_response(target, flags, constants);
    const Kernels kern = kernels();
    const bool array = config.nCoils >= 1;
    if (keep) {
        keep->n = n;
        keep->X = target.X;
        keep->Y = target.Y;
        keep->D = target.D;
        keep->receiver1 = g.want1;
        keep->receiver2 = g.want2;
        keep->values.resize(9 * size_t(n));
    }
    BlockSpace space;
    for (int i0 = 0; i0 < n; i0 += kBlock) {
        const int count = std::min(kBlock, n - i0);
        Block blk{count, readings.x + i0, readings.y + i0, readings.z + i0,
                  array ? readings.coil + i0 : nullptr, {}};
        const size_t at = readings.sameAttitude ? 0 : size_t(i0);
        for (int c = 0; c < 9; ++c)
            blk.m[c] = readings.rotation.data() + size_t(c) * readings.stride + at;
        FieldsOut fields = space.out();
        if (keep)
            for (int c = 0; c < 9; ++c) fields.v[c] = keep->component(c) + i0;
        kern.fields(g, blk, fields);
        kern.responses(r, fields.v, count, r.want1 ? out1 + i0 : nullptr,
                       r.want2 ? out2 + i0 : nullptr);
    }
}

void CombineEM61(const EM61Fields& fields, const EM61Target& target, int flags,
                 const STRUCT_EM61CONSTANTS& constants, double* out1, double* out2) {
    if ((flags & 3) == 0) return;
    assert(std::bit_cast<uint64_t>(fields.X) == std::bit_cast<uint64_t>(target.X) &&
           std::bit_cast<uint64_t>(fields.Y) == std::bit_cast<uint64_t>(target.Y) &&
           std::bit_cast<uint64_t>(fields.D) == std::bit_cast<uint64_t>(target.D));
    assert((!(flags & 1) || fields.receiver1) && (!(flags & 2) || fields.receiver2));
    const Response r = make_response(target, flags, constants);
    const double* v[9];
    for (int c = 0; c < 9; ++c) v[c] = fields.component(c);
    kernels().responses(r, v, fields.n, r.want1 ? out1 : nullptr, r.want2 ? out2 : nullptr);
}
