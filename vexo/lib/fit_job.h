// The host's side of a batch fit: an analysis configuration written into the workspace, the pick
// list written into a new target database (its target group line), and the fitted target
// database read back as the dig list a field team takes out.
//
// The target database is the module's (its layout: ordilexutil/fitdb.h). The host writes only
// what a batch needs before it runs: the registry ("CATEGORY" = "TARGET", "TYPE", "SITEVDB", and
// the site's "CRS" when it has one), the group line (line category 200, class "TARGETS") and on it
// the picked X and Y under the site's current X and Y channel names, the identifier channel, the
// mask channel and, when the picks give them, "FIXED_Z" and "Cluster" (the names of the targets
// fitted together). The batch adds the rest of the channels, and besides the module's own list the
// channels "Fit_Status" (why a target was or was not fitted) and "Fit_Iterations".
#pragma once

#include "host/host_base.h"
#include "vexo/lib/fit_config.h"
#include "vexo/lib/fit_picks.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vexo::fit {

// Writes the settings into workspace group(s) of `ini` for analysis instance `instance` (1 or 2):
// a key of form Plain under its name; Instance under its name followed by the instance (a family
// member SENCHANk as SENCHAN + instance + k); InstanceAndPlain and InstanceOrPlain under both
// names, so that a batch entry point finds them in either form. Integer keys are written as
// integers, Real keys as doubles, Text keys as texts.
VEXO_API void write_config(h_ini ini, const AnalysisConfig& config, int32_t instance);

// What the pick list becomes in a new target database.
struct TargetListPlan {
    std::string target_file;        // must not exist
    std::string group = "Targets";  // the target group line
    std::string id_channel = "Target_ID";
    std::string mask_channel = "Mask";
    int32_t sensor_type = -1;              // the module's sensor-type code, recorded as "TYPE"
    std::string user = "SUPER", password;  // the module's database access settings
};
// Creates the target database of `picks` for the site database `site` (its current X and Y
// channel names and their units are taken over). Throws InputError when the target database
// exists already or `site` has no current X and Y, std::runtime_error when a database call fails
// (the file is then removed: nothing half-made stays). Returns the number of targets written.
VEXO_API size_t import_targets(h_ap ap, const PickList& picks, h_db site,
                               const TargetListPlan& plan);

// Columns of the dig list: the picked X and Y, the identifier, "Fit_X", "Fit_Y", "Fit_Depth",
// "Fit_Error" ("*" throughout before a fit made them), then every other channel of the target
// database with data on the group line in channel order, then "Status": the target's "Fit_Status"
// or, when it has none, "not selected" (mask 0 or missing), "no position" (X or Y missing) or "not
// fitted".
struct DigList {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;  // in target order, as they are written
};
// Reads the group line of the target database `names.target_file` (opened read-only with the
// access settings of `names`; group, identifier and mask channels by their names there; the
// sensor type is not used). Throws std::runtime_error naming the file and what is missing.
VEXO_API DigList read_dig_list(h_ap ap, const TargetListPlan& names);
// Writes a dig list as CSV (fields with a comma, a quote or a line break are quoted).
VEXO_API void write_dig_list(const DigList& list, std::ostream& out);

// What a run did, from its dig list: targets per status, and the identifiers of each.
struct FitSummary {
    size_t targets = 0, fitted = 0, not_selected = 0;
    std::map<std::string, std::vector<std::string>> failed;  // status -> identifiers
};
VEXO_API FitSummary summarise(const DigList& list);

}  // namespace vexo::fit
