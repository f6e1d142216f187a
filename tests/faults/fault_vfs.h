// Fault injection under SQLite for tests: a file layer (VFS) over the default one, registered as
// the default, that fails the N-th write or sync of any database or journal file, and an allocator
// over SQLite's own that fails the N-th allocation. Counting starts at arm(); with nothing armed
// the operations are only counted, so a test first runs an operation to count its writes, syncs and
// allocations, then runs it again for every N from 1 to that count.
//
//   vexo::test::Faults::install();                  // once, before any connection is open
//   Faults::arm(Fault::Write, n, /*sticky=*/true);  // the n-th write fails, and every later one
//   ... operation ...
//   Faults::disarm();
//
// A failed write returns SQLITE_IOERR_WRITE (SQLITE_FULL with `disk_full`), a failed sync
// SQLITE_IOERR_FSYNC, a failed allocation a null pointer. Sticky write and sync failures model a
// disk that has gone away; a single one models a transient error. The counters are per process and
// not thread-safe: the tests that use them run one operation at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexo::test {

enum class Fault { Write, Sync, Alloc };

class Faults {
public:
    // Makes the shim SQLite's default file layer and wraps its allocator. Must run before the
    // process opens its first connection (or after all are closed); later calls do nothing.
    static void install();
    // Counts operations from now on; the n-th operation of `kind` (1-based) fails, and with
    // `sticky` every later one of that kind too. n = 0 fails nothing (counting only).
    static void arm(Fault kind, int64_t n, bool sticky = false, bool disk_full = false);
    // Stops failing; counting goes on.
    static void disarm();
    // Operations of `kind` since the last arm().
    static int64_t count(Fault kind);
    // Whether an armed fault has fired since the last arm().
    static bool fired();
};

// "ok" from SQLite's own check of the whole file `file` (opened read-write), else what it found,
// or "cannot open".
std::string integrity(const std::string& file);

// Runs `check(n, worker)` for every n from 1 to `count`, spread over up to `workers` forked
// processes (worker 0, 1, ... takes every workers-th n; each has its own counters, and should use
// files of its own). `check` returns an empty text when all is well, else what went wrong. Returns
// the failures as "n = N: TEXT", in order of n. The parent's open connections are not used in the
// workers.
std::vector<std::string> check_each(int64_t count, int workers,
                                    const std::function<std::string(int64_t n, int worker)>& check);

}  // namespace vexo::test
