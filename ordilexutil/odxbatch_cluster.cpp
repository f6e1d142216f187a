// Batch fitting, clusters: the selected targets of the target group line that share a non-empty
// text in its channel "Cluster" (2 or 3 of them) are fitted together instead of one by one.
//
// Each member's window is extracted around its own pick and masked with its own anomaly
// polygons; the windows are merged by "Index" (a sample that any member's polygons keep is
// used), and the members are fitted to the merged window together: peeling (odxoverlap_mag.h,
// odxoverlap_em.h) and then the joint refinement (sKMTCOverlapMagRefine_3D, odxrefine_em.h). Each
// member keeps its own row in the target database (further EM61-MK2 fits of it become new
// targets, as for a target fitted alone) and its own subset lines: the merged window with its own
// model and the residual of the data less every member's model, and the profile through its own
// pick. The registry of each member's subset group line holds the cluster: its size, the
// members' identifiers in row order as major, minor 1 and minor 2 (the first also the main
// target), and the member's role.
//
// A cluster is fitted when its first row comes; a member whose window cannot be extracted is
// written as such and left out, and a cluster left with one member fits it alone. The fits of a
// cluster fit the depth (FIXED_Z is not used). More than three selected members, or a cluster of
// EM63 targets (which have no cluster fit), end the run before any target with an error naming
// the cluster.
#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/vv.h"
#include "ordilexutil/odxbatch_run.h"
#include "ordilexutil/odxemgroups.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxoverlap_em.h"
#include "ordilexutil/odxoverlap_mag.h"
#include "ordilexutil/odxpolygon.h"
#include "ordilexutil/odxrefine_em.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtargetid.h"
#include "ordilexutil/odxtext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace odx {
namespace {

constexpr const char* kClusterChannel = "Cluster";
constexpr int32_t kClusterBytes = 64;
constexpr int32_t kMemberProfileCapacity = 8192;  // as the run's own profile

bool IsDummy(double v) { return v == GS_R8DM; }

std::string Trimmed(std::string s) {
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The channel groups of an EM61-family cluster: the channels' data blocks (their compact index),
// and the mask of the batch's rules (gate 4 of the EM61-MK2 is never fitted).
struct Groups {
    uint8_t blockMap[ODX_MAX_SENSORS];
    int16_t mask = 0;
    ODX_EMGROUP list[ODX_MAX_EM_GROUPS];
    int32_t count = 0;
};

}  // namespace

// The clusters of the run, from the group line's "Cluster" channel (none without it).
bool BatchRun::ReadClusters() {
    clusterOf_.clear();
    clusterNames_.clear();
    clusterRows_.clear();
    h_db db = target_.get();
    const DB_SYMB chan = hFindSymb_DB(db, kClusterChannel, DB_SYMB_CHAN);
    if (chan == NULLSYMB) return true;
    ScopedVV names(-kClusterBytes, 0);
    if (!names.ok() || sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_INFINITY) != 0 ||
        sReadData_DB(db, group_, chan, names, nullptr, nullptr) != 0)
        return false;
    sUnLockSymb_DB(db, chan);
    // The identifier numbers as the loop reads them (the loop registers what is wrong with them).
    const int32_t n = Len_VV(x_);
    const int16_t keep = sNumErrors_AP(ap_);
    h_vvv ids = hCreat_VVV(id_);
    if (!ids || sStartNext_VVV(ids, 0, -1) > 1) {
        Destr_VVV(ids);
        return false;
    }
    numbers_.assign(static_cast<size_t>(n), GS_S4DM);
    for (int32_t i = 0; i < n; ++i) numbers_[size_t(i)] = lNextIDValueODX(ap_, idType_, ids);
    Destr_VVV(ids);
    sClearErrTo_AP(ap_, keep);

