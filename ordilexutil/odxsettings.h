// Settings of the module that are not part of an analysis instance: the database access user and
// password, and the fit drivers' text dumps. Kept in one place so that every database the module
// opens or creates uses the same access settings.
//
//   Database access user   workspace key "DBUSER" of group "ORDILEX", default "SUPER".
//   Database password      environment variable VEXO_DB_PASSWORD, default empty. It is never read
//                          from or written to the workspace, whose file is plain text.
//   Fit dumps              workspace key "FITDUMPS" of group "ORDILEX": 1 writes the four text
//                          dumps of the EM fit drivers, anything else (the default) does not.
//   Dump folder            workspace key "FITDUMPDIR" of group "ORDILEX", default the current
//                          working folder.
//
// The values are held for the process and refreshed by ODXLoadSettingsINI, which the target
// database creation calls with its workspace, and which an entry point may call at its start.
#pragma once

#include <cstdint>

#include "frame/vexocsordilex.h"  // ODX_GROUP, the workspace group of the module
#include "host/host_base.h"

// Reads the settings above from `ini` (null: the defaults and the environment only).
void ODXLoadSettingsINI(h_ini ini);
// Sets the access user and password directly (null leaves a value as it is).
void ODXSetDBAccess(const char* user, const char* password);

// The database access user and password for hOpen_DB / sCreat_DB.
const char* szODXDBUser();
const char* szODXDBPassword();

// Whether the fit drivers write their text dumps, and the full name of dump file `file` in the
// dump folder (into `path`, `size` bytes). False when dumps are off or the name does not fit.
bool bODXFitDumpPath(const char* file, char* path, int32_t size);
