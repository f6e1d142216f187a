// Batch fitting: preparation, the loop over the targets, and the end of a run, for the
// single-sensor and the towed-array driver.
#include "ordilexutil/odxbatch.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"
#include "host/vxx.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxbatch_run.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxextract.h"
#include "ordilexutil/odxlinebreak.h"
#include "ordilexutil/odxpolygon.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxsubdb.h"
#include "ordilexutil/odxtargetid.h"
#include "ordilexutil/odxtext.h"
#include "ordilexutil/odxunits.h"
#include "ordilexutil/odxworkers.h"
#include "physics/em61_constants.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

STRUCT_ODXBATCHTIMES* g_times = nullptr;

constexpr const char* kModule = "ordilexutil";
constexpr const char* kSingle = "sODXBatchFitVDB";
constexpr const char* kArray = "sODXBatchFitEM61ArrayVDB";
constexpr int32_t kStatusBytes = 128;        // "Fit_Status"
constexpr int32_t kGroupLineCategory = 200;  // line categories of target databases
constexpr int32_t kOrdinaryLineCategory = 100;

bool IsDummy(double v) { return v == GS_R8DM; }

}  // namespace

void vODXSetBatchTimes(STRUCT_ODXBATCHTIMES* times) { g_times = times; }
STRUCT_ODXBATCHTIMES* pODXBatchTimes() { return g_times; }

namespace odx {
void vODXAddBatchTime(double STRUCT_ODXBATCHTIMES::*field, double seconds) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (g_times) g_times->*field += seconds;
}
}  // namespace odx

namespace odx {

BatchRun::BatchRun(h_vxx vxx, h_db site, STRUCT_ODXPARAMS& p, STRUCT_ODXEXTENT& e, h_vv x, h_vv y,
                   h_vv mask, h_vv id, bool array)
    : BatchSettings(hGetINI_VXX(vxx), p, e, array, array ? kArray : kSingle), vxx_(vxx),
      ap_(hGethAP_VXX(vxx)), site_(site), x_(x), y_(y), mask_(mask), id_(id),
      clusterModels_(ap_, name_) {}

BatchRun::~BatchRun() {
    pool_.reset();  // the workers done with the jobs
    jobs_.clear();
    cluster_.reset();
    if (progress_) {
        ProgUpdate__AP(ap_, 99);
        sProgress_AP(ap_, 0);
    }
    if (selection_) {
        sSetSelect_DB(target_.get(), selection_);
        DestrSelect_DB(target_.get(), selection_);
    }
    // On every way out the subset database is written first, as every write of the run; after a
    // failed write nothing more is.
    if (writeFailed_)
        sDropKeptCommits_DB(target_.get());
    else
        WriteKept();
    subset_.Close();
    vODXFreeTargetBlock(ap_, &merged_);
    for (Member& m : members_) vODXFreeTargetBlock(ap_, &m.profile);
    target_.Close();
}

int16_t BatchRun::Run() {
    STACK_FRAME(name_, kModule);
    BatchTimer total(&STRUCT_ODXBATCHTIMES::total);
    if (!ap_ || !ini_ || !site_ || !x_ || !y_ || !mask_ || !id_) return 1;
    instance_ = p_.currInstance;
    type_ = p_.sensorType;
    interactive_ = sInteractive_VXX(vxx_) != 0;
    {
        BatchTimer prepare(&STRUCT_ODXBATCHTIMES::prepare);
        if (array_ && !ArrayChecks()) return 1;
        if (!BuildSensors() || !OpenTarget() || !OpenSubset() || !Prepare()) return 1;
    }
    int16_t breakFlag = 0;
    if (sODXLineBreakParams(ini_, instance_, p_.chronological, interactive_ ? 1 : 0, &breakFlag,
                            &ngaps_, &devangle_) == ODX_LINE_BREAK_CANCELLED)
        return 0;
    int32_t first = 0, n = Len_VV(x_);
    extraRow_ = n;
    originMode_ = lODXOriginMode(ini_, instance_);
    if (!StartOrResume(&first, &n) || !MakeJobs(Threads())) return 1;
    h_vvv ids = hCreat_VVV(id_);
    if (!ids || sStartNext_VVV(ids, 0, -1) > 1) {
        Destr_VVV(ids);
        return 1;
    }
    // The identifiers of the rows written already (what they registered was said then).
    const int16_t said = sNumErrors_AP(ap_);
    for (int32_t i = 0; i < first; ++i) lNextIDValueODX(ap_, idType_, ids);
    sClearErrTo_AP(ap_, said);
    const int16_t status = Targets(ids, first, n);
    Destr_VVV(ids);
    // What the targets committed is written now, so that a write that fails is said.
    return WriteKept() ? status : 1;
}

// The worker threads: workspace key "THREADS" of group "ORDILEX", 0 or none the machine's cores.
int32_t BatchRun::Threads() const {
    int32_t n = 0;
    if (sGetLong_INI(ini_, ODX_GROUP, "THREADS", &n) != 0 || n <= 0)
        n = static_cast<int32_t>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, kODXMaxThreads);
}

