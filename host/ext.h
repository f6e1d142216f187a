// The host's own extension objects: the map link extension of a view (it links positions of the
// view to lines and fiducials of a database) and the database link extension of a database.
// Both are saved with their host object (the map file, the database) and found again when it is
// opened again.
#pragma once

#include "host/host_base.h"
#include "host/map.h"

// Attaches the map link extension to `view`: the database name and the X, Y (map units), line and
// fiducial vectors of the linked points (equal lengths; copied). An extension already attached
// is replaced. 0 on success; 1 with host error 10000 registered when the vectors differ in length
// or the view is read-only.
VEXO_API int16_t sCreate_LFMAPEXT(h_ap ap, h_mview view, const char* database, h_vv x, h_vv y,
                                  h_vv line, h_vv fid);
// 1 when `view` carries a map link extension, 0 otherwise.
VEXO_API int16_t sExist_LFMAPEXT(h_mview view);
// The map link extension of `view`: database name into `database` (`size` bytes) and the four
// vectors (resized; any of them may be null). 0 on success, 1 when there is none.
VEXO_API int16_t sGet_LFMAPEXT(h_mview view, char* database, int32_t size, h_vv x, h_vv y,
                               h_vv line, h_vv fid);

// Attaches the database link extension to `db` (read-write) and commits it with the database's
// pending changes so that it survives the handle. 0 on success, 1 on failure (registered).
VEXO_API int16_t sCreate_LFDBEXT(h_ap ap, h_db db);
// 1 when `db` carries a database link extension, 0 otherwise; `database` (when not null)
// receives the database name saved in it.
VEXO_API int16_t sExist_LFDBEXT(h_db db, char* database, int32_t size);
