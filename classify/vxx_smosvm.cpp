/*
 * Trains the support-vector machine for a script and, on request, scores the detection rows with
 * it. The entry point resolves the handles and settles the box constraint; Classify then checks
 * the arguments, copies the data into 0-based storage, prepares and trains the machine and writes
 * the results file. Scoring comes last, so the output vector stays untouched if an earlier step
 * fails. The training record refers to the matrix and labels held in Classify, which therefore
 * have to live as long as the record is used.
 */
#include "classify/vxx_smosvm.h"

#include <cstdio>
#include <vector>

#include "classify/classify_input.h"
#include "classify/smo_svm.h"
#include "frame/odx_entry.h"
#include "host/va.h"
#include "host/vv.h"

namespace {

constexpr const char* kName = "iSVMClassify_ODX";
constexpr const char* kOperation = "SVM classification";
// The box constraint when the caller gives none.
constexpr double kDefaultBoxC = 1.0;

// `user` must point to the SVM_TRAINING that Classify passes along with this callback; the cast
// cannot check it.
void ProduceResults(const void* user, const CLASSIFY_TEXT* out) {
    SVMWriteResults(static_cast<const SVM_TRAINING*>(user), out);
}

int32_t Classify(odx::EntryFrame& f, h_va aTraining, h_vv vLabels, h_va aDetection,
                 double gamma, double boxC, int32_t detect, h_vv vOutput) {
    char reason[768] = "";
    const int32_t n = lLen_VA(aTraining), d = lCol_VA(aTraining), m = lLen_VA(aDetection);
    // Written as a negated comparison so that NaN is refused as well: NaN > 0 is false.
    if (!(gamma > 0.0) || gamma == GS_R8DM) {
        std::snprintf(reason, sizeof reason,
                      "the kernel coefficient gamma is %g; it must be positive", gamma);
        f.Generic(kOperation, reason);
        return f.Fail();
    }
    if (n > 0 && d < 1) {
        f.Generic(kOperation, "the training array has no feature columns");
        return f.Fail();
    }
    // The widths are compared only when there are detection rows; an empty detection array may
    // have another column count.
    if (m > 0 && lCol_VA(aDetection) != d) {
        std::snprintf(reason, sizeof reason,
                      "the detection array has %d feature columns, the training array %d",
                      int(lCol_VA(aDetection)), int(d));
        f.Generic(kOperation, reason);
        return f.Fail();
    }
    // The kernel matrix decides the size a training may have; refuse before reading anything.
    if (sSVMCheckSize(n, reason, int32_t(sizeof reason))) {
        f.Generic(kOperation, reason);
        return f.Fail();
    }
    OFFSET_MATRIX training, detection;
    // Storage never has zero size. With n = 5 and d = 3 the matrix covers rows 0 to 4 and columns
    // 0 to 2; with n = 0 one row and one label remain as placeholders.
    std::vector<int32_t> y(size_t(n > 0 ? n : 1));
    if (training.Alloc(0, n > 0 ? n - 1 : 0, 0, d > 0 ? d - 1 : 0) ||
        detection.Alloc(0, m > 0 ? m - 1 : 0, 0, d > 0 ? d - 1 : 0)) {
        f.Generic(kOperation, "out of memory for the feature matrices");
        return f.Fail();
    }
    if (sReadArray_CLASSIFY(aTraining, n, d, training.m, 0, "training array", true, reason,
                            int32_t(sizeof reason)) ||
        sReadLabels_CLASSIFY(vLabels, n, y.data(), "UXO/clutter status list", reason,
                             int32_t(sizeof reason)) ||
        sReadArray_CLASSIFY(aDetection, m, d, detection.m, 0, "detection array", false, reason,
                            int32_t(sizeof reason))) {
        f.Generic(kOperation, reason);
        return f.Fail();
    }
    // Declared after `training` and `y`, whose memory it points to, so it is destroyed before
    // them.
    SVM_TRAINING t;
    if (sSVMPrepare(&t, training.m, y.data(), n, d, gamma, boxC, reason,
                    int32_t(sizeof reason))) {
        f.Generic(kOperation, reason);
        return f.Fail();
    }
    lSVMTrain(&t);
    if (sWriteResultsFile_CLASSIFY(f.vxx(), kSVMResultsFile, ProduceResults, &t, nullptr, 0,
                                   reason, int32_t(sizeof reason))) {
        f.Generic(kOperation, reason);
        return f.Fail();
    }
    // Any flag other than 1 trains and writes the file but leaves vOutput as it was. The machine
    // in `t` is used directly, not read back from the file.
    if (detect == 1)
        for (int32_t i = 0; i < m; ++i) SetDE_VV(vOutput, i, dSVMDetect(&t, detection[i]));
    return 0;
}

}  // namespace

int32_t iSVMClassify_ODX(h_vxx vxx, int32_t* training, int32_t* labels, int32_t* detection,
                         double* gamma, double* boxC, int32_t* detect, int32_t* output) {
    return odx::RunEntry(vxx, kName, "vxx_smosvm", [&](odx::EntryFrame& f) -> int32_t {
        h_va aTraining = nullptr, aDetection = nullptr;
        h_vv vLabels = nullptr, vOutput = nullptr;
        // Gamma and the detection flag are dereferenced below, so they must be present. boxC is
        // left out of this check because a null pointer there selects the default.
        if (!f.Resolve(training, VXX_RES_VA, "VA: UXO and clutter target list", &aTraining) ||
            !f.Resolve(labels, VXX_RES_VV, "VV: UXO/Clutter status list", &vLabels) ||
            !f.Resolve(detection, VXX_RES_VA, "VA: UXO and clutter target list", &aDetection) ||
            !f.Resolve(output, VXX_RES_VV, "VV: output vector", &vOutput) ||
            !f.Present(gamma, "Kernel coefficient") || !f.Present(detect, "Detection flag"))
            return f.Rejected();
        // A positive second double is the box constraint; none, zero, negative or missing
        // leaves the default. Without a positive C no multiplier could move.
        const double c = boxC && *boxC > 0.0 ? *boxC : kDefaultBoxC;
        return Classify(f, aTraining, vLabels, aDetection, *gamma, c, *detect, vOutput);
    });
}
