// Sensor descriptors, channel helpers, length-unit factors, the unit table, display texts and
// dates.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/ltb.h"
#include "host/sys.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "ordilexutil/odxunits.h"
#include "targetdb_fixture.h"

// Pins the exact results of the sensor, channel, unit and text helpers, largely by running tables
// of cases through them. Tests that need a database, a workspace or files derive from
// TargetDbTest, which supplies ap, ini, site and the readers of the error list; the rest call free
// functions directly. Several outputs start with a junk value, so a helper that leaves its output
// unwritten fails the check. Loops that count errors clear the list on ap first, since it carries
// over from one case to the next. The dialog test swaps a shared hook and has to put it back.
TEST(SensorTypes, Arithmetic) {
    struct Case {
        int32_t type, sensors, fitChans;
        const char* global;
        const wchar_t* label;
    };
    // Type 22 counts five sensors like 2 and 12 but has no global name and the label ERROR. Types
    // 3 and -1 fall back to one sensor, yet 3 has 23 fit channels where -1 gets 21.
    for (const Case& c : {Case{0, 1, 17, "GLOBALM", L"Mag"}, Case{1, 2, 21, "GLOBALE", L"EM61"},
                          Case{2, 5, 21, "GLOBAL2", L"EM61MKII"},
                          Case{12, 5, 21, "GLOBAL4", L"EM61MKII_M4"}, Case{22, 5, 21, "", L"ERROR"},
                          Case{3, 1, 23, "", L"ERROR"}, Case{-1, 1, 21, "", L"ERROR"}}) {
        EXPECT_EQ(lNumSensors(c.type), c.sensors) << c.type;
        EXPECT_EQ(lODXGetNumFitChans(c.type), c.fitChans) << c.type;
        char global[64] = "junk";
        SetGlobal(global, sizeof global, c.type);
        EXPECT_STREQ(global, c.global);
        std::wstring label;
        GetSensorLabelODX(label, c.type);
        EXPECT_EQ(label, c.label);
    }
    char alt[64];
    ODXGetAltitudeChanSTR(alt, sizeof alt, "");
    EXPECT_STREQ(alt, "Altitude");
    ODXGetAltitudeChanSTR(alt, sizeof alt, "Height");
    EXPECT_STREQ(alt, "Height");

    // Orientation channels count for EM sensors only.
    const std::wstring pitchOnly[4] = {L"Mag", L"Pitch", L"", L""};
    // The array holds the sensor channels first and three orientation entries after them, so with
    // two sensors pitch sits at index 2 and the heading at index 4.
    const std::wstring yawOnly[5] = {L"U", L"L", L"", L"", L"Heading"};
    const std::wstring none[5] = {L"U", L"L", L"", L"", L""};
    // The same array gives 0 for type 0 and 1 for type 3, so the type decides before the names are
    // looked at.
    EXPECT_EQ(sODXGetOrientationFlg(pitchOnly, 0, 1), 0);
    EXPECT_EQ(sODXGetOrientationFlg(pitchOnly, 3, 1), 1);
    EXPECT_EQ(sODXGetOrientationFlg(yawOnly, 1, 2), 1);
    EXPECT_EQ(sODXGetOrientationFlg(none, 1, 2), 0);
}

