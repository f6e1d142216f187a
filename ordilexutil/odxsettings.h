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
//   EM multi-start         workspace key "EMMULTISTART" of group "ORDILEX": 1 makes the EM fit
//                          drivers fit from further start models too and keep the best misfit
//                          (emfit.h); anything else (the default) fits from one start.
//   Magnetic polish        workspace key "MAGPOLISH" of group "ORDILEX": 1 ends every magnetometer
//                          fit with the final polish of the inversion (maginvert.h: centre,
//                          moment and level fitted together to convergence), anything else (the
//                          default) fits exactly as the inversion's stages do.
//   EM polish              workspace key "EMPOLISH" of group "ORDILEX": 1 runs every converged
//                          EM fit on from where it stopped to a tolerance a million times finer
//                          (emfit.h), anything else (the default) stops at the drivers' tolerance.
//
// The values are held for the process. ODXLoadSettingsINI reads the workspace keys (a user set
// there replaces the current one; the dump keys always apply); the target database creation
// calls it with its workspace, and an entry point may call it at its start. The password is
// taken from the environment once, when the settings are first used, or set by ODXSetDBAccess.
#pragma once

#include <cstdint>

#include "host/host_base.h"
#include "ordilexutil/odxcodes.h"

// Reads the workspace keys above from `ini` (null: no workspace; the dumps are then off).
void ODXLoadSettingsINI(h_ini ini);
// Sets the access user and password directly (null leaves a value as it is).
void ODXSetDBAccess(const char* user, const char* password);

// The database access user and password for hOpen_DB / sCreat_DB.
const char* szODXDBUser();
const char* szODXDBPassword();

// Whether the EM fit drivers fit from several start models.
bool bODXEMMultiStart();

// Whether converged EM fits are polished, and the switch itself (as the magnetic polish).
bool bODXEMPolish();
void ODXSetEMPolish(bool on);

// Whether magnetometer fits end with the final polish, and the switch itself (ODXLoadSettingsINI
// sets it from the workspace; a caller may set it directly). Safe to read while fits run on
// other threads.
bool bODXMagPolish();
void ODXSetMagPolish(bool on);

// Whether the fit drivers write their text dumps, and the full name of dump file `file` in the
// dump folder (into `path`, `size` bytes). False when dumps are off or the name does not fit.
bool bODXFitDumpPath(const char* file, char* path, int32_t size);
