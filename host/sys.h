// Files, folders, dates and times, the host's file search, the testing-system mode and the
// assertion service for programming errors.
#pragma once

#include "host/host_base.h"

// --- Files and folders ----------------------------------------------------------------------
// 1 when `file` exists as a regular file, 0 otherwise.
VEXO_API int16_t sFileExist_SYS(const char* file);
// 1 when `dir` exists as a folder, 0 otherwise.
VEXO_API int16_t sDirExist_SYS(const char* dir);
// Deletes a file (a missing file is not an error).
VEXO_API void Del_SYS(const char* file);
// Copies `from` to `to` (replacing it). 0 on success, 1 on failure.
VEXO_API int16_t sCopyFile_SYS(const char* from, const char* to);
// Creates a folder and any missing parents.
VEXO_API void MakeDir_SYS(const char* dir);
// The working directory (where temporary files go), with a trailing "/". 0 on success, 1 when it
// does not fit `size` bytes.
VEXO_API int16_t sGetWorkDir_SYS(char* dir, int32_t size);

// --- The host's folders and file search -----------------------------------------------------
// Kinds of the host's folders. The installation folders come first: share/vexo/<kind> beside the
// host engine library (or $VEXO_SHARE_DIR/<kind>); for scripts the user's folders set in the
// workspace follow (group "VEXO", key "SCRIPTDIRS", folders separated by ":").
constexpr int32_t SYS_DIR_DATA = 1;     // data files: error files, Units.csv, colour tables
constexpr int32_t SYS_DIR_HELP = 3;     // help pages (share/vexo/data/help)
constexpr int32_t SYS_DIR_LIBRARY = 4;  // run-time libraries (the folder of the host library)
constexpr int32_t SYS_DIR_SCRIPT = 7;   // host scripts (.vx)
// Finds `name` (a bare file name: a name with a directory part or ".." is refused) in the
// folders of `kind`, first match wins. The full path goes into `path` (`size` bytes).
// 0 when found, 1 otherwise.
VEXO_API int16_t sFindFile_SYS(const char* name, int32_t kind, char* path, int32_t size);
// The first installation folder of `kind` (e.g. the help directory), with a trailing "/".
VEXO_API int16_t sGetDir_SYS(int32_t kind, char* dir, int32_t size);

// --- Dates and times ------------------------------------------------------------------------
// The host's date value is a decimal year: year + (day of year - 1) / days in the year, so
// 1 January 2024 is 2024.0 and 1 July 2024 is 2024.4945... A time value is decimal hours since
// midnight (local time).
VEXO_API double dDate_SYS();   // today
VEXO_API double dTime_SYS();   // now
// The date value of (year, month 1-12, day 1-31); the dummy when the date does not exist.
VEXO_API double dDateValue_SYS(int32_t year, int32_t month, int32_t day);
// Breaks a date value into year, month and day. 0 on success, 1 for a dummy or invalid value.
VEXO_API int16_t sBreakDate_SYS(double date, int32_t* year, int32_t* month, int32_t* day);
// The current local date and time as "YYYY/MM/DD HH:MM:SS" into `text` (`size` bytes).
VEXO_API void DateTimeString_SYS(char* text, int32_t size);

// --- Modes and assertions -------------------------------------------------------------------
// True when the host runs its automatic test system (environment VEXO_TESTING_SYSTEM=1): the
// module then leaves the resource context alone.
VEXO_API bool bTestingSystemMode_SYS();
// Programming-error check: when `condition` is false, reports "assertion failed: <text>" with
// the source position on the terminal and counts it (lAssertCount_SYS); the process goes on.
VEXO_API void Assert_SYS(bool condition, const char* text, const char* file, int32_t line);
#define ASSERT_SYS(cond) Assert_SYS((cond), #cond, __FILE__, __LINE__)
// Number of failed Assert_SYS checks so far in this process.
VEXO_API int32_t lAssertCount_SYS();

// --- Resource context -----------------------------------------------------------------------
// The resource handle installed for the current thread: the module whose dialogs, strings and
// menus are loaded. Set returns the previous one.
VEXO_API void* hGetResourceHandle_SYS();
VEXO_API void* SetResourceHandle_SYS(void* handle);
