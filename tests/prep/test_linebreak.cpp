// The line-break parameters of a batch run: defaults used and stored without questions, the
// stored values shown in the dialog of an interactive run over chronological data, Cancel storing
// nothing.
#include "host/ini.h"
#include "ordilexutil/odxlinebreak.h"

#include <gtest/gtest.h>

namespace {

// Checks sODXLineBreakParams against an in-memory INI: a test seeds both stored values, makes the
// call, then compares the outputs, the values stored afterwards and what the stub dialog was
// handed. The stub has no context argument, so it records its inputs and takes its answer through
// the shared g_seen. SetUp resets that state before each test, so a different answer must be set
// inside the test, before the call.
struct Seen {
    int calls = 0;
    int16_t gaps = 0, flag = 0;
    double angle = 0;
    int16_t answer = ODX_LINE_BREAK_OK;
} g_seen;

// A dialog where the user types 7 and 45 degrees (or cancels).
int16_t dialog(int16_t* gaps, double* angle, int16_t* flag) {
    ++g_seen.calls;
    g_seen.gaps = *gaps;
    g_seen.angle = *angle;
    g_seen.flag = *flag;
    // The pointers carry the shown values in and the answers out; on Cancel they stay as they
    // came. The angle is in radians: 45 degrees is pi/4, about 0.7854.
    if (g_seen.answer == ODX_LINE_BREAK_OK) {
        *gaps = 7;
        *angle = 0.7853981633975;
    }
    return g_seen.answer;
}

class LineBreak : public testing::Test {
protected:
    void SetUp() override {
        g_seen = Seen{};
        vSetLineBreakDialogODX(dialog);
    }
    void TearDown() override {
        // The registration outlives the fixture, so it is undone here.
        vSetLineBreakDialogODX(nullptr);
        Destr_INI(ini);
    }
    void store(int32_t g, double a) {
        sSetLong_INI(ini, "ORDILEX", "NGAPS2", g);
        sSetDouble_INI(ini, "ORDILEX", "DEVANGLE2", a);
    }
    int32_t stored_gaps() {
        int32_t v = -1;
        sGetLong_INI(ini, "ORDILEX", "NGAPS2", &v);
        return v;
    }
    double stored_angle() {
        double v = -1;
        sGetDouble_INI(ini, "ORDILEX", "DEVANGLE2", &v);
        return v;
    }
    h_ini ini = hCreatMemory_INI();
    int16_t flag = 1, gaps = 0;
    double angle = 0;
};

TEST_F(LineBreak, WithoutQuestionsTheDefaultsAreUsedAndStored) {
    struct Case {
        int32_t chronological, interactive;
    };
    for (Case c : {Case{1, 0}, Case{0, 1}, Case{0, 0}}) {
        // Seeded again each round; otherwise the defaults written by the previous round would
        // satisfy the checks on the stored values.
        store(9, 0.3);
        ASSERT_EQ(
            sODXLineBreakParams(ini, 2, c.chronological, c.interactive, &flag, &gaps, &angle), 0);
        EXPECT_EQ(gaps, 5);
        EXPECT_EQ(angle, 1.570796326795);
        EXPECT_EQ(stored_gaps(), 5);
        EXPECT_EQ(stored_angle(), 1.570796326795);
    }
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(LineBreak, InteractiveChronologicalRunShowsTheStoredValues) {
    store(9, 0.3);
    ASSERT_EQ(sODXLineBreakParams(ini, 2, 1, 1, &flag, &gaps, &angle), 0);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.gaps, 9);
    EXPECT_EQ(g_seen.angle, 0.3);
    EXPECT_EQ(g_seen.flag, 1);
    EXPECT_EQ(gaps, 7);
    EXPECT_EQ(angle, 0.7853981633975);
    EXPECT_EQ(stored_gaps(), 7);
    EXPECT_EQ(stored_angle(), 0.7853981633975);

    // Unusable stored values are shown as the defaults.
    store(0, -1e32);
    ASSERT_EQ(sODXLineBreakParams(ini, 2, 1, 1, &flag, &gaps, &angle), 0);
    // Read from g_seen because the stub has already overwritten the outputs with 7 and 45 degrees.
    EXPECT_EQ(g_seen.gaps, 5);
    EXPECT_EQ(g_seen.angle, 1.570796326795);
}

TEST_F(LineBreak, CancelStoresNothing) {
    store(9, 0.3);
    g_seen.answer = ODX_LINE_BREAK_CANCELLED;
    EXPECT_EQ(sODXLineBreakParams(ini, 2, 1, 1, &flag, &gaps, &angle), ODX_LINE_BREAK_CANCELLED);
    EXPECT_EQ(stored_gaps(), 9);
    EXPECT_EQ(stored_angle(), 0.3);
}

TEST_F(LineBreak, WithoutADialogTheStoredValuesStand) {
    // Removes the stub SetUp registered; with the same flags as the dialog test, 9 and 0.3 now
    // come back unchanged.
    vSetLineBreakDialogODX(nullptr);
    store(9, 0.3);
    ASSERT_EQ(sODXLineBreakParams(ini, 2, 1, 1, &flag, &gaps, &angle), 0);
    EXPECT_EQ(gaps, 9);
    EXPECT_EQ(angle, 0.3);
}

}  // namespace
