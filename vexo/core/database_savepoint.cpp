// Savepoints of a database handle's transaction (host/db.h): SQLite's SAVEPOINT, RELEASE and
// ROLLBACK TO, with the handle's symbol table and locks kept in step after a rollback.
#include "host/ap.h"
#include "host/db.h"
#include "vexo/core/database.h"

#include <exception>
#include <string>

namespace vexo::db {
namespace {

// A savepoint name is an identifier, so that it can stand in SQL text (SQLite does not bind
// names); it is quoted there all the same.
bool valid_savepoint_name(const std::string& name) {
    if (name.empty() || name.size() > 63) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && (i == 0 || c < '0' || c > '9')) return false;
    }
    return true;
}

}  // namespace

void Database::forget_deleted_locks() {
    for (auto it = locks_.begin(); it != locks_.end();) {
        if (!symbols_.count(it->first)) {
            unlock_symbol(key_, it->first, this);
            it = locks_.erase(it);
        } else {
            ++it;
        }
    }
}

bool Database::savepoint(const char* function, const std::string& name) {
    const std::string what = "Marking the savepoint \"" + name + "\" in " + file_;
    if (!valid_savepoint_name(name))
        return error(function, what, "the name is not 1 to 63 letters, digits or \"_\"");
    const bool begins = !in_txn_;
    if (!begin_write(function)) return false;
    if (!exec(("SAVEPOINT \"" + name + "\"").c_str())) {
        const std::string why = last_error();
        if (begins) discard(function);  // nothing was changed: end the transaction it began
        return error(function, what, why);
    }
    savepoints_.emplace_back(lower_ascii(name), begins);
    return true;
}

// The open savepoint `name` (the latest of that name, as SQLite takes it); npos when none.
size_t Database::find_savepoint(const std::string& name) const {
    const std::string key = lower_ascii(name);
    for (size_t i = savepoints_.size(); i-- > 0;)
        if (savepoints_[i].first == key) return i;
    return std::string::npos;
}

bool Database::release_savepoint(const char* function, const std::string& name) {
    const std::string what = "Releasing the savepoint \"" + name + "\" in " + file_;
    const size_t at = valid_savepoint_name(name) ? find_savepoint(name) : std::string::npos;
    if (at == std::string::npos) return error(function, what, "no such savepoint is open");
    if (!exec(("RELEASE \"" + name + "\"").c_str())) return error(function, what, last_error());
    // The changes stay in the transaction, which stays open even when the savepoint began it.
    savepoints_.resize(at);
    return true;
}

bool Database::rollback_savepoint(const char* function, const std::string& name) {
    const std::string what = "Rolling back to the savepoint \"" + name + "\" in " + file_;
    const size_t at = valid_savepoint_name(name) ? find_savepoint(name) : std::string::npos;
    if (at == std::string::npos) return error(function, what, "no such savepoint is open");
    // A savepoint that began the transaction marks an empty one: end it all, so that the handle
    // holds no write lock on the file.
    if (savepoints_[at].second) return discard(function);
    const std::string quoted = "\"" + name + "\"";
    // ROLLBACK TO keeps the savepoint; RELEASE then ends it (the transaction stays open).
    bool ok = exec(("ROLLBACK TO " + quoted).c_str()) && exec(("RELEASE " + quoted).c_str());
    const std::string why = ok ? std::string() : last_error();
    savepoints_.resize(at);
    if (!load_symbols()) ok = false;
    forget_deleted_locks();
    if (!ok) return error(function, what, why.empty() ? last_error() : why);
    return true;
}

}  // namespace vexo::db

namespace {

using vexo::db::Database;

// Runs `body` on the handle's database, every exception turned into a registered failure.
template <typename F>
int16_t with_database(h_db db, const char* function, F&& body) {
    if (!db) return 1;
    Database& d = *vexo::db::database_of(db);
    try {
        return body(d) ? 0 : 1;
    } catch (const std::exception& e) {
        return d.fail(function, "Savepoints of " + d.file(), e.what());
    }
}

const char* str(const char* s) { return s ? s : ""; }

}  // namespace

int16_t sSavepoint_DB(h_db db, const char* name) {
    return with_database(db, "sSavepoint_DB",
                         [&](Database& d) { return d.savepoint("sSavepoint_DB", str(name)); });
}

int16_t sReleaseSavepoint_DB(h_db db, const char* name) {
    return with_database(db, "sReleaseSavepoint_DB", [&](Database& d) {
        return d.release_savepoint("sReleaseSavepoint_DB", str(name));
    });
}

int16_t sRollbackSavepoint_DB(h_db db, const char* name) {
    return with_database(db, "sRollbackSavepoint_DB", [&](Database& d) {
        return d.rollback_savepoint("sRollbackSavepoint_DB", str(name));
    });
}
