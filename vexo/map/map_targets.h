// The targets a map marks: the rows of a target database's group lines.
#pragma once

#include "host/host_base.h"
#include "vexo/map/site_map.h"

#include <string>
#include <vector>

namespace vexo::map {

// Target positions of the target database `db`: the rows of its line `group` (empty: its group
// lines, those of class "TARGETS", else every selected line) at "Fit_X"/"Fit_Y" where defined,
// else at the current X/Y; labelled with the identifier channel `id` ("Target_ID" when empty);
// rows whose "Mask" is 0 or less are left out. A missing group line gives no targets. Throws
// std::runtime_error when the database has neither Fit_X and Fit_Y nor X and Y channels.
VEXO_API std::vector<MapTarget> target_positions(h_db db, const std::string& group,
                                                 const std::string& id = "");

}  // namespace vexo::map
