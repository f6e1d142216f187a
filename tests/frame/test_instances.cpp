// Key forms of the group "ORDILEX", the instance bookkeeping, validation of read values and the
// copies between the parameter record and the first set-up page.
#include "frame/vexocsordilex.h"
#include "frame_fixture.h"
#include "host/sys.h"
#include "ordilexutil/odxtext.h"
#include "ordilexutil/odxunits.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

// The name gets the current instance from the store as a suffix, and stays plain when that key is
// absent or a dummy. vSetParamINIODX takes the instance as an argument instead and needs no store.
TEST(KeyForms, CurrentAndExplicitInstance) {
    FrameFixture f;
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(f.vxx, name, sizeof name, "SENSORTYPE");
    EXPECT_STREQ(name, "SENSORTYPE") << "no instance key at all";
    sSetLongINI_VXX(f.vxx, ODX_GROUP, "CURRINSTANCE", GS_S4DM);
    sSetParamNameODX(f.vxx, name, sizeof name, "SENSORTYPE");
    EXPECT_STREQ(name, "SENSORTYPE") << "dummy current instance";
    sSetLongINI_VXX(f.vxx, ODX_GROUP, "CURRINSTANCE", 2);
    sSetParamNameODX(f.vxx, name, sizeof name, "SENSORTYPE");
    EXPECT_STREQ(name, "SENSORTYPE2");
    // Room for five characters and the terminator: the name is cut to fit, and the instance suffix
    // is lost with the rest.
    char small[6];
    sSetParamNameODX(f.vxx, small, sizeof small, "SENSORTYPE");
    EXPECT_STREQ(small, "SENSO");
    vSetParamINIODX(2, name, sizeof name, "FITX");
    EXPECT_STREQ(name, "FITX2");
    // A numbered family appends its own index after the instance suffix.
    vSetParamINIODX(1, name, sizeof name, "SENCHAN");
    EXPECT_EQ(std::string(name) + "1", "SENCHAN11");
}

TEST(KeyForms, PlainFallbackIsInheritedByTheInstance) {
    FrameFixture f;
    sSetLongINI_VXX(f.vxx, ODX_GROUP, "CURRINSTANCE", 1);
    // An empty instance value counts as missing, so the plain key supplies the value, which is
    // then also written under the instance key. WINDOWSIZE below takes the same path with no
    // instance key at all.
    sSetStringINI_VXX(f.vxx, ODX_GROUP, "TARGETVDB1", "");
    sSetStringINI_VXX(f.vxx, ODX_GROUP, "TARGETVDB", "targets.vdb");
    char v[1040];
    vGetParamStringFallbackODX(f.vxx, "TARGETVDB", v, sizeof v);
    EXPECT_STREQ(v, "targets.vdb");
    char stored[1040] = "";
    sGetString_INI(f.ini, ODX_GROUP, "TARGETVDB1", stored, sizeof stored);
    EXPECT_STREQ(stored, "targets.vdb");
    double w;
    sSetDoubleINI_VXX(f.vxx, ODX_GROUP, "WINDOWSIZE", 4.0);
    vGetParamDoubleFallbackODX(f.vxx, "WINDOWSIZE", &w);
    EXPECT_EQ(w, 4.0);
    EXPECT_EQ(sGetDouble_INI(f.ini, ODX_GROUP, "WINDOWSIZE1", &w), 0);
}

TEST(KeyForms, MissingKeyThroughTheStoreIsUserError60) {
    FrameFixture f;
    // Filled beforehand so that the failed read can be seen to empty it.
    wchar_t out[64] = L"x";
    int16_t file = sErrorFile_AP(f.ap, "ordilex.ger");
    EXPECT_EQ(sODXGetParam_INI(f.ap, f.ini, 1, file, "SUBSETLINE", "CFittedResults", out, 64), 1);
    EXPECT_STREQ(out, L"");
    int16_t ef = 0;
    EXPECT_EQ(lGetErrorNumber_AP(f.ap, 0, &ef), 60);
    EXPECT_EQ(ef, file);
    // The store holds UTF-8 and the result is wide: the two bytes C3 A9 come back as the single
    // character U+00E9.
    sSetString_INI(f.ini, ODX_GROUP, "SUBSETLINE1", "Subset_12 \xc3\xa9");
    EXPECT_EQ(sODXGetParam_INI(f.ap, f.ini, 1, file, "SUBSETLINE", "CFittedResults", out, 64), 0);
    EXPECT_STREQ(out, L"Subset_12 \u00e9");
}

// One run of sTakeInstanceODX: the count and current instance passed in, the answer to the reset
// question, and what the function and the store must show afterwards.
struct TakeCase {
    const char* what;
    int32_t count, current;
    bool answer_yes;
    int16_t result;           // of sTakeInstanceODX
    int16_t instance;         // taken
    long stored_count;        // after vStoreInstanceCountODX (-99: not stored)
    long curr, inst1, inst2;  // keys afterwards (-99: absent)
};

