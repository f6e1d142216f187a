// One run of batch fitting (odxbatch.h): the state a run holds from its preparation to its end,
// shared by the single-sensor and the towed-array driver. Internal to the processing library.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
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
// on the handles and written together (host/db.h, sSetGroupCommit_DB).
constexpr int32_t kODXBatchCommitMs = 1000;

// The timing record installed with vODXSetBatchTimes, or null.
STRUCT_ODXBATCHTIMES* pODXBatchTimes();

namespace odx {

// Adds the seconds of its scope to one field of the installed timing record.
class BatchTimer {
public:
    explicit BatchTimer(double STRUCT_ODXBATCHTIMES::*field)
        : field_(field), start_(std::chrono::steady_clock::now()) {}
    ~BatchTimer() {
        if (STRUCT_ODXBATCHTIMES* t = pODXBatchTimes())
            t->*field_ +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    BatchTimer(const BatchTimer&) = delete;
    BatchTimer& operator=(const BatchTimer&) = delete;

private:
    double STRUCT_ODXBATCHTIMES::*field_;
    std::chrono::steady_clock::time_point start_;
};

class BatchRun {
public:
    BatchRun(h_vxx vxx, h_db site, STRUCT_ODXPARAMS& p, STRUCT_ODXEXTENT& e, h_vv x, h_vv y,
             h_vv mask, h_vv id, bool array);
    // The end of a run: progress off, the target database's selection restored, every lock
    // released, both databases closed, the buffers freed.
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;
    int16_t Run();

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
    bool Reserve(int32_t capacity);
    bool ReserveSecond();
    bool WriteKept();

    // One target (odxbatch_target.cpp): 0 go on, 1 the run ends.
    int16_t Target(int32_t i, int32_t n, h_vvv ids);
    bool Selected(int32_t i, int32_t number) const;
    int16_t Alone(int32_t i, int32_t n, int32_t number);
    void StartRecords(int32_t i, int32_t count, const std::string& subset);
    int16_t Extract(int32_t i, double x, double y, double height, int16_t* status);
    int16_t WriteUnextracted(int32_t row, const std::string& subset, int16_t extraction);
    void CompactEM63();
    void CopyMeasured();
    void Recentre(double x, double y);
    void CopyProfile();
    int16_t WriteSubset(int32_t number);
    int16_t WriteRecords(int32_t row, const std::string& subset);
    int16_t WriteRunChannels(int32_t row, const STRUCT_FITRECORD& r, int32_t iterations);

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

    // Clusters (odxbatch_cluster.cpp): the targets of a "Cluster" fitted together.
    bool ReadClusters();
    int16_t FitCluster(int32_t c, int32_t n);
    int16_t ExtractMember(size_t m, int32_t row, int16_t* status);
    bool MergeWindow();
    bool TakeMerged();
    int16_t FitClusterModels(int16_t* T);
    void ClusterResidual(int16_t T);
    int16_t WriteMember(size_t m, int16_t T);

    // The columns of the window (k: compact index of a named sensor).
    double* Final(int32_t k) const;
    double* Model(int32_t k) const;
    double* Residual(int32_t k) const;
    double* Measured(int32_t k) const;
    int64_t AreaSize() const { return static_cast<int64_t>(window_.width) * window_.capacity; }
    std::string SensorName(int32_t k) const;

    h_vxx vxx_;
    h_ap ap_;
    h_ini ini_;
    h_db site_;
    STRUCT_ODXPARAMS& p_;
    STRUCT_ODXEXTENT& e_;
    h_vv x_, y_, mask_, id_;
    bool array_;
    const char* name_;
    int16_t instance_ = 1;
    int32_t type_ = -1;
    bool interactive_ = false;

    // The sensor set.
    int32_t nSensors_ = 0;
    std::vector<std::wstring> sensors_;  // n sensors, then pitch, roll, yaw
    std::vector<int32_t> named_;         // sensor index of each compact index
    int32_t chanMask_ = 0;               // bit k: named sensor k is fitted
    int16_t orientation_ = 0;
    uint8_t em63Method_ = ODX_EM63_UBC;
    double em63Settings_[ODX_EM63_SETTINGS] = {};
    STRUCT_COILCONFIG config_{};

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
    double factor_ = 1.0;
    int16_t ngaps_ = 5;
    double devangle_ = 1.570796326795;
    bool progress_ = false;

    // Buffers, reused from target to target and grown only.
    ODX_TARGETBLOCK window_, profile_, adjusted_;  // adjusted_: a re-centred profile
    ODX_NEARSAMPLE nearest_;
    ScopedBlock second_, psecond_;  // residual, then measured copy (window; profile)
    ScopedBlock work_;              // 6 n doubles for the EM drivers, then n of scratch model
    ScopedBlock coilWork_;          // 2 n coil numbers for the array driver
    ScopedBlock em63_;              // the EM63 fit's workspace
    int32_t count_ = 0;             // samples of the current target's window

    // The current target's fit records and their iterations.
    std::vector<STRUCT_FITRECORD> records_;
    std::vector<int32_t> iterations_;
    int32_t used_ = 0;
    double fixedDepth_ = GS_R8DM;
    std::string status_;  // "Fit_Status" of a target that was not fitted at all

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