    std::vector<std::string> seen;
    std::vector<std::vector<int32_t>> rows;
    for (int32_t i = 0; i < n && i < Len_VV(names); ++i) {
        char text[kClusterBytes + 1] = "";
        GetE_VV(names, i, text);
        const std::string name = Trimmed(text);
        if (name.empty() || !Selected(i, numbers_[size_t(i)])) continue;
        const size_t at = size_t(std::find(seen.begin(), seen.end(), name) - seen.begin());
        if (at == seen.size()) {
            seen.push_back(name);
            rows.emplace_back();
        }
        rows[at].push_back(i);
    }
    clusterOf_.assign(static_cast<size_t>(n), -1);
    for (size_t c = 0; c < seen.size(); ++c) {
        if (rows[c].size() < 2) continue;
        std::string why;
        if (rows[c].size() > size_t(ODX_MAG_REFINE_MAX_TARGETS)) {
            std::string list;
            for (int32_t r : rows[c])
                list += (list.empty() ? "" : ", ") + std::to_string(numbers_[size_t(r)]);
            why = "the cluster \"" + seen[c] + "\" has " + std::to_string(rows[c].size()) +
                  " selected targets (" + list + "): at most three are fitted together";
        } else if (!bODXIsEM61Family(type_) && type_ != ODX_SENSOR_MAG) {
            why = "the cluster \"" + seen[c] +
                  "\": EM63 targets are fitted one by one (there is no cluster fit of EM63 "
                  "decays); leave their Cluster empty";
        }
        if (!why.empty()) {
            ODXRegistErr(ap_, ODX_ERR_GENERIC, name_, "Batch fitting", why.c_str());
            return false;
        }
        for (int32_t r : rows[c]) clusterOf_[size_t(r)] = static_cast<int32_t>(clusterRows_.size());
        clusterNames_.push_back(seen[c]);
        clusterRows_.push_back(rows[c]);
    }
    return true;
}

// Cluster c, when its first row comes: 0 go on, 1 the run ends.
int16_t BatchRun::FitCluster(int32_t c, int32_t n) {
    const std::vector<int32_t>& rows = clusterRows_[size_t(c)];
    char text[96];
    std::snprintf(text, sizeof text, "Fitting target %d of %d", static_cast<int>(rows[0] + 1),
                  static_cast<int>(n));
    ProgName__AP(ap_, text);
    ProgUpdateL__AP(ap_, rows[0], n);
    if (CheckStop__AP(ap_)) return 1;
    nMembers_ = 0;
    merged_.count = 0;
    for (int32_t row : rows) {
        int16_t extraction = 0;
        if (ExtractMember(nMembers_, row, &extraction) != 0) return 1;
        if (extraction != 0) {
            if (WriteUnextracted(row, extraction) != 0)
                return 1;
            continue;
        }
        if (!MergeWindow()) return 1;
        ++nMembers_;
    }
    if (p_.chronological &&
        sODXReserveTargetBlock(ap_, &cluster_->profile_,
                               std::max(cluster_->profile_.capacity, kMemberProfileCapacity),
                               cluster_->window_.nData, cluster_->window_.width, array_) != 0)
        return 1;
    // A member left alone is counted by the fit of its own.
    if (STRUCT_ODXBATCHTIMES* times = pODXBatchTimes())
        times->targets += static_cast<int32_t>(rows.size() - (nMembers_ == 1 ? 1 : 0));
    if (nMembers_ == 0) return 0;
    if (nMembers_ == 1) return Alone(members_[0].row, n, numbers_[size_t(members_[0].row)]);
    if (!TakeMerged()) return 1;
    int16_t T = static_cast<int16_t>(nMembers_);
    {
        BatchTimer t(&STRUCT_ODXBATCHTIMES::fit);
        if (FitClusterModels(&T) != 0) return 1;
        ClusterResidual(T);
    }
    for (size_t m = 0; m < nMembers_; ++m)
        if (WriteMember(m, T) != 0) return 1;
    return 0;
}

