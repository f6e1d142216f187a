// The fault-injecting file layer and allocator. Every file method delegates to the default VFS's
// file; writes and syncs first ask whether they are to fail.
#include "tests/faults/fault_vfs.h"

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace vexo::test {
namespace {

// Counts SQLite's writes, syncs and allocations and makes chosen ones fail. install() wraps the
// default VFS and allocator; from then on a write, sync, malloc or realloc goes through
// fail_now(), which updates the one global plan, before it reaches the real implementation. arm()
// replaces that plan, and disarm(), count() and fired() act on it, so a caller arms, runs its
// operation, disarms and then asks. check_each() forks its workers, which gives each a private
// copy of the plan. integrity() opens its file through the default VFS, so the same wrappers apply
// to it.
struct Plan {
    Fault kind = Fault::Write;
    int64_t n = 0;
    bool sticky = false, disk_full = false, armed = false, fired = false;
    int64_t counts[3] = {0, 0, 0};
};
Plan plan;

// Counts an operation of `kind`; true when it is to fail.
bool fail_now(Fault kind) {
    // The count goes up before the armed test, so operations are counted even when nothing is
    // armed, and a failed one counts too.
    int64_t seen = ++plan.counts[static_cast<int>(kind)];
    if (!plan.armed || kind != plan.kind || plan.n <= 0) return false;
    // With n = 3, a single fault fails only operation 3, while a sticky one fails 3, 4, 5 and so
    // on.
    bool fail = seen == plan.n || (plan.sticky && seen > plan.n);
    // Once set, the flag stays through later successful operations and through disarm(); arm()
    // clears it.
    plan.fired = plan.fired || fail;
    return fail;
}

// --- Files ---------------------------------------------------------------------------------------

sqlite3_vfs* base_vfs = nullptr;

// SQLite allocates this as one block of szOsFile bytes and knows only its start, so `base` has to
// stay the first member for the casts between sqlite3_file and ShimFile to hold.
struct ShimFile {
    sqlite3_file base;   // methods of the shim
    sqlite3_file* real;  // the default VFS's file, placed right after this struct
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

int shim_close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int shim_read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
    return real(f)->pMethods->xRead(real(f), p, n, off);
}
int shim_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
    // A failed write returns before the real file is touched, so none of its bytes reach the disk.
    if (fail_now(Fault::Write)) return plan.disk_full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    return real(f)->pMethods->xWrite(real(f), p, n, off);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 size) {
    return real(f)->pMethods->xTruncate(real(f), size);
}
int shim_sync(sqlite3_file* f, int flags) {
    // The real sync is skipped, but the data of earlier writes has already been handed to the real
    // file.
    if (fail_now(Fault::Sync)) return SQLITE_IOERR_FSYNC;
    return real(f)->pMethods->xSync(real(f), flags);
}
int shim_size(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int shim_lock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int shim_unlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int shim_check_lock(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int shim_control(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int shim_sector(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int shim_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int shim_shm_map(sqlite3_file* f, int i, int size, int extend, void volatile** p) {
    return real(f)->pMethods->xShmMap(real(f), i, size, extend, p);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int shim_shm_unmap(sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); }
int shim_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** p) {
    return real(f)->pMethods->xFetch(real(f), off, n, p);
}
int shim_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), off, p);
}

// The leading 3 is the interface version: it tells SQLite that the shared-memory methods (version
// 2) and xFetch and xUnfetch (version 3) are present. The initializers are positional, so their
// order must match sqlite3_io_methods.
const sqlite3_io_methods shim_methods = {
    3,           shim_close,   shim_read,     shim_write,       shim_truncate,  shim_sync,
    shim_size,   shim_lock,    shim_unlock,   shim_check_lock,  shim_control,   shim_sector,
    shim_device, shim_shm_map, shim_shm_lock, shim_shm_barrier, shim_shm_unmap, shim_fetch,
    shim_unfetch};

int shim_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    auto* s = reinterpret_cast<ShimFile*>(f);
    // The real file lives in the same allocation, straight after the shim's struct. The space for
    // it comes from the szOsFile sum set in install().
    s->real = reinterpret_cast<sqlite3_file*>(s + 1);
    s->base.pMethods = nullptr;
    // The default VFS gets its own object rather than the shim's, here and in the vfs_ functions
    // below, so its methods see the VFS they belong to.
    int rc = base_vfs->xOpen(base_vfs, name, s->real, flags, out_flags);
    // A file whose real open failed has no methods, so that SQLite does not close it.
    if (s->real->pMethods) s->base.pMethods = &shim_methods;
    return rc;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync) {
    return base_vfs->xDelete(base_vfs, name, sync);
}
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return base_vfs->xAccess(base_vfs, name, flags, out);
}
int vfs_full(sqlite3_vfs*, const char* name, int n, char* out) {
    return base_vfs->xFullPathname(base_vfs, name, n, out);
}
void* vfs_dlopen(sqlite3_vfs*, const char* name) { return base_vfs->xDlOpen(base_vfs, name); }
void vfs_dlerror(sqlite3_vfs*, int n, char* out) { base_vfs->xDlError(base_vfs, n, out); }
// Declares a function that takes the VFS, a library handle and a symbol name and returns a pointer
// to a function of type void(void), as xDlSym requires.
void (*vfs_dlsym(sqlite3_vfs*, void* h, const char* sym))(void) {
    return base_vfs->xDlSym(base_vfs, h, sym);
}
void vfs_dlclose(sqlite3_vfs*, void* h) { base_vfs->xDlClose(base_vfs, h); }
int vfs_random(sqlite3_vfs*, int n, char* out) { return base_vfs->xRandomness(base_vfs, n, out); }
int vfs_sleep(sqlite3_vfs*, int us) { return base_vfs->xSleep(base_vfs, us); }
int vfs_time(sqlite3_vfs*, double* t) { return base_vfs->xCurrentTime(base_vfs, t); }
int vfs_error(sqlite3_vfs*, int n, char* out) { return base_vfs->xGetLastError(base_vfs, n, out); }
int vfs_time64(sqlite3_vfs*, sqlite3_int64* t) { return base_vfs->xCurrentTimeInt64(base_vfs, t); }

