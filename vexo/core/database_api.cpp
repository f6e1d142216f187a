// The C boundary of the databases (host/db.h): argument checks, conversions of handles and
// buffers, and the guard that keeps every exception inside.
#include "host/ap.h"
#include "host/db.h"
#include "host/st.h"
#include "host/va.h"
#include "host/vv.h"
#include "vexo/core/array.h"
#include "vexo/core/database.h"
#include "vexo/core/extension_manager.h"
#include "vexo/core/statistics.h"
#include "vexo/core/vector.h"

#include <cstring>
#include <ctime>
#include <new>
#include <set>

using vexo::data::Vector;
using vexo::data::vector_of;
using vexo::db::Database;
using vexo::db::database_of;

namespace {

// Turns C calls on databases into calls of Database methods and reports the outcome as plain
// return values. Most entry points hand a lambda to on_db, which resolves the handle and runs the
// lambda inside guarded; status then maps the method's bool to the C result, and null strings are
// read as empty ones. Handles are bare pointers: hOpen_DB and hOpenReader_DB give ownership to the
// caller, who ends it with Destr_DB, and hCreatSelect_DB pairs with DestrSelect_DB in the same
// way. Changes gather in the handle's transaction until sCommit_DB or sDiscard_DB, so a successful
// write is not yet a committed one.
const char* str(const char* s) { return s ? s : ""; }

// Runs `body` and turns an escaping exception into a registered error and the failure value.
template <typename R, typename F>
R guarded(h_ap ap, const char* function, R failed, F&& body) {
    // R is deduced from `failed`, which is why callers spell out int16_t{1} or h_db{nullptr}: a
    // bare 1 would make the result an int.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so this handler must stay first or it would
        // never run. Its error 26302 takes only the function name, while 10000 below also carries
        // the exception's text. Without a host handle nothing is registered and the failure value
        // alone tells the caller.
        if (ap) {
            SetParmS_AP(ap, "%1", function);
            RegistErr_AP(ap, 26302, function);
        }
    } catch (const std::exception& e) {
        if (ap) {
            SetParmS_AP(ap, "%1", function);
            SetParmS_AP(ap, "%2", e.what());
            RegistErr_AP(ap, 10000, function);
        }
    }
    return failed;
}

// Runs `body` on the database behind a handle. A null handle yields `failed` with no error
// registered, because the host handle needed for registering comes from the database itself.
template <typename R, typename F>
R on_db(h_db db, const char* function, R failed, F&& body) {
    if (!db) return failed;
    Database& d = *database_of(db);
    return guarded(d.ap(), function, failed, [&] { return body(d); });
}

// Maps a method's success to the C convention: 0 for success, 1 for failure.
int16_t status(bool ok) { return ok ? 0 : 1; }

// Lists symbols into a vector of records (element size at least that of DB_SYMB_LST).
int16_t fill_list(Database& d, const char* function, h_vv list, const std::vector<DB_SYMB>& ids) {
    // The list is checked before it is resized, so a refused vector keeps its contents. Elements
    // may be longer than DB_SYMB_LST but not shorter, since a whole record is copied into each.
    if (!list) return d.fail(function, "Listing symbols", "no list vector is given");
    Vector& v = *vector_of(list);
    if (!vexo::data::is_text(v.type()) || v.element_bytes() < sizeof(DB_SYMB_LST))
        return d.fail(function, "Listing symbols",
                      "the list vector's element type " + std::to_string(v.type()) + " is not a list record (" +
                          std::to_string(DB_SYMB_LST_TYPE) + ")");
    // One element per id, in the order of `ids`; an empty `ids` leaves an empty list and still
    // counts as success.
    v.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        DB_SYMB_LST rec{};
        rec.symb = ids[i];
        vexo::data::copy_text(d.symbol(ids[i])->name, rec.name, sizeof rec.name);
        // Clears the whole element first: where elements are longer than the record, the bytes
        // behind it would otherwise keep what the vector held before. The record is copied
        // bytewise because the element is text storage, not a DB_SYMB_LST object.
        std::memset(v.at(i), 0, v.element_bytes());
        std::memcpy(v.at(i), &rec, sizeof rec);
    }
    return 0;
}

// Maps an axis number to the meta key that holds its channel name. The null for other numbers
// doubles as the range check, so callers must test it before using the key.
const char* xyz_key(int16_t which) {
    switch (which) {
    case 0: return "current_x";
    case 1: return "current_y";
    case 2: return "current_z";
    default: return nullptr;
    }
}

}  // namespace

// --- Files ------------------------------------------------------------------------------------

