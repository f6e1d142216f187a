// The process's table of symbol locks. Handles of the same database file (identified by device and
// inode, whatever path opened it) share one table, so a channel locked read-write through one
// handle cannot be locked through another, in this thread or any other.
#pragma once

#include "host/host_base.h"

#include <sys/types.h>

#include <compare>
#include <string>

namespace vexo::db {

struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const FileKey&) const = default;
};

// Takes a lock of `mode` (0 read-only, 1 read-write) on `symb` for `holder`; `wait` as for
// sLockSymb_DB. False with `why` set when the lock cannot be had.
bool lock_symbol(const FileKey& file, DB_SYMB symb, const void* holder, int16_t mode, int16_t wait,
                 std::string& why);
// Releases `holder`'s lock on `symb` (no lock is fine).
void unlock_symbol(const FileKey& file, DB_SYMB symb, const void* holder);
// True when a holder other than `holder` has a lock on `symb` (of read-write mode only, when
// `write_only`).
bool locked_by_other(const FileKey& file, DB_SYMB symb, const void* holder, bool write_only);

}  // namespace vexo::db
