// The entry point that opens the Add/Review window.
#pragma once

#include "host/host_base.h"
#include "host/vxx.h"

// Opens the Add/Review window over the site database `site` and the site map `map`, attaching
// the module's map extension to the view "Data" of `extension_map`. The analysis instance stays
// taken while the window lives. 0, or 1 after terminating the script call.
extern "C" ODX_EXPORT int32_t iLaunchAddReview_GUI_ODX(h_vxx vxx, int32_t* site, const char* map,
                                                       const char* extension_map);
