// Simulates an EM63 site with ordnance-like and scrap-like bodies, fits each body's readings in a
// square window around a pick through the module's EM63 fit by both methods (the UBC library on
// the site gated at 26 times, the PELIDORAX library on the same site gated at 27), and prints the
// fitted location, axis and decay laws beside the truth. The site databases and the target list
// with the truth are written to the output folder.
//
//   odx_em63demo --out DIR [--seed N] [--noise V]
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <tuple>
#include <vector>

#include "host/ap.h"
#include "ordilexutil/em63fit.h"
#include "ordilexutil/fit_record.h"
#include "tools/simulate/fit_demo.h"
#include "tools/simulate/sensor_em63.h"
#include "tools/simulate/simulate.h"

namespace {

using namespace vexo::sim;

// The bodies. A steel body's decay is set by how long eddy currents live in its metal: in a thick
// wall they diffuse inward for a long time, so the early decay is gentle (beta about 0.5-0.8, the
// power law of diffusion into a thick permeable wall) and the late exponential slow (gamma 10-25
// ms, growing with the square of the wall's thickness); in thin sheet they die quickly, so the
// early decay is steep (beta 1.1-1.5) and gamma short (1-4 ms). An elongated shell responds most
// along its axis (K1 several times K2); a flat fragment most across its axis (K2 above K1).
// K in data units of the simulated sensor (mV-like), alpha and gamma in ms.
std::vector<Target> bodies() {
    return {
        // A projectile-sized thick-walled shell, 0.6 m deep, its nose dipping 30 degrees.
        EM63Target("T1", 3.5, 4.0, 0.60, 30, 60, {40000, 0.5, 0.7, 18}, {12000, 0.5, 0.9, 9}),
        // A larger shell, deeper and steep.
        EM63Target("T2", 8.5, 4.0, 0.90, 70, 200, {90000, 0.6, 0.6, 22}, {25000, 0.6, 0.8, 12}),
        // A flat piece of sheet metal lying almost level (its axis, the plate normal, steep).
        EM63Target("T3", 3.5, 12.0, 0.35, 80, 120, {3000, 0.1, 1.3, 2.5}, {6000, 0.2, 1.2, 3.0}),
        // A small thin fragment, tilted.
        EM63Target("T4", 8.5, 12.0, 0.40, 35, 300, {1500, 0.1, 1.5, 1.5}, {2500, 0.1, 1.4, 2.0}),
    };
}

const char* kindOf(const Target& t) {
    return t.body.axial.gamma >= 6.0 ? "ordnance-like" : "scrap-like";
}

void printRow(const char* id, const char* what, double x, double y, double depth, double dip,
              double azimuth, const double k[2], const double alpha[2], const double beta[2],
              const double gamma[2], const char* note) {
    std::printf("%-3s %-9s %6.2f %6.2f %5.2f %4.0f %4.0f | %7.0f %5.2f %4.2f %5.1f | %7.0f %5.2f "
                "%4.2f %5.1f  %s\n",
                id, what, x, y, depth, dip, azimuth, k[0], alpha[0], beta[0], gamma[0], k[1],
                alpha[1], beta[1], gamma[1], note);
}

int run(const std::string& dir, uint64_t seed, double noise) {
    constexpr double kHalf = 1.5;                       // half-size of the fitting window (m)
    constexpr double kPickDx = 0.2, kPickDy = -0.15;    // the analyst's pick, off the body (m)
    const double settings[ODX_EM63_SETTINGS] = {50, 50, 1, 1, 1.1, 5, 5.0};  // the defaults
    const std::vector<Target> targets = bodies();

    Config c;
    c.kind = "em63";
    c.seed = seed;
    c.lines = 25;
    c.lineSpacing = 0.5;
    c.lineLength = 16;
    c.sampleInterval = 0.2;
    c.height = 0.40;  // the coil plane above the ground, the instrument's nominal carriage
    c.jitter = 0.02;
    c.noise = noise;
    std::printf("site: %d lines of %.0f m, %.1f m apart, a reading every %.1f m at %.2f m height, "
                "noise %.2f; %.0f m windows around picks %.2f m off each body\n",
                c.lines, c.lineLength, c.lineSpacing, c.sampleInterval, c.height, noise, 2 * kHalf,
                std::hypot(kPickDx, kPickDy));

    struct Run {
        const char* name;
        uint8_t method;
        int gates;
        Site site;
    };
    std::vector<Run> runs;
    for (const auto& [name, method, gates] :
         {std::tuple{"UBC", ODX_EM63_UBC, ODX_EM63_GATES_UBC},
          std::tuple{"PELIDORAX", ODX_EM63_PELIDORAX, ODX_EM63_GATES_PELIDORAX}}) {
        c.options["gates"] = std::to_string(gates);
        Run r{name, method, gates, Simulate(c, targets)};
        const std::string db = dir + "/em63_site_" + std::to_string(gates) + ".vdb";
        std::string error;
        if (WriteSiteDatabase(r.site, db, error) != 0) {
            std::fprintf(stderr, "odx_em63demo: %s: %s\n", db.c_str(), error.c_str());
            return 1;
        }
        runs.push_back(std::move(r));
    }
    const std::string csv = dir + "/em63_site.targets.csv";
    WriteTargetCsv(csv, targets);

    std::printf("%-3s %-9s %6s %6s %5s %4s %4s | %7s %5s %4s %5s | %7s %5s %4s %5s\n", "", "",
                "x", "y", "depth", "dip", "az", "K1", "a1", "b1", "g1", "K2", "a2", "b2", "g2");
    h_ap ap = hCreat_AP("odx_em63demo", "1.0");
    int fitted = 0;
    for (size_t k = 0; k < targets.size(); ++k) {
        const Target& t = targets[k];
        const DecayBody& b = t.body;
        const double tk[2] = {b.axial.k, b.transverse.k}, ta[2] = {b.axial.alpha, b.transverse.alpha};
        const double tb[2] = {b.axial.beta, b.transverse.beta}, tg[2] = {b.axial.gamma, b.transverse.gamma};
        printRow(t.id.c_str(), "truth", t.x, t.y, t.depth, b.dip, b.azimuth, tk, ta, tb, tg, kindOf(t));
        for (const Run& r : runs) {
            WindowData w = TakeWindow(r.site, t.x + kPickDx, t.y + kPickDy, kHalf, 0, -1);
            const int32_t n = int32_t(w.x.size()), G = r.gates;
            std::vector<double> model(size_t(n * G)), residual(size_t(n * G));
            std::vector<double> workspace(size_t((3 * G + 3) * n)), compacted(size_t(n * G));
            std::vector<int32_t> mask(static_cast<size_t>(n));
            STRUCT_FITRECORD rec{};
            rec.pickX = t.x + kPickDx;
            rec.pickY = t.y + kPickDy;
            rec.pickZ = GS_R8DM;  // no depth guess: the PELIDORAX fit starts at 0
            const int16_t status = sFitEM63TargetDB_ODX(
                ap, n, 0, G, "EM63", w.x.data(), w.y.data(), w.z.data(), w.d1.data(), model.data(),
                residual.data(), workspace.data(), compacted.data(), mask.data(), settings, settings,
                &rec, r.method);
            if (status != 0) {
                std::printf("%-3s %-9s not fitted\n", "", r.name);
                char text[1024];
                for (int16_t e = 0; e < sNumErrors_AP(ap); ++e)
                    if (sGetErrorText_AP(ap, e, text, sizeof text) == 0) std::printf("    %s\n", text);
                sClearErrTo_AP(ap, 0);
                continue;
            }
            ++fitted;
            // Misfit: residuals against the data, over all gates of the window.
            double rr = 0, dd = 0;
            for (size_t i = 0; i < residual.size(); ++i)
                if (residual[i] != GS_R8DM) {
                    rr += residual[i] * residual[i];
                    dd += w.d1[i] * w.d1[i];
                }
            char note[64];
            std::snprintf(note, sizeof note, "%d readings, misfit %.1f %%", n, 100.0 * std::sqrt(rr / dd));
            printRow("", r.name, rec.fitX, rec.fitY, rec.fitDepth, rec.angle[1], rec.angle[0], rec.k,
                     rec.alpha, rec.b, rec.gamma, note);
        }
    }
    DestrEx_AP(ap);
    std::printf("depth below ground (m); axis dip below the horizontal and azimuth from north "
                "(deg); laws K (t + a)^-b exp(-t / g), a and g in ms; 1 axial, 2 transverse\n"
                "truth in %s\n",
                csv.c_str());
    return fitted == int(2 * targets.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated EM63 bodies fitted by the UBC and PELIDORAX methods"};
    std::string dir;
    uint64_t seed = 3;
    double noise = 0.05;
    app.add_option("-o,--out", dir, "Folder for the site databases and the target list")->required();
    app.add_option("--seed", seed, "Seed of jitter and noise")->capture_default_str();
    app.add_option("--noise", noise, "Noise, standard deviation (data units)")->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    try {
        return run(dir, seed, noise);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "odx_em63demo: %s\n", e.what());
        return 1;
    }
}
