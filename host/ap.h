// The application object: registered errors, progress reporting and the memory manager.
//
// Errors accumulate in the application until shown (ErrorTool_GUI) or cleared. An error is either
// a host error number (texts in the host's own error table) or a user error number of an error
// file registered with sErrorFile_AP (texts in that file). Parameters "%1", "%2", ... set with
// SetParm*_AP before a registration belong to that registration.
#pragma once

#include "host/host_base.h"

// --- Application ----------------------------------------------------------------------------
// Creates an application object (name and version are kept for messages). 0 on failure.
VEXO_API h_ap hCreat_AP(const char* name, const char* version);
// Destroys an application object made by hCreat_AP; registered errors are discarded.
VEXO_API void DestrEx_AP(h_ap ap);

// --- Errors ---------------------------------------------------------------------------------
// Sets parameter `name` ("%1", "%2", ...) of the next registration to text / integer.
VEXO_API void SetParmS_AP(h_ap ap, const char* name, const char* text);
VEXO_API void SetParmI_AP(h_ap ap, const char* name, int16_t value);
VEXO_API void SetParmL_AP(h_ap ap, const char* name, int32_t value);
// Registers host error `number` raised in function `function` with the parameters set so far.
VEXO_API void RegistErr_AP(h_ap ap, int32_t number, const char* function);
// Number of an error file found by name in the host's data folders (e.g. "ordilex.ger"); the same
// file always gives the same number. A file that cannot be found still gets a number: its errors
// are then shown by number only.
VEXO_API int16_t sErrorFile_AP(h_ap ap, const char* file_name);
// Registers user error `number` of error file `file` raised in function `function`.
VEXO_API void RegistUserErr_AP(h_ap ap, int32_t number, int16_t file, const char* function);
// Number of registered errors.
VEXO_API int16_t sNumErrors_AP(h_ap ap);
// Appends the errors registered in `from` to those of `to`, in their order and with their
// parameters (user errors under the number `to` gives their error file), and clears `from`: the
// errors a worker thread registered in its own application object, reported in order. Returns 0.
VEXO_API int16_t sMoveErrors_AP(h_ap from, h_ap to);
// The registered errors as bytes, to send to another process: returns the bytes they take and
// writes them into `buffer` when `size` is enough (a null buffer asks for the size). Then appended
// to the errors of `ap` in the other process by sUnpackErrors_AP (0 on success, 1 for bytes that
// are not such a record, of which nothing is appended).
VEXO_API int64_t lPackErrors_AP(h_ap ap, void* buffer, int64_t size);
VEXO_API int16_t sUnpackErrors_AP(h_ap ap, const void* data, int64_t bytes);
// Removes the errors registered after the first `keep` ones (0 clears all). Returns 0.
VEXO_API int16_t sClearErrTo_AP(h_ap ap, int16_t keep);
// Full text of registered error `index` (0 = first), parameters substituted, into `buffer`.
// Returns 0, or 1 when there is no such error.
VEXO_API int16_t sGetErrorText_AP(h_ap ap, int16_t index, char* buffer, int32_t size);
// Number of registered error `index` (host or user number), 0 when there is none; `file` receives
// the error file number (0 for a host error) when not null.
VEXO_API int32_t lGetErrorNumber_AP(h_ap ap, int16_t index, int16_t* file);

// --- Progress -------------------------------------------------------------------------------
// Turns progress reporting on (1) or off (0). Returns 0.
VEXO_API int16_t sProgress_AP(h_ap ap, int16_t on);
// Names the current step.
VEXO_API void ProgName__AP(h_ap ap, const char* text);
// Sets the percentage done (0-100).
VEXO_API void ProgUpdate__AP(h_ap ap, int32_t percent);
// Sets the progress as item i of n.
VEXO_API void ProgUpdateL__AP(h_ap ap, int32_t i, int32_t n);
// Non-zero when the user asked to stop (Ctrl-C on a terminal, Cancel in a dialog).
VEXO_API int32_t CheckStop__AP(h_ap ap);

// --- Memory manager -------------------------------------------------------------------------
// The application's memory manager. Blocks are tagged with the allocating routine's name so that
// a debug build can report leaks by tag.
VEXO_API h_mp hGethMP_AP(h_ap ap);
// Allocates `size` bytes (zeroed) tagged `tag`; 0 on failure (out of memory is registered as
// host error 26302).
VEXO_API void* IAlloc_MP(h_mp mp, int64_t size, const char* tag);
// Resizes a block (contents kept up to the smaller size, new bytes zeroed); 0 on failure, the old
// block then stays valid.
VEXO_API void* IRealloc_MP(h_mp mp, void* block, int64_t size, const char* tag);
// Frees a block of this manager (null does nothing).
VEXO_API void Free_MP(h_mp mp, void* block);
