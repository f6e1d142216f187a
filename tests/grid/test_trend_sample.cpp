// Trends of order 0 to 3 against GMT's grdtrend, sampling against GMT's grdtrack, windows and
// contour lines.
#include "grid_fixture.h"

#include "vexo/core/gmt_library.h"
#include "vexo/core/grid_file.h"
#include "vexo/core/trend.h"

#include <sstream>

using namespace vexo::grid;

namespace {

// A grid of the test field with a few blank nodes.
Grid field_grid() {
    // The nodes run from 5000 to 5020 in x and from 200 to 215 in y.
    Grid g(41, 31, 5000, 200, 0.5, 0.5);
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c)
            g.at(c, r) =
                static_cast<float>(GridTest::field(g.x0 + c * g.dx, g.y0 + r * g.dy, 5000, 200));
    // Blanks columns 3 to 8 of row 20. The sampling test relies on column 2 of that row being
    // defined and column 3 blank.
    for (int c = 3; c < 9; ++c) g.at(c, 20) = std::nanf("");
    return g;
}

}  // namespace

TEST_F(GridTest, TrendsEqualGmtGrdtrend) {
    const Grid g = field_grid();
    write_grd(g, path("g.grd"));
    const auto [lo, hi] = g.range();
    for (int order = 0; order <= 3; ++order) {
        SCOPED_TRACE("order " + std::to_string(order));
        const Trend t = fit_trend(g, order);
        EXPECT_EQ(t.coefficients.size(), static_cast<size_t>(trend_terms(order)));
        // grdtrend's -N takes the number of terms, not the order: 1, 3, 6 and 10 for orders 0 to
        // 3.
        gmt("gmt grdtrend g.grd -N" + std::to_string(trend_terms(order)) + " -Tt.grd");
        const Grid cli = read_grd(path("t.grd"));
        double worst = 0;
        for (int r = 0; r < g.ny; ++r)
            for (int c = 0; c < g.nx; ++c)
                worst = std::max(
                    worst, std::fabs(cli.at(c, r) - t.value(g.x0 + c * g.dx, g.y0 + r * g.dy)));
        // The limit scales with the spread of the values, since float nodes carry only about seven
        // digits.
        EXPECT_LT(worst, 1e-5 * (hi - lo)) << "largest difference from grdtrend's trend";
    }
}

TEST_F(GridTest, TrendRemovalRecoversPolynomials) {
    // Site-sized coordinates make the fit hard on purpose. The cube of a northing near 4.8 million
    // is about 1e20, so a fit on raw coordinates would lose the small terms to rounding.
    Grid g(21, 11, 612300, 4812500, 1, 1);
    // Centred on the grid, with u from -10 to 10 and v from -5 to 5. No term is above total degree
    // 3, so an order 3 trend can hold all of it.
    auto poly = [](double x, double y) {
        const double u = x - 612310, v = y - 4812505;
        return 5 + 0.3 * u - 0.2 * v + 0.01 * u * v + 0.002 * u * u * u;
    };
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) g.at(c, r) = static_cast<float>(poly(g.x0 + c, g.y0 + r));
    g.at(4, 4) = std::nanf("");
    const Grid flat = remove_trend(g, fit_trend(g, 3));
    EXPECT_TRUE(std::isnan(flat.at(4, 4))) << "blank nodes stay blank";
    const auto [lo, hi] = flat.range();
    EXPECT_LT(std::max(std::fabs(lo), std::fabs(hi)), 1e-3)
        << "a cubic is removed whole by order 3";
    // Order 0 subtracts only the mean of the defined nodes.
    const Grid centred = remove_trend(g, fit_trend(g, 0));
    // Two distant nodes shifted by the same amount show that a constant was subtracted, and the
    // zero sum below shows that the constant was the mean.
    EXPECT_NEAR(centred.at(1, 1) - g.at(1, 1), centred.at(9, 7) - g.at(9, 7), 1e-4);
    double sum = 0;
    for (float z : centred.z)
        if (!std::isnan(z)) sum += z;
    EXPECT_NEAR(sum / static_cast<double>(centred.defined()), 0, 1e-4);

    // With one row y never changes, so nothing fixes the slope in y.
    Grid row(5, 1, 0, 0, 1, 1);
    for (int c = 0; c < 5; ++c) row.at(c, 0) = static_cast<float>(c);
    EXPECT_THROW(fit_trend(row, 1), GridError) << "a single row does not determine a plane";
    EXPECT_THROW(fit_trend(g, 4), GridError);
}

