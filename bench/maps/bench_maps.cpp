// Gridding and map rendering beside GMT's own command line, measured in the same run.
//
// The site: 2 million readings of a towed array over 150 x 150 m (lines 0.25 m apart, a reading
// every 0.045 m, position jitter of 2 cm), a smooth background with buried-object anomalies. It is
// written once as a site database (for vexo view) and as binary x, y, z doubles (for GMT).
//
// Measured, each the best of three runs taken in turn:
// - ours: `vexo view SITE --png` with a 0.1 m cell and no blanking, 1600 x 1000 pixels: reading
//   the database, blockmean and surface through the library, colouring, drawing and the PNG;
// - GMT: `gmt blockmean | gmt surface` at the same cell and region, then `gmt grdimage` of the
//   grid into a 1600 x 1000 PNG (16 x 10 cm at 254 dpi);
// - a redraw of the map panned by a tenth of its width from the grid in memory (the viewer's pan),
//   the median of 21.
// Goals: ours at most 1.1 times GMT's command line; the panned redraw under 50 ms.
#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"
#include "vexo/core/gmt_library.h"
#include "vexo/map/grid_store.h"
#include "vexo/map/render.h"
#include "vexo/map/site_map.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSpacing = 0.25, kStep = 0.045, kSide = 150, kCell = 0.1;

double field(double x, double y) {
    static const double t[][3] = {
        {30, 40, 1.0}, {75, 80, 2.5}, {110, 30, 1.5}, {52, 120, 0.8}, {130, 130, 3.0}};
    double v = 2 * std::sin(x / 23) * std::cos(y / 17);
    for (const auto& c : t) {
        const double d2 = (x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]);
        v += 60 * c[2] / std::pow(d2 + c[2] * c[2], 1.5);
    }
    return v;
}

struct Line {
    std::vector<double> x, y, z;
};

