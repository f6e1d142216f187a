// Line-oriented databases: a file of lines and channels (symbols), one series per (line, channel)
// with its fiducial record, key/value registries per symbol and per database, comments.
//
// Conventions of every call below:
// - Status results (int16_t) are 0 on success and 1 on failure; a failure is registered in the
//   application given to hOpen_DB (host error 10000 with "%1" the operation and "%2" the reason,
//   unless a call says otherwise). Handle results are 0 on failure; symbol results NULLSYMB (-1).
// - Symbol names are UTF-8, 1 to 63 bytes, without control characters, and are matched without
//   regard to (ASCII) case. Lines and channels share one name space.
// - Writes go into one transaction per handle that sCommit_DB commits and sDiscard_DB rolls
//   back. A handle closed (Destr_DB) with uncommitted changes is rolled back, so a failed run or a
//   killed process leaves the file as it was at its last commit.
// - Data of a channel are read only under a lock of this handle (read-only or read-write) and
//   written only under a read-write lock (sLockSymb_DB). While a handle holds locks and has no
//   changes of its own, its reads see the file as it was when it took its first lock. Locks are per
//   process: two handles of the same file in one process see each other's locks. Other processes
//   are kept apart by the file's own locking: one writer at a time, readers beside it.
// - Capacities (lines, channels, blobs, users) are stored in the file and reported by sInfo_DB.
//   Creating a symbol or blob beyond a capacity does not fail: the capacity is raised (doubled)
//   and the new value stored. sGrow_DB raises capacities explicitly.
#pragma once

#include "host/host_base.h"

// --- Open modes, lock modes ------------------------------------------------------------------
constexpr int16_t DB_OPEN_READONLY = 0;
constexpr int16_t DB_OPEN_READWRITE = 1;

constexpr int16_t DB_LOCK_READONLY = 0;   // shared: any number of read-only locks
constexpr int16_t DB_LOCK_READWRITE = 1;  // exclusive
constexpr int16_t DB_WAIT_NONE = 0;       // fail at once when the lock is taken
constexpr int16_t DB_WAIT_INFINITY = -1;  // wait until the lock is free

// Modes of hNewSymb_DB when a symbol of the name exists already.
constexpr int32_t DB_NEW_FAIL = 0;      // fail (registered)
constexpr int32_t DB_NEW_EXISTING = 1;  // return the existing symbol when it has the asked kind

// Line categories (the value given in the element-type place when a line is created; reported by
// info item DB_INFO_LINE_CATEGORY). 0 is an ordinary survey line; other values are the caller's
// (the module uses 100 for subset lines and 200 for target group lines).
constexpr int32_t DB_LINE_NORMAL = 0;

// List records filled by sListSymb_DB, sListLine_DB and sSelectedLineLST_DB: the elements of a
// vector created with element type DB_SYMB_LST_TYPE.
struct DB_SYMB_LST {
    DB_SYMB symb;    // symbol handle
    char name[64];   // NUL-terminated name
};
constexpr int32_t DB_SYMB_LST_TYPE = -static_cast<int32_t>(sizeof(DB_SYMB_LST));  // -68

// --- Create, open, grow, close -------------------------------------------------------------------
// Creates a new database file `file` and closes it again. Fails (host error 22003 with "%1" the
// file name and "%2" the reason) when the file exists already: an existing database is never
// overwritten. The file is written under a temporary name and renamed when complete.
//   lines, channels, blobs, users: initial capacities (at least 1 each; the blob count covers the
//     symbols plus database-level objects: the database registry and saved blobs);
//   cache_mb: page cache of an open handle in MiB (0: 16 MiB);
//   owner, password: the only access user of the file and its password (stored as a salted hash);
//   page_size: storage page size in bytes (rounded up to a power of two in 4096..65536; 0 default);
//   compression: accepted for compatibility; series are stored uncompressed.
// The new file holds one empty line "L0" (selected) and no channels.
VEXO_API int16_t sCreat_DB(h_ap ap, const char* file, int32_t lines, int32_t channels,
                           int32_t blobs, int32_t users, int32_t cache_mb, const char* owner,
                           const char* password, int32_t page_size, int32_t compression);

// Opens database `file` as `user` with `password` (mode DB_OPEN_READONLY or DB_OPEN_READWRITE).
// The user must be the file's owner (case-insensitive) and the password must match. Failures
// (missing file, not a database, damaged file, wrong user or password, busy) register host error
// 20104 with "%1" the file name and "%2" the reason, and return 0. `ap` receives every later error
// of this handle and must outlive it.
VEXO_API h_db hOpen_DB(h_ap ap, const char* file, const char* user, const char* password,
                       int16_t mode);