int16_t sCreat_DB(h_ap ap, const char* file, int32_t lines, int32_t channels, int32_t blobs,
                  int32_t users, int32_t cache_mb, const char* owner, const char* password,
                  int32_t page_size, int32_t compression) {
    // Only creates the file; no handle results, so the caller opens it with hOpen_DB afterwards. A
    // failure is registered as error 22003 with the file name and the reason given by
    // Database::create.
    return guarded(ap, "sCreat_DB", int16_t{1}, [&]() -> int16_t {
        std::string reason;
        if (Database::create(str(file), lines, channels, blobs, users, cache_mb, str(owner), str(password),
                             page_size, reason))
            return 0;
        if (ap) {
            SetParmS_AP(ap, "%1", str(file));
            SetParmS_AP(ap, "%2", reason.c_str());
            RegistErr_AP(ap, 22003, "sCreat_DB");
        }
        return 1;
    });
}

h_db hOpen_DB(h_ap ap, const char* file, const char* user, const char* password, int16_t mode) {
    return guarded(ap, "hOpen_DB", h_db{nullptr}, [&]() -> h_db {
        std::string reason;
        // A bad mode only fills `reason`, which then keeps Database::open from being called. The
        // file stays untouched and the failure takes the same path to error 20104 as a failed
        // open.
        if (mode != DB_OPEN_READONLY && mode != DB_OPEN_READWRITE)
            reason = "the open mode " + std::to_string(mode) + " is not 0 (read-only) or 1 (read-write)";
        auto d = reason.empty() ? Database::open(ap, str(file), str(user), str(password),
                                                 mode == DB_OPEN_READWRITE, reason)
                                : nullptr;
        if (d) {
            // Ownership passes to the caller here and comes back only through Destr_DB. The
            // release comes before database_opened because that call works on the finished handle.
            h_db db = vexo::db::handle_of(d.release());
            vexo::ext::database_opened(db);  // rebuilds a saved extension object
            return db;
        }
        if (ap) {
            SetParmS_AP(ap, "%1", str(file));
            SetParmS_AP(ap, "%2", reason.c_str());
            RegistErr_AP(ap, 20104, "hOpen_DB");
        }
        return nullptr;
    });
}

h_db hOpenReader_DB(h_ap ap, h_db db) {
    // Uses guarded rather than on_db because the caller supplies `ap`, so even a null database
    // handle can be reported as an error. The reader gets this `ap`, which need not be the one of
    // the handle it is opened from.
    return guarded(ap, "hOpenReader_DB", h_db{nullptr}, [&]() -> h_db {
        std::string reason;
        const Database* of = database_of(db);
        // open_reader sets `reason` itself when it fails, for instance while `db` has uncommitted
        // changes; the null handle gets its reason below. A reader is owned by the caller like any
        // other handle and is closed with Destr_DB.
        if (auto d = of ? of->open_reader(ap, reason) : nullptr)
            return vexo::db::handle_of(d.release());
        if (!of) reason = "the handle is null";
        if (ap) {
            SetParmS_AP(ap, "%1", of ? of->file().c_str() : "");
            SetParmS_AP(ap, "%2", reason.c_str());
            RegistErr_AP(ap, 20104, "hOpenReader_DB");
        }
        return nullptr;
    });
}

void Destr_DB(h_db db) {
    // Must come before the delete, since the extension object is saved through this handle.
    // `owned` then deletes the Database at the end of the function, which rolls back changes not
    // committed; a null handle passes through with no effect.
    if (db) vexo::ext::database_closing(db);  // saves a new extension object, then destroys it
    std::unique_ptr<Database> owned(database_of(db));
}

int16_t sGrow_DB(h_ap ap, const char* file, const char* user, const char* password, int32_t lines,
                 int32_t channels, int32_t blobs, int32_t users, int32_t cache_mb) {
    // Works on a read-write handle of its own, so the caller needs none. From here on each path
    // has to reach Destr_DB; returns inside the lambda leave only the lambda, and exceptions
    // caught by on_db turn into rc 1, so both get there.
    h_db db = hOpen_DB(ap, file, user, password, DB_OPEN_READWRITE);
    if (!db) return 1;
    int16_t rc = on_db(db, "sGrow_DB", int16_t{1}, [&](Database& d) {
        const std::pair<const char*, int32_t> caps[] = {
            {"cap_lines", lines}, {"cap_channels", channels}, {"cap_blobs", blobs}, {"cap_users", users}};
        // Capacities only grow: with 200 lines allowed, a request for 100 is skipped and one for
        // 300 is stored. If a set_meta fails, the early return skips the commit, and closing the
        // handle rolls back the capacities already changed.
        for (auto& [key, value] : caps)
            if (value > d.capacity(key) && !d.set_meta("sGrow_DB", key, std::to_string(value))) return int16_t{1};
        // Unlike the capacities, the cache size is replaced by any positive value, even a smaller
        // one; zero or less leaves it as it is.
        if (cache_mb > 0 && !d.set_meta("sGrow_DB", "cache_mb", std::to_string(cache_mb))) return int16_t{1};
        return status(d.commit("sGrow_DB"));
    });
    Destr_DB(db);
    return rc;
}

