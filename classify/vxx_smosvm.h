// Script entry point of the support-vector machine classifier.
#pragma once

#include <cstdint>

#include "host/host_base.h"

// Trains a Gaussian-kernel support-vector machine on the training array (rows = targets,
// columns = features) with the classes of the label vector (1 UXO, -1 clutter), kernel
// coefficient *gamma (> 0, per squared feature unit) and box constraint *boxC (when positive,
// otherwise 1.0), and writes "SVMTrainingResults.txt". When *detect is 1 it stores the machine
// output of every row of the detection array in the output vector (positive = UXO side; 0 for a
// row with a feature exactly 0). 0 on success, 1 on failure.
extern "C" ODX_EXPORT int32_t iSVMClassify_ODX(h_vxx vxx, int32_t* training, int32_t* labels,
                                               int32_t* detection, double* gamma, double* boxC,
                                               int32_t* detect, int32_t* output);
