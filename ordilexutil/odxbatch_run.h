// One run of batch fitting (odxbatch.h): the state a run holds from its preparation to its end,
// shared by the single-sensor and the towed-array driver. Internal to the processing library.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host_base.h"
#include "ordilexutil/em63fit.h"
#include "ordilexutil/fit_record.h"
#include "ordilexutil/odxbatch.h"
#include "ordilexutil/odxextract.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxsubdb.h"
#include "physics/coil_config.h"

// `key` followed by the decimal `instance` (the explicit-instance form of a workspace key).
inline void vODXInstanceKey(char* out, int32_t size, int16_t instance, const char* key) {
    std::snprintf(out, static_cast<size_t>(size), "%s%d", key, static_cast<int>(instance));
}

// A window's arrays grow first by a line's length / this (then by at least 512 samples).
constexpr int32_t kODXBatchGrowthDivisor = 8;

// Milliseconds between the writes of a batch's databases (workspace key "COMMITINTERVAL" of
// group "ORDILEX"; 0 writes after every target): the commits of the targets in between are kept
// on the handles and written together (host/db.h, sSetGroupCommit_DB), by the run, so that the
// subset database is written first.
constexpr int32_t kODXBatchCommitMs = 1000;
// The group-commit interval of the handles themselves: longer than any run between the run's own
// writes.
constexpr int32_t kODXBatchHoldMs = 24 * 3600 * 1000;

// Profiles are reserved for this many samples at first.
constexpr int32_t kProfileCapacity = 8192;

// At most this many worker threads.
constexpr int32_t kODXMaxThreads = 256;

// The timing record installed with vODXSetBatchTimes, or null.
STRUCT_ODXBATCHTIMES* pODXBatchTimes();

namespace odx {

// Adds the seconds of its scope to one field of the installed timing record (worker threads
// add theirs under a lock: in a run on several threads the parts add up the threads' seconds).
void vODXAddBatchTime(double STRUCT_ODXBATCHTIMES::*field, double seconds);

class BatchTimer {
public:
    explicit BatchTimer(double STRUCT_ODXBATCHTIMES::*field)
        : field_(field), start_(std::chrono::steady_clock::now()) {}
    ~BatchTimer() {
        if (pODXBatchTimes())
            vODXAddBatchTime(
                field_,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    }
    BatchTimer(const BatchTimer&) = delete;
    BatchTimer& operator=(const BatchTimer&) = delete;

private:
    double STRUCT_ODXBATCHTIMES::*field_;
    std::chrono::steady_clock::time_point start_;
};

// What the work on every target reads: the run's settings, fixed once the run is prepared.
struct BatchSettings {
    BatchSettings(h_ini ini, STRUCT_ODXPARAMS& p, STRUCT_ODXEXTENT& e, bool array, const char* name)
        : ini_(ini), p_(p), e_(e), array_(array), name_(name) {}

    h_ini ini_;
    STRUCT_ODXPARAMS& p_;
    STRUCT_ODXEXTENT& e_;
    bool array_;
    const char* name_;
    int16_t instance_ = 1;
    int32_t type_ = -1;

    // The sensor set.
    int32_t nSensors_ = 0;
    std::vector<std::wstring> sensors_;  // n sensors, then pitch, roll, yaw
    std::vector<int32_t> named_;         // sensor index of each compact index
    int32_t chanMask_ = 0;               // bit k: named sensor k is fitted
    int16_t orientation_ = 0;
    uint8_t em63Method_ = ODX_EM63_UBC;
    double em63Settings_[ODX_EM63_SETTINGS] = {};
    STRUCT_COILCONFIG config_{};

    int32_t originMode_ = 0;  // of the bin cells
    double factor_ = 1.0;     // database units to metres
    int16_t ngaps_ = 5;
    double devangle_ = 1.570796326795;
};

// The work on one target: its anomaly polygon, its window and profile extracted, masked, fitted,
// its residuals and re-centred profile; everything but the database writes, so that it can run
// on a worker thread while the run writes the targets before it. A job has its own application
// object (the errors it registers, reported by the run in target order; its memory), its own
// handle of the site database when it runs on a worker, and buffers reused from target to target
// and grown only.
class TargetJob : public BatchSettings {
    // The job's application object, first of the members so that it is made before and
    // destroyed after the blocks of its memory manager.
    struct OwnedAP {
        h_ap ap;
        bool own;
        ~OwnedAP() {
            if (own) DestrEx_AP(ap);
        }
    } owned_;

public:
    // `runSite`: the run's site handle, read by a job on the run's thread, or of which a job on a
    // worker opens a reader of its own (`ownReader`). `shared`: an application object to register
    // in (the run's own, for the cluster job), else one of the job's own.
    TargetJob(const BatchSettings& s, h_db runSite, bool ownReader, h_ap shared = nullptr);
    ~TargetJob();
    TargetJob(const TargetJob&) = delete;
    TargetJob& operator=(const TargetJob&) = delete;
    bool ok() const { return ap_ && site_; }
    h_ap ap() const { return ap_; }

private:
    h_ap ap_;

public:
    // The target, set by the run before the work.
    int32_t row_ = 0;
    double x_ = GS_R8DM, y_ = GS_R8DM;
    int16_t mask_ = 0;
    int32_t number_ = GS_S4DM;
    bool skip_ = false;     // no work: a dummy position, a mask 0 or dummy, no identifier
    int32_t cluster_ = -1;  // the cluster of the row, fitted by the run, or -1
    std::string subset_, comment1_, comment2_;
    double fixedDepth_ = GS_R8DM;
    bool handed_ = false;  // handed to the work, not written yet

