// The physics shared by the two EM63 libraries: the square-loop field against its closed forms,
// the gate tables, the two-dipole model's symmetries, the decay-law fit, numerical
// differentiation and the damped least squares' bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "em63/body_model.h"
#include "em63/damped_lsq.h"
#include "em63/decay.h"
#include "em63/gates.h"
#include "em63/sensor.h"

namespace {

using namespace em63;

constexpr double kPi = 3.14159265358979323846;

TEST(Em63Sensor, SquareLoopFieldMatchesClosedForms) {
    // On the axis of a square loop of side s carrying 1 A:
    //   Hz = s^2 / (2 pi (z^2 + s^2/4) sqrt(z^2 + s^2/2)), Hx = Hy = 0 (A/m),
    // at its centre 2 sqrt(2) / (pi s), far away the dipole field s^2 / (2 pi z^3).
    for (double s : {1.0, 0.5}) {
        for (double z : {0.0, -0.1, -0.4, -1.3, 2.0}) {
            const Vec3 h = SquareLoopField(s, {0.0, 0.0, z});
            const double expect = s * s / (2 * kPi * (z * z + s * s / 4) * std::sqrt(z * z + s * s / 2));
            EXPECT_NEAR(h.z, expect, 1e-13 * expect) << "side " << s << " z " << z;
            EXPECT_NEAR(h.x, 0.0, 1e-15);
            EXPECT_NEAR(h.y, 0.0, 1e-15);
        }
        EXPECT_NEAR(SquareLoopField(s, {0, 0, 0}).z, 2 * std::sqrt(2.0) / (kPi * s), 1e-13);
        const double far = 200.0 * s;
        const double dipole = s * s / (2 * kPi * far * far * far);
        EXPECT_NEAR(SquareLoopField(s, {0, 0, -far}).z, dipole, 1e-4 * dipole);  // next term ~ (s/z)^2
    }
    // Off axis below the loop: mirror symmetry in x and y, and below a loop whose moment is up
    // the field lines close in towards the axis.
    const Vec3 a = SquareLoopField(1.0, {0.3, 0.2, -0.5}), b = SquareLoopField(1.0, {-0.3, 0.2, -0.5});
    EXPECT_NEAR(a.x, -b.x, 1e-15);
    EXPECT_NEAR(a.y, b.y, 1e-15);
    EXPECT_NEAR(a.z, b.z, 1e-15);
    EXPECT_LT(a.x, 0.0);
    EXPECT_LT(a.y, 0.0);
    EXPECT_GT(a.z, 0.0);
    // A point on a wire gives a finite field.
    const Vec3 w = SquareLoopField(1.0, {0.5, 0.0, 0.0});
    EXPECT_TRUE(std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.z));
}

TEST(Em63Gates, TablesAreGeometricOverTheWindow) {
    for (int G : {26, 27}) {
        const double* t = GateTimes(G);
        ASSERT_NE(t, nullptr);
        EXPECT_DOUBLE_EQ(t[0], 0.18);
        EXPECT_DOUBLE_EQ(t[G - 1], 25.0);
        const double ratio = std::pow(25.0 / 0.18, 1.0 / (G - 1));
        for (int g = 1; g < G; ++g) EXPECT_NEAR(t[g] / t[g - 1], ratio, 1e-12) << "gate " << g;
    }
    EXPECT_NEAR(GateTimes(26)[10], 1.295, 5e-4);  // the documented values
    EXPECT_NEAR(GateTimes(27)[10], 1.201, 5e-4);
    for (int G : {0, 25, 28}) EXPECT_EQ(GateTimes(G), nullptr);
}

struct Grid {
    std::vector<double> x, y, z;
};

Grid MakeGrid(int side, double half, double height) {
    Grid g;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            g.x.push_back(-half + 2 * half * c / (side - 1));
            g.y.push_back(-half + 2 * half * r / (side - 1));
            g.z.push_back(height);
        }
    return g;
}

std::vector<double> Gates(const SensorGeometry& s, const Target& t, const Grid& g) {
    std::vector<double> v(g.x.size() * 26);
    ForwardGates(s, t, g.x.data(), g.y.data(), g.z.data(), int(g.x.size()), GateTimes(26), 26, v.data());
    return v;
}