// Member m's window (row `row`): its polygons written, its window and profile extracted, its
// measured values kept and its polygons applied. `status` the extraction's; 1 when the run ends.
int16_t BatchRun::ExtractMember(size_t m, int32_t row, int16_t* status) {
    Member& mb = members_[m];
    mb.row = row;
    mb.x = dGetE_VV(x_, row);
    mb.y = dGetE_VV(y_, row);
    const std::string subset = std::to_string(numbers_[size_t(row)]);
    {
        BatchTimer t(&STRUCT_ODXBATCHTIMES::polygons);
        if (sSaveAnomPlyODX(ap_, ini_, mb.x, mb.y, p_.searchRadius, p_.vdb, p_.targetVdb,
                            p_.targetGroup, subset.c_str()) != 0)
            return 1;
    }
    StartRecords(row, 1, subset);
    if (p_.chronological &&
        sODXReserveTargetBlock(ap_, &cluster_->profile_,
                               std::max(cluster_->profile_.capacity, kMemberProfileCapacity),
                               cluster_->window_.nData, cluster_->window_.width, array_) != 0)
        return 1;
    cluster_->x_ = mb.x, cluster_->y_ = mb.y;
    const int16_t failed = cluster_->Extract(cluster_->records_[0].pickZ);
    *status = cluster_->extraction_;
    if (failed != 0) return 1;
    if (*status != 0) return 0;
    std::swap(cluster_->profile_, mb.profile);
    mb.nearest = cluster_->nearest_;
    cluster_->CopyMeasured();
    BatchTimer t(&STRUCT_ODXBATCHTIMES::mask);
    if (sMaskAnomPlyODX(ap_, ini_, ODXBlockX(cluster_->window_), ODXBlockY(cluster_->window_),
                        cluster_->Final(0), cluster_->window_.nData, cluster_->count_,
                        static_cast<int32_t>(cluster_->AreaSize()), cluster_->window_.width, p_.vdb,
                        p_.targetVdb, p_.targetGroup, subset.c_str()) != 0)
        return 1;
    return CheckStop__AP(ap_) ? 1 : 0;
}

// Appends the window to the merged block: X, Y, Z, the measured values in its data columns, the
// masked ("final") values in its model columns, the attitude, "Index" and coil numbers.
bool BatchRun::MergeWindow() {
    const int32_t at = merged_.count, w = cluster_->window_.width, nd = cluster_->window_.nData;
    if (sODXReserveTargetBlock(ap_, &merged_, std::max(merged_.capacity, at + cluster_->count_ + 1),
                               nd, w, array_) != 0)
        return false;
    const int64_t width = w;
    auto append = [&](const double* from, double* to, int64_t values) {
        std::copy_n(from, values * cluster_->count_, to + values * at);
    };
    append(ODXBlockX(cluster_->window_), ODXBlockX(merged_), 1);
    append(ODXBlockY(cluster_->window_), ODXBlockY(merged_), 1);
    append(ODXBlockZ(cluster_->window_), ODXBlockZ(merged_), 1);
    for (int32_t k = 0; k < nd; ++k) {
        append(cluster_->Measured(k), ODXBlockData(merged_, k), width);
        append(cluster_->Final(k), ODXBlockModel(merged_, k), width);
    }
    for (int32_t a = 0; a < 3; ++a)
        append(ODXBlockOrientation(cluster_->window_, a), ODXBlockOrientation(merged_, a), 1);
    std::copy_n(cluster_->window_.index, cluster_->count_, merged_.index + at);
    if (array_) std::copy_n(cluster_->window_.coil, cluster_->count_, merged_.coil + at);
    merged_.count = at + cluster_->count_;
    return true;
}

// The merged windows into the window block, in "Index" order, each sample once: its final value
// that of a member whose polygons kept it. Model columns dummy.
bool BatchRun::TakeMerged() {
    const int32_t total = merged_.count, w = cluster_->window_.width, nd = cluster_->window_.nData;
    std::vector<int32_t> order(static_cast<size_t>(total));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return merged_.index[a] < merged_.index[b]; });
    if (sODXReserveTargetBlock(ap_, &cluster_->window_,
                               std::max(cluster_->window_.capacity, total + 1), nd, w,
                               array_) != 0 ||
        !cluster_->ReserveSecond())
        return false;
    int32_t kept = 0;
    for (int32_t from : order) {
        const bool again = kept > 0 && cluster_->window_.index[kept - 1] == merged_.index[from];
        const int32_t to = again ? kept - 1 : kept;
        for (int32_t k = 0; k < nd; ++k)
            for (int32_t v = 0; v < w; ++v) {
                const int64_t s = int64_t(from) * w + v, d = int64_t(to) * w + v;
                const double final_ = ODXBlockModel(merged_, k)[s];
                if (!again || IsDummy(cluster_->Final(k)[d])) cluster_->Final(k)[d] = final_;
                cluster_->Measured(k)[d] = ODXBlockData(merged_, k)[s];
            }
        if (again) continue;
        ODXBlockX(cluster_->window_)[to] = ODXBlockX(merged_)[from];
        ODXBlockY(cluster_->window_)[to] = ODXBlockY(merged_)[from];
        ODXBlockZ(cluster_->window_)[to] = ODXBlockZ(merged_)[from];
        for (int32_t a = 0; a < 3; ++a)
            ODXBlockOrientation(cluster_->window_, a)[to] = ODXBlockOrientation(merged_, a)[from];
        cluster_->window_.index[to] = merged_.index[from];
        if (array_) cluster_->window_.coil[to] = merged_.coil[from];
        ++kept;
    }
    ODXBlockX(cluster_->window_)[kept] = ODXBlockY(cluster_->window_)[kept] =
        ODXBlockZ(cluster_->window_)[kept] = GS_R8DM;
    cluster_->window_.index[kept] = GS_S4DM;
    if (array_) cluster_->window_.coil[kept] = GS_S4DM;
    for (int32_t k = 0; k < nd; ++k)
        std::fill_n(cluster_->Model(k), int64_t(kept + 1) * w, GS_R8DM);
    cluster_->count_ = cluster_->window_.count = kept;
    cluster_->window_.dummyFrom = 0;
    return true;
}