sqlite3_vfs shim_vfs;

// --- Allocations ---------------------------------------------------------------------------------

sqlite3_mem_methods base_mem;

// Malloc and realloc share the Alloc counter, so the n-th allocation may be either of them.
void* mem_malloc(int n) { return fail_now(Fault::Alloc) ? nullptr : base_mem.xMalloc(n); }
void mem_free(void* p) { base_mem.xFree(p); }
// On an injected failure the old block is neither freed nor moved; it still belongs to the caller,
// as after any failed realloc.
void* mem_realloc(void* p, int n) {
    return fail_now(Fault::Alloc) ? nullptr : base_mem.xRealloc(p, n);
}
int mem_size(void* p) { return base_mem.xSize(p); }
int mem_roundup(int n) { return base_mem.xRoundup(n); }
int mem_init(void* data) { return base_mem.xInit(data); }
void mem_shutdown(void* data) { base_mem.xShutdown(data); }

}  // namespace

void Faults::install() {
    // A second run would find the shim as the default VFS and store it as its own base, and every
    // forwarded call would then recurse without end.
    static bool done = false;
    if (done) return;
    done = true;
    // The allocator can only be replaced while SQLite is shut down.
    sqlite3_shutdown();
    // Reads the current allocator before it is replaced; the mem_ wrappers call through this copy.
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &base_mem);
    static sqlite3_mem_methods mem = {mem_malloc,  mem_free, mem_realloc,  mem_size,
                                      mem_roundup, mem_init, mem_shutdown, nullptr};
    // SQLite hands pAppData to xInit and xShutdown, and the wrappers pass it on, so the wrapped
    // allocator receives its own pointer.
    mem.pAppData = base_mem.pAppData;
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &mem) != SQLITE_OK ||
        sqlite3_initialize() != SQLITE_OK)
        std::abort();
    // Has to come before the shim is registered, while the default is still the platform's VFS.
    base_vfs = sqlite3_vfs_find(nullptr);
    // Copying first keeps fields that are not overridden below, such as the longest path name and
    // pAppData.
    shim_vfs = *base_vfs;
    shim_vfs.zName = "vexo-faults";
    // SQLite reserves this many bytes for each file it opens: the shim's part plus whatever the
    // real file needs.
    shim_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + base_vfs->szOsFile;
    shim_vfs.pNext = nullptr;
    shim_vfs.xOpen = shim_open;
    shim_vfs.xDelete = vfs_delete;
    shim_vfs.xAccess = vfs_access;
    shim_vfs.xFullPathname = vfs_full;
    shim_vfs.xDlOpen = vfs_dlopen;
    shim_vfs.xDlError = vfs_dlerror;
    shim_vfs.xDlSym = vfs_dlsym;
    shim_vfs.xDlClose = vfs_dlclose;
    shim_vfs.xRandomness = vfs_random;
    shim_vfs.xSleep = vfs_sleep;
    shim_vfs.xCurrentTime = vfs_time;
    shim_vfs.xGetLastError = vfs_error;
    shim_vfs.xCurrentTimeInt64 = vfs_time64;
    // Version 3 calls (system call overrides) are not forwarded: the shim is version 2.
    shim_vfs.iVersion = 2;
    // The 1 makes the shim the default, so connections that name no VFS use it. SQLite keeps the
    // pointer, which is why shim_vfs is a global.
    if (sqlite3_vfs_register(&shim_vfs, 1) != SQLITE_OK) std::abort();
}

