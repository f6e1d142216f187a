/*
 * Sorts the rows of database lines by one to four key channels. Both database entry points check
 * the request, resolve the key names with find_keys, read the keys of a line with read_keys and
 * turn them into a row index with sort_index. sODXPriorityIndex_DB stops there and hands the index
 * back, while sPrioritizeTargets_DB goes on through sort_line, which applies it to the line's
 * channels of matching length and commits line by line. A Keys object carries the key symbols,
 * values and lengths between these steps, so find_keys has to run before read_keys.
 * sODXStoredPriorityKeys_INI supplies key names and orders from stored settings.
 */
#include "ordilexutil/odxtargetsort.h"

#include "host/db.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/va.h"
#include "host/vv.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxtext.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kModule = "ordilexutil";
constexpr const char* kOperation = "Prioritizing targets";

void fail(h_ap ap, const char* function, const std::string& reason) {
    ODXRegistErr(ap, ODX_ERR_GENERIC, function, kOperation, reason.c_str());
}

// A null text becomes an empty pair of quotes, which lines_of relies on when it reports a missing
// line name.
std::string quoted(const char* text) { return "\"" + std::string(text ? text : "") + "\""; }

std::string symbol_name(h_db db, DB_SYMB symb) {
    char name[64] = "";
    sGetSymbName_DB(db, symb, name, sizeof name);
    return name;
}

std::string in_database(h_db db) {
    return std::string(" in the target database ") + szGetName_DB(db, 0);
}

// The key channels read on one line, in the channels' own element types, padded with dummies
// (or cut) to the rows of key 0.
struct Keys {
    // `count` and `symb` are set once by find_keys and serve all lines of a call; the values, row
    // counts and fiducials are replaced by read_keys for the line at hand.
    int16_t count = 0;
    DB_SYMB symb[ODX_SORT_MAX_KEYS] = {NULLSYMB, NULLSYMB, NULLSYMB, NULLSYMB};
    odx::ScopedVV value[ODX_SORT_MAX_KEYS];
    // Kept apart from the vector lengths, which padding changes, so that reorder_channel can tell
    // whether a key vector still holds exactly what the channel holds.
    int32_t rows[ODX_SORT_MAX_KEYS] = {0, 0, 0, 0};  // as read, before padding
    double start[ODX_SORT_MAX_KEYS] = {GS_R8DM, GS_R8DM, GS_R8DM, GS_R8DM};  // fiducial records
    double incr[ODX_SORT_MAX_KEYS] = {GS_R8DM, GS_R8DM, GS_R8DM, GS_R8DM};
};

bool valid_request(h_ap ap, const char* function, int16_t nKeys, const char* const* names,
                   const int16_t* orders) {
    // The upper limit protects the fixed arrays of ODX_SORT_MAX_KEYS elements, in Keys and in the
    // callers, that are later indexed by key number.
    if (nKeys < 1 || nKeys > ODX_SORT_MAX_KEYS || !names || !orders) {
        fail(ap, function,
             "between 1 and 4 sort channels are needed, " + std::to_string(nKeys) + " were given");
        return false;
    }
    for (int16_t k = 0; k < nKeys; ++k)
        if (!names[k] || !names[k][0]) {
            fail(ap, function, "sort channel " + std::to_string(k + 1) + " has no name");
            return false;
        }
    return true;
}

// Reads the keys on `line`; the caller holds (at least read-only) locks on them.
bool read_keys(h_ap ap, const char* function, h_db db, DB_SYMB line, int16_t nKeys,
               const char* const* names, Keys& keys) {
    keys.count = nKeys;
    for (int16_t k = 0; k < nKeys; ++k) {
        const std::string what = "the sort channel " + quoted(names[k]);
        // A new vector for this line: sorting the previous line may have reordered the old one in
        // place.
        keys.value[k] = odx::ScopedVV(sChanType_DB(db, keys.symb[k]), 0);
        if (!keys.value[k].ok() || sReadData_DB(db, line, keys.symb[k], keys.value[k],
                                                &keys.start[k], &keys.incr[k]) != 0) {
            fail(ap, function, what + " cannot be read on the line " + symbol_name(db, line));
            return false;
        }
        keys.rows[k] = Len_VV(keys.value[k]);
    }
    // Key 0 alone decides the row count, so that the sort gets keys of equal length. With 5 rows
    // in key 0 and 3 in key 1, key 1 is stretched to 5 here while rows[1] stays 3; with 8 rows it
    // would be cut to 5.
    for (int16_t k = 1; k < nKeys; ++k) SetLn_VV(keys.value[k], keys.rows[0]);
    return true;
}