// A second, read-only handle on the file of `db` for a reader on another thread (handles are not
// shared between threads), without asking the access again: it sees what was committed. Errors of
// the new handle go to `ap`. 0 on failure (host error 20104), also while `db` has changes that
// are not committed.
VEXO_API h_db hOpenReader_DB(h_ap ap, h_db db);

// Closes a handle: releases its locks, rolls back uncommitted changes, frees it. Null is ignored.
VEXO_API void Destr_DB(h_db db);

// Raises the capacities of the closed database `file` to at least the given values (a value
// below the stored one keeps the stored one). `user`/`password` as for hOpen_DB; `cache_mb` as for
// sCreat_DB (0 keeps the stored value). Commits at once.
VEXO_API int16_t sGrow_DB(h_ap ap, const char* file, const char* user, const char* password,
                          int32_t lines, int32_t channels, int32_t blobs, int32_t users,
                          int32_t cache_mb);

// Capacity and count information codes of sInfo_DB.
constexpr int16_t DB_INFO_BLOBS_MAX = 0;
constexpr int16_t DB_INFO_LINES_MAX = 1;
constexpr int16_t DB_INFO_CHANS_MAX = 2;
constexpr int16_t DB_INFO_USERS_MAX = 3;
constexpr int16_t DB_INFO_PAGE_SIZE = 4;   // storage page size, bytes
constexpr int16_t DB_INFO_BLOBS_USED = 10;
constexpr int16_t DB_INFO_LINES_USED = 11;
constexpr int16_t DB_INFO_CHANS_USED = 12;
constexpr int16_t DB_INFO_USERS_USED = 13;
// The value of an information code, or -1 for an unknown code or a null handle.
VEXO_API int32_t sInfo_DB(h_db db, int16_t code);

// Commits the handle's transaction (nothing to commit is success). Failure (disk full, I/O)
// registers 10000 and rolls back.
VEXO_API int16_t sCommit_DB(h_db db);
// Rolls the handle's changes back to its last commit (the symbol table, the selection, current
// X/Y/Z and locks of deleted symbols follow). Locks stay held.
VEXO_API int16_t sDiscard_DB(h_db db);
// Returns unused storage pages of the file to the file system (cheap; allowed inside the open
// transaction, takes effect with its commit).
VEXO_API int16_t sCompact_DB(h_db db);

// Savepoints inside the handle's transaction, for a routine that must take back only its own
// changes: sSavepoint_DB marks the point `name` (beginning the transaction when none is open),
// sRollbackSavepoint_DB takes back every change made since the mark and nothing made before it,
// sReleaseSavepoint_DB keeps them (they are committed, or discarded, with the transaction). Both
// end the savepoint; savepoints nest, and ending one ends those marked after it. `name` is 1 to
// 63 letters, digits or "_", beginning with a letter or "_". Read-write handles only. After a
// rollback the symbol table, the selection and the locks of symbols that no longer exist follow,
// as after sDiscard_DB.
VEXO_API int16_t sSavepoint_DB(h_db db, const char* name);
VEXO_API int16_t sReleaseSavepoint_DB(h_db db, const char* name);
VEXO_API int16_t sRollbackSavepoint_DB(h_db db, const char* name);

// Group commits, for a handle that commits many small units of work one after another (a batch
// fit writing target after target): with `interval_ms` > 0 each sCommit_DB keeps its work for good
// on this handle (sDiscard_DB goes back only to the last commit, closing the handle writes it), but
// the file is written (with the durable write a commit costs) only by the first commit
// `interval_ms` or more after the file was last written, and when the handle is closed or the
// interval is set again. Other handles and processes see the file as last written; a process
// killed in between leaves it there, readable. 0 (the default) writes at every commit. Setting the
// interval commits (and writes) the handle's transaction first: set it to 0 before closing to
// learn whether the last write succeeded (Destr_DB cannot say). Read-write handles; 1 for a
// negative interval or a failed commit (registered; the file stays at its last write).
VEXO_API int16_t sSetGroupCommit_DB(h_db db, int32_t interval_ms);
// Rolls a handle with group commits back to its file as last written: the commits it keeps are
// dropped (the writes of another database that failed, which these went with). 0 on success.
VEXO_API int16_t sDropKeptCommits_DB(h_db db);

