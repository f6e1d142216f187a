// The text writer: writes a text file line by line (UTF-8, "\n" line ends).
#pragma once

#include "host/host_base.h"

constexpr int32_t WA_NEW = 0;     // replace the file
constexpr int32_t WA_APPEND = 1;  // add to its end
// Opens `file` for writing; 0 when it cannot be opened (host error 20104 is then registered with
// `ap` when `ap` is not null).
VEXO_API h_wa hCreat_WA(h_ap ap, const char* file, int32_t mode);
// Writes a text (no line end).
VEXO_API void Puts_WA(h_wa wa, const char* text);
// Ends the current line.
VEXO_API void Putlf_WA(h_wa wa);
// Flushes and closes the file. 0 when everything written reached the file, 1 otherwise.
VEXO_API int16_t sClose_WA(h_wa wa);
// Closes (as sClose_WA) and destroys the writer.
VEXO_API void Destr_WA(h_wa wa);
