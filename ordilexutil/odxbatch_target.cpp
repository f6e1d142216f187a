// Batch fitting, one target: its window and profile extracted, masked, fitted, re-centred, and
// written to the subset and target databases.
#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/vv.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxbatch_run.h"
#include "ordilexutil/odxbatch_status.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxpolygon.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsubdb.h"
#include "ordilexutil/odxtargetid.h"
#include "ordilexutil/odxtext.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace odx {
namespace {

bool IsDummy(double v) { return v == GS_R8DM; }

// Writes a key under the instance's name and the plain name.
void SetBoth(h_ini ini, int16_t instance, const char* key, const char* text) {
    char name[ODX_KEY_SIZE];
    vODXInstanceKey(name, sizeof name, instance, key);
    sSetString_INI(ini, ODX_GROUP, name, text);
    sSetString_INI(ini, ODX_GROUP, key, text);
}
void SetBoth(h_ini ini, int16_t instance, const char* key, int32_t value) {
    char name[ODX_KEY_SIZE];
    vODXInstanceKey(name, sizeof name, instance, key);
    sSetLong_INI(ini, ODX_GROUP, name, value);
    sSetLong_INI(ini, ODX_GROUP, key, value);
}
void SetBoth(h_ini ini, int16_t instance, const char* key, double value) {
    char name[ODX_KEY_SIZE];
    vODXInstanceKey(name, sizeof name, instance, key);
    sSetDouble_INI(ini, ODX_GROUP, name, value);
    sSetDouble_INI(ini, ODX_GROUP, key, value);
}

// The constant sensor height "ALT" (text, database units); the dummy when it is not a number.
double AltitudeOf(const char* text) {
    char* end = nullptr;
    const double v = text && text[0] ? std::strtod(text, &end) : GS_R8DM;
    return end && end != text && std::isfinite(v) ? v : GS_R8DM;
}

std::string TextAt(h_vv vv, int32_t i) {
    char text[1024] = "";
    if (i < Len_VV(vv)) GetE_VV(vv, i, text);
    text[sizeof text - 1] = '\0';
    return text;
}

}  // namespace

double* TargetJob::Final(int32_t k) const { return ODXBlockData(window_, k); }
double* TargetJob::Model(int32_t k) const { return ODXBlockModel(window_, k); }
double* TargetJob::Residual(int32_t k) const { return second_.as<double>() + k * AreaSize(); }
double* TargetJob::Measured(int32_t k) const {
    return second_.as<double>() + (window_.nData + k) * AreaSize();
}
std::string TargetJob::SensorName(int32_t k) const {
    return ODXUTF8FromWide(sensors_[static_cast<size_t>(named_[static_cast<size_t>(k)])]);
}

TargetJob::TargetJob(const BatchSettings& s, h_db runSite, bool ownReader, h_ap shared)
    : BatchSettings(s), owned_{shared ? shared : hCreat_AP(s.name_, ""), shared == nullptr},
      ap_(owned_.ap), second_(ap_, s.name_), psecond_(ap_, s.name_), work_(ap_, s.name_),
      coilWork_(ap_, s.name_), em63_(ap_, s.name_) {
    if (!ap_) return;
    if (ownReader) {
        reader_.Reset(hOpenReader_DB(ap_, runSite));
        site_ = reader_.get();
    } else {
        site_ = runSite;
    }
    if (site_ && !Reserve(ODX_BLOCK_CAPACITY)) site_ = nullptr;
}

TargetJob::~TargetJob() {
    vODXFreeTargetBlock(ap_, &window_);
    vODXFreeTargetBlock(ap_, &profile_);
    vODXFreeTargetBlock(ap_, &adjusted_);
}

