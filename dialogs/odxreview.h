// Pieces the review dialogs share: workspace keys of an analysis instance written in both forms,
// the host scripts they run by name, and the lines of a target as the subset database names
// them.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_base.h"
#include "host/vxx.h"

// `key` in explicit-instance form: the key followed by the instance ("SUBSETLINE1").
std::string ODXInstanceKey(const char* key, int16_t instance);
// Writes `key` of group "ORDILEX" under the explicit-instance name and the plain name.
void ODXSetTextBoth(h_ini ini, int16_t instance, const char* key, const char* value);
void ODXSetDoubleBoth(h_ini ini, int16_t instance, const char* key, double value);
void ODXSetLongBoth(h_ini ini, int16_t instance, const char* key, int32_t value);
// Reads `key` of group "ORDILEX" (the name as given); `fallback` when it is missing.
std::string ODXGetText(h_ini ini, const char* key, const char* fallback = "");
double dODXGetDouble(h_ini ini, const char* key, double fallback = GS_R8DM);
int32_t lODXGetLong(h_ini ini, const char* key, int32_t fallback = GS_S4DM);

// The number a field shows ("*" and anything that is not a number give the dummy).
double dODXNumber(const char* text);

// Finds host script `script` in the host's script folders and runs it through the project
// object. Missing: host error 21020 with "%1" = `missing`, 1. A failed run (its errors
// registered by the host) 1; 0 when it ran to its end and returned 0.
int16_t sODXRunHostScript(h_ap ap, h_proj project, const char* script, const char* missing);

// The subset group line (window) and profile line names of target number text `n`.
std::string ODXSubsetGroupLine(const char* n);
std::string ODXSubsetProfileLine(const char* n);
