// The per-thread call-stack record, progress objects and synchronisation objects.
#include "host/stack.h"

#include "host/ap.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The last frame is the innermost. Function and module names are kept as pointers, so the strings
// must outlive their frame.
struct vexo_stack_ {
    struct Frame {
        const char* function;
        const char* module;
        int32_t line;
        h_prog prog;
        h_sync sync;
    };
    std::vector<Frame> frames;
};

struct vexo_prog_ {
    h_ap ap;
};

// Only refers to the mutex, which sync_table owns; deleting this object leaves the mutex for later
// users of the name.
struct vexo_sync_ {
    std::recursive_mutex* mutex;
};

namespace {

STACK_HANDLER g_overflow = nullptr;
STACK_HANDLER g_underflow = nullptr;

void report(h_stack s, const char* what) {
    std::fprintf(stderr, "vexo: call-stack %s after %zu frames; innermost:\n", what,
                 s->frames.size());
    size_t n = s->frames.size();
    // Prints at most the 8 innermost frames: with n = 20, i runs from 20 down to 13. Adding 8 to i
    // instead of subtracting from n avoids unsigned wrap-around for short stacks.
    for (size_t i = n; i > 0 && i + 8 > n; --i) {
        const auto& f = s->frames[i - 1];
        std::fprintf(stderr, "    %s (%s:%d)\n", f.function ? f.function : "?",
                     f.module ? f.module : "?", static_cast<int>(f.line));
    }
}

std::mutex g_sync_mutex;
std::map<std::string, std::unique_ptr<std::recursive_mutex>>& sync_table() {
    static std::map<std::string, std::unique_ptr<std::recursive_mutex>> t;
    return t;
}

}  // namespace

// Each thread gets its own record, which ends with the thread. Reserving the limit up front means
// pushes do not reallocate.
h_stack hSetupStackOnThread() {
    thread_local vexo_stack_ stack;
    if (stack.frames.capacity() == 0) stack.frames.reserve(STACK_MAX_FRAMES);
    return &stack;
}

int16_t sPush_STACK(h_stack s, const char* function, const char* module, int32_t line) {
    if (!s) return 1;
    // A refused push adds no frame, so it must not be matched by a Pop_STACK, which would remove
    // the caller's frame.
    if (s->frames.size() >= static_cast<size_t>(STACK_MAX_FRAMES)) {
        (g_overflow ? g_overflow : DebugStackAbort_OVERFLOW)(s);
        return 1;
    }
    s->frames.push_back({function, module, line, nullptr, nullptr});
    return 0;
}

void Pop_STACK(h_stack s) {
    if (!s) return;
    if (s->frames.empty()) {
        (g_underflow ? g_underflow : DebugStackAbort_UNDERFLOW)(s);
        return;
    }
    // The frame is copied and taken off before its progress and sync objects are released.
    auto f = s->frames.back();
    s->frames.pop_back();
    if (f.prog) Destr_PROG(f.prog);
    if (f.sync) End_SYNC(f.sync);
}

int32_t lDepth_STACK(h_stack s) { return s ? static_cast<int32_t>(s->frames.size()) : 0; }

const char* szFunction_STACK(h_stack s, int32_t index) {
    if (!s || index < 0 || static_cast<size_t>(index) >= s->frames.size()) return "";
    const char* f = s->frames[static_cast<size_t>(index)].function;
    return f ? f : "";
}

// On success the frame owns `prog` and Pop_STACK destroys it; on failure it stays with the caller.
// Setting the same object again keeps it, and null destroys the current one.
int16_t sSetProgress_STACK(h_stack s, h_prog prog) {
    if (!s || s->frames.empty()) return 1;
    auto& top = s->frames.back();
    if (top.prog && top.prog != prog) Destr_PROG(top.prog);
    top.prog = prog;
    return 0;
}

int16_t sSetSync_STACK(h_stack s, h_sync sync) {
    if (!s || s->frames.empty()) return 1;
    auto& top = s->frames.back();
    if (top.sync && top.sync != sync) End_SYNC(top.sync);
    top.sync = sync;
    return 0;
}

void DebugStackAbort_OVERFLOW(h_stack s) { report(s, "overflow (limit reached)"); }
void DebugStackAbort_UNDERFLOW(h_stack s) { report(s, "underflow (pop of an empty record)"); }

// Null brings back the default handler, which prints the report and returns.
void SetStackHandlers_STACK(STACK_HANDLER overflow, STACK_HANDLER underflow) {
    g_overflow = overflow;
    g_underflow = underflow;
}

h_prog hCreat_PROG(h_ap ap, const char* name) {
    if (!ap) return nullptr;
    sProgress_AP(ap, 1);
    if (name) ProgName__AP(ap, name);
    return new vexo_prog_{ap};
}

void Destr_PROG(h_prog prog) {
    if (!prog) return;
    sProgress_AP(prog->ap, 0);
    delete prog;
}

h_sync hBegin_SYNC(const char* name) {
    std::recursive_mutex* m;
    {
        std::lock_guard lock(g_sync_mutex);
        auto& slot = sync_table()[name ? name : ""];
        if (!slot) slot = std::make_unique<std::recursive_mutex>();
        m = slot.get();
    }
    // Locked after the table's lock is gone. Otherwise a thread waiting here would block the
    // mutex's holder from beginning another sync, and neither could go on.
    m->lock();
    return new vexo_sync_{m};
}

// Must run on the thread that began the sync, once per hBegin_SYNC, since the mutex is recursive
// and counts its locks.
void End_SYNC(h_sync sync) {
    if (!sync) return;
    sync->mutex->unlock();
    delete sync;
}