    void Work();

    // The job's target and its results as messages between ranks (odxbatch_ranks.cpp).
    void PutInput(std::vector<char>& out) const;
    bool GetInput(std::vector<char>& in);
    void PutResult(std::vector<char>& out);
    bool GetResult(std::vector<char>& in);

    // The outcome: 0 go on, kPolygonFailed or 1 the run ends (before or after the target's
    // progress step).
    static constexpr int16_t kPolygonFailed = 2;
    int16_t outcome_ = 0;
    int16_t extraction_ = 0;  // the extraction's status

    // The columns of the window (k: compact index of a named sensor).
    double* Final(int32_t k) const;
    double* Model(int32_t k) const;
    double* Residual(int32_t k) const;
    double* Measured(int32_t k) const;
    int64_t AreaSize() const { return static_cast<int64_t>(window_.width) * window_.capacity; }
    std::string SensorName(int32_t k) const;

    // Results, read by the run's writes.
    ODX_TARGETBLOCK window_, profile_, adjusted_;  // adjusted_: a re-centred profile
    ScopedBlock second_, psecond_;                 // residual, then measured copy (window; profile)
    int32_t count_ = 0;                            // samples of the window
    std::vector<STRUCT_FITRECORD> records_;        // record 0 the target's, then extra ones
    std::vector<int32_t> iterations_;
    int32_t used_ = 0;
    std::string status_;  // "Fit_Status" of a target that was not fitted at all

    // The steps, also taken one by one by the cluster fits (odxbatch_cluster.cpp).
    h_db site_ = nullptr;
    ScopedDB reader_;
    ODX_NEARSAMPLE nearest_;
    ScopedBlock work_;      // 6 n doubles for the EM drivers, then n of scratch model
    ScopedBlock coilWork_;  // 2 n coil numbers for the array driver
    ScopedBlock em63_;      // the EM63 fit's workspace

    int16_t Steps(double height);
    bool Reserve(int32_t capacity);
    bool ReserveSecond();
    int16_t Extract(double height);
    void CompactEM63();
    void CopyMeasured();
    void Recentre();
    void CopyProfile();

    // Fits by sensor type (odxbatch_fit.cpp): 0 go on, 1 the run ends.
    int16_t Fit();
    int16_t FitMag();
    int16_t FitEM63();
    int16_t FitEM61();
    int16_t FitEM61MK2();
    int16_t FitMode4();
    // One EM fit of the record at the count position; a status of 1 ends the run.
    int16_t FitEM(const double* obs1, const double* obs2, double* model1, double* model2,
                  int16_t flags, int32_t type, const std::string& modelling, bool joint);
    void CopyUnfitted(int32_t k);
};

class WorkerPool;

class BatchRun : public BatchSettings {
public:
    BatchRun(h_vxx vxx, h_db site, STRUCT_ODXPARAMS& p, STRUCT_ODXEXTENT& e, h_vv x, h_vv y,
             h_vv mask, h_vv id, bool array);
    // The end of a run: progress off, the target database's selection restored, every lock
    // released, both databases closed, the buffers freed.
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;
    int16_t Run();
    // A rank other than 0, given the settings of rank 0's run: the sensor set (odxbatch_ranks.cpp).
    bool PrepareRank() {
        instance_ = p_.currInstance;
        type_ = p_.sensorType;
        return (!array_ || ArrayChecks()) && BuildSensors();
    }

private:
    // Preparation (odxbatch.cpp).
    bool ArrayChecks();
    bool BuildSensors();
    bool SiteChannelsExist();
    void PublishConstants();
    bool OpenTarget();
    bool MaskChannel(h_db db);
    bool RunChannels();
    bool GroupCommits(h_db db);
    bool OpenSubset();
    bool Prepare();
    bool AnySelected();
    bool GroupLineCategory();
    bool ReadGroupLine();
    bool WriteKept();
    int32_t Threads() const;
    bool MakeJobs(int32_t threads);
    int16_t Targets(h_vvv ids, int32_t first, int32_t n);