// The jobs, and the workers when there is more than one thread. A job on a worker reads the site
// through a handle of its own; when none can be had (the run's handle holds changes not
// committed) the targets are worked on the run's thread.
bool BatchRun::MakeJobs(int32_t threads) {
    if (!clusterRows_.empty()) {
        cluster_ = std::make_unique<TargetJob>(*this, site_, false, ap_);
        if (!cluster_->ok()) return false;
    }
    if (Ranks() > 1) {
        // Two targets at a time for each other rank; the jobs here only hold their results.
        for (int32_t k = 0; k < 2 * (Ranks() - 1); ++k) {
            jobs_.push_back(std::make_unique<TargetJob>(*this, site_, false));
            if (!jobs_.back()->ok()) {
                sMoveErrors_AP(jobs_.back()->ap(), ap_);
                return false;
            }
        }
        remote_ = true;
        return SendSettings();
    }
    const int16_t errors = sNumErrors_AP(ap_);
    for (int32_t k = 0; threads > 1 && k < threads + 2; ++k) {
        jobs_.push_back(std::make_unique<TargetJob>(*this, site_, true));
        if (jobs_.back()->ok()) continue;
        jobs_.clear();
        break;
    }
    if (!jobs_.empty()) {
        pool_ = std::make_unique<WorkerPool>(threads);
        return true;
    }
    sClearErrTo_AP(ap_, errors);
    jobs_.push_back(std::make_unique<TargetJob>(*this, site_, false));
    if (jobs_.back()->ok()) return true;
    sMoveErrors_AP(jobs_.back()->ap(), ap_);
    return false;
}

// The targets in row order: each job set up in order and handed to a worker (or worked here),
// written in order. A job whose subset lines (and anomaly polygon files) are those of a target
// still being worked on waits until that target is written.
int16_t BatchRun::Targets(h_vvv ids, int32_t first, int32_t n) {
    std::deque<TargetJob*> flight, idle;  // flight: set up, in row order
    for (auto& j : jobs_) idle.push_back(j.get());
    auto hand = [&](TargetJob* j) {
        j->handed_ = true;
        if (remote_)
            SendJob(*j, first);
        else if (pool_)
            pool_->Submit(j, [j] { j->Work(); });
        else
            j->Work();
    };
    auto clash = [&](const TargetJob* j) {
        return !j->skip_ && std::any_of(flight.begin(), flight.end(), [&](const TargetJob* f) {
            return f != j && f->handed_ && !f->skip_ && f->number_ == j->number_;
        });
    };
    auto allHanded = [&] {
        return std::all_of(flight.begin(), flight.end(),
                           [](const TargetJob* f) { return f->handed_; });
    };
    int32_t next = first;
    int16_t status = 0;
    for (int32_t i = first; i < n && status == 0; ++i) {
        for (TargetJob* j : flight)
            if (!j->handed_ && !clash(j)) hand(j);
        while (next < n && !idle.empty() && allHanded()) {
            TargetJob* j = idle.front();
            idle.pop_front();
            Assign(*j, next++, ids);
            flight.push_back(j);
            if (!clash(j)) hand(j);
        }
        TargetJob* j = flight.front();
        flight.pop_front();
        if (!j->handed_) hand(j);
        if (remote_)
            ReceiveJob(*j, first);
        else if (pool_)
            pool_->Wait(j);
        j->handed_ = false;
        status = Write(*j, n);
        if (status == 0 && !(SaveProgress(i + 1) && Flush(false))) status = 1;
        idle.push_back(j);
    }
    // A run that ends early: the jobs handed over finish before they are freed.
    for (TargetJob* j : flight) {
        if (remote_ && j->handed_) ReceiveJob(*j, first);  // the rank's answer taken, unused
        if (pool_ && j->handed_) pool_->Wait(j);
    }
    return status;
}

