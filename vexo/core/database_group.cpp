// Group commits of a database handle (host/db.h sSetGroupCommit_DB): the commits of a run of many
// small units of work (a batch writing one target after another) kept in the open transaction and
// written to the file together, at most every few hundred milliseconds, instead of one durable
// write for each.
//
// A kept commit is the SQL savepoint "vexo_group_commit", marked at the commit: the work before it
// is kept, a discard rolls back to it, the next kept commit releases it and marks it again. A
// commit once the interval has passed, a change of the interval and the closing of the handle
// write the file (COMMIT), without the work done since the last commit.
#include "host/ap.h"
#include "host/db.h"
#include "vexo/core/database.h"

#include <exception>
#include <string>

namespace vexo::db {
namespace {

constexpr const char* kMark = "SAVEPOINT vexo_group_commit";
constexpr const char* kRelease = "RELEASE vexo_group_commit";
constexpr const char* kBack = "ROLLBACK TO vexo_group_commit";

}  // namespace

bool Database::group_commit(const char* function) {
    const auto now = std::chrono::steady_clock::now();
    if (transaction_lost()) return false;  // the commit reports what an earlier failure undid
    if (now - group_written_ >= std::chrono::milliseconds(group_ms_)) return false;
    // A commit ends every savepoint: releasing the oldest one open releases those after it.
    bool ok = true;
    if (group_open_)
        ok = exec(kRelease);
    else if (!savepoints_.empty())
        ok = exec(("RELEASE \"" + savepoints_.front().first + "\"").c_str());
    savepoints_.clear();
    if (ok && exec(kMark)) {
        group_open_ = true;
        return true;
    }
    group_open_ = false;
    (void)function;
    return false;  // the transaction is written whole instead
}

bool Database::group_discard(const char* function) {
    savepoints_.clear();
    bool ok = exec(kBack);
    if (!load_symbols()) ok = false;
    forget_deleted_locks();
    if (!ok) fail(function, "Discarding changes of " + file_, last_error());
    return ok;
}

void Database::group_close() {
    if (!group_open_ || !in_txn_ || transaction_lost()) return;
    // The work since the last commit is not kept; what was committed is written.
    if (exec(kBack) && exec("COMMIT")) in_txn_ = false;
    group_open_ = false;
}

bool Database::drop_kept(const char* function) {
    group_open_ = false;  // the discard below rolls the whole transaction back
    return discard(function);
}

bool Database::set_group_commit(const char* function, int32_t ms) {
    if (ms < 0)
        return error(function, "Setting group commits of " + file_,
                     "the interval " + std::to_string(ms) + " ms is negative");
    group_ms_ = 0;  // the commit below writes the file
    if (!commit(function)) return false;
    group_ms_ = ms;
    group_written_ = std::chrono::steady_clock::now();
    return true;
}

}  // namespace vexo::db

int16_t sDropKeptCommits_DB(h_db db) {
    if (!db) return 1;
    try {
        return vexo::db::database_of(db)->drop_kept("sDropKeptCommits_DB") ? 0 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

int16_t sSetGroupCommit_DB(h_db db, int32_t interval_ms) {
    if (!db) return 1;
    vexo::db::Database& d = *vexo::db::database_of(db);
    try {
        return d.set_group_commit("sSetGroupCommit_DB", interval_ms) ? 0 : 1;
    } catch (const std::exception& e) {
        return d.fail("sSetGroupCommit_DB", "Setting group commits of " + d.file(), e.what());
    }
}
