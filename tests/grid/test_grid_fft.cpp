// Upward continuation and vertical derivative through GMT's FFT against the closed forms of a
// point source's field, on a level and a regional gradient as real magnetometer sites have, at
// UTM-size coordinates.
#include "vexo/core/gmt_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vexo::grid;

namespace {

// The vertical field of a point source at depth d below the grid, seen from height h above it:
// z = d + h, f = 100 z / (r^2 + z^2)^(3/2); its derivative downward, -df/dz, is
// 100 (2 z^2 - r^2) / (r^2 + z^2)^(5/2).
double field(double r2, double z) { return 100 * z / std::pow(r2 + z * z, 1.5); }
double downward(double r2, double z) { return 100 * (2 * z * z - r2) / std::pow(r2 + z * z, 2.5); }

constexpr double kX0 = 612300, kY0 = 4812500, kStep = 0.25, kCentre = 12.5, kDepth = 1.0;

Grid site(double level, double gradient) {
    Grid g(101, 101, kX0, kY0, kStep, kStep);
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) {
            const double x = c * kStep, y = r * kStep;
            const double r2 = std::pow(x - kCentre, 2) + std::pow(y - kCentre, 2);
            g.at(c, r) = static_cast<float>(level + gradient * x + field(r2, kDepth));
        }
    return g;
}

// Largest error over the nodes within 5 m of the centre, against f(r2, z) (+ the plane when
// `plane`), relative to the largest value of f there.
template <class F>
double worst(const Grid& g, F f, double level, double gradient) {
    double err = 0, peak = 0;
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) {
            const double x = c * kStep, y = r * kStep;
            const double r2 = std::pow(x - kCentre, 2) + std::pow(y - kCentre, 2);
            if (r2 > 25) continue;
            peak = std::max(peak, std::fabs(f(r2)));
            err = std::max(err, std::fabs(g.at(c, r) - (level + gradient * x) - f(r2)));
        }
    return err / peak;
}

}  // namespace

TEST(GridFft, ContinuationAndDerivativeFollowThePointSource) {
    for (double level : {0.0, 50000.0})
        for (double gradient : {0.0, 3.0}) {
            const Grid g = site(level, gradient);
            const Grid up = upward_continuation(g, 0.5);
            // Continued, the plane stays as it is and the source looks 0.5 m deeper.
            EXPECT_LT(worst(
                          up, [](double r2) { return field(r2, kDepth + 0.5); }, level, gradient),
                      0.01)
                << level << " " << gradient;
            const Grid dz = vertical_derivative(g, 0);
            EXPECT_LT(worst(
                          dz, [](double r2) { return downward(r2, kDepth); }, 0, 0),
                      0.02)
                << level << " " << gradient;
            const Grid dz_up = vertical_derivative(g, 0.5);
            EXPECT_LT(worst(
                          dz_up, [](double r2) { return downward(r2, kDepth + 0.5); }, 0, 0),
                      0.02)
                << level << " " << gradient;
            EXPECT_EQ(dz.x0, g.x0);
            EXPECT_EQ(dz.dx, g.dx);
        }
}

TEST(GridFft, RefusesGridsItCannotTransform) {
    Grid blank = site(0, 0);
    blank.at(3, 4) = NAN;
    EXPECT_THROW(vertical_derivative(blank), GridError);
    EXPECT_THROW(upward_continuation(site(0, 0), -1), GridError);
    EXPECT_THROW(vertical_derivative(Grid(1, 5, 0, 0, 1, 1)), GridError);
}