TEST_F(TargetDbTest, SensorStringsFromTheWorkspace) {
    // The first digit of the key is the routine's last argument and the second is the sensor's
    // index from 0: SENCHAN20 and SENCHAN21 are the two sensors of set 2, and YAW2 is the heading
    // of that set.
    sSetString_INI(ini, "ORDILEX", "SENCHAN20", "Upper");
    sSetString_INI(ini, "ORDILEX", "SENCHAN21", "Lower \xC3\xA9");
    sSetString_INI(ini, "ORDILEX", "YAW2", "Heading");
    std::wstring s[5] = {L"a", L"b", L"c", L"d", L"e"};
    EXPECT_EQ(sGetSensorStringsODX(ini, 2, s, 2), 0);
    EXPECT_EQ(s[0], L"Upper");
    // The workspace holds UTF-8; the two bytes C3 A9 must come back as the single wide character
    // U+00E9.
    EXPECT_EQ(s[1], L"Lower \u00e9");
    EXPECT_EQ(s[2], L"");  // no pitch key: empty
    EXPECT_EQ(s[4], L"Heading");
    // A missing sensor key ends the routine, leaving the entries after it.
    std::wstring t[8] = {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h"};
    // Five sensors are asked for but only two keys exist. Entries 0 and 1 are replaced, the third
    // key fails with status 1, and even the pitch entry at index 5 keeps its old text.
    EXPECT_EQ(sGetSensorStringsODX(ini, 5, t, 2), 1);
    EXPECT_EQ(t[1], L"Lower \u00e9");
    EXPECT_EQ(t[2], L"c");
    EXPECT_EQ(t[5], L"f");
}

TEST_F(TargetDbTest, ChannelLockAndUnits) {
    // A nonzero start value shows that a failed lookup resets the handle to NULLSYMB instead of
    // leaving a stale one.
    DB_SYMB chan = 123;
    EXPECT_EQ(sGetnLockChanODX(site, "Missing", DB_LOCK_READONLY, "Target", &chan), 1);
    EXPECT_EQ(chan, NULLSYMB);
    ASSERT_EQ(error_numbers(), std::vector<int32_t>{2});
    EXPECT_NE(errors().find("Missing"), std::string::npos);
    EXPECT_NE(errors().find("Target"), std::string::npos);
    // Lower-case "northing" must find the channel stored as "Northing", so names match without
    // regard to case.
    ASSERT_EQ(sGetnLockChanODX(site, "northing", DB_LOCK_READWRITE, "Target", &chan), 0);
    EXPECT_EQ(chan, hFindSymb_DB(site, "Northing", DB_SYMB_CHAN));
    EXPECT_EQ(sGetLock_DB(site, chan), DB_LOCK_READWRITE);
    // Releases the write lock taken above, so that the lock state of -1 checked at the end speaks
    // for sSetChanUnitsODX alone.
    sUnLockSymb_DB(site, chan);

    // A null channel is accepted and skipped with status 0, not reported as a failure.
    EXPECT_EQ(sSetChanUnitsODX(site, NULLSYMB, "m", 2), 0);
    ASSERT_EQ(sSetChanUnitsODX(site, chan, "ft", 4), 0);
    ASSERT_EQ(sSetChanUnitsODX(site, chan, "", 1), 0);  // empty units leave the units
    char units[64] = "";
    sGetRegSymbSetting_DB(site, chan, "UNITS", units, sizeof units);
    EXPECT_STREQ(units, "ft");
    int32_t decimals = 0;
    sGetInfoSymb_DB(site, chan, DB_INFO_DECIMALS, GS_LONG, &decimals);
    // The call with empty units still applied its decimals: 4 from the first call became 1.
    EXPECT_EQ(decimals, 1);
    EXPECT_EQ(sGetLock_DB(site, chan), -1);
}

TEST_F(TargetDbTest, NextIdentifierOfEveryType) {
    struct Case {
        int32_t type;
        std::vector<double> values;
        std::vector<int32_t> ids;
    };
    // Real values are cut toward zero, so -2.75 gives -2 and 9.99 gives 9. A dummy, or a value
    // beyond 32 bits such as 3e12, gives GS_S4DM, which keeps it apart from the -1 that ends the
    // walk.
    const std::vector<Case> cases = {
        {GS_BYTE, {-5, GS_R8DM}, {-5, GS_S4DM}},
        {GS_UBYTE, {200}, {200}},
        {GS_USHORT, {60000}, {60000}},
        {GS_SHORT, {-300, GS_R8DM}, {-300, GS_S4DM}},
        {GS_LONG, {123456}, {123456}},
        {GS_ULONG, {7}, {7}},
        {GS_FLOAT, {-2.75f, GS_R8DM}, {-2, GS_S4DM}},
        {GS_DOUBLE, {9.99, 3e12, GS_R8DM}, {9, GS_S4DM, GS_S4DM}},
    };
    for (const Case& c : cases) {
        h_vv vv = vector(c.type);
        // Writing at the current length appends, so the elements keep the order of the expected
        // identifiers.
        for (double v : c.values) SetDE_VV(vv, Len_VV(vv), v);
        h_vvv it = hCreat_VVV(vv);
        sStartNext_VVV(it, 0, -1);
        for (int32_t id : c.ids) EXPECT_EQ(lNextIDValueODX(ap, c.type, it), id) << c.type;
        EXPECT_EQ(lNextIDValueODX(ap, c.type, it), -1) << "end of the walk";
        Destr_VVV(it);
    }
    // A negative type means text, with its size as the element width: -8 matches the 8-byte buffer
    // below.
    h_vv text = vector(-8);
    for (const char* t : {"15_b", "x"}) {
        char buf[8] = "";
        std::strcpy(buf, t);
        SetE_VV(text, Len_VV(text), buf);
    }
    h_vvv it = hCreat_VVV(text);
    sStartNext_VVV(it, 0, -1);
    // Text yields its leading digits, so "15_b" gives 15; "x" has none and gives 0.
    EXPECT_EQ(lNextIDValueODX(ap, -8, it), 15);
    EXPECT_EQ(lNextIDValueODX(ap, -8, it), 0);
    EXPECT_EQ(lNextIDValueODX(ap, 8, it), -1);
    Destr_VVV(it);
}

TEST_F(TargetDbTest, LengthUnitFactorStatuses) {
    ASSERT_EQ(std::getenv("VEXO_SHARE_DIR") != nullptr, true) << "run under ctest";
    DB_SYMB x = hGetXYZChan_DB(site, 0);
    struct Case {
        const char* channel;
        const char* workspace;
        int16_t status;
        double factor;
        bool warned;  // the unknown unit is named in a warning
    };
    const double foot = 0.3048;
    // Units are compared by what they mean, not how they are spelled: " ft " agrees with "feet",
    // while "ft" against "m" gives 74. When the channel has no units the workspace's are used, so
    // "" with "km" gives 1000. Both empty gives 72. Wherever no factor can be settled, it is 1.0.
    for (const Case& c :
         {Case{"ft", "m", 74, 1.0, false}, Case{"", "m", 0, 1.0, false},
          Case{"", "", 72, 1.0, false}, Case{"furlong", "", 0, 1.0, true},
          Case{"ft", "", 0, foot, false}, Case{"FT", "ft", 0, foot, false},
          Case{" ft ", "feet", 0, foot, false}, Case{"US survey foot", "", 0, 1200.0 / 3937.0, false},
          Case{"", "km", 0, 1000.0, false}, Case{"nmi", "nautical mile", 0, 1852.0, false},
          // The usual spellings of the table's units.
          Case{"feet", "", 0, foot, false}, Case{"Feet", "", 0, foot, false},
          Case{"foot", "ft", 0, foot, false}, Case{"metres", "", 0, 1.0, false},
          Case{"meter", "m", 0, 1.0, false}, Case{"cm", "", 0, 0.01, false},
          Case{"centimeters", "", 0, 0.01, false}}) {
        SCOPED_TRACE(std::string(c.channel) + " / " + c.workspace);
        sClearErrTo_AP(ap, 0);
        ASSERT_EQ(sSetRegSymbSetting_DB(site, x, "UNITS", c.channel), 0);
        sSetString_INI(ini, "ORDILEX", "UNITS", c.workspace);
        // The impossible start value proves that the factor is written for every status, 72 and 74
        // included.
        double factor = -1.0;
        EXPECT_EQ(sODXdGetConversionFactorVDB(ini, site, &factor), c.status);
        EXPECT_DOUBLE_EQ(factor, c.factor);
        if (c.warned) {
            EXPECT_EQ(error_numbers(), std::vector<int32_t>{ODX_UNITS_UNKNOWN});
            EXPECT_NE(errors().find("\"furlong\""), std::string::npos) << errors();
            EXPECT_NE(errors().find("site"), std::string::npos) << errors();
        } else {
            // The conflict and the missing units are told by status alone; only the unknown unit
            // adds to the error list.
            EXPECT_EQ(sNumErrors_AP(ap), 0) << errors();
        }
    }
    // No current X channel.
    ASSERT_EQ(sSetXYZChan_DB(site, 0, ""), 0);
    double factor = 0.0;
    EXPECT_EQ(sODXdGetConversionFactorVDB(ini, site, &factor), 2);
    EXPECT_EQ(factor, 1.0);
}

TEST_F(TargetDbTest, UnitsWrittenFromTheirDescription) {
    DB_SYMB x = hGetXYZChan_DB(site, 0), y = hGetXYZChan_DB(site, 1);
    auto units = [&](DB_SYMB c) {
        char buf[64] = "";
        sGetRegSymbSetting_DB(site, c, "UNITS", buf, sizeof buf);
        return std::string(buf);
    };
    struct Case {
        const char* asked;
        const char* written;  // the units X and Y hold afterwards
        bool warned;
    };
    // Each case starts from the units the one before left.
    for (const Case& c : {Case{"  international foot ", "ft", false}, Case{"m", "m", false},
                          Case{"Feet", "ft", false}, Case{"metres", "m", false},
                          Case{"FT", "ft", false}, Case{"meter", "m", false},
                          Case{"US survey feet", "ftUS", false},
                          // A unit the table does not know, or none, changes nothing.
                          Case{"cubit", "ftUS", true}, Case{"", "ftUS", false},
                          Case{"   ", "ftUS", false}}) {
        SCOPED_TRACE(c.asked);
        sClearErrTo_AP(ap, 0);
        // Status is 0 even for the unknown "cubit"; only the registered warning tells the caller
        // that nothing was set.
        ASSERT_EQ(sODXSetUnitsVDB(site, c.asked), 0) << errors();
        EXPECT_EQ(units(x), c.written);
        EXPECT_EQ(units(y), c.written);
        if (c.warned) {
            EXPECT_EQ(error_numbers(), std::vector<int32_t>{ODX_UNITS_NOT_SET});
            EXPECT_NE(errors().find("\"cubit\""), std::string::npos) << errors();
        } else {
            EXPECT_EQ(sNumErrors_AP(ap), 0) << errors();
        }
    }
    ASSERT_EQ(sSetXYZChan_DB(site, 1, ""), 0);
    // "metre" is a known unit, so the failure can come only from the cleared Y channel.
    EXPECT_EQ(sODXSetUnitsVDB(site, "metre"), 1);  // no current Y channel
}

TEST_F(TargetDbTest, UnitTableFormat) {
    struct Case {
        const char* text;
        bool ok;
        const char* complaint;
    };
    for (const Case& c :
         {Case{"UNIT_LENGTH,DESCRIPTION,FACTOR\n\"m\", \"metre, SI\" ,1\r\n\nft,foot,0.3048\n", true, ""},
          Case{"A,B\n1,2,3\n", false, "line 2"}, Case{"A,B\n\"open,2\n", false, "not closed"},
          Case{"", false, "no header"}}) {
        const std::string file = path("table.csv");
        // Binary mode keeps the \r\n as written. The temporary stream closes at the end of this
        // statement, so the file is complete before the table is read.
        std::ofstream(file, std::ios::binary) << c.text;
        sClearErrTo_AP(ap, 0);
        h_ltb t = hCreat_LTB(ap, file.c_str());
        ASSERT_EQ(t != nullptr, c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(errors().find(c.complaint), std::string::npos) << errors();
            continue;
        }
        // The blank line is not a record, which leaves "ft" at index 1.
        EXPECT_EQ(lRecords_LTB(t), 2);
        const int32_t desc = lFindField_LTB(t, "description");
        char buf[64] = "";
        ASSERT_EQ(sGetString_LTB(t, 0, desc, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "metre, SI");
        // Record lookup ignores case and surrounding spaces.
        EXPECT_EQ(lFindRecord_LTB(t, 0, " FT "), 1);
        double v = 0;
        EXPECT_EQ(sGetDouble_LTB(t, 1, 2, &v), 0);
        EXPECT_EQ(v, 0.3048);
        // Field 1 of that record is "foot", which is no number, so the read returns 1.
        EXPECT_EQ(sGetDouble_LTB(t, 1, 1, &v), 1);
        // Only records 0 and 1 exist; index 2 is past the end and returns 1.
        EXPECT_EQ(sGetString_LTB(t, 2, 0, buf, sizeof buf), 1);
        Destr_LTB(t);
    }
    EXPECT_EQ(hCreat_LTB(ap, path("absent.csv").c_str()), nullptr);
}

TEST(DisplayTexts, NumbersAndDecimals) {
    struct Case {
        double value;
        int32_t decimals;
        const wchar_t* text;
    };
    // A value that rounds to nothing shows as a bare "0", without its decimals. 0.25 is exact in
    // binary, so one decimal is a true tie and goes to the even digit, 0.2. In fixed form 1e124
    // would need 128 characters (125 digits, the point and two decimals) and so switches to the
    // exponent, while 1e20 stays fixed.
    for (const Case& c : {Case{GS_R8DM, 2, L"*"}, Case{0.0, 2, L"0"}, Case{12.5, 2, L"12.50"},
                          Case{-3.14159, 3, L"-3.142"}, Case{0.000001, 4, L"0"},
                          Case{0.25, 1, L"0.2"}, Case{123456.0, 0, L"123456"},
                          // Numbers too long for the text take the exponent form, never a cut.
                          Case{1e200, 2, L"1.00e+200"}, Case{-1e200, 2, L"-1.00e+200"},
                          Case{1e124, 2, L"1.00e+124"}, Case{DBL_MAX, 0, L"2e+308"},
                          Case{1e20, 2, L"100000000000000000000.00"},
                          // Values that are not numbers show as the dummy does.
                          Case{NAN, 2, L"*"}, Case{INFINITY, 2, L"*"}, Case{-INFINITY, 0, L"*"}})
        EXPECT_EQ(ConvDble2CStr(c.value, c.decimals), c.text) << c.value;
    EXPECT_EQ(ConvDble2CStr(1.5, GS_R8DM, 1), L"1.5,*");
    EXPECT_EQ(ConvDble2CStr(1.0, 2.0, 3.0, 0), L"1,2,3");

    struct Dec {
        double value;
        int32_t maximum;
        int16_t n;
    };
    // The result is the fewest decimals that show the value, capped by the maximum: 0.125 needs 3,
    // and 1/3 never ends, so it takes all 4. 5e9 is whole but too large for 32 bits, and takes its
    // maximum of 3.
    for (const Dec& d : {Dec{2.5, 6, 1}, Dec{3.0, 6, 0}, Dec{0.125, 6, 3}, Dec{2.5, 0, 0},
                         Dec{1.0 / 3.0, 4, 4}, Dec{5e9, 3, 3}})
        EXPECT_EQ(sGetDecimalsODX(d.value, d.maximum), d.n) << d.value;
}

TEST(DisplayTexts, Dates) {
    // Day comes first, then month. A date that does not exist, such as 31 February, gives the
    // dummy instead of rolling over into March.
    EXPECT_EQ(dGetDataDBL("29/2/2000"), dDateValue_SYS(2000, 2, 29));
    EXPECT_EQ(dGetDataDBL("1/7/2024 ignored"), dDateValue_SYS(2024, 7, 1));
    EXPECT_EQ(dGetDataDBL("31/2/2001"), GS_R8DM);
    // Year first, as earlier pages wrote it.
    EXPECT_EQ(dGetDataDBL("2024/7/1"), dDateValue_SYS(2024, 7, 1));
    EXPECT_EQ(dGetDataDBL("2000/2/29"), dDateValue_SYS(2000, 2, 29));
    struct Case {
        int32_t year, day;
        const char* text;
    };
    // The day counts from 1 within the year. Day 60 of 2000 is 29 February (31 + 29), but 1900 was
    // no leap year, so 31 + 28 = 59 and day 60 is 1 March. Days outside the year, such as 366 in
    // 2023, clear the text.
    for (const Case& c : {Case{2000, 60, "29/2/2000 13:5:0"}, Case{1900, 60, "1/3/1900 13:5:0"},
                          Case{2023, 31, "31/1/2023 13:5:0"}, Case{2023, 365, "31/12/2023 13:5:0"},
                          Case{2024, 366, "31/12/2024 13:5:0"}, Case{2023, 366, ""},
                          Case{2023, 400, ""}, Case{2023, 0, ""}}) {
        char text[64] = "junk";
        sGetDataSTR(text, sizeof text, c.year, c.day, 13, 5, 0);
        EXPECT_STREQ(text, c.text) << c.year << " day " << c.day;
    }
}

namespace {
ODX_OPEN_FILE_REQUEST g_seen;
bool g_cancel = false;
// Stands in for the real file dialog. The request is recorded before the cancel check, so a
// cancelled call can still be inspected, and path is written only when a file is chosen.
bool FakeDialog(void*, const ODX_OPEN_FILE_REQUEST& request, std::wstring& path) {
    g_seen = request;
    if (g_cancel) return false;
    path = L"/data/site.vdb";
    return true;
}
}  // namespace

TEST(SiteDialog, PathChangesOnlyWhenChosen) {
    std::wstring path = L"old.vdb";
    ODXSetOpenFileDialog(nullptr);
    BrowseSite(nullptr, path);  // no dialog layer: nothing asked
    EXPECT_EQ(path, L"old.vdb");
    ODXSetOpenFileDialog(FakeDialog);
    g_cancel = true;
    BrowseSite(nullptr, path);
    EXPECT_EQ(path, L"old.vdb");
    // Wrapping in std::wstring compares the characters, not addresses.
    EXPECT_EQ(std::wstring(g_seen.title), L"Site database File");
    EXPECT_EQ(std::wstring(g_seen.defaultExt), L".vdb");
    EXPECT_EQ(g_seen.nFilters, 2);
    EXPECT_EQ(std::wstring(g_seen.filterPattern[0]), L"*.vdb");
    EXPECT_EQ(g_seen.flags, ODX_OFN_HIDEREADONLY | ODX_OFN_PATHMUSTEXIST | ODX_OFN_SHAREAWARE);
    g_cancel = false;
    BrowseSite(nullptr, path);
    EXPECT_EQ(path, L"/data/site.vdb");
    // Removes the fake again, as the hook outlives this test and would answer any later
    // BrowseSite.
    ODXSetOpenFileDialog(nullptr);
}

TEST(Text, BoundedCopiesAndWideText) {
    char small[5];
    ODXCopyText(small, sizeof small, "abcdefg");
    EXPECT_STREQ(small, "abcd");
    // Four bytes fit beside the terminator: "ab" takes two and the first accented letter the other
    // two, so the second one is dropped whole.
    ODXCopyText(small, sizeof small, "ab\xC3\xA9\xC3\xA9");  // a cut never splits a character
    EXPECT_STREQ(small, "ab\xC3\xA9");
    // The stray byte FF is not valid UTF-8 and becomes U+FFFD instead of ending the conversion.
    const std::wstring w = ODXWideFromUTF8("x\xE2\x82\xAC\xF0\x9F\x98\x80\xFF");
    EXPECT_EQ(w, std::wstring(L"x\u20AC\U0001F600\uFFFD"));
    // Three wide characters cover x, the euro sign and the emoji only where wchar_t has 32 bits;
    // with 16 bits the emoji would take two and be split here.
    EXPECT_EQ(ODXUTF8FromWide(w.substr(0, 3)), "x\xE2\x82\xAC\xF0\x9F\x98\x80");
}
