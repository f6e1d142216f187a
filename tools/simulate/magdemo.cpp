// Simulates a small total-field magnetometer site with a few buried spheres, one of them
// carrying a remanent magnetisation, fits each target's readings in a square window with the
// magnetometer fit driver, and prints the fitted depth, size, moment and the angle between the
// magnetisation and the Earth's field beside the truth. The site database and the target list
// with the magnetic truth are written to the output folder.
//
//   odx_magdemo --out DIR [--seed N] [--noise NT]
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/ap.h"
#include "ordilexutil/fit_record.h"
#include "ordilexutil/magfit.h"
#include "tools/simulate/fit_demo.h"
#include "tools/simulate/sensor_mag.h"
#include "tools/simulate/simulate.h"

namespace {

using namespace vexo::sim;

// Prints the errors held by the handle, then clears them, so that a later failed target does not
// list them again.
void printErrors(h_ap ap) {
    char text[1024];
    for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
        if (sGetErrorText_AP(ap, i, text, sizeof text) == 0) std::printf("  %s\n", text);
    sClearErrTo_AP(ap, 0);
}

// Simulates the site, writes its database and truth list, then fits the targets one by one.
// Returns 1 only when the database cannot be written; a target that fails to fit is reported in
// its row and leaves the result at 0.
int run(const std::string& dir, uint64_t seed, double noise) {
    Config c;
    c.kind = "mag";
    c.seed = seed;
    // 33 lines at 0.5 m spacing span 32 * 0.5 = 16 m across.
    c.lines = 33;
    c.lineSpacing = 0.5;
    c.lineLength = 20;
    c.sampleInterval = 0.2;
    c.height = 0.3;
    c.jitter = 0.02;
    c.noise = noise;
    // Options are held as text. The simulation, the truth list, MagSiteField and MagSphereOf all
    // take this same Config, so changing it after Simulate would make the printed truth disagree
    // with the data.
    c.options = {{"inclination", "65"}, {"declination", "3"}, {"field", "50000"},
                 {"background", "50000"}, {"gradeast", "0.05"}, {"gradnorth", "-0.02"}};
    // Only T3 passes the three trailing arguments, which give it its remanence. The bodies stand 8
    // m apart in x and 10 m in y, so the 6 m wide fitting windows do not overlap: in x they cover
    // 1 to 7 and 9 to 15.
    const std::vector<Target> targets = {
        MagTarget("T1", 4, 5, 0.6, 0.05), MagTarget("T2", 12, 5, 1.1, 0.10),
        MagTarget("T3", 4, 15, 0.8, 0.08, 1.5, -20, 140), MagTarget("T4", 12, 15, 0.5, 0.04)};
    const Site site = Simulate(c, targets);
    const std::string db = dir + "/mag_site.vdb", csv = db + ".targets.csv";
    std::string error;
    // A failed write ends the run before the truth list is written or anything is fitted.
    if (WriteSiteDatabase(site, db, error) != 0) {
        std::fprintf(stderr, "odx_magdemo: %s: %s\n", db.c_str(), error.c_str());
        return 1;
    }
    WriteMagTargetCsv(csv, c, site.targets);

    // The field that shaped the simulated data is also handed to the fit, so the fit does not
    // start from a wrong direction or strength.
    const EarthField f = MagSiteField(c);
    std::printf("site: %d lines of %.0f m, %.1f m apart, a reading every %.1f m at %.1f m height, "
                "noise %.1f nT\n",
                c.lines, c.lineLength, c.lineSpacing, c.sampleInterval, c.height, noise);
    std::printf("field %.0f nT, inclination %.0f, declination %.0f; background %s nT, gradient "
                "%s east, %s north (nT/m)\n",
                f.strength, f.inclination, f.declination, c.options["background"].c_str(),
                c.options["gradeast"].c_str(), c.options["gradnorth"].c_str());
    std::printf("%-6s %12s %14s %16s %13s\n", "", "depth (m)", "size (m)", "moment (A m2)",
                "angle (deg)");
    std::printf("%-6s %5s %6s %6s %7s %7s %8s %6s %6s %6s  %s\n", "target", "true", "fit", "true",
                "fit", "true", "fit", "true", "fit", "coh", "status");
    // Created after the early return above, which therefore has no handle to release.
    h_ap ap = hCreat_AP("odx_magdemo", "1.0");
    constexpr double kHalf = 3.0;  // half-size of the fitting window (m)
    for (const Target& t : site.targets) {
        const MagneticSphere truth = MagSphereOf(c, t);
        // The window is centred on the true position, so the pick carries no offset. The -1 makes
        // d2 a copy of d1, and only d1 is used below.
        WindowData w = TakeWindow(site, t.x, t.y, kHalf, 0, -1);
        // The record starts zeroed for each target, so nothing carries over from the previous fit.
        // snprintf cuts an ID that is too long and still terminates it.
        STRUCT_FITRECORD rec{};
        std::snprintf(rec.targetID, sizeof rec.targetID, "%s", t.id.c_str());
        rec.pickX = t.x;
        rec.pickY = t.y;
        std::vector<double> model(w.x.size());
        const int16_t result = sKMTCMagFit_3D(ap, int32_t(w.x.size()), w.x.data(), w.y.data(),
                                              w.z.data(), w.d1.data(), model.data(), f.inclination,
                                              f.declination, f.strength, &rec, 1.0);
        // The return value decides whether the fit columns hold numbers or dashes; rec.error is
        // printed as the status in both cases.
        if (result != 0) {
            std::printf("%-6s %5.2f %6s %6.3f %7s %7.4f %8s %6.1f %6s %6s  %d\n", t.id.c_str(),
                        truth.depth, "-", truth.size, "-", truth.moment, "-", truth.solidAngle,
                        "-", "-", rec.error);
            printErrors(ap);
            continue;
        }
        std::printf("%-6s %5.2f %6.2f %6.3f %7.3f %7.4f %8.4f %6.1f %6.1f %6.3f  %d\n",
                    t.id.c_str(), truth.depth, rec.fitDepth, truth.size, rec.size, truth.moment,
                    rec.magneticMoment, truth.solidAngle, rec.solidAngle, rec.coherence, rec.error);
    }
    DestrEx_AP(ap);
    std::printf("size: radius of a fully induced sphere with the same field; angle: between the\n"
                "magnetisation and the Earth's field (T3 carries remanence)\ntruth in %s\n",
                csv.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated magnetised spheres fitted by the magnetometer fit driver"};
    std::string dir;
    uint64_t seed = 5;
    double noise = 0.5;
    app.add_option("-o,--out", dir, "Folder for the site database and the target list")->required();
    app.add_option("--seed", seed, "Seed of jitter and noise")->capture_default_str();
    app.add_option("--noise", noise, "Noise, standard deviation (nT)")->capture_default_str();
    // On a bad option or a help request this macro returns from main itself, before anything is
    // simulated.
    CLI11_PARSE(app, argc, argv);
    try {
        // Exceptions from the simulation or the file writers end here as a message and exit code
        // 1.
        return run(dir, seed, noise);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "odx_magdemo: %s\n", e.what());
        return 1;
    }
}
