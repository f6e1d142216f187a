/*
 * Cuts the readings around a point out of a simulated site, inverts them for a dipole and compares
 * the result with the truth. PrintFitTable drives the work: for each target it takes a window,
 * passes it to FitWindow and counts the fits that land close enough. The window's parallel arrays
 * carry the data between these steps, one entry per reading for position and attitude.
 */
#include "tools/simulate/fit_demo.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "physics/coil_config.h"
#include "physics/em61_constants.h"
#include "physics/em_inversion.h"
#include "physics/rotation.h"

namespace vexo::sim {

WindowData TakeWindow(const Site& site, double cx, double cy, double half, int channel1, int channel2) {
    if (channel2 < 0) channel2 = channel1;
    // Channels beyond the end of site.widths count as one value per reading.
    auto width = [&](int c) { return size_t(c) < site.widths.size() ? size_t(site.widths[size_t(c)]) : size_t(1); };
    const size_t w1 = width(channel1), w2 = width(channel2);
    WindowData w;
    for (const Line& line : site.lines)
        for (size_t i = 0; i < line.readings.size(); ++i) {
            const Reading& r = line.readings[i];
            // Readings exactly on the window's edge are kept.
            if (std::fabs(r.x - cx) > half || std::fabs(r.y - cy) > half) continue;
            w.x.push_back(r.x);
            w.y.push_back(r.y);
            w.z.push_back(r.z);
            w.yaw.push_back(ModelYaw(r.heading));
            w.pitch.push_back(r.pitch);
            w.roll.push_back(r.roll);
            w.coil.push_back(r.coil);
            // A channel stores all values of one reading together, so the reading index is scaled
            // by the width: at width 26, reading 3 starts at value 78. d1 and d2 keep that layout.
            const double* v1 = line.data[size_t(channel1)].data() + i * w1;
            const double* v2 = line.data[size_t(channel2)].data() + i * w2;
            w.d1.insert(w.d1.end(), v1, v1 + w1);
            w.d2.insert(w.d2.end(), v2, v2 + w2);
        }
    return w;
}

int16_t FitWindow(const Site& site, WindowData& w, int flags, double params[9], double& chi2,
                  double& coherence) {
    const int n = int(w.x.size());
    // The start position is the mean of x and y weighted by d1: x of 1 and 2 with data 1 and 3
    // start at 7 / 4 = 1.75. This needs one d1 value per reading and a sum other than zero.
    double sw = 0, sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
        sw += w.d1[size_t(i)];
        sx += w.x[size_t(i)] * w.d1[size_t(i)];
        sy += w.y[size_t(i)] * w.d1[size_t(i)];
    }
    const double start[9] = {sx / sw, sy / sw, 0.35, 5.0, 1.2, 1.0, 45, 45, 45};
    std::copy(start, start + 9, params);
    const auto it = site.settings.find("COILSIZE");
    // A site without the setting uses coil size 0, and so does text that atoi cannot read as a
    // number.
    const int32_t coilSize = it == site.settings.end() ? 0 : std::atoi(it->second.c_str());
    auto config = std::make_unique<STRUCT_COILCONFIG>();
    std::memset(config.get(), 0, sizeof(STRUCT_COILCONFIG));
    const auto& k = EM61Constants(coilSize, false);
    double control[2] = {100, 0.0001}, errA[6], errB[3];
    // The inversion gets copies of the data, so the window keeps its own values; model has room
    // for two channels.
    std::vector<double> obs1 = w.d1, obs2 = w.d2, model(2 * size_t(n));
    const int16_t status = emhalffit_xy(
        n, 1, w.x.data(), w.y.data(), w.z.data(), obs1.data(), obs2.data(), w.coil.data(),
        w.yaw.data(), w.pitch.data(), w.roll.data(), params, control, chi2, errA, errB,
        model.data(), coherence, flags, *config, k.txA, k.txB, k.r1A, k.r1B, k.r2A, k.r2B,
        k.current, k.gain1, k.gain2, k.h1, k.h2, GS_R8DM);
    // Reorders the fitted polarizabilities and their angles in place, whatever the status. errB
    // can serve as the last argument because its values are not used afterwards.
    ypr(params + 3, params[6], params[7], params[8], errB);
    return status;
}

int PrintFitTable(const Site& site, double half, std::FILE* out) {
    // One target of another model is enough to stop the table for the whole site.
    for (const Target& t : site.targets)
        if (t.model != TargetModel::Dipole) {
            std::fprintf(out, "the EM dipole fit is for EM61-family sites; target %s is not an EM61 dipole\n",
                         t.id.c_str());
            return 0;
        }
    const bool joint = site.channels.size() == 2;  // EM61: upper and lower coil together
    std::fprintf(out, "fit of channel %s%s, window %.1f m\n", site.channels[0].c_str(),
                 joint ? (" + " + site.channels[1]).c_str() : "", 2 * half);
    std::fprintf(out, "%-6s %8s %8s %6s %7s %7s %7s | %8s %8s %6s %7s %7s %7s  %s\n", "target",
                 "x", "y", "depth", "b1", "b2", "b3", "fit x", "fit y", "depth", "b1", "b2", "b3", "status");
    int recovered = 0;
    for (const Target& t : site.targets) {
        // With a single channel, d2 repeats d1 and the flags are 2 instead of 3.
        WindowData w = TakeWindow(site, t.x, t.y, half, 0, joint ? 1 : 0);
        double p[9], chi2 = 0, coh = 0;
        const int16_t status = FitWindow(site, w, joint ? 3 : 2, p, chi2, coh);
        // The truth at the first channel, in canonical order.
        double b[3] = {t.b[0], t.b[1], t.b[2]}, c[3] = {0, 0, 0}, th = t.theta, ph = t.phi, ps = t.psi;
        // The truth gets the same reordering as the fit, so b1, b2 and b3 compare column by
        // column. It works on copies, leaving the target unchanged.
        ypr(b, th, ph, ps, c);
        // The horizontal limit is on distance, not on each axis: offsets of 0.04 and 0.04 give
        // 0.057 and fail. The inversion status is printed but does not affect the count.
        const bool ok = std::hypot(p[0] - t.x, p[1] - t.y) <= 0.05 && std::fabs(p[2] - t.depth) <= 0.05;
        recovered += ok;
        std::fprintf(out, "%-6s %8.3f %8.3f %6.3f %7.3f %7.3f %7.3f | %8.3f %8.3f %6.3f %7.3f %7.3f %7.3f  %d%s\n",
                     t.id.c_str(), t.x, t.y, t.depth, b[0], b[1], b[2], p[0], p[1], p[2], p[3], p[4],
                     p[5], status, ok ? "" : "  (off by more than 5 cm)");
    }
    return recovered;
}

}  // namespace vexo::sim