// The name of the database: mode 0 the file name as opened, 1 without folder, 2 without folder and
// extension. Valid while the handle lives; "" for a null handle.
VEXO_API const char* szGetName_DB(h_db db, int16_t mode);
// The application handle given to hOpen_DB.
VEXO_API h_ap hGetAP_DB(h_db db);

// --- Symbols ---------------------------------------------------------------------------------
// Finds a symbol by name (case-insensitive) of kind `type` (DB_SYMB_LINE, DB_SYMB_CHAN, or 0 for
// either). NULLSYMB when absent (nothing registered).
VEXO_API DB_SYMB hFindSymb_DB(h_db db, const char* name, int16_t type);

// Creates a symbol. For a channel (type DB_SYMB_CHAN) `elem_type` is its element type (host codes
// of host_base.h, negative = text of that many bytes); for a line (DB_SYMB_LINE) `elem_type` is the
// line category (info item 3). `exists` is DB_NEW_FAIL or DB_NEW_EXISTING. New lines are selected.
// NULLSYMB on failure (bad name or type, name taken, read-only handle).
VEXO_API DB_SYMB hNewSymb_DB(h_db db, const char* name, int16_t type, int32_t exists,
                             int32_t elem_type);
// As hNewSymb_DB, with the array width of a channel (values per sample, 1 = plain channel) and its
// display decimals (-1: 5 for floating types, 0 otherwise). Lines ignore width and decimals.
VEXO_API DB_SYMB hNewSymbEx_DB(h_db db, const char* name, int16_t type, int32_t exists,
                               int32_t elem_type, int32_t width, int32_t decimals);

// Deletes a symbol with all its series, registry and associations. Fails when another handle
// holds a lock on it; this handle's own lock on it is released.
VEXO_API int16_t sDelSymb_DB(h_db db, DB_SYMB symb);

// Lists the symbols of kind `type` (1 lines, 2 channels) in creation order into `list`, a vector
// of element type DB_SYMB_LST_TYPE (resized to the count).
VEXO_API int16_t sListSymb_DB(h_db db, h_vv list, int16_t type);

// Kind of a symbol: 1 line, 2 channel, 0 when the handle is not a symbol of the database.
VEXO_API int16_t sQuerySymb_DB(h_db db, DB_SYMB symb);
// Element type of a channel (host codes); GS_TYPE_MAX + 1 (8) for a non-channel.
VEXO_API int32_t sChanType_DB(h_db db, DB_SYMB chan);
// Copies a symbol's name (bounded, NUL-terminated) into `name`. 1 when not a symbol.
VEXO_API int16_t sGetSymbName_DB(h_db db, DB_SYMB symb, char* name, int32_t size);

// Information items of a symbol, read and written by sGetInfoSymb_DB / sSetInfoSymb_DB.
constexpr int16_t DB_INFO_SYMB_TYPE = 1;       // 1 line, 2 channel (read only)
constexpr int16_t DB_INFO_ELEM_TYPE = 2;       // element type of a channel (read only)
constexpr int16_t DB_INFO_LINE_CATEGORY = 3;   // line category (lines)
constexpr int16_t DB_INFO_PROTECT = 4;         // 1 = data may not be written, 0 = writable
constexpr int16_t DB_INFO_DECIMALS = 23;       // display decimals of a channel
constexpr int16_t DB_INFO_DISPLAY_WIDTH = 24;  // display width of a channel, characters
constexpr int16_t DB_INFO_ARRAY_WIDTH = 28;    // values per sample of a channel (read only)
constexpr int16_t DB_INFO_UNITS = 30;          // units text of a channel (the setting "UNITS")
constexpr int16_t DB_INFO_LINE_CLASS = 40;     // class text of a line, up to 63 bytes
// Reads item `code` of `symb` into `value` converted to `type` (an element-type code: GS_LONG,
// GS_SHORT, GS_DOUBLE, ... or -n for a text buffer of n bytes). Items that do not apply to the
// symbol's kind read as the dummy of `type`.
VEXO_API int16_t sGetInfoSymb_DB(h_db db, DB_SYMB symb, int16_t code, int32_t type, void* value);
// Writes item `code` (3, 4, 23, 24, 30, 40) of `symb` from `value` of `type`. Fails when another
// handle holds a lock on the symbol.
VEXO_API int16_t sSetInfoSymb_DB(h_db db, DB_SYMB symb, int16_t code, int32_t type,
                                 const void* value);

