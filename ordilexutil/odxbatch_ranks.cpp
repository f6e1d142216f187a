// Batch fitting over the ranks of an mpirun (host/mpi.h): rank 0 runs the batch and writes every
// target in row order; the other ranks work on the targets rank 0 hands them (the polygon, the
// extraction, the fit; TargetJob::Work) and send back what the writes need: the fit records, the
// window's and the profile's columns, the status and the messages. Rank 0 hands each rank at most
// two targets at a time, round the ranks in row order, and takes the answers in the same order,
// so that its writes are those of a run on one thread.
//
// Messages (tags): kSettingsTag the run's settings (rank 0 to each rank, at the start of a run);
// kJobTag one target to work on; kResultTag its results; kStopTag the end (from vexo fit's rank 0
// when the command ends, however it ends).
#include "ordilexutil/odxbatch_ranks.h"
#include "host/ap.h"
#include "host/mpi.h"
#include "host/vv.h"
#include "host/vxx.h"
#include "ordilexutil/odxbatch_run.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsettings.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace odx {
namespace {

// The serving ranks look at the tag before they read a message: stop and settings are recognised
// by their own tags, and whatever else arrives is taken as a job. The answers carry a separate tag
// that rank 0 waits for.
constexpr int32_t kSettingsTag = 101, kJobTag = 102, kResultTag = 103, kStopTag = 104;

// Bytes written and read back in the same order.
class Bytes {
public:
    template <class T>
    void Put(const T& v) {
        // The values travel as raw memory, with no conversion of byte order or padding, so both
        // ranks must lay out each type alike.
        static_assert(std::is_trivially_copyable_v<T>);
        Put(&v, sizeof v);
    }
    void Put(const void* p, size_t n) {
        const auto* c = static_cast<const char*>(p);
        data_.insert(data_.end(), c, c + n);
    }
    // The length goes first as 32 bits, then the characters without a terminator: "abc" takes 7
    // bytes.
    void PutText(const std::string& t) {
        Put(static_cast<uint32_t>(t.size()));
        Put(t.data(), t.size());
    }
    // `n` values at `p` (none when p is null).
    void PutArray(const double* p, int64_t n) { Put(p, p ? sizeof(double) * size_t(n) : 0); }
    // A null array leaves no mark in the bytes, so the reader has to know by other means that it
    // is absent.
    void PutArray(const int32_t* p, int64_t n) { Put(p, p ? sizeof(int32_t) * size_t(n) : 0); }