void TargetJob::Work() {
    outcome_ = 0;
    extraction_ = 0;
    count_ = 0;
    used_ = 0;
    status_.clear();
    if (skip_) return;
    // Record 0 is the target's; every further fit of it becomes a target of its own.
    const int32_t nRecords = std::max<int32_t>(1, static_cast<int32_t>(named_.size()));
    records_.assign(static_cast<size_t>(nRecords), STRUCT_FITRECORD{});
    iterations_.assign(static_cast<size_t>(nRecords), GS_S4DM);
    const double height = type_ == ODX_SENSOR_MAG ? AltitudeOf(p_.alt) : p_.coilHeight;
    sClearFitStruct(records_.data(), 0, nRecords, x_, y_, height);
    for (STRUCT_FITRECORD& r : records_) {
        r.mask = &r == &records_[0] ? mask_ : 0;
        ODXCopyText(r.comments, sizeof r.comments, comment1_.c_str());
        ODXCopyText(r.comments2, sizeof r.comments2, comment2_.c_str());
    }
    ODXCopyText(records_[0].targetID, sizeof records_[0].targetID, subset_.c_str());
    try {
        outcome_ = Steps(height);
    } catch (const std::exception& e) {
        // A failure of this target alone: it is reported and written unfitted, the run goes on.
        const std::string what = std::string("Fitting of target ") + subset_;
        ODXRegistErr(ap_, ODX_ERR_GENERIC, name_, what.c_str(), e.what());
        outcome_ = 0;
        extraction_ = -1;
        used_ = 0;
        records_[0].error = GS_S4DM;
        status_ = std::string("not fitted: ") + e.what();
    }
}

// The steps of one target up to its writes: 0, kPolygonFailed or 1.
int16_t TargetJob::Steps(double height) {
    {
        BatchTimer t(&STRUCT_ODXBATCHTIMES::polygons);
        if (sSaveAnomPlyODX(ap_, ini_, x_, y_, p_.searchRadius, p_.vdb, p_.targetVdb,
                            p_.targetGroup, subset_.c_str()) != 0)
            return kPolygonFailed;
    }
    if (Extract(height) != 0) return 1;
    if (extraction_ != 0) {
        records_[0].error = GS_S4DM;  // written with the pick, dummies and the integer dummy
        return 0;
    }
    if (type_ == ODX_SENSOR_EM63) CompactEM63();
    CopyMeasured();
    {
        BatchTimer t(&STRUCT_ODXBATCHTIMES::mask);
        if (sMaskAnomPlyODX(ap_, ini_, ODXBlockX(window_), ODXBlockY(window_), Final(0),
                            window_.nData, count_, static_cast<int32_t>(AreaSize()), window_.width,
                            p_.vdb, p_.targetVdb, p_.targetGroup, subset_.c_str()) != 0)
            return 1;
    }
    BatchTimer t(&STRUCT_ODXBATCHTIMES::fit);
    if (Fit() != 0) return 1;
    if (type_ != ODX_SENSOR_EM63)
        for (int32_t k = 0; k < window_.nData; ++k)
            vODXResiduals(Final(k), Model(k), Residual(k),
                          static_cast<int64_t>(count_) * window_.width);
    Recentre();
    CopyProfile();
    return 0;
}

// The buffers for `capacity` samples (grown only): the window and its second block, the work
// arrays of the EM drivers, the EM63 workspace, the profile when the data are chronological.
bool TargetJob::Reserve(int32_t capacity) {
    const bool em63 = type_ == ODX_SENSOR_EM63;
    const int32_t nData = em63 ? 1 : static_cast<int32_t>(named_.size());
    const int32_t width = std::max(window_.width, em63 ? 27 : 1);
    if (sODXReserveTargetBlock(ap_, &window_, std::max(capacity, window_.capacity), nData, width,
                               array_) != 0)
        return false;
    if (p_.chronological &&
        sODXReserveTargetBlock(ap_, &profile_, std::max(profile_.capacity, kProfileCapacity), nData,
                               width, array_) != 0)
        return false;
    return ReserveSecond();
}

// The second blocks (residual, then measured copy) and the scratch arrays, for the blocks'
// present capacities and widths.
bool TargetJob::ReserveSecond() {
    const int64_t cap = window_.capacity, w = window_.width, nd = window_.nData;
    const int64_t pcap = std::max(profile_.capacity, 1);
    return second_.Reserve(8 * 2 * nd * w * cap) && psecond_.Reserve(8 * 2 * nd * w * pcap) &&
           work_.Reserve(8 * 7 * cap) && coilWork_.Reserve(4 * 2 * cap) &&
           (type_ != ODX_SENSOR_EM63 || em63_.Reserve(8 * (3 * w + 3) * cap));
}