int32_t sInfo_DB(h_db db, int16_t code) {
    // An unknown code gives -1 with no error registered, the same value as for a null handle.
    return on_db(db, "sInfo_DB", int32_t{-1}, [&](Database& d) -> int32_t {
        switch (code) {
        case DB_INFO_BLOBS_MAX: return d.capacity("cap_blobs");
        case DB_INFO_LINES_MAX: return d.capacity("cap_lines");
        case DB_INFO_CHANS_MAX: return d.capacity("cap_channels");
        case DB_INFO_USERS_MAX: return d.capacity("cap_users");
        case DB_INFO_PAGE_SIZE: {
            // The page size is asked of SQLite, not read from the meta table. The statement is a
            // cached one that is reset when `s` goes out of scope, so it must not outlive this
            // block.
            vexo::db::Stmt s = d.sql("PRAGMA page_size");
            return s && s.step() == SQLITE_ROW ? static_cast<int32_t>(s.int64(0)) : -1;
        }
        case DB_INFO_BLOBS_USED: return d.blobs_used();
        // The used counts are the lengths of the symbol lists, so they include lines and channels
        // created on this handle but not yet committed.
        case DB_INFO_LINES_USED: return static_cast<int32_t>(d.list(DB_SYMB_LINE).size());
        case DB_INFO_CHANS_USED: return static_cast<int32_t>(d.list(DB_SYMB_CHAN).size());
        case DB_INFO_USERS_USED: return 1;
        default: return -1;
        }
    });
}

int16_t sCommit_DB(h_db db) {
    // Has to run before the commit: what it writes joins the open transaction, and after the
    // commit it would be left in a new one.
    if (db) vexo::ext::database_committing(db);  // a new extension object goes into this commit
    return on_db(db, "sCommit_DB", int16_t{1}, [&](Database& d) { return status(d.commit("sCommit_DB")); });
}

int16_t sDiscard_DB(h_db db) {
    return on_db(db, "sDiscard_DB", int16_t{1}, [&](Database& d) { return status(d.discard("sDiscard_DB")); });
}

int16_t sCompact_DB(h_db db) {
    return on_db(db, "sCompact_DB", int16_t{1}, [&](Database& d) { return status(d.compact("sCompact_DB")); });
}

const char* szGetName_DB(h_db db, int16_t mode) {
    // The pointer refers to a string inside the Database, so it is valid only until that entry of
    // name_mode changes or the handle is closed. The mode is checked because it indexes an array
    // of three; a bad mode or null handle gives an empty string, not null.
    if (!db || mode < 0 || mode > 2) return "";
    return database_of(db)->name_mode[mode].c_str();
}

h_ap hGetAP_DB(h_db db) { return db ? database_of(db)->ap() : nullptr; }

// --- Symbols ----------------------------------------------------------------------------------

DB_SYMB hFindSymb_DB(h_db db, const char* name, int16_t type) {
    return on_db(db, "hFindSymb_DB", NULLSYMB, [&](Database& d) { return d.find(str(name), type); });
}

DB_SYMB hNewSymbEx_DB(h_db db, const char* name, int16_t type, int32_t exists, int32_t elem_type,
                      int32_t width, int32_t decimals) {
    // Errors are registered under "hNewSymb_DB", also when the caller used the Ex form, since both
    // functions create symbols through here.
    return on_db(db, "hNewSymb_DB", NULLSYMB, [&](Database& d) {
        return d.create_symbol("hNewSymb_DB", str(name), type, exists, elem_type, width, decimals);
    });
}

DB_SYMB hNewSymb_DB(h_db db, const char* name, int16_t type, int32_t exists, int32_t elem_type) {
    // The short form makes one value per sample and passes -1 for the decimals on to
    // create_symbol.
    return hNewSymbEx_DB(db, name, type, exists, elem_type, 1, -1);
}

int16_t sDelSymb_DB(h_db db, DB_SYMB symb) {
    return on_db(db, "sDelSymb_DB", int16_t{1}, [&](Database& d) { return status(d.delete_symbol("sDelSymb_DB", symb)); });
}

int16_t sListSymb_DB(h_db db, h_vv list, int16_t type) {
    return on_db(db, "sListSymb_DB", int16_t{1}, [&](Database& d) -> int16_t {
        // Checked here so that a wrong kind is reported as an error instead of looking like a
        // database without such symbols.
        if (type != DB_SYMB_LINE && type != DB_SYMB_CHAN)
            return d.fail("sListSymb_DB", "Listing symbols", "the kind " + std::to_string(type) + " is not 1 (lines) or 2 (channels)");
        return fill_list(d, "sListSymb_DB", list, d.list(type));
    });
}

