// The workspace parameter store through its own handle: groups of named values of three kinds
// (32-bit integers, doubles, texts), kept in one workspace file.
//
// Names of groups and keys are matched without regard to case. A value set as one kind can be
// read as another when it converts: a number from its text, a text from a number (a dummy number
// reads as "*" and "*" reads as the dummy), an integer from a double with no fractional part.
// A get returns 0 when it found the key and converted it, non-zero otherwise, and then leaves
// the value unchanged.
#pragma once

#include "host/host_base.h"

// Opens the workspace file `file` (a missing file gives an empty store that is saved there);
// 0 when the file exists but cannot be read or parsed (host error 20325 is then registered with
// `ap`, when not null, naming the file and line).
VEXO_API h_ini hCreat_INI(h_ap ap, const char* file);
// An empty store kept in memory only (not saved).
VEXO_API h_ini hCreatMemory_INI();
// A copy in memory of the workspace file `file` (missing: empty), never saved: changes to it do
// not reach the file. 0 as for hCreat_INI.
VEXO_API h_ini hCreatMemoryCopy_INI(h_ap ap, const char* file);
// Saves (when the store has a file and changed) and destroys the store.
VEXO_API void Destr_INI(h_ini ini);
// Writes the store to its file now: a temporary file beside it, then renamed over it, so the
// file is always either the old or the new version. 0 on success.
VEXO_API int16_t sSave_INI(h_ini ini);

VEXO_API int16_t sGetLong_INI(h_ini ini, const char* group, const char* key, int32_t* value);
VEXO_API int16_t sGetDouble_INI(h_ini ini, const char* group, const char* key, double* value);
VEXO_API int16_t sGetString_INI(h_ini ini, const char* group, const char* key, char* value,
                                int32_t size);
VEXO_API int16_t sSetLong_INI(h_ini ini, const char* group, const char* key, int32_t value);
VEXO_API int16_t sSetDouble_INI(h_ini ini, const char* group, const char* key, double value);
VEXO_API int16_t sSetString_INI(h_ini ini, const char* group, const char* key, const char* value);
// Removes a key (0) or reports that there was none (1).
VEXO_API int16_t sDelete_INI(h_ini ini, const char* group, const char* key);
