/*
 * Cuts the survey lines of a site database into a grid of square bins with overlapping margins and
 * writes each bin's samples to a "SortedLine_" line, sorted by X and then Y. SiteBinning runs its
 * stages in a fixed order: the early ones open the database, lay out the grid and choose channels
 * and lines, and the later ones number the samples, collect them in memory per bin and save them.
 * The stages hand results on through the members, above all the channel list, whose order indexes
 * the per-line and per-bin buffers. The free functions at the end do the grid, naming, slot and
 * sorting work. Changes are committed once, in the last stage.
 */
#include "ordilexutil/odxbinsite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/ap.h"
#include "host/db.h"
#include "host/du.h"
#include "host/gui.h"
#include "host/st.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/va.h"
#include "host/vv.h"
#include "host/vxx.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxtext.h"

namespace {

constexpr const char* kModule = "ordilexutil";
constexpr const char* kName = "sODXBinSite_DB";
constexpr const char* kCloseScript = "odxClosevdbs.vx";
constexpr const char* kIndexChan = "Index";
constexpr const char* kMaskChan = "Mask_XY";
constexpr int32_t kMinPerBin = 256;  // samples an extended bin must hold on average
constexpr int32_t kProgressStep = 100;

// Integer part toward zero of a grid coordinate, kept inside [0, count - 1].
int32_t grid_index(double offset, double size, int32_t count) {
    // With 5 cells of size 10, an offset of 57 gives 5 and is moved back to cell 4. The limits are
    // tested on the double, because converting a value outside the int32_t range is undefined.
    double t = std::trunc(offset / size);
    if (!(t >= 0)) return 0;  // negative, or not a number
    return t >= count ? count - 1 : static_cast<int32_t>(t);
}

// Adds bin (i, j) to the sample's slots when it is not listed yet and fewer than four are.
void add_slot(int32_t* slots, int32_t& used, int32_t ny, int32_t i, int32_t j) {
    // Bins are numbered column by column: with ny = 5, bin (1, 2) is 7. prepare undoes this with b
    // / ny and b % ny to name the lines, so both must change together.
    const int32_t b = i * ny + j;
    // Candidates past the fourth are dropped, so the order in which the caller offers the bins
    // decides which ones are kept.
    if (used >= ODX_BIN_SLOTS) return;
    for (int32_t k = 0; k < used; ++k)
        if (slots[k] == b) return;
    slots[used++] = b;
}

// What one channel of the site contributes to a bin: its element bytes per sample, and whether
// it is the array channel (binned through host arrays, whole rows of doubles).
struct BinChannel {
    DB_SYMB symb = NULLSYMB;
    char name[64] = "";
    // X and Y are read as doubles whatever type the database stores, because the grid arithmetic
    // works on doubles.
    int32_t type = GS_DOUBLE;  // element type of its vectors (X and Y: double)
    int32_t width = 1;         // values per sample
    int32_t bytes = 8;         // bytes per sample in its vectors
    bool array = false;
    // Read in save under the write lock; when it is not 0, write_channel lifts it for each write
    // and puts the same value back.
    int32_t protect = 0;  // information item 4 as found
};

// One bin's buffers: a vector per plain channel, an array for the array channel.
struct Bin {
    // Samples placed so far, and so the position the next sample takes in every buffer of the bin.
    int64_t fill = 0;
    int64_t length = 0;  // length of every buffer; 0 until the bin's first samples
    // One entry per channel of the list. The array channel has an empty placeholder here, so that
    // one channel index fits everywhere.
    std::vector<odx::ScopedVV> vv;
    odx::ScopedVA va;
};

// Per-line data of every listed channel.
struct LineData {
    std::vector<odx::ScopedVV> vv;
    odx::ScopedVA va;
};

// The callback of the host's block processing: bin numbers of a block of samples.
struct AssignJob {
    const ODX_BINGRID* grid;
    int32_t* slots;  // slots of the first sample of the run
    // Block positions count from the start of the line's vectors, but the slots begin at the run's
    // first sample.
    int32_t first;   // the run's first sample
};
int16_t assign_block(void* user, int32_t first, int32_t count, const double* const* in,
                     void* const*) {
    auto* job = static_cast<AssignJob*>(user);
    // With a run starting at sample 100, a block that starts at 356 writes from slot (356 - 100) *
    // 4 = 1024 on. Each block fills its own part of the slots, so blocks do not depend on one
    // another.
    vODXAssignBins(*job->grid, in[0], in[1], count,
                   job->slots + static_cast<int64_t>(first - job->first) * ODX_BIN_SLOTS);
    return 0;
}

// Copies a sample's `bytes` bytes from `src` into slot positions of the bins.
template <size_t B>
void scatter(const unsigned char* src, int32_t n, const int32_t* slots, const int32_t* pos,
             unsigned char* const* dst, size_t bytes) {
    // A nonzero B gives the copy a size known at compile time; B = 0 takes the size at run time,
    // for array rows and other element sizes.
    const size_t w = B ? B : bytes;
    for (int32_t k = 0; k < n; ++k) {
        const unsigned char* s = src + static_cast<size_t>(k) * w;
        for (int32_t q = 0; q < ODX_BIN_SLOTS; ++q) {
            const int32_t b = slots[k * ODX_BIN_SLOTS + q];
            // A negative bin marks an unused slot. Its position was set to 0 only as a filler and
            // must not be used.
            if (b < 0) continue;
            // The bins' buffers must already be long enough, since nothing is checked here;
            // distribute_line grows them before it takes the pointers in dst.
            std::memcpy(dst[b] + static_cast<size_t>(pos[k * ODX_BIN_SLOTS + q]) * w, s, w);
        }
    }
}

class SiteBinning {
public:
    SiteBinning(h_vxx vxx, h_ap ap, const char* site, double S, double A)
        : vxx_(vxx), ap_(ap), site_(site ? site : ""), S_(S), A_(A), slots_(ap, kName),
          pos_(ap, kName), counts_(ap, kName), ptrs_(ap, kName) {}

    int16_t run();

private:
    // kDone ends the run early with success, kFailed ends it with the return value 1, and kGoOn
    // leads to the next stage.
    enum Step { kGoOn, kDone, kFailed };

    Step check();
    Step close_host_databases();
    Step open();
    Step list_symbols();
    Step capacity();
    Step channel_list();
    Step select_lines();
    Step density_check();
    Step existing_bins();
    Step prepare();
    Step first_pass();
    Step second_pass();
    Step save();
    Step finish();

