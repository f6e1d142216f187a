// vexo grid: grids a channel of a site's selected lines by minimum curvature (GMT's blockmean,
// then surface) into a netCDF grid (.grd) or a GeoTIFF (.tif) carrying the site's CRS.
#include "vexo/app/commands.h"
#include "vexo/app/site_maps.h"
#include "vexo/core/grid_file.h"

#include <cstdio>
#include <exception>

namespace vexo::app {
namespace {

// Bound member by member to the command line in add_grid() and read by run() once parsing is done.
// The options that shape the grid go straight into request, so run() hands it on to grid_site()
// unchanged.
struct Options {
    std::string database, out, user = "SUPER";
    GridRequest request;
};

// Reports failure by exception only, which the callback in add_grid() turns into exit status 1.
// Warnings and notes go to stderr before the grid file is written, so they are still seen when
// writing throws.
int run(const Options& o) {
    ReadOnlyDb db(o.database, o.user);
    GriddedSite s = grid_site(db.get(), o.request);
    for (const auto& w : s.warnings) std::fprintf(stderr, "vexo grid: GMT: %s\n", w.c_str());
    for (const auto& n : s.notes) std::fprintf(stderr, "vexo grid: %s\n", n.c_str());
    grid::write_grid_file(s.grid, o.out);
    const auto [lo, hi] = s.grid.range();
    // Steps for rounding follow the data: a tenth of the node spacing for coordinates (0.5 gives
    // 0.05), a thousandth of the value range for values (0 to 50 gives 0.05). The temporary
    // strings behind the c_str() calls live until the whole printf call ends.
    std::printf(
        "%s: %s of %zu readings on %zu lines, %d x %d nodes of %s from %s/%s/%s/%s, values %s to "
        "%s%s%s\n",
        o.out.c_str(), s.grid.name.c_str(), s.data.samples(), s.data.lines.size(), s.grid.nx,
        s.grid.ny, map::number_text(s.grid.dx).c_str(), fixed(s.grid.x0, s.grid.dx / 10).c_str(),
        fixed(s.grid.x1(), s.grid.dx / 10).c_str(), fixed(s.grid.y0, s.grid.dy / 10).c_str(),
        fixed(s.grid.y1(), s.grid.dy / 10).c_str(), fixed(lo, (hi - lo) / 1000).c_str(),
        fixed(hi, (hi - lo) / 1000).c_str(),
        s.grid.units.empty() ? "" : (" " + s.grid.units).c_str(),
        s.grid.crs.empty() ? "" : (", CRS " + s.grid.crs).c_str());
    return 0;
}

void add_grid(CLI::App& app) {
    // CLI11 keeps references to these members and runs the callback after add_grid() has returned.
    // The callback's copy of the shared pointer keeps them alive until then.
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand(
        "grid", "Grid a channel of a site database by minimum curvature into a .grd or .tif file");
    cmd->add_option("database", o->database, "Site database")->required();
    cmd->add_option("--channel", o->request.channel,
                    "Channel to grid (NAME, or NAME[k] for an element of an array channel)")
        ->required();
    cmd->add_option("--out", o->out,
                    "Grid file to write: .grd (netCDF) or .tif (GeoTIFF with the site's CRS)")
        ->required();
    cmd->add_option("--cell", o->request.cell,
                    "Node spacing in site units (default: a quarter of the median line spacing)");
    cmd->add_option("--region", o->request.region,
                    "X0/X1/Y0/Y1 (default: the readings' extent, in whole cells)");
    cmd->add_option("--blank", o->request.blank,
                    "Leave nodes farther than this from every reading blank (default: the median "
                    "line spacing; 0 keeps all)");
    cmd->add_option("--tension", o->request.tension,
                    "Surface tension in [0, 1) (default 0: minimum curvature)");
    cmd->add_option("--user", o->user, "Database access user")->capture_default_str();
    cmd->callback([o]() {
        try {
            set_exit_status(run(*o));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vexo grid: %s\n", e.what());
            set_exit_status(1);
        }
    });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add_grid);

}  // namespace vexo::app
