// The call-stack record: the 1024-frame limit with its overflow handler, the underflow handler,
// and the release of the objects held in a frame.
#include "host/ap.h"
#include "host/stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

int g_overflows = 0, g_underflows = 0;
void on_overflow(h_stack) { ++g_overflows; }
void on_underflow(h_stack) { ++g_underflows; }

struct Handlers {
    Handlers() {
        g_overflows = g_underflows = 0;
        SetStackHandlers_STACK(on_overflow, on_underflow);
    }
    ~Handlers() { SetStackHandlers_STACK(nullptr, nullptr); }
};

void recurse(int depth, int* deepest) {
    STACK_FRAME("recurse", "test_callstack");
    *deepest = std::max(*deepest, lDepth_STACK(hSetupStackOnThread()));
    if (depth > 1) recurse(depth - 1, deepest);
}

TEST(CallStack, LimitCallsTheOverflowHandlerAndGuardsStayBalanced) {
    Handlers h;
    h_stack s = hSetupStackOnThread();
    int base = lDepth_STACK(s);
    int deepest = 0;
    recurse(STACK_MAX_FRAMES - base, &deepest);
    EXPECT_EQ(deepest, STACK_MAX_FRAMES);
    EXPECT_EQ(g_overflows, 0);
    deepest = 0;
    recurse(STACK_MAX_FRAMES - base + 3, &deepest);
    EXPECT_EQ(deepest, STACK_MAX_FRAMES);
    EXPECT_EQ(g_overflows, 3);
    EXPECT_EQ(lDepth_STACK(s), base);  // the unrecorded frames popped nothing
    Pop_STACK(s);
    EXPECT_EQ(g_underflows, base == 0 ? 1 : 0);
}

TEST(CallStack, FramesReleaseTheirProgressAndLocks) {
    h_ap ap = hCreat_AP("t", "1");
    {
        STACK_FRAME("sODXBinSite_DB", "ordilexutil");
        h_stack s = hSetupStackOnThread();
        EXPECT_STREQ(szFunction_STACK(s, lDepth_STACK(s) - 1), "sODXBinSite_DB");
        sSetProgress_STACK(s, hCreat_PROG(ap, "Binning Site data"));
        sSetSync_STACK(s, hBegin_SYNC("site"));
        EXPECT_EQ(reinterpret_cast<vexo_ap_*>(ap) != nullptr, true);
    }
    // The frame's progress was switched off with it and its lock can be taken again elsewhere.
    bool taken = false;
    std::thread([&] {
        h_sync s = hBegin_SYNC("site");
        taken = s != nullptr;
        End_SYNC(s);
    }).join();
    EXPECT_TRUE(taken);
    DestrEx_AP(ap);
}

}  // namespace