// --- Locks -----------------------------------------------------------------------------------
// Locks `symb` for this handle: mode DB_LOCK_READONLY (shared) or DB_LOCK_READWRITE (exclusive).
// `wait`: DB_WAIT_NONE, DB_WAIT_INFINITY, or n > 0 milliseconds. A lock held by another handle of
// the calling thread fails at once (waiting could never end). Locking again in the same mode is
// success; read-only to read-write upgrades when no other handle holds the symbol; read-write to
// read-only keeps read-write. A read-only handle cannot take read-write locks.
VEXO_API int16_t sLockSymb_DB(h_db db, DB_SYMB symb, int16_t mode, int16_t wait);
// Releases this handle's lock on `symb` (not locked is success).
VEXO_API int16_t sUnLockSymb_DB(h_db db, DB_SYMB symb);
// Releases every lock of this handle.
VEXO_API int16_t sUnLockAllSymb_DB(h_db db);
// Lock this handle holds on `symb`: -1 none, else the mode.
VEXO_API int16_t sGetLock_DB(h_db db, DB_SYMB symb);

// --- Data ------------------------------------------------------------------------------------
// The series of channel `chan` on line `line`: count elements (rows of `width` values for an
// array channel) of the channel's element type, with the fiducial start and increment of its first
// element (units of the line's fiducial, e.g. seconds or sample numbers).

// Reads the whole series into `vv` (resized; values converted to the vector's type, dummies to
// dummies; an array channel gives rows x width values row by row). An absent series gives length
// 0 and dummy start and increment. `start`/`incr` may be null.
VEXO_API int16_t sReadData_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_vv vv, double* start,
                              double* incr);
// Replaces the whole series by `vv` (converted to the channel's type) with the given fiducial
// record. An empty vector deletes the series. For an array channel the vector's length must be a
// multiple of the width. Needs a read-write lock on the channel and the channel not protected.
VEXO_API int16_t sWriteData_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_vv vv, double start,
                               double incr);
// Reads `count` elements (rows for an array channel) from element `index` on into `vv`; elements
// past the end of the series read as dummies (empty text). Cost O(count), independent of the
// series length.
VEXO_API int16_t sReadDataAt_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_vv vv, int32_t index,
                                int32_t count);
// Writes the elements of `vv` into the series from element `index` on. A write inside the series
// costs O(Len_VV(vv)); a write past the end extends the series with dummies (a new series gets
// start 0, increment 1). Locks and protection as for sWriteData_DB.
VEXO_API int16_t sWriteDataAt_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_vv vv, int32_t index);
// Array channel into / from an array: rows = samples, columns = the channel's width. The array's
// column count must equal the width on write; on read the array is reshaped.
VEXO_API int16_t sReadDataVA_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_va va, double* start,
                                double* incr);
VEXO_API int16_t sWriteDataVA_DB(h_db db, DB_SYMB line, DB_SYMB chan, h_va va, double start,
                                 double incr);
// Number of elements (rows) of a series, 0 when absent; -1 on failure. Needs no lock.
VEXO_API int32_t lGetLength_DB(h_db db, DB_SYMB line, DB_SYMB chan);

// Associates channel `chan` with `line` (the channels a line lists by default, e.g. for export).
// Writing a series associates its channel too.
VEXO_API int16_t sAssociate_DB(h_db db, DB_SYMB line, DB_SYMB chan);
// Associates every channel of the database with `line`.
VEXO_API int16_t sAssociateAll_DB(h_db db, DB_SYMB line);

// --- Lines, selection, naming --------------------------------------------------------------------
// Modes of sSelectLine_DB.
constexpr int16_t DB_LINE_SELECT = 0;    // add the matching lines to the selection
constexpr int16_t DB_LINE_DESELECT = 1;  // take the matching lines out of the selection
constexpr int16_t DB_LINE_ONLY = 2;      // select the matching lines, deselect all others
// Changes the selection by `name`: a line name or a pattern with "*" (any run) and "?" (any one
// character), matched without regard to case; an empty name matches every line. The selection is
// kept in the file (with the transaction on a read-write handle; in memory on a read-only one).
VEXO_API int16_t sSelectLine_DB(h_db db, const char* name, int16_t mode);
// Whether a line is selected: 1 yes, 0 no.
VEXO_API int16_t sIsLineSelected_DB(h_db db, DB_SYMB line);
// The selected line after `line` in creation order (NULLSYMB gives the first); NULLSYMB at the end.
VEXO_API DB_SYMB hNextLine_DB(h_db db, DB_SYMB line);
// Lists the selected lines in creation order into `list` (element type DB_SYMB_LST_TYPE).
VEXO_API int16_t sListLine_DB(h_db db, h_vv list);
// The same list under the name the binning uses.
VEXO_API int16_t sSelectedLineLST_DB(h_db db, h_vv list);
// Saves the current selection (0 on failure); restores a saved selection (lines deleted since are
// passed over); frees a saved selection (null ignored).
VEXO_API h_select hCreatSelect_DB(h_db db);
VEXO_API int16_t sSetSelect_DB(h_db db, h_select sel);
VEXO_API void DestrSelect_DB(h_db db, h_select sel);