int16_t sQuerySymb_DB(h_db db, DB_SYMB symb) {
    return on_db(db, "sQuerySymb_DB", int16_t{0}, [&](Database& d) -> int16_t {
        // 0 means no such symbol and also a null handle; an existing symbol gives its kind, 1 for
        // a line or 2 for a channel. No error is registered for a missing symbol, so this serves
        // as an existence test.
        const vexo::db::Symbol* s = d.symbol(symb);
        return s ? s->kind : 0;
    });
}

int32_t sChanType_DB(h_db db, DB_SYMB chan) {
    // GS_TYPE_MAX + 1 lies just above the range of element types and stands for failure: a null
    // handle, an unknown symbol, or a line given instead of a channel.
    return on_db(db, "sChanType_DB", GS_TYPE_MAX + 1, [&](Database& d) {
        const vexo::db::Symbol* s = d.symbol(chan, DB_SYMB_CHAN);
        return s ? s->etype : GS_TYPE_MAX + 1;
    });
}

int16_t sGetSymbName_DB(h_db db, DB_SYMB symb, char* name, int32_t size) {
    return on_db(db, "sGetSymbName_DB", int16_t{1}, [&](Database& d) -> int16_t {
        const vexo::db::Symbol* s = d.symbol(symb);
        // A missing symbol still writes an empty name, so the buffer holds a defined text even
        // when the result is 1.
        vexo::data::copy_text(s ? s->name : "", name, size);
        return s ? 0 : 1;
    });
}

int16_t sGetInfoSymb_DB(h_db db, DB_SYMB symb, int16_t code, int32_t type, void* value) {
    return on_db(db, "sGetInfoSymb_DB", int16_t{1}, [&](Database& d) -> int16_t {
        const vexo::db::Symbol* s = d.symbol(symb);
        std::string what = "Reading information item " + std::to_string(code) + " of " + d.symbol_label(symb);
        if (!s) return d.fail("sGetInfoSymb_DB", what, "the symbol does not exist");
        if (!value || !vexo::data::valid_type(type)) return d.fail("sGetInfoSymb_DB", what, "no value buffer or a bad type");
        bool line = s->kind == DB_SYMB_LINE;
        // Numeric items travel as a double and text items as a string; the conversion to the
        // caller's `type` happens once, after the switch. GS_R8DM is the answer for an item that
        // the symbol's kind does not have, such as the decimals of a line, and that is a
        // successful read.
        double v = GS_R8DM;
        std::string text;
        bool is_text = false;
        switch (code) {
        case DB_INFO_SYMB_TYPE: v = s->kind; break;
        case DB_INFO_ELEM_TYPE: v = line ? GS_R8DM : s->etype; break;
        case DB_INFO_LINE_CATEGORY: v = line ? s->category : GS_R8DM; break;
        case DB_INFO_PROTECT: v = s->protect; break;
        case DB_INFO_DECIMALS: v = line ? GS_R8DM : s->decimals; break;
        case DB_INFO_DISPLAY_WIDTH: v = line ? GS_R8DM : s->disp_width; break;
        case DB_INFO_ARRAY_WIDTH: v = line ? GS_R8DM : s->width; break;
        // Units are kept in the symbol's registry under "UNITS", not in the symbol record. Units
        // never set read as an empty text, not as a failure.
        case DB_INFO_UNITS: is_text = true; text = d.setting(symb, "UNITS").value_or(""); break;
        case DB_INFO_LINE_CLASS: is_text = true; text = s->line_class; break;
        default: return d.fail("sGetInfoSymb_DB", what, "the item is not known");
        }
        if (is_text) vexo::data::from_text(type, value, text);
        else vexo::data::from_double(type, value, v);
        return 0;
    });
}

