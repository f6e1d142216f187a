// The quick membrane gridding of survey lines, and the blanking of nodes far from every point.
#include "grid_fixture.h"

#include "vexo/core/gmt_library.h"
#include "vexo/core/membrane_grid.h"

#include <cmath>
#include <random>

using namespace vexo::grid;

namespace {

// Survey lines along x, `spacing` apart, a reading every 0.1 m with 2 cm of jitter, of the plane
// 50000 + 3 (x - x0) - 2 (y - y0) nT, at UTM-sized coordinates.
struct Lines {
    std::vector<double> x, y, z;
};
Lines survey(double x0, double y0, int lines, double spacing, double length) {
    Lines l;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(-0.02, 0.02);
    for (int k = 0; k < lines; ++k)
        for (double s = 0; s <= length + 1e-9; s += 0.1) {
            l.x.push_back(x0 + s + jitter(rng));
            l.y.push_back(y0 + k * spacing + jitter(rng));
            l.z.push_back(50000 + 3 * (l.x.back() - x0) - 2 * (l.y.back() - y0));
        }
    return l;
}

}  // namespace

TEST(MembraneGrid, SurveyLinesOfAPlaneGiveThePlaneAtEveryNodeAmongTheLines) {
    // Lines on every other row of nodes, and lines halfway between rows.
    for (const double offset : {0.0, 0.125}) {
        const double x0 = 612300, y0 = 4812500 + offset;
        const Lines l = survey(x0, y0, 20, 0.5, 30);
        const Region region{612297, 612333, 4812497, 4812513.5};
        const Grid g = membrane_grid(l.x, l.y, l.z, {0.25, region});
        ASSERT_EQ(g.nx, 145);
        ASSERT_EQ(g.ny, 67);
        EXPECT_EQ(g.defined(), g.size());  // a value at every node, the margin too
        double worst = 0;
        for (int r = 0; r < g.ny; ++r)
            for (int c = 0; c < g.nx; ++c) {
                const double x = g.x0 + c * g.dx, y = g.y0 + r * g.dy;
                if (x < x0 + 1 || x > x0 + 29 || y < y0 + 0.5 || y > y0 + 9) continue;
                const double plane = 50000 + 3 * (x - x0) - 2 * (y - y0);
                worst = std::max(worst, std::fabs(g.at(c, r) - plane));
            }
        EXPECT_LT(worst, 0.05) << offset;  // nT; the plane changes 0.5 nT from row to row
        const auto [lo, hi] = g.range();
        EXPECT_GT(lo, 50000 - 2 * 9.5 - 10) << offset;  // the margin levels off, no overshoot
        EXPECT_LT(hi, 50000 + 3 * 30 + 10) << offset;
    }
}

TEST(MembraneGrid, RefusesBadOptionsAndTooFewPoints) {
    const std::vector<double> x = {0, 1, 2}, y = {0, 1, 0}, z = {1, 2, 3};
    const Region region{0, 2, 0, 1};
    EXPECT_NO_THROW(membrane_grid(x, y, z, {0.5, region}));
    EXPECT_THROW(membrane_grid(x, y, z, {0, region}), GridError);
    EXPECT_THROW(membrane_grid(x, y, z, {0.5, Region{}}), GridError);
    EXPECT_THROW(membrane_grid(x, y, z, {0.5, region, 0}), GridError);
    const std::vector<double> nan_z = {1, NAN, 3};
    EXPECT_THROW(membrane_grid(x, y, nan_z, {0.5, region}), GridError);
    EXPECT_THROW(membrane_grid(x, y, {1, 2}, {0.5, region}), GridError);
}

TEST(BlankFarNodes, KeepsExactlyTheNodesWithinTheRadiusOfAPoint) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ux(612295, 612325), uy(4812495, 4812515);
    std::vector<double> x, y;
    for (int i = 0; i < 300; ++i) x.push_back(ux(rng)), y.push_back(uy(rng));
    x.push_back(NAN), y.push_back(4812500);  // a point without a position counts for nothing
    // Radii of a few cells (marked from the points) and of many (queried per node).
    for (const double radius : {0.5, 0.7, 3.0}) {
        Grid g(121, 61, 612300, 4812500, 0.25, 0.25);
        std::fill(g.z.begin(), g.z.end(), 1.0f);
        blank_far_nodes(g, x, y, radius);
        for (int r = 0; r < g.ny; ++r)
            for (int c = 0; c < g.nx; ++c) {
                const double nx = g.x0 + c * g.dx, ny = g.y0 + r * g.dy;
                bool near = false;
                for (size_t i = 0; i < x.size(); ++i)
                    near = near ||
                           (x[i] - nx) * (x[i] - nx) + (y[i] - ny) * (y[i] - ny) <= radius * radius;
                ASSERT_EQ(!std::isnan(g.at(c, r)), near) << radius << " at " << c << ", " << r;
            }
    }
}
