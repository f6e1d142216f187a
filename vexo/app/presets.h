// Workspace values given on the command line as GROUP.KEY=VALUE, stored before a script runs.
#pragma once

#include "host/host_base.h"

#include <string>
#include <vector>

namespace vexo::app {

// Stores every preset as a text value. False (after a message naming `command` and the preset)
// for one that is not GROUP.KEY=VALUE; the presets before it are stored.
bool apply_presets(h_ini ini, const std::vector<std::string>& presets, const char* command);

}  // namespace vexo::app
