// Target lists of the simulator: each model's columns written and read back, the EM61 list as it
// always was, the magnetometer truth read back as spheres, and errors that name file, line and
// column.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/simulate/sensor_em63.h"
#include "tools/simulate/sensor_mag.h"
#include "tools/simulate/simulate.h"

namespace fs = std::filesystem;
using namespace vexo::sim;

namespace {

// A file name unique to the process and the running test, removed when the object goes out of
// scope. Create it inside a test body only, because current_test_info() is null when no test is
// running. Removing a file that was never written is no error.
struct TempFile {
    std::string path = (fs::temp_directory_path() /
                        ("vexo_sim_targets_" + std::to_string(::getpid()) + "_" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv"))
                           .string();
    ~TempFile() { fs::remove(path); }
    std::string text() const {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Sets only the identifier, position and angles. The depth, the three b values and the tau values
// come from Target's defaults, so the first expected text below changes if those defaults do.
Target dipole() {
    Target t;
    t.id = "T1";
    t.x = 1;
    t.y = 2;
    t.theta = 10;
    t.phi = 20;
    t.psi = 30;
    return t;
}

TEST(SimulatorTargets, EachModelWritesItsColumns) {
    struct Case {
        Target target;
        const char* text;
    } cases[] = {
        {dipole(),
         "id,x,y,depth,b1,b2,b3,theta,phi,psi,tau1,tau2,tau3\n"
         "T1,1.0000,2.0000,0.5000,5.00000,1.20000,1.00000,10.000,20.000,30.000,0.5000,0.5000,0.5000\n"},
        {MagTarget("S1", 3, 4, 0.8, 0.06, 1.5, -20, 140),
         "id,x,y,depth,radius,susceptibility,q,rem_inc,rem_dec\n"
         "S1,3.0000,4.0000,0.8000,0.0600,1000,1.5000,-20.000,140.000\n"},
        {EM63Target("B1", 5, 6, 0.6, 30, 60, {40000, 0.5, 0.7, 18}, {12000, 0.45, 0.9, 9}),
         "id,x,y,depth,dip,azimuth,k1,alpha1,beta1,gamma1,k2,alpha2,beta2,gamma2\n"
         "B1,5.0000,6.0000,0.6000,30.000,60.000,40000,0.5000,0.7000,18.0000,12000,0.4500,0.9000,9.0000\n"},
    };
    // The file has no column for the model, so the reader must tell it from the columns. Comparing
    // the text after a second write shows that nothing is lost at the printed precision.
    for (const Case& c : cases) {
        TempFile f;
        WriteTargetCsv(f.path, {c.target});
        EXPECT_EQ(f.text(), c.text);
        const std::vector<Target> back = ReadTargetCsv(f.path);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].model, c.target.model);
        WriteTargetCsv(f.path, back);
        EXPECT_EQ(f.text(), c.text) << "read back and written again";
    }
}

// The magnetometer truth (the sphere columns and what the field makes of them) reads back as the
// spheres, whose truth is then the same.
TEST(SimulatorTargets, MagnetometerTruthReadsBackAsSpheres) {
    Config c;
    c.kind = "mag";
    c.options = {{"inclination", "60"}, {"declination", "10"}, {"field", "48000"}};
    // The susceptibility differs from the 1000 that MagTarget gives by default, so reading back
    // 0.02 shows that the column is used.
    Target weak = MagTarget("S2", 1, 2, 0.5, 0.04);
    weak.sphere.susceptibility = 0.02;
    const std::vector<Target> spheres = {MagTarget("S1", 3, 4, 0.8, 0.06, 1.5, -20, 140), weak};
    TempFile f;
    WriteMagTargetCsv(f.path, c, spheres);
    const std::string truth = f.text();
    EXPECT_EQ(truth.substr(0, truth.find('\n')),
              "id,x,y,depth,radius,susceptibility,q,rem_inc,rem_dec,mag_inc,mag_azimuth,"
              "magnetisation,size,moment,solid_angle");
    const std::vector<Target> back = ReadTargetCsv(f.path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].sphere.susceptibility, 0.02);
    EXPECT_EQ(back[0].sphere.remDec, 140);
    // The last six columns depend on the field as well as on the sphere, so the second write needs
    // the same configuration to give the same text.
    WriteMagTargetCsv(f.path, c, back);
    EXPECT_EQ(f.text(), truth);
}

TEST(SimulatorTargets, ErrorsNameFileLineAndColumn) {
    TempFile f;
    {
        // One header cannot serve two models, so a list that mixes them is refused.
        const std::vector<Target> mixed = {dipole(), MagTarget("S1", 3, 4, 0.8, 0.06)};
        EXPECT_THROW(WriteTargetCsv(f.path, mixed), std::invalid_argument);
    }
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {"id,x,y,depth,radius,susceptibility,q,rem_inc,rem_dec\nS1,1,2,0.5,0.05,1000,0,0\n",
         ":2: expected 9 columns as in the header, found 8"},
        {"id,x,y,depth,dip,azimuth,k1,alpha1,beta1,gamma1,k2,alpha2,beta2,gamma2\n"
         "B1,1,2,0.5,30,60,4e4,0.5,slow,18,1e4,0.5,0.9,9\n",
         ":2: column 9: \"slow\" is not a number (beta1)"},
        {"id,x,y,depth,radius\nS1,1,2,0.5,0.05\n", ":2: expected 10 or 13 columns"},  // no full header
    };
    for (const Bad& b : bad) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the reader opens the file. Opening it again also discards the previous case's
        // text.
        std::ofstream(f.path) << b.text;
        try {
            ReadTargetCsv(f.path);
            ADD_FAILURE() << b.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(f.path + b.message), std::string::npos) << e.what();
        }
    }
}

