// Series storage: one row per (line, channel) with its fiducial record and the packed elements.
// Whole series are written with one bound blob and read with incremental blob I/O straight into
// the vector; stretches are read and written in place at their byte offset, so their cost does not
// depend on the series length.
#include "vexo/core/database.h"
#include "vexo/core/vector.h"

#include <algorithm>
#include <cstring>

namespace vexo::db {

namespace {
// SQLite's default limit of one value; a longer series is refused with a clear message.
constexpr int64_t kMaxSeriesBytes = 1000000000;
}  // namespace

// 1 found, 0 absent, -1 failure.
static int find_series(Database& d, DB_SYMB line, DB_SYMB chan, SeriesInfo& info) {
    // length(data) comes along with the row so that callers can hold the blob's real size against
    // count, width and element size before they read a byte of it. The id is what blob_io opens
    // later. On 0 and -1 `info` is left as the caller passed it, so its fields mean something only
    // after a 1.
    Stmt s = d.sql("SELECT id, count, fid_start, fid_incr, length(data) FROM series WHERE line = ? AND chan = ?");
    if (!s) return -1;
    s.bind(1, line).bind(2, chan);
    int rc = s.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    info.rowid = s.int64(0);
    info.count = s.int64(1);
    info.start = s.real(2);
    info.incr = s.real(3);
    info.bytes = s.int64(4);
    return 1;
}

// Same return codes as find_series, but `info` is cleared first, so an absent series leaves the
// defaults of SeriesInfo rather than values of an earlier call.
int Database::series_info(DB_SYMB line, DB_SYMB chan, SeriesInfo& info) {
    info = SeriesInfo{};
    return find_series(*this, line, chan, info);
}

// Moves `n` bytes at byte `offset` of one row's data column. Incremental blob I/O cannot change
// the size of a blob, so a write reaching past the stored bytes fails here; a series grows only
// through write_series. The sizes are narrowed to int, which kMaxSeriesBytes keeps in range for
// what write_series stores.
bool Database::blob_io(sqlite3_int64 rowid, bool write, void* buf, int64_t n, int64_t offset) {
    // An empty stretch succeeds without opening the row, so neither the rowid nor the buffer
    // matters for it.
    if (n == 0) return true;
    sqlite3_blob* b = nullptr;
    if (sqlite3_blob_open(sql_, "main", "series", "data", rowid, write ? 1 : 0, &b) != SQLITE_OK) {
        // A failed open leaves the handle null, and closing a null handle does nothing.
        sqlite3_blob_close(b);
        return false;
    }
    int rc = write ? sqlite3_blob_write(b, buf, static_cast<int>(n), static_cast<int>(offset))
                   : sqlite3_blob_read(b, buf, static_cast<int>(n), static_cast<int>(offset));
    sqlite3_blob_close(b);
    return rc == SQLITE_OK;
}

// Resolves line and channel for data access and checks the lock this handle must hold.
static bool resolve(Database& d, const char* function, const char* verb, DB_SYMB line, DB_SYMB chan,
                    int16_t need_lock, const Symbol*& ch, std::string& what) {
    // Both symbols are looked up and `what` is built before the first check, so a refusal can name
    // the line and channel as far as they are known. Callers reuse `what` for their own later
    // errors.
    const Symbol* ln = d.symbol(line, DB_SYMB_LINE);
    ch = d.symbol(chan, DB_SYMB_CHAN);
    what = std::string(verb) + " " + (ch ? "channel \"" + ch->name + "\"" : "a channel") + " on " +
           (ln ? "line \"" + ln->name + "\"" : "a line");
    if (!ln) return d.error(function, what, "symbol " + std::to_string(line) + " is not a line of the database");
    if (!ch) return d.error(function, what, "symbol " + std::to_string(chan) + " is not a channel of the database");
    // Levels are compared as numbers, so a higher lock also meets a lower need; a negative
    // need_lock skips the test.
    if (need_lock >= 0 && d.lock_of(chan) < need_lock)
        return d.error(function, what,
                       need_lock == DB_LOCK_READWRITE ? "the channel is not locked read-write by this handle"
                                                      : "the channel is not locked by this handle");
    return true;
}

// The gate that write_series and write_at pass before they touch stored data. begin_write comes
// last, so a write refused for a symbol, a lock or protection does not begin one.
bool Database::check_write(const char* function, DB_SYMB line, DB_SYMB chan, const Symbol*& ch) {
    std::string what;
    if (!resolve(*this, function, "Writing", line, chan, DB_LOCK_READWRITE, ch, what)) return false;
    if (ch->protect) return error(function, what, "the channel is protected (information item 4)");
    // This handle need not hold the line itself; only a conflicting lock of another handle stops
    // the write.
    if (locked_by_other(line, true)) return error(function, what, "the line is locked read-write by another handle");
    return begin_write(function);
}

// `out` keeps its own element type and the stored elements are converted to it when the two
// differ. An absent series is no error: the vector becomes empty and both fiducial values GS_R8DM.
// need_lock is false for write_at, where check_write has already demanded the read-write lock.
bool Database::read_series(const char* function, DB_SYMB line, DB_SYMB chan, data::Vector& out,
                           double* start, double* incr, bool need_lock) {
    const Symbol* ch;
    std::string what;
    if (!resolve(*this, function, "Reading", line, chan, need_lock ? DB_LOCK_READONLY : -1, ch, what)) return false;
    ReadTransaction one_lock(*this);  // the row and its bytes under one shared lock
    SeriesInfo info;
    int found = find_series(*this, line, chan, info);
    if (found < 0) return error(function, what, last_error());
    if (start) *start = found ? info.start : GS_R8DM;
    if (incr) *incr = found ? info.incr : GS_R8DM;
    if (!found) {
        out.resize(0);
        return true;
    }
    size_t esize = data::element_size(ch->etype);
    auto n = static_cast<size_t>(info.count) * static_cast<size_t>(ch->width);
    // The count is in rows and the blob in bytes: 100 rows of width 3 with 8-byte elements must be
    // 2400 bytes. The vector is sized from the count but filled with info.bytes bytes, so a
    // mismatch has to stop here, before the read.
    if (info.count < 0 || static_cast<int64_t>(n * esize) != info.bytes)
        return error(function, what, "the stored series is damaged (its size does not match its count)");
    bool ok;
    if (out.type() == ch->etype) {
        out.resize_for_overwrite(n);
        ok = blob_io(info.rowid, false, out.data(), info.bytes, 0);
    } else {
        // The stored elements may be wider or narrower than those of `out`, so they pass through a
        // buffer of their own and are converted only after a good read.
        std::vector<unsigned char> raw(static_cast<size_t>(info.bytes));
        ok = blob_io(info.rowid, false, raw.data(), info.bytes, 0);
        out.resize_for_overwrite(n);
        if (ok) data::convert(ch->etype, raw.data(), out.type(), out.data(), n);
    }
    if (!ok) {
        // A failed read may have left the elements unset; emptying the vector keeps them from the
        // caller.
        out.resize(0);
        return error(function, what, last_error());
    }
    return true;
}

// Elements of `in` as the bytes of `etype`: the vector's own bytes when the types agree.
static const unsigned char* as_type(const data::Vector& in, int32_t etype, std::vector<unsigned char>& tmp) {
    // Without a conversion the result points into `in`, otherwise into `tmp`, so the caller must
    // keep both alive and unchanged while it uses the pointer.
    if (in.type() == etype) return in.data();
    tmp.resize(in.size() * data::element_size(etype));
    data::convert(in.type(), in.data(), etype, tmp.data(), in.size());
    return tmp.data();
}

// Replaces the whole series and its fiducial record; write_at ends here too when a series grows.
// The row count follows from the width: 12 values in a channel of width 3 are 4 rows, 13 are
// refused.
bool Database::write_series(const char* function, DB_SYMB line, DB_SYMB chan, const data::Vector& in,
                            double start, double incr) {
    const Symbol* ch;
    if (!check_write(function, line, chan, ch)) return false;
    std::string what = "Writing " + symbol_label(chan) + " on " + symbol_label(line);
    auto width = static_cast<size_t>(ch->width);
    if (in.size() % width)
        return error(function, what, std::to_string(in.size()) + " values are not a whole number of rows of " +
                                         std::to_string(width));
    // An empty vector removes the row instead of storing an empty blob, so a later read finds the
    // series absent and `start` and `incr` are not kept. The channel is still associated with the
    // line.
    if (in.size() == 0) {
        Stmt s = sql("DELETE FROM series WHERE line = ? AND chan = ?");
        s.bind(1, line).bind(2, chan);
        if (s.step() != SQLITE_DONE) return error(function, what, last_error());
        return associate(function, line, chan);
    }
    size_t bytes = in.size() * data::element_size(ch->etype);
    if (static_cast<int64_t>(bytes) > kMaxSeriesBytes)
        return error(function, what, "the series of " + std::to_string(bytes) + " bytes exceeds the limit of " +
                                         std::to_string(kMaxSeriesBytes) + " bytes");
    // Declared ahead of the statement because bind_blob does not copy: the bytes must outlast
    // step().
    std::vector<unsigned char> tmp;
    const unsigned char* p = as_type(in, ch->etype, tmp);
    // The upsert updates an existing row in place and so keeps its id, where a REPLACE would
    // delete the row and insert another.
    Stmt s = sql("INSERT INTO series(line, chan, count, fid_start, fid_incr, data) VALUES(?, ?, ?, ?, ?, ?) "
                 "ON CONFLICT(line, chan) DO UPDATE SET count = excluded.count, fid_start = excluded.fid_start, "
                 "fid_incr = excluded.fid_incr, data = excluded.data");
    s.bind(1, line).bind(2, chan).bind(3, static_cast<int64_t>(in.size() / width)).bind(4, start).bind(5, incr);
    s.bind_blob(6, p, bytes);
    if (s.step() != SQLITE_DONE) return error(function, what, last_error());
    return associate(function, line, chan);
}

// On success `out` has exactly `count` rows, whether or not the series exists or reaches that far;
// rows without stored data are dummies.
bool Database::read_at(const char* function, DB_SYMB line, DB_SYMB chan, data::Vector& out, int64_t index,
                       int64_t count) {
    const Symbol* ch;
    std::string what;
    if (!resolve(*this, function, "Reading", line, chan, DB_LOCK_READONLY, ch, what)) return false;
    if (index < 0 || count < 0)
        return error(function, what, "the index " + std::to_string(index) + " or count " + std::to_string(count) + " is negative");
    ReadTransaction one_lock(*this);  // the row and its bytes under one shared lock
    SeriesInfo info;
    int found = find_series(*this, line, chan, info);
    if (found < 0) return error(function, what, last_error());
    auto width = static_cast<size_t>(ch->width);
    size_t esize = data::element_size(ch->etype);
    // Rows that can really be read. With 10 stored rows, index 8 and count 5 give 2, and the other
    // 3 become dummies; index 20 gives -10, clamped to 0, and no blob is opened.
    int64_t avail = found ? std::clamp<int64_t>(info.count - index, 0, count) : 0;
    if (found && static_cast<int64_t>(static_cast<size_t>(info.count) * width * esize) != info.bytes)
        return error(function, what, "the stored series is damaged (its size does not match its count)");
    size_t n = static_cast<size_t>(count) * width, m = static_cast<size_t>(avail) * width;
    out.resize_for_overwrite(n);
    bool ok = true;
    if (m) {
        // Row index to byte offset: row 8 of a channel of width 2 with 4-byte elements starts at 8
        // * 2 * 4 = 64.
        auto offset = static_cast<int64_t>(static_cast<size_t>(index) * width * esize);
        if (out.type() == ch->etype) {
            ok = blob_io(info.rowid, false, out.data(), static_cast<int64_t>(m * esize), offset);
        } else {
            std::vector<unsigned char> raw(m * esize);
            ok = blob_io(info.rowid, false, raw.data(), static_cast<int64_t>(raw.size()), offset);
            if (ok) data::convert(ch->etype, raw.data(), out.type(), out.data(), m);
        }
    }
    // Filled after the conversion and in the type of `out`, since each type has its own dummy.
    if (n > m) data::fill_dummy(out.type(), out.at(m), n - m);
    if (!ok) return error(function, what, last_error());
    return true;
}

// Overwrites the rows from `index` on and leaves the others and the fiducial record alone. A
// stretch inside the series costs only its own bytes; one reaching past the end rewrites the whole
// series.
bool Database::write_at(const char* function, DB_SYMB line, DB_SYMB chan, const data::Vector& in,
                        int64_t index) {
    const Symbol* ch;
    if (!check_write(function, line, chan, ch)) return false;
    std::string what = "Writing " + symbol_label(chan) + " on " + symbol_label(line);
    auto width = static_cast<size_t>(ch->width);
    if (index < 0) return error(function, what, "the index " + std::to_string(index) + " is negative");
    if (in.size() % width)
        return error(function, what, std::to_string(in.size()) + " values are not a whole number of rows of " +
                                         std::to_string(width));
    auto rows = static_cast<int64_t>(in.size() / width);
    // No rows means nothing to do, not even an association; in write_series an empty vector
    // deletes the series.
    if (rows == 0) return true;
    SeriesInfo info;
    int found = find_series(*this, line, chan, info);
    if (found < 0) return error(function, what, last_error());
    size_t esize = data::element_size(ch->etype);
    std::vector<unsigned char> tmp;
    // With 10 stored rows, 3 rows at index 7 end at 10 and fit in place; 4 rows end at 11 and take
    // the growing path below.
    if (found && index + rows <= info.count) {
        // In place: only the bytes of the stretch are touched.
        const unsigned char* p = as_type(in, ch->etype, tmp);
        if (!blob_io(info.rowid, true, const_cast<unsigned char*>(p), static_cast<int64_t>(in.size() * esize),
                     static_cast<int64_t>(static_cast<size_t>(index) * width * esize)))
            return error(function, what, last_error());
        return associate(function, line, chan);
    }
    // Past the end: the series grows, dummies between its old end and the stretch.
    data::Vector all(ch->etype);
    // The fiducial record of a series that does not exist yet; for an existing one read_series
    // replaces both values, so growth keeps them.
    double start = 0, incr = 1;
    if (found && !read_series(function, line, chan, all, &start, &incr, false)) return false;
    // With 10 stored rows, 3 rows written at index 12 give 15 rows, of which 10 and 11 stay
    // dummies.
    all.resize(std::max(all.size(), static_cast<size_t>(index + rows) * width));
    // `all` already has the channel's type, so write_series binds its bytes without a second
    // conversion.
    data::convert(in.type(), in.data(), all.type(), all.at(static_cast<size_t>(index) * width), in.size());
    return write_series(function, line, chan, all, start, incr);
}

// Calls begin_write itself although check_write has done so on the write paths, so it also works
// when called alone. OR IGNORE lets a pair that is already recorded pass as success.
bool Database::associate(const char* function, DB_SYMB line, DB_SYMB chan) {
    if (!begin_write(function)) return false;
    Stmt s = sql("INSERT OR IGNORE INTO assoc(line, chan) VALUES(?, ?)");
    s.bind(1, line).bind(2, chan);
    if (s.step() != SQLITE_DONE)
        return error(function, "Associating " + symbol_label(chan) + " with " + symbol_label(line), last_error());
    return true;
}

// Ids are looked up again as channels, and those that no longer resolve to one are skipped. The
// result is in order of symbol id, not of name.
std::vector<DB_SYMB> Database::associated(DB_SYMB line) {
    std::vector<DB_SYMB> out;
    Stmt s = sql("SELECT chan FROM assoc WHERE line = ? ORDER BY chan");
    s.bind(1, line);
    while (s.step() == SQLITE_ROW) {
        auto id = static_cast<DB_SYMB>(s.int64(0));
        if (symbol(id, DB_SYMB_CHAN)) out.push_back(id);
    }
    return out;
}

}  // namespace vexo::db