TEST(Em63BodyModel, SymmetriesOfTheTwoDipoleModel) {
    const Grid g = MakeGrid(7, 1.5, 0.4);
    const DecayLaw axial = {9000, 0.4, 0.8, 12}, transverse = {3000, 0.3, 1.1, 4};
    const Target rod = {0.2, -0.1, 0.7, 35, 60, axial, transverse};
    const std::vector<double> v = Gates(kEM63Sensor, rod, g);
    // The axis has no sense: (dip, azimuth) and (-dip, azimuth + 180) are the same body.
    Target flipped = rod;
    flipped.dip = -35, flipped.azimuth = 240;
    const std::vector<double> f = Gates(kEM63Sensor, flipped, g);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(f[i], v[i], 1e-12 * std::fabs(v[i]) + 1e-300);
    // Reciprocity: the tensor is symmetric, so exchanging transmitter and receiver loops leaves
    // every gate value unchanged.
    SensorGeometry swapped = kEM63Sensor;
    std::swap(swapped.txSide, swapped.rxSide);
    const std::vector<double> s = Gates(swapped, rod, g);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(s[i], v[i], 1e-12 * std::fabs(v[i]));
    // Equal principal laws: a sphere, whatever the axis.
    for (double dip : {0.0, 45.0, 90.0}) {
        const Target sphere = {0.2, -0.1, 0.7, dip, 30, axial, axial};
        const Target ref = {0.2, -0.1, 0.7, 0, 0, axial, axial};
        const std::vector<double> a = Gates(kEM63Sensor, sphere, g), b = Gates(kEM63Sensor, ref, g);
        for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-12 * std::fabs(b[i]));
    }
    // Straight above a vertical body both coils' fields are vertical: only the axial law is seen.
    const Grid centre = {{0.0}, {0.0}, {0.4}};
    Target a = {0, 0, 0.5, 90, 0, axial, transverse}, b = a;
    b.transverse.k = 50 * transverse.k;
    EXPECT_NEAR(Gates(kEM63Sensor, a, centre)[3], Gates(kEM63Sensor, b, centre)[3], 1e-9 * Gates(kEM63Sensor, a, centre)[3]);
    // Deeper bodies give smaller responses; every value of a metal body is positive here.
    Target deep = rod;
    deep.depth = 1.4;
    const std::vector<double> d = Gates(kEM63Sensor, deep, centre), n = Gates(kEM63Sensor, rod, centre);
    for (int q = 0; q < 26; ++q) {
        EXPECT_GT(n[size_t(q)], d[size_t(q)]);
        EXPECT_GT(d[size_t(q)], 0.0);
    }
}

TEST(Em63BodyModel, OrientationIsNormalised) {
    struct Case {
        double dip, az, wantDip, wantAz;
    } cases[] = {
        {30, 200, 30, 200}, {-30, 20, 30, 200}, {0, 250, 0, 70}, {90, 123, 90, 0},
        {150, 10, 30, 190}, {45, -90, 45, 270},
    };
    for (const Case& c : cases) {
        double dip = 0, az = 0;
        OrientationOfAxis(AxisDirection(c.dip, c.az), &dip, &az);
        EXPECT_NEAR(dip, c.wantDip, 1e-9) << c.dip << " " << c.az;
        EXPECT_NEAR(az, c.wantAz, 1e-9) << c.dip << " " << c.az;
        EXPECT_NEAR(AxisAngleDeg(AxisDirection(dip, az), AxisDirection(c.dip, c.az)), 0.0, 1e-6);
    }
    EXPECT_NEAR(AxisAngleDeg(AxisDirection(0, 0), AxisDirection(0, 90)), 90.0, 1e-12);
    EXPECT_NEAR(AxisAngleDeg(AxisDirection(10, 0), AxisDirection(-10, 180)), 0.0, 1e-6);
}

TEST(Em63Decay, FitRecoversTheLawFromItsCurve) {
    const double* t = GateTimes(26);
    for (const DecayLaw& law : {DecayLaw{2e4, 0.4, 0.8, 12.0}, DecayLaw{500, 0.05, 1.5, 1.5},
                                DecayLaw{1e3, 2.0, 0.3, 40.0}}) {
        std::vector<double> v(26), sd(26);
        for (int g = 0; g < 26; ++g) v[size_t(g)] = DecayValue(law, t[g]), sd[size_t(g)] = 0.01 * v[size_t(g)];
        const DecayFit f = FitDecay(t, v.data(), sd.data(), 26, DiffMethod::Centred, 100);
        ASSERT_TRUE(f.ok);
        EXPECT_NEAR(f.law.k, law.k, 1e-5 * law.k);
        EXPECT_NEAR(f.law.alpha, law.alpha, 1e-5 * law.alpha);
        EXPECT_NEAR(f.law.beta, law.beta, 1e-5);
        EXPECT_NEAR(f.law.gamma, law.gamma, 1e-4 * law.gamma);
    }
    // Fewer than four gates above their standard deviation: no law.
    std::vector<double> v(26, 0.0), sd(26, 1.0);
    v[0] = 5, v[1] = 4, v[2] = 3;
    EXPECT_FALSE(FitDecay(GateTimes(26), v.data(), sd.data(), 26, DiffMethod::Forward, 50).ok);
}