int16_t sSetInfoSymb_DB(h_db db, DB_SYMB symb, int16_t code, int32_t type, const void* value) {
    return on_db(db, "sSetInfoSymb_DB", int16_t{1}, [&](Database& d) -> int16_t {
        const char* fn = "sSetInfoSymb_DB";
        const vexo::db::Symbol* s = d.symbol(symb);
        std::string what = "Setting information item " + std::to_string(code) + " of " + d.symbol_label(symb);
        if (!s) return d.fail(fn, what, "the symbol does not exist");
        if (!value || !vexo::data::valid_type(type)) return d.fail(fn, what, "no value or a bad type");
        // Tested before the switch so that it covers the units too, which are written to the
        // registry and do not pass through update_symbol.
        if (d.locked_by_other(symb, false)) return d.fail(fn, what, "it is locked by another handle");
        // The value is converted both ways up front because the item decides which form is used;
        // the text also appears in the error message when a number is refused.
        std::string text = vexo::data::to_text(type, value);
        double v = vexo::data::to_double(type, value);
        // Edits a copy, so the cached symbol keeps its old values when an item is refused.
        // update_symbol gets the complete record, with the other columns as they were.
        vexo::db::Symbol y = *s;
        // Stores `v` in `field` if it is in lo..hi, and leaves `field` alone otherwise; GS_R8DM is
        // refused for every item. The range is tested before the cast, which drops the fraction:
        // for decimals (0..15), 2.7 is stored as 2, while 15.5 and -0.5 are refused.
        auto number = [&](int32_t lo, int32_t hi, int32_t& field) -> bool {
            if (v == GS_R8DM || v < lo || v > hi) return false;
            field = static_cast<int32_t>(v);
            return true;
        };
        bool ok;
        switch (code) {
        // The kind is tested first, so for a channel number() is not run and `ok` is false. The
        // other items that belong to one kind work the same way.
        case DB_INFO_LINE_CATEGORY: ok = y.kind == DB_SYMB_LINE && number(INT32_MIN + 2, INT32_MAX, y.category); break;
        case DB_INFO_PROTECT: ok = number(0, 1, y.protect); break;
        case DB_INFO_DECIMALS: ok = y.kind == DB_SYMB_CHAN && number(0, 15, y.decimals); break;
        case DB_INFO_DISPLAY_WIDTH: ok = y.kind == DB_SYMB_CHAN && number(0, 255, y.disp_width); break;
        // Returns at once because the units are a registry entry; update_symbol writes only the
        // info columns.
        case DB_INFO_UNITS: return status(d.set_setting(fn, symb, "UNITS", text));
        case DB_INFO_LINE_CLASS:
            // At most 63 bytes are accepted. The assignment below is harmless for a text that is
            // too long, because `y` is dropped when `ok` is false.
            ok = y.kind == DB_SYMB_LINE && text.size() < 64;
            y.line_class = text;
            break;
        default: return d.fail(fn, what, "the item cannot be set");
        }
        if (!ok) return d.fail(fn, what, "the value \"" + text + "\" does not fit the item or the symbol's kind");
        return status(d.update_symbol(fn, y));
    });
}

// --- Locks ------------------------------------------------------------------------------------

int16_t sLockSymb_DB(h_db db, DB_SYMB symb, int16_t mode, int16_t wait) {
    return on_db(db, "sLockSymb_DB", int16_t{1}, [&](Database& d) { return status(d.lock("sLockSymb_DB", symb, mode, wait)); });
}

int16_t sUnLockSymb_DB(h_db db, DB_SYMB symb) {
    return on_db(db, "sUnLockSymb_DB", int16_t{1}, [&](Database& d) {
        // unlock reports nothing back, so the result is 0 for any valid handle, and 1 remains for
        // a null handle or an exception.
        d.unlock(symb);
        return int16_t{0};
    });
}

int16_t sUnLockAllSymb_DB(h_db db) {
    return on_db(db, "sUnLockAllSymb_DB", int16_t{1}, [&](Database& d) {
        d.unlock_all();
        return int16_t{0};
    });
}

int16_t sGetLock_DB(h_db db, DB_SYMB symb) {
    // -1 is returned for a null handle or an exception, otherwise whatever lock_of gives for this
    // handle's own lock; locks of other handles are not looked at.
    return on_db(db, "sGetLock_DB", int16_t{-1}, [&](Database& d) { return d.lock_of(symb); });
}

// --- Data -------------------------------------------------------------------------------------

int16_t sReadData_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_vv vv, double* start, double* incr) {
    return on_db(db, "sReadData_DB", int16_t{1}, [&](Database& d) -> int16_t {
        // Only the vector is checked here because it is dereferenced below; line and channel go on
        // to read_series as given, which reports its own errors under this function's name. The
        // write and partial forms below follow the same pattern.
        if (!vv) return d.fail("sReadData_DB", "Reading " + d.symbol_label(chan), "no vector is given");
        return status(d.read_series("sReadData_DB", line, chan, *vector_of(vv), start, incr));
    });
}

int16_t sWriteData_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_vv vv, double start, double incr) {
    return on_db(db, "sWriteData_DB", int16_t{1}, [&](Database& d) -> int16_t {
        if (!vv) return d.fail("sWriteData_DB", "Writing " + d.symbol_label(chan), "no vector is given");
        return status(d.write_series("sWriteData_DB", line, chan, *vector_of(vv), start, incr));
    });
}

int16_t sReadDataAt_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_vv vv, int32_t index, int32_t count) {
    return on_db(db, "sReadDataAt_DB", int16_t{1}, [&](Database& d) -> int16_t {
        if (!vv) return d.fail("sReadDataAt_DB", "Reading " + d.symbol_label(chan), "no vector is given");
        return status(d.read_at("sReadDataAt_DB", line, chan, *vector_of(vv), index, count));
    });
}

int16_t sWriteDataAt_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_vv vv, int32_t index) {
    return on_db(db, "sWriteDataAt_DB", int16_t{1}, [&](Database& d) -> int16_t {
        if (!vv) return d.fail("sWriteDataAt_DB", "Writing " + d.symbol_label(chan), "no vector is given");
        return status(d.write_at("sWriteDataAt_DB", line, chan, *vector_of(vv), index));
    });
}

