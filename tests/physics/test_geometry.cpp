// Rotations, the rectangular-coil field and the canonical ordering of a polarizability tensor.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "physics/rect_coil.h"
#include "physics/rotation.h"

namespace {

using Vec = std::array<double, 3>;
using Mat3 = std::array<Vec, 3>;

// Columns of R(yaw, pitch, roll) built from ypr_rotate applied to the unit vectors.
Mat3 columns(double yaw, double pitch, double roll) {
    Mat3 u;
    for (int k = 0; k < 3; ++k) {
        double e[3] = {0, 0, 0};
        e[k] = 1;
        ypr_rotate(e[0], e[1], e[2], yaw, pitch, roll, true, u[k][0], u[k][1], u[k][2]);
    }
    return u;
}

// Tensor Σ b_k u_k u_kᵀ of a polarizability set.
Mat3 tensor(const double b[3], double theta, double phi, double psi) {
    const Mat3 u = columns(phi, theta, psi);
    Mat3 m{};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] += b[k] * u[k][i] * u[k][j];
    return m;
}

TEST(Rotation, KnownTurnsAndRoundTrip) {
    struct Case {
        double yaw, pitch, roll;
        Vec in, world;  // R·in
    } cases[] = {
        {90, 0, 0, {1, 0, 0}, {0, 1, 0}},    // yaw turns x toward y about z
        {0, 90, 0, {1, 0, 0}, {0, 0, -1}},   // pitch turns x down about y
        {0, 0, 90, {0, 1, 0}, {0, 0, 1}},    // roll turns y up about x
        {90, 90, 0, {0, 0, 1}, {0, 1, 0}},   // Rz·Ry: pitch applied first
    };
    for (const auto& c : cases) {
        double x, y, z;
        ypr_rotate(c.in[0], c.in[1], c.in[2], c.yaw, c.pitch, c.roll, true, x, y, z);
        EXPECT_NEAR(x, c.world[0], 1e-15);
        EXPECT_NEAR(y, c.world[1], 1e-15);
        EXPECT_NEAR(z, c.world[2], 1e-15);
    }
    for (const Vec& a : {Vec{10, -20, 30}, Vec{-170, 85, 200}, Vec{33.3, 0.1, -89.9}}) {
        double x, y, z, bx, by, bz;
        ypr_rotate(0.3, -1.2, 2.5, a[0], a[1], a[2], true, x, y, z);
        ypr_rotate(x, y, z, a[0], a[1], a[2], false, bx, by, bz);
        EXPECT_NEAR(bx, 0.3, 1e-14);
        EXPECT_NEAR(by, -1.2, 1e-14);
        EXPECT_NEAR(bz, 2.5, 1e-14);
    }
}

// On the axis of a rectangle with half-sizes a, b at distance h: |H| = (ab/π)·(1/(a²+h²) +
// 1/(b²+h²))/√(a²+b²+h²), pointing to -z above and below.
TEST(RectCoil, OnAxisFieldMatchesClosedForm) {
    const double cases[][3] = {{0.48, 0.48, 1.0}, {0.48, 0.48, -1.0}, {0.2565, 0.485, 0.35},
                               {0.485, 0.2565, -2.5}, {0.5, 0.5, 0.01}};
    for (const auto& c : cases) {
        const double a = c[0], b = c[1], h = c[2];
        const double want = a * b / M_PI * (1 / (a * a + h * h) + 1 / (b * b + h * h)) /
                            std::sqrt(a * a + b * b + h * h);
        double hx, hy, hz;
        xy_rect_coil(3.0, -2.0, 1.5 + h, 3.0, -2.0, 1.5, a, b, hx, hy, hz);
        EXPECT_NEAR(hx, 0.0, 1e-15);
        EXPECT_NEAR(hy, 0.0, 1e-15);
        EXPECT_NEAR(hz, -want, 1e-13 * want) << a << " " << b << " " << h;
    }
    double hx, hy, hz;
    xy_rect_coil(0, 0, 1, 0, 0, 0, 0.48, 0.48, hx, hy, hz);
    EXPECT_NEAR(hz, -0.098633, 5e-7);
    // Inside the loop, in its plane: vertical and negative.
    xy_rect_coil(0.1, -0.2, 0, 0, 0, 0, 0.48, 0.48, hx, hy, hz);
    EXPECT_EQ(hx, 0.0);
    EXPECT_EQ(hy, 0.0);
    EXPECT_LT(hz, 0.0);
}