TEST(Em63NumDiff, MethodsReachTheirOrders) {
    // d/dx exp(3x) at x = 0.2; the error falls from forward to centred to Richardson.
    auto f = [](const double* p, double* out) { out[0] = std::exp(3 * p[0]); };
    const double exact = 3 * std::exp(0.6);
    double err[3];
    for (int m = 1; m <= 3; ++m) {
        const DiffMethod method = static_cast<DiffMethod>(m);
        double p[1] = {0.2}, f0[1], d[1], work[2];
        f(p, f0);
        EXPECT_EQ(DiffColumn(f, p, 0, DiffStep(method, 1.0), method, f0, 1, d, work), DiffEvaluations(method));
        EXPECT_EQ(p[0], 0.2);  // restored
        err[m - 1] = std::fabs(d[0] - exact);
    }
    EXPECT_LT(err[0], 1e-5);
    EXPECT_LT(err[1], 1e-8);
    EXPECT_LT(err[2], 1e-10);
    EXPECT_LT(err[1], err[0]);
    EXPECT_LT(err[2], err[1]);
}

// Fits y = a exp(-b t) with a the box [0, amax]; the data's a is 3.
class ExpProblem : public ResidualProblem {
public:
    ExpProblem() : ResidualProblem(2, 20, DiffMethod::Centred, {1.0, 1.0}) {}
    bool Residuals(const double* p, double* r) override {
        for (int i = 0; i < 20; ++i) r[i] = 3.0 * std::exp(-0.7 * i * 0.1) - p[0] * std::exp(-p[1] * i * 0.1);
        return true;
    }
};

TEST(Em63DampedLsq, ConvergesAndHonoursBoundsAndViolations) {
    const double lo[2] = {0.0, 0.0}, hiFree[2] = {10.0, 10.0}, hiTight[2] = {2.0, 10.0};
    {
        ExpProblem pr;
        LsqLimits lim;
        lim.lower = lo, lim.upper = hiFree;
        double p[2] = {1.0, 0.1};
        const LsqOutcome o = DampedLeastSquares(pr, p, lim);
        EXPECT_EQ(o.stop, LsqStop::Converged);
        EXPECT_NEAR(p[0], 3.0, 1e-7);
        EXPECT_NEAR(p[1], 0.7, 1e-7);
        EXPECT_EQ(o.violations, 0);
    }
    {
        // The minimum lies beyond a <= 2: steps are clipped; none allowed ends the run at the first.
        ExpProblem pr;
        LsqLimits lim;
        lim.lower = lo, lim.upper = hiTight, lim.allowedViolations = 0;
        double p[2] = {1.9, 0.5};
        const LsqOutcome o = DampedLeastSquares(pr, p, lim);
        EXPECT_EQ(o.stop, LsqStop::BoundViolations);
        EXPECT_EQ(o.violations, 1);
        EXPECT_EQ(p[0], 2.0);
    }
    {
        ExpProblem pr;
        LsqLimits lim;
        lim.lower = lo, lim.upper = hiTight;  // unlimited violations: the best point on the bound
        double p[2] = {1.9, 0.5};
        const LsqOutcome o = DampedLeastSquares(pr, p, lim);
        EXPECT_NE(o.stop, LsqStop::Failed);
        EXPECT_NEAR(p[0], 2.0, 1e-9);
        EXPECT_LT(p[1], 0.7);  // a smaller amplitude is made up by a slower decay
    }
    {
        ExpProblem pr;
        LsqLimits lim;
        lim.maxIterations = 0;  // no iteration: the start comes back unchanged
        double p[2] = {1.0, 0.1};
        const LsqOutcome o = DampedLeastSquares(pr, p, lim);
        EXPECT_EQ(o.stop, LsqStop::IterationLimit);
        EXPECT_EQ(p[0], 1.0);
        EXPECT_EQ(o.iterations, 0);
    }
}

}  // namespace