    Step fail(int32_t number, const char* p1 = nullptr, const char* p2 = nullptr);
    Step fail_text(const std::string& text);
    Step fail_on_line(int32_t number, DB_SYMB line, const char* p2, const std::string& detail);
    std::string line_name(DB_SYMB line) const;
    int32_t channel_pos(const char* name) const;
    // When it returns false, the result the caller must pass on is in step.
    bool read_line(DB_SYMB line, LineData& data, int32_t* length, Step* step);
    Step distribute_line(DB_SYMB line, LineData& data, int64_t* done);
    bool grow_bin(Bin& bin, int64_t need);
    bool save_bin(int64_t b);
    bool write_channel(DB_SYMB line, size_t k, Bin& bin);
    void progress(int64_t done);

    h_vxx vxx_;
    h_ap ap_;
    std::string site_;
    double S_, A_;
    // Whether a user can be asked what to do with an incomplete set of bins.
    bool interactive_ = false;
    odx::ScopedDB db_;
    DB_SYMB xChan_ = NULLSYMB, yChan_ = NULLSYMB;
    std::vector<DB_SYMB> lines_, selected_;
    std::vector<BinChannel> chans_;
    double xmin_ = 0, ymin_ = 0, xmax_ = 0, ymax_ = 0;
    ODX_BINGRID grid_{};
    int64_t nBins_ = 0;
    // Set by density_check and used again by second_pass to estimate the size of a bin.
    int64_t validX_ = 0;   // defined X samples over the selected lines
    // Counted up by first_pass, where it is also the next "Index" value; afterwards it is the full
    // amount for the progress display.
    int64_t total_ = 0;    // samples over the selected lines
    int64_t initial_ = 0;  // initial length of a bin's buffers
    std::vector<DB_SYMB> binLines_;
    std::vector<Bin> bins_;
    int32_t xPos_ = -1, yPos_ = -1, indexPos_ = -1, maskPos_ = -1, arrayPos_ = -1;
    // Scratch memory kept from line to line: slots_ and pos_ hold four numbers per sample of a
    // run, counts_ and ptrs_ one entry per bin.
    odx::ScopedBlock slots_, pos_, counts_, ptrs_;
    // Declared after db_ and therefore destroyed before it, so that on a failure the locks go
    // while the database is still open.
    std::unique_ptr<odx::ScopedLocks> locks_;
    std::unique_ptr<odx::ScopedProgress> progress_;
};

int16_t SiteBinning::run() {
    using Stage = Step (SiteBinning::*)();
    // The order is binding: capacity needs the bin count from open, second_pass the sample count
    // from density_check, and prepare completes the channel list before any buffer is made from
    // it. list_symbols is not a stage of its own, because open and capacity both call it.
    static constexpr Stage kStages[] = {
        &SiteBinning::check,         &SiteBinning::close_host_databases, &SiteBinning::open,
        &SiteBinning::capacity,      &SiteBinning::channel_list,         &SiteBinning::select_lines,
        &SiteBinning::density_check, &SiteBinning::existing_bins,        &SiteBinning::prepare,
        &SiteBinning::first_pass,    &SiteBinning::second_pass,          &SiteBinning::save,
        &SiteBinning::finish};
    for (Stage stage : kStages) {
        Step step = (this->*stage)();
        // Reached at the end of finish, and also from existing_bins when the bins already present
        // are kept.
        if (step == kDone) return 0;
        if (step == kFailed) return 1;
    }
    return 0;
}

SiteBinning::Step SiteBinning::fail(int32_t number, const char* p1, const char* p2) {
    // Registers the numbered user error and returns kFailed, so that a stage can report and stop
    // in one return statement.
    ODXRegistUserErr(ap_, number, kName, p1, p2);
    return kFailed;
}

SiteBinning::Step SiteBinning::fail_text(const std::string& text) {
    ODXRegistErr(ap_, ODX_ERR_MESSAGE, kName, text.c_str());
    return kFailed;
}

// A user error about one line, followed by a message that names the line and what was found.
SiteBinning::Step SiteBinning::fail_on_line(int32_t number, DB_SYMB line, const char* p2,
                                            const std::string& detail) {
    char xName[64] = "";
    sGetSymbName_DB(db_.get(), xChan_, xName, sizeof xName);
    // Registers two errors, the numbered one and then the detail. The result of the first is
    // dropped because the second returns the same kFailed.
    fail(number, xName, p2);
    return fail_text("Line " + line_name(line) + " of " + site_ + ": " + detail);
}

std::string SiteBinning::line_name(DB_SYMB line) const {
    char name[64] = "";
    sGetSymbName_DB(db_.get(), line, name, sizeof name);
    return name;
}

int32_t SiteBinning::channel_pos(const char* name) const {
    // The position returned is also the index into the buffers of a line or a bin; -1 means that
    // the channel is not in the list.
    for (size_t k = 0; k < chans_.size(); ++k)
        if (bODXSameText(chans_[k].name, name)) return static_cast<int32_t>(k);
    return -1;
}

// The sizes must make a grid: a positive bin size and a margin that is not negative.
SiteBinning::Step SiteBinning::check() {
    char text[160] = "";
    // The negated comparisons catch a NaN as well, since every comparison with it is false. A
    // margin of 0 is accepted and gives bins that do not overlap.
    if (!(S_ > 0) || !std::isfinite(S_) || S_ == GS_R8DM)
        std::snprintf(text, sizeof text, "the window size %g is not a positive length", S_);
    else if (!(A_ >= 0) || !std::isfinite(A_))
        std::snprintf(text, sizeof text, "the anomaly window %g is not a length of 0 or more", A_);
    else if (site_.empty())
        std::snprintf(text, sizeof text, "no site database is named");
    if (!text[0]) return kGoOn;
    ODXRegistErr(ap_, ODX_ERR_GENERIC, kName, "Binning the site", text);
    return kFailed;
}

// The host closes the databases it holds for the user.
SiteBinning::Step SiteBinning::close_host_databases() {
    interactive_ = sInteractive_VXX(vxx_) != 0;
    ODXLoadSettingsINI(hGetINI_VXX(vxx_));
    char path[1040];
    // Looked for first, so that a missing script (error 19) can be told from one that failed
    // (error 20).
    if (sFindFile_SYS(kCloseScript, SYS_DIR_SCRIPT, path, sizeof path) != 0) return fail(19);
    int32_t result = 0;
    // Both the call and the script's own result must be 0.
    if (sRunVX_VXX(vxx_, kCloseScript, &result) != 0 || result != 0) return fail(20);
    return kGoOn;
}

// The database, its current X and Y, its symbols, the extent and the grid.
SiteBinning::Step SiteBinning::open() {
    db_.Reset(hOpen_DB(ap_, site_.c_str(), szODXDBUser(), szODXDBPassword(), DB_OPEN_READWRITE));
    if (!db_.get()) return fail(21);
    xChan_ = hGetXYZChan_DB(db_.get(), 0);
    yChan_ = hGetXYZChan_DB(db_.get(), 1);
    if (xChan_ == NULLSYMB || yChan_ == NULLSYMB) return fail(23);
    Step step = list_symbols();
    if (step != kGoOn) return step;
    if (sRangeXY_DU(db_.get(), &xmin_, &ymin_, &xmax_, &ymax_) != 0) return kFailed;
    // Done before capacity, which needs the number of bins to know how many lines the file must
    // hold.
    grid_ = ODXBinGrid(xmin_, ymin_, xmax_, ymax_, S_, A_);
    nBins_ = grid_.count();
    return kGoOn;
}

SiteBinning::Step SiteBinning::list_symbols() {
    odx::ScopedVV lines(DB_SYMB_LST_TYPE, 0), chans(DB_SYMB_LST_TYPE, 0);
    if (!lines.ok() || !chans.ok() || sListSymb_DB(db_.get(), lines, DB_SYMB_LINE) != 0 ||
        sListSymb_DB(db_.get(), chans, DB_SYMB_CHAN) != 0)
        return fail(22);
    // Cleared because capacity calls this a second time after reopening the database; without it,
    // every symbol would be listed twice.
    lines_.clear();
    chans_.clear();
    const auto* l = odx::VVPtr<DB_SYMB_LST>(lines);
    for (int32_t i = 0; i < Len_VV(lines); ++i) lines_.push_back(l[i].symb);
    const auto* c = odx::VVPtr<DB_SYMB_LST>(chans);
    for (int32_t i = 0; i < Len_VV(chans); ++i) {
        BinChannel ch;
        ch.symb = c[i].symb;
        ODXCopyText(ch.name, sizeof ch.name, c[i].name);
        chans_.push_back(ch);
    }
    return kGoOn;
}

// Room in the file for the new lines and channels.
SiteBinning::Step SiteBinning::capacity() {
    h_db db = db_.get();
    const int64_t lines = static_cast<int64_t>(lines_.size()),
                  chans = static_cast<int64_t>(chans_.size());
    const int64_t L = sInfo_DB(db, DB_INFO_LINES_MAX), C = sInfo_DB(db, DB_INFO_CHANS_MAX);
    const int64_t B = sInfo_DB(db, DB_INFO_BLOBS_MAX), U = sInfo_DB(db, DB_INFO_USERS_MAX);
    // With room for 100 lines, 40 present and 200 bins to come, 240 are needed, so the new limit
    // is 200 + 2 * 40 = 280.
    const int64_t newL = L < lines + nBins_ ? nBins_ + 2 * lines : L;
    const int64_t newC = C < chans ? 2 * chans : C;
    // Continuing with 30 channels, a channel limit of 500 and room for 250 blobs: 40 + 200 + 30 +
    // 20 = 290 are needed, so the new limit is 280 + 500 + 20 = 800.
    const int64_t newB = B < lines + nBins_ + chans + 20 ? newL + newC + 20 : B;
    const int64_t newU = U < 10 ? 10 : U;
    if (newL == L && newC == C && newB == B && newU == U) return kGoOn;
    auto cap = [](int64_t a, int64_t b) {
        // Keeps a limit from being lowered and from leaving the int32_t range that sGrow_DB takes.
        return static_cast<int32_t>(std::min<int64_t>(std::max(a, b), INT32_MAX));
    };
    // The file is closed while it is enlarged. After reopening, the X and Y symbols and both lists
    // are read anew instead of being carried over from the closed handle.
    db_.Close();
    if (sGrow_DB(ap_, site_.c_str(), szODXDBUser(), szODXDBPassword(), cap(L, newL), cap(C, newC),
                 cap(B, newB), cap(U, newU), 100) != 0)
        return kFailed;
    db_.Reset(hOpen_DB(ap_, site_.c_str(), szODXDBUser(), szODXDBPassword(), DB_OPEN_READWRITE));
    if (!db_.get()) return fail(21);
    xChan_ = hGetXYZChan_DB(db_.get(), 0);
    yChan_ = hGetXYZChan_DB(db_.get(), 1);
    if (xChan_ == NULLSYMB || yChan_ == NULLSYMB) return fail(23);
    return list_symbols();
}

// Every channel but the array channels other than the one named by "_SENCHAN".
SiteBinning::Step SiteBinning::channel_list() {
    char senchan[64] = "";
    sGetStringINI_VXX(vxx_, ODX_GROUP, "_SENCHAN", senchan, sizeof senchan);
    std::vector<BinChannel> kept;
    for (BinChannel ch : chans_) {
        int32_t width = 1;
        if (sGetInfoSymb_DB(db_.get(), ch.symb, DB_INFO_ARRAY_WIDTH, GS_LONG, &width) != 0)
            return kFailed;
        ch.width = std::max(width, 1);
        ch.array = ch.width > 1;
        // At most the named array channel is meant to stay, because a bin has a single array
        // buffer.
        if (ch.array && !bODXSameText(ch.name, senchan)) continue;
        const bool position = ch.symb == xChan_ || ch.symb == yChan_;
        ch.type = ch.array || position ? GS_DOUBLE : sChanType_DB(db_.get(), ch.symb);
        // Bytes of a whole sample, the unit in which scatter steps: 8 for a plain double and 216
        // for an array of 27 doubles.
        ch.bytes = lElementSize_GS(ch.type) * ch.width;
        kept.push_back(ch);
    }
    chans_ = std::move(kept);
    return kGoOn;
}

// Every survey line, without the bin lines of earlier runs.
SiteBinning::Step SiteBinning::select_lines() {
    h_db db = db_.get();
    if (sSelectLine_DB(db, "", DB_LINE_SELECT) != 0) return kFailed;
    // Tested before the bins are deselected, so that a database without lines gets a different
    // message from one that holds nothing but bins.
    if (hNextLine_DB(db, NULLSYMB) == NULLSYMB)
        return fail_text("The site database has no selected lines.  Program terminated.");
    // Takes out the bins of every window size, not only this one. Their samples are copies of
    // survey samples and would otherwise be binned a second time.
    if (sSelectLine_DB(db, "Sorted*", DB_LINE_DESELECT) != 0) return kFailed;
    odx::ScopedVV list(DB_SYMB_LST_TYPE, 0);
    if (!list.ok() || sSelectedLineLST_DB(db, list) != 0) return kFailed;
    const auto* l = odx::VVPtr<DB_SYMB_LST>(list);
    selected_.clear();
    for (int32_t i = 0; i < Len_VV(list); ++i) selected_.push_back(l[i].symb);
    if (selected_.empty())
        return fail_text(
            "No lines are selected in the site database.  Please verify your selection and try "
            "again.");
    return kGoOn;
}

// Enough samples per extended bin (S + 2A on a side) on average.
SiteBinning::Step SiteBinning::density_check() {
    h_st st = hCreat_ST();
    if (!st) return kFailed;
    const int16_t rc = sStat_DB(db_.get(), xChan_, st);
    validX_ = static_cast<int64_t>(sGetInfo_ST(st, ST_ITEMS));
    // Freed before rc is tested, so that a failed statistic does not leak it.
    Destr_ST(st);
    if (rc != 0) return kFailed;
    const double area = (xmax_ - xmin_) * (ymax_ - ymin_);
    const double e = S_ + 2 * A_;
    const double n = static_cast<double>(validX_);
    // A survey along one grid axis has no area; the test is skipped rather than dividing by 0.
    if (!(area > 0)) return kGoOn;
    // Samples expected in one extended bin. For S = 20, A = 5 and 1000 samples on 100 by 100, this
    // is 30 * 30 * 1000 / 10000 = 90, which is below 256 and fails.
    const double k = std::ceil(e * e * n / area);
    // A bin expected to hold the whole site passes however few samples there are. This also lets n
    // = 0 leave before the division by n below.
    if (k >= kMinPerBin || k >= n) return kGoOn;
    char smallest[32];
    // Solves the same formula for S at 256 samples. In the example above, sqrt(256 * 10000 / 1000)
    // - 10 = 40.6, so 41 is offered as the smallest window size.
    std::snprintf(smallest, sizeof smallest, "%.0f",
                  std::ceil(std::sqrt(kMinPerBin * area / n) - 2 * A_));
    return fail(110, smallest);
}

// A site whose bins exist already (at least half of them) is left as it is.
SiteBinning::Step SiteBinning::existing_bins() {
    char name[128];
    int64_t found = 0;
    for (int32_t i = 0; i < grid_.nx; ++i)
        for (int32_t j = 0; j < grid_.ny; ++j) {
            vODXBinLineName(name, sizeof name, S_, A_, i, j);
            if (hFindSymb_DB(db_.get(), name, DB_SYMB_LINE) != NULLSYMB) ++found;
        }
    // Must come before the next test: with a single bin, nBins_ / 2 is 0 and a site without bins
    // would pass as finished.
    if (found == 0) return kGoOn;
    // Half is enough because save deletes the lines of empty bins, so a finished site can have
    // fewer lines than the grid has bins. The division rounds down: 2 of 5 bins suffice.
    if (found >= nBins_ / 2) return kDone;
    // With nobody to ask, an incomplete set is built again.
    if (!interactive_) return kGoOn;
    char prefix[128];
    // The numbers -1, -1 give the common prefix without a bin number or wildcard.
    vODXBinLineName(prefix, sizeof prefix, S_, A_, -1, -1);
    std::string text = "Only " + std::to_string(found) + " of the " + std::to_string(nBins_) +
                       " bins are present in the database. \n" +
                       "These are the lines prefixed with \"" + prefix +
                       "\" .\nRefresh the binned data ?\n";
    const int32_t answer = iAskUser_GUI("Binning Site data", text.c_str(), GUI_ASK_YES_NO_CANCEL);
    // Cancel fails the run, No keeps the bins as they are and ends it with success, and Yes
    // rebuilds them.
    if (answer == GUI_ANSWER_CANCEL) return kFailed;
    return answer == GUI_ANSWER_NO ? kDone : kGoOn;
}

// The two channels, a new line per bin, the working buffers.
SiteBinning::Step SiteBinning::prepare() {
    h_db db = db_.get();
    progress_ = std::make_unique<odx::ScopedProgress>(ap_);
    ProgName__AP(ap_, "Binning Site data");
    const std::pair<const char*, int32_t> extra[] = {{kMaskChan, GS_SHORT}, {kIndexChan, GS_LONG}};
    for (const auto& [name, type] : extra) {
        // An existing channel is already in the list if channel_list kept it, so only a new one is
        // added.
        if (hFindSymb_DB(db, name, DB_SYMB_CHAN) != NULLSYMB) continue;
        BinChannel ch;
        ch.symb = hNewSymb_DB(db, name, DB_SYMB_CHAN, DB_NEW_FAIL, type);
        if (ch.symb == NULLSYMB) return kFailed;
        ODXCopyText(ch.name, sizeof ch.name, name);
        ch.type = type;
        ch.bytes = lElementSize_GS(type);
        chans_.push_back(ch);
    }
    xPos_ = yPos_ = arrayPos_ = -1;
    for (size_t k = 0; k < chans_.size(); ++k) {
        if (chans_[k].symb == xChan_) xPos_ = static_cast<int32_t>(k);
        if (chans_[k].symb == yChan_) yPos_ = static_cast<int32_t>(k);
        if (chans_[k].array) arrayPos_ = static_cast<int32_t>(k);
    }
    indexPos_ = channel_pos(kIndexChan);
    maskPos_ = channel_pos(kMaskChan);
    // Reached, for example, when "Index" exists as an array channel: channel_list left it out, yet
    // the search above found it and made no new one.
    if (indexPos_ < 0 || maskPos_ < 0 || chans_.empty())
        return fail_text("The site database has a corrupt index channel. Delete it and try again.");
    if (xPos_ < 0 || yPos_ < 0) return fail(23);
    char name[128];
    binLines_.assign(static_cast<size_t>(nBins_), NULLSYMB);
    for (int64_t b = 0; b < nBins_; ++b) {
        // Turns the bin number back into column and row: with ny = 4, bin 9 is (2, 1).
        vODXBinLineName(name, sizeof name, S_, A_, static_cast<int32_t>(b / grid_.ny),
                        static_cast<int32_t>(b % grid_.ny));
        DB_SYMB old = hFindSymb_DB(db, name, DB_SYMB_LINE);
        // A line left from an earlier run is deleted first, since the new one is made with
        // DB_NEW_FAIL under the same name.
        if (old != NULLSYMB && sDelSymb_DB(db, old) != 0) return kFailed;
        binLines_[static_cast<size_t>(b)] =
            hNewSymb_DB(db, name, DB_SYMB_LINE, DB_NEW_FAIL, DB_LINE_NORMAL);
        if (binLines_[static_cast<size_t>(b)] == NULLSYMB) return kFailed;
    }
    bins_.resize(static_cast<size_t>(nBins_));
    locks_ = std::make_unique<odx::ScopedLocks>(db);
    // One entry per bin, sized once for the whole run; slots_ and pos_ are sized line by line in
    // distribute_line.
    if (!counts_.Reserve(nBins_ * static_cast<int64_t>(sizeof(int32_t))) ||
        !ptrs_.Reserve(nBins_ * static_cast<int64_t>(sizeof(unsigned char*))))
        return kFailed;
    return kGoOn;
}

// "Index" and "Mask_XY" on every selected line.
SiteBinning::Step SiteBinning::first_pass() {
    h_db db = db_.get();
    const DB_SYMB index = chans_[static_cast<size_t>(indexPos_)].symb;
    const DB_SYMB mask = chans_[static_cast<size_t>(maskPos_)].symb;
    if (!locks_->Lock(xChan_, DB_LOCK_READONLY) || !locks_->Lock(yChan_, DB_LOCK_READONLY) ||
        !locks_->Lock(index, DB_LOCK_READWRITE) || !locks_->Lock(mask, DB_LOCK_READWRITE))
        return kFailed;
    odx::ScopedVV x(GS_DOUBLE, 0), y(GS_DOUBLE, 0), iv(GS_LONG, 0), mv(GS_SHORT, 0);
    if (!x.ok() || !y.ok() || !iv.ok() || !mv.ok()) return kFailed;
    char xName[64] = "", yName[64] = "";
    sGetSymbName_DB(db, xChan_, xName, sizeof xName);
    sGetSymbName_DB(db, yChan_, yName, sizeof yName);
    for (DB_SYMB line : selected_) {
        double xs = 0, xi = 0, ys = 0, yi = 0;
        if (sReadData_DB(db, line, xChan_, x, &xs, &xi) != 0 ||
            sReadData_DB(db, line, yChan_, y, &ys, &yi) != 0)
            return kFailed;
        const int32_t n = Len_VV(x);
        if (n == 0 || Len_VV(y) == 0)
            return fail_on_line(18, line, n == 0 ? xName : yName,
                                std::string(n == 0 ? xName : yName) + " is empty");
        // Sample k of X and sample k of Y must belong to the same reading, so start and increment
        // have to agree exactly.
        if (xs != ys || xi != yi)
            return fail_on_line(24, line, yName, "the fiducials of X and Y differ");
        // Checked before numbering, because "Index" is a 32-bit channel and its values must stay
        // unique over the site.
        if (total_ + n > INT32_MAX)
            return fail_text("The site has more samples than \"Index\" can number.");
        SetLn_VV(iv, n);
        SetLn_VV(mv, n);
        auto* ip = odx::VVPtr<int32_t>(iv);
        // SetLn_VV is not tested through a return value here, so a failed allocation is noticed by
        // the length.
        if (Len_VV(iv) != n || Len_VV(mv) != n || !ip) return kFailed;
        // The numbers run on across lines: lines of 300 and 200 samples get 0 to 299 and 300 to
        // 499.
        for (int32_t k = 0; k < n; ++k) ip[k] = static_cast<int32_t>(total_ + k);
        // Starts as 1 everywhere and becomes a dummy where X or Y is one. second_pass fills gaps
        // in X and Y by interpolation, so this channel is what remembers which positions were
        // really measured; sODXSortLineDB uses it to blank the others again.
        Fill_VV(mv, 1.0);
        sMask_VV(mv, x);
        sMask_VV(mv, y);
        if (sWriteData_DB(db, line, index, iv, xs, xi) != 0 ||
            sWriteData_DB(db, line, mask, mv, xs, xi) != 0)
            return kFailed;
        total_ += n;
    }
    return kGoOn;
}

// Every sample of the selected lines into its bins.
SiteBinning::Step SiteBinning::second_pass() {
    for (const BinChannel& ch : chans_)
        if (!locks_->Lock(ch.symb, DB_LOCK_READONLY)) return kFailed;
    const double ratio = (S_ + 2 * A_) / S_;
    const int64_t perBin = static_cast<int64_t>(std::floor(ratio * ratio + 0.5));
    // A first guess at the samples per bin. For S = 20 and A = 5 the extended bin has 2.25 times
    // the area, rounded to 2; 100000 samples in 50 bins then give 2 * 100000 / 50 = 4000. A wrong
    // guess costs only memory or a later growth in grow_bin.
    initial_ = std::min<int64_t>(validX_, nBins_ > 0 ? perBin * validX_ / nBins_ : 0);
    // Needed once only: distribute_line sets every count it has used back to 0 before it goes on.
    std::memset(counts_.as<int32_t>(), 0, static_cast<size_t>(nBins_) * sizeof(int32_t));
    LineData data;
    for (const BinChannel& ch : chans_) {
        // The array channel gets an empty vector to keep the indices in step with chans_. The
        // buffers are reused for every line.
        data.vv.emplace_back(ch.array ? odx::ScopedVV() : odx::ScopedVV(ch.type, 0));
        if (ch.array) data.va = odx::ScopedVA(GS_DOUBLE, 0, ch.width);
        if (ch.array ? !data.va.ok() : !data.vv.back().ok()) return kFailed;
    }
    int64_t done = 0;
    for (DB_SYMB line : selected_) {
        Step step = distribute_line(line, data, &done);
        if (step != kGoOn) return step;
    }
    return kGoOn;
}

// Reads every listed channel of `line`; a channel without data there counts as dummies.
bool SiteBinning::read_line(DB_SYMB line, LineData& data, int32_t* length, Step* step) {
    h_db db = db_.get();
    *step = kFailed;
    // X is read first because its length is the measure for all other channels. The step is preset
    // to failure, so each plain return of false below reports one.
    h_vv x = data.vv[static_cast<size_t>(xPos_)];
    if (sReadData_DB(db, line, xChan_, x, nullptr, nullptr) != 0) return false;
    const int32_t n = Len_VV(x);
    char xName[64] = "";
    sGetSymbName_DB(db, xChan_, xName, sizeof xName);
    for (size_t k = 0; k < chans_.size(); ++k) {
        const BinChannel& ch = chans_[k];
        if (static_cast<int32_t>(k) == xPos_) continue;
        int32_t got;
        if (ch.array) {
            if (sReadDataVA_DB(db, line, ch.symb, data.va, nullptr, nullptr) != 0) return false;
            got = lLen_VA(data.va);
            // Gives an empty channel the length of X, so that scatter can copy it like the others.
            if (got == 0) SetLn_VA(data.va, n);
        } else {
            if (sReadData_DB(db, line, ch.symb, data.vv[k], nullptr, nullptr) != 0) return false;
            got = Len_VV(data.vv[k]);
            if (got == 0) SetLn_VV(data.vv[k], n);
        }
        // A channel of another length could not be matched sample by sample with X, and a shorter
        // one would be read past its end.
        if (got != 0 && got != n) {
            *step = fail_on_line(18, line, ch.name,
                                 std::string(ch.name) + " has " + std::to_string(got) +
                                     " samples, " + xName + " has " + std::to_string(n));
            return false;
        }
    }
    *length = n;
    *step = kGoOn;
    return true;
}

SiteBinning::Step SiteBinning::distribute_line(DB_SYMB line, LineData& data, int64_t* done) {
    int32_t n = 0;
    Step step;
    if (!read_line(line, data, &n, &step)) return step;
    h_vv x = data.vv[static_cast<size_t>(xPos_)], y = data.vv[static_cast<size_t>(yPos_)];
    // Fills the gaps between defined positions, so that samples inside the line get a bin. Nothing
    // is extrapolated, so dummies at the two ends stay.
    if (sInterp_VV(x, VV_INTERP_LINEAR, VV_INTERP_NONE) != 0 ||
        sInterp_VV(y, VV_INTERP_LINEAR, VV_INTERP_NONE) != 0)
        return kFailed;
    // First and last defined sample of X, then of Y; a negative result means that there is none.
    const int32_t fx = lFindDum_VV(x, 0, 0), lx = lFindDum_VV(x, 1, 0);
    const int32_t fy = lFindDum_VV(y, 0, 0), ly = lFindDum_VV(y, 1, 0);
    if (fx < 0 || fy < 0)
        return fail_text("Line " + line_name(line) + " of " + site_ +
                         " has no sample where both X and Y are defined, so it cannot be binned.");
    // The stretch where both are defined: X over 3 to 97 and Y over 0 to 90 leave samples 3 to 90,
    // so m = 88. Slots and positions are counted from lo from here on.
    const int32_t lo = std::max(fx, fy), hi = std::min(lx, ly);
    if (lo > hi) return kGoOn;
    const int32_t m = hi - lo + 1;
    // Four slots per sample, each a number of 4 bytes.
    if (!slots_.Reserve(static_cast<int64_t>(m) * ODX_BIN_SLOTS * 4) ||
        !pos_.Reserve(static_cast<int64_t>(m) * ODX_BIN_SLOTS * 4))
        return kFailed;
    int32_t* slots = slots_.as<int32_t>();
    AssignJob job{&grid_, slots, lo};
    const h_vv xy[2] = {x, y};
    // No output vectors are passed, because the callback writes its bin numbers straight into the
    // slots.
    if (sFastProcessEx2_VV(assign_block, &job, 2, xy, 0, nullptr, lo, m) != 0) return kFailed;

    // New samples per bin, and room for them.
    int32_t* counts = counts_.as<int32_t>();
    vODXCountBins(slots, static_cast<int64_t>(m) * ODX_BIN_SLOTS, nBins_, counts);
    std::vector<int32_t> touched;
    // Grows each bin once for all the samples it gets from this line. Setting the count to 0 marks
    // the bin as handled, so it enters touched only once, and leaves the counts ready for the next
    // line.
    for (int64_t s = 0; s < static_cast<int64_t>(m) * ODX_BIN_SLOTS; ++s) {
        const int32_t b = slots[s];
        if (b < 0 || counts[b] == 0) continue;
        if (!grow_bin(bins_[static_cast<size_t>(b)],
                      bins_[static_cast<size_t>(b)].fill + counts[b]))
            return kFailed;
        counts[b] = 0;
        touched.push_back(b);
    }
    // The place of every (sample, bin) pair in its bin.
    int32_t* pos = pos_.as<int32_t>();
    // Each pair takes the bin's next free position: with 500 samples in the bin, the next ones go
    // to 500, 501 and so on. The positions are fixed once and used for every channel, which keeps
    // the values of a sample together.
    for (int32_t k = 0; k < m; ++k) {
        for (int32_t q = 0; q < ODX_BIN_SLOTS; ++q) {
            const int32_t b = slots[k * ODX_BIN_SLOTS + q];
            pos[k * ODX_BIN_SLOTS + q] =
                b < 0 ? 0 : static_cast<int32_t>(bins_[static_cast<size_t>(b)].fill++);
        }
        if ((k + 1) % kProgressStep == 0) {
            progress(*done + k + 1);
            if (CheckStop__AP(ap_)) return kFailed;
        }
    }
    // Every channel, sample by sample, into the places found.
    auto** dst = ptrs_.as<unsigned char*>();
    for (size_t c = 0; c < chans_.size(); ++c) {
        const BinChannel& ch = chans_[c];
        // The pointers are taken only now, after all growth, because a buffer may move when it is
        // lengthened. Only bins of this line are set; the other entries of dst may be stale.
        for (int32_t b : touched) {
            Bin& bin = bins_[static_cast<size_t>(b)];
            dst[b] = static_cast<unsigned char*>(
                odx::VVData(ch.array ? hGetVV_VA(bin.va) : bin.vv[c].get()));
        }
        const auto* src = static_cast<const unsigned char*>(
            odx::VVData(ch.array ? hGetVV_VA(data.va) : data.vv[c].get()));
        // Skips the samples before the run, since the slots start at lo.
        src += static_cast<size_t>(lo) * static_cast<size_t>(ch.bytes);
        switch (ch.bytes) {
        case 8: scatter<8>(src, m, slots, pos, dst, 8); break;
        case 4: scatter<4>(src, m, slots, pos, dst, 4); break;
        case 2: scatter<2>(src, m, slots, pos, dst, 2); break;
        default: scatter<0>(src, m, slots, pos, dst, static_cast<size_t>(ch.bytes)); break;
        }
    }
    *done += n;
    progress(*done);
    return CheckStop__AP(ap_) ? kFailed : kGoOn;
}

void SiteBinning::progress(int64_t done) {
    // This pass covers 10 to 50 percent: with 50000 of 200000 samples done, 10 + 40 / 4 = 20 is
    // shown. save goes on from 50.
    ProgUpdate__AP(ap_, static_cast<int32_t>(10 + (total_ > 0 ? 40 * done / total_ : 0)));
}

// The bin grower: the bin's buffers (made at their initial length on the first samples) hold
// at least `need` samples.
bool SiteBinning::grow_bin(Bin& bin, int64_t need) {
    const bool made = !bin.vv.empty() || bin.va.ok();
    const int64_t length = made ? bin.length : std::max<int64_t>(initial_, 0);
    // A bin that already has room comes back at its old length. One of 4000 that needs 4100
    // becomes 4 * 4100 / 3 = 5466.
    const int64_t grown = lODXBinGrowth(length, need);
    if (made && grown == bin.length) return true;
    // Vector lengths and the positions in pos_ are 32-bit numbers.
    if (grown > INT32_MAX) {
        fail_text("A bin of the site would hold more samples than a line can.");
        return false;
    }
    const auto len = static_cast<int32_t>(grown);
    if (!made) {
        for (const BinChannel& ch : chans_) {
            bin.vv.emplace_back(ch.array ? odx::ScopedVV() : odx::ScopedVV(ch.type, len));
            if (ch.array) bin.va = odx::ScopedVA(GS_DOUBLE, len, ch.width);
        }
    } else {
        for (auto& v : bin.vv)
            if (v.ok()) SetLn_VV(v, len);
        if (bin.va.ok()) SetLn_VA(bin.va, len);
    }
    bin.length = grown;
    // The resizing calls above are not checked one by one. Each buffer must now have the full
    // length, because scatter writes without testing.
    for (size_t c = 0; c < chans_.size(); ++c) {
        const bool ok = chans_[c].array ? bin.va.ok() && lLen_VA(bin.va) == len
                                        : bin.vv[c].ok() && Len_VV(bin.vv[c]) == len;
        if (!ok) {
            ODXRegistErr(ap_, ODX_ERR_OUT_OF_MEMORY, kName, kName, "the bin buffers cannot grow");
            return false;
        }
    }
    return true;
}

// Every bin sorted and written to its line; an empty bin's line is deleted.
SiteBinning::Step SiteBinning::save() {
    h_db db = db_.get();
    ProgName__AP(ap_, "Sort and save binned data...");
    ProgUpdate__AP(ap_, 50);
    for (BinChannel& ch : chans_) {
        // second_pass held these channels for reading only; the write needs more.
        if (!locks_->Lock(ch.symb, DB_LOCK_READWRITE)) return kFailed;
        if (sGetInfoSymb_DB(db, ch.symb, DB_INFO_PROTECT, GS_LONG, &ch.protect) != 0)
            return kFailed;
    }
    for (int64_t b = 0; b < nBins_; ++b) {
        if (!save_bin(b)) return kFailed;
        ProgUpdate__AP(ap_, static_cast<int32_t>(50 + 50 * (b + 1) / nBins_));
    }
    return kGoOn;
}

bool SiteBinning::save_bin(int64_t b) {
    h_db db = db_.get();
    const DB_SYMB line = binLines_[static_cast<size_t>(b)];
    Bin& bin = bins_[static_cast<size_t>(b)];
    // The line was made in prepare before it was known whether any sample falls into the bin.
    if (bin.fill == 0) return sDelSymb_DB(db, line) == 0;
    const std::string text = "Sort and save binned group " + line_name(line) + " ...";
    ProgName__AP(ap_, text.c_str());
    const auto fill = static_cast<int32_t>(bin.fill);
    std::vector<h_vv> vv(chans_.size(), nullptr);
    for (size_t c = 0; c < chans_.size(); ++c) {
        if (chans_[c].array) continue;
        // Cuts off the spare room left by the growth, which would otherwise be sorted and written
        // as samples.
        SetLn_VV(bin.vv[c], fill);
        vv[c] = bin.vv[c];
    }
    if (bin.va.ok()) SetLn_VA(bin.va, fill);
    odx::ScopedVV index(GS_LONG, 0);
    // Sorts the buffers in place; the entry of the array channel in vv stays null because that
    // channel goes in through bin.va.
    if (!index.ok() || sODXSortLineDB(index, vv.data(), bin.va, static_cast<int32_t>(chans_.size()),
                                      xPos_, yPos_, indexPos_, maskPos_, arrayPos_) != 0)
        return false;
    for (size_t c = 0; c < chans_.size(); ++c)
        if (!write_channel(line, c, bin)) return false;
    if (sAssociateAll_DB(db, line) != 0) return false;
    bin = Bin{};  // the bin's memory goes back before the next one is sorted
    return true;
}

// Writes one channel of a bin; a protected channel is opened for the write and closed again.
bool SiteBinning::write_channel(DB_SYMB line, size_t k, Bin& bin) {
    h_db db = db_.get();
    const BinChannel& ch = chans_[k];
    const int32_t open = 0;
    if (ch.protect && sSetInfoSymb_DB(db, ch.symb, DB_INFO_PROTECT, GS_LONG, &open) != 0)
        return false;
    // Bin lines count their samples from 0 in steps of 1; after sorting, the fiducials of the
    // survey line no longer apply.
    const int16_t rc = ch.array ? sWriteDataVA_DB(db, line, ch.symb, bin.va, 0.0, 1.0)
                                : sWriteData_DB(db, line, ch.symb, bin.vv[k], 0.0, 1.0);
    // The protection is restored even after a failed write, which is why rc is judged last.
    if (ch.protect && sSetInfoSymb_DB(db, ch.symb, DB_INFO_PROTECT, GS_LONG, &ch.protect) != 0)
        return false;
    return rc == 0;
}

// The new bin lines leave the selection; everything is committed at once.
SiteBinning::Step SiteBinning::finish() {
    h_db db = db_.get();
    char pattern[128];
    // The numbers -2, -2 give a name ending in "*", which matches every bin of this S and A.
    vODXBinLineName(pattern, sizeof pattern, S_, A_, -2, -2);
    // Selecting everything first undoes the selection made by select_lines. Bins of other window
    // sizes end up selected too.
    if (sSelectLine_DB(db, "", DB_LINE_SELECT) != 0 ||
        sSelectLine_DB(db, pattern, DB_LINE_DESELECT) != 0)
        return kFailed;
    locks_->ReleaseAll();
    if (sCommit_DB(db) != 0) return kFailed;
    ProgUpdate__AP(ap_, 100);
    return kDone;
}

}  // namespace