    // Resumable runs (odxbatch_resume.cpp).
    std::string Fingerprint(int32_t n) const;
    bool StartOrResume(int32_t* first, int32_t* n);
    bool SaveProgress(int32_t rows);
    bool Flush(bool force);

    // The other ranks of an mpirun (odxbatch_ranks.cpp).
    int32_t Ranks() const;
    bool SendSettings();
    int32_t RankOf(int32_t row, int32_t first) const;
    void SendJob(const TargetJob& job, int32_t first);
    void ReceiveJob(TargetJob& job, int32_t first);
    bool WriteBoth(int32_t holdMs);

    // One target (odxbatch_target.cpp): the job set up, then written; 0 go on, 1 the run ends.
    bool Selected(int32_t i, int32_t number) const;
    void Assign(TargetJob& job, int32_t i, h_vvv ids);
    int16_t Write(TargetJob& job, int32_t n);
    int16_t WriteSubset(const TargetJob& job);
    int16_t WriteRecords(TargetJob& job);
    int16_t WriteRunChannels(const TargetJob& job, int32_t row, const STRUCT_FITRECORD& r,
                             int32_t iterations);

    // Clusters (odxbatch_cluster.cpp): the targets of a "Cluster" fitted together, on the run's
    // thread, in the cluster job.
    bool ReadClusters();
    void StartRecords(int32_t i, int32_t count, const std::string& subset);
    int16_t FitCluster(int32_t c, int32_t n);
    int16_t ExtractMember(size_t m, int32_t row, int16_t* status);
    bool MergeWindow();
    bool TakeMerged();
    int16_t FitClusterModels(int16_t* T);
    void ClusterResidual(int16_t T);
    int16_t WriteMember(size_t m, int16_t T);
    int16_t WriteUnextracted(int32_t row, int16_t extraction);
    int16_t Alone(int32_t i, int32_t n, int32_t number);

    h_vxx vxx_;
    h_ap ap_;
    h_db site_;
    h_vv x_, y_, mask_, id_;
    bool interactive_ = false;

    // Databases.
    ScopedDB target_, subset_;
    char idName_[64] = "", maskName_[64] = "";
    int32_t idType_ = -64, maskType_ = GS_SHORT;
    DB_SYMB fitTable_[ODX_FIT_CHAN_TABLE];
    DB_SYMB subTable_[ODX_SUB_CHAN_TABLE];
    int32_t subCount_ = 0;
    DB_SYMB group_ = NULLSYMB, statusChan_ = NULLSYMB, iterChan_ = NULLSYMB;
    h_select selection_ = nullptr;
    double fidStart_ = 0, fidIncr_ = 1;
    ScopedVV comments_, comments2_, fixedZ_;
    int32_t maxId_ = 0;
    int32_t extraRow_ = 0;  // the row of the next extra record
    bool progress_ = false;
    int32_t commitMs_ = kODXBatchCommitMs;
    bool writeFailed_ = false;  // a write of the files failed: they stay at their last write
    std::chrono::steady_clock::time_point flushed_ = std::chrono::steady_clock::now();

    // The jobs (one for each worker and two more, so that the workers go on while the run writes
    // the targets they finished) and the workers; no workers: the jobs run on the run's thread.
    std::vector<std::unique_ptr<TargetJob>> jobs_;
    std::unique_ptr<WorkerPool> pool_;
    bool remote_ = false;                 // the jobs are worked on the other ranks
    std::unique_ptr<TargetJob> cluster_;  // the cluster job: its messages go straight to the run's

    // Clusters: per row the cluster it belongs to (-1: fitted alone), and per cluster its name
    // and its rows (2 or 3 selected targets).
    std::vector<int32_t> clusterOf_;
    std::vector<std::string> clusterNames_;
    std::vector<std::vector<int32_t>> clusterRows_;
    std::vector<int32_t> numbers_;  // the identifier number of every row (with clusters only)
    struct Member {
        int32_t row = 0;
        double x = 0, y = 0;
        ODX_NEARSAMPLE nearest;
        ODX_TARGETBLOCK profile;
    };
    std::array<Member, 3> members_;  // the current cluster's members (the extracted first)
    size_t nMembers_ = 0;
    ODX_TARGETBLOCK merged_;                        // their windows merged by "Index"
    std::vector<STRUCT_FITRECORD> clusterRecords_;  // record b·T + j or j (odxoverlap_em.h)
    ScopedBlock clusterModels_;  // model of member j on block b at (j·B + b)·capacity
};

}  // namespace odx