int16_t sReadDataVA_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_va va, double* start, double* incr) {
    return on_db(db, "sReadDataVA_DB", int16_t{1}, [&](Database& d) -> int16_t {
        const vexo::db::Symbol* ch = d.symbol(chan, DB_SYMB_CHAN);
        if (!va || !ch) return d.fail("sReadDataVA_DB", "Reading " + d.symbol_label(chan), "no array or no such channel");
        auto& a = *vexo::data::array_of(va);
        if (!d.read_series("sReadDataVA_DB", line, chan, *a.v, start, incr)) return 1;
        // Set only after a successful read, so the column count changes together with the data.
        // The vector is flat: a channel of width 3 with 10 samples gives 30 values, and 3 columns
        // make them 10 rows again.
        a.cols = static_cast<size_t>(ch->width);
        return 0;
    });
}

int16_t sWriteDataVA_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_va va, double start, double incr) {
    return on_db(db, "sWriteDataVA_DB", int16_t{1}, [&](Database& d) -> int16_t {
        const vexo::db::Symbol* ch = d.symbol(chan, DB_SYMB_CHAN);
        std::string what = "Writing " + d.symbol_label(chan);
        if (!va || !ch) return d.fail("sWriteDataVA_DB", what, "no array or no such channel");
        auto& a = *vexo::data::array_of(va);
        // The flat vector does not show how its values are grouped into rows, so the widths must
        // be compared here. Without this, 12 values laid out as 6 rows of 2 would enter a channel
        // of width 3 as 4 rows of 3.
        if (a.cols != static_cast<size_t>(ch->width))
            return d.fail("sWriteDataVA_DB", what, "the array has " + std::to_string(a.cols) +
                                                       " columns but the channel's width is " + std::to_string(ch->width));
        return status(d.write_series("sWriteDataVA_DB", line, chan, *a.v, start, incr));
    });
}

int32_t lGetLength_DB(h_db db, DB_SYMB line, DB_SYMB chan) {
    return on_db(db, "lGetLength_DB", int32_t{-1}, [&](Database& d) -> int32_t {
        // A missing line or channel gives -1 without a registered error; only a failed lookup
        // below registers one.
        if (!d.symbol(line, DB_SYMB_LINE) || !d.symbol(chan, DB_SYMB_CHAN)) return -1;
        vexo::db::SeriesInfo info;
        const int found = d.series_info(line, chan, info);
        if (found < 0) {  // a failed lookup is not an empty series
            d.error("lGetLength_DB",
                    "Reading the length of " + d.symbol_label(chan) + " on " + d.symbol_label(line),
                    d.last_error());
            return -1;
        }
        // The length counts samples, not single values: 30 values in a channel of width 3 are 10.
        // An existing line and channel without a series give 0.
        return found ? static_cast<int32_t>(info.count) : 0;
    });
}

int16_t sAssociate_DB(h_db db, DB_SYMB line, DB_SYMB chan) {
    return on_db(db, "sAssociate_DB", int16_t{1}, [&](Database& d) -> int16_t {
        if (!d.symbol(line, DB_SYMB_LINE) || !d.symbol(chan, DB_SYMB_CHAN))
            return d.fail("sAssociate_DB", "Associating a channel with a line", "the line or the channel does not exist");
        return status(d.associate("sAssociate_DB", line, chan));
    });
}

int16_t sAssociateAll_DB(h_db db, DB_SYMB line) {
    return on_db(db, "sAssociateAll_DB", int16_t{1}, [&](Database& d) -> int16_t {
        if (!d.symbol(line, DB_SYMB_LINE))
            return d.fail("sAssociateAll_DB", "Associating channels", "symbol " + std::to_string(line) + " is not a line");
        // Stops at the first channel that fails. Associations made before it stay in the open
        // transaction, so after a 1 the caller still decides between commit and discard.
        for (DB_SYMB c : d.list(DB_SYMB_CHAN))
            if (!d.associate("sAssociateAll_DB", line, c)) return 1;
        return 0;
    });
}

// --- Lines and selection -------------------------------------------------------------------------

int16_t sSelectLine_DB(h_db db, const char* name, int16_t mode) {
    return on_db(db, "sSelectLine_DB", int16_t{1}, [&](Database& d) { return status(d.select("sSelectLine_DB", str(name), mode)); });
}

int16_t sIsLineSelected_DB(h_db db, DB_SYMB line) {
    return on_db(db, "sIsLineSelected_DB", int16_t{0}, [&](Database& d) -> int16_t {
        const vexo::db::Symbol* s = d.symbol(line, DB_SYMB_LINE);
        // 0 covers an unselected line as well as a channel, an unknown symbol and a null handle.
        return s && s->selected ? 1 : 0;
    });
}

