// General database utilities of the host's general library.
#pragma once

#include "host/host_base.h"

// The X/Y extent of database `db`: minimum and maximum of its current X and Y channels over all
// its lines, taken over the samples where both X and Y are defined (units of the X and Y
// channels). Fails (registered in the database's application) when there is no current X or Y
// channel or no sample with both defined; the outputs are then dummies.
VEXO_API int16_t sRangeXY_DU(h_db db, double* xmin, double* ymin, double* xmax, double* ymax);

// --- Batch fits ---------------------------------------------------------------------------------
// The host's side of a batch fit, for workflow scripts (odxbatchfit.vx). Databases are opened and
// created with the module's access settings: the user of workspace key "DBUSER" of group
// "ORDILEX" in `ini` (default "SUPER") and the password of the environment variable
// VEXO_DB_PASSWORD (empty when unset). On failure each call registers host error 10000 with "%1"
// the operation and "%2" the reason (naming the file, line, key or value) and returns 1.

// Reads the analysis configuration `file` (INI text of workspace keys by their plain names,
// groups [ORDILEX], [PARENTPROCESS], [ODXBATCHFIT]) and writes its keys into `ini` for analysis
// instance `instance` (1 or 2), each in the forms the module reads.
VEXO_API int16_t sApplyFitConfig_DU(h_ap ap, h_ini ini, const char* file, int32_t instance);

// Creates the target database `target` (which must not exist) from the pick list CSV `picks`
// (columns ID, X, Y and optionally Mask, FIXED_Z) for the site database `site`: one row per pick on
// the group line `group`, under the site's current X and Y channel names, the identifier channel
// `id` and the mask channel `mask` (empty: "Target_ID", "Mask"). `sensorType` is the module's code
// recorded as the database's "TYPE". `count` (when not null) receives the number of picks.
VEXO_API int16_t sImportTargets_DU(h_ap ap, h_ini ini, const char* picks, h_db site,
                                   const char* target, const char* group, const char* id,
                                   const char* mask, int32_t sensorType, int32_t* count);

// Writes the dig list of the target database `target` (group line `group`, identifier and mask
// channels `id` and `mask`, empty for the defaults) to the CSV file `csv`, replacing it whole: the
// picked X and Y, the identifier, "Fit_X", "Fit_Y", "Fit_Depth", "Fit_Error", the other channels,
// and "Status" ("fitted" or why not), one row per target in target order. `rows` (when not null)
// receives the number of targets.
VEXO_API int16_t sWriteDigList_DU(h_ap ap, h_ini ini, const char* target, const char* group,
                                  const char* id, const char* mask, const char* csv, int32_t* rows);