// Step 6: the window and the profile; extraction_ receives the extraction's status, 1 is
// returned only when the buffers cannot be had.
int16_t TargetJob::Extract(double height) {
    BatchTimer t(&STRUCT_ODXBATCHTIMES::extract);
    int32_t p = 0, q = 0;
    vODXBinCell(e_, originMode_, x_, y_, &p, &q);
    char line[128];
    vODXBinnedLineName(e_, p, q, line, sizeof line);
    char alt[64];
    ODXCopyText(alt, sizeof alt, p_.altChan);
    ODXTrimText(alt);
    extraction_ = sODXGetVDBVector_DB(
        ap_, site_, type_, x_, y_, p_.searchRadius, line, sensors_.data(), nSensors_, alt, height,
        array_ ? p_.coilChan : "", &window_, p_.chronological ? &profile_ : nullptr, &nearest_,
        ngaps_, devangle_, kODXBatchGrowthDivisor);
    count_ = extraction_ == 0 ? window_.count : 0;
    if (!p_.chronological) profile_.count = 0;
    if (extraction_ == 0) return ReserveSecond() ? 0 : 1;
    char at[96];
    std::snprintf(at, sizeof at, "%.1f,%.1f", x_, y_);
    switch (extraction_) {
    case 2: ODXRegistUserErr(ap_, 77, name_, line, at); break;
    case 3: ODXRegistUserErr(ap_, 79, name_, at); break;
    case 4: ODXRegistUserErr(ap_, 75, name_); break;
    default: ODXRegistUserErr(ap_, 5, name_, "Site"); break;
    }
    status_ = szODXExtractionStatus(extraction_);
    return 0;
}

// EM63: a sample with a dummy among X, Y, Z or its gate values is left out, the rest closed up.
void TargetJob::CompactEM63() {
    const int32_t w = window_.width;
    double* x = ODXBlockX(window_);
    double* y = ODXBlockY(window_);
    double* z = ODXBlockZ(window_);
    double* d = Final(0);
    int32_t kept = 0;
    for (int32_t i = 0; i < count_; ++i) {
        const double* row = d + static_cast<int64_t>(i) * w;
        bool ok = !IsDummy(x[i]) && !IsDummy(y[i]) && !IsDummy(z[i]);
        for (int32_t g = 0; ok && g < w; ++g) ok = !IsDummy(row[g]);
        if (!ok) continue;
        x[kept] = x[i];
        y[kept] = y[i];
        z[kept] = z[i];
        window_.index[kept] = window_.index[i];
        for (int32_t a = 0; a < 3; ++a)
            ODXBlockOrientation(window_, a)[kept] = ODXBlockOrientation(window_, a)[i];
        std::memmove(d + static_cast<int64_t>(kept) * w, row, sizeof(double) * size_t(w));
        ++kept;
    }
    for (int32_t i = kept; i <= count_ && i < window_.capacity; ++i) {
        x[i] = y[i] = z[i] = GS_R8DM;
        window_.index[i] = GS_S4DM;
        std::fill_n(d + static_cast<int64_t>(i) * w, w, GS_R8DM);
    }
    count_ = window_.count = kept;
    window_.dummyFrom = 0;
}

// Step 7: the measured values, before the polygons mask the final ones.
void TargetJob::CopyMeasured() {
    const int64_t n = static_cast<int64_t>(count_) * window_.width;
    for (int32_t k = 0; k < window_.nData; ++k) std::copy_n(Final(k), n, Measured(k));
}