// Writes the commits the handles keep (group commits); false after registering a failure, the
// files then at their last write.
bool BatchRun::WriteKept() {
    BatchTimer t(&STRUCT_ODXBATCHTIMES::target);
    return WriteBoth(0);
}

// --- Preparation ------------------------------------------------------------------------------

// The array driver's own checks (its steps 1 and 2).
bool BatchRun::ArrayChecks() {
    char text[32];
    if (p_.nCoils < 2) {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(p_.nCoils));
        ODXRegistUserErr(ap_, 54, name_, text);
        return false;
    }
    if (type_ == ODX_SENSOR_MAG) {
        ODXRegistUserErr(ap_, 52, name_);
        return false;
    }
    int32_t flag = GS_S4DM;
    if (sGetLong_INI(ini_, ODX_GROUP, "EM61ARRAY", &flag) != 0) {
        ODXRegistErr(ap_, ODX_ERR_GENERIC, name_, "Towed-array batch fitting",
                     "the workspace key ORDILEX EM61ARRAY is not set: set up a towed-array "
                     "analysis first");
        return false;
    }
    // Offsets of coil k from coil c, sensor frame: along and up as given, across (given to the
    // right) turned to the left-hand y axis of the sensor frame.
    const int32_t nc = std::min(p_.nCoils, ODX_MAX_ARRAY_COILS);
    config_.nCoils = nc;
    for (int32_t c = 0; c < nc; ++c)
        for (int32_t k = 0; k < nc; ++k) {
            const int32_t e = c * nc + k;
            config_.offsetX[e] = p_.offset1[k] - p_.offset1[c];
            config_.offsetY[e] = -(p_.offset2[k] - p_.offset2[c]);
            config_.offsetZ[e] = p_.offset3[k] - p_.offset3[c];
        }
    return true;
}

// The sensor set: names, compact indices, the channel mask, the orientation flag, EM63 settings.
bool BatchRun::BuildSensors() {
    nSensors_ = lNumSensors(type_);
    sensors_.assign(static_cast<size_t>(nSensors_) + 3, std::wstring());
    named_.clear();
    chanMask_ = 0;
    for (int32_t i = 0; i < nSensors_ && i < ODX_MAX_SENSORS; ++i) {
        char name[64];
        ODXCopyText(name, sizeof name, p_.senChan[i]);
        ODXTrimText(name);
        sensors_[static_cast<size_t>(i)] = ODXWideFromUTF8(name);
        if (!name[0]) continue;
        if (i < 31 && (p_.fitFlag >> i & 1)) chanMask_ |= 1 << named_.size();
        named_.push_back(i);
    }
    if (type_ >= 1) {
        const char* angles[3] = {p_.pitch, p_.roll, p_.yaw};
        for (int32_t a = 0; a < 3; ++a) {
            char name[64];
            ODXCopyText(name, sizeof name, angles[a]);
            ODXTrimText(name);
            sensors_[static_cast<size_t>(nSensors_ + a)] = ODXWideFromUTF8(name);
        }
    }
    // A one-channel sensor (magnetometer, EM63) has its one column written whatever the flags.
    if (nSensors_ == 1) chanMask_ = 1;
    orientation_ = sODXGetOrientationFlg(sensors_.data(), type_, nSensors_);
    if (named_.empty()) {
        ODXRegistErr(ap_, ODX_ERR_GENERIC, name_, "Batch fitting",
                     "no sensor channel is set (ORDILEX SENCHAN): name the data channels");
        return false;
    }
    if (!SiteChannelsExist()) return false;
    if (bODXIsEM61Family(type_)) PublishConstants();
    if (type_ == ODX_SENSOR_EM63) {
        em63Method_ = (p_.inversionMethod[0] == 'P' || p_.inversionMethod[0] == 'p')
                          ? ODX_EM63_PELIDORAX
                          : ODX_EM63_UBC;
        const double s[ODX_EM63_SETTINGS] = {double(p_.maxIterStartModels),
                                             double(p_.maxIterFinalModels),
                                             double(p_.nDifferentMethods) + 1.0,
                                             double(p_.allowableBoundsViolation),
                                             p_.k1k2,
                                             double(p_.nStartModels),
                                             p_.percentage};
        std::copy(s, s + ODX_EM63_SETTINGS, em63Settings_);
    }
    return true;
}

