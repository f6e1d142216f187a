// Anomaly polygons of a target: the square around the target written before it is fitted, and the
// analyst's exclusion ("mask.ply") and inclusion ("inside.ply") polygons that mask the target's
// data before the fit.
//
// File names. The folder is the workspace key "DIRECTORY" (group "ORDILEX"); when that is empty,
// the working folder followed by the key "MODELING" of group "PARENTPROCESS", then "_wrk/plys"
// (e.g. "<working folder>/site7_wrk/plys"). Missing folders are created. In it the stem is either
// the key "POLYGONPREFIX" or, when that is empty, site + "_" + target, followed by "_" + group +
// "_" + identifier, where site and target are the bare names of the site and target databases (no
// folder, no extension). The anomaly polygon is stem + ".ply", the exclusion polygons stem +
// "mask.ply", the inclusion polygons stem + "inside.ply" (format in host/ply.h).
//
// Every part that goes into a name (the "MODELING" value, the prefix, the bare database names,
// the group, the identifier) must stay inside the folder: a part containing "..", "/", "\" or a
// NUL, or beginning with a drive ("C:"), is refused with host error 10000 naming the part and its
// value, and nothing is written.
#pragma once

#include "host/host_base.h"

#include <string_view>

// Longest polygon file name, NUL included.
constexpr int32_t ODX_PLY_NAME_SIZE = 1040;

// Empty when `part` may go into a file name; otherwise why not (a static text).
const char* szODXNamePartProblem(std::string_view part);

// The stem of the polygon files of a target (above) into `stem` (`size` bytes), creating missing
// folders. `site` and `target` are database names (folders and extensions are dropped). 1 after
// registering host error 10000 under `caller` when a part is refused or the name does not fit,
// or host error 22003 when a folder cannot be created.
int16_t sODXPolygonStem(h_ap ap, h_ini ini, const char* site, const char* target,
                        const char* group, const char* id, char* stem, int32_t size,
                        const char* caller);

// Writes the anomaly polygon of a target: the square of half size `half` (> 0, units of X and Y)
// around (x, y), replacing an existing one. 1 on failure (registered).
int16_t sSaveAnomPlyODX(h_ap ap, h_ini ini, double x, double y, double half, const char* site,
                        const char* target, const char* group, const char* id);

// Applies the target's exclusion and inclusion polygons to its extracted data. Nothing happens
// unless "mask.ply" or "inside.ply" exists. Each of them that exists is clipped against the
// anomaly polygon: when they do not meet, the file no longer concerns the target and is deleted;
// otherwise the samples inside the clipped exclusion polygons, and those outside the clipped
// inclusion polygons, become dummy in every data column.
//
// Layout: sample i lies at (x[i], y[i]), i < samples; column c starts at data + c * stride and
// holds `per_sample` values per sample, sample after sample. With more than one value per sample
// (EM63) the masked samples' X also becomes dummy. 1 on failure (an unreadable polygon file, a
// missing anomaly polygon, a refused name part: registered; bad layout arguments: assertion).
int16_t sMaskAnomPlyODX(h_ap ap, h_ini ini, double* x, const double* y, double* data,
                        int32_t columns, int32_t samples, int32_t stride, int32_t per_sample,
                        const char* site, const char* target, const char* group, const char* id);
