// Reading the classifiers' inputs from host arrays and vectors, and writing their results files.
#pragma once

#include <cstdint>

#include "classify/classify_text.h"
#include "host/host_base.h"

// Reads the rows x columns values of array `va` in storage order (row after row) into m, whose
// first row and column are `base` (0 or 1). `what` names the array in messages. With
// `rejectDummies` a missing value (bMissingFeature) is refused (its row and column are named). Status 0, or 1 with
// the reason in `reason` (`size` bytes).
int16_t sReadArray_CLASSIFY(h_va va, int32_t rows, int32_t columns, double** m, int32_t base,
                            const char* what, bool rejectDummies, char* reason, int32_t size);

// Reads the first n elements of vector `vv` as class labels into y[0 .. n-1]: +1 (UXO) or -1
// (clutter); anything else is refused. Status 0, or 1 with the reason.
int16_t sReadLabels_CLASSIFY(h_vv vv, int32_t n, int32_t* y, const char* what, char* reason,
                             int32_t size);

// Writes results file `name` through the host's text writer, its lines produced by
// `produce(user, out)`. The file goes to the folder named by workspace key "CLASSIFYDIR" of group
// "ORDILEX", or to the working folder when the key is absent or empty. The text is written to a
// temporary file in that folder and renamed over an existing file only when complete, so a
// failed write never leaves a half file. `path` (`pathSize` bytes, may be null) receives the
// file's full name. Status 0, or 1 with the reason.
typedef void (*CLASSIFY_PRODUCE)(const void* user, const CLASSIFY_TEXT* out);
int16_t sWriteResultsFile_CLASSIFY(h_vxx vxx, const char* name, CLASSIFY_PRODUCE produce,
                                   const void* user, char* path, int32_t pathSize, char* reason,
                                   int32_t size);
