// Automatic target picking of a site (`vexo pick`): the response of a sensor kind read from a site
// database's survey lines (bin lines left out) or from a grid file, its anomalies found by
// pick_anomalies.h, and the picks written as the pick list `vexo fit --targets` reads
// (fit_picks.h) or straight into a new target database ready for the batch.
//
// Responses (units: the channel's):
//   value            the channel as measured above its background: EM responses (mV), one gate,
//                    one element of an array channel, or the sum of several (an EM63 decay);
//   absolute         |channel - background|: magnetometer anomalies, positive and negative;
//   analytic signal  the magnetometer's analytic-signal amplitude sqrt(Tx^2 + Ty^2 + Tz^2) (nT per
//                    site unit), peaking over a source whatever its magnetisation. Readings are
//                    gridded by a membrane held by their bilinear weights (membrane_grid.h, a
//                    tenth of the time of GMT's surface on a site of millions of readings; cell
//                    half the median line spacing, the grid reaching 12 cells beyond the readings
//                    to take the FFT's edge effects) and continued upward by half the line spacing,
//                    which damps the noise between lines that derivatives amplify most; the
//                    horizontal derivatives by central differences, the vertical one through the
//                    FFT (gmt_library.h); nodes farther than one line spacing from every reading
//                    are left out. A grid file is taken as it is: its blank nodes are filled with
//                    its median for the FFT and left out again.
//
// Kinds and their defaults:
//   mag        channel Mag, analytic signal        sensor type 0
//   em61       channel Lower                       sensor type 1
//   em61mk2    channel Lower1 (gate 1)             sensor type 12 (mode 4), 2 when the site's
//                                                  registry says SENSOR=EM61MKII (mode D)
//   em61array  channel Lower                       sensor type 1
//   em63       channel EM63 (its gates summed)     sensor type 3
#pragma once

#include "host/host_base.h"
#include "vexo/lib/fit_job.h"
#include "vexo/lib/pick_anomalies.h"

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vexo::pick {

enum class Response { Value, Absolute, AnalyticSignal };

struct Kind {
    const char* name;
    const char* channel;
    Response response;
    int32_t sensor_type;
};
// The kind named `name`, null when there is none.
VEXO_API const Kind* find_kind(const std::string& name);
// "mag, em61, em61mk2, em61array, em63".
VEXO_API std::string kind_names();
// "value", "absolute" or "analytic" as a response; nullopt for another text.
VEXO_API std::optional<Response> parse_response(const std::string& text);

// Settings with the threshold left to the response (NaN).
inline Settings no_threshold() {
    Settings s;
    s.sigmas = NAN;
    return s;
}

struct SiteRequest {
    std::string kind;       // a kind above
    std::string channel;    // "" for the kind's; NAME, NAME[k], an array channel's NAME (its
                            // elements summed), or several of these joined by "+" (summed)
    std::string grid_file;  // pick on the nodes of this grid (.grd, .tif) instead of the readings
    std::optional<Response> response;  // nullopt: the kind's
    // Window, threshold, floor and minimum separation (site units); a NaN threshold is the
    // response's: 5 spreads, 6 for the analytic signal.
    Settings settings = no_threshold();
    double cell = NAN;    // analytic signal: grid cell; NaN: half the median line spacing
    std::string polygon;  // a polygon file (.ply): pick inside its area only; "" everywhere
};

struct SiteResult {
    std::vector<Peak> peaks;         // strongest first
    std::string measured;            // what was picked, e.g. "Lower1" or "analytic signal of Mag"
    std::string units;               // of the values, backgrounds and thresholds
    size_t points = 0;               // readings (or nodes) looked at
    std::vector<std::string> notes;  // the settings chosen
};

// Picks the anomalies of the site. Throws std::runtime_error (also std::invalid_argument for bad
// settings) naming the file, channel or setting: unknown kind, channel or response, a channel
// without readings, an unreadable grid or polygon file.
VEXO_API SiteResult pick_site(h_db site, const SiteRequest& request);

// The module's sensor type of picks of `kind` on `site`.
VEXO_API int32_t sensor_type(h_db site, const Kind& kind);

// The picks as a pick list: IDs 1, 2, ... in their order, mask 1.
VEXO_API fit::PickList as_pick_list(const std::vector<Peak>& peaks);
// Writes the pick list CSV: ID, X, Y, Mask, Peak, Background (the response at the peak and its
// local background), positions to the millimetre of a metre site.
VEXO_API void write_picks_csv(const std::vector<Peak>& peaks, std::ostream& out);
// The same into `file`, replaced only once complete. Throws std::runtime_error.
VEXO_API void save_picks_csv(const std::vector<Peak>& peaks, const std::string& file);

// Writes the picks into the new target database `plan.target_file` (fit::import_targets: the
// registry, the group line, X, Y, identifiers, mask), with the channels "Pick_Peak" and
// "Pick_Background" in the response's `units`. Throws as import_targets does; nothing stays of a
// failed write.
VEXO_API void write_target_db(h_ap ap, const std::vector<Peak>& peaks, const std::string& units,
                              h_db site, const fit::TargetListPlan& plan);

// The columns "X" and "Y" (any case) of a comma-separated file with a header: the simulator's
// truth (SITE.vdb.targets.csv), a pick list. Lines starting with "#" and blank lines are skipped.
// Throws std::runtime_error naming the file and line.
struct Positions {
    std::vector<double> x, y;
};
VEXO_API Positions read_positions_csv(const std::string& file);

}  // namespace vexo::pick