namespace {

Groups GroupsOf(int32_t type, const std::wstring* sensors, const std::vector<int32_t>& named,
                int32_t fitFlag) {
    Groups g;
    std::fill(std::begin(g.blockMap), std::end(g.blockMap), uint8_t(255));
    for (size_t k = 0; k < named.size(); ++k)
        g.blockMap[size_t(named[k])] = static_cast<uint8_t>(k);
    g.mask = static_cast<int16_t>(fitFlag & (type == ODX_SENSOR_EM61MK2 ? ~(1 << 4) : 0x7fff));
    g.count = lODXEMGroups(type, sensors, g.blockMap, g.mask, g.list);
    return g;
}

}  // namespace

// The peeling and the joint refinement of the merged window's members; *T the members kept (a
// later magnetometer failure drops the members from it on). 1 when the run ends.
int16_t BatchRun::FitClusterModels(int16_t* T) {
    const int32_t B = cluster_->window_.nData, cap = cluster_->window_.capacity,
                  nm = static_cast<int32_t>(nMembers_);
    if (!clusterModels_.Reserve(8 * int64_t(nm) * B * cap)) return 1;
    double* models = clusterModels_.as<double>();
    std::fill_n(models, int64_t(nm) * B * cap, GS_R8DM);
    // Record b·T + j of member j for its fit of data block b (b = 0 also its joint fit).
    clusterRecords_.assign(size_t(nm) * size_t(std::max(B, 1)), STRUCT_FITRECORD{});
    for (int32_t j = 0; j < nm; ++j) {
        const int32_t row = members_[size_t(j)].row;
        StartRecords(row, std::max(B, 1), std::to_string(numbers_[size_t(row)]));
        for (int32_t b = 0; b < std::max(B, 1); ++b) {
            cluster_->records_[size_t(b)].targetID[0] = '\0';
            ODXCopyText(cluster_->records_[size_t(b)].targetID,
                        sizeof cluster_->records_[0].targetID,
                        std::to_string(numbers_[size_t(row)]).c_str());
            clusterRecords_[size_t(b * nm + j)] = cluster_->records_[size_t(b)];
        }
    }
    STRUCT_FITRECORD* recs = clusterRecords_.data();
    const double *x = ODXBlockX(cluster_->window_), *y = ODXBlockY(cluster_->window_),
                 *z = ODXBlockZ(cluster_->window_);
    if (type_ == ODX_SENSOR_MAG) {
        if (sKMTCOverlapMagFit_3D(ap_, cluster_->count_, cap, x, y, z, cluster_->Final(0), models,
                                  p_.inclination, p_.declination, p_.fieldStrength, T, recs,
                                  factor_) == 0)
            sKMTCOverlapMagRefine_3D(ap_, cluster_->count_, cap, x, y, z, cluster_->Final(0),
                                     models, p_.inclination, p_.declination, p_.fieldStrength, *T,
                                     recs, factor_, nullptr);
        // The field the fits used, as a target fitted alone leaves it.
        const std::pair<const char*, double> field[] = {{"INCLINATION", p_.inclination},
                                                        {"DECLINATION", p_.declination},
                                                        {"TOTALFIELD", p_.fieldStrength}};
        for (const auto& [key, value] : field) {
            char name[ODX_KEY_SIZE];
            vODXInstanceKey(name, sizeof name, instance_, key);
            sSetDouble_INI(ini_, ODX_GROUP, name, value);
            sSetDouble_INI(ini_, ODX_GROUP, key, value);
        }
        return 0;
    }
    const Groups g = GroupsOf(type_, sensors_.data(), named_, p_.fitFlag);
    for (int32_t k = 0; k < g.count; ++k) {
        const ODX_EMGROUP& e = g.list[k];
        std::string modelling = e.block1() >= 0 ? cluster_->SensorName(e.block1()) : "";
        if (e.block2() >= 0 && e.block2() != e.block1())
            modelling += (modelling.empty() ? "" : ",") + cluster_->SensorName(e.block2());
        for (int32_t j = 0; j < nm; ++j)
            ODXCopyText(recs[e.record(nm, j)].modelingChannels, sizeof recs[0].modelingChannels,
                        modelling.c_str());
    }
    const double* attitude = ODXBlockOrientation(cluster_->window_, 0);
    const int16_t keep = sNumErrors_AP(ap_);
    if (array_)
        sODXOverlapEMArrayFit_3D(ap_, cluster_->count_, cap, B, x, y, z, cluster_->Final(0), models,
                                 attitude, sensors_.data(), g.blockMap, g.mask, p_.coilSize, type_,
                                 *T, recs, cluster_->window_.coil, &config_, factor_);
    else
        sKMTCOverlapEMFit_3D(ap_, cluster_->count_, cap, B, x, y, z, cluster_->Final(0), models,
                             attitude, sensors_.data(), g.blockMap, g.mask, p_.coilSize, type_, *T,
                             recs, 0, nullptr, factor_);
    int16_t refined = 0;
    sODXRefineEMCluster(ap_, cluster_->count_, cap, B, x, y, z, cluster_->Final(0), models,
                        attitude, sensors_.data(), g.blockMap, g.mask, p_.coilSize, type_, *T, recs,
                        array_ ? cluster_->window_.coil : nullptr, array_ ? &config_ : nullptr,
                        factor_, &refined);
    // Every group refined: what the peeling said on the way is no longer the result.
    if (g.count > 0 && refined == g.count) sClearErrTo_AP(ap_, keep);
    return 0;
}

