// Script entry point of the likelihood-ratio classifier.
#pragma once

#include <cstdint>

#include "host/host_base.h"

// Trains one Gaussian model on the UXO feature array and one on the clutter feature array (rows
// = targets, columns = features; the clutter array may have no rows), stores the log-likelihood
// ratio of every row of the detection array in the output vector (larger = more UXO-like; 0 for
// a row whose first, second or third feature is 0) and writes "GLRTTraining_results.txt". The
// fifth argument is not read. 0 on success, 1 on failure.
extern "C" ODX_EXPORT int32_t iGLRTClassify_ODX(h_vxx vxx, int32_t* uxo, int32_t* clutter,
                                                int32_t* detection, int32_t* unused,
                                                int32_t* ratios);