TEST_F(GridTest, SamplingEqualsGmtGrdtrackAndRespectsBlankNodes) {
    const Grid g = field_grid();
    write_grd(g, path("g.grd"));
    std::vector<double> x, y;
    std::ostringstream pts;
    // Full precision, so that GMT samples at the very positions given to sample_points.
    pts.precision(17);
    // The points climb diagonally to about (5018.59, 212.9), so all of them lie inside the nodes.
    for (int i = 0; i < 60; ++i) {
        x.push_back(5000.3 + i * 0.31);
        y.push_back(201.1 + i * 0.2);
        pts << x.back() << ' ' << y.back() << '\n';
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // grdtrack opens it.
    std::ofstream(path("pts.txt")) << pts.str();
    // -nl asks for bilinear interpolation and -o2 for the sampled value alone, the third column
    // counted from 0.
    std::istringstream cli(gmt("gmt grdtrack pts.txt -Gg.grd -nl -o2 --FORMAT_FLOAT_OUT=%.9g"));
    const std::vector<double> ours = sample_points(g, x, y);
    for (size_t i = 0; i < ours.size(); ++i) {
        // Read as text first, because extracting "NaN" straight into a double can fail and stop
        // the stream.
        std::string v;
        cli >> v;
        if (v == "NaN")
            EXPECT_TRUE(std::isnan(ours[i])) << "point " << i;
        else
            EXPECT_NEAR(ours[i], std::stod(v), 1e-5) << "point " << i;
    }
    // Next to a blank node: no value between, the defined node's own value on it.
    EXPECT_TRUE(std::isnan(g.sample(g.x0 + 3.2 * g.dx, g.y0 + 19.5 * g.dy)));
    // The blank neighbour in column 3 has weight zero here, but zero times NaN is still NaN, so it
    // has to be left out of the sum.
    EXPECT_DOUBLE_EQ(g.sample(g.x0 + 2 * g.dx, g.y0 + 20 * g.dy), g.at(2, 20));
    EXPECT_TRUE(std::isnan(g.sample(g.x0 - 0.01, g.y0))) << "outside the nodes";
    // There is no further column or row past this node, so sampling on it must not reach beyond
    // the grid.
    EXPECT_DOUBLE_EQ(g.sample(g.x1(), g.y1()), g.at(g.nx - 1, g.ny - 1)) << "the last node";
}

TEST_F(GridTest, WindowsKeepTheirNodes) {
    const Grid g = field_grid();
    // Takes the nodes inside the bounds: columns 4 to 8 (5002 to 5004, as 5004.2 is no node) and
    // rows 2 to 6. Node (1, 2) of the window is therefore (5, 4) of the grid.
    const Grid w = window(g, {5002, 5004.2, 201, 203});
    EXPECT_EQ(w.nx, 5);
    EXPECT_EQ(w.ny, 5);
    EXPECT_DOUBLE_EQ(w.x0, 5002);
    EXPECT_EQ(w.at(1, 2), g.at(5, 4));
    EXPECT_THROW(window(g, {0, 1, 0, 1}), GridError);
}

// A coarse grid shown on finer nodes: each new node the bilinear value of the coarse grid there
// (a plane stays a plane), over the coarse grid's extent, blank near a blank node.
TEST_F(GridTest, ResampledGridsKeepTheirValuesOnFinerNodes) {
    Grid g(9, 5, 300, 40, 0.25, 0.25);  // z = 2x - y
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) g.at(c, r) = static_cast<float>(2 * (c * 0.25) - r * 0.25);
    g.at(4, 2) = std::nanf("");
    g.name = "Lower1";
    const Grid f = resampled(g, 0.1);
    EXPECT_EQ(f.nx, 21);  // 2 m of nodes every 0.1 m
    EXPECT_EQ(f.ny, 11);
    EXPECT_DOUBLE_EQ(f.x0, 300);
    EXPECT_DOUBLE_EQ(f.dx, 0.1);
    EXPECT_EQ(f.name, "Lower1");
    EXPECT_NEAR(f.at(1, 1), 2 * 0.1 - 0.1, 1e-6);
    EXPECT_NEAR(f.at(20, 0), 4.0, 1e-6) << "the last column on the coarse grid's last node";
    // Fine node (10, 5) is at 1.0, 0.5 from the origin, exactly on coarse node (4, 2). Node (9, 4)
    // is at 0.9, 0.4, inside a cell with that corner.
    EXPECT_TRUE(std::isnan(f.at(10, 5))) << "on the blank node";
    EXPECT_TRUE(std::isnan(f.at(9, 4))) << "beside it";
    // At 0.5, 0.4 this node lies on coarse column 2, clear of the blank node in column 4.
    EXPECT_FALSE(std::isnan(f.at(5, 4)));
    EXPECT_THROW(resampled(g, 0), GridError);
    // This step would need about 2 million by 1 million nodes.
    EXPECT_THROW(resampled(g, 1e-6), GridError) << "more nodes than a grid may have";
}

TEST_F(GridTest, ContourLinesLieOnTheirLevels) {
    Grid g(21, 11, 100, 50, 0.5, 0.5);  // z = x - 100, contours every 1 are the lines x = 100 + k
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) g.at(c, r) = static_cast<float>(c * 0.5);
    const auto lines = contour_lines(g, 1.0);
    // Levels 1 to 9 cross the inside of the grid. Levels 0 and 10 fall on its edges, so the count
    // is only a lower bound.
    ASSERT_GE(lines.size(), 9u);
    for (const auto& l : lines) {
        EXPECT_EQ(l.level, std::round(l.level)) << "levels are multiples of the interval";
        for (size_t i = 0; i < l.x.size(); ++i) EXPECT_NEAR(l.x[i], 100 + l.level, 1e-4);
    }
    EXPECT_THROW(contour_lines(g, 0), GridError);
}