ODX_BINGRID ODXBinGrid(double xmin, double ymin, double xmax, double ymax, double S, double A) {
    ODX_BINGRID g{};
    g.size = S;
    // The margin is 1.5 times A on each side, so A = 5 lets a sample count for a neighbouring bin
    // up to 7.5 away.
    g.margin = 1.5 * A;
    // The small addition keeps a minimum just under a grid line through rounding, such as -6e-17
    // for 0, from starting a cell too early. A minimum of 103 with S = 20 gives 100.
    g.x0 = std::floor((xmin + 1e-8) / S) * S;
    g.y0 = std::floor((ymin + 1e-8) / S) * S;
    // Rounds the end up to a grid line, except that less than about 1 percent of S beyond one adds
    // no cell. With S = 20, 187 gives 200 and 200.1 also gives 200; grid_index puts such
    // overhanging samples into the last cell.
    const double x1 = std::floor((xmax + 0.99 * S) / S) * S;
    const double y1 = std::floor((ymax + 0.99 * S) / S) * S;
    // From 100 to 200 with S = 20 there are 5 cells. The factor just above 1 keeps a quotient such
    // as 4.9999999996 from being cut to 4.
    const double nx = std::floor(1.0000001 * (x1 - g.x0) / S);
    const double ny = std::floor(1.0000001 * (y1 - g.y0) / S);
    // At least one cell, even when all samples share one coordinate.
    g.nx = static_cast<int32_t>(std::clamp(nx, 1.0, static_cast<double>(INT32_MAX)));
    g.ny = static_cast<int32_t>(std::clamp(ny, 1.0, static_cast<double>(INT32_MAX)));
    return g;
}

