// vexo qc: the field checks of a survey (line spacing, sample spacing and speed, gaps, stationary
// readings, readings outside the site, coverage) as a text summary and, with --png, a map of the
// tracks with the uncovered cells and the stretches that fail a check.
#include "vexo/app/commands.h"
#include "vexo/app/site_maps.h"
#include "vexo/core/survey_qc.h"
#include "vexo/map/grid_store.h"
#include "vexo/map/render.h"

#include <cstdio>
#include <exception>

namespace vexo::app {
namespace {

// The texts are parsed or passed on in run() and write_png(), while the numeric limits bind
// directly to qc. An empty png means a text report only, and an empty channel means a map without
// a grid.
struct Options {
    std::string database, png, size = "1000x800", user = "SUPER", time, region, channel;
    site::QcOptions qc;
};

constexpr size_t kListed = 10;  // stretches and readings listed per check

// Both coordinates get the same rounding step, so the positions in one report are comparable digit
// by digit.
std::string at(double x, double y, double step) {
    return "(" + fixed(x, step) + ", " + fixed(y, step) + ")";
}

// Prints the first kListed items through the given function and counts the rest: 13 items give ten
// lines and "... and 3 more". The subtraction is unsigned and stays inside the test, which keeps
// it from wrapping for short lists. An empty list prints nothing.
template <class List, class Print>
void list(const List& items, Print print) {
    for (size_t i = 0; i < items.size() && i < kListed; ++i) print(items[i]);
    if (items.size() > kListed) std::printf("    ... and %zu more\n", items.size() - kListed);
}

// Writes the report to stdout in a fixed order, each check as a summary line followed by its
// listed items. It only formats; the limits and the findings come from check_survey().
void print_report(const site::SiteData& s, const site::QcReport& r) {
    // The unit carries its own leading blank, so a length prints as "12.50 m", or as "12.50"
    // without a trailing blank when the site has no unit.
    const std::string u = s.xy_units.empty() ? "" : " " + s.xy_units;
    // A tenth of the median step keeps neighbouring readings apart in print: a step of 0.1 gives
    // positions rounded to 0.01.
    const double p = r.median_step / 10;  // position decimals
    std::printf("site %s: %zu lines, %zu readings (%zu without a position)\n", s.file.c_str(),
                r.lines, r.readings, r.without_position);
    std::printf("line spacing: median %s%s, largest %s%s; over the limit of %s%s: %zu stretches\n",
                fixed(r.median_spacing, 0.01).c_str(), u.c_str(),
                fixed(r.largest_spacing, 0.01).c_str(), u.c_str(),
                fixed(r.spacing_limit, 0.01).c_str(), u.c_str(), r.wide.size());
    list(r.wide, [&](const site::Stretch& w) {
        std::printf("    line %s from %s to %s: up to %s%s\n", w.line.c_str(),
                    at(w.x0, w.y0, p).c_str(), at(w.x1, w.y1, p).c_str(),
                    fixed(w.value, 0.01).c_str(), u.c_str());
    });
    std::printf("sample spacing: median %s%s, largest %s%s; gaps over %s%s: %zu\n",
                fixed(r.median_step, 0.001).c_str(), u.c_str(),
                fixed(r.largest_step, 0.001).c_str(), u.c_str(), fixed(r.gap_limit, 0.001).c_str(),
                u.c_str(), r.gaps.size());
    list(r.gaps, [&](const site::Stretch& g) {
        std::printf("    line %s from %s to %s: %s%s\n", g.line.c_str(), at(g.x0, g.y0, p).c_str(),
                    at(g.x1, g.y1, p).c_str(), fixed(g.value, 0.01).c_str(), u.c_str());
    });
    std::printf("stationary readings: %zu\n", r.stationary);
    if (!r.has_time)
        std::printf("speed: no time channel\n");
    else {
        std::printf("speed (time channel %s): median %s%s/s, largest %s%s/s",
                    s.time_channel.c_str(), fixed(r.median_speed, 0.01).c_str(), u.c_str(),
                    fixed(r.largest_speed, 0.01).c_str(), u.c_str());
        // A NaN limit means there is no speed limit to report against, so the line ends here. The
        // comparison text is left out, since a limit printed as NaN would say nothing.
        if (std::isnan(r.speed_limit))
            std::printf("\n");
        else
            std::printf("; over %s%s/s: %zu stretches\n", fixed(r.speed_limit, 0.01).c_str(),
                        u.c_str(), r.fast.size());
        list(r.fast, [&](const site::Stretch& f) {
            std::printf("    line %s from %s to %s: up to %s%s/s\n", f.line.c_str(),
                        at(f.x0, f.y0, p).c_str(), at(f.x1, f.y1, p).c_str(),
                        fixed(f.value, 0.01).c_str(), u.c_str());
        });
    }
    std::printf("readings outside the site %s/%s/%s/%s: %zu\n", fixed(r.site.x0, 0.01).c_str(),
                fixed(r.site.x1, 0.01).c_str(), fixed(r.site.y0, 0.01).c_str(),
                fixed(r.site.y1, 0.01).c_str(), r.outside.size());
    list(r.outside, [&](const site::Reading& o) {
        std::printf("    line %s reading %zu at %s\n", o.line.c_str(), o.index,
                    at(o.x, o.y, p).c_str());
    });
    // share() is a fraction and is scaled to per cent, so 0.985 prints as 98.5%.
    std::printf("coverage: %.1f%% of %zu cells of %s%s have a reading within %s%s\n",
                100 * r.share(), r.cells, fixed(r.bin, 0.001).c_str(), u.c_str(),
                fixed(r.radius, 0.001).c_str(), u.c_str());
}

// One line item per stretch, so that the stretches stay apart.
void add_stretches(map::Group& g, const std::vector<site::Stretch>& list, map::Rgb colour,
                   double width) {
    for (const auto& s : list)
        g.items.push_back(map::line_item({s.x0, s.y0, s.x1, s.y1}, colour, width));
}

// Adds one text and box row per kind of finding to the base view, working downwards from top by
// lowering y. With top at 770 the title stands at 770, the first row at 746 and the fifth at 666.
// A new entry takes another 20 units at the bottom.
void legend(map::View& base, double x, double top, const site::QcReport& r) {
    // These colours repeat the ones write_png() draws with, there written as numbers: #ff9900 is
    // {255, 153, 0}, #c000c0 is {192, 0, 192}, #0050ff is {0, 80, 255} and #909090 is {144, 144,
    // 144}. Change both places together, or the legend no longer matches the map.
    struct Entry {
        const char* colour;
        std::string text;
    } entries[] = {
        {"#909090", "survey lines"},
        {"#ff3030", "cells without a reading (" + std::to_string(r.cells - r.covered) + ")"},
        {"#ff9900", "line spacing over the limit (" + std::to_string(r.wide.size()) + ")"},
        {"#c000c0", "gaps along lines (" + std::to_string(r.gaps.size()) + ")"},
        {"#0050ff", "readings outside the site (" + std::to_string(r.outside.size()) + ")"},
    };
    map::Group g{"Legend", {}};
    double y = top;
    char share[64];
    std::snprintf(share, sizeof share, "coverage %.1f%%", 100 * r.share());
    map::Item title;
    title.kind = "text";
    title.set("text", share).set("text_size", "13");
    title.xy = {x, y};
    g.items.push_back(title);
    y -= 24;
    for (const auto& e : entries) {
        map::Item box;
        box.kind = "polygon";
        box.set("colour", e.colour).set("fill", e.colour);
        // The box is 14 by 10 units with its lower left corner at the row position; the text
        // starts at x + 20, which leaves a gap of 6 units.
        box.xy = {x, y, x + 14, y, x + 14, y + 10, x, y + 10};
        map::Item t;
        t.kind = "text";
        t.set("text", e.text).set("text_size", "11");
        t.xy = {x + 20, y};
        g.items.push_back(box);
        g.items.push_back(t);
        y -= 20;
    }
    base.groups.push_back(std::move(g));
}

// Builds the map from the findings, layer by layer, then renders it into an image and saves it.
// map::ensure_gui() has to be called first, as run() does. The layers are collected in a separate
// list so that they can go into the data view in one step and in a known order.
void write_png(const Options& o, const site::SiteData& s, const site::QcReport& r) {
    const auto [w, h] = parse_size(o.size);
    grid::Region extent{r.site.x0, r.site.x1, r.site.y0, r.site.y1};
    const grid::Region e = s.extent();
    // Shows the overlap of the site and the readings: a site from 0 to 100 with readings from 10
    // to 130 gives 10 to 100. Stray readings far outside the site therefore do not shrink the map.
    extent = {std::max(extent.x0, e.x0), std::min(extent.x1, e.x1), std::max(extent.y0, e.y0),
              std::min(extent.y1, e.y1)};
    map::Map m = map::site_frame(extent, w, h, s.xy_units.empty() ? "m" : s.xy_units, 260);
    map::View& data = *m.find(map::kDataView);
    std::vector<map::Group> groups;
    if (!o.channel.empty()) {
        // Only the readings and the report are passed in, so gridding the channel opens the
        // database again, for this block alone.
        ReadOnlyDb db(o.database, o.user);
        GridRequest request;
        request.channel = o.channel;
        GriddedSite gs = grid_site(db.get(), request);
        // The layer item below refers to the grid by this name and not by pointer, so both must
        // build the same key. The grid is moved into the store, and gs.grid must not be used
        // afterwards.
        map::GridStore::hold("qc:" + o.channel,
                             std::make_shared<const grid::Grid>(std::move(gs.grid)));
        map::LayerStyle style;
        style.table = "grey";
        style.zoning = map::Zoning::EqualArea;
        style.bright = 0.5;
        groups.push_back(
            map::Group{"AGG_" + o.channel, {map::layer_item("qc:" + o.channel, style)}});
    }
    map::Group tracks{"Tracks", {}};
    for (const auto& l : s.lines) {
        std::vector<double> xy;
        // Readings without a position are dropped, so the track runs straight from the last known
        // position to the next one.
        for (size_t i = 0; i < l.size(); ++i)
            if (!std::isnan(l.x[i]) && !std::isnan(l.y[i])) {
                xy.push_back(l.x[i]);
                xy.push_back(l.y[i]);
            }
        // The list holds x and y in turn, so four numbers are two points, the fewest that make a
        // line.
        if (xy.size() >= 4) tracks.items.push_back(map::line_item(xy, {144, 144, 144}, 0.7));
    }
    groups.push_back(std::move(tracks));
    map::Item cells;
    cells.kind = "cells";
    // The cell size must be the bin that the check used, as the uncovered positions in the report
    // belong to cells of that size.
    cells.set("cell", map::number_text(r.bin)).set("fill", "#ff3030c0");
    cells.xy = r.uncovered;
    map::Item hull;
    hull.kind = "polygon";
    hull.set("colour", "#404040").set("fill", "none").set("width", "1");
    hull.xy = r.hull;
    groups.push_back(map::Group{"Coverage", {cells, hull}});
    map::Group flagged{"Checks", {}};
    add_stretches(flagged, r.wide, {255, 153, 0}, 3);
    add_stretches(flagged, r.gaps, {192, 0, 192}, 3);
    // All outside readings go into one symbol item as x, y pairs. Unlike the stretches they need
    // no item each, because symbols are not joined by lines. Without such readings no item is
    // added.
    std::vector<double> out;
    for (const auto& o2 : r.outside) {
        out.push_back(o2.x);
        out.push_back(o2.y);
    }
    if (!out.empty()) flagged.items.push_back(map::symbol_item(out, "cross", 8, {0, 80, 255}));
    groups.push_back(std::move(flagged));
    // Put ahead of the groups that the frame already has in this view, with the grid first among
    // them, then tracks, coverage and flagged stretches.
    data.groups.insert(data.groups.begin(), groups.begin(), groups.end());
    legend(map::base_view(m, w, h), w - 250, h - 30, r);
    QImage img(w, h, QImage::Format_ARGB32);
    // Qt leaves the pixels of a new QImage uninitialised, so without this the parts nothing is
    // drawn on would show arbitrary colours.
    img.fill(Qt::white);
    map::render(m, img, map::page_of(m), QRect(0, 0, w, h));
    map::save_png(img, o.png);
}

// Prints the report before starting on the map, so an exception while drawing still leaves the
// text. Findings do not change the exit status: a survey that exceeds its limits also returns 0.
int run(Options& o) {
    // The result is dropped on purpose: the call is made only so that a size it rejects by
    // exception ends the run before the survey is read. write_png() parses the size again.
    if (!o.png.empty()) parse_size(o.size);
    // Without --region the site in the options stays as it is; the report returns the site
    // actually used, which the text and the map both take from there.
    if (!o.region.empty()) o.qc.site = grid::parse_region(o.region);
    ReadOnlyDb db(o.database, o.user);
    const site::SiteData s = site::read_site(db.get(), {"", o.time, true});
    const site::QcReport r = site::check_survey(s, o.qc);
    print_report(s, r);
    if (!o.png.empty()) {
        // Drawing text with Qt needs a GUI application object, so this precedes write_png(). It is
        // done only for a map, which leaves the plain report independent of the GUI.
        map::ensure_gui();
        write_png(o, s, r);
        std::printf("coverage map: %s\n", o.png.c_str());
    }
    return 0;
}

void add_qc(CLI::App& app) {
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand("qc",
                                   "Check a survey: line and sample spacing, speed, gaps, readings "
                                   "outside the site, coverage");
    cmd->add_option("database", o->database, "Site database")->required();
    cmd->add_option("--png", o->png, "Write the coverage map to this PNG file");
    cmd->add_option("--size", o->size, "Size of the coverage map, WxH pixels")
        ->capture_default_str();
    // The limits have no captured default because the defaults depend on the survey's own medians,
    // which are not known until it has been read.
    cmd->add_option("--max-spacing", o->qc.spacing_limit,
                    "Largest acceptable line spacing (default 1.5 x the median)");
    cmd->add_option("--max-gap", o->qc.gap_limit,
                    "Longest acceptable step along a line (default 4 x the median step)");
    cmd->add_option("--max-speed", o->qc.speed_limit,
                    "Fastest acceptable speed, site units per second");
    cmd->add_option("--bin", o->qc.bin,
                    "Coverage cell size (default half the median line spacing)");
    cmd->add_option("--region", o->region,
                    "The site, X0/X1/Y0/Y1 (default: the middle 99% of the readings, widened)");
    cmd->add_option("--time", o->time,
                    "Time channel in seconds (default: Time, UTC, GPSTime or Time_s when present)");
    cmd->add_option("--channel", o->channel, "Channel to grid beneath the coverage map");
    cmd->add_option("--user", o->user, "Database access user")->capture_default_str();
    cmd->callback([o]() {
        // Exceptions from run() are turned into a message and status 1 here, so they do not pass
        // up through CLI11's parsing.
        try {
            set_exit_status(run(*o));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vexo qc: %s\n", e.what());
            set_exit_status(1);
        }
    });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add_qc);

}  // namespace vexo::app