// Line types of SetLineName_DB and the letter each begins with.
constexpr int32_t DB_LINE_TYPE_NORMAL = 0;  // "L"
constexpr int32_t DB_LINE_TYPE_BASE = 1;    // "B"
constexpr int32_t DB_LINE_TYPE_TIE = 2;     // "T"
constexpr int32_t DB_LINE_TYPE_TEST = 3;    // "S"
constexpr int32_t DB_LINE_TYPE_TREND = 4;   // "R"
constexpr int32_t DB_LINE_TYPE_SPECIAL = 5; // "P"
constexpr int32_t DB_LINE_TYPE_GROUP = 6;   // "D"
// Composes the host's line name from a line number, type and version: the type's letter, the
// number in decimal, then "." and the version when the version is not 0 ("L12", "L12.1", "D12").
// Distinct (number, type, version) give distinct names; the same give the same name. An unknown
// type uses "L". The name is written bounded and NUL-terminated into `name`.
VEXO_API void SetLineName_DB(int32_t number, int32_t type, int32_t version, char* name,
                             int32_t size);
// The same from the number's text (leading and trailing blanks ignored; a text that is not a
// decimal integer is used as it stands, so names stay reproducible).
VEXO_API void SetLineNameS_DB(const char* number, int32_t type, int32_t version, char* name,
                              int32_t size);

// --- Current X, Y, Z channels ------------------------------------------------------------------
// `which`: 0 X, 1 Y, 2 Z.
// The current channel, NULLSYMB when none is set or the named channel no longer exists.
VEXO_API DB_SYMB hGetXYZChan_DB(h_db db, int16_t which);
// Its name into `name` ("" when none is set). 1 only for a bad argument.
VEXO_API int16_t sGetXYZChan_DB(h_db db, int16_t which, char* name, int32_t size);
// Makes the existing channel `name` current (an empty name clears it).
VEXO_API int16_t sSetXYZChan_DB(h_db db, int16_t which, const char* name);

// --- Registries, comments, blobs -----------------------------------------------------------------
// Key/value text settings of a symbol, or of the database itself when `symb` is NULLSYMB. Keys are
// matched without regard to case. A missing key reads as "" with status 0. Values are copied
// bounded and NUL-terminated.
VEXO_API int16_t sGetRegSymbSetting_DB(h_db db, DB_SYMB symb, const char* key, char* value,
                                       int32_t size);
// Sets a setting; an empty value removes the key.
VEXO_API int16_t sSetRegSymbSetting_DB(h_db db, DB_SYMB symb, const char* key, const char* value);

// Appends a comment to the database's history: `comment` followed by `value` (may be empty),
// indented by `indent` levels (0 top). Time of writing is recorded with it.
VEXO_API int16_t sAddComment_DB(h_db db, const char* comment, const char* value, int16_t indent);
// Appends `comment` followed by the current local date and time ("2025/01/31 13:45:07").
VEXO_API int16_t sAddTimeComment_DB(h_db db, const char* comment, int16_t indent);

// Named binary objects saved with the database (e.g. saved extension objects). Names as symbol
// names. Write replaces; read copies up to `size` bytes and returns the object's full size (-1
// when absent); delete of an absent object is success.
VEXO_API int16_t sWriteBlob_DB(h_db db, const char* name, const void* data, int32_t size);
VEXO_API int32_t lReadBlob_DB(h_db db, const char* name, void* data, int32_t size);
VEXO_API int16_t sDelBlob_DB(h_db db, const char* name);

// --- Statistics --------------------------------------------------------------------------------
// Adds the defined values of channel `chan` over the selected lines to statistics `st` (host/st.h).
// Reads without a lock.
VEXO_API int16_t sStat_DB(h_db db, DB_SYMB chan, h_st st);