// Finds the keys and checks that each is a plain channel.
bool find_keys(h_ap ap, const char* function, h_db db, int16_t nKeys, const char* const* names,
               Keys& keys) {
    keys.count = nKeys;
    for (int16_t k = 0; k < nKeys; ++k) {
        const std::string what = "the sort channel " + quoted(names[k]);
        keys.symb[k] = hFindSymb_DB(db, names[k], DB_SYMB_CHAN);
        if (keys.symb[k] == NULLSYMB) {
            fail(ap, function, what + " is not a channel" + in_database(db));
            return false;
        }
        // Array channels are refused because read_keys reads a key into a plain vector, one value
        // for a row.
        int32_t width = 1;
        sGetInfoSymb_DB(db, keys.symb[k], DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
        if (width > 1) {
            fail(ap, function, what + " is an array channel; only plain channels can be sorted by");
            return false;
        }
    }
    return true;
}

int16_t sort_index(const Keys& keys, const int16_t* orders, h_vv index) {
    const auto& v = keys.value;
    switch (keys.count) {
    case 1: return sSortIndex1_VV(v[0], index, orders[0]);
    case 2: return sSortIndex2_VV(v[0], v[1], index, orders[0], orders[1]);
    case 3: return sSortIndex3_VV(v[0], v[1], v[2], index, orders[0], orders[1], orders[2]);
    // Four keys: valid_request has already refused counts outside 1 to 4.
    default:
        return sSortIndex4_VV(v[0], v[1], v[2], v[3], index, orders[0], orders[1], orders[2],
                              orders[3]);
    }
}

// Orders are 0 or 1; anything else is taken as ascending, as the host's sort reads it.
void clean_orders(int16_t nKeys, const int16_t* orders, int16_t* out) {
    for (int16_t k = 0; k < nKeys; ++k)
        out[k] = orders[k] == ODX_SORT_DESCENDING ? ODX_SORT_DESCENDING : ODX_SORT_ASCENDING;
}

// The lines of a line mode.
bool lines_of(h_ap ap, h_db db, int16_t mode, const char* name, std::vector<DB_SYMB>& lines) {
    // Modes 0 and 3 both take the one named line. A null or empty name is not looked up but goes
    // straight to the error.
    if (mode == 0 || mode == 3) {
        const DB_SYMB line = name && name[0] ? hFindSymb_DB(db, name, DB_SYMB_LINE) : NULLSYMB;
        if (line == NULLSYMB) {
            fail(ap, "sPrioritizeTargets_DB",
                 "the line " + quoted(name) + " is not a line" + in_database(db));
            return false;
        }
        lines.push_back(line);
        return true;
    }
    if (mode != 1 && mode != 2) {
        fail(ap, "sPrioritizeTargets_DB",
             "the line mode " + std::to_string(mode) + " is not one of 0 to 3");
        return false;
    }
    odx::ScopedVV list(DB_SYMB_LST_TYPE, 0);
    // Mode 1 takes all symbols of the line kind, mode 2 the lines that sListLine_DB returns. A
    // failure to create the list or to fill it gives the same error.
    if (!list.ok() ||
        (mode == 1 ? sListSymb_DB(db, list, DB_SYMB_LINE) : sListLine_DB(db, list)) != 0) {
        fail(ap, "sPrioritizeTargets_DB", "the lines" + in_database(db) + " cannot be listed");
        return false;
    }
    for (int32_t i = 0, n = Len_VV(list); i < n; ++i) {
        DB_SYMB_LST e{};
        GetE_VV(list, i, &e);
        lines.push_back(e.symb);
    }
    return true;
}

// Type and width are looked up once for the whole call, so that sort_line need not query them
// again on each line. A width above 1 marks an array channel.
struct Channel {
    DB_SYMB symb;
    int32_t type;
    int32_t width;
};

bool list_channels(h_ap ap, h_db db, std::vector<Channel>& out) {
    odx::ScopedVV list(DB_SYMB_LST_TYPE, 0);
    if (!list.ok() || sListSymb_DB(db, list, DB_SYMB_CHAN) != 0) {
        fail(ap, "sPrioritizeTargets_DB", "the channels" + in_database(db) + " cannot be listed");
        return false;
    }
    for (int32_t i = 0, n = Len_VV(list); i < n; ++i) {
        DB_SYMB_LST e{};
        GetE_VV(list, i, &e);
        ASSERT_SYS(sQuerySymb_DB(db, e.symb) == DB_SYMB_CHAN);
        Channel c{e.symb, sChanType_DB(db, e.symb), 1};
        sGetInfoSymb_DB(db, e.symb, DB_INFO_ARRAY_WIDTH, GS_LONG, &c.width);
        out.push_back(c);
    }
    return true;
}

// The question of a channel whose row count is not the keys'. True to go on.
bool go_on_without(h_db db, DB_SYMB chan, bool interactive) {
    // Without a user to ask, a channel of another length is passed over silently and the sort goes
    // on.
    if (!interactive) return true;
    const std::string text = "The length of channel  " + symbol_name(db, chan) +
                             "  does not match the length of the sort channel(s). \nThis channel "
                             "will not be sorted.  Continue sorting?";
    // Both No and Cancel stop the sort; just Yes leaves this channel unsorted and continues.
    return iAskUser_GUI("Prioritization", text.c_str(), GUI_ASK_YES_NO_CANCEL) == GUI_ANSWER_YES;
}

// Reorders one channel's series on `line` by `index` (rows), its fiducial record unchanged. A key
// read in full is reordered from what was read.
bool reorder_channel(h_db db, DB_SYMB line, const Channel& c, h_vv index, const Keys& keys) {
    // Filled by the read and handed back to the write, which is how the fiducial record survives
    // the reordering.
    double start = GS_R8DM, incr = GS_R8DM;
    const int32_t n = Len_VV(index);
    if (c.width > 1) {
        odx::ScopedVA va(c.type < 0 ? GS_DOUBLE : c.type, 0, c.width);
        // The steps are chained so that the first failure prevents the write. The length is
        // compared again after reading because the index holds row numbers for exactly n rows.
        return va.ok() && sReadDataVA_DB(db, line, c.symb, va, &start, &incr) == 0 &&
               lLen_VA(va) == n && sIndexOrder_VA(index, va) == 0 &&
               sWriteDataVA_DB(db, line, c.symb, va, start, incr) == 0;
    }
    // Saves reading a key channel a second time. A padded or cut key fails the rows test, since
    // its vector is not the channel's own content. The vector is reordered in place, so the index
    // must already have been made from it.
    for (int16_t k = 0; k < keys.count; ++k)
        if (keys.symb[k] == c.symb && keys.rows[k] == n)
            return sIndexOrder_VV(index, keys.value[k]) == 0 &&
                   sWriteData_DB(db, line, c.symb, keys.value[k], keys.start[k], keys.incr[k]) == 0;
    odx::ScopedVV v(c.type, 0);
    return v.ok() && sReadData_DB(db, line, c.symb, v, &start, &incr) == 0 && Len_VV(v) == n &&
           sIndexOrder_VV(index, v) == 0 && sWriteData_DB(db, line, c.symb, v, start, incr) == 0;
}

// Sorts one line; 1 after registering why, or when the user stopped.
int16_t sort_line(h_ap ap, h_db db, DB_SYMB line, Keys& keys, const char* const* names,
                  const int16_t* orders, const std::vector<Channel>& channels, bool interactive) {
    constexpr const char* kName = "sPrioritizeTargets_DB";
    const std::string lineName = symbol_name(db, line);
    // Holds the locks taken below until ReleaseAll or until the function is left, so the early
    // returns need no unlocking of their own.
    odx::ScopedLocks locks(db);
    if (!locks.Lock(line, DB_LOCK_READWRITE)) {
        fail(ap, kName, "the line " + lineName + " cannot be locked");
        return 1;
    }
    // Read-write although the keys are first just read: they are channels of the line too, and are
    // rewritten with the others.
    for (int16_t k = 0; k < keys.count; ++k)
        if (!locks.Lock(keys.symb[k], DB_LOCK_READWRITE)) {
            fail(ap, kName, "the sort channel " + quoted(names[k]) + " cannot be locked");
            return 1;
        }
    odx::ScopedVV index(GS_LONG, 0);
    if (!index.ok() || !read_keys(ap, kName, db, line, keys.count, names, keys)) return 1;
    if (sort_index(keys, orders, index) != 0) {
        fail(ap, kName, "the rows of the line " + lineName + " cannot be ordered");
        return 1;
    }
    const int32_t n = Len_VV(index);
    // A line without rows to sort counts as done, before any question is asked or anything is
    // committed.
    if (n == 0) return 0;
    // All lengths are checked and all questions asked before the first write, so stopping here
    // leaves the line untouched. With n = 10, a channel of 10 rows is collected, an empty one is
    // skipped without a question and one of 7 rows asks the user. The pointers refer to elements
    // of `channels`, which must not change meanwhile.
    std::vector<const Channel*> sorted;  // the channels of the keys' length
    for (const Channel& c : channels) {
        const int32_t rows = lGetLength_DB(db, line, c.symb);
        if (rows < 0) {
            fail(ap, kName,
                 "the length of the channel " + symbol_name(db, c.symb) + " of the line " +
                     lineName + " cannot be read; the line is left as it was");
            return 1;
        }
        if (rows == n) sorted.push_back(&c);
        if (rows > 0 && rows != n && !go_on_without(db, c.symb, interactive)) {
            fail(ap, kName,
                 "sorting stopped at the line " + lineName + ": the channel " +
                     symbol_name(db, c.symb) + " has " + std::to_string(rows) +
                     " rows, the sort channels " + std::to_string(n));
            return 1;
        }
    }
    // The line starts from a commit, so a failure part way takes back this line's changes alone.
    // (A savepoint would do the same but copy every page it changes once more.)
    if (sCommit_DB(db) != 0) return 1;
    for (const Channel* c : sorted) {
        if (!locks.Lock(c->symb, DB_LOCK_READWRITE) ||
            !reorder_channel(db, line, *c, index, keys)) {
            // Takes back the channels of this line already rewritten since the commit above;
            // otherwise some columns would be in the new row order and others in the old, and rows
            // would no longer belong together.
            sDiscard_DB(db);
            fail(ap, kName,
                 "the channel " + symbol_name(db, c->symb) + " of the line " + lineName +
                     " cannot be reordered; the line is left as it was");
            return 1;
        }
    }
    locks.ReleaseAll();
    return sCommit_DB(db) == 0 ? 0 : 1;
}

}  // namespace