void vODXBinLineName(char* out, int32_t size, double S, double A, int32_t i, int32_t j) {
    if (!out || size < 1) return;
    // Sizes go into the name in whole tenths: S = 20 and A = 7.5 give "SortedLine_200_75_3_1" for
    // bin (3, 1). Sizes that differ by less than a tenth, such as 20 and 20.01, can share the same
    // names.
    const auto s = static_cast<long long>(std::trunc(10 * S));
    const auto a = static_cast<long long>(std::trunc(10 * A));
    if (i >= 0 && j >= 0)
        std::snprintf(out, static_cast<size_t>(size), "SortedLine_%lld_%lld_%d_%d", s, a, i, j);
    else if (i == -2 && j == -2)
        std::snprintf(out, static_cast<size_t>(size), "SortedLine_%lld_%lld_*", s, a);
    else
        std::snprintf(out, static_cast<size_t>(size), "SortedLine_%lld_%lld_", s, a);
}

void vODXAssignBins(const ODX_BINGRID& g, const double* x, const double* y, int32_t n,
                    int32_t* slots) {
    for (int32_t k = 0; k < n; ++k) {
        int32_t* s = slots + static_cast<int64_t>(k) * ODX_BIN_SLOTS;
        // Slots left unused keep this value, which the readers recognise by its being negative.
        s[0] = s[1] = s[2] = s[3] = ODX_BIN_NONE;
        const double dx = x[k] - g.x0, dy = y[k] - g.y0;
        const int32_t i = grid_index(dx, g.size, g.nx), j = grid_index(dy, g.size, g.ny);
        // The cells reached by going one margin to either side. Where that is the sample's own
        // cell, there is no neighbour to serve on that side.
        const int32_t im = grid_index(dx - g.margin, g.size, g.nx),
                      ip = grid_index(dx + g.margin, g.size, g.nx);
        const int32_t jm = grid_index(dy - g.margin, g.size, g.ny),
                      jp = grid_index(dy + g.margin, g.size, g.ny);
        int32_t used = 0;
        // The sample's own cell goes in first, so it cannot be crowded out by neighbours.
        add_slot(s, used, g.ny, i, j);
        if (jm != j)
            add_slot(s, used, g.ny, i, jm);
        else if (jp != j)
            add_slot(s, used, g.ny, i, jp);
        // With size 20, margin 7.5 and ny = 5, a sample at offset (18, 38) lies in cell (0, 1) and
        // reaches column 1 and row 2. Its slots become 1, 2, 6 and 7; the repeated cell (1, 1) is
        // dropped by add_slot.
        for (int32_t side : {im, ip}) {
            if (side == i) continue;
            add_slot(s, used, g.ny, side, jm);
            add_slot(s, used, g.ny, side, j);
            add_slot(s, used, g.ny, side, jp);
        }
    }
}