// The answer reaches the callback through a global, which keeps its value between tests, so each
// test sets it before taking an instance.
bool g_answer = true;
bool ask(void*) { return g_answer; }

TEST(Instances, TakingFollowsTheCountAndCurrentInstance) {
    // D is a key that exists with a dummy value, A a key that is not in the store. The table keeps
    // them apart: a refused reset must write no key, not even a dummy.
    const long D = GS_S4DM, A = -99;
    // Instance 2 is given only when the count is 1 and instance 1 is current. With count 1 and
    // instance 2 current, instance 1 is the one given. Count 2 leads to the question: Yes gives
    // instance 1, No gives result 1 and instance 0.
    const TakeCase cases[] = {
        {"fresh store", 0, 0, true, 0, 1, 1, 1, 1, D},
        {"second analysis", 1, 1, true, 0, 2, 2, 2, D, 2},
        {"count 2, reset Yes", 2, 1, true, 0, 1, 0, 1, 1, D},
        {"count 2, reset No", 2, 1, false, 1, 0, A, A, A, A},
        {"count 0, current dummy", 0, GS_S4DM, true, 0, 1, 1, A, A, A},
        {"count 1, current 2", 1, 2, true, 0, 1, 2, 1, 1, D},
    };
    for (const auto& c : cases) {
        FrameFixture f;
        // The question is put only in an interactive run; without this the "reset No" case would
        // go on as if answered Yes.
        SetInteractive_VXX(f.vxx, 1);
        g_answer = c.answer_yes;
        int32_t n = c.count;
        int16_t instance = 0;
        EXPECT_EQ(sTakeInstanceODX(f.vxx, &n, c.current, &instance, ask, nullptr), c.result)
            << c.what;
        // Storing the count is a separate step for the caller, taken only on success. n is passed
        // by address above, so the value stored is the one the call left in it.
        if (c.result == 0) vStoreInstanceCountODX(f.vxx, n);
        EXPECT_EQ(instance, c.instance) << c.what;
        EXPECT_EQ(f.get_long("NUMORDILEXINSTANCES"), c.stored_count) << c.what;
        EXPECT_EQ(f.get_long("CURRINSTANCE"), c.curr) << c.what;
        EXPECT_EQ(f.get_long("INSTANCE1"), c.inst1) << c.what;
        EXPECT_EQ(f.get_long("INSTANCE2"), c.inst2) << c.what;
    }
}

TEST(Instances, BatchRunsTakeTheAnswerThatContinues) {
    FrameFixture f;  // not interactive
    g_answer = false;
    int32_t n = 2;
    int16_t instance = 0;
    // Count 2 would raise the question and g_answer would say No, yet the run succeeds with
    // instance 1: without a user the answer is not consulted.
    EXPECT_EQ(sTakeInstanceODX(f.vxx, &n, 2, &instance, ask, nullptr), 0);
    EXPECT_EQ(instance, 1);
}

TEST(Instances, ReleasingBothVariants) {
    const long D = GS_S4DM;
    {
        FrameFixture f;
        sSetLongINI_VXX(f.vxx, ODX_GROUP, "CURRINSTANCE", 1);
        sSetLongINI_VXX(f.vxx, ODX_GROUP, "INSTANCE1", 1);
        // The stored count is one less than the second argument: 1 gives 0 here, 2 gives 1 below,
        // and 0 stays 0. At zero the current instance and both instance keys become dummies,
        // INSTANCE2 too although it was not set before.
        ReleaseInstanceODX(f.vxx, 1);
        EXPECT_EQ(f.get_long("NUMORDILEXINSTANCES"), 0);
        EXPECT_EQ(f.get_long("CURRINSTANCE"), D);
        EXPECT_EQ(f.get_long("INSTANCE1"), D);
        EXPECT_EQ(f.get_long("INSTANCE2"), D);
    }
    {
        FrameFixture f;
        sSetLongINI_VXX(f.vxx, ODX_GROUP, "CURRINSTANCE", 1);
        // One instance remains, so the current instance passes from 1 to 2 and only the released
        // one is checked to be a dummy.
        ReleaseInstanceODX(f.vxx, 2);
        EXPECT_EQ(f.get_long("NUMORDILEXINSTANCES"), 1);
        EXPECT_EQ(f.get_long("CURRINSTANCE"), 2);
        EXPECT_EQ(f.get_long("INSTANCE1"), D);
        ReleaseInstanceODX(f.vxx, 0);
        EXPECT_EQ(f.get_long("NUMORDILEXINSTANCES"), 0) << "never below zero";
    }
    {
        FrameFixture f;  // the window of instance 2 closes while instance 1 is open
        sSetLong_INI(f.ini, ODX_GROUP, "NUMORDILEXINSTANCES", 2);
        sSetLong_INI(f.ini, ODX_GROUP, "CURRINSTANCE", 2);
        sSetLong_INI(f.ini, ODX_GROUP, "INSTANCE1", 1);
        sSetLong_INI(f.ini, ODX_GROUP, "INSTANCE2", 2);
        // This variant gets the store alone, so the count and the instance to release have to come
        // from the keys set above: 2 becomes 1, and instance 1 is current again.
        vReleaseInstanceINIODX(f.ini);
        EXPECT_EQ(f.get_long("NUMORDILEXINSTANCES"), 1);
        EXPECT_EQ(f.get_long("CURRINSTANCE"), 1);
        EXPECT_EQ(f.get_long("INSTANCE2"), D);
    }
}