// Writes nothing to the database; the result is the row order in `index`. A null `db` or `index`
// returns 1 without registering an error, while a bad key request registers its reason.
int16_t sODXPriorityIndex_DB(h_ap ap, h_db db, DB_SYMB line, int16_t nKeys,
                             const char* const* names, const int16_t* orders, h_vv index) {
    constexpr const char* kName = "sODXPriorityIndex_DB";
    STACK_FRAME(kName, kModule);
    if (!db || !index || !valid_request(ap, kName, nKeys, names, orders)) return 1;
    Keys keys;
    if (!find_keys(ap, kName, db, nKeys, names, keys)) return 1;
    // Locks this call takes are released again; those the caller holds stay.
    odx::ScopedLocks locks(db);
    for (int16_t k = 0; k < nKeys; ++k)
        if (sGetLock_DB(db, keys.symb[k]) < 0 && !locks.Lock(keys.symb[k], DB_LOCK_READONLY)) {
            fail(ap, kName, "the sort channel " + quoted(names[k]) + " cannot be locked");
            return 1;
        }
    int16_t clean[ODX_SORT_MAX_KEYS];
    clean_orders(nKeys, orders, clean);
    // Has to follow the locking loop, as read_keys takes no locks itself.
    if (!read_keys(ap, kName, db, line, nKeys, names, keys)) return 1;
    return sort_index(keys, clean, index) == 0 ? 0 : 1;
}