DB_SYMB hNextLine_DB(h_db db, DB_SYMB line) {
    return on_db(db, "hNextLine_DB", NULLSYMB, [&](Database& d) {
        for (DB_SYMB id : d.selection())
            if (id > line) return id;
        return NULLSYMB;
    });
}

int16_t sListLine_DB(h_db db, h_vv list) {
    return on_db(db, "sListLine_DB", int16_t{1}, [&](Database& d) {
        std::set<DB_SYMB> sel = d.selection();
        // Copied from the set, so the records come in ascending id order, which is the order of
        // creation.
        return fill_list(d, "sListLine_DB", list, std::vector<DB_SYMB>(sel.begin(), sel.end()));
    });
}

// Same as sListLine_DB in all respects; errors are registered under that name.
int16_t sSelectedLineLST_DB(h_db db, h_vv list) { return sListLine_DB(db, list); }

h_select hCreatSelect_DB(h_db db) {
    return on_db(db, "hCreatSelect_DB", h_select{nullptr}, [&](Database& d) {
        // The selection is copied to the heap, so later changes to the lines' selection do not
        // touch it. The caller owns the copy and frees it with DestrSelect_DB. The handle hides a
        // std::set<DB_SYMB>, and the casts in the two functions below must name exactly that type.
        return reinterpret_cast<h_select>(std::make_unique<std::set<DB_SYMB>>(d.selection()).release());
    });
}

int16_t sSetSelect_DB(h_db db, h_select sel) {
    return on_db(db, "sSetSelect_DB", int16_t{1}, [&](Database& d) -> int16_t {
        if (!sel) return d.fail("sSetSelect_DB", "Restoring a selection", "no saved selection is given");
        // The saved selection is only read, so it can be restored more than once and still has to
        // be freed by the caller.
        return status(d.set_selection("sSetSelect_DB", *reinterpret_cast<std::set<DB_SYMB>*>(sel)));
    });
}

void DestrSelect_DB(h_db, h_select sel) {
    // The database handle is not used, so a saved selection can be freed even after its database
    // was closed. A null selection does nothing.
    std::unique_ptr<std::set<DB_SYMB>> owned(reinterpret_cast<std::set<DB_SYMB>*>(sel));
}

// --- Current X, Y, Z ----------------------------------------------------------------------------

DB_SYMB hGetXYZChan_DB(h_db db, int16_t which) {
    return on_db(db, "hGetXYZChan_DB", NULLSYMB, [&](Database& d) {
        const char* key = xyz_key(which);
        auto name = key ? d.meta(key) : std::nullopt;
        // The current channel is stored by name and looked up at each call, so the result is
        // NULLSYMB once no channel has that name. A bad axis and an axis with no channel set give
        // the same answer.
        return name && !name->empty() ? d.find(*name, DB_SYMB_CHAN) : NULLSYMB;
    });
}

int16_t sGetXYZChan_DB(h_db db, int16_t which, char* name, int32_t size) {
    return on_db(db, "sGetXYZChan_DB", int16_t{1}, [&](Database& d) -> int16_t {
        const char* key = xyz_key(which);
        if (!key || !name || size <= 0) return 1;
        // Copies the stored name without checking that such a channel still exists; hGetXYZChan_DB
        // does that lookup. An axis never set gives an empty name and 0, while a bad axis or
        // buffer gives 1 with no error registered.
        vexo::data::copy_text(d.meta(key).value_or(""), name, size);
        return 0;
    });
}

int16_t sSetXYZChan_DB(h_db db, int16_t which, const char* name) {
    return on_db(db, "sSetXYZChan_DB", int16_t{1}, [&](Database& d) -> int16_t {
        const char* key = xyz_key(which);
        // The message text is built before the axis is checked, so the index falls back to 0 to
        // stay inside "XYZ"; a bad axis is then refused on the next line, before anything is
        // stored.
        std::string what = std::string("Setting the current ") + "XYZ"[which >= 0 && which < 3 ? which : 0] + " channel";
        if (!key) return d.fail("sSetXYZChan_DB", what, "the axis " + std::to_string(which) + " is not 0, 1 or 2");
        std::string n = str(name);
        // An empty or null name is valid and clears the axis; only a name that matches no channel
        // is refused.
        DB_SYMB ch = n.empty() ? NULLSYMB : d.find(n, DB_SYMB_CHAN);
        if (!n.empty() && ch == NULLSYMB) return d.fail("sSetXYZChan_DB", what, "there is no channel \"" + n + "\"");
        // Stores the name as the channel spells it, not as the caller typed it: names are matched
        // without regard to case, so "mag" for a channel "Mag" stores "Mag".
        return status(d.set_meta("sSetXYZChan_DB", key, ch == NULLSYMB ? "" : d.symbol(ch)->name));
    });
}

// --- Registries, comments, blobs -------------------------------------------------------------------

