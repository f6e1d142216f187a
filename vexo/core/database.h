// The database behind h_db: one SQLite file holding symbols (lines and channels), series,
// registries, comments and blobs.
//
// File layout (format "vexo-db" version 1):
//   meta(key, value)            format, version, access record, capacities, current X/Y/Z names
//   symb(id, name, kind, ...)   one row per line or channel; names unique without regard to case
//   series(id, line, chan, count, fid_start, fid_incr, data)
//                               one row per (line, channel); data = count x width elements of the
//                               channel's type, packed little-endian
//   reg(symb, key, value)       registries; symb 0 is the database's own
//   assoc(line, chan)           channels associated with a line
//   comment(id, time, indent, text, value), blob(name, data)
// Each handle is one SQLite connection; files are in WAL mode, fully synchronous. A reader that
// may not write the file creates no file beside it (see Database::open).
// Writes run in one transaction per handle, begun by the first change and ended by commit or
// discard; closing rolls it back. When SQLite undoes a transaction by itself (an I/O error, a full
// disk, no memory), the handle refuses every further change until the caller commits (which
// reports the loss) or discards, so that no part of the lost work is ever committed.
#pragma once

#include "host/db.h"
#include "host/host_base.h"
#include "vexo/core/sqlite_util.h"
#include "vexo/core/symbol_locks.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexo::data {
class Vector;
}

namespace vexo::db {

// Values per sample of an array channel, at most.
constexpr int32_t kMaxWidth = 65536;

struct Symbol {
    DB_SYMB id = NULLSYMB;
    std::string name;
    int16_t kind = 0;        // DB_SYMB_LINE or DB_SYMB_CHAN
    int32_t etype = 0;       // element type (channels)
    int32_t width = 1;       // values per sample (channels)
    int32_t category = 0;    // line category (lines)
    int32_t protect = 0;     // information item 4
    int32_t decimals = 0;    // display decimals
    int32_t disp_width = 0;  // display width
    std::string line_class;  // information item 40 (lines)
    bool selected = true;    // lines
};

// Identity of one series row and its size.
struct SeriesInfo {
    sqlite3_int64 rowid = 0;
    int64_t count = 0;  // elements (rows of `width` values)
    double start = GS_R8DM, incr = GS_R8DM;
    int64_t bytes = 0;
};

class Database {
public:
    // Opens `file`; on failure returns null with `reason` set (nothing registered).
    static std::unique_ptr<Database> open(h_ap ap, const std::string& file, const std::string& user,
                                          const std::string& password, bool writable,
                                          std::string& reason);
    // A second, read-only handle on this handle's file for a reader on another thread (the access
    // was checked when this one opened): it sees what is committed. Null with `reason` set, also
    // while this handle has changes not committed (the reader would not see them).
    std::unique_ptr<Database> open_reader(h_ap ap, std::string& reason) const;
    // Creates a new file; false with `reason` set.
    static bool create(const std::string& file, int32_t lines, int32_t channels, int32_t blobs,
                       int32_t users, int32_t cache_mb, const std::string& owner,
                       const std::string& password, int32_t page_size, std::string& reason);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    h_ap ap() const { return ap_; }
    const std::string& file() const { return file_; }
    bool writable() const { return writable_; }

    // Registers host error 10000 ("%1" operation, "%2" reason) under `function`; returns 1.
    int16_t fail(const char* function, const std::string& operation, const std::string& reason) const;
    // The same, returning false.
    bool error(const char* function, const std::string& operation, const std::string& reason) const;

    // --- transactions
    bool begin_write(const char* function);
    bool commit(const char* function);
    bool discard(const char* function);
    bool compact(const char* function);
    // Savepoints of the open transaction (database_savepoint.cpp).
    bool savepoint(const char* function, const std::string& name);
    bool release_savepoint(const char* function, const std::string& name);
    bool rollback_savepoint(const char* function, const std::string& name);
    // Group commits (database_group.cpp): with `ms` > 0 a commit keeps the work (a discard goes
    // back to it, closing writes it) but writes the file only once `ms` milliseconds have passed
    // since it was last written. Setting the interval commits first.
    bool set_group_commit(const char* function, int32_t ms);
    // Back to the file as last written: the commits kept since are dropped.
    bool drop_kept(const char* function);

    // --- symbols (the cache is reloaded when another connection committed)
    void refresh();
    const Symbol* symbol(DB_SYMB id);
    const Symbol* symbol(DB_SYMB id, int16_t kind);  // null unless of that kind
    DB_SYMB find(const std::string& name, int16_t kind);
    DB_SYMB create_symbol(const char* function, const std::string& name, int16_t kind, int32_t exists,
                          int32_t etype, int32_t width, int32_t decimals);
    bool delete_symbol(const char* function, DB_SYMB id);
    std::vector<DB_SYMB> list(int16_t kind);
    bool update_symbol(const char* function, const Symbol& s);  // writes the info columns
    std::string symbol_label(DB_SYMB id);                       // "channel "X"" etc. for messages

    // --- selection (lines)
    bool select(const char* function, const std::string& pattern, int16_t mode);
    std::set<DB_SYMB> selection();
    bool set_selection(const char* function, const std::set<DB_SYMB>& lines);

    // --- locks of this handle
    bool lock(const char* function, DB_SYMB id, int16_t mode, int16_t wait);
    void unlock(DB_SYMB id);
    void unlock_all();
    int16_t lock_of(DB_SYMB id) const;
    bool locked_by_other(DB_SYMB id, bool write_only) const;

