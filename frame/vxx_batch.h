// The batch-fitting entry points: a host script hands over the open site database and the target
// list's mask, identifier, X and Y vectors; the entry point loads the current analysis instance's
// parameters, runs the batch (ordilexutil/odxbatch.h) and releases the instance, whatever the
// outcome. 0 on success; 1 after terminating the script call with the registered errors.
#pragma once

#include "host/host_base.h"
#include "host/vxx.h"

// Single sensors (magnetometer, EM61, EM61-MK2 in both modes, EM63): sODXBatchFitVDB.
extern "C" ODX_EXPORT int32_t iLaunchAddReviewBatch_DB_ODX(h_vxx vxx, int32_t* site, int32_t* mask,
                                                           int32_t* id, int32_t* x, int32_t* y);
// Towed EM61 arrays: sODXBatchFitEM61ArrayVDB, never interactive; "EM61ARRAY" is 0 afterwards.
extern "C" ODX_EXPORT int32_t iLaunchEM61ArrayBatch_DB_ODX(h_vxx vxx, int32_t* site, int32_t* mask,
                                                           int32_t* id, int32_t* x, int32_t* y);