    template <class T>
    bool Get(T* v) {
        return Get(static_cast<void*>(v), sizeof *v);
    }
    bool Get(void* p, size_t n) {
        // Comparing with what is left, rather than adding n to the position, cannot overflow. A
        // read that fails leaves the position where it was.
        if (data_.size() - at_ < n) return false;
        if (n) std::memcpy(p, data_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool GetText(std::string* t) {
        uint32_t n = 0;
        if (!Get(&n) || data_.size() - at_ < n) return false;
        t->assign(data_.data() + at_, n);
        at_ += n;
        return true;
    }

    // Handed out for swapping, which moves a whole message without copying it. The read position
    // stays as it is, so the readers that swap a buffer in start from a new Bytes.
    std::vector<char>& data() { return data_; }
    bool Send(int32_t to, int32_t tag) const {
        return sSend_MPI(to, tag, data_.data(), static_cast<int64_t>(data_.size())) == 0;
    }
    bool Receive(int32_t from, int32_t tag) {
        // The probe tells the size, so the buffer can be sized before the message is taken.
        // Resetting the position lets one object receive message after message.
        const int64_t n = lProbe_MPI(from, tag, nullptr);
        if (n < 0) return false;
        data_.resize(static_cast<size_t>(n));
        at_ = 0;
        return sReceive_MPI(from, tag, data_.data(), n) == 0;
    }

private:
    std::vector<char> data_;
    size_t at_ = 0;
};

// The columns of a block of `count` samples: X, Y, Z, data and model of every measured column,
// pitch, roll, yaw, "Index", the coil numbers when `coil`.
void PutBlock(Bytes& b, const ODX_TARGETBLOCK& k, bool coil) {
    // A data or model column holds width values per sample: 100 samples of width 4 make 400
    // values. Only these are sent, not the whole reserved memory, because the capacities of sender
    // and receiver can differ.
    const int64_t n = k.count, wn = n * k.width;
    // The sizes lead because GetBlock must reserve the block before it can read a column.
    b.Put(k.count), b.Put(k.nData), b.Put(k.width);
    b.PutArray(ODXBlockX(k), n), b.PutArray(ODXBlockY(k), n), b.PutArray(ODXBlockZ(k), n);
    for (int32_t c = 0; c < k.nData; ++c)
        b.PutArray(ODXBlockData(k, c), wn), b.PutArray(ODXBlockModel(k, c), wn);
    for (int32_t a = 0; a < 3; ++a) b.PutArray(ODXBlockOrientation(k, a), n);
    b.PutArray(k.index, n);
    if (coil) b.PutArray(k.coil, n);
}

bool GetBlock(Bytes& b, h_ap ap, ODX_TARGETBLOCK& k, bool coil) {
    int32_t count = 0, nData = 0, width = 1;
    if (!b.Get(&count) || !b.Get(&nData) || !b.Get(&width) || count < 0) return false;
    // The request is never below the block's present capacity, and an empty block still asks for
    // one sample. The column pointers are fetched only after this call.
    if (sODXReserveTargetBlock(ap, &k, std::max(count + 1, k.capacity), nData, width, coil) != 0)
        return false;
    const size_t n = size_t(count), wn = n * size_t(width);
    bool ok =
        b.Get(ODXBlockX(k), 8 * n) && b.Get(ODXBlockY(k), 8 * n) && b.Get(ODXBlockZ(k), 8 * n);
    // Once a read fails, ok stops all further reads, so no later column is filled from the wrong
    // place.
    for (int32_t c = 0; ok && c < nData; ++c)
        ok = b.Get(ODXBlockData(k, c), 8 * wn) && b.Get(ODXBlockModel(k, c), 8 * wn);
    for (int32_t a = 0; ok && a < 3; ++a) ok = b.Get(ODXBlockOrientation(k, a), 8 * n);
    ok = ok && b.Get(k.index, 4 * n) && (!coil || b.Get(k.coil, 4 * n));
    k.count = count;
    k.dummyFrom = 0;
    return ok;
}

}  // namespace

// --- One target's work as messages ----------------------------------------------------------

void TargetJob::PutInput(std::vector<char>& out) const {
    Bytes b;
    // GetInput reads these in the same order; a field added here must be added there at the same
    // place.
    b.Put(row_), b.Put(x_), b.Put(y_), b.Put(mask_), b.Put(number_), b.Put(skip_),
        b.Put(fixedDepth_);
    b.PutText(subset_), b.PutText(comment1_), b.PutText(comment2_);
    out.swap(b.data());
}

bool TargetJob::GetInput(std::vector<char>& in) {
    Bytes b;
    // The swap leaves the caller's vector empty.
    b.data().swap(in);
    return b.Get(&row_) && b.Get(&x_) && b.Get(&y_) && b.Get(&mask_) && b.Get(&number_) &&
           b.Get(&skip_) && b.Get(&fixedDepth_) && b.GetText(&subset_) && b.GetText(&comment1_) &&
           b.GetText(&comment2_);
}

void TargetJob::PutResult(std::vector<char>& out) {
    static_assert(std::is_trivially_copyable_v<STRUCT_FITRECORD>);
    Bytes b;
    b.Put(outcome_), b.Put(extraction_), b.Put(count_), b.Put(used_);
    b.PutText(status_);
    // The number of records travels because FitEM can add some during the fit. It adds an
    // iteration entry with each, so one number serves both arrays.
    b.Put(static_cast<uint32_t>(records_.size()));
    b.Put(records_.data(), sizeof(STRUCT_FITRECORD) * records_.size());
    b.Put(iterations_.data(), sizeof(int32_t) * iterations_.size());
    // The first call, without a buffer, gives the size needed; the second fills the text.
    std::string errors(static_cast<size_t>(lPackErrors_AP(ap_, nullptr, 0)), '\0');
    lPackErrors_AP(ap_, errors.data(), static_cast<int64_t>(errors.size()));
    // The job object goes on to the next target, whose answer would otherwise carry these messages
    // again.
    sClearErrTo_AP(ap_, 0);
    b.PutText(errors);
    // For a target that was skipped or did not succeed, the answer ends after this flag and no
    // columns are sent.
    const bool written = !skip_ && outcome_ == 0 && extraction_ == 0;
    b.Put(written);
    if (written) {
        // PutBlock goes by the block's own count, while the receiver sizes the residual and
        // measured columns by count_, so the two must agree.
        window_.count = count_;
        PutBlock(b, window_, array_);
        const int64_t wn = static_cast<int64_t>(count_) * window_.width;
        for (int32_t k = 0; k < window_.nData; ++k)
            b.PutArray(Residual(k), wn), b.PutArray(Measured(k), wn);
        const bool profile = p_.chronological && profile_.count > 0;
        b.Put(profile);
        if (profile) {
            PutBlock(b, profile_, array_);
            // Columns lie a full capacity apart, but only the used part is sent. With 3 columns,
            // width 4, capacity 100 and count 30, column 1 starts at 400, its partner in the
            // second set at (3 + 1) * 400 = 1600, and 120 values go from each.
            const int64_t parea = static_cast<int64_t>(profile_.width) * profile_.capacity;
            const int64_t pn = static_cast<int64_t>(profile_.count) * profile_.width;
            const double* pres = psecond_.as<double>();
            for (int32_t k = 0; k < profile_.nData; ++k)
                b.PutArray(pres + k * parea, pn),
                    b.PutArray(pres + (profile_.nData + k) * parea, pn);
        }
    }
    out.swap(b.data());
}

bool TargetJob::GetResult(std::vector<char>& in) {
    Bytes b;
    b.data().swap(in);
    uint32_t records = 0;
    std::string errors;
    // The record count is checked before it sizes any storage; above 1024 the answer counts as
    // unreadable.
    if (!b.Get(&outcome_) || !b.Get(&extraction_) || !b.Get(&count_) || !b.Get(&used_) ||
        !b.GetText(&status_) || !b.Get(&records) || records > 1024)
        return false;
    records_.assign(records, STRUCT_FITRECORD{});
    iterations_.assign(records, GS_S4DM);
    bool written = false;
    // Unpacking registers the other rank's messages with this job's own ap_, so they appear when
    // the answer is taken.
    if (!b.Get(records_.data(), sizeof(STRUCT_FITRECORD) * records) ||
        !b.Get(iterations_.data(), sizeof(int32_t) * records) || !b.GetText(&errors) ||
        sUnpackErrors_AP(ap_, errors.data(), static_cast<int64_t>(errors.size())) != 0 ||
        !b.Get(&written))
        return false;
    // Cleared before the early returns, so that a profile left from an earlier target is not taken
    // for this one's.
    profile_.count = 0;
    if (!written) return true;
    if (!GetBlock(b, ap_, window_, array_) || !ReserveSecond()) return false;
    const size_t wn = size_t(count_) * size_t(window_.width);
    for (int32_t k = 0; k < window_.nData; ++k)
        if (!b.Get(Residual(k), 8 * wn) || !b.Get(Measured(k), 8 * wn)) return false;
    bool profile = false;
    if (!b.Get(&profile)) return false;
    if (!profile) return true;
    // Room for two sets of columns, in bytes: 3 columns of width 4 and capacity 100 need 8 * 2 * 3
    // * 400 = 19200.
    if (!GetBlock(b, ap_, profile_, array_) ||
        !psecond_.Reserve(8 * 2 * int64_t(profile_.nData) * profile_.width * profile_.capacity))
        return false;
    // The spacing comes from the capacity reserved here, which may differ from the sender's.
    const int64_t parea = static_cast<int64_t>(profile_.width) * profile_.capacity;
    const size_t pn = size_t(profile_.count) * size_t(profile_.width);
    double* pres = psecond_.as<double>();
    for (int32_t k = 0; k < profile_.nData; ++k)
        if (!b.Get(pres + k * parea, 8 * pn) || !b.Get(pres + (profile_.nData + k) * parea, 8 * pn))
            return false;
    return true;
}

// --- Rank 0 -----------------------------------------------------------------------------------

int32_t BatchRun::Ranks() const { return lRanks_MPI(); }

bool BatchRun::SendSettings() {
    // sODXServeBatchRank reads these in the same order: the first three before it builds its run,
    // the rest straight into that run.
    Bytes b;
    b.Put(p_), b.Put(e_), b.Put(array_), b.Put(originMode_), b.Put(factor_), b.Put(ngaps_),
        b.Put(devangle_);
    for (int32_t r = 1; r < lRanks_MPI(); ++r)
        if (!b.Send(r, kSettingsTag)) return false;
    return true;
}

int32_t BatchRun::RankOf(int32_t row, int32_t first) const {
    // With 4 ranks and first 10, rows 10, 11 and 12 go to ranks 1, 2 and 3, and row 13 to rank 1
    // again. It needs at least two ranks, or the divisor is zero.
    return 1 + (row - first) % (lRanks_MPI() - 1);
}

void BatchRun::SendJob(const TargetJob& job, int32_t first) {
    std::vector<char> in;
    job.PutInput(in);
    sSend_MPI(RankOf(job.row_, first), kJobTag, in.data(), static_cast<int64_t>(in.size()));
}

void BatchRun::ReceiveJob(TargetJob& job, int32_t first) {
    Bytes b;
    // The rank is worked out from the row again, so first must be the value given to SendJob. MPI
    // keeps the order of messages between two ranks under one tag, so answers must be taken in the
    // order the jobs were sent.
    const bool ok = b.Receive(RankOf(job.row_, first), kResultTag) && job.GetResult(b.data());
    if (ok) return;
    ODXRegistErr(job.ap(), ODX_ERR_GENERIC, name_, "Batch fitting over MPI ranks",
                 "a rank's answer could not be received or read");
    // A lost answer is turned into a failed outcome, since the job's fields may be only partly
    // filled.
    job.outcome_ = 1;
}

}  // namespace odx

// --- The other ranks --------------------------------------------------------------------------

int16_t sODXServeBatchRank(h_vxx vxx, h_db site) {
    if (!vxx || !site || lRanks_MPI() < 2 || lRank_MPI() == 0) return 1;
    ODXLoadSettingsINI(hGetINI_VXX(vxx));
    odx::Bytes b;
    std::unique_ptr<odx::BatchRun> run;
    // Declared after the run it is built from, so it is destroyed before it.
    std::unique_ptr<odx::TargetJob> job;
    STRUCT_ODXPARAMS p{};
    STRUCT_ODXEXTENT e{};
    std::vector<char> out;
    while (true) {
        int32_t tag = 0;
        // Tag -1 accepts any message and leaves it waiting, so the matching receive below still
        // has to take it.
        if (lProbe_MPI(0, -1, &tag) < 0) return 1;
        if (tag == odx::kStopTag) {
            b.Receive(0, odx::kStopTag);
            return 0;
        }
        if (!b.Receive(0, tag)) return 1;
        if (tag == odx::kSettingsTag) {
            bool array = false;
            // The old job refers to the old run, so it goes before the run is replaced.
            job.reset();
            if (!b.Get(&p) || !b.Get(&e) || !b.Get(&array)) return 1;
            run = std::make_unique<odx::BatchRun>(vxx, site, p, e, nullptr, nullptr, nullptr,
                                                  nullptr, array);
            if (!b.Get(&run->originMode_) || !b.Get(&run->factor_) || !b.Get(&run->ngaps_) ||
                !b.Get(&run->devangle_) || !run->PrepareRank())
                return 1;
            // One job object serves every target until new settings arrive.
            job = std::make_unique<odx::TargetJob>(*run, site, false);
            if (!job->ok()) return 1;
            continue;
        }
        // A job that comes before any settings, or cannot be read, ends the serving with 1.
        if (!job || !job->GetInput(b.data())) return 1;
        job->Work();
        job->PutResult(out);
        if (sSend_MPI(0, odx::kResultTag, out.data(), static_cast<int64_t>(out.size())) != 0)
            return 1;
    }
}

int16_t sODXStopBatchRanks() {
    // The message is empty, as the tag says everything. With a single rank the loop sends nothing.
    for (int32_t r = 1; r < lRanks_MPI(); ++r) sSend_MPI(r, odx::kStopTag, nullptr, 0);
    return 0;
}