    // --- series
    // 1 found (its record in `info`), 0 absent, -1 the lookup failed (last_error() says why).
    int series_info(DB_SYMB line, DB_SYMB chan, SeriesInfo& info);
    // Whole series into `out` (converted); `width` of the channel is taken from the symbol.
    bool read_series(const char* function, DB_SYMB line, DB_SYMB chan, data::Vector& out, double* start,
                     double* incr, bool need_lock = true);
    bool write_series(const char* function, DB_SYMB line, DB_SYMB chan, const data::Vector& in,
                      double start, double incr);
    bool read_at(const char* function, DB_SYMB line, DB_SYMB chan, data::Vector& out, int64_t index,
                 int64_t count);
    bool write_at(const char* function, DB_SYMB line, DB_SYMB chan, const data::Vector& in,
                  int64_t index);
    bool associate(const char* function, DB_SYMB line, DB_SYMB chan);
    std::vector<DB_SYMB> associated(DB_SYMB line);

    // --- registries, meta, comments, blobs
    std::optional<std::string> setting(DB_SYMB symb, const std::string& key);
    bool set_setting(const char* function, DB_SYMB symb, const std::string& key, const std::string& value);
    std::optional<std::string> meta(const std::string& key);
    bool set_meta(const char* function, const std::string& key, const std::string& value);
    bool add_comment(const char* function, const std::string& text, const std::string& value, int indent);
    struct Comment { std::string time, text, value; int indent; };
    std::vector<Comment> comments();
    bool write_blob(const char* function, const std::string& name, const void* data, size_t size);
    int64_t read_blob(const std::string& name, void* data, size_t size);
    bool delete_blob(const char* function, const std::string& name);

    // --- capacities
    int32_t capacity(const char* key);
    int32_t blobs_used();

    // A cached prepared statement (reset when the returned object goes out of scope).
    Stmt sql(const char* text);
    sqlite3* connection() const { return sql_; }
    std::string last_error() const { return sqlite3_errmsg(sql_); }

    // Outside a write transaction, the statements of its scope read under one shared lock of the
    // file instead of taking and releasing it for each (a lock costs several system calls).
    class ReadTransaction {
    public:
        explicit ReadTransaction(Database& d) : d_(d), began_(!d.in_txn_ && d.exec("BEGIN")) {}
        ~ReadTransaction() {
            if (began_) d_.exec("COMMIT");
        }
        ReadTransaction(const ReadTransaction&) = delete;
        ReadTransaction& operator=(const ReadTransaction&) = delete;

    private:
        Database& d_;
        bool began_;
    };

    // Name as given to szGetName_DB (kept here so that the pointer stays valid).
    std::string name_mode[3];

private:
    Database() = default;
    static std::unique_ptr<Database> open_file(h_ap ap, const std::string& file, bool writable,
                                               std::string& reason);
    bool finish_open(std::string& reason);
    // Reads the symbol table; false on a read failure, or with `damage` set for a row that this
    // system never writes.
    bool load_symbols(std::string* damage = nullptr);
    void forget_deleted_locks();  // after a rollback: locks of symbols that no longer exist
    size_t find_savepoint(const std::string& name) const;
    bool exec(const char* text);
    bool transaction_lost() const { return in_txn_ && sqlite3_get_autocommit(sql_) != 0; }
    bool check_write(const char* function, DB_SYMB line, DB_SYMB chan, const Symbol*& ch);
    bool ensure_capacity(const char* function, const char* key, int64_t needed);
    bool blob_io(sqlite3_int64 rowid, bool write, void* buf, int64_t n, int64_t offset);
    void hold_snapshot();
    void end_snapshot();
    bool group_commit(const char* function);   // a commit kept for the next write; false: write now
    bool group_discard(const char* function);  // back to the last commit kept
    void group_close();                        // closing: the commits kept are written

    h_ap ap_ = nullptr;
    std::string file_;
    bool writable_ = false;
    sqlite3* sql_ = nullptr;
    FileKey key_;
    bool in_txn_ = false;
    bool snapshot_ = false;  // a read transaction held while this handle holds symbol locks
    // Open savepoints, oldest first: name (lower case) and whether marking it began the transaction.
    std::vector<std::pair<std::string, bool>> savepoints_;
    // Group commits: the interval (0: off), whether commits are kept in the open transaction
    // (behind the savepoint "vexo_group_commit"), and when the file was last written.
    int32_t group_ms_ = 0;
    bool group_open_ = false;
    std::chrono::steady_clock::time_point group_written_ = std::chrono::steady_clock::now();
    int64_t data_version_ = -1;
    std::map<DB_SYMB, Symbol> symbols_;  // by id, i.e. creation order
    // The ids of each kind (index DB_SYMB_LINE, DB_SYMB_CHAN), in creation order: listing the
    // channels of a file with thousands of lines walks the channels only.
    std::array<std::set<DB_SYMB>, 3> by_kind_;
    std::unordered_map<std::string, DB_SYMB> by_name_;  // lower-case name
    std::map<DB_SYMB, int16_t> locks_;
    std::unordered_map<const char*, sqlite3_stmt*> stmts_;
};

// Database behind a handle.
inline Database* database_of(h_db db) { return reinterpret_cast<Database*>(db); }
inline h_db handle_of(Database* d) { return reinterpret_cast<h_db>(d); }

// Lower-case ASCII copy (keys of the name index).
std::string lower_ascii(const std::string& s);
// Whether `name` is a valid symbol or blob name: 1..63 bytes, no control characters, no "*" "?".
bool valid_name(const std::string& name, std::string& why);

}  // namespace vexo::db