// Step 11: the profile rebuilt around record 0's fitted position when the fit moved the target
// farther than the nearest sample lies (single sensors: within 0.7 search radii; not EM63).
// Without a profile only the presence of a sample near the fitted position is checked.
void TargetJob::Recentre() {
    const double x = x_, y = y_;
    const STRUCT_FITRECORD& r = records_[0];
    if (type_ == ODX_SENSOR_EM63 || used_ == 0 || IsDummy(r.fitX) || IsDummy(r.fitY)) return;
    const double moved = std::hypot(r.fitX - x, r.fitY - y);
    if (!array_ && !(moved < 0.7 * p_.searchRadius)) return;
    if (!(moved > std::sqrt(nearest_.dist2))) return;
    const bool chrono = p_.chronological && profile_.capacity > 0;
    if (chrono && sODXReserveTargetBlock(ap_, &adjusted_, profile_.capacity, profile_.nData,
                                         profile_.width, array_) != 0)
        return;
    int32_t pcount = profile_.count;
    const int16_t s = sODXGetAdjustVDBVector_DB(
        ap_, r.fitX, r.fitY, p_.searchRadius, window_.nData, orientation_, ODXBlockX(window_),
        ODXBlockY(window_), ODXBlockZ(window_), Final(0), ODXBlockOrientation(window_, 0),
        window_.index, chrono ? ODXBlockX(adjusted_) : nullptr,
        chrono ? ODXBlockY(adjusted_) : nullptr, chrono ? ODXBlockZ(adjusted_) : nullptr,
        chrono ? ODXBlockData(adjusted_, 0) : nullptr,
        chrono ? ODXBlockOrientation(adjusted_, 0) : nullptr, chrono ? adjusted_.index : nullptr,
        &pcount, window_.capacity, count_, chrono ? adjusted_.capacity : 0, devangle_, ngaps_);
    if (s != 0) {
        ODXRegistErr(ap_, ODX_ERR_MESSAGE, name_,
                     "Model shifted out of scope.  Profile not adjusted.");
        return;
    }
    if (!chrono) return;
    adjusted_.count = pcount;
    adjusted_.dummyFrom = 0;
    std::swap(profile_, adjusted_);
    profile_.dummyFrom = 0;
}

// Step 12: the profile's measured, final, model and residual values (and coil numbers) from the
// window samples with the same "Index".
void TargetJob::CopyProfile() {
    if (profile_.count <= 0) return;
    if (!psecond_.Reserve(8 * 2 * int64_t(profile_.nData) * profile_.width * profile_.capacity))
        return;
    const int32_t nd = window_.nData, w = window_.width;
    const int64_t parea = static_cast<int64_t>(profile_.width) * profile_.capacity;
    double* pres = psecond_.as<double>();
    const double* from[4] = {Final(0), Model(0), Residual(0), Measured(0)};
    double* to[4] = {ODXBlockData(profile_, 0), ODXBlockModel(profile_, 0), pres,
                     pres + nd * parea};
    for (int32_t a = 0; a < 4; ++a)
        lODXCopyProfileByIndex(window_.index, count_, from[a], AreaSize(), profile_.index,
                               profile_.count, to[a], parea, nd, w, a == 0 ? window_.coil : nullptr,
                               a == 0 ? profile_.coil : nullptr);
}

// --- The run's side: each target set up in order, then written in order --------------------

// Step 1's skip: a target without X or Y, with a mask value dummy or 0, or an identifier without
// a number (user error 13 said so) is not processed.
bool BatchRun::Selected(int32_t i, int32_t number) const {
    const int16_t mask = sODXMaskValue(mask_, i);
    return !IsDummy(dGetE_VV(x_, i)) && !IsDummy(dGetE_VV(y_, i)) && bODXMaskSet(mask) &&
           mask != 0 && number != GS_S4DM;
}