// The residual of the merged window: the final values less every kept member's model on the
// fitted blocks; on the others (named channels the rules do not fit) the final values less the
// measured ones, as for a target fitted alone.
void BatchRun::ClusterResidual(int16_t T) {
    const int32_t B = cluster_->window_.nData, cap = cluster_->window_.capacity;
    const double* models = clusterModels_.as<double>();
    for (int32_t k = 0; k < B; ++k) {
        const double* f = cluster_->Final(k);
        double* r = cluster_->Residual(k);
        for (int32_t i = 0; i < cluster_->count_; ++i) {
            double v = f[i];
            bool fitted = false;
            for (int32_t j = 0; j < T && !IsDummy(v); ++j) {
                const double m = models[(int64_t(j) * B + k) * cap + i];
                fitted = fitted || !IsDummy(m);
                v = IsDummy(m) ? v : v - m;
            }
            const double measured = cluster_->Measured(k)[i];
            r[i] = IsDummy(v)          ? GS_R8DM
                   : fitted            ? v
                   : IsDummy(measured) ? GS_R8DM
                                       : f[i] - measured;
        }
    }
}

// Member m on its subset lines (the merged window with its model, its own profile) and its rows.
int16_t BatchRun::WriteMember(size_t m, int16_t T) {
    Member& mb = members_[m];
    const int32_t number = numbers_[size_t(mb.row)];
    const std::string subset = std::to_string(number);
    const int32_t B = cluster_->window_.nData, cap = cluster_->window_.capacity,
                  nm = static_cast<int32_t>(nMembers_);
    const int32_t j = static_cast<int32_t>(m);
    const double* models = clusterModels_.as<double>();
    for (int32_t k = 0; k < B; ++k) {
        const double* own = models + (int64_t(j) * B + k) * cap;
        const bool fitted =
            j < T && std::any_of(own, own + cluster_->count_, [](double v) { return !IsDummy(v); });
        if (fitted || j >= T)
            std::copy_n(own, cluster_->count_, cluster_->Model(k));
        else
            cluster_->CopyUnfitted(k);
    }
    // Its records: one per channel group (the first on its row), as a target fitted alone.
    cluster_->records_.clear();
    if (type_ == ODX_SENSOR_MAG) {
        cluster_->records_.push_back(clusterRecords_[m]);
    } else {
        const Groups g = GroupsOf(type_, sensors_.data(), named_, p_.fitFlag);
        for (int32_t k = 0; k < g.count; ++k)
            cluster_->records_.push_back(clusterRecords_[size_t(g.list[k].record(nm, j))]);
        if (cluster_->records_.empty()) cluster_->records_.push_back(clusterRecords_[m]);
    }
    cluster_->used_ = static_cast<int32_t>(cluster_->records_.size());
    cluster_->iterations_.assign(cluster_->records_.size(), GS_S4DM);
    cluster_->status_ = j < T ? "" : "not fitted: its cluster's fit failed at another target first";
    std::swap(cluster_->profile_, mb.profile);
    cluster_->nearest_ = mb.nearest;
    {
        BatchTimer t(&STRUCT_ODXBATCHTIMES::fit);
        cluster_->x_ = mb.x, cluster_->y_ = mb.y;
        cluster_->Recentre();
        cluster_->CopyProfile();
    }
    cluster_->number_ = number;
    const int16_t written = WriteSubset(*cluster_);
    std::swap(cluster_->profile_, mb.profile);
    if (written != 0) return 1;
    ODX_CLUSTER cluster;
    cluster.size = nm;
    char* roles[3] = {cluster.major, cluster.minor1, cluster.minor2};
    for (int32_t k = 0; k < nm && k < 3; ++k)
        ODXCopyText(roles[k], 64,
                    std::to_string(numbers_[size_t(members_[size_t(k)].row)]).c_str());
    ODXCopyText(cluster.main, sizeof cluster.main, cluster.major);
    std::snprintf(cluster.whoami, sizeof cluster.whoami, "%d", j + 1);
    {
        BatchTimer t(&STRUCT_ODXBATCHTIMES::subset);
        if (sODXSetLineRegistry_DB(ap_, subset_.get(), subset.c_str(), cluster) != 0) return 1;
    }
    cluster_->row_ = mb.row;
    cluster_->subset_ = subset;
    return WriteRecords(*cluster_);
}