// The instrument constants the EM fits use, for the user to see: workspace key "EMCONSTANTS".
void BatchRun::PublishConstants() {
    const STRUCT_EM61CONSTANTS& c = EM61Constants(p_.coilSize, array_);
    const bool known = p_.coilSize >= 0 && p_.coilSize < ODX_NUM_COILSIZES;
    char text[512];
    std::snprintf(text, sizeof text,
                  "COILSIZE %d (%s%s): transmitter %.3g x %.3g m, receiver 1 %.3g x %.3g m at "
                  "%.3g m, receiver 2 %.3g x %.3g m at %.3g m above it, current %.6g, gains %.6g "
                  "and %.6g",
                  static_cast<int>(p_.coilSize),
                  known ? ODX_COILSIZE_LABELS[p_.coilSize] : "not set, taken as ",
                  known ? "" : (array_ ? "1X1 m" : "1x0.5 m"), 2 * c.txA, 2 * c.txB, 2 * c.r1A,
                  2 * c.r1B, c.h1, 2 * c.r2A, 2 * c.r2B, c.h2, c.current, c.gain1, c.gain2);
    sSetString_INI(ini_, ODX_GROUP, "EMCONSTANTS", text);
}

// Every channel the run reads from the site must be there; a name that is not is said once, with
// its key, instead of failing every target.
bool BatchRun::SiteChannelsExist() {
    auto check = [&](const std::string& name, const std::string& key) {
        if (name.empty() || hFindSymb_DB(site_, name.c_str(), DB_SYMB_CHAN) != NULLSYMB)
            return true;
        const std::string why = "the site database " + std::string(szGetName_DB(site_, 0)) +
                                " has no channel \"" + name + "\" (workspace key ORDILEX " + key +
                                "); set the key to one of its channels";
        ODXRegistErr(ap_, ODX_ERR_GENERIC, name_, "Batch fitting", why.c_str());
        return false;
    };
    const std::string inst = std::to_string(instance_);
    for (size_t i = 0; i < sensors_.size(); ++i) {
        const int32_t k = static_cast<int32_t>(i);
        const std::string key = k < nSensors_        ? "SENCHAN" + inst + std::to_string(k)
                                : k == nSensors_     ? "PITCH" + inst
                                : k == nSensors_ + 1 ? "ROLL" + inst
                                                     : "YAW" + inst;
        if (!check(ODXUTF8FromWide(sensors_[i]), key)) return false;
    }
    char alt[64];
    ODXCopyText(alt, sizeof alt, p_.altChan);
    ODXTrimText(alt);
    return check(alt, "ALTCHAN" + inst) && (!array_ || check(p_.coilChan, "COILCHAN" + inst));
}