void Faults::arm(Fault kind, int64_t n, bool sticky, bool disk_full) {
    // Replacing the whole plan also zeroes all three counters and the fired flag. It is armed even
    // for n = 0, where fail_now() stops at its n <= 0 test.
    plan = Plan{kind, n, sticky, disk_full, true, false, {0, 0, 0}};
}

void Faults::disarm() { plan.armed = false; }

int64_t Faults::count(Fault kind) { return plan.counts[static_cast<int>(kind)]; }

bool Faults::fired() { return plan.fired; }

std::vector<std::string> check_each(
    int64_t count, int workers, const std::function<std::string(int64_t n, int worker)>& check) {
    // Between 1 and `count` workers: 4 asked for with a count of 3 gives 3, and a count of 0 still
    // gives one worker, which has nothing to do.
    workers = static_cast<int>(std::clamp<int64_t>(workers, 1, std::max<int64_t>(count, 1)));
    std::vector<std::pair<pid_t, int>> kids;  // pid, read end of its report
    for (int w = 0; w < workers; ++w) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            FILE* out = fdopen(fds[1], "w");
            // With a count of 10 and 4 workers, worker 0 takes 1, 5 and 9, worker 1 takes 2, 6 and
            // 10, worker 2 takes 3 and 7, and worker 3 takes 4 and 8.
            for (int64_t n = 1 + w; n <= count; n += workers) {
                std::string why = check(n, w);
                // A report is one line per failure, so a line break inside the text would split it
                // into two records.
                std::replace(why.begin(), why.end(), '\n', ' ');
                if (!why.empty())
                    std::fprintf(out, "%lld\t%s\n", static_cast<long long>(n), why.c_str());
            }
            // Flushes the buffered report into the pipe, which _exit() would not do. _exit() in
            // turn skips the exit handlers and stdio buffers inherited from the parent, so the
            // parent's pending output is not written twice.
            std::fclose(out);
            _exit(0);
        }
        // Must happen before the next fork: a write end inherited by a later worker would keep the
        // parent's read from reaching end of file until that worker ended too.
        close(fds[1]);
        kids.emplace_back(pid, fds[0]);
    }
    std::map<int64_t, std::string> failures;
    for (auto [pid, fd] : kids) {
        std::string report;
        char buf[4096];
        // The pipe is drained before waitpid(), since a worker with more to report than the pipe
        // holds blocks until someone reads.
        for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;)
            report.append(buf, static_cast<size_t>(got));
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        // The negative pid as key cannot collide with a real n, and it sorts these entries ahead
        // of the others.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failures[-pid] = "a worker ended abnormally (status " + std::to_string(status) + ")";
        // Only lines that end in a newline are taken, so a record cut short by a crash is dropped;
        // the entry above still reports that worker.
        for (size_t at = 0, end; (end = report.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = report.substr(at, end - at);
            size_t tab = line.find('\t');
            // atoll() stops at the tab, and only the first tab separates, so the text may contain
            // further ones.
            failures[std::atoll(line.c_str())] = line.substr(tab + 1);
        }
    }
    std::vector<std::string> out;
    for (auto& [n, why] : failures) out.push_back("n = " + std::to_string(n) + ": " + why);
    return out;
}

std::string integrity(const std::string& file) {
    sqlite3* s = nullptr;
    std::string result = "cannot open";
    // Without the create flag a missing file is an error rather than a new empty database. Write
    // access lets SQLite roll back a journal left by an interrupted transaction before the check.
    if (sqlite3_open_v2(file.c_str(), &s, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // Only the first row is read: "ok" for a sound file, otherwise the first problem. If the
        // statement cannot be prepared or gives no row, the result stays "cannot open".
        if (sqlite3_prepare_v2(s, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    // Outside the branch because a failed open usually still returns a handle that has to be
    // closed; closing a null one does nothing.
    sqlite3_close(s);
    return result;
}

}  // namespace vexo::test
