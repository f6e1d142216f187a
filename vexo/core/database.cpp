// Databases: files, transactions, symbols, selection, locks, registries, comments and blobs.
// Series are in series.cpp, the C boundary in database_api.cpp.
#include "vexo/core/database.h"

#include "host/ap.h"
#include "vexo/core/access.h"
#include "vexo/core/database_files.h"
#include "vexo/core/element.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vexo::db {

namespace {

// Stores a database in one SQLite file and mirrors its symbol table in memory, in symbols_,
// by_name_ and by_kind_. A new file is built under a temporary name and linked into place; an
// existing one is opened, recognised, checked against its owner and password, and only then has
// its symbols loaded. Changes start with begin_write, which opens a single transaction that lasts
// until commit or discard, and a failed commit or a discard reloads the mirror from the file.
// Lookups trust the mirror and reload it when SQLite reports a commit by another connection.
// Symbol locks are keyed by the file's identity, and while a handle that is not writing holds one,
// its reads share a snapshot.
constexpr const char* kFormat = "vexo-db";
constexpr int kBusyMs = 5000;  // how long a handle waits for another program's lock
// Written to meta by create and compared for equality by open_file, so raising it makes files of
// the earlier number unreadable unless open_file learns to accept them.
constexpr int kVersion = 1;

// Lines and channels share the symb table, so one name cannot serve both, whatever the case of its
// ASCII letters. AUTOINCREMENT keeps the id of a deleted symbol from being given out again. A line
// and channel pair has at most one series. Rows of reg with symb 0 hold the settings of the
// database itself; symbol ids start at 1, so the two do not meet.
const char* const kSchema = R"SQL(
CREATE TABLE meta(key TEXT PRIMARY KEY, value);
CREATE TABLE symb(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    kind INTEGER NOT NULL,
    etype INTEGER NOT NULL,
    width INTEGER NOT NULL DEFAULT 1,
    category INTEGER NOT NULL DEFAULT 0,
    protect INTEGER NOT NULL DEFAULT 0,
    decimals INTEGER NOT NULL DEFAULT 0,
    disp_width INTEGER NOT NULL DEFAULT 0,
    class TEXT NOT NULL DEFAULT '',
    selected INTEGER NOT NULL DEFAULT 1);
CREATE TABLE series(
    id INTEGER PRIMARY KEY,
    line INTEGER NOT NULL,
    chan INTEGER NOT NULL,
    count INTEGER NOT NULL,
    fid_start REAL NOT NULL,
    fid_incr REAL NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(line, chan));
CREATE INDEX series_chan ON series(chan);
CREATE TABLE reg(symb INTEGER NOT NULL, key TEXT NOT NULL COLLATE NOCASE, value TEXT NOT NULL,
                 PRIMARY KEY(symb, key)) WITHOUT ROWID;
CREATE TABLE assoc(line INTEGER NOT NULL, chan INTEGER NOT NULL, PRIMARY KEY(line, chan)) WITHOUT ROWID;
CREATE TABLE comment(id INTEGER PRIMARY KEY, time TEXT NOT NULL, indent INTEGER NOT NULL,
                     text TEXT NOT NULL, value TEXT NOT NULL);
CREATE TABLE blob(name TEXT PRIMARY KEY COLLATE NOCASE, data BLOB NOT NULL);
)SQL";

// Settings every connection gets: the file's own checks against damage, no code from the schema,
// full durability of commits.
// The largest page size whose savepoint journal is kept in memory, in bytes.
constexpr int64_t kMemoryJournalPage = 4096;

bool configure(sqlite3* s, int cache_mb) {
    int on = 1;
    sqlite3_db_config(s, SQLITE_DBCONFIG_DEFENSIVE, 1, &on);
    sqlite3_db_config(s, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &on);
    sqlite3_extended_result_codes(s, 1);
    sqlite3_busy_timeout(s, kBusyMs);
    // A negative cache_size is a size in KiB instead of a number of pages, so 16 MB becomes -16384
    // whatever the page size of the file. A size of 0 or less falls back to 16 MB.
    std::string pragmas = "PRAGMA cell_size_check=ON; PRAGMA synchronous=FULL; PRAGMA cache_size=-" +
                          std::to_string(static_cast<int64_t>(cache_mb > 0 ? cache_mb : 16) * 1024) + ";";
    return sqlite3_exec(s, pragmas.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite takes only powers of two up to 65536 as page sizes. The request is rounded up from a
// floor of 4096: 0 gives 4096, 5000 gives 8192 and 100000 gives 65536.
int32_t round_page_size(int32_t requested) {
    int32_t p = 4096;
    while (p < requested && p < 65536) p *= 2;
    return p;
}

std::string local_time_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own tm; localtime would share one static result between
    // threads.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return buf;
}

// How a handle opens its file (files are in WAL mode, so that readers see one state of the file
// while a writer commits). A writer opens it read-write. A reader that may write the file and its
// folder opens it read-write too: SQLite keeps the -wal and -shm files while the file is open and
// removes them when the last connection closes (they carry the file's permissions). A reader that
// may not write creates no file: it reads the -wal and -shm files of the programs that have the
// file open, never making a -shm of its own (readonly_shm), and when there is no -wal file, so
// that the main file holds every commit, it reads the file immutable. On read-only media nothing
// can change the file, so it is read immutable unless a -wal file there holds commits. A file in
// rollback-journal mode (made by another tool) is read as it is: reading creates no file.
struct OpenPlan {
    // A plain path, or a file: URI when flags holds SQLITE_OPEN_URI. The two must change together,
    // or SQLite would take the URI for a file name.
    std::string name;
    int flags = SQLITE_OPEN_READWRITE;
};

// Fills `plan`, or returns false with `reason` set. `reason` must be empty on entry, since any
// text found in it after the checks counts as a refusal.
bool plan_open(const std::string& file, bool writable, OpenPlan& plan, std::string& reason) {
    const FileAccess a = file_access(file);
    plan.name = file;
    if (writable && a.read_only_media)
        reason = "it lies on read-only media";
    else if (writable && !a.may_write)
        reason =
            "this user may not write it or create files in its folder (a change keeps its log "
            "beside the file)";
    else if (a.read_only_media && a.hot_journal)
        reason = "it holds an unfinished transaction (" + file +
                 "-journal) and lies on read-only media; copy both files to writable storage to "
                 "open it";
    else if (!writable && !a.may_write && a.wal_file && !a.shm_exists)
        reason =
            "its -wal file holds commits that are not yet in the main file, and they cannot be "
            "read without a -shm file, which this user may not create; open it once where it "
            "may be written";
    if (!reason.empty()) return false;
    // The default flags, read-write without CREATE, stay in force here, so a file that vanishes in
    // the meantime is an error and not a new empty database.
    if (writable || a.may_write) return true;
    plan.flags = SQLITE_OPEN_READONLY;
    // Without a WAL header the file is in rollback-journal mode and a plain read-only open is
    // enough. Read-only media still go on to the URI.
    if (!a.wal_header && !a.read_only_media) return true;
    plan.flags |= SQLITE_OPEN_URI;
    // An immutable open skips locking and change detection and ignores the -wal file. That is why
    // commits waiting in a -wal file without a -shm file were refused above: reading on would
    // silently leave them out.
    plan.name = sqlite_uri(file, a.wal_exists && a.shm_exists ? "readonly_shm=1" : "immutable=1");
    return true;
}

// Why a read of a just-opened file failed, in the user's terms.
std::string unreadable_reason(sqlite3* s, const std::string& file) {
    // configure turned extended result codes on, and their low byte is the basic code.
    // SQLITE_READONLY_ROLLBACK, 776, becomes 8, which is SQLITE_READONLY.
    int rc = sqlite3_extended_errcode(s) & 0xff;
    if (rc == SQLITE_READONLY && file_access(file).hot_journal)
        return "it holds an unfinished transaction of a program that was stopped (" + file +
               "-journal); it can be read again once a user who may write the file and its folder "
               "has opened it";
    if (rc == SQLITE_CANTOPEN)
        return "its -wal and -shm files went away while it was opened (a writer closed it); open "
               "it "
               "again";
    if (rc == SQLITE_BUSY) return "it is being written by another program (still locked after 5 s)";
    return "it is not a readable database (" + std::string(sqlite3_errmsg(s)) + ")";
}

}  // namespace