// Lines are committed one at a time, so when a later line fails or the user stops there, the lines
// before it stay sorted although the call returns 1.
int16_t sPrioritizeTargets_DB(h_ap ap, h_db db, int16_t lineMode, const char* line, int16_t nKeys,
                              const char* const* names, const int16_t* orders,
                              int16_t interactive) {
    constexpr const char* kName = "sPrioritizeTargets_DB";
    STACK_FRAME(kName, kModule);
    if (!db || !valid_request(ap, kName, nKeys, names, orders)) return 1;
    Keys keys;
    std::vector<DB_SYMB> lines;
    std::vector<Channel> channels;
    // Keys, lines and channels are all resolved before the first line is touched, so a wrong name
    // or line mode changes nothing. The helpers register their own reasons.
    if (!find_keys(ap, kName, db, nKeys, names, keys) || !lines_of(ap, db, lineMode, line, lines) ||
        !list_channels(ap, db, channels))
        return 1;
    int16_t clean[ODX_SORT_MAX_KEYS];
    clean_orders(nKeys, orders, clean);
    // The same Keys object serves all lines: the symbols stay and sort_line reads the values
    // afresh.
    for (DB_SYMB l : lines)
        if (sort_line(ap, db, l, keys, names, clean, channels, interactive != 0) != 0) return 1;
    return 0;
}