TEST(Parameters, ValidationOfReadValues) {
    // A value outside the accepted set is replaced by a fixed one for its parameter: -1 for the
    // sensor type and coil size, 1 for the number of coils, 0 for the projection. For coils, 10 is
    // still accepted and 11 is not.
    EXPECT_EQ(lValidSensorTypeODX(7), -1);
    EXPECT_EQ(lValidSensorTypeODX(12), 12);
    EXPECT_EQ(lValidSensorTypeODX(3), 3);
    EXPECT_EQ(lValidNumCoilsODX(0), 1);
    EXPECT_EQ(lValidNumCoilsODX(11), 1);
    EXPECT_EQ(lValidNumCoilsODX(10), 10);
    EXPECT_EQ(lValidCoilSizeODX(-5), -1);
    EXPECT_EQ(lValidCoilSizeODX(2), 2);
    EXPECT_EQ(lValidProjectionODX(4), 0);
    EXPECT_EQ(lValidNumDiffMethodsODX(-1), -1);
    EXPECT_STREQ(szSensorTypeNameODX(12), "EM61MKII_M4");
    EXPECT_STREQ(szSensorTypeNameODX(-1), "ERROR");
}

TEST(Parameters, RecordToPageAndBack) {
    STRUCT_ODXPARAMS p;
    InitParamsODX(&p);
    EXPECT_EQ(p.chronological, 1);
    EXPECT_EQ(p.nCoils, 1);
    EXPECT_STREQ(p.inversionMethod, "UBC");
    EXPECT_EQ(p.date, GS_R8DM);

    STRUCT_ODXPAGEFIELDS page{};
    // Sensor type 12 passes lValidSensorTypeODX but is not taken over by this page, which gets -1.
    // That repair also discards the window position, while the text fields are still converted
    // from UTF-8. The date is still the dummy from InitParamsODX and shows as "*".
    p.sensorType = 12;
    p.guiLeft = 10;
    std::snprintf(p.vdb, sizeof p.vdb, "%s", "Site \xc3\xa9t\xc3\xa9.vdb");
    SetDefaultsInClassODX(&p, &page);
    EXPECT_EQ(page.sensorType, -1);
    EXPECT_EQ(page.guiLeft, GS_S4DM) << "a repaired record opens the page at its default place";
    EXPECT_STREQ(page.vdb, L"Site \u00e9t\u00e9.vdb");
    EXPECT_STREQ(page.dateText, L"*");

    // Type 0 needs no repair, so this time the window position reaches the page.
    p.sensorType = 0;
    p.guiLeft = 10;
    // Day and month differ, so exchanging them would show: 1 July must read 1/7, without leading
    // zeros.
    p.date = dDateValue_SYS(2024, 7, 1);
    SetDefaultsInClassODX(&p, &page);
    EXPECT_EQ(page.guiLeft, 10);
    // The page's form, day/month/year, which the page reads back to the same date.
    EXPECT_STREQ(page.dateText, L"1/7/2024");
    EXPECT_EQ(dGetDataDBL(ODXUTF8FromWide(page.dateText).c_str()), p.date);

    // Back: dummies and an empty sensor channel keep the record's values; an empty altitude
    // channel empties it.
    std::snprintf(p.senChan[0], sizeof p.senChan[0], "%s", "Mag");
    // Both channels hold a name in the record and are emptied on the page below, so the different
    // treatment of the two can be seen after the copy back.
    std::snprintf(p.altChan, sizeof p.altChan, "%s", "Alt");
    p.latitude = 45.0;
    page.latitude = GS_R8DM;
    page.senChan0[0] = 0;
    page.altChan[0] = 0;
    std::wcscpy(page.targetGroup, L"Group 1");
    GetDefaultsFromClassODX(&p, &page);
    EXPECT_EQ(p.latitude, 45.0);
    EXPECT_STREQ(p.senChan[0], "Mag");
    EXPECT_STREQ(p.altChan, "");
    EXPECT_STREQ(p.targetGroup, "Group 1");
}

}  // namespace
