/*
 * Keeps one process-wide table that maps a file and symbol to the holders of its lock, guarded by
 * a single mutex. lock_symbol checks the other holders, then records the caller, refuses, or
 * sleeps on the condition variable. unlock_symbol removes a holder and wakes the sleepers, which
 * then test again from the start. locked_by_other reads the same table under the same mutex.
 */
#include "vexo/core/symbol_locks.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace vexo::db {
namespace {

struct Holder {
    int16_t mode;
    std::thread::id thread;
};
using Holders = std::map<const void*, Holder>;

struct Table {
    std::mutex mutex;
    std::condition_variable freed;
    std::map<std::pair<FileKey, DB_SYMB>, Holders> locks;
};

Table& table() {
    static Table t;
    return t;
}

// The holders that stand in the way of `holder` taking `mode`.
bool conflicts(const Holders& hs, const void* holder, int16_t mode, bool& same_thread) {
    bool any = false;
    same_thread = false;
    for (auto& [h, info] : hs) {
        if (h == holder) continue;
        // Read-only holders can share a symbol; a conflict needs read-write on at least one side.
        if (mode == 1 || info.mode == 1) {
            any = true;
            if (info.thread == std::this_thread::get_id()) same_thread = true;
        }
    }
    return any;
}

}  // namespace

bool lock_symbol(const FileKey& file, DB_SYMB symb, const void* holder, int16_t mode, int16_t wait,
                 std::string& why) {
    Table& t = table();
    std::unique_lock lock(t.mutex);
    // Fixed before the loop, so repeated wake-ups cannot stretch the total wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait > 0 ? wait : 0);
    for (;;) {
        // Looked up again on each pass: unlock_symbol may erase the entry during a wait, which
        // would leave an older reference dangling.
        Holders& hs = t.locks[{file, symb}];
        auto own = hs.find(holder);
        // A holder of mode 1 asking for 0 keeps its stronger lock; a holder of 0 asking for 1 goes
        // on and is upgraded in place once no other holder remains.
        if (own != hs.end() && own->second.mode >= mode) return true;
        bool same_thread = false;
        if (!conflicts(hs, holder, mode, same_thread)) {
            hs[holder] = Holder{mode, std::this_thread::get_id()};
            return true;
        }
        // A thread waiting for its own other handle would be asleep when it ought to release it,
        // so this fails at once whatever `wait` says.
        if (same_thread || wait == 0) {
            why = same_thread ? "it is locked by another handle of the same thread"
                              : "it is locked by another handle";
            return false;
        }
        if (wait < 0) {
            t.freed.wait(lock);
        } else if (t.freed.wait_until(lock, deadline) == std::cv_status::timeout) {
            why = "it stayed locked by another handle for " + std::to_string(wait) + " ms";
            return false;
        }
    }
}

void unlock_symbol(const FileKey& file, DB_SYMB symb, const void* holder) {
    Table& t = table();
    {
        std::lock_guard lock(t.mutex);
        auto it = t.locks.find({file, symb});
        if (it == t.locks.end()) return;
        it->second.erase(holder);
        if (it->second.empty()) t.locks.erase(it);
    }
    // Waiters for different symbols share this one condition variable, so waking a single one
    // could pick a thread that still cannot proceed.
    t.freed.notify_all();
}

bool locked_by_other(const FileKey& file, DB_SYMB symb, const void* holder, bool write_only) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.locks.find({file, symb});
    if (it == t.locks.end()) return false;
    for (auto& [h, info] : it->second)
        if (h != holder && (!write_only || info.mode == 1)) return true;
    return false;
}

}  // namespace vexo::db
