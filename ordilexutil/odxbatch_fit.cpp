// Batch fitting, the fits by sensor type: which sensor columns each fit takes, which record it
// fills, and how its status is reported.
//
//   0 magnetometer   one magnetic dipole fit of the one column
//   1 EM61           one EM fit of the named coils together (towed arrays: the array driver)
//   2 EM61-MK2       gates 0 and 3 jointly when both are named and selected, every other
//                    selected gate among 0 to 3 alone (gate 0 as receiver 1, the others as
//                    receiver 2); gate 4 is never fitted
//   12 mode 4        every selected gate alone as receiver 2
//   3 EM63           the two-dipole decay fit of the outside libraries (single sensor only)
// A named gate that is not fitted gets its measured values as model. The record's pick Z carries
// the target's fixed depth ("FIXED_Z", the dummy when the depth is fitted) into the EM fits.
#include "host/ap.h"
#include "host/ini.h"
#include "ordilexutil/emfit.h"
#include "ordilexutil/fit_placement.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/magfit.h"
#include "ordilexutil/odxbatch_run.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "physics/em_inversion.h"
#include "physics/maginvert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace odx {
namespace {

// Where the UBC library leaves the iterations of its final model: entry 4 of its fit log at the
// head of scratch array B, which lies 3 n doubles into the workspace (em63/em63_api.h).
constexpr int64_t kUBCLogFinalIterations = 4;

}  // namespace

int16_t TargetJob::Fit() {
    switch (type_) {
    case ODX_SENSOR_MAG: return FitMag();
    case ODX_SENSOR_EM61: return FitEM61();
    case ODX_SENSOR_EM61MK2: return FitEM61MK2();
    case ODX_SENSOR_EM61MK2_M4: return FitMode4();
    case ODX_SENSOR_EM63:
        if (!array_) return FitEM63();
        status_ = "not fitted: the towed-array batch fits EM61-family arrays only";
        return 0;
    default: return 0;
    }
}

int16_t TargetJob::FitMag() {
    STRUCT_FITRECORD& r = records_[0];
    sKMTCMagFit_3D(ap_, count_, ODXBlockX(window_), ODXBlockY(window_), ODXBlockZ(window_),
                   Final(0), Model(0), p_.inclination, p_.declination, p_.fieldStrength, &r,
                   factor_);
    iterations_[0] = lMagFitLastIterations();
    used_ = 1;
    return 0;
}

int16_t TargetJob::FitEM63() {
    STRUCT_FITRECORD& r = records_[0];
    const int32_t g = window_.width;
    const int32_t wanted =
        em63Method_ == ODX_EM63_UBC ? ODX_EM63_GATES_UBC : ODX_EM63_GATES_PELIDORAX;
    char why[160];
    if (g != wanted)
        std::snprintf(why, sizeof why, "not fitted: %d gates where the %s inversion needs %d",
                      static_cast<int>(g), em63Method_ == ODX_EM63_UBC ? "UBC" : "PELIDORAX",
                      static_cast<int>(wanted));
    else if (count_ < ODX_EM63_MIN_READINGS)
        std::snprintf(why, sizeof why, "not enough data points");
    else
        std::snprintf(why, sizeof why, "not fitted: the EM63 inversion gave no result");
    status_ = why;
    double* ws = em63_.as<double>();
    sFitEM63TargetDB_ODX(ap_, count_, 0, g, SensorName(0).c_str(), ODXBlockX(window_),
                         ODXBlockY(window_), ODXBlockZ(window_), Final(0), Model(0), Residual(0),
                         ws, window_.scratch, window_.iscratch, em63Settings_, em63Settings_, &r,
                         em63Method_, factor_);
    // Every sample kept takes part (the dummies were left out before the fit).
    const double iter = ws[3 * static_cast<int64_t>(count_) + kUBCLogFinalIterations];
    iterations_[0] = em63Method_ == ODX_EM63_UBC && g == wanted &&
                             count_ >= ODX_EM63_MIN_READINGS && iter >= 0 && iter < 1e9
                         ? static_cast<int32_t>(iter)
                         : GS_S4DM;
    used_ = 1;
    return 0;
}

// The EM61: both coils together, the fit flags from "FITFLAG" among the coils that are named
// (the names alone when it selects none of them).
int16_t TargetJob::FitEM61() {
    int32_t up = -1, low = -1;  // compact indices of the upper and lower coil
    for (int32_t k = 0; k < static_cast<int32_t>(named_.size()); ++k)
        (named_[size_t(k)] == 0 ? up : low) = k;
    const int16_t named = static_cast<int16_t>((up >= 0 ? 1 : 0) | (low >= 0 ? 2 : 0));
    int16_t flags = static_cast<int16_t>(p_.fitFlag & named);
    if (flags == 0) flags = named;
    double* scratch = work_.as<double>() + 6 * static_cast<int64_t>(window_.capacity);
    const int32_t a = up >= 0 ? up : low, b = low >= 0 ? low : up;
    std::string modelling = SensorName(a);
    if (a != b) modelling += "," + SensorName(b);
    return FitEM(Final(a), Final(b), Model(a), a != b ? Model(b) : scratch, flags, ODX_SENSOR_EM61,
                 modelling, false);
}