// Steps 2 to 4: the target database opened, its identifier and mask channels found, then created
// or brought up to date and opened again.
bool BatchRun::OpenTarget() {
    ODXLoadSettingsINI(ini_);
    ODXCopyText(idName_, sizeof idName_, p_.targetId[0] ? p_.targetId : "Target_ID");
    {
        ScopedDB db(hGetHandleOutVDB(ap_, p_.targetVdb, "Fit"));
        if (!db.get()) return false;
        DB_SYMB chan = NULLSYMB;
        if (sGetnLockChanODX(db.get(), idName_, DB_LOCK_READONLY, "Target", &chan) != 0)
            return false;
        idType_ = sChanType_DB(db.get(), chan);
        sUnLockSymb_DB(db.get(), chan);
        if (!MaskChannel(db.get())) return false;
    }
    if (sODXCreateFitDB(ap_, ini_, site_, type_, instance_, p_.vdb, p_.targetVdb, p_.targetGroup,
                        idName_, idType_, maskName_, maskType_) != 0) {
        ODXRegistErr(ap_, ODX_ERR_MESSAGE, name_,
                     "Unable to locate target database.  Process terminated.");
        return false;
    }
    target_.Reset(hGetHandleOutVDB(ap_, p_.targetVdb, "Fit"));
    return target_.get() && RunChannels() && GroupCommits(target_.get());
}

// Step 3: the mask channel ("TARGETMASK", "Mask" by default; always "Mask" for the array).
bool BatchRun::MaskChannel(h_db db) {
    char key[ODX_KEY_SIZE];
    maskName_[0] = '\0';
    if (!array_) sGetString_INI(ini_, ODX_GROUP, "TARGETMASK", maskName_, sizeof maskName_);
    if (!maskName_[0]) {
        ODXCopyText(maskName_, sizeof maskName_, "Mask");
        if (!array_) sSetString_INI(ini_, ODX_GROUP, "TARGETMASK", maskName_);
    }
    if (!array_) {
        vODXInstanceKey(key, sizeof key, instance_, "TARGETMASK");
        sSetString_INI(ini_, ODX_GROUP, key, maskName_);
    }
    const DB_SYMB chan = hFindSymb_DB(db, maskName_, DB_SYMB_CHAN);
    if (chan == NULLSYMB) {
        const std::string m = std::string("The mask channel is incorrectly set to \"") + maskName_ +
                              "\". Program terminated.";
        ODXRegistErr(ap_, ODX_ERR_MESSAGE, name_, m.c_str());
        return false;
    }
    maskType_ = sChanType_DB(db, chan);
    return true;
}

// The batch's own channels of the target database: why each target was or was not fitted, and
// the iterations of its fit.
bool BatchRun::RunChannels() {
    h_db db = target_.get();
    statusChan_ =
        hNewSymbEx_DB(db, "Fit_Status", DB_SYMB_CHAN, DB_NEW_EXISTING, -kStatusBytes, 1, -1);
    iterChan_ = hNewSymbEx_DB(db, "Fit_Iterations", DB_SYMB_CHAN, DB_NEW_EXISTING, GS_LONG, 1, -1);
    if (statusChan_ == NULLSYMB || iterChan_ == NULLSYMB) return false;
    // Their rows exist before the run, as the other channels' do, so that each target's write
    // goes in place (a write past a series' end rewrites it whole).
    const DB_SYMB line = hFindSymb_DB(db, p_.targetGroup, DB_SYMB_LINE);
    const int32_t rows = Len_VV(x_);
    for (DB_SYMB chan : {statusChan_, iterChan_}) {
        const int32_t have = line == NULLSYMB ? rows : lGetLength_DB(db, line, chan);
        if (have >= rows) continue;
        ScopedVV fill(sChanType_DB(db, chan), rows - have);
        if (!fill.ok() || sLockSymb_DB(db, chan, DB_LOCK_READWRITE, DB_WAIT_INFINITY) != 0 ||
            sWriteDataAt_DB(db, line, chan, fill, have) != 0)
            return false;
        sUnLockSymb_DB(db, chan);
    }
    return sCommit_DB(db) == 0;
}

// The commits of the targets written together (kODXBatchCommitMs); a killed run loses at most the
// targets of the last interval, and the databases stay readable at their last write.
bool BatchRun::GroupCommits(h_db db) {
    int32_t ms = kODXBatchCommitMs;
    if (sGetLong_INI(ini_, ODX_GROUP, "COMMITINTERVAL", &ms) != 0 || ms < 0 || ms > 600000)
        ms = kODXBatchCommitMs;
    commitMs_ = ms;
    return sSetGroupCommit_DB(db, kODXBatchHoldMs) == 0;
}