// Folds only A to Z, whatever the locale. SQLite's NOCASE does the same, so the keys of by_name_
// agree with the UNIQUE rule on symb.name.
std::string lower_ascii(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The limit counts bytes, not characters, so a name with accented UTF-8 letters reaches it sooner.
// The characters "*" and "?" are refused because select reads them as wildcards.
bool valid_name(const std::string& name, std::string& why) {
    if (name.empty()) {
        why = "the name is empty";
        return false;
    }
    if (name.size() > 63) {
        why = "the name \"" + name + "\" is longer than 63 bytes";
        return false;
    }
    // The bytes are taken as unsigned so that those from 0x80 up pass. As signed char they would
    // be negative, fall below 0x20 and count as control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '*' || c == '?') {
            why = "the name \"" + name + "\" contains a control character, \"*\" or \"?\"";
            return false;
        }
    }
    return true;
}

// --- Create and open -----------------------------------------------------------------------------

bool Database::create(const std::string& file, int32_t lines, int32_t channels, int32_t blobs,
                      int32_t users, int32_t cache_mb, const std::string& owner,
                      const std::string& password, int32_t page_size, std::string& reason) {
    struct stat st{};
    if (file.empty()) {
        reason = "the file name is empty";
        return false;
    }
    // lstat does not follow links, so a symbolic link whose target is gone also counts as an
    // existing file.
    if (::lstat(file.c_str(), &st) == 0) {
        reason = "the file exists already";
        return false;
    }
    // The folder part of the path: "a.db" gives ".", "/a.db" gives "/" and "/d/a.db" gives "/d".
    const size_t slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : file.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        reason = "its folder " + folder + " does not exist";
        return false;
    }
    // Adding a name to a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        reason = "its folder " + folder + " cannot be written by this user";
        return false;
    }
    if (owner.empty()) {
        reason = "no owner is given";
        return false;
    }
    // Made before any file is touched, so a failure here leaves nothing to clean up.
    std::string record = make_password_record(password);
    if (record.empty()) {
        reason = "no random salt could be made for the password";
        return false;
    }
    // Build the file under a temporary name beside the target, then link it into place so that
    // an existing file is never replaced and no half-made database is ever seen under its name.
    remove_stale_temporaries(file, "new");
    std::string tmp = temporary_name(file, "new");
    sqlite3* s = nullptr;
    bool ok = sqlite3_open_v2(tmp.c_str(), &s, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
              SQLITE_OK;
    // Adds one row to meta within the transaction opened below. The keys are literals and can be
    // bound without a copy; the values may be temporaries, so SQLite copies them.
    auto meta = [&](const char* key, const std::string& value) {
        sqlite3_stmt* st2 = nullptr;
        bool good = sqlite3_prepare_v2(s, "INSERT INTO meta(key, value) VALUES(?, ?)", -1, &st2, nullptr) ==
                    SQLITE_OK;
        if (good) {
            sqlite3_bind_text(st2, 1, key, -1, SQLITE_STATIC);
            sqlite3_bind_text(st2, 2, value.c_str(), -1, SQLITE_TRANSIENT);
            good = sqlite3_step(st2) == SQLITE_DONE;
        }
        sqlite3_finalize(st2);
        return good;
    };
    if (ok) {
        configure(s, cache_mb);
        // The order matters: page size and auto-vacuum mode must be settled before the first table
        // exists, and the page size cannot be changed once the file is in WAL mode.
        std::string pre = "PRAGMA page_size=" + std::to_string(round_page_size(page_size)) +
                          "; PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL;";
        // The transaction begun here also takes in the meta rows and the first symbol, and is
        // committed together with that symbol.
        ok = sqlite3_exec(s, pre.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_exec(s, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_exec(s, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Each step runs only if the ones before it succeeded. Capacities are stored as at least 1,
    // and a new database starts with one line, L0.
    ok = ok && meta("format", kFormat) && meta("version", std::to_string(kVersion)) &&
         meta("owner", owner) && meta("access", record) &&
         meta("cap_lines", std::to_string(std::max(lines, 1))) &&
         meta("cap_channels", std::to_string(std::max(channels, 1))) &&
         meta("cap_blobs", std::to_string(std::max(blobs, 1))) &&
         meta("cap_users", std::to_string(std::max(users, 1))) &&
         meta("cache_mb", std::to_string(cache_mb > 0 ? cache_mb : 16)) &&
         sqlite3_exec(s, "INSERT INTO symb(name, kind, etype) VALUES('L0', 1, 0); COMMIT;", nullptr,
                      nullptr, nullptr) == SQLITE_OK;
    // The message belongs to the connection and must be read before it is closed. A failed open
    // usually still returns a connection, which has to be closed as well; it is null only when
    // memory ran out.
    if (!ok) reason = s ? sqlite3_errmsg(s) : "out of memory";
    // Closing the last connection moves the log into the main file. This has to come before the
    // link, which gives the final name to the main file alone.
    if (s && sqlite3_close(s) != SQLITE_OK) ok = false;
    if (ok && !fully_written(tmp)) {
        ok = false;
        reason = "its log could not be written into the file (a write or sync failed)";
    }
    // Logs left under the name by a database deleted by hand belong to no file any more: SQLite
    // would replay their commits into the new one. No file of that name exists, so no one can
    // still be writing them.
    if (ok && ::lstat(file.c_str(), &st) != 0)
        for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((file + suffix).c_str());
    // link fails with EEXIST if another program made the file since the check at the start, where
    // rename would replace it. Afterwards both names stand for the same file.
    if (ok && ::link(tmp.c_str(), file.c_str()) != 0) {
        ok = false;
        reason = errno == EEXIST ? "the file exists already" : std::strerror(errno);
    }
    // Runs on success and failure alike. After a successful link it takes away only the temporary
    // name, and the content lives on under the final one.
    remove_database_files(tmp);
    return ok;
}

// The file opened and recognised as a database of this system (format and version), its
// access not checked yet; null with `reason` set.
std::unique_ptr<Database> Database::open_file(h_ap ap, const std::string& file, bool writable,
                                              std::string& reason) {
    struct stat st{};
    // stat follows links, so a link to a database opens its target and key_ below identifies that
    // target.
    if (file.empty() || ::stat(file.c_str(), &st) != 0) {
        reason = "the file does not exist";
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "it is not a regular file";
        return nullptr;
    }
    // Held by unique_ptr from the start, so each early return runs the destructor, which closes
    // the connection even after a failed open.
    std::unique_ptr<Database> d(new Database());
    d->ap_ = ap;
    d->file_ = file;
    d->writable_ = writable;
    // Device and inode name the file itself, however its path is spelled. Locks are kept under
    // this key, and open_reader uses it to notice that another file has taken the path.
    d->key_ = FileKey{st.st_dev, st.st_ino};
    OpenPlan plan;
    if (!plan_open(file, writable, plan, reason)) return nullptr;
    if (sqlite3_open_v2(plan.name.c_str(), &d->sql_, plan.flags, nullptr) != SQLITE_OK) {
        reason = d->sql_ ? sqlite3_errmsg(d->sql_) : "out of memory";
        return nullptr;
    }
    // A provisional cache size; the stored one can be read only after the file has proved to be a
    // database.
    configure(d->sql_, 16);
    // Opening reads nothing from the file, so this first query is where a foreign file, a lock or
    // a missing -wal file shows. A missing value means the read failed or the row is absent; a
    // different value means a database of another kind.
    auto format = d->meta("format");
    if (!format || *format != kFormat) {
        reason = format ? "it is not a database of this system" : unreadable_reason(d->sql_, file);
        return nullptr;
    }
    auto version = d->meta("version");
    // atoi gives 0 for text that is not a number, so a garbled version is refused like an unknown
    // one.
    if (!version || std::atoi(version->c_str()) != kVersion) {
        reason = "its format version " + version.value_or("?") + " is not supported";
        return nullptr;
    }
    return d;
}

// The cache size, the symbol table and the names of an opened file; false with `reason` set.
bool Database::finish_open(std::string& reason) {
    // A missing row leaves the provisional cache in place, and a value that is not a number
    // becomes 0, which configure turns into 16 MB.
    if (auto mb = meta("cache_mb")) configure(sql_, std::atoi(mb->c_str()));
    // What a savepoint keeps to go back to (each page it changes, once) is kept in memory for
    // files of small pages: a writer with a group commit or a savepoint open would otherwise
    // write every page it changes to a temporary file as well. SQLite keeps it in 1 KiB pieces,
    // so larger pages stay in the file, where they cost one write each.
    int64_t page = 0;
    if (Stmt p = sql("PRAGMA page_size"); p && p.step() == SQLITE_ROW) page = p.int64(0);
    if (writable_ && page > 0 && page <= kMemoryJournalPage) exec("PRAGMA temp_store=MEMORY");
    std::string damage;
    // `damage` is filled only when a row was read and found unsound. When it stays empty, the
    // query itself failed and SQLite's own message is given.
    if (!load_symbols(&damage)) {
        reason = damage.empty() ? "its symbol table cannot be read (" + last_error() + ")"
                                : "its symbol table is damaged: " + damage;
        return false;
    }
    // Three forms of the name: for "/d/site.db" they are "/d/site.db", "site.db" and "site". Only
    // the last extension is dropped, and a name that merely starts with a dot, such as ".db", is
    // kept whole.
    name_mode[0] = file_;
    size_t slash = file_.find_last_of('/');
    name_mode[1] = slash == std::string::npos ? file_ : file_.substr(slash + 1);
    size_t dot = name_mode[1].find_last_of('.');
    name_mode[2] = dot == std::string::npos || dot == 0 ? name_mode[1] : name_mode[1].substr(0, dot);
    return true;
}

std::unique_ptr<Database> Database::open(h_ap ap, const std::string& file, const std::string& user,
                                         const std::string& password, bool writable,
                                         std::string& reason) {
    std::unique_ptr<Database> d = open_file(ap, file, writable, reason);
    if (!d) return nullptr;
    auto owner = d->meta("owner");
    auto access = d->meta("access");
    std::string damage;
    // A missing access record is treated like a damaged one, so a file without it cannot be opened
    // through here.
    Access granted = access ? check_password(*access, password, damage) : Access::Damaged;
    if (!owner || granted == Access::Damaged) {
        reason = "its access record is damaged: " +
                 (damage.empty() ? std::string("it is missing") : damage);
        return nullptr;
    }
    // A wrong user and a wrong password give the same message, so the answer does not tell which
    // of the two was wrong. The symbols are loaded only after this check.
    if (!data::iequals(*owner, user) || granted != Access::Granted) {
        reason = "the user or password is not accepted";
        return nullptr;
    }
    return d->finish_open(reason) ? std::move(d) : nullptr;
}

// Opens a second, read-only handle on the same file. It asks for no password, since it can only be
// reached through a handle that already exists.
std::unique_ptr<Database> Database::open_reader(h_ap ap, std::string& reason) const {
    // Another connection sees only committed data, so a reader opened now would miss this handle's
    // pending changes.
    if (in_txn_) {
        reason = "its handle has changes that are not committed";
        return nullptr;
    }
    std::unique_ptr<Database> d = open_file(ap, file_, false, reason);
    // The path is opened afresh and may by now lead to another file. Comparing the keys keeps the
    // reader on the file this handle has open.
    if (d && d->key_ != key_) reason = "the file was replaced since it was opened";
    if (!d || d->key_ != key_ || !d->finish_open(reason)) return nullptr;
    // Readers on several threads share the file's pages through the operating system's cache
    // (memory-mapped reads) instead of each reading them into a cache of its own.
    d->exec("PRAGMA mmap_size=1073741824");
    return d;
}

Database::~Database() {
    // Changes still uncommitted after group_close are rolled back, so an owner who wants them kept
    // must commit first. The cached statements are finalised before the connection they belong to
    // is closed.
    group_close();
    if (in_txn_ || snapshot_) exec("ROLLBACK");
    unlock_all();
    for (auto& [text, s] : stmts_) sqlite3_finalize(s);
    if (sql_) sqlite3_close_v2(sql_);
}

// Returns false in every case, so that a failing method can report and return in one statement.
bool Database::error(const char* function, const std::string& operation,
                     const std::string& reason) const {
    fail(function, operation, reason);
    return false;
}

// The operation and the reason fill %1 and %2 of the message, so they are set before it is
// registered. Without an ap_ nothing is recorded. The result is 1 in every case, for callers that
// return a status number.
int16_t Database::fail(const char* function, const std::string& operation,
                       const std::string& reason) const {
    if (ap_) {
        SetParmS_AP(ap_, "%1", operation.c_str());
        SetParmS_AP(ap_, "%2", reason.c_str());
        RegistErr_AP(ap_, 10000, function);
    }
    return 1;
}

// Prepares each text once per handle and hands out the same statement afterwards. Two uses of one
// text must therefore not overlap, as the second would disturb the first. An empty Stmt means that
// preparing failed; nothing is cached then, so the next call tries again.
Stmt Database::sql(const char* text) {
    auto it = stmts_.find(text);
    if (it != stmts_.end()) return Stmt(it->second);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(sql_, text, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return Stmt();
    }
    stmts_[text] = s;
    return Stmt(s);
}

bool Database::exec(const char* text) {
    return sqlite3_exec(sql_, text, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// --- Transactions -------------------------------------------------------------------------------

bool Database::begin_write(const char* function) {
    // Every change passes through here first. The call may be repeated within a transaction, where
    // it does nothing more.
    if (!writable_) return error(function, "Writing to " + file_, "the database is open read-only");
    // Tested before in_txn_, which stays true when SQLite has rolled back by itself. Going on
    // would mix new changes with a transaction whose earlier part is gone.
    if (transaction_lost())
        return error(
            function, "Writing to " + file_,
            "an earlier failure undid the changes since the last commit; discard them before "
            "changing the database again");
    if (in_txn_) return true;
    // SQLite does not nest BEGIN, so an open read snapshot has to end first.
    end_snapshot();
    // IMMEDIATE takes the write lock now, so waiting for another writer, for up to kBusyMs, and
    // being refused happen here and not at some later statement.
    if (!exec("BEGIN IMMEDIATE"))
        return error(
            function, "Writing to " + file_,
            "the database is being written by another process or handle (" + last_error() + ")");
    // Must come before in_txn_ is set, because refresh returns at once while that flag is true.
    refresh();  // another writer may have committed since the symbols were read
    in_txn_ = true;
    return true;
}

bool Database::commit(const char* function) {
    if (!in_txn_) return true;
    // When group_commit returns true the call ends here, without a COMMIT of its own. When it
    // returns false the ordinary commit below is tried.
    if (group_ms_ > 0 && group_commit(function)) return true;
    savepoints_.clear();  // a commit, or the rollback of a failed one, ends them all
    group_open_ = false;
    if (transaction_lost()) {
        in_txn_ = false;
        // The mirror still shows the changes that were undone, so it is read again from the file.
        load_symbols();
        return error(function, "Committing " + file_,
                     "an earlier failure undid the changes since the last commit; they are lost");
    }
    if (exec("COMMIT")) {
        in_txn_ = false;
        group_written_ = std::chrono::steady_clock::now();
        return true;
    }
    // Taken before the rollback, whose own outcome would replace the message.
    std::string why = last_error();
    exec("ROLLBACK");
    in_txn_ = false;
    load_symbols();
    return error(function, "Committing " + file_, why + "; the changes since the last commit are lost");
}

bool Database::discard(const char* function) {
    if (!in_txn_) return true;
    // With a group open, only group_discard acts and the outer transaction goes on. If the
    // transaction is already lost there is no group to go back to, and the full path below is
    // taken.
    if (group_open_ && !transaction_lost()) return group_discard(function);
    group_open_ = false;
    savepoints_.clear();
    // SQLite has no transaction left after rolling back by itself, so a second ROLLBACK would fail
    // and be reported as an error.
    bool ok = transaction_lost() || exec("ROLLBACK");
    in_txn_ = false;
    if (!load_symbols()) ok = false;
    forget_deleted_locks();
    if (!ok) fail(function, "Discarding changes of " + file_, last_error());
    return ok;
}

// Works because create set auto_vacuum to INCREMENTAL. The freed pages leave the file with the
// next commit, and a discard brings them back.
bool Database::compact(const char* function) {
    if (!begin_write(function)) return false;
    // Frees the pages the file no longer uses; cheap and allowed inside the transaction.
    if (!exec("PRAGMA incremental_vacuum")) return error(function, "Compacting " + file_, last_error());
    return true;
}

// --- Symbols --------------------------------------------------------------------------------------

// What is wrong with a symbol row that this system never writes; empty when the row is sound.
static std::string symbol_damage(const Symbol& y, int64_t stored_width) {
    std::string label = "symbol " + std::to_string(y.id) + " \"" + y.name + "\"";
    if (y.kind != DB_SYMB_LINE && y.kind != DB_SYMB_CHAN)
        return label + " is of kind " + std::to_string(y.kind) +
               ", neither a line (1) nor a channel (2)";
    // Element type and array width are checked for channels only, so whatever a line's row holds
    // there is accepted.
    if (y.kind != DB_SYMB_CHAN) return {};
    if (!data::valid_type(y.etype))
        return "channel \"" + y.name + "\" has the element type " + std::to_string(y.etype) +
               ", which is not a host type";
    // The width as stored is judged, not y.width, which load_symbols has already clamped: a stored
    // 0 reads as 1 there and would look sound.
    if (stored_width < 1 || stored_width > kMaxWidth)
        return "channel \"" + y.name + "\" has an array width of " + std::to_string(stored_width) +
               "; a channel holds 1 to " + std::to_string(kMaxWidth) + " values per sample";
    return {};
}

// Reads the whole table into new containers and puts them in place only at the end, so a failed or
// damaged read leaves the symbols as they were.
bool Database::load_symbols(std::string* damage) {
    std::map<DB_SYMB, Symbol> fresh;
    std::unordered_map<std::string, DB_SYMB> names;
    // Indexed by kind: 1 for lines and 2 for channels, with slot 0 left empty.
    std::array<std::set<DB_SYMB>, 3> kinds;
    {
        Stmt s = sql("SELECT id, name, kind, etype, width, category, protect, decimals, disp_width, "
                     "class, selected FROM symb ORDER BY id");
        if (!s) return false;
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            Symbol y;
            y.id = static_cast<DB_SYMB>(s.int64(0));
            y.name = s.text(1);
            // Clamped, not merely cast: a stored 65537 cut to 16 bits would be 1 and pass for a
            // line, whereas clamped it is 32767 and symbol_damage refuses it.
            y.kind = static_cast<int16_t>(std::clamp<int64_t>(s.int64(2), INT16_MIN, INT16_MAX));
            y.etype = static_cast<int32_t>(std::clamp<int64_t>(s.int64(3), INT32_MIN, INT32_MAX));
            y.width = static_cast<int32_t>(std::clamp<int64_t>(s.int64(4), 1, kMaxWidth));
            y.category = static_cast<int32_t>(s.int64(5));
            y.protect = static_cast<int32_t>(s.int64(6));
            y.decimals = static_cast<int32_t>(s.int64(7));
            y.disp_width = static_cast<int32_t>(s.int64(8));
            y.line_class = s.text(9);
            y.selected = s.int64(10) != 0;
            // A damaged row would make reads of its series wrong or silently short: refuse the
            // file.
            if (std::string why = symbol_damage(y, s.int64(4)); !why.empty()) {
                if (damage) *damage = why;
                return false;
            }
            // A read-only handle keeps its own selection across reloads.
            if (!writable_) {
                // The selection of a read-only handle exists only in memory, so the file's flag is
                // used just for symbols it has not seen before.
                auto old = symbols_.find(y.id);
                if (old != symbols_.end()) y.selected = old->second.selected;
            }
            names[lower_ascii(y.name)] = y.id;
            // symbol_damage has let only kinds 1 and 2 through, so the index stays inside the
            // array.
            kinds[static_cast<size_t>(y.kind)].insert(y.id);
            // Last, because it moves y away.
            fresh.emplace(y.id, std::move(y));
        }
        // The loop also ends on an error. Only SQLITE_DONE proves that the whole table was read
        // and not just its first rows.
        if (rc != SQLITE_DONE) return false;
    }
    symbols_ = std::move(fresh);
    by_name_ = std::move(names);
    by_kind_ = std::move(kinds);
    // SQLite changes this number when another connection commits, not for this connection's own
    // commits. refresh compares it with the value kept here.
    Stmt v = sql("PRAGMA data_version");
    if (v && v.step() == SQLITE_ROW) data_version_ = v.int64(0);
    return true;
}

// Reloads only if another connection has committed, so that frequent calls stay cheap. If the
// number cannot be read, the symbols at hand are kept.
void Database::refresh() {
    if (in_txn_) return;  // while this handle writes, no other can commit
    int64_t now;
    {
        // The block ends this use of the statement before load_symbols asks sql() for the same
        // text.
        Stmt v = sql("PRAGMA data_version");
        if (!v || v.step() != SQLITE_ROW) return;
        now = v.int64(0);
    }
    if (now != data_version_) load_symbols();
}

// A hit is answered from memory without a query; only an unknown id leads to a look at the file.
// The pointer leads into symbols_ and is good until a reload replaces the map or the symbol is
// deleted.
const Symbol* Database::symbol(DB_SYMB id) {
    auto it = symbols_.find(id);
    if (it == symbols_.end()) {
        refresh();
        it = symbols_.find(id);
    }
    return it == symbols_.end() ? nullptr : &it->second;
}

const Symbol* Database::symbol(DB_SYMB id, int16_t kind) {
    const Symbol* s = symbol(id);
    return s && s->kind == kind ? s : nullptr;
}

// Works for an id that does not exist as well, giving for example "symbol 7", so error messages
// can use it freely.
std::string Database::symbol_label(DB_SYMB id) {
    const Symbol* s = symbol(id);
    if (!s) return "symbol " + std::to_string(id);
    return std::string(s->kind == DB_SYMB_LINE ? "line" : "channel") + " \"" + s->name + "\"";
}

// The case of ASCII letters does not matter. Kind 0 accepts a line or a channel; since a name is
// unique across both, a match of the wrong kind means there is none of the right one.
DB_SYMB Database::find(const std::string& name, int16_t kind) {
    refresh();
    auto it = by_name_.find(lower_ascii(name));
    if (it == by_name_.end()) return NULLSYMB;
    const Symbol& s = symbols_.at(it->second);
    return kind == 0 || s.kind == kind ? s.id : NULLSYMB;
}

// The ids come in ascending order, since both the sets and the map are sorted. Kind 0 lists every
// symbol, and an unknown kind gives an empty list.
std::vector<DB_SYMB> Database::list(int16_t kind) {
    refresh();
    if (kind == DB_SYMB_LINE || kind == DB_SYMB_CHAN) {
        const std::set<DB_SYMB>& ids = by_kind_[static_cast<size_t>(kind)];
        return {ids.begin(), ids.end()};
    }
    std::vector<DB_SYMB> out;
    for (auto& [id, s] : symbols_)
        if (kind == 0 || s.kind == kind) out.push_back(id);
    return out;
}

// A capacity that is missing or not a number reads as 0, which ensure_capacity can grow from.
int32_t Database::capacity(const char* key) {
    auto v = meta(key);
    return v ? std::atoi(v->c_str()) : 0;
}

// Counts each symbol and each blob as one, and all settings of the database itself together as
// one: 3 symbols, 2 blobs and any number of such settings make 6.
int32_t Database::blobs_used() {
    int64_t n = static_cast<int64_t>(symbols_.size());
    Stmt b = sql("SELECT (SELECT count(*) FROM blob) + EXISTS(SELECT 1 FROM reg WHERE symb = 0)");
    if (b && b.step() == SQLITE_ROW) n += b.int64(0);
    return static_cast<int32_t>(n);
}

// Raises capacity `key` (doubling) when `needed` exceeds it. Creation never fails for capacity.
bool Database::ensure_capacity(const char* function, const char* key, int64_t needed) {
    int64_t cap = capacity(key);
    if (needed <= cap) return true;
    // With a capacity of 10 and 11 needed, 20 is stored; with 0 and 1 needed, 2. The value is held
    // to INT32_MAX because capacity reads it back as a 32-bit number.
    int64_t grown = std::max<int64_t>(needed, 2 * std::max<int64_t>(cap, 1));
    return set_meta(function, key, std::to_string(std::min<int64_t>(grown, INT32_MAX)));
}

DB_SYMB Database::create_symbol(const char* function, const std::string& name, int16_t kind,
                                int32_t exists, int32_t etype, int32_t width, int32_t decimals) {
    // The arguments are checked before begin_write, so a refused call opens no transaction.
    std::string why;
    std::string what = std::string("Creating ") + (kind == DB_SYMB_LINE ? "line" : "channel") + " \"" + name + "\"";
    if (kind != DB_SYMB_LINE && kind != DB_SYMB_CHAN) {
        fail(function, "Creating symbol \"" + name + "\"", "the symbol type " + std::to_string(kind) + " is not 1 (line) or 2 (channel)");
        return NULLSYMB;
    }
    if (!valid_name(name, why)) {
        fail(function, what, why);
        return NULLSYMB;
    }
    if (kind == DB_SYMB_CHAN && !data::valid_type(etype)) {
        fail(function, what, "the element type " + std::to_string(etype) + " is not a host type");
        return NULLSYMB;
    }
    // A width of 0 is let through and stored as 1 further down.
    if (kind == DB_SYMB_CHAN && (width < 0 || width > kMaxWidth)) {
        fail(function, what,
             "the array width " + std::to_string(width) + " is outside 1.." +
                 std::to_string(kMaxWidth));
        return NULLSYMB;
    }
    if (!begin_write(function)) return NULLSYMB;
    // Searched with kind 0 because lines and channels share their names. An existing symbol of the
    // same kind is returned as it is: its element type and width are not compared with those asked
    // for.
    if (DB_SYMB old = find(name, 0); old != NULLSYMB) {
        if (exists == DB_NEW_EXISTING && symbols_.at(old).kind == kind) return old;
        fail(function, what, "a " + std::string(symbols_.at(old).kind == DB_SYMB_LINE ? "line" : "channel") +
                                 " of that name exists");
        return NULLSYMB;
    }
    // A new symbol counts twice, among its own kind and in the overall total, so both capacities
    // must have room.
    if (!ensure_capacity(function, kind == DB_SYMB_LINE ? "cap_lines" : "cap_channels",
                         static_cast<int64_t>(by_kind_[static_cast<size_t>(kind)].size()) + 1) ||
        !ensure_capacity(function, "cap_blobs", blobs_used() + 1))
        return NULLSYMB;
    Symbol y;
    y.name = name;
    y.kind = kind;
    if (kind == DB_SYMB_CHAN) {
        y.etype = etype;
        y.width = std::max(width, 1);
        // A negative `decimals` asks for the default, which is 5 for GS_FLOAT and GS_DOUBLE and 0
        // for the other types.
        y.decimals = decimals >= 0 ? decimals : (etype == GS_FLOAT || etype == GS_DOUBLE ? 5 : 0);
        // A negative element type carries its length: -20 gives a display width of 20 and -200 is
        // held to 64. The other types get 12.
        y.disp_width = etype < 0 ? std::min(-etype, 64) : 12;
    } else {
        // For a line the `etype` argument carries the category, and the symbol's own element type
        // and width keep their defaults.
        y.category = etype;
    }
    Stmt s = sql("INSERT INTO symb(name, kind, etype, width, category, decimals, disp_width) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, name).bind(2, kind).bind(3, y.etype).bind(4, y.width).bind(5, y.category)
        .bind(6, y.decimals).bind(7, y.disp_width);
    if (s.step() != SQLITE_DONE) {
        fail(function, what, last_error());
        return NULLSYMB;
    }
    // The id column is an INTEGER PRIMARY KEY and therefore the rowid itself.
    y.id = static_cast<DB_SYMB>(sqlite3_last_insert_rowid(sql_));
    by_name_[lower_ascii(name)] = y.id;
    by_kind_[static_cast<size_t>(kind)].insert(y.id);
    // Kept aside because y is moved into the map before the return.
    DB_SYMB id = y.id;
    symbols_.emplace(id, std::move(y));
    return id;
}

bool Database::delete_symbol(const char* function, DB_SYMB id) {
    const Symbol* s = symbol(id);
    if (!s) return error(function, "Deleting a symbol", "symbol " + std::to_string(id) + " does not exist");
    // Built while the symbol is still in the mirror; afterwards only its number could be given.
    std::string label = symbol_label(id);
    if (locked_by_other(id, false))
        return error(function, "Deleting " + label, "it is locked by another handle");
    if (!begin_write(function)) return false;
    bool line = s->kind == DB_SYMB_LINE;
    // The kind decides which column of series and assoc refers to this symbol, so a line takes the
    // data of all its channels with it, and a channel its data on all lines.
    const char* del_series = line ? "DELETE FROM series WHERE line = ?" : "DELETE FROM series WHERE chan = ?";
    const char* del_assoc = line ? "DELETE FROM assoc WHERE line = ?" : "DELETE FROM assoc WHERE chan = ?";
    for (const char* q : {del_series, del_assoc, "DELETE FROM reg WHERE symb = ?", "DELETE FROM symb WHERE id = ?"}) {
        Stmt st = sql(q);
        st.bind(1, id);
        if (st.step() != SQLITE_DONE) return error(function, "Deleting " + label, last_error());
    }
    by_name_.erase(lower_ascii(s->name));
    by_kind_[static_cast<size_t>(s->kind)].erase(id);
    symbols_.erase(id);
    // The id no longer stands for anything, so a lock this handle has on it is given up too.
    unlock(id);
    return true;
}

// Writes only the columns that may change after creation. The whole of `y` then replaces the
// mirrored symbol, so a caller starts from a copy of the current one and leaves name, kind,
// element type and width alone.
bool Database::update_symbol(const char* function, const Symbol& y) {
    if (!begin_write(function)) return false;
    Stmt s = sql("UPDATE symb SET category = ?, protect = ?, decimals = ?, disp_width = ?, class = ?, "
                 "selected = ? WHERE id = ?");
    s.bind(1, y.category).bind(2, y.protect).bind(3, y.decimals).bind(4, y.disp_width)
        .bind(5, y.line_class).bind(6, y.selected ? 1 : 0).bind(7, y.id);
    if (s.step() != SQLITE_DONE) return error(function, "Changing " + symbol_label(y.id), last_error());
    symbols_[y.id] = y;
    return true;
}

// --- Selection ------------------------------------------------------------------------------------

std::set<DB_SYMB> Database::selection() {
    refresh();
    std::set<DB_SYMB> out;
    for (auto& [id, s] : symbols_)
        if (s.kind == DB_SYMB_LINE && s.selected) out.insert(id);
    return out;
}

bool Database::set_selection(const char* function, const std::set<DB_SYMB>& lines) {
    refresh();
    for (auto& [id, s] : symbols_) {
        if (s.kind != DB_SYMB_LINE) continue;
        // `lines` is the complete selection wanted: a line missing from it is deselected. Lines
        // already in the right state cost no write.
        bool want = lines.count(id) > 0;
        if (want == s.selected) continue;
        if (writable_) {
            Symbol y = s;
            y.selected = want;
            if (!update_symbol(function, y)) return false;
        } else {
            // A read-only handle changes its own view only, which load_symbols carries over when
            // it reads the table again.
            s.selected = want;
        }
    }
    return true;
}

bool Database::select(const char* function, const std::string& pattern, int16_t mode) {
    if (mode != DB_LINE_SELECT && mode != DB_LINE_DESELECT && mode != DB_LINE_ONLY)
        return error(function, "Selecting lines \"" + pattern + "\"", "the mode " + std::to_string(mode) + " is not 0, 1 or 2");
    // DB_LINE_ONLY starts from nothing, so just the matching lines end up selected; the other two
    // modes add to or take from the present selection.
    std::set<DB_SYMB> sel = mode == DB_LINE_ONLY ? std::set<DB_SYMB>{} : selection();
    for (auto& [id, s] : symbols_) {
        if (s.kind != DB_SYMB_LINE) continue;
        // An empty pattern matches every line.
        if (!pattern.empty() && !data::wildcard_match(pattern, s.name)) continue;
        if (mode == DB_LINE_DESELECT) sel.erase(id);
        else sel.insert(id);
    }
    return set_selection(function, sel);
}

// --- Locks ----------------------------------------------------------------------------------------

bool Database::lock(const char* function, DB_SYMB id, int16_t mode, int16_t wait) {
    if (mode != DB_LOCK_READONLY && mode != DB_LOCK_READWRITE)
        return error(function, "Locking " + symbol_label(id), "the lock mode " + std::to_string(mode) + " is not 0 or 1");
    if (!symbol(id)) return error(function, "Locking a symbol", "symbol " + std::to_string(id) + " does not exist");
    if (mode == DB_LOCK_READWRITE && !writable_)
        return error(function, "Locking " + symbol_label(id) + " read-write", "the database is open read-only");
    std::string why;
    // The lock is taken on the file's key in this handle's name, so two handles on one file meet
    // even if they opened it by different paths.
    if (!lock_symbol(key_, id, this, mode, wait, why))
        return error(function, "Locking " + symbol_label(id), why);
    // A symbol has one entry however often it is locked, and the stronger mode wins: read-only
    // followed by read-write becomes read-write, and a later read-only request does not lower it.
    // Locks are not counted, so a single unlock releases the symbol.
    int16_t& held = locks_.try_emplace(id, mode).first->second;
    held = std::max(held, mode);
    hold_snapshot();
    return true;
}

void Database::unlock(DB_SYMB id) {
    // Only a lock this handle holds is released, so calling this for an unlocked symbol does no
    // harm.
    if (locks_.erase(id)) unlock_symbol(key_, id, this);
    if (locks_.empty()) end_snapshot();
}

void Database::unlock_all() {
    // Releases the locks directly, because unlock erases from locks_ and would upset this loop.
    for (auto& [id, mode] : locks_) unlock_symbol(key_, id, this);
    locks_.clear();
    end_snapshot();
}

// While a handle holds symbol locks and writes nothing, its reads share one read transaction:
// the channels it locked are read from one state of the file, and each read costs no locking
// of the file of its own.
void Database::hold_snapshot() {
    // An open write transaction already gives its reads one state of the file, so no snapshot is
    // needed beside it.
    if (in_txn_ || snapshot_) return;
    if (!exec("BEGIN")) return;
    // A plain BEGIN fixes nothing until the first read. This small query makes the snapshot start
    // here and not at some later read.
    Stmt s = sql("SELECT 1 FROM meta LIMIT 1");
    snapshot_ = s && s.step() == SQLITE_ROW;
    if (!snapshot_) exec("ROLLBACK");
}

void Database::end_snapshot() {
    if (!snapshot_) return;
    // The transaction has only read, so COMMIT merely ends it and writes nothing.
    exec("COMMIT");
    snapshot_ = false;
}

// Gives -1 when this handle has no lock on the symbol, below both lock modes, 0 and 1, so the
// result can be compared with them.
int16_t Database::lock_of(DB_SYMB id) const {
    auto it = locks_.find(id);
    return it == locks_.end() ? -1 : it->second;
}

bool Database::locked_by_other(DB_SYMB id, bool write_only) const {
    // Qualified because the member of the same name would otherwise hide the function it calls.
    return vexo::db::locked_by_other(key_, id, this, write_only);
}

// --- Registries, meta, comments, blobs ----------------------------------------------------------

std::optional<std::string> Database::setting(DB_SYMB symb, const std::string& key) {
    Stmt s = sql("SELECT value FROM reg WHERE symb = ? AND key = ?");
    // NULLSYMB stands for the database itself, whose settings are stored under symb 0. Keys match
    // whatever the case of their ASCII letters.
    s.bind(1, symb == NULLSYMB ? 0 : symb).bind(2, key);
    if (s.step() == SQLITE_ROW) return s.text(0);
    return std::nullopt;
}

bool Database::set_setting(const char* function, DB_SYMB symb, const std::string& key,
                           const std::string& value) {
    // Writing an empty value deletes the setting, so setting then reports it as absent instead of
    // returning an empty text.
    std::string owner = symb == NULLSYMB ? "the database" : symbol_label(symb);
    if (key.empty()) return error(function, "Writing a setting of " + owner, "the key is empty");
    if (symb != NULLSYMB && !symbol(symb))
        return error(function, "Writing setting \"" + key + "\"", "symbol " + std::to_string(symb) + " does not exist");
    if (symb != NULLSYMB && locked_by_other(symb, false))
        return error(function, "Writing setting \"" + key + "\" of " + owner, "it is locked by another handle");
    if (!begin_write(function)) return false;
    // Only the database's own settings count in blobs_used, so a symbol's settings need no room.
    // Deleting needs none either.
    if (symb == NULLSYMB && !value.empty() && !ensure_capacity(function, "cap_blobs", blobs_used() + 1)) return false;
    Stmt s = value.empty() ? sql("DELETE FROM reg WHERE symb = ? AND key = ?")
                           : sql("INSERT INTO reg(symb, key, value) VALUES(?, ?, ?) "
                                 "ON CONFLICT(symb, key) DO UPDATE SET value = excluded.value");
    s.bind(1, symb == NULLSYMB ? 0 : symb).bind(2, key);
    // The DELETE has only two parameters; the third exists in the INSERT alone.
    if (!value.empty()) s.bind(3, value);
    if (s.step() != SQLITE_DONE) return error(function, "Writing setting \"" + key + "\" of " + owner, last_error());
    return true;
}

// An absent key and a failed read both give no value. Callers that must tell them apart ask SQLite
// for its error, as open_file does through unreadable_reason.
std::optional<std::string> Database::meta(const std::string& key) {
    Stmt s = sql("SELECT value FROM meta WHERE key = ?");
    if (!s) return std::nullopt;
    s.bind(1, key);
    if (s.step() == SQLITE_ROW) return s.text(0);
    return std::nullopt;
}

// Replaces the value if the key exists. As it goes through begin_write, raising a capacity is
// undone by a discard together with the change that needed it.
bool Database::set_meta(const char* function, const std::string& key, const std::string& value) {
    if (!begin_write(function)) return false;
    Stmt s = sql("INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    s.bind(1, key).bind(2, value);
    if (s.step() != SQLITE_DONE) return error(function, "Writing the database's " + key, last_error());
    return true;
}

bool Database::add_comment(const char* function, const std::string& text, const std::string& value, int indent) {
    if (!begin_write(function)) return false;
    Stmt s = sql("INSERT INTO comment(time, indent, text, value) VALUES(?, ?, ?, ?)");
    // A negative indent is stored as 0.
    s.bind(1, local_time_text()).bind(2, std::max(indent, 0)).bind(3, text).bind(4, value);
    if (s.step() != SQLITE_DONE) return error(function, "Adding comment \"" + text + "\"", last_error());
    return true;
}

std::vector<Database::Comment> Database::comments() {
    std::vector<Comment> out;
    // Ids grow as comments are added, so this is the order of writing even if the clock was set
    // back in between.
    Stmt s = sql("SELECT time, indent, text, value FROM comment ORDER BY id");
    while (s && s.step() == SQLITE_ROW)
        out.push_back(Comment{s.text(0), s.text(2), s.text(3), static_cast<int>(s.int64(1))});
    return out;
}

bool Database::write_blob(const char* function, const std::string& name, const void* data, size_t size) {
    std::string why;
    if (!valid_name(name, why)) return error(function, "Saving object \"" + name + "\"", why);
    if (!begin_write(function)) return false;
    // Only a new name needs room; replacing the data of an existing blob leaves the count as it
    // was.
    if (read_blob(name, nullptr, 0) < 0 && !ensure_capacity(function, "cap_blobs", blobs_used() + 1)) return false;
    Stmt s = sql("INSERT INTO blob(name, data) VALUES(?, ?) ON CONFLICT(name) DO UPDATE SET data = excluded.data");
    s.bind(1, name).bind_blob(2, data, size);
    if (s.step() != SQLITE_DONE) return error(function, "Saving object \"" + name + "\"", last_error());
    return true;
}

// Returns the full size of the blob, or -1 if there is none, and copies no more than `size` bytes:
// for 10 bytes and a buffer of 4 it copies 4 and returns 10. With a null `data` it only tells the
// size, which the writers use to test for existence.
int64_t Database::read_blob(const std::string& name, void* data, size_t size) {
    Stmt s = sql("SELECT data FROM blob WHERE name = ?");
    s.bind(1, name);
    if (s.step() != SQLITE_ROW) return -1;
    auto n = static_cast<size_t>(sqlite3_column_bytes(s.get(), 0));
    // The pointer from SQLite lasts only until the statement is stepped or reset, so the bytes are
    // copied out here.
    if (data && size) std::memcpy(data, sqlite3_column_blob(s.get(), 0), std::min(n, size));
    return static_cast<int64_t>(n);
}

bool Database::delete_blob(const char* function, const std::string& name) {
    // A blob that does not exist counts as deleted. As this comes before begin_write, it opens no
    // transaction and succeeds on a read-only handle too.
    if (read_blob(name, nullptr, 0) < 0) return true;
    if (!begin_write(function)) return false;
    Stmt s = sql("DELETE FROM blob WHERE name = ?");
    s.bind(1, name);
    if (s.step() != SQLITE_DONE) return error(function, "Deleting object \"" + name + "\"", last_error());
    return true;
}

}  // namespace vexo::db
