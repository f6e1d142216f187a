// Maps and their views, as far as the module uses them.
//
// A map is a file holding named views; a view holds groups of drawing items, references to grid
// files and the extension objects attached to it. Views are found by name (without regard to
// case). A map opened for writing is saved when it is destroyed (atomically: temporary file,
// then rename).
#pragma once

#include "host/host_base.h"

typedef struct vexo_map_* h_map;      // a map file
typedef struct vexo_mview_* h_mview;  // a view of a map

// Map open modes.
constexpr int32_t MAP_READ = 0;       // existing map, read only
constexpr int32_t MAP_NEW = 1;        // a new, empty map (replaces the file when it is saved)
constexpr int32_t MAP_WRITE_OLD = 2;  // existing map for writing, created when missing
// Opens or creates map `name` (a file name). 0 on failure (host error 20104 with "%1" the name
// and "%2" the reason, registered with `ap`).
VEXO_API h_map hCreat_MAP(h_ap ap, const char* name, int32_t mode);
// Saves a map opened for writing when it changed, then destroys it. The map's views must have
// been destroyed before.
VEXO_API void Destr_MAP(h_map map);
// Saves now. 0 on success (failures registered as host error 22003).
VEXO_API int16_t sSave_MAP(h_map map);
// The map's name as given to hCreat_MAP.
VEXO_API const char* szGetName_MAP(h_map map);
// Number of views, and the name of view `index` (0 first) into `name`.
VEXO_API int32_t lNumViews_MAP(h_map map);
VEXO_API int16_t sGetViewName_MAP(h_map map, int32_t index, char* name, int32_t size);

// View open modes.
constexpr int32_t MVIEW_READ = 0;       // existing view
constexpr int32_t MVIEW_WRITE_NEW = 1;  // a new empty view (an existing one of the name is replaced)
constexpr int32_t MVIEW_WRITE_OLD = 2;  // existing view for writing, created when missing
// Opens view `name` of `map`. 0 when it does not exist (MVIEW_READ) or the map is read-only and
// a writing mode is asked (host error 20104 registered).
VEXO_API h_mview hCreat_MVIEW(h_map map, const char* name, int32_t mode);
VEXO_API void Destr_MVIEW(h_mview view);
// The view's name, and the map it belongs to.
VEXO_API const char* szGetName_MVIEW(h_mview view);
VEXO_API h_map hGetMAP_MVIEW(h_mview view);