// Step 7's records of row i in the cluster job: `count` records with its pick, pick Z the
// default height, its comments, the mask value in the first (0 in the others) and the identifier
// `subset` in the first; no record used yet.
void BatchRun::StartRecords(int32_t i, int32_t count, const std::string& subset) {
    TargetJob& j = *cluster_;
    j.row_ = i;
    j.x_ = dGetE_VV(x_, i);
    j.y_ = dGetE_VV(y_, i);
    j.records_.assign(static_cast<size_t>(count), STRUCT_FITRECORD{});
    j.iterations_.assign(static_cast<size_t>(count), GS_S4DM);
    const double height = type_ == ODX_SENSOR_MAG ? AltitudeOf(p_.alt) : p_.coilHeight;
    sClearFitStruct(j.records_.data(), 0, count, j.x_, j.y_, height);
    const std::string c1 = TextAt(comments_, i), c2 = TextAt(comments2_, i);
    for (STRUCT_FITRECORD& r : j.records_) {
        r.mask = &r == &j.records_[0] ? sODXMaskValue(mask_, i) : int16_t(0);
        ODXCopyText(r.comments, sizeof r.comments, c1.c_str());
        ODXCopyText(r.comments2, sizeof r.comments2, c2.c_str());
    }
    ODXCopyText(j.records_[0].targetID, sizeof j.records_[0].targetID, subset.c_str());
    j.subset_ = subset;
    j.used_ = 0;
    j.status_.clear();
}

// The target of row i: its position, mask, identifier and group-line values.
void BatchRun::Assign(TargetJob& job, int32_t i, h_vvv ids) {
    job.row_ = i;
    job.x_ = dGetE_VV(x_, i);
    job.y_ = dGetE_VV(y_, i);
    job.mask_ = sODXMaskValue(mask_, i);
    // An identifier without a number is said (user error 13) in the job's errors, in its turn.
    job.number_ = lNextIDValueODX(job.ap(), idType_, ids);
    const bool selected = Selected(i, job.number_);
    // The members of a cluster are fitted together on the run's thread when its first row comes.
    job.cluster_ = selected && i < int32_t(clusterOf_.size()) ? clusterOf_[size_t(i)] : -1;
    job.skip_ = !selected || job.cluster_ >= 0;
    job.subset_ = job.number_ == GS_S4DM ? std::string() : std::to_string(job.number_);
    job.fixedDepth_ = i < Len_VV(fixedZ_) ? dGetE_VV(fixedZ_, i) : GS_R8DM;
    job.comment1_ = TextAt(comments_, i);
    job.comment2_ = TextAt(comments2_, i);
}

// The job's messages, then its writes: 0 go on, 1 the run ends.
int16_t BatchRun::Write(TargetJob& job, int32_t n) {
    if (CheckStop__AP(ap_)) return 1;
    sMoveErrors_AP(job.ap(), ap_);
    if (job.cluster_ >= 0)
        return clusterRows_[size_t(job.cluster_)][0] == job.row_ ? FitCluster(job.cluster_, n) : 0;
    if (job.skip_) return 0;
    if (job.outcome_ == TargetJob::kPolygonFailed) return 1;
    char text[96];
    std::snprintf(text, sizeof text, "Fitting target %d of %d", static_cast<int>(job.row_ + 1),
                  static_cast<int>(n));
    ProgName__AP(ap_, text);
    ProgUpdateL__AP(ap_, job.row_, n);
    if (CheckStop__AP(ap_)) return 1;
    if (STRUCT_ODXBATCHTIMES* times = pODXBatchTimes()) ++times->targets;
    if (job.outcome_ != 0) return 1;
    if (job.extraction_ != 0) return WriteRecords(job);
    if (type_ == ODX_SENSOR_MAG) {
        SetBoth(ini_, instance_, "INCLINATION", p_.inclination);
        SetBoth(ini_, instance_, "DECLINATION", p_.declination);
        SetBoth(ini_, instance_, "TOTALFIELD", p_.fieldStrength);
    }
    if (WriteSubset(job) != 0) return 1;
    return WriteRecords(job);
}

