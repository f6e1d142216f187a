// `vexo pick`: automatic target picking of a site. Finds the anomalies of a sensor kind's response
// that stand out from their local background (vexo/lib/pick_site.h) and writes them as the pick
// list `vexo fit --targets` reads and, when asked, straight into a new target database.
//
// Exit status: 0 when the picks were written (none found is not a failure), 1 when reading the
// site or writing failed, 2 for a bad command line (nothing written).
#include "vexo/app/commands.h"
#include "vexo/app/site_maps.h"

#include "host/db.h"
#include "host/sys.h"
#include "vexo/lib/pick_site.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

namespace vexo::app {
namespace {

// The site request is filled in place by the options. The response stays text here, because
// check() has to test it before run() parses it into request; match_radius matters only together
// with truth.
struct PickOptions {
    std::string site, out, target_db, group = "Targets", response, truth, user = "SUPER";
    double match_radius = 1;
    pick::SiteRequest request;
};

// A bad command line: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs before a file is read or a database opened, so a refused command line has no side effects.
// run() relies on it later, when it uses the kind and the response without testing them again.
void check(const PickOptions& o) {
    if (!pick::find_kind(o.request.kind))
        throw UsageError("--kind " + o.request.kind + " is not a kind (" + pick::kind_names() +
                         ")");
    // An empty response means the option was not given and passes; run() then leaves the request's
    // own default in place.
    if (!o.response.empty() && !pick::parse_response(o.response))
        throw UsageError("--response " + o.response + " is not value, absolute or analytic");
    const pick::Settings& s = o.request.settings;
    // The tests are written as !(x > 0) rather than x <= 0 so that NaN is refused too: every
    // ordered comparison with NaN is false, and the negation makes it an error.
    if (!(s.window > 0)) throw UsageError("--window must be a positive length");
    if (!(s.min_separation > 0)) throw UsageError("--min-separation must be a positive length");
    // NaN stands for "no --threshold given", set in add_pick(), and has to pass. Otherwise 0 is
    // accepted and -1 is refused.
    if (!std::isnan(s.sigmas) && !(s.sigmas >= 0))
        throw UsageError("--threshold must be a number of spreads >= 0");
    if (!(s.floor >= 0)) throw UsageError("--min-amplitude must be >= 0");
    if (!(o.match_radius > 0)) throw UsageError("--match-radius must be a positive length");
    // Tested here and not just before writing, so that a name already taken is reported before the
    // picking is done and before the pick list is written.
    if (!o.target_db.empty() && sFileExist_SYS(o.target_db.c_str()))
        throw UsageError(o.target_db +
                         ": the target database exists already; choose another "
                         "name or remove it (picks are never added to one)");
}

// Scores the peaks against the true positions with the same radius that is printed. recall() is a
// share and is scaled to per cent here, so 0.9 prints as 90.0 %. The plural is dropped for exactly
// one false pick; zero prints "0 false picks".
void report_truth(const PickOptions& o, const pick::Positions& truth,
                  const std::vector<pick::Peak>& peaks) {
    const double radius = o.match_radius;
    const pick::Score s = pick::score_picks(peaks, truth.x, truth.y, radius);
    std::printf(
        "vexo pick: against %s (within %g): %zu of %zu targets found (%.1f %%), %zu false "
        "pick%s\n",
        o.truth.c_str(), radius, s.found, s.targets, 100 * s.recall(), s.false_picks(),
        s.false_picks() == 1 ? "" : "s");
}

// Takes the options by non-const reference because the parsed response is stored back into the
// request. The order matters: check first, then read the inputs, then write the pick list, then
// the target database, and compare with the truth last.
int run(PickOptions& o) {
    check(o);
    if (!o.response.empty()) o.request.response = pick::parse_response(o.response);
    // Read before the picking although it is used only at the end, so that an exception from
    // reading it ends the run before anything is written.
    const pick::Positions truth =
        o.truth.empty() ? pick::Positions{} : pick::read_positions_csv(o.truth);
    ReadOnlyDb db(o.site, o.user);
    const pick::SiteResult r = pick::pick_site(db.get(), o.request);
    for (const std::string& n : r.notes) std::fprintf(stderr, "vexo pick: %s\n", n.c_str());
    // Written even when there are no peaks, and ahead of the target database, so an exception
    // while writing that database leaves the finished pick list in place.
    pick::save_picks_csv(r.peaks, o.out);
    std::printf("vexo pick: %zu picks of %s%s among %zu %s; pick list %s\n", r.peaks.size(),
                r.measured.c_str(), r.units.empty() ? "" : (" (" + r.units + ")").c_str(), r.points,
                o.request.grid_file.empty() ? "readings" : "nodes", o.out.c_str());
    if (!o.target_db.empty()) {
        // Having no picks is a normal result: the database is skipped with a message and the exit
        // status stays 0.
        if (r.peaks.empty()) {
            std::printf("vexo pick: no picks, so no target database was written\n");
        } else {
            fit::TargetListPlan plan;
            plan.target_file = o.target_db;
            plan.group = o.group;
            // Dereferencing the result of find_kind() depends on check() having already refused an
            // unknown kind.
            plan.sensor_type = pick::sensor_type(db.get(), *pick::find_kind(o.request.kind));
            plan.user = o.user;
            // getenv() returns null for an unset variable, and a std::string must not be built
            // from null, so unset becomes an empty password.
            const char* pw = std::getenv("VEXO_DB_PASSWORD");
            plan.password = pw ? pw : "";
            // The site database is needed until this call returns: its handle is passed on, and
            // the application handle is taken from it too.
            pick::write_target_db(hGetAP_DB(db.get()), r.peaks, r.units, db.get(), plan);
            std::printf("vexo pick: target database %s, group line %s, sensor type %d\n",
                        o.target_db.c_str(), o.group.c_str(), plan.sensor_type);
        }
    }
    if (!o.truth.empty()) report_truth(o, truth, r.peaks);
    return 0;
}

void add_pick(CLI::App& app) {
    auto o = std::make_shared<PickOptions>();
    // A reference into the shared options, so the options bound through s stay valid for as long
    // as the callback holds o.
    auto& s = o->request.settings;
    auto* cmd = app.add_subcommand("pick",
                                   "Pick targets automatically: the anomalies of a site "
                                   "that stand out from their local background");
    cmd->add_option("database", o->site, "Site database (survey lines; bin lines are left out)")
        ->required();
    cmd->add_option("--kind", o->request.kind, "Sensor kind: " + pick::kind_names())->required();
    cmd->add_option("--channel", o->request.channel,
                    "Channel to pick (default: the kind's): NAME, NAME[k], an array channel's NAME "
                    "(its elements summed), or several joined by + (summed)");
    cmd->add_option("--response", o->response,
                    "value (above the background), absolute (|value - background|) or analytic "
                    "(magnetometer analytic signal; the default for mag)");
    cmd->add_option("--grid", o->request.grid_file,
                    "Pick on the nodes of this grid file (.grd, .tif) instead of the readings");
    // Marks the threshold as not given. The default depends on the response, 5 or 6 spreads, so no
    // single number can be preset; the help text states it in words and the option does not
    // capture a default to display.
    s.sigmas = NAN;
    cmd->add_option("--threshold", s.sigmas,
                    "Threshold above the local median, in robust spreads (1.4826 x MAD; default "
                    "5, 6 for the analytic signal)");
    cmd->add_option("--min-amplitude", s.floor,
                    "Least amplitude above the local median, in the channel's units")
        ->capture_default_str();
    cmd->add_option("--window", s.window, "Side of the moving background window, site units")
        ->capture_default_str();
    cmd->add_option("--min-separation", s.min_separation,
                    "Least distance between two picks, site units")
        ->capture_default_str();
    cmd->add_option("--cell", o->request.cell,
                    "Grid cell of the analytic signal (default: half the line spacing)");
    cmd->add_option("--polygon", o->request.polygon, "Pick inside the area of this polygon file");
    cmd->add_option("--out", o->out, "Pick list to write (CSV: ID, X, Y, Mask, Peak, Background)")
        ->required();
    cmd->add_option("--target-db", o->target_db,
                    "Also write the picks into this new target database (must not exist)");
    cmd->add_option("--group", o->group, "Target group line of the target database")
        ->capture_default_str();
    cmd->add_option("--truth", o->truth,
                    "Compare the picks with the true positions of a CSV with X and Y columns");
    cmd->add_option("--match-radius", o->match_radius,
                    "Largest distance of a pick from its true target, site units")
        ->capture_default_str();
    cmd->add_option("--user", o->user, "Database access user")->capture_default_str();
    cmd->callback([o]() {
        try {
            set_exit_status(run(*o));
        } catch (const UsageError& e) {
            std::fprintf(stderr, "vexo pick: %s\n", e.what());
            set_exit_status(2);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vexo pick: %s\n", e.what());
            set_exit_status(1);
        }
    });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add_pick);

}  // namespace vexo::app
