// vexo view: the desktop window over a site's gridded channel, with target markers, zoom and pan,
// the cursor position and the profile of the nearest line; or, with --png, the same map written
// as an image without a display.
#include "vexo/app/commands.h"
#include "vexo/app/site_maps.h"
#include "vexo/guilib/site_viewer.h"
#include "vexo/map/grid_store.h"
#include "vexo/map/render.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace vexo::app {
namespace {

// An empty targets or png means the option was not given, and a contour of 0 means no contour
// lines. The database's user applies to the site only; read_targets is not given it.
struct Options {
    std::string database, targets, png, size = "800x600", user = "SUPER";
    std::string table = "rainbow", zoning = "equal";
    GridRequest request;
    bool shade = false, print_cursor = false;
    double contour = 0;
};

// Grids the channel and gathers all that the PNG and the window draw from, so both show the same
// map. The site's database is open only while this runs.
gui::ViewerContent content_of(const Options& o) {
    ReadOnlyDb db(o.database, o.user);
    GriddedSite s = grid_site(db.get(), o.request);
    // Warnings go to stderr, which keeps them out of the cursor positions that --print-cursor
    // writes to stdout.
    for (const auto& w : s.warnings) std::fprintf(stderr, "vexo view: GMT: %s\n", w.c_str());
    gui::ViewerContent c;
    // The grid is moved, not copied, into one shared object that the content and the grid store
    // both hold. It is const, so neither holder can change it under the other.
    auto g = std::make_shared<const grid::Grid>(std::move(s.grid));
    c.grid = g;
    c.map.grid = "view:" + o.request.channel;
    // The map refers to its grid by name, so the store must hold the grid under exactly that name:
    // channel Z[2] gives view:Z[2].
    map::GridStore::hold(c.map.grid, g);
    c.map.style.table = o.table;
    c.map.style.zoning = map::parse_zoning(o.zoning);
    c.map.style.shade = o.shade;
    c.map.style.contour = o.contour;
    c.map.channel = o.request.channel;
    c.map.units = s.data.units;
    // Only the map's label falls back to metres; the site data keeps its empty unit.
    c.map.xy_units = s.data.xy_units.empty() ? "m" : s.data.xy_units;
    if (!o.targets.empty()) c.map.targets = read_targets(o.targets);
    c.line_spacing = s.line_spacing;
    // Moved last, because the units above are still read from s.data.
    c.site = std::move(s.data);
    c.title = "vexo view: " + o.database + " - " + o.request.channel;
    return c;
}

// The size, colour table, zoning and display are checked before the gridding, so a wrong option
// ends the run early. What these calls throw reaches the handler in the subcommand's callback.
int run(const Options& o) {
    const auto [w, h] = parse_size(o.size);
    map::ColourTable::load(o.table);  // a missing table is reported before the gridding
    // The result is dropped; content_of parses the text again. The call is here so that a zoning
    // it rejects stops the run first.
    map::parse_zoning(o.zoning);
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        // A variable set to nothing counts as unset.
        return v && *v;
    };
    // Tested before a QApplication exists, because Qt aborts the process when it can start no
    // platform. A platform named in QT_QPA_PLATFORM is accepted without a display.
    if (o.png.empty() && !set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "vexo view: no display for the window (DISPLAY is not set); --png FILE writes "
                     "the map as an image\n");
        return 1;
    }
    const gui::ViewerContent c = content_of(o);
    if (!o.png.empty()) {
        // Qt needs an application object to draw text, and the QApplication below is made only for
        // the window.
        map::ensure_gui();
        const map::Map m = gui::viewer_map(c, w, h);
        QImage img(w, h, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it is filled before the map is drawn over it.
        img.fill(Qt::white);
        map::render(m, img, map::page_of(m), QRect(0, 0, w, h));
        map::save_png(img, o.png);
        std::printf("%s: %d x %d map of %s, %zu targets\n", o.png.c_str(), w, h,
                    o.request.channel.c_str(), c.map.targets.size());
        return 0;
    }
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // and the list ends in a null as main's does.
    static int argc = 1;
    static char name[] = "vexo";
    static char* argv[] = {name, nullptr};
    map::quiet_qt_session_notes();
    QApplication app(argc, argv);
    return gui::run_viewer(c, {w, h, o.print_cursor});
}

void add_view(CLI::App& app) {
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand(
        "view", "Open the desktop map of a site's channel (or write it as a PNG with --png)");
    cmd->add_option("database", o->database, "Site database")->required();
    cmd->add_option("--channel", o->request.channel, "Channel to grid and show (NAME or NAME[k])")
        ->required();
    cmd->add_option("--targets", o->targets,
                    "Target database (or CSV list with ID, X, Y) whose targets are marked");
    cmd->add_option("--png", o->png, "Write the map to this PNG file instead of opening a window");
    cmd->add_option("--size", o->size, "Map size in pixels, WxH")->capture_default_str();
    // Left out, the field keeps its initial value and the spacing follows from the lines: with a
    // median line spacing of 2, the nodes are 0.5 apart and blanking starts at 2.
    cmd->add_option("--cell", o->request.cell,
                    "Node spacing in site units (default: a quarter of the median line spacing)");
    cmd->add_option(
        "--blank", o->request.blank,
        "Blank nodes farther than this from every reading (default: the median line spacing)");
    cmd->add_option("--table", o->table, "Colour table: rainbow, grey, bluered or a .tbl file")
        ->capture_default_str();
    cmd->add_option("--zoning", o->zoning, "Colour zoning: linear, equal (area) or log")
        ->capture_default_str();
    cmd->add_flag("--shade", o->shade, "Shade the colours by the relief of the values");
    cmd->add_option("--contour", o->contour,
                    "Contour interval in the channel's units (default none)");
    cmd->add_flag("--print-cursor", o->print_cursor,
                  "Print the map's place and every cursor position to stdout");
    cmd->add_option("--user", o->user, "Database access user")->capture_default_str();
    cmd->callback([o]() {
        // Caught here and not in main so that the message names the subcommand; the exit status is
        // 1 either way.
        try {
            set_exit_status(run(*o));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vexo view: %s\n", e.what());
            set_exit_status(1);
        }
    });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add_view);

}  // namespace vexo::app