// Step 13: the window and the profile on the target's subset lines (committed).
int16_t BatchRun::WriteSubset(const TargetJob& job) {
    BatchTimer t(&STRUCT_ODXBATCHTIMES::subset);
    ODX_SUBSETCOLUMNS w;
    w.count = job.count_;
    w.stride = job.window_.capacity;
    w.x = ODXBlockX(job.window_);
    w.y = ODXBlockY(job.window_);
    w.z = ODXBlockZ(job.window_);
    w.measured = job.Measured(0);
    w.finals = job.Final(0);
    w.model = job.Model(0);
    w.residual = job.Residual(0);
    w.orientation = ODXBlockOrientation(job.window_, 0);
    w.coil = array_ ? job.window_.coil : nullptr;
    ODX_SUBSETCOLUMNS prof;
    const bool withProfile = p_.chronological && job.profile_.count > 0;
    if (withProfile) {
        const double* pres = job.psecond_.as<double>();
        const int64_t parea = static_cast<int64_t>(job.profile_.width) * job.profile_.capacity;
        prof.count = job.profile_.count;
        prof.stride = job.profile_.capacity;
        prof.x = ODXBlockX(job.profile_);
        prof.y = ODXBlockY(job.profile_);
        prof.z = ODXBlockZ(job.profile_);
        prof.measured = pres + job.profile_.nData * parea;
        prof.finals = ODXBlockData(job.profile_, 0);
        prof.model = ODXBlockModel(job.profile_, 0);
        prof.residual = pres;
        prof.orientation = ODXBlockOrientation(job.profile_, 0);
        prof.coil = array_ ? job.profile_.coil : nullptr;
    }
    const int32_t mask = type_ == ODX_SENSOR_EM63 ? -chanMask_ : chanMask_;
    return sUpdateSubVDB(ap_, subset_.get(), subCount_, subTable_,
                         static_cast<int32_t>(named_.size()), job.number_, orientation_, mask, w,
                         withProfile ? &prof : nullptr, job.window_.width);
}

// Step 14: each fit record on its row (record 0 on the target's, further ones on new rows with
// identifiers above the largest), each committed, with the keys of the current target.
int16_t BatchRun::WriteRecords(TargetJob& job) {
    const int32_t row = job.row_;
    BatchTimer t(&STRUCT_ODXBATCHTIMES::target);
    const int32_t nLock = lODXGetNumFitChans(type_);
    const int32_t count = std::max(job.used_, 1);
    for (int32_t j = 0; j < count; ++j) {
        STRUCT_FITRECORD& r = job.records_[static_cast<size_t>(j)];
        int32_t at = row;
        if (j > 0) {
            ++maxId_;
            std::snprintf(r.targetID, sizeof r.targetID, "%d", static_cast<int>(maxId_));
            at = extraRow_++;
        }
        if (WriteRunChannels(job, at, r, job.iterations_[static_cast<size_t>(j)]) != 0) return 1;
        if (sUpdateFitVDBODX(ap_, p_.targetGroup, job.subset_.c_str(), target_.get(), nLock,
                             fitTable_, &r, type_, fidStart_, fidIncr_, at) != 0)
            return 1;
        SetBoth(ini_, instance_, "TARGETINDEX", at);
        SetBoth(ini_, instance_, "TARGETIDVAL", r.targetID);
        SetBoth(ini_, instance_, "TARGETIDVALPLY", "");
        if (CheckStop__AP(ap_)) return 1;
    }
    return 0;
}

// "Fit_Status" and "Fit_Iterations" of row `row`, left for the row's commit.
int16_t BatchRun::WriteRunChannels(const TargetJob& job, int32_t row, const STRUCT_FITRECORD& r,
                                   int32_t iterations) {
    h_db db = target_.get();
    const std::string status = job.used_ == 0 && !job.status_.empty()
                                   ? job.status_
                                   : ODXFitStatusText(r, type_, job.status_);
    ScopedVV text(-128, 1), iter(GS_LONG, 1);
    if (!text.ok() || !iter.ok()) return 1;
    char buffer[128];
    ODXCopyText(buffer, sizeof buffer, status.c_str());
    SetE_VV(text, 0, buffer);
    SetE_VV(iter, 0, &iterations);
    int16_t rc = 0;
    for (auto [chan, vv] : {std::pair<DB_SYMB, h_vv>{statusChan_, text}, {iterChan_, iter}}) {
        rc |= sLockSymb_DB(db, chan, DB_LOCK_READWRITE, DB_WAIT_INFINITY);
        rc |= sWriteDataAt_DB(db, group_, chan, vv, row);
        sUnLockSymb_DB(db, chan);
    }
    return rc != 0 ? 1 : 0;
}

}  // namespace odx
