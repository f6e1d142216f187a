// Gridding through the GMT wrapper equals GMT's own command line (blockmean, then surface) on the
// same points, and every failure is an error, never an empty grid.
#include "grid_fixture.h"

#include "vexo/core/gmt_library.h"
#include "vexo/core/grid_file.h"

#include <cstdio>

using namespace vexo::grid;

namespace {

// Seventeen significant digits carry a double through text unchanged, so GMT's command line gets
// exactly the region, cell and tension that grid_points gets. With fewer digits the two runs could
// differ in the last bits of a node's position.
std::string fmt(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Needs at least one point, because the bounds start from x[0] and y[0], and y must be as long as
// x. The loop then only widens the bounds, so a single point gives a region of zero width and
// height.
Region extent_of(const std::vector<double>& x, const std::vector<double>& y) {
    Region r{x[0], x[0], y[0], y[0]};
    for (size_t i = 0; i < x.size(); ++i) {
        r.x0 = std::min(r.x0, x[i]);
        r.x1 = std::max(r.x1, x[i]);
        r.y0 = std::min(r.y0, y[i]);
        r.y1 = std::max(r.y1, y[i]);
    }
    return r;
}

}  // namespace

TEST_F(GridTest, GriddingEqualsGmtCommandLineOnTheSamePoints) {
    // UTM-sized coordinates, as real sites have.
    const Points p = scatter(4000, 612300, 4812500, 40, 25);
    write_binary(p, "points.bin");
    // A plain grid, a finer one blanked beyond 0.4, and one under tension. Zero means no blanking
    // and no tension, and the checks below rely on that.
    struct Case {
        double cell, blank, tension;
    } cases[] = {{0.5, 0, 0}, {0.25, 0.4, 0}, {0.5, 0, 0.35}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cell " + fmt(c.cell) + " blank " + fmt(c.blank) + " tension " +
                     fmt(c.tension));
        // The points' own extent is rarely a whole number of cells, and grid_points refuses such a
        // region, as the failure test below shows.
        const Region r = aligned_region(extent_of(p.x, p.y), c.cell);
        const Grid ours = grid_points(p.x, p.y, p.z, {c.cell, r, c.blank, c.tension});
        const std::string ri = " -R" + fmt(r.x0) + "/" + fmt(r.x1) + "/" + fmt(r.y0) + "/" +
                               fmt(r.y1) + " -I" + fmt(c.cell);
        std::string surface = "gmt surface -bi3d" + ri + " -Gcli.grd";
        // Without -T, surface uses zero tension, so leaving the option out is the same as a
        // tension of 0.
        if (c.tension > 0) surface += " -T" + fmt(c.tension);
        // Both programs get the same -R and -I, and the means pass between them as binary doubles,
        // so no digits are lost in the pipe.
        gmt("gmt blockmean points.bin -bi3d -bo3d" + ri + " | " + surface);
        const Grid cli = read_grd(path("cli.grd"));
        // These two stop the test on a mismatch, because the loops below index both grids with the
        // sizes of ours.
        ASSERT_EQ(ours.nx, cli.nx);
        ASSERT_EQ(ours.ny, cli.ny);
        EXPECT_DOUBLE_EQ(ours.x0, cli.x0);
        EXPECT_DOUBLE_EQ(ours.y0, cli.y0);
        EXPECT_NEAR(ours.dx, cli.dx, 1e-9);
        // Every node equals GMT's; blanking (by the host) only takes values away, exactly beyond
        // the radius from every point.
        size_t blank = 0, differ = 0, misplaced = 0;
        for (int row = 0; row < ours.ny; ++row)
            for (int col = 0; col < ours.nx; ++col) {
                const float a = ours.at(col, row), b = cli.at(col, row);
                if (std::isnan(a)) {
                    ++blank;
                    const double x = ours.x0 + col * ours.dx, y = ours.y0 + row * ours.dy;
                    double nearest = INFINITY;
                    // A plain search over every point, independent of however the blanking finds
                    // its nodes.
                    for (size_t i = 0; i < p.x.size(); ++i)
                        nearest = std::min(nearest, std::hypot(p.x[i] - x, p.y[i] - y));
                    misplaced += nearest <= c.blank;
                    continue;
                }
                // The comparison is exact, with no tolerance. A node that is NaN only in GMT's
                // grid counts too, since NaN is unequal to everything.
                differ += a != b;
            }
        EXPECT_EQ(differ, 0u) << "nodes that differ from GMT's command line";
        EXPECT_EQ(misplaced, 0u) << "blank nodes within the radius of a point";
        if (c.blank > 0)
            EXPECT_GT(blank, 0u) << "nodes beyond the blanking radius have no value";
        else
            EXPECT_EQ(blank, 0u);
    }
}

TEST_F(GridTest, GriddedValuesFollowTheField) {
    // Dense points of a smooth field: the grid between them is the field within a small error.
    const Points p = scatter(20000, 0, 0, 40, 25, 3);
    const Grid g = grid_points(p.x, p.y, p.z, {0.5, {0, 40, 0, 25}});
    double worst = 0;
    // Leaves out four nodes, 2 m at this cell, along each edge, where a node has points on one
    // side only and the surface is partly extrapolated.
    for (int r = 4; r < g.ny - 4; ++r)
        for (int c = 4; c < g.nx - 4; ++c)
            worst = std::max(worst,
                             std::fabs(g.at(c, r) - field(g.x0 + c * g.dx, g.y0 + r * g.dy, 0, 0)));
    EXPECT_LT(worst, 0.1) << "largest error inside the site (field amplitude 13)";
}

TEST_F(GridTest, GriddingFailuresAreErrorsWithTheReason) {
    const Points p = scatter(500, 0, 0, 10, 10);
    std::vector<double> withDummies = p.z;
    // Every other reading becomes a dummy, so half of the 500 points remain for the grid.
    for (size_t i = 0; i < withDummies.size(); i += 2) withDummies[i] = -1e32;
    // Each case breaks one rule. A region of 1 by 1 at cell 0.5 has only 3 nodes a side, 10 / 0.3
    // is 33.33 cells, and a cell of 1e-4 over 10 asks for about 100001 nodes a side.
    struct Case {
        const char* what;
        double cell;
        Region region;
        const std::vector<double>* z;
        const char* message;
    } cases[] = {
        {"GMT's own refusal", 0.5, {0, 1, 0, 1}, &p.z, "at least 4 nodes"},
        {"no point inside", 0.5, {100, 110, 100, 110}, &p.z, "only 0 readings"},
        {"region not whole cells", 0.3, {0, 10, 0, 10}, &p.z, "not a whole number of cells"},
        {"cell not positive", 0, {0, 10, 0, 10}, &p.z, "cell size must be a positive"},
        {"too many nodes", 1e-4, {0, 10, 0, 10}, &p.z, "choose a larger cell"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            grid_points(p.x, p.y, *c.z, {c.cell, c.region});
            ADD_FAILURE() << "no error";
        } catch (const GridError& e) {
            // Looks for part of the message only, so the wording around it may change. An
            // exception of another type is not caught here and fails the test.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Dummy values are left out, not gridded as -1e32.
    const Grid g = grid_points(p.x, p.y, withDummies, {0.5, {0, 10, 0, 10}});
    // The field's amplitude is 13, so honest values stay above -20, while one gridded dummy would
    // pull the minimum far below it.
    EXPECT_GT(g.range().first, -20);
}