// Returns the number of keys stored, packed without gaps. If SORTCHAN0 is blank and SORTCHAN1
// holds a name, that name goes to names[0] with the order from ASCEND1, and the result is 1. Both
// arrays need room for ODX_SORT_MAX_KEYS entries.
int16_t sODXStoredPriorityKeys_INI(h_ini ini, int16_t instance, char names[][ODX_SORT_NAME_SIZE],
                                   int16_t* orders) {
    STACK_FRAME("sODXStoredPriorityKeys_INI", kModule);
    if (!ini || !names || !orders) return 0;
    char suffix[16] = "";
    // Instance 0 or below reads the plain names such as SORTCHAN1; instance 2 appends its number,
    // so the same key is read from SORTCHAN12.
    if (instance > 0) std::snprintf(suffix, sizeof suffix, "%d", int(instance));
    int16_t n = 0;
    for (int k = 0; k < ODX_SORT_MAX_KEYS; ++k) {
        char key[48], name[ODX_SORT_NAME_SIZE] = "";
        std::snprintf(key, sizeof key, "SORTCHAN%d%s", k, suffix);
        sGetString_INI(ini, ODX_GROUP, key, name, sizeof name);
        ODXTrimText(name);
        // `n` does not advance for a blank entry, which is what closes the gaps.
        if (!name[0] || bODXSameText(name, "<BLANK>")) continue;
        int32_t order = ODX_SORT_ASCENDING;
        // Built from the slot number `k`, not from `n`, so that an order stays with its own
        // channel after blank slots are skipped.
        std::snprintf(key, sizeof key, "ASCEND%d%s", k, suffix);
        sGetLong_INI(ini, ODX_GROUP, key, &order);
        ODXCopyText(names[n], ODX_SORT_NAME_SIZE, name);
        orders[n] = order == ODX_SORT_DESCENDING ? ODX_SORT_DESCENDING : ODX_SORT_ASCENDING;
        ++n;
    }
    return n;
}
