// The analysis an instance holds in the workspace, as the analysis configuration `vexo fit
// --config` reads (vexo/lib/fit_config.h): every key a configuration may set, under its plain
// name, taken from the instance's form of the key (the plain form where the key has no other, or
// where the instance has no value of its own). An analysis set up on the desktop so runs headless
// unchanged.
#pragma once

#include "host/host_base.h"
#include "vexo/lib/fit_config.h"

#include <string>
#include <vector>

namespace vexo::fit {

// The settings of instance `instance` (1 or 2) of the workspace `ini`. Values the workspace holds
// as missing (the dummies, "*") are left out, as are sensor channels beyond the sensor type's and
// coil offsets beyond its coils. A value the configuration would refuse is left out too, with
// the reason in `refused` (when not null).
VEXO_API AnalysisConfig config_from_workspace(h_ini ini, int32_t instance,
                                              std::vector<std::string>* refused = nullptr);

// The text of a configuration file holding `config`: the comment lines of `header` (each line
// prefixed with "# "), then a section per group with one "KEY = VALUE" line a setting, values
// quoted where they need it. read_config reads it back to the same settings.
VEXO_API std::string config_text(const AnalysisConfig& config, const std::string& header);

// Settings the set-up pages do not ask for, taken from the site database `site` where `config`
// has none: its X and Y channels and the length unit of X. The site is opened read-only as the
// configuration's DBUSER (default SUPER) with the password in VEXO_DB_PASSWORD; a site that cannot
// be opened adds nothing. A towed array (NCOILS above 1) becomes an array analysis (EM61ARRAY 1).
VEXO_API void complete_from_site(AnalysisConfig& config, h_ap ap, const std::string& site);

// The `vexo fit --kind` that analyses `config`: "mag", "em61", "em61mk2", "em61array" or "em63".
VEXO_API const char* fit_kind(const AnalysisConfig& config);

}  // namespace vexo::fit