int16_t sGetRegSymbSetting_DB(h_db db, DB_SYMB symb, const char* key, char* value, int32_t size) {
    return on_db(db, "sGetRegSymbSetting_DB", int16_t{1}, [&](Database& d) -> int16_t {
        if (!value || size <= 0) return d.fail("sGetRegSymbSetting_DB", "Reading a setting", "no value buffer is given");
        // Emptied before the symbol is checked, so the buffer holds a valid string on the failure
        // paths that follow.
        value[0] = 0;
        // NULLSYMB is let through because it addresses the registry of the database itself, not
        // that of a symbol.
        if (symb != NULLSYMB && !d.symbol(symb))
            return d.fail("sGetRegSymbSetting_DB", std::string("Reading setting \"") + str(key) + "\"",
                          "symbol " + std::to_string(symb) + " does not exist");
        // A key that was never set gives an empty value and 0, so the caller cannot tell it from a
        // key set to an empty text.
        vexo::data::copy_text(d.setting(symb, str(key)).value_or(""), value, size);
        return 0;
    });
}

int16_t sSetRegSymbSetting_DB(h_db db, DB_SYMB symb, const char* key, const char* value) {
    return on_db(db, "sSetRegSymbSetting_DB", int16_t{1}, [&](Database& d) {
        return status(d.set_setting("sSetRegSymbSetting_DB", symb, str(key), str(value)));
    });
}

int16_t sAddComment_DB(h_db db, const char* comment, const char* value, int16_t indent) {
    return on_db(db, "sAddComment_DB", int16_t{1}, [&](Database& d) {
        return status(d.add_comment("sAddComment_DB", str(comment), str(value), indent));
    });
}

int16_t sAddTimeComment_DB(h_db db, const char* comment, int16_t indent) {
    return on_db(db, "sAddTimeComment_DB", int16_t{1}, [&](Database& d) {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        // localtime_r fills the local `tm`, whereas std::localtime returns shared storage that
        // another thread could overwrite. The formatted local time has 19 characters for a
        // four-digit year, well within the 32 bytes, and goes in as the comment's value.
        localtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
        return status(d.add_comment("sAddTimeComment_DB", str(comment), buf, indent));
    });
}

int16_t sWriteBlob_DB(h_db db, const char* name, const void* data, int32_t size) {
    return on_db(db, "sWriteBlob_DB", int16_t{1}, [&](Database& d) -> int16_t {
        // A null pointer is accepted only with size 0, which saves an empty blob. Negative sizes
        // must be stopped before the cast below, where -1 would turn into the largest size_t.
        if (size < 0 || (size > 0 && !data)) return d.fail("sWriteBlob_DB", "Saving an object", "no data or a negative size");
        return status(d.write_blob("sWriteBlob_DB", str(name), data, static_cast<size_t>(size)));
    });
}

int32_t lReadBlob_DB(h_db db, const char* name, void* data, int32_t size) {
    return on_db(db, "lReadBlob_DB", int32_t{-1}, [&](Database& d) {
        // A size of zero or less is passed on as 0, since a negative one would become a huge
        // buffer size when cast.
        return static_cast<int32_t>(d.read_blob(str(name), data, size > 0 ? static_cast<size_t>(size) : 0));
    });
}

int16_t sDelBlob_DB(h_db db, const char* name) {
    return on_db(db, "sDelBlob_DB", int16_t{1}, [&](Database& d) { return status(d.delete_blob("sDelBlob_DB", str(name))); });
}

// --- Statistics -----------------------------------------------------------------------------------

int16_t sStat_DB(h_db db, DB_SYMB chan, h_st st) {
    return on_db(db, "sStat_DB", int16_t{1}, [&](Database& d) -> int16_t {
        const vexo::db::Symbol* ch = d.symbol(chan, DB_SYMB_CHAN);
        if (!ch || !st) return d.fail("sStat_DB", "Statistics of " + d.symbol_label(chan), "no such channel or no statistics object");
        if (vexo::data::is_text(ch->etype))
            return d.fail("sStat_DB", "Statistics of " + d.symbol_label(chan), "the channel holds text");
        // One vector serves all lines; being GS_DOUBLE, it has each series converted to doubles,
        // whatever numeric type the channel has. Text channels were turned away above.
        Vector v(GS_DOUBLE);
        for (DB_SYMB line : d.selection()) {
            // Passes need_lock = false, so the caller does not have to lock the channel first, and
            // null for start and increment, which the statistics do not use. If a line fails, the
            // values of the lines before it are already in `st`.
            if (!d.read_series("sStat_DB", line, chan, v, nullptr, nullptr, false)) return 1;
            // Values are added to whatever `st` holds, as nothing here resets it; two calls for
            // two channels accumulate into one result. Each element counts, so a sample of width 3
            // adds three values.
            for (size_t i = 0; i < v.size(); ++i) vexo::data::statistics_of(st)->add(v.get(i));
        }
        return 0;
    });
}