// Step 5: the subset database created or checked, and opened.
bool BatchRun::OpenSubset() {
    char alt[64];
    ODXCopyText(alt, sizeof alt, p_.altChan);
    ODXTrimText(alt);
    char subsetName[1040] = "";
    if (sODXCreateSubDB(ap_, ini_, site_, type_, instance_, p_.vdb, p_.targetVdb, p_.targetGroup,
                        subsetName, sizeof subsetName, "", alt, sensors_.data(),
                        array_ ? p_.coilChan : "", orientation_, &subCount_, subTable_) != 0) {
        ODXRegistErr(ap_, ODX_ERR_MESSAGE, name_,
                     "Unable to locate subset database.  Process terminated.");
        return false;
    }
    char key[ODX_KEY_SIZE];
    vODXInstanceKey(key, sizeof key, instance_, "SUBSETVDB");
    char name[1040] = "";
    if (sGetString_INI(ini_, ODX_GROUP, key, name, sizeof name) != 0 || !name[0])
        sGetString_INI(ini_, ODX_GROUP, "SUBSETVDB", name, sizeof name);
    sSetString_INI(ini_, ODX_GROUP, key, name);
    subset_.Reset(hGetHandleOutVDB(ap_, name, "Subset"));
    if (!subset_.get() || !GroupCommits(subset_.get())) return false;
    char xName[64] = "", yName[64] = "";
    sGetXYZChan_DB(subset_.get(), 0, xName, sizeof xName);
    sGetXYZChan_DB(subset_.get(), 1, yName, sizeof yName);
    char altName[64];
    ODXGetAltitudeChanSTR(altName, sizeof altName, alt);
    if (sODXFindSubChans_DB(subset_.get(), xName, yName, altName, sensors_.data(), nSensors_,
                            orientation_, array_ ? p_.coilChan : "", &subCount_, subTable_) != 0)
        return false;
    sSetLong_INI(ini_, ODX_GROUP, "INTERACTIVE", interactive_ ? 1 : 0);
    return true;
}

// Steps 6 to 11: the target channels, the buffers, the selection, the group line and its
// channels, the unit factor.
bool BatchRun::Prepare() {
    h_db db = target_.get();
    if (sFindFitChans(ap_, db, "", fitTable_, type_, "", "", idName_, maskName_) != 0) return false;
    if (!array_ && !AnySelected()) return false;
    selection_ = hCreatSelect_DB(db);
    group_ = hFindSymb_DB(db, p_.targetGroup, DB_SYMB_LINE);
    if (group_ == NULLSYMB) {
        ODXRegistUserErr(ap_, 11, name_, p_.targetGroup);
        return false;
    }
    if (!GroupLineCategory()) return false;
    h_vvv ids = hCreat_VVV(id_);
    const int16_t bad = ids ? sGetMaxID(ap_, idType_, Len_VV(id_), ids, &maxId_) : 1;
    Destr_VVV(ids);
    if (bad) return false;
    sProgress_AP(ap_, 1);
    progress_ = true;
    ProgName__AP(ap_, "Batch fitting targets");
    if (sLockSymb_DB(db, group_, DB_LOCK_READWRITE, DB_WAIT_INFINITY) != 0 ||
        sAssociateAll_DB(db, group_) != 0)
        return false;
    if (!ReadGroupLine() || !ReadClusters()) return false;
    if (const int16_t s = sODXdGetConversionFactorVDB(ini_, db, &factor_)) {
        ODXRegistUserErr(ap_, s, name_, "X", "Fit");
        return false;
    }
    return true;
}

