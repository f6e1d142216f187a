// The host's GUI services the module calls.
#pragma once

#include "host/host_base.h"

// Shows the errors registered with `ap`, each with its full text (parameters substituted), and
// clears them. `parent` is the window the report belongs to (may be null). On a terminal the
// report goes to the standard error stream; nothing is shown when there are no errors.
VEXO_API void ErrorTool_GUI(h_ap ap, const void* parent = nullptr);