void vODXCountBins(const int32_t* slots, int64_t nSlots, int64_t nBins, int32_t* counts) {
    // Adds to what is already in counts, so the caller must hand them over as zeros.
    for (int64_t s = 0; s < nSlots; ++s)
        if (slots[s] >= 0 && slots[s] < nBins) ++counts[slots[s]];
}

int64_t lODXBinGrowth(int64_t length, int64_t need) {
    // Grows by a third beyond the need, also when the length just equals it: 100 and 100 give 133.
    // Rounding down still leaves at least the need, as 1 gives 1.
    return length <= need ? 4 * need / 3 : length;
}

int16_t sODXSortLineDB(h_vv index, h_vv* chans, h_va array, int32_t nChans, int32_t xPos,
                       int32_t yPos, int32_t indexPos, int32_t maskPos, int32_t arrayPos) {
    STACK_FRAME("sODXSortLineDB", kModule);
    (void)indexPos;
    if (!index || !chans || xPos < 0 || yPos < 0 || xPos >= nChans || yPos >= nChans ||
        !chans[xPos] || !chans[yPos])
        return 1;
    // The order rests on the interpolated positions, so samples without a measured X or Y still
    // sort next to their neighbours.
    if (sSortIndex2_VV(chans[xPos], chans[yPos], index, VV_SORT_ASCENDING, VV_SORT_ASCENDING) != 0)
        return 1;
    const int32_t n = Len_VV(index);
    for (int32_t k = 0; k < nChans; ++k) {
        if (k == arrayPos || !chans[k]) continue;
        // A channel without values is only brought to the common length; one with values is put
        // into the order found.
        if (Len_VV(chans[k]) == 0)
            SetLn_VV(chans[k], n);
        else if (sIndexOrder_VV(index, chans[k]) != 0)
            return 1;
    }
    if (arrayPos >= 0 && array) {
        if (lLen_VA(array) == 0)
            SetLn_VA(array, n);
        else if (sIndexOrder_VA(index, array) != 0)
            return 1;
    }
    // Must follow the reordering, when mask and positions are in the same order again. It turns
    // interpolated X and Y back into dummies.
    if (maskPos >= 0 && maskPos < nChans && chans[maskPos] &&
        (sMask_VV(chans[xPos], chans[maskPos]) != 0 || sMask_VV(chans[yPos], chans[maskPos]) != 0))
        return 1;
    return 0;
}

int16_t sODXBinSite_DB(h_vxx vxx, const char* site, double S, double A) {
    STACK_FRAME(kName, kModule);
    h_ap ap = hGethAP_VXX(vxx);
    if (!ap) return 1;
    SiteBinning binning(vxx, ap, site, S, A);
    return binning.run();
}