int16_t TargetJob::FitEM61MK2() {
    auto compact = [&](int32_t gate) {
        for (size_t k = 0; k < named_.size(); ++k)
            if (named_[k] == gate) return static_cast<int32_t>(k);
        return -1;
    };
    auto selected = [&](int32_t gate) { return compact(gate) >= 0 && (p_.fitFlag >> gate & 1); };
    double* scratch = work_.as<double>() + 6 * static_cast<int64_t>(window_.capacity);
    const bool joint = selected(0) && selected(3);
    if (joint) {
        const int32_t a = compact(0), b = compact(3);
        if (FitEM(Final(a), Final(b), Model(a), Model(b), 3, ODX_SENSOR_EM61MK2,
                  SensorName(a) + "," + SensorName(b), true) != 0)
            return 1;
    }
    for (int32_t gate = 0; gate < nSensors_; ++gate) {
        const int32_t k = compact(gate);
        if (k < 0 || (joint && (gate == 0 || gate == 3))) continue;
        if (!selected(gate) || gate == 4) {
            CopyUnfitted(k);
            continue;
        }
        const bool upper = gate == 0;
        if (FitEM(Final(k), Final(k), upper ? Model(k) : scratch, upper ? scratch : Model(k),
                  upper ? 1 : 2, ODX_SENSOR_EM61MK2, SensorName(k), false) != 0)
            return 1;
    }
    return 0;
}

int16_t TargetJob::FitMode4() {
    double* scratch = work_.as<double>() + 6 * static_cast<int64_t>(window_.capacity);
    for (int32_t k = 0; k < static_cast<int32_t>(named_.size()); ++k) {
        if (!(p_.fitFlag >> named_[size_t(k)] & 1)) {
            CopyUnfitted(k);
            continue;
        }
        if (FitEM(Final(k), Final(k), scratch, Model(k), 2, ODX_SENSOR_EM61MK2_M4, SensorName(k),
                  false) != 0)
            return 1;
    }
    return 0;
}

void TargetJob::CopyUnfitted(int32_t k) {
    std::copy_n(Measured(k), static_cast<int64_t>(count_) * window_.width, Model(k));
}

int16_t TargetJob::FitEM(const double* obs1, const double* obs2, double* model1, double* model2,
                         int16_t flags, int32_t type, const std::string& modelling, bool joint) {
    if (used_ >= static_cast<int32_t>(records_.size())) {
        records_.resize(records_.size() + 1, records_.back());
        iterations_.push_back(GS_S4DM);
    }
    STRUCT_FITRECORD& r = records_[static_cast<size_t>(used_)];
    r.pickZ = fixedDepth_;
    ODXCopyText(r.modelingChannels, sizeof r.modelingChannels, modelling.c_str());
    if (r.targetID[0] == '\0') ODXCopyText(r.targetID, sizeof r.targetID, records_[0].targetID);
    double* work = work_.as<double>();
    const int32_t n = count_, cap = window_.capacity;
    int16_t status;
    if (array_) {
        int32_t* coils = coilWork_.as<int32_t>();
        std::copy_n(window_.coil, n, coils);
        status = sKMTCEMARRFit_3D(ap_, n, cap, ODXBlockX(window_), ODXBlockY(window_),
                                  ODXBlockZ(window_), ODXBlockOrientation(window_, 0),
                                  ODXBlockOrientation(window_, 1), ODXBlockOrientation(window_, 2),
                                  obs1, obs2, model1, model2, work, p_.coilSize, type, &r,
                                  p_.nCoils, coils, &config_, flags, factor_);
    } else {
        status =
            sKMTCEMFit_3D(ap_, n, 0, ODXBlockX(window_), ODXBlockY(window_), ODXBlockZ(window_),
                          ODXBlockOrientation(window_, 0), ODXBlockOrientation(window_, 1),
                          ODXBlockOrientation(window_, 2), obs1, obs2, model1, model2, work,
                          p_.coilSize, type, &r, 0, nullptr, flags, factor_);
    }
    iterations_[static_cast<size_t>(used_)] = lEMFitLastIterations();
    ++used_;
    if (status == 0) return 0;
    if (status == 1) return 1;
    const std::string what = std::string("Fitting of target ") + r.targetID + " ";
    const char* why = status == 4 ? "not enough data points have been supplied"
                      : status == 2
                          ? (joint && array_ ? "it did not converge" : "it failed to converge")
                      : status == 3 ? "it reached the maximum number of iterations"
                      : status == ODX_EMFIT_OUT_OF_PLACE ? szODXRecordPlacementReason(&r)
                                                         : nullptr;
    ODXRegistErr(ap_, ODX_ERR_GENERIC, name_, what.c_str(), why);
    r.error = -status;
    return 0;
}

}  // namespace odx
