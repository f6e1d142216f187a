// What vexo grid, vexo view and vexo qc share: opening a site or target database read-only,
// gridding a channel of a site with sensible defaults, reading target positions, the map of a
// gridded site.
#pragma once

#include "host/host_base.h"
#include "vexo/core/gmt_library.h"
#include "vexo/core/site_data.h"
#include "vexo/core/site_grid.h"
#include "vexo/map/site_map.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexo::app {

// An application handle and a database opened read-only as the access user (password from
// VEXO_DB_PASSWORD); throws std::runtime_error with the host's registered errors.
class ReadOnlyDb {
public:
    explicit ReadOnlyDb(const std::string& file, const std::string& user = "SUPER");
    ~ReadOnlyDb();
    ReadOnlyDb(const ReadOnlyDb&) = delete;
    ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;
    h_db get() const { return db_; }

private:
    h_ap ap_ = nullptr;
    h_db db_ = nullptr;
};

// Gridding a site's channel: vexo/core/site_grid.h.
using site::GriddedSite;
using site::GridRequest;
using site::grid_site;

// Target positions of a target database: the rows of its group lines (class "TARGETS", else every
// selected line) at "Fit_X"/"Fit_Y" where defined, else at the current X/Y; labelled with
// "Target_ID"; rows whose "Mask" is 0 or less are left out. A file ending in ".csv" is a target
// list instead: a header naming ID, X and Y columns (as the simulator's truth and pick lists).
std::vector<map::MapTarget> read_targets(const std::string& file);

// "WxH" as two sizes in pixels (16..16384); throws std::runtime_error naming the text.
std::pair<int, int> parse_size(const std::string& text);

// A number with the decimals that show `step`.
std::string fixed(double v, double step);

}  // namespace vexo::app
