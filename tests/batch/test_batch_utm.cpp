// A fit must not depend on where the site lies: the same simulated site fitted at the origin and
// shifted to UTM-size coordinates gives the same fits relative to the shift, to the millimetre
// once the fits are polished to their minimum.
#include "tests/batch/batch_fixture.h"

namespace {

class BatchShift : public BatchTest {
protected:
    // Fits the site simulated at the origin and moved by (x0, y0) (the same readings, their X and Y
    // shifted), and returns Fit_X, Fit_Y relative to the shift and Fit_Depth of every row.
    std::vector<std::array<double, 3>> FitAt(double x0, double y0) {
        vexo::sim::Config sim = Config("em61mk2", 0, 0, 31, 40);
        sim.options = {{"coilsize", "1"}};
        sim.noise = 0.2;
        sim.margin = 2.5;
        sim.minSeparation = 4;
        Restart();
        Simulate(sim, vexo::sim::RandomTargets(sim, 12));
        Shift(x0, y0);
        Configure("em61mk2", {"EMPOLISH=1"});
        EXPECT_EQ(Run(Picks(0.2, 0.1)), 0) << errors();
        auto rows = Rows();
        std::vector<std::array<double, 3>> fits;
        for (size_t i = 0; i < rows["Fit_X"].size(); ++i)
            fits.push_back({Number(rows["Fit_X"][i]) - x0, Number(rows["Fit_Y"][i]) - y0,
                            Number(rows["Fit_Depth"][i])});
        return fits;
    }
    // Moves every reading of the site and the truth by (dx, dy).
    void Shift(double dx, double dy) {
        h_db db = Open(site);
        for (DB_SYMB line : Symbols(db, DB_SYMB_LINE))
            for (auto [name, d] : {std::pair{"X", dx}, {"Y", dy}}) {
                const DB_SYMB c = hFindSymb_DB(db, name, DB_SYMB_CHAN);
                std::vector<double> v = Series(db, line, c).v;
                for (double& e : v) e += d;
                Write(db, line, c, v);
            }
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
        for (auto& t : truth) t.x += dx, t.y += dy;
    }
};

TEST_F(BatchShift, FitsRelativeToTheShiftAgreeToAMillimetre) {
    const auto origin = FitAt(0, 0);
    const auto shifted = FitAt(287000, 2476000);
    ASSERT_EQ(origin.size(), shifted.size());
    double worst = 0;
    for (size_t i = 0; i < origin.size(); ++i)
        for (size_t k = 0; k < 3; ++k)
            worst = std::max(worst, std::fabs(origin[i][k] - shifted[i][k]));
    // The windows are the same sample for sample; what differs is the rounding of the readings'
    // positions at UTM-size coordinates (1e-10 m). On a target whose misfit is flat near its
    // minimum that rounding moves where the drivers' tolerance (a relative 1e-4) stops the fit by
    // millimetres, so the fits are polished ("EMPOLISH") to their minimum, which it does not move.
    EXPECT_LE(worst, 0.001);
}

}  // namespace