// Far away the loop is a dipole of moment 4ab along -z: H = (3(m·r̂)r̂ - m)/(4πr³). Exchanging the
// point and the centre gives the same field.
TEST(RectCoil, FarFieldIsADipoleAndPointCentreExchangeIsSymmetric) {
    const double a = 0.3, b = 0.2;
    const Vec points[] = {{40, 10, 25}, {-30, 20, -35}, {0, 50, 5}, {-45, -45, 1}};
    for (const Vec& p : points) {
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double m = 4 * a * b;  // along -z
        const double mr = -m * p[2] / r;
        Vec want;
        for (int i = 0; i < 3; ++i) want[size_t(i)] = 3 * mr * p[size_t(i)] / r / (4 * M_PI * r * r * r);
        want[2] += m / (4 * M_PI * r * r * r);
        double hx, hy, hz;
        xy_rect_coil(p[0], p[1], p[2], 0, 0, 0, a, b, hx, hy, hz);
        const double scale = m / (4 * M_PI * r * r * r);
        EXPECT_NEAR(hx, want[0], 1e-3 * scale);
        EXPECT_NEAR(hy, want[1], 1e-3 * scale);
        EXPECT_NEAR(hz, want[2], 1e-3 * scale);
        double gx, gy, gz;
        xy_rect_coil(0, 0, 0, p[0] * 0.02, p[1] * 0.02, p[2] * 0.02, a, b, gx, gy, gz);
        xy_rect_coil(p[0] * 0.02, p[1] * 0.02, p[2] * 0.02, 0, 0, 0, a, b, hx, hy, hz);
        EXPECT_NEAR(gx, hx, 1e-12);
        EXPECT_NEAR(gy, hy, 1e-12);
        EXPECT_NEAR(gz, hz, 1e-12);
    }
}

TEST(CanonicalOrder, KnownOrderings) {
    {  // Already descending: nothing changes.
        double b[3] = {5, 2, 1}, c[3] = {0.5, 0.2, 0.1}, theta = 20, phi = -35, psi = 110;
        ypr(b, theta, phi, psi, c);
        EXPECT_EQ(b[0], 5);
        EXPECT_EQ(b[2], 1);
        EXPECT_EQ(c[0], 0.5);
        EXPECT_NEAR(theta, 20, 1e-12);
        EXPECT_NEAR(phi, -35, 1e-12);
        EXPECT_NEAR(psi, 110, 1e-12);
    }
    {
        double b[3] = {1, 3, 2}, c[3] = {10, 30, 20}, theta = 0, phi = 0, psi = 0;
        ypr(b, theta, phi, psi, c);
        EXPECT_EQ(b[0], 3);
        EXPECT_EQ(b[1], 2);
        EXPECT_EQ(b[2], 1);
        EXPECT_EQ(c[0], 30);
        EXPECT_EQ(c[1], 20);
        EXPECT_EQ(c[2], 10);
        EXPECT_NEAR(theta, 0, 1e-12);
        EXPECT_NEAR(phi, 90, 1e-12);
        EXPECT_NEAR(psi, 90, 1e-12);
    }
    {  // Not-a-number is never exchanged.
        double b[3] = {NAN, 1, 2}, c[3] = {0, 1, 2}, theta = 10, phi = 20, psi = 30;
        ypr(b, theta, phi, psi, c);
        EXPECT_TRUE(std::isnan(b[0]));
        EXPECT_EQ(b[1], 2);
        EXPECT_EQ(c[1], 2);
    }
}

// Every ordering of b, at generic and at vertical orientations, gives descending b and angles that
// describe the same tensor (odd permutations included).
TEST(CanonicalOrder, TensorIsPreservedForEveryPermutation) {
    const double perms[6][3] = {{3, 2, 1}, {3, 1, 2}, {2, 3, 1}, {2, 1, 3}, {1, 3, 2}, {1, 2, 3}};
    const double angles[][3] = {{25, 40, 70}, {-60, 130, 300}, {90, 15, 45}, {-90, -20, 10}, {0, 0, 0}};
    for (const auto& pb : perms)
        for (const auto& a : angles) {
            double b[3] = {pb[0], pb[1], pb[2]}, c[3] = {pb[0], pb[1], pb[2]};
            double theta = a[0], phi = a[1], psi = a[2];
            const Mat3 before = tensor(b, theta, phi, psi);
            ypr(b, theta, phi, psi, c);
            EXPECT_EQ(b[0], 3);
            EXPECT_EQ(b[1], 2);
            EXPECT_EQ(b[2], 1);
            EXPECT_EQ(c[0], 3);
            EXPECT_EQ(c[2], 1);
            const Mat3 after = tensor(b, theta, phi, psi);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(after[i][j], before[i][j], 1e-9)
                        << pb[0] << pb[1] << pb[2] << " angles " << a[0] << "," << a[1] << "," << a[2];
        }
}

}  // namespace
