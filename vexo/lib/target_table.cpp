/*
 * Reads and writes whole channels on one group line of a database through the host's C calls. The
 * constructor opens the database and fixes the line handle and the row count; numbers() and
 * texts() then return vectors of exactly that length, however long the stored series is. Channel
 * access follows one path: look the channel up, lock it, transfer through a temporary host vector,
 * unlock it. Written values wait for commit(), which the destructor does not call. A failed
 * transfer becomes an exception whose text errors() collects from the application's error list.
 */
#include "vexo/lib/target_table.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace vexo::targets {
namespace {

// Ties a host vector to unique_ptr, so that it is released even when a method throws halfway.
struct VvDeleter {
    void operator()(vexo_vv_* v) const { Destr_VV(v); }
};
using Vec = std::unique_ptr<vexo_vv_, VvDeleter>;

// The vector starts with length 0 and the readers ask Len_VV for its length after the transfer. A
// negative type stands for text of that many bytes.
Vec make_vec(int32_t type) {
    Vec v(hCreat_VV(type, 0));
    if (!v) throw std::runtime_error("out of memory for a vector");
    return v;
}

constexpr int32_t kTextBytes = 1024;  // the widest text channel of a target database

}  // namespace

TargetTable::TargetTable(h_ap ap, const std::string& file, const std::string& group, bool write,
                         const std::string& user, const std::string& password)
    : ap_(ap), file_(file), keep_(sNumErrors_AP(ap)) {
    db_ = hOpen_DB(ap, file.c_str(), user.c_str(), password.c_str(),
                   write ? DB_OPEN_READWRITE : DB_OPEN_READONLY);
    if (!db_) throw std::runtime_error(errors());
    line_ = hFindSymb_DB(db_, group.c_str(), DB_SYMB_LINE);
    const DB_SYMB x = hGetXYZChan_DB(db_, 0);
    if (line_ == NULLSYMB || x == NULLSYMB) {
        // A constructor that throws gets no destructor call, so the database has to be closed
        // here.
        Destr_DB(db_);
        throw std::runtime_error(file + ": " +
                                 (line_ == NULLSYMB
                                      ? "there is no target group line " + group
                                      : std::string("there is no current X channel")) +
                                 " (is it a target database?)");
    }
    // A negative length counts as no rows; cast to size_t in the readers it would ask for an
    // enormous vector.
    rows_ = std::max(0, lGetLength_DB(db_, line_, x));
}

TargetTable::~TargetTable() {
    // This also releases a lock still held by a read or write that threw before its own unlock.
    sUnLockAllSymb_DB(db_);
    Destr_DB(db_);
}

std::string TargetTable::errors() const {
    std::string text;
    char b[1024];
    // Errors listed before the table was opened are skipped: with keep_ at 3 and five errors now,
    // those at indices 3 and 4 are joined with "; ".
    for (int16_t i = keep_; i < sNumErrors_AP(ap_); ++i)
        if (sGetErrorText_AP(ap_, i, b, sizeof b) == 0)
            text += (text.empty() ? "" : "; ") + std::string(b);
    return text.empty() ? file_ + ": the database call failed" : text;
}

bool TargetTable::has(const std::string& channel) const {
    return hFindSymb_DB(db_, channel.c_str(), DB_SYMB_CHAN) != NULLSYMB;
}

int32_t TargetTable::find(const std::string& channel) const {
    const DB_SYMB c = hFindSymb_DB(db_, channel.c_str(), DB_SYMB_CHAN);
    if (c == NULLSYMB) throw std::runtime_error(file_ + ": there is no channel " + channel);
    return c;
}

std::string TargetTable::setting(const std::string& key) const {
    char value[1024] = "";
    // Any failure gives "", so a caller cannot tell an absent key from an empty value.
    if (sGetRegSymbSetting_DB(db_, NULLSYMB, key.c_str(), value, sizeof value) != 0) return "";
    return value;
}

