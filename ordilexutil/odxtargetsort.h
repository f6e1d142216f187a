// Prioritisation of targets: the rows of target-database lines reordered by up to four channels,
// each ascending or descending, so that the targets to dig first come first (for example by
// fitted size, then depth). Every channel of a sorted line follows the same permutation, so a row
// stays one target.
//
// The order is stable: key 0 decides, key 1 breaks its ties, and so on; rows whose keys are all
// equal keep their order. Dummies (and empty texts) come after every value in ascending and in
// descending order alike; texts compare byte by byte. This is the order of the host's sort
// (sSortIndex1_VV .. sSortIndex4_VV), so a dig list ranked by the same keys (vexo diglist --rank)
// and a prioritised target database list the targets alike.
//
// The routines are exported from the module library under these names (C linkage), for host
// programs that rank targets without a script or a dialog: a command that ranks the rows of a
// target database's group line reads the keys (its own, or those an analysis stored with
// sODXStoredPriorityKeys_INI) and asks sODXPriorityIndex_DB for the order (the database is only
// read) or sPrioritizeTargets_DB to reorder the line in place, as the "Prioritization" dialog's
// OK does.
#pragma once

#include <cstdint>

#include "host/host_base.h"

// Line modes of sPrioritizeTargets_DB (the low 16 bits of the entry point's line mode).
constexpr int16_t ODX_SORT_NAMED_LINE = 0;      // the line named (3 does the same)
constexpr int16_t ODX_SORT_ALL_LINES = 1;       // every line of the database
constexpr int16_t ODX_SORT_SELECTED_LINES = 2;  // the selected lines (sListLine_DB)
constexpr int16_t ODX_SORT_MAX_KEYS = 4;
constexpr int32_t ODX_SORT_NAME_SIZE = 256;  // a stored sort channel name, NUL included
// Sort orders of the keys (the host's).
constexpr int16_t ODX_SORT_ASCENDING = 0;
constexpr int16_t ODX_SORT_DESCENDING = 1;

// The order of the rows of `line` by the key channels `names` (nKeys of 1 to 4) with their
// orders (0 ascending, 1 descending): index (a 32-bit integer vector, resized) receives the row
// numbers in sort order, as many as key 0 has rows. A key with fewer rows than key 0 counts as
// dummies past its end. The key channels are locked read-only for the read and unlocked again.
// 0 on success; 1 after registering host error 10000 with "%1" "Prioritizing targets" and "%2"
// naming the key (a channel missing, an array channel, a failed read) when `ap` is given.
extern "C" ODX_EXPORT int16_t sODXPriorityIndex_DB(h_ap ap, h_db db, DB_SYMB line, int16_t nKeys,
                                                   const char* const* names, const int16_t* orders,
                                                   h_vv index);

// The sort keys an analysis instance stored in the workspace `ini` (group "ORDILEX"): the slots
// k = 0..3 "SORTCHAN" + k + instance (a channel name; empty or "<BLANK>" for none) and "ASCEND" +
// k + instance (1 descending, anything else ascending); instance 0 reads the keys without an
// instance suffix. The named slots, compacted in slot order, go to `names` and `orders`, as the
// prioritisation entry point sorts by them when no user answers its dialog. Their count, 0 to 4.
extern "C" ODX_EXPORT int16_t sODXStoredPriorityKeys_INI(h_ini ini, int16_t instance,
                                                         char names[][ODX_SORT_NAME_SIZE],
                                                         int16_t* orders);

// Reorders the lines of `lineMode` (the line `line` for modes 0 and 3) of the target database
// `db` (read-write) by the keys. A channel with data on a line whose row count differs from the
// keys' is not sorted; in an interactive run (`interactive` non-zero) the user is asked first
// whether to go on ("The length of channel  ... Continue sorting?"), and No (or Cancel) stops with
// 1. Each line is committed once it is sorted, whole or not at all: a failure part way through a
// line takes back that line's changes, and lines sorted before stay sorted (changes the handle
// held uncommitted are committed before the first line is reordered). 0 on success; 1 after
// registering host error 10000 ("%1" "Prioritizing targets", "%2" the line or channel and what
// went wrong) for a line or key channel that is missing, cannot be locked, read or written.
extern "C" ODX_EXPORT int16_t sPrioritizeTargets_DB(h_ap ap, h_db db, int16_t lineMode,
                                                    const char* line, int16_t nKeys,
                                                    const char* const* names, const int16_t* orders,
                                                    int16_t interactive);