// A target group line of another category than a group line (200) or an ordinary line (100), one
// made by an import say, becomes a group line that keeps its rows: its X, Y, mask and identifiers
// are the target list of the run already.
bool BatchRun::GroupLineCategory() {
    h_db db = target_.get();
    int32_t category = 0;
    sGetInfoSymb_DB(db, group_, DB_INFO_LINE_CATEGORY, GS_LONG, &category);
    if (category == kGroupLineCategory || category == kOrdinaryLineCategory) return true;
    const char* cls = "TARGETS";
    return sSetInfoSymb_DB(db, group_, DB_INFO_LINE_CATEGORY, GS_LONG, &kGroupLineCategory) == 0 &&
           sSetInfoSymb_DB(db, group_, DB_INFO_LINE_CLASS,
                           -static_cast<int32_t>(std::strlen(cls) + 1), cls) == 0 &&
           sCommit_DB(db) == 0;
}

// Step 7: at least one target with a mask value.
bool BatchRun::AnySelected() {
    for (int32_t i = 0; i < Len_VV(mask_); ++i) {
        if (CheckStop__AP(ap_)) return false;
        if (bODXMaskSet(sODXMaskValue(mask_, i))) return true;
    }
    ODXRegistErr(ap_, ODX_ERR_GENERIC, name_, "Process",
                 "there are no targets selected.  Please verify the Mask channel");
    return false;
}

// Steps 9 and 10: the rows' fiducial record, the comments and the fixed depths of the group line.
bool BatchRun::ReadGroupLine() {
    h_db db = target_.get();
    ScopedVV xs(GS_DOUBLE, 0);
    double start = GS_R8DM, incr = GS_R8DM;
    const DB_SYMB xc = fitTable_[ODX_FIT_X];
    if (!xs.ok() || sLockSymb_DB(db, xc, DB_LOCK_READONLY, DB_WAIT_INFINITY) != 0 ||
        sReadData_DB(db, group_, xc, xs, &start, &incr) != 0)
        return false;
    fidStart_ = IsDummy(start) ? 0.0 : start;
    fidIncr_ = IsDummy(incr) ? 1.0 : incr;
    const int32_t n = Len_VV(x_);
    comments_ = ScopedVV(-1024, 0);
    comments2_ = ScopedVV(-1024, 0);
    fixedZ_ = ScopedVV(GS_DOUBLE, 0);
    if (!comments_.ok() || !comments2_.ok() || !fixedZ_.ok()) return false;
    struct Read {
        DB_SYMB chan;
        h_vv vv;
    } reads[] = {{fitTable_[ODX_FIT_COMMENTS], comments_},
                 {fitTable_[ODX_FIT_COMMENTS2], comments2_},
                 {hFindSymb_DB(db, "FIXED_Z", DB_SYMB_CHAN), fixedZ_}};
    sUnLockSymb_DB(db, xc);
    for (const Read& r : reads) {
        if (r.chan == NULLSYMB) continue;
        if (sLockSymb_DB(db, r.chan, DB_LOCK_READONLY, DB_WAIT_INFINITY) != 0 ||
            sReadData_DB(db, group_, r.chan, r.vv, nullptr, nullptr) != 0)
            return false;
        sUnLockSymb_DB(db, r.chan);
    }
    if (Len_VV(comments_) == 0) SetLn_VV(comments_, n);
    if (Len_VV(comments2_) == 0) SetLn_VV(comments2_, n);
    return true;
}

}  // namespace odx

// --- The drivers ------------------------------------------------------------------------------

int16_t sODXBatchFitVDB(h_vxx vxx, h_db site, STRUCT_ODXPARAMS* params, STRUCT_ODXEXTENT* extent,
                        h_vv x, h_vv y, h_vv mask, h_vv id) {
    if (!vxx || !params || !extent) return 1;
    odx::BatchRun run(vxx, site, *params, *extent, x, y, mask, id, false);
    return run.Run();
}

int16_t sODXBatchFitEM61ArrayVDB(h_vxx vxx, h_db site, STRUCT_ODXPARAMS* params,
                                 STRUCT_ODXEXTENT* extent, h_vv x, h_vv y, h_vv mask, h_vv id) {
    if (!vxx || !params || !extent) return 1;
    odx::BatchRun run(vxx, site, *params, *extent, x, y, mask, id, true);
    return run.Run();
}
