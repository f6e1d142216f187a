// The per-thread call-stack record: every function of the module pushes a frame on entry (its
// name, source module and line, and two slots for a progress and a synchronisation object) and
// pops it on every exit, releasing the objects left in the slots. At most 1024 frames are held;
// a push beyond that calls the overflow handler and is not recorded, a pop of an empty record
// calls the underflow handler. The usual form is the scope guard:
//
//     int16_t sODXBinSite_DB(...) {
//         STACK_FRAME("sODXBinSite_DB", "ordilexutil");
//         ...
//     }
#pragma once

#include "host/host_base.h"

typedef struct vexo_stack_* h_stack;  // the call-stack record of one thread

constexpr int32_t STACK_MAX_FRAMES = 1024;

// The calling thread's record (made on first use).
VEXO_API h_stack hSetupStackOnThread();
// Pushes a frame; 0 when recorded, 1 when the record was full (the overflow handler ran).
VEXO_API int16_t sPush_STACK(h_stack stack, const char* function, const char* module,
                             int32_t line);
// Pops the top frame, destroying its progress object (Destr_PROG) and ending its
// synchronisation object (End_SYNC). An empty record calls the underflow handler.
VEXO_API void Pop_STACK(h_stack stack);
// Number of frames held.
VEXO_API int32_t lDepth_STACK(h_stack stack);
// Function name of frame `index` (0 = outermost), "" when there is none.
VEXO_API const char* szFunction_STACK(h_stack stack, int32_t index);
// Places a progress / synchronisation object in the top frame; it is released when the frame is
// popped. 1 when there is no frame.
VEXO_API int16_t sSetProgress_STACK(h_stack stack, h_prog prog);
VEXO_API int16_t sSetSync_STACK(h_stack stack, h_sync sync);

// Default handlers: report on the terminal with the innermost frames. They do not end the
// process. A test or an embedding host may install its own.
VEXO_API void DebugStackAbort_OVERFLOW(h_stack stack);
VEXO_API void DebugStackAbort_UNDERFLOW(h_stack stack);
typedef void (*STACK_HANDLER)(h_stack stack);
// Installs the handlers (null restores the default); returns nothing.
VEXO_API void SetStackHandlers_STACK(STACK_HANDLER overflow, STACK_HANDLER underflow);

// Progress objects: a named progress step of an application, switched off when destroyed.
VEXO_API h_prog hCreat_PROG(h_ap ap, const char* name);
VEXO_API void Destr_PROG(h_prog prog);
// Synchronisation objects: a process-wide named lock (recursive), released by End_SYNC.
VEXO_API h_sync hBegin_SYNC(const char* name);
VEXO_API void End_SYNC(h_sync sync);

// Scope guard: pushes on construction, pops on every way out of the scope.
class CStackFrame_STACK {
public:
    CStackFrame_STACK(const char* function, const char* module, int32_t line)
        : stack_(hSetupStackOnThread()),
          pushed_(sPush_STACK(stack_, function, module, line) == 0) {}
    ~CStackFrame_STACK() {
        if (pushed_) Pop_STACK(stack_);
    }
    CStackFrame_STACK(const CStackFrame_STACK&) = delete;
    CStackFrame_STACK& operator=(const CStackFrame_STACK&) = delete;

private:
    h_stack stack_;
    bool pushed_;
};

#define STACK_FRAME_CAT2_(a, b) a##b
#define STACK_FRAME_CAT_(a, b) STACK_FRAME_CAT2_(a, b)
#define STACK_FRAME(function, module) \
    CStackFrame_STACK STACK_FRAME_CAT_(stack_frame_, __LINE__)((function), (module), __LINE__)
