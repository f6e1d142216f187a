// The EM61 forward model against closed forms and symmetries.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "physics/rect_coil.h"
#include "physics/rotation.h"
#include "tests/physics/em_grid.h"

namespace {

// On-axis field magnitude of a rectangle (see the rectangular-coil test).
double axis_field(double a, double b, double h) {
    return a * b / M_PI * (1 / (a * a + h * h) + 1 / (b * b + h * h)) / std::sqrt(a * a + b * b + h * h);
}

// Straight below a level sensor, a target with only a vertical polarizability: both fields at the
// target point down, so out = μ0·I·g·b3·|T|·|F| > 0 for either coil size.
TEST(EM61Forward, TargetBelowLevelSensorMatchesOnAxisClosedForm) {
    for (int size : {0, 1, 2}) {
        EmGrid g(1, 0, 10, 20, 0.4);
        g.k = EM61Constants(size, false);
        const EM61Target t{10, 20, 0.8, {0, 0, 2.5}, 0, 0, 0};
        std::vector<double> o1, o2;
        g.model(t, o1, o2);
        const double tx = axis_field(g.k.txA, g.k.txB, 0.4 + 0.8);
        const double f1 = axis_field(g.k.r1A, g.k.r1B, 0.4 + g.k.h1 + 0.8);
        const double f2 = axis_field(g.k.r2A, g.k.r2B, 0.4 + g.k.h2 + 0.8);
        const double want1 = ODX_MU0 * g.k.current * g.k.gain1 * 2.5 * tx * f1;
        const double want2 = ODX_MU0 * g.k.current * g.k.gain2 * 2.5 * tx * f2;
        EXPECT_GT(o1[0], 0.0);
        EXPECT_NEAR(o1[0], want1, 1e-12 * want1);
        EXPECT_NEAR(o2[0], want2, 1e-12 * want2);
    }
}

TEST(EM61Forward, FlagsChooseTheReceiversWritten) {
    EmGrid g(3, 0.5, 0, 0, 0.3);
    const EM61Target t{0.2, -0.1, 0.5, {4, 2, 1}, 30, 40, 50};
    std::vector<double> both1, both2;
    g.model(t, both1, both2, 3);
    for (int flags : {0, 1, 2, 4}) {
        std::vector<double> o1(g.x.size(), -7.0), o2(g.x.size(), -7.0);
        em61half_xy_natural(g.n(), g.x.data(), g.y.data(), g.z.data(), nullptr, g.yaw.data(),
                            g.roll.data(), g.pitch.data(), t.X, t.Y, t.D, 4, 2, 1, 30, 40, 50,
                            o1.data(), o2.data(), flags, *g.config, g.k.txA, g.k.txB, g.k.r1A,
                            g.k.r1B, g.k.r2A, g.k.r2B, g.k.current, g.k.gain1, g.k.gain2, g.k.h1,
                            g.k.h2);
        for (size_t i = 0; i < o1.size(); ++i) {
            EXPECT_EQ(o1[i], (flags & 1) ? both1[i] : -7.0) << flags;
            EXPECT_EQ(o2[i], (flags & 2) ? both2[i] : -7.0) << flags;
        }
    }
}

TEST(EM61Forward, AngleSymmetries) {
    EmGrid g(5, 0.4, 0, 0, 0.25);
    std::vector<double> ref1, ref2, o1, o2;
    // Equal polarizabilities: a sphere, whatever the angles.
    g.model({0.3, 0.2, 0.6, {2, 2, 2}, 0, 0, 0}, ref1, ref2);
    for (const auto& a : {std::array<double, 3>{30, 60, 90}, {-80, 200, 17}, {90, 0, -45}}) {
        g.model({0.3, 0.2, 0.6, {2, 2, 2}, a[0], a[1], a[2]}, o1, o2);
        for (size_t i = 0; i < o1.size(); ++i) {
            EXPECT_NEAR(o1[i], ref1[i], 1e-12 * std::fabs(ref1[i]));
            EXPECT_NEAR(o2[i], ref2[i], 1e-12 * std::fabs(ref2[i]));
        }
    }
    // Axis sign flips: psi + 180 flips u2 and u3; (phi + 180, 180 - theta, psi + 180) is the same
    // rotation.
    const EM61Target t{0.3, 0.2, 0.6, {6, 2, 0.5}, 25, -40, 70};
    g.model(t, ref1, ref2);
    for (const EM61Target& e : {EM61Target{0.3, 0.2, 0.6, {6, 2, 0.5}, 25, -40, 250},
                                EM61Target{0.3, 0.2, 0.6, {6, 2, 0.5}, 155, 140, 250}}) {
        g.model(e, o1, o2);
        for (size_t i = 0; i < o1.size(); ++i) {
            EXPECT_NEAR(o1[i], ref1[i], 1e-11 * std::fabs(ref1[i]) + 1e-15);
            EXPECT_NEAR(o2[i], ref2[i], 1e-11 * std::fabs(ref2[i]) + 1e-15);
        }
    }
}

// A reading turned by R(yaw, pitch, roll) sees what a level reading sees of the target turned by
// Rᵀ: position Rᵀ·r and axes Rᵀ·u. The rectangular 0.5x1 m coil tells pitch from roll.
TEST(EM61Forward, AttitudeEqualsTurningTheTarget) {
    const double X = 0.4, Y = -0.3, D = 0.7, theta = 20, phi = 35, psi = 60;
    const double att[][3] = {{0, 12, 0}, {0, 0, -9}, {75, 8, -5}, {-130, -15, 20}};  // yaw pitch roll
    for (const auto& a : att) {
        EmGrid turned(1, 0, 0, 0, 0.3);
        turned.k = EM61Constants(1, false);
        turned.yaw[0] = a[0];
        turned.pitch[0] = a[1];
        turned.roll[0] = a[2];
        std::vector<double> o1, o2;
        turned.model({X, Y, D, {5, 2, 1}, theta, phi, psi}, o1, o2);

        // Target position and axes in the sensor frame.
        double sx, sy, sz;
        ypr_rotate(X, Y, -D - 0.3, a[0], a[1], a[2], false, sx, sy, sz);
        double q[3][3];  // q[k] = axis k in the sensor frame
        for (int k = 0; k < 3; ++k) {
            double e[3] = {0, 0, 0}, u[3];
            e[k] = 1;
            ypr_rotate(e[0], e[1], e[2], phi, theta, psi, true, u[0], u[1], u[2]);
            ypr_rotate(u[0], u[1], u[2], a[0], a[1], a[2], false, q[k][0], q[k][1], q[k][2]);
        }
        // ZYX angles of the matrix with columns q[k].
        const double th = std::asin(-q[0][2]) * 180 / M_PI;
        const double ph = std::atan2(q[0][1], q[0][0]) * 180 / M_PI;
        const double ps = std::atan2(q[1][2], q[2][2]) * 180 / M_PI;
        EmGrid level(1, 0, 0, 0, 0);
        level.k = turned.k;
        std::vector<double> l1, l2;
        level.model({sx, sy, -sz, {5, 2, 1}, th, ph, ps}, l1, l2);
        EXPECT_NEAR(o1[0], l1[0], 1e-10 * std::fabs(l1[0])) << a[0] << " " << a[1] << " " << a[2];
        EXPECT_NEAR(o2[0], l2[0], 1e-10 * std::fabs(l2[0]));
    }
}

TEST(EM61Forward, TowedArraySumsTheFieldsOfAllCoils) {
    EmGrid g(4, 0.5, 0, 0, 0.3);
    const EM61Target t{0.1, 0.1, 0.5, {5, 2, 1}, 30, 60, 10};
    std::vector<double> s1, s2, a1, a2;
    g.model(t, s1, s2);  // single sensor
    // One coil at offset 0 is the single sensor exactly.
    g.config->nCoils = 1;
    g.model(t, a1, a2);
    for (size_t i = 0; i < s1.size(); ++i) EXPECT_EQ(a1[i], s1[i]);
    // Two coils at the same place transmit twice the field.
    g.config->nCoils = 2;
    g.coil.assign(g.x.size(), 2);
    g.model(t, a1, a2);
    for (size_t i = 0; i < s1.size(); ++i) EXPECT_NEAR(a1[i], 2 * s1[i], 1e-12 * std::fabs(s1[i]));
    // A far second coil adds nothing measurable; a coil number outside the array gives NaN.
    g.config->offsetX[1] = 500;   // coil 2 seen from coil 1
    g.config->offsetX[2] = -500;  // coil 1 seen from coil 2
    g.coil.assign(g.x.size(), 1);
    g.coil[3] = 3;
    g.model(t, a1, a2);
    for (size_t i = 0; i < s1.size(); ++i) {
        if (i == 3) {
            EXPECT_TRUE(std::isnan(a1[i]) && std::isnan(a2[i]));
        } else {
            EXPECT_NEAR(a1[i], s1[i], 1e-6 * std::fabs(s1[i]));
        }
    }
}

// The prepared evaluation used by the inversion gives the exported model bit for bit.
TEST(EM61Forward, PreparedEvaluationIsBitIdentical) {
    EmGrid g(6, 0.3, 0, 0, 0.3);
    for (size_t i = 0; i < g.x.size(); ++i) {
        g.yaw[i] = 10.0 * double(i % 4);
        g.pitch[i] = -3.0 + double(i % 3);
        g.roll[i] = 2.0 * double(i % 5);
    }
    const EM61Target t{0.2, 0.1, 0.4, {5, 2, 1}, 30, 60, 10};
    std::vector<double> o1, o2;
    g.model(t, o1, o2);
    EM61Readings r;
    PrepareEM61Readings(r, g.n(), g.x.data(), g.y.data(), g.z.data(), nullptr, g.yaw.data(),
                        g.pitch.data(), g.roll.data());
    std::vector<double> p1(g.x.size()), p2(g.x.size());
    EvaluateEM61(r, t, 3, *g.config, g.k, p1.data(), p2.data());
    for (size_t i = 0; i < o1.size(); ++i) {
        EXPECT_EQ(p1[i], o1[i]);
        EXPECT_EQ(p2[i], o2[i]);
    }
}

}  // namespace