// A member whose window could not be extracted: its row with the pick, dummies and the integer
// dummy as error, linked to its subset lines' number.
int16_t BatchRun::WriteUnextracted(int32_t row, int16_t extraction) {
    TargetJob& j = *cluster_;
    j.records_[0].error = GS_S4DM;
    j.used_ = 0;
    j.extraction_ = extraction;
    j.row_ = row;
    j.subset_ = std::to_string(numbers_[size_t(row)]);
    return WriteRecords(j);
}

// The one member left of a cluster, fitted alone as any target, on the run's thread.
int16_t BatchRun::Alone(int32_t i, int32_t n, int32_t number) {
    TargetJob& j = *cluster_;
    j.row_ = i;
    j.x_ = dGetE_VV(x_, i);
    j.y_ = dGetE_VV(y_, i);
    j.mask_ = sODXMaskValue(mask_, i);
    j.number_ = number;
    j.skip_ = false;
    j.cluster_ = -1;
    j.subset_ = std::to_string(number);
    j.fixedDepth_ = i < Len_VV(fixedZ_) ? dGetE_VV(fixedZ_, i) : GS_R8DM;
    char text[1024] = "";
    for (auto [vv, out] : {std::pair<h_vv, std::string*>{comments_, &j.comment1_},
                           {comments2_, &j.comment2_}}) {
        text[0] = '\0';
        if (i < Len_VV(vv)) GetE_VV(vv, i, text);
        text[sizeof text - 1] = '\0';
        *out = text;
    }
    j.Work();
    return Write(j, n);
}

}  // namespace odx