std::vector<double> TargetTable::numbers(const std::string& channel) const {
    const DB_SYMB c = find(channel);
    if (sChanType_DB(db_, c) < 0)
        throw std::runtime_error(file_ + ": channel " + channel + " holds text, not numbers");
    Vec v = make_vec(GS_DOUBLE);
    // The order of the || matters: the read runs only once the lock is held. A nonzero result from
    // either call means failure.
    if (sLockSymb_DB(db_, c, DB_LOCK_READONLY, DB_WAIT_INFINITY) ||
        sReadData_DB(db_, line_, c, v.get(), nullptr, nullptr))
        throw std::runtime_error(file_ + ": channel " + channel + " cannot be read: " + errors());
    sUnLockSymb_DB(db_, c);
    // Filling with NaN first covers the rows that a shorter series does not reach.
    std::vector<double> out(static_cast<size_t>(rows_), NAN);
    for (int32_t i = 0; i < rows_ && i < Len_VV(v.get()); ++i) {
        const double d = dGetE_VV(v.get(), i);
        if (d != GS_R8DM && std::isfinite(d)) out[static_cast<size_t>(i)] = d;
    }
    return out;
}

std::vector<std::string> TargetTable::texts(const std::string& channel) const {
    const DB_SYMB c = find(channel);
    Vec v = make_vec(-kTextBytes);
    if (sLockSymb_DB(db_, c, DB_LOCK_READONLY, DB_WAIT_INFINITY) ||
        sReadData_DB(db_, line_, c, v.get(), nullptr, nullptr))
        throw std::runtime_error(file_ + ": channel " + channel + " cannot be read: " + errors());
    sUnLockSymb_DB(db_, c);
    std::vector<std::string> out(static_cast<size_t>(rows_));
    // One byte more than the widest text leaves room for the terminating zero.
    std::vector<char> text(kTextBytes + 1, '\0');
    for (int32_t i = 0; i < rows_ && i < Len_VV(v.get()); ++i) {
        GetE_VV(v.get(), i, text.data());
        out[static_cast<size_t>(i)] = std::string(text.data()) == GS_DUMMY_TEXT ? "" : text.data();
    }
    return out;
}

void TargetTable::write_numbers(const std::string& channel, const std::vector<double>& values,
                                const std::string& units, int32_t decimals) {
    // A missing channel is no error here, so this looks it up directly instead of through find(),
    // which would throw.
    DB_SYMB c = hFindSymb_DB(db_, channel.c_str(), DB_SYMB_CHAN);
    if (c == NULLSYMB) {
        // Units and decimals apply only to a channel created here; an existing one keeps its own.
        c = hNewSymbEx_DB(db_, channel.c_str(), DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE, 1, decimals);
        if (c == NULLSYMB ||
            (!units.empty() && sSetRegSymbSetting_DB(db_, c, "UNITS", units.c_str())))
            throw std::runtime_error(file_ + ": channel " + channel +
                                     " cannot be created: " + errors());
    } else if (sChanType_DB(db_, c) != GS_DOUBLE && sChanType_DB(db_, c) != GS_FLOAT) {
        throw std::runtime_error(file_ + ": channel " + channel +
                                 " exists and does not hold floating-point numbers");
    }
    Vec v(hCreat_VV(GS_DOUBLE, static_cast<int32_t>(values.size())));
    if (!v) throw std::runtime_error("out of memory for a vector");
    // Infinities become the dummy as well as NaN, which matches numbers(), where both come back as
    // NaN.
    for (size_t i = 0; i < values.size(); ++i)
        SetDE_VV(v.get(), static_cast<int32_t>(i), std::isfinite(values[i]) ? values[i] : GS_R8DM);
    // The lock comes first, then the data, then the link between line and channel; the first
    // failure stops the chain.
    if (sLockSymb_DB(db_, c, DB_LOCK_READWRITE, DB_WAIT_INFINITY) ||
        sWriteData_DB(db_, line_, c, v.get(), 0.0, 1.0) || sAssociate_DB(db_, line_, c))
        throw std::runtime_error(file_ + ": channel " + channel +
                                 " cannot be written: " + errors());
    sUnLockSymb_DB(db_, c);
}

void TargetTable::commit() {
    if (sCommit_DB(db_))
        throw std::runtime_error(file_ + ": the changes cannot be committed: " + errors());
}

}  // namespace vexo::targets