TEST(SimulatorTargets, MixedBodiesCarryTheirClassIntoTheTruth) {
    Config c;
    c.kind = "em61mk2";
    c.lines = 41;
    c.lineLength = 100;
    c.bodies = "mixed";
    const std::vector<Target> drawn = RandomTargets(c, 40);
    int ordnance = 0, clutter = 0;
    for (const Target& t : drawn) {
        // The second ratio is taken against b2, not b1. Values of 5, 1.2, 1.2 give 0.24 and 1, an
        // ordnance shape; 5, 4, 2 give 0.8 and 0.5, a clutter shape.
        const double r2 = t.b[1] / t.b[0], r3 = t.b[2] / t.b[1];
        if (t.bodyClass == "ordnance") {
            ++ordnance;
            EXPECT_EQ(t.b[1], t.b[2]) << t.id;  // a body of revolution
            EXPECT_TRUE(r2 >= 0.15 && r2 <= 0.35) << t.id;
            EXPECT_TRUE(t.tau[0] >= 0.9 && t.tau[1] < t.tau[0]) << t.id;
        } else {
            ++clutter;
            EXPECT_EQ(t.bodyClass, "clutter") << t.id;
            EXPECT_TRUE(r2 >= 0.6 && r3 <= 0.6) << t.id;
            for (double tau : t.tau) EXPECT_LE(tau, 0.45) << t.id;
        }
    }
    EXPECT_GE(ordnance, 12);
    EXPECT_GE(clutter, 12);
    TempFile f;
    WriteTargetCsv(f.path, drawn);
    // The class column follows the usual thirteen when the bodies carry a class; the dipole
    // without one, in the first test, is written without it.
    EXPECT_EQ(f.text().substr(0, f.text().find('\n')),
              "id,x,y,depth,b1,b2,b3,theta,phi,psi,tau1,tau2,tau3,class");
    const std::vector<Target> back = ReadTargetCsv(f.path);
    ASSERT_EQ(back.size(), drawn.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].bodyClass, drawn[i].bodyClass);
        // The b values are printed with five decimals, so rounding moves them by at most half of
        // this tolerance.
        EXPECT_NEAR(back[i].b[1], drawn[i].b[1], 1e-5);
    }
    // EM63 bodies were always of both kinds; they now say which.
    c.kind = "em63";
    c.bodies = "any";
    for (const Target& t : RandomTargets(c, 6))
        EXPECT_TRUE(t.bodyClass == "ordnance" || t.bodyClass == "clutter") << t.id;
    // An unknown choice of bodies is refused even though the target list is empty.
    c.bodies = "some";
    EXPECT_THROW(Simulate(c, {}), std::invalid_argument);
}

}  // namespace
