// `vexo diglist`: the dig list a field team takes out, from a fitted target database: the targets
// ranked by chosen channels as CSV, and with the site's CRS as GeoJSON and KML in longitude and
// latitude (vexo/lib/dig_list.h says what they hold).
//
// Each file is written beside its name and renamed into place, so an interrupted run leaves no
// half file; a database is never written over. Exit status: 0 when every file asked for was
// written, 1 when one could not be (without a CRS the CSV is still written, and the message says
// how to give one), 2 for a bad command line (an unknown rank channel, a CRS PROJ does not know).
#include "host/ap.h"
#include "vexo/app/commands.h"
#include "vexo/core/crs_transform.h"
#include "vexo/core/database_files.h"
#include "vexo/core/grid.h"
#include "vexo/core/printable_text.h"
#include "vexo/lib/dig_list.h"
#include "vexo/lib/fit_input.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace vexo::app {
namespace {

struct Options {
    std::string target, csv, geojson, kml, crs, group = "Targets", id = "Target_ID", mask = "Mask",
                                                user = "SUPER";
    std::vector<std::string> rank;
};

void say(const std::string& text) {
    std::fprintf(stderr, "vexo diglist: %s\n", printable(text).c_str());
}

// Writes `file` ("-": standard output) through a temporary file renamed into place.
void write_file(const std::string& file, const std::string& target,
                const std::function<void(std::ostream&)>& write) {
    if (file == "-") {
        write(std::cout);
        return;
    }
    if (db::same_file(file, target) || db::looks_like_database(file))
        throw std::runtime_error(file + " is a database; the dig list is not written over it");
    db::remove_stale_temporaries(file, "part");
    const std::string tmp = db::temporary_name(file, "part");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (out) write(out);
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            throw std::runtime_error("cannot write " + file);
        }
    }
    if (!db::rename_durably(tmp, file)) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot rename " + tmp + " to " + file);
    }
}

std::string ranking_text(const std::vector<dig::RankKey>& keys) {
    if (keys.empty()) return "in target order";
    std::string s = "ranked by ";
    for (size_t k = 0; k < keys.size(); ++k)
        s += (k ? ", " : "") + keys[k].channel + (keys[k].descending ? " (desc)" : " (asc)");
    return s;
}

void print_summary(const dig::DigList& list, const std::vector<dig::RankKey>& keys) {
    say(list.file + ": " + std::to_string(list.targets.size()) + " targets, " +
        std::to_string(list.fitted) + " fitted " + ranking_text(keys) + ", " +
        std::to_string(list.targets.size() - list.fitted) +
        " not fitted (their reasons under "
        "Status, after the fitted ones)");
    if (!list.scores.empty()) {
        std::string s;
        for (const std::string& n : list.scores) s += (s.empty() ? "" : ", ") + n;
        say("classifier channels shown: " + s);
    }
    if (!list.crs.empty())
        say("positions in WGS84 longitude and latitude from the CRS " + list.crs + " (" +
            list.crs_origin + ")");
    for (const std::string& w : list.warnings) say("warning: " + w);
}

int run(const Options& o) {
    std::unique_ptr<vexo_ap_, void (*)(h_ap)> ap(hCreat_AP("vexo diglist", "1.0"), DestrEx_AP);
    dig::Options d;
    const char* p = std::getenv("VEXO_DB_PASSWORD");
    d.names = {.target_file = o.target,
               .group = o.group,
               .id_channel = o.id,
               .mask_channel = o.mask,
               .user = o.user,
               .password = p ? p : ""};
    dig::DigList list;
    try {
        for (const std::string& r : o.rank) d.rank.push_back(dig::parse_rank_key(r));
        if (!o.crs.empty()) d.crs = grid::check_crs(o.crs);
        list = dig::read_dig_list(ap.get(), d);
    } catch (const fit::InputError& e) {
        say(e.what());
        return 2;
    } catch (const grid::GridError& e) {
        say(std::string("--crs: ") + e.what());
        return 2;
    } catch (const std::exception& e) {
        say(e.what());
        return 1;
    }
    int status = 0;
    auto write = [&](const std::string& file, const char* what,
                     void (*writer)(const dig::DigList&, std::ostream&)) {
        if (file.empty()) return;
        try {
            write_file(file, o.target, [&](std::ostream& out) { writer(list, out); });
            if (file != "-") say("wrote the " + std::string(what) + " " + file);
        } catch (const std::exception& e) {
            say(e.what());
            status = 1;
        }
    };
    write(o.csv, "CSV", dig::write_csv);
    print_summary(list, d.rank);
    if (list.crs.empty() && (!o.geojson.empty() || !o.kml.empty())) {
        say("the GeoJSON and KML need the site's CRS, and neither " + o.target +
            " nor its site database records one: give it with --crs EPSG:NNNN (the EPSG code "
            "of the site's coordinates, e.g. EPSG:32617 for UTM zone 17N), or record it in the "
            "site database when it is made (vexo import --crs, vexo simulate --crs); only the "
            "CSV was written");
        return 1;
    }
    write(o.geojson, "GeoJSON", dig::write_geojson);
    write(o.kml, "KML", dig::write_kml);
    return status;
}

void add(CLI::App& app) {
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand(
        "diglist",
        "The dig list of a fitted target database: targets ranked by chosen channels, as CSV, "
        "GeoJSON and KML");
    cmd->add_option("TARGETS", o->target, "Fitted target database (.vdb)")->required();
    cmd->add_option("--rank", o->rank,
                    "A channel to rank by, CHANNEL[:asc|desc] (ascending by default; up to four, "
                    "each breaking the ties of those before it)")
        ->allow_extra_args(false);  // one channel an occurrence: TARGETS may follow
    cmd->add_option("--csv", o->csv, "Dig list CSV to write (- for standard output)")->required();
    cmd->add_option("--geojson", o->geojson,
                    "GeoJSON (RFC 7946, WGS84 longitude and latitude) to write");
    cmd->add_option("--kml", o->kml, "KML for field tablets to write");
    cmd->add_option("--crs", o->crs,
                    "The site's CRS (EPSG:NNNN, a WKT or a +proj= string) when the databases "
                    "record none, or in place of the one they record");
    cmd->add_option("--group", o->group, "Target group line")->capture_default_str();
    cmd->add_option("--id", o->id, "Identifier channel")->capture_default_str();
    cmd->add_option("--mask", o->mask, "Mask channel")->capture_default_str();
    cmd->add_option("--user", o->user, "Database access user (password from VEXO_DB_PASSWORD)")
        ->capture_default_str();
    cmd->callback([o] { set_exit_status(run(*o)); });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add);

}  // namespace vexo::app