std::vector<Line> make_site() {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> jitter(0, 0.02);
    std::vector<Line> lines;
    for (double lx = 0; lx <= kSide + 1e-9; lx += kSpacing) {
        Line l;
        for (double y = 0; y < kSide; y += kStep) {
            const double x = lx + jitter(rng);
            l.x.push_back(x);
            l.y.push_back(y);
            l.z.push_back(field(x, y));
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

bool write_database(const std::vector<Line>& lines, const std::string& file) {
    h_ap ap = hCreat_AP("bench", "0");
    const int32_t n = static_cast<int32_t>(lines.size());
    bool ok = sCreat_DB(ap, file.c_str(), n + 1, 4, n * 4 + 16, 1, 64, "SUPER", "", 0, 0) == 0;
    h_db db = ok ? hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READWRITE) : nullptr;
    ok = db != nullptr;
    DB_SYMB chans[3];
    const char* names[3] = {"X", "Y", "Mag"};
    for (int c = 0; ok && c < 3; ++c) {
        chans[c] = hNewSymb_DB(db, names[c], DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
        ok = sLockSymb_DB(db, chans[c], DB_LOCK_READWRITE, DB_WAIT_NONE) == 0;
    }
    h_vv vv = hCreat_VV(GS_DOUBLE, 0);
    sDelSymb_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE));
    for (size_t k = 0; ok && k < lines.size(); ++k) {
        const DB_SYMB line =
            hNewSymb_DB(db, ("L" + std::to_string(k + 1)).c_str(), DB_SYMB_LINE, DB_NEW_FAIL, 0);
        const std::vector<double>* cols[3] = {&lines[k].x, &lines[k].y, &lines[k].z};
        for (int c = 0; ok && c < 3; ++c) {
            SetLn_VV(vv, static_cast<int32_t>(cols[c]->size()));
            for (size_t i = 0; i < cols[c]->size(); ++i)
                SetDE_VV(vv, static_cast<int32_t>(i), (*cols[c])[i]);
            ok = sWriteData_DB(db, line, chans[c], vv, 0, 1) == 0;
        }
    }
    ok = ok && sSetXYZChan_DB(db, 0, "X") == 0 && sSetXYZChan_DB(db, 1, "Y") == 0 &&
         sCommit_DB(db) == 0;
    Destr_VV(vv);
    Destr_DB(db);
    DestrEx_AP(ap);
    return ok;
}

template <class F>
double best_of(int runs, F f) {
    double best = INFINITY;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        if (!f()) return NAN;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

template <class F>
double median_of(int runs, F f) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_maps VEXO_BINARY\n");
        return 2;
    }
    const std::string vexo = argv[1];
    const auto dir =
        std::filesystem::temp_directory_path() / ("vexo-bench-maps-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string() + "/";
    const std::vector<Line> lines = make_site();
    size_t n = 0;
    double x0 = INFINITY, x1 = -INFINITY;
    std::ofstream bin(d + "site.bin", std::ios::binary);
    for (const Line& l : lines) {
        n += l.x.size();
        for (size_t i = 0; i < l.x.size(); ++i) {
            for (double v : {l.x[i], l.y[i], l.z[i]})
                bin.write(reinterpret_cast<const char*>(&v), 8);
            x0 = std::min(x0, l.x[i]);
            x1 = std::max(x1, l.x[i]);
        }
    }
    bin.close();
    if (!write_database(lines, d + "site.vdb")) {
        std::fprintf(stderr, "bench_maps: cannot write the site database\n");
        return 1;
    }
    const vexo::grid::Region region = vexo::grid::aligned_region({x0, x1, 0, kSide}, kCell);
    const std::string r = " -R" + num(region.x0) + "/" + num(region.x1) + "/" + num(region.y0) +
                          "/" + num(region.y1) + " -I" + num(kCell);
    std::printf(
        "site: %zu readings on %zu lines, %.0f x %.0f m; grid of %.0f x %.0f nodes at %.1f m\n", n,
        lines.size(), region.x1 - region.x0, region.y1 - region.y0,
        (region.x1 - region.x0) / kCell + 1, (region.y1 - region.y0) / kCell + 1, kCell);
    // Turn about, so that both see the same load of the machine; the best of three each.
    const std::string ours_cmd = "'" + vexo + "' view '" + d +
                                 "site.vdb' --channel Mag --cell 0.1 --blank 0 --zoning linear "
                                 "--size 1600x1000 --png '" +
                                 d + "ours.png' >/dev/null 2>&1";
    const std::string gmt_cmd = "cd '" + d + "' && gmt blockmean site.bin -bi3d -bo3d" + r +
                                " | gmt surface -bi3d" + r + " -Gcli.grd 2>/dev/null && " +
                                "gmt grdimage cli.grd -JX16c/10c -Cturbo -E254 -Acli.png";
    double ours = INFINITY, gmt = INFINITY;
    for (int k = 0; k < 3; ++k) {
        ours = std::min(ours, best_of(1, [&] { return run(ours_cmd); }));
        gmt = std::min(gmt, best_of(1, [&] { return run(gmt_cmd); }));
    }
    std::printf(
        "grid and map of 1600 x 1000: ours %.2f s, GMT command line %.2f s, ratio %.2f (goal <= "
        "1.10) %s\n",
        ours, gmt, ours / gmt, ours / gmt <= 1.1 ? "ok" : "OVER GOAL");

    // The viewer's pan: the same map with its data area moved by a tenth of its width.
    vexo::map::ensure_gui();
    std::vector<double> px, py, pz;
    for (const Line& l : lines) {
        px.insert(px.end(), l.x.begin(), l.x.end());
        py.insert(py.end(), l.y.begin(), l.y.end());
        pz.insert(pz.end(), l.z.begin(), l.z.end());
    }
    auto g = std::make_shared<const vexo::grid::Grid>(
        vexo::grid::grid_points(px, py, pz, {kCell, region}));
    vexo::map::GridStore::hold("bench", g);
    vexo::map::SiteMapOptions o;
    o.grid = "bench";
    o.channel = "Mag";
    o.units = "nT";
    o.width = 1600;
    o.height = 1000;
    vexo::map::Map m = vexo::map::site_map(*g, o);
    vexo::map::View& view = *m.find(vexo::map::kDataView);
    QImage img(1600, 1000, QImage::Format_ARGB32);
    const auto page = vexo::map::page_of(m);
    auto draw = [&] {
        img.fill(Qt::white);
        vexo::map::render(m, img, page, QRect(0, 0, 1600, 1000));
        return true;
    };
    draw();  // colours the grid's nodes once, as the viewer's first paint does
    int step = 0;
    const double pan = median_of(21, [&] {
        const auto a = vexo::map::shown_area(view);
        const double dx = (a.x1 - a.x0) / 10 * (++step % 2 ? 1 : -1);
        vexo::map::show_area(view, {a.x0 + dx, a.x1 + dx, a.y0, a.y1});
        return draw();
    });
    std::printf(
        "redraw of the panned 1600 x 1000 map from the grid in memory: %.1f ms (goal < 50 ms) %s\n",
        pan * 1000, pan < 0.05 ? "ok" : "OVER GOAL");
    std::filesystem::remove_all(dir);
    return 0;
}
