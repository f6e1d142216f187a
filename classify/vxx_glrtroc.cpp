/*
 * Runs one GLRT classification for a script: the entry point resolves four handles, and Classify
 * copies the arrays into 1-based matrices, has two models trained and the detection rows scored,
 * then hands the ratios back. Input is checked before any matrix is allocated, and each failure is
 * registered with its reason before the call ends with f.Fail(). The output vector is filled after
 * scoring has succeeded but before the results file is written, so a failed file write still
 * leaves the ratios in the vector.
 */
#include "classify/vxx_glrtroc.h"

#include <cstdio>

#include "classify/classify_input.h"
#include "classify/glrt_classifier.h"
#include "frame/odx_entry.h"
#include "host/va.h"
#include "host/vv.h"

namespace {

constexpr const char* kName = "iGLRTClassify_ODX";
constexpr const char* kOperation = "GLRT classification";

// Carries the models through the untyped `user` pointer of the results writer. It borrows both
// pointers from locals of Classify, so the file must be written before Classify returns.
struct GLRT_RESULTS {
    const GLRT_CLASS* uxo;
    const GLRT_CLASS* clutter;  // null without clutter rows
    int32_t p;
};

void ProduceResults(const void* user, const CLASSIFY_TEXT* out) {
    const GLRT_RESULTS* r = static_cast<const GLRT_RESULTS*>(user);
    GLRTWriteResults(r->uxo, r->clutter, r->p, out);
}

int32_t Classify(odx::EntryFrame& f, h_va aUxo, h_va aClutter, h_va aDetection, h_vv vRatios) {
    char reason[768] = "";
    const int32_t nT = lLen_VA(aUxo), p = lCol_VA(aUxo);
    const int32_t nC = lLen_VA(aClutter), nD = lLen_VA(aDetection);
    // Every array is read with the UXO array's p features per row; another width would shift
    // the features of every row after the first.
    if (p < 1) {
        f.Generic(kOperation, "the UXO training array has no feature columns");
        return f.Fail();
    }
    // A width counts only for an array with rows, so an empty clutter array passes whatever its
    // column count. If both arrays differ, the message names the clutter array.
    if ((nC > 0 && lCol_VA(aClutter) != p) || (nD > 0 && lCol_VA(aDetection) != p)) {
        const bool clutter = nC > 0 && lCol_VA(aClutter) != p;
        std::snprintf(reason, sizeof reason,
                      "the %s array has %d feature columns, the UXO training array %d",
                      clutter ? "clutter training" : "detection",
                      int(clutter ? lCol_VA(aClutter) : lCol_VA(aDetection)), int(p));
        f.Generic(kOperation, reason);
        return f.Fail();
    }
    OFFSET_MATRIX uxo, clutter, detection, ratio;
    // Bounds are inclusive and start at 1. An empty UXO or detection array still gets one row,
    // while the clutter matrix stays unallocated when nC is 0.
    if (uxo.Alloc(1, nT < 1 ? 1 : nT, 1, p) || (nC > 0 && clutter.Alloc(1, nC, 1, p)) ||
        detection.Alloc(1, nD < 1 ? 1 : nD, 1, p) || ratio.Alloc(1, nD < 1 ? 1 : nD, 1, 1)) {
        f.Generic(kOperation, "out of memory for the feature matrices");
        return f.Fail();
    }
    // The chain stops at the first array that cannot be read, so `reason` describes that one.
    if (sReadArray_CLASSIFY(aUxo, nT, p, uxo.m, 1, "UXO training array", true, reason,
                            int32_t(sizeof reason)) ||
        sReadArray_CLASSIFY(aClutter, nC, p, clutter.m, 1, "clutter training array", true,
                            reason, int32_t(sizeof reason)) ||
        sReadArray_CLASSIFY(aDetection, nD, p, detection.m, 1, "detection array", false, reason,
                            int32_t(sizeof reason))) {
        f.Generic(kOperation, reason);
        return f.Fail();
    }
    GLRT_CLASS uxoModel, clutterModel;
    if (sGLRTClassify(uxo.m, nT, clutter.m, nC, detection.m, nD, p, ratio.m, &uxoModel,
                      &clutterModel, reason, int32_t(sizeof reason))) {
        f.Generic(kOperation, reason);
        return f.Fail();
    }
    OFFSET_VECTOR ratios;
    if (ratios.Alloc(0, nD < 1 ? 0 : nD - 1)) {
        f.Generic(kOperation, "out of memory for the ratio vector");
        return f.Fail();
    }
    for (int32_t i = 0; i < nD; ++i) {
        // Shifts from 1-based rows to 0-based elements: with nD = 3, ratio[1][1] to ratio[3][1] go
        // to elements 0 to 2.
        ratios[i] = ratio[i + 1][1];
        SetDE_VV(vRatios, i, ratios[i]);
    }
    // clutterModel exists even without clutter rows; the null pointer is what tells the writer
    // that there is no such model.
    const GLRT_RESULTS results{&uxoModel, nC > 0 ? &clutterModel : nullptr, p};
    if (sWriteResultsFile_CLASSIFY(f.vxx(), kGLRTResultsFile, ProduceResults, &results, nullptr,
                                   0, reason, int32_t(sizeof reason))) {
        f.Generic(kOperation, reason);
        return f.Fail();
    }
    return 0;
}

}  // namespace

int32_t iGLRTClassify_ODX(h_vxx vxx, int32_t* uxo, int32_t* clutter, int32_t* detection,
                          int32_t* unused, int32_t* ratios) {
    return odx::RunEntry(vxx, kName, "vxx_glrtroc", [&](odx::EntryFrame& f) -> int32_t {
        h_va aUxo = nullptr, aClutter = nullptr, aDetection = nullptr;
        h_vv vRatios = nullptr;
        if (!f.Resolve(uxo, VXX_RES_VA, "VA: target list", &aUxo) ||
            !f.Resolve(clutter, VXX_RES_VA, "VA: CLU list", &aClutter) ||
            !f.Resolve(detection, VXX_RES_VA, "VA: d list", &aDetection) ||
            !f.Resolve(ratios, VXX_RES_VV, "VV: lr list", &vRatios))
            return f.Rejected();
        return Classify(f, aUxo, aClutter, aDetection, vRatios);
    });
}
