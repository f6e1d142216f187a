// Subset database: the two file-name rules, creation and checking per sensor type (the channel
// table, its workspace keys, EM63 array widths, another category), writing a target's window and
// profile with the channel mask, one-channel writes, the line registry of clusters, and reading
// targets back.
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "host/sys.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsubdb.h"
#include "tests/targetdb/targetdb_fixture.h"

namespace {

// The dummy value. It fills the unused cells of the test columns, and is passed as the distance
// when a target is looked up by its identifier.
constexpr double D = GS_R8DM;
constexpr const char* kGroup = "Targets";

// Joins the names of the table's symbols with commas. A symbol without a name shows as "-" and
// keeps its place, so a gap in the table is visible in the comparison.
std::string Names(h_db db, const DB_SYMB* table, int32_t count) {
    std::string out;
    char name[64];
    for (int32_t k = 0; k < count; ++k) {
        if (sGetSymbName_DB(db, table[k], name, sizeof name) != 0) std::strcpy(name, "-");
        out += (k ? "," : "") + std::string(name);
    }
    return out;
}

TEST(SubsetNames, BothRulesKeepTheFileInTheTargetFolder) {
    char name[256];
    // The first rule puts the site's name before the target database's, then the group, and takes
    // the folder of the target database. Slashes in the group become underscores while dots stay,
    // so "../../etc/x" ends as ".._.._etc_x" within the same folder.
    ODXSubsetFileName(name, sizeof name, "surveys/site.vdb", "proj/targets.vdb", "Targets");
    EXPECT_STREQ(name, "proj/site_targets_Targets.vdb");
    ODXSubsetFileName(name, sizeof name, "site.vdb", "proj/targets.vdb", "../../etc/x");
    EXPECT_STREQ(name, "proj/site_targets_.._.._etc_x.vdb")
        << "a group name cannot leave the folder";
    h_ini ini = hCreatMemory_INI();
    // The second rule turns the order round: target database, site, group. It also stores the
    // result in the workspace, under SUBSETVDB with the number passed in, here 2, and under
    // SUBSETVDB without a number; both are read back below.
    ODXGetSubVDBName_DB(ini, 2, "a/site.vdb", "Targets", name, sizeof name, "v1.2/targets.gdb");
    EXPECT_STREQ(name, "v1.2/targets_site_Targets.vdb");
    ODXGetSubVDBName_DB(ini, 2, "site", "G", name, sizeof name, "v1.2/targets");
    EXPECT_STREQ(name, "v1.2/targets_site_G.vdb") << "a dot in a folder is not an extension";
    char stored[256] = "";
    sGetString_INI(ini, "ORDILEX", "SUBSETVDB2", stored, sizeof stored);
    EXPECT_STREQ(stored, name);
    sGetString_INI(ini, "ORDILEX", "SUBSETVDB", stored, sizeof stored);
    EXPECT_STREQ(stored, name);
    Destr_INI(ini);
}

// Fixture for one site database and the subset database made from it. The base SetUp runs first
// because it provides the workspace and the folder used here. The X and Y channel keys must be set
// before Create, which fails without them.
class SubsetTest : public TargetDbTest {
protected:
    void SetUp() override {
        TargetDbTest::SetUp();
        sSetString_INI(ini, "ORDILEX", "XCHAN1", "Easting");
        sSetString_INI(ini, "ORDILEX", "YCHAN1", "Northing");
        targetPath = path("targets.vdb");
    }
    // Runs the creation and leaves its results in subsetPath, count and table for the calls that
    // follow. The sensor list is padded to the number of sensors of the type plus three, the last
    // three being the attitude channels, so a test may name just the sensors it needs.
    int16_t Create(int32_t type, std::vector<std::wstring> sensors, int16_t orientation = 0,
                   const char* coil = "") {
        sensors.resize(size_t(lNumSensors(type) + 3));
        return sODXCreateSubDB(ap, ini, site, type, 1, sitePath.c_str(), targetPath.c_str(), kGroup,
                               subsetPath, sizeof subsetPath, "", "", sensors.data(), coil,
                               orientation, &count, table);
    }
    // The buffer starts as "?" so that a call which leaves it untouched is not mistaken for a key
    // that was emptied.
    std::string Key(const char* key) {
        char v[128] = "?";
        sGetString_INI(ini, "ORDILEX", key, v, sizeof v);
        return v;
    }

    std::string targetPath;
    char subsetPath[1040] = "";
    int32_t count = 0;
    // Holds count symbols followed by NULLSYMB. The order is X, Y, Z, then measured, final, model
    // and residual for each named sensor, then the attitude channels and the coil. Tests index it
    // by position, so table[5] is the first named sensor's model.
    DB_SYMB table[ODX_SUB_CHAN_TABLE];
};

TEST_F(SubsetTest, CreationLaysOutTheChannelTableOfTheSensorSet) {
    // EM61-MK2 mode 4: gates 0 and 2 named, attitude, a coil channel.
    ASSERT_EQ(Create(ODX_SENSOR_EM61MK2_M4, {L"Gate1", L"", L"Gate3", L"", L"", L"P", L"R", L"H"},
                     1, "Coil"),
              0)
        << errors();
    EXPECT_EQ(std::string(subsetPath), path("site_targets_Targets.vdb"));
    EXPECT_EQ(Key("SUBSETVDB1"), subsetPath);
    EXPECT_EQ(Key("XCHAN"), "Easting");
    h_db db = open(subsetPath);
    ASSERT_NE(db, nullptr);
    // Three position channels, four for each of the two named sensors, three of attitude and the
    // coil make 15. The unnamed sensors take no place in the table.
    EXPECT_EQ(count, 15);
    EXPECT_EQ(
        Names(db, table, count),
        "Easting,Northing,Altitude,Gate1,Gate1_final,Gate1_model,Gate1_residual,Gate3,Gate3_final,"
        "Gate3_model,Gate3_residual,Pitch,Roll,Yaw,Coil");
    EXPECT_EQ(table[count], NULLSYMB);
    // The keys end in the database number and the sensor's index, so the 12 in RESIDUALCHAN12
    // stands for database 1 and sensor 2. The index counts unnamed sensors too, and so differs
    // from the place in the table.
    EXPECT_EQ(Key("SENCHAN10"), "Gate1");
    EXPECT_EQ(Key("RESIDUALCHAN12"), "Gate3_residual");
    EXPECT_EQ(Key("FINALCHAN11"), "") << "an empty sensor's keys are emptied";
    char text[64] = "";
    sGetRegSymbSetting_DB(db, NULLSYMB, "CATEGORY", text, sizeof text);
    EXPECT_STREQ(text, "SUBSET");
    sGetRegSymbSetting_DB(db, table[0], "UNITS", text, sizeof text);
    EXPECT_STREQ(text, "m");
    sGetXYZChan_DB(db, 1, text, sizeof text);
    EXPECT_STREQ(text, "Northing");
    int32_t decimals = 0;
    sGetInfoSymb_DB(db, table[2], DB_INFO_DECIMALS, GS_LONG, &decimals);
    EXPECT_EQ(decimals, 2);
    EXPECT_EQ(sChanType_DB(db, table[14]), GS_LONG);

    DB_SYMB found[ODX_SUB_CHAN_TABLE];
    int32_t n = 0;
    // The attitude names are left empty here, yet the same table is expected: in the subset
    // database these channels have the fixed names Pitch, Roll and Yaw, whatever the site calls
    // them.
    const std::wstring sensors[] = {L"Gate1", L"", L"Gate3", L"", L"", L"", L"", L""};
    ASSERT_EQ(sODXFindSubChans_DB(db, "Easting", "Northing", "", sensors, 5, 1, "Coil", &n, found),
              0);
    EXPECT_EQ(n, count);
    EXPECT_EQ(std::vector<DB_SYMB>(found, found + n), std::vector<DB_SYMB>(table, table + count));
    EXPECT_EQ(sODXFindSubChans_DB(db, "Easting", "Northing", "", sensors, 5, 1, "Spare", &n, found),
              1);
    Destr_DB(db);

    // A second run on the same file adds nothing.
    const std::vector<DB_SYMB> before(table, table + count);
    ASSERT_EQ(Create(ODX_SENSOR_EM61MK2_M4, {L"Gate1", L"", L"Gate3", L"", L"", L"P", L"R", L"H"},
                     1, "Coil"),
              0);
    EXPECT_EQ(std::vector<DB_SYMB>(table, table + count), before);
}

TEST_F(SubsetTest, SensorTypesAndBadSettings) {
    // Two EM61 coils of which only the second is named.
    ASSERT_EQ(Create(ODX_SENSOR_EM61, {L"", L"Lower"}), 0) << errors();
    // Three position channels and four for the one named coil. Its keys keep index 1 although it
    // is the first sensor in the table.
    EXPECT_EQ(count, 7);
    EXPECT_EQ(Key("SENCHAN10"), "");
    EXPECT_EQ(Key("MODELCHAN11"), "Lower_model");
    // EM63: the four channels take the site's array width.
    ASSERT_NE(hNewSymbEx_DB(site, "Decay", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE, 26, -1), NULLSYMB);
    ASSERT_EQ(sCommit_DB(site), 0);
    // Creation adds to an existing file, so the one from the EM61 part is removed to start the
    // EM63 part from an empty database.
    std::filesystem::remove(path("site_targets_Targets.vdb"));
    ASSERT_EQ(Create(ODX_SENSOR_EM63, {L"Decay"}), 0) << errors();
    h_db db = open(subsetPath);
    // Slots 3 to 6 are the measured, final, model and residual channels of the only sensor.
    for (int32_t k = 3; k < 7; ++k) {
        int32_t width = 0;
        sGetInfoSymb_DB(db, table[k], DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
        EXPECT_EQ(width, 26) << k;
    }
    Destr_DB(db);
    // An existing file of another category is reported but still receives the channels.
    {
        h_db t = open(subsetPath);
        ASSERT_EQ(sSetRegSymbSetting_DB(t, NULLSYMB, "CATEGORY", "TARGET"), 0);
        ASSERT_EQ(sCommit_DB(t), 0);
        Destr_DB(t);
    }
    sClearErrTo_AP(ap, 0);
    // The wrong category gives a message but not a failure, so the return value and the error text
    // are checked separately. The count is that of the requested set: the file still holds the
    // channels of Decay as well, which are not counted.
    ASSERT_EQ(Create(ODX_SENSOR_MAG, {L"Mag"}), 0);
    EXPECT_NE(errors().find("it is not of the category SUBSET."), std::string::npos) << errors();
    EXPECT_EQ(count, 7);

    sClearErrTo_AP(ap, 0);
    EXPECT_EQ(Create(ODX_SENSOR_MAG, {L""}), 1);
    EXPECT_NE(errors().find("sensor(s) Channels are not set"), std::string::npos) << errors();
    // Stays the last step, since each later Create in this test would fail without the Y channel.
    sSetString_INI(ini, "ORDILEX", "YCHAN1", "");
    EXPECT_EQ(Create(ODX_SENSOR_MAG, {L"Mag"}), 1);
    EXPECT_NE(errors().find("X and or Y Channels are not set"), std::string::npos) << errors();
}

// The columns of `n` samples with stride `stride` for `sensors` sensors: X = 1000 + i, sensor k's
// measured value 10 k + i, final +0.5, model +0.25, residual +0.125.
struct Columns {
    // The vectors own the samples and c only points into them. The object must therefore outlive
    // every call that is given c, and a copy of it would still point into the vectors of its
    // source.
    std::vector<double> x, y, z, measured, finals, model, residual, orientation;
    std::vector<int32_t> coil;
    ODX_SUBSETCOLUMNS c;
    Columns(int32_t n, int32_t stride, int32_t sensors, int32_t width = 1) {
        // Lays the sensors one after the other, each taking stride times width cells, with the
        // cells past the n samples left dummy. With n 6 and stride 16, sensor 1 starts at cell 16
        // with the value 10, and cells 22 to 31 are dummy.
        auto col = [&](std::vector<double>& v, int32_t areas, double base) {
            v.assign(size_t(stride) * size_t(areas) * size_t(width), D);
            for (int32_t a = 0; a < areas; ++a)
                for (int32_t i = 0; i < n * width; ++i)
                    v[size_t(a) * size_t(stride) * size_t(width) + size_t(i)] = base + 10 * a + i;
        };
        col(x, 1, 1000);
        col(y, 1, 2000);
        col(z, 1, 0.4);
        col(measured, sensors, 0);
        col(finals, sensors, 0.5);
        col(model, sensors, 0.25);
        col(residual, sensors, 0.125);
        // The three areas are pitch, roll and yaw and start at 90, 100 and 110. The coil column
        // below has one number per sample and no padding.
        col(orientation, 3, 90);
        coil.assign(size_t(n), 2);
        c = ODX_SUBSETCOLUMNS{n,
                              stride,
                              x.data(),
                              y.data(),
                              z.data(),
                              measured.data(),
                              finals.data(),
                              model.data(),
                              residual.data(),
                              orientation.data(),
                              coil.data()};
    }
};

TEST_F(SubsetTest, WritingATargetFollowsTheChannelMask) {
    ASSERT_EQ(Create(ODX_SENSOR_EM61MK2, {L"G0", L"G1", L"G2"}, 1), 0) << errors();
    h_db db = open(subsetPath);
    // The strides are larger than the sample counts and differ between window and profile. Code
    // that took the count for the stride would read dummies or another sensor's values.
    const Columns window(6, 16, 3), profile(4, 8, 3), shortProfile(2, 8, 3);
    // Mask 0b101 selects sensors 0 and 2 for the fitted columns. The window of target 12 goes to
    // line D12 and its profile to L12.1.
    ASSERT_EQ(sUpdateSubVDB(ap, db, count, table, 3, 12, 1, 0b101, window.c, &profile.c, 1), 0)
        << errors();
    // Returns a single -1 when the line is missing, so that a missing line cannot pass for a
    // channel without data, which gives an empty result.
    auto on = [&](const char* line, const char* chan) {
        const DB_SYMB l = hFindSymb_DB(db, line, DB_SYMB_LINE);
        return l == NULLSYMB ? std::vector<double>{-1} : series(db, l, chan);
    };
    EXPECT_EQ(on("D12", "Easting"), (std::vector<double>{1000, 1001, 1002, 1003, 1004, 1005}));
    EXPECT_EQ(on("D12", "G1"), (std::vector<double>{10, 11, 12, 13, 14, 15}))
        << "every measured channel";
    EXPECT_EQ(on("D12", "G2_model"),
              (std::vector<double>{20.25, 21.25, 22.25, 23.25, 24.25, 25.25}));
    EXPECT_TRUE(on("D12", "G1_final").empty()) << "bit 1 is clear";
    EXPECT_EQ(on("D12", "Yaw"), (std::vector<double>{110, 111, 112, 113, 114, 115}));
    EXPECT_EQ(on("L12.1", "G0_residual"), (std::vector<double>{0.125, 1.125, 2.125, 3.125}));
    EXPECT_EQ(hFindSymb_DB(db, "L0", DB_SYMB_LINE), NULLSYMB);
    int32_t category = 0;
    sGetInfoSymb_DB(db, hFindSymb_DB(db, "D12", DB_SYMB_LINE), DB_INFO_LINE_CATEGORY, GS_LONG,
                    &category);
    EXPECT_EQ(category, ODX_SUBSET_LINE_CATEGORY);
    // The call succeeds although the profile is too short to get a line; the four samples of the
    // earlier profile were enough.
    ASSERT_EQ(sUpdateSubVDB(ap, db, count, table, 3, 13, 1, 0b101, window.c, &shortProfile.c, 1),
              0);
    EXPECT_EQ(hFindSymb_DB(db, "L13.1", DB_SYMB_LINE), NULLSYMB) << "a profile of 2 samples";
    Destr_DB(db);

    // A single sensor is always written whole; a missing model column is refused.
    std::filesystem::remove(subsetPath);
    ASSERT_EQ(Create(ODX_SENSOR_MAG, {L"Mag"}), 0);
    db = open(subsetPath);
    const Columns one(5, 5, 1);
    // The mask is 0 and the final channel is still written, as the mask does not apply to a single
    // sensor.
    ASSERT_EQ(sUpdateSubVDB(ap, db, count, table, 1, 3, 0, 0, one.c, nullptr, 1), 0) << errors();
    EXPECT_EQ(series(db, hFindSymb_DB(db, "D3", DB_SYMB_LINE), "Mag_final"),
              (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5}));
    // Copies only the struct of pointers, so clearing the model pointer leaves the original
    // columns intact.
    ODX_SUBSETCOLUMNS missing = one.c;
    missing.model = nullptr;
    EXPECT_EQ(sUpdateSubVDB(ap, db, count, table, 1, 4, 0, 0, missing, nullptr, 1), 1);
    Destr_DB(db);
}

TEST_F(SubsetTest, AFailedWriteLeavesNoHalfWrittenTarget) {
    ASSERT_EQ(Create(ODX_SENSOR_MAG, {L"Mag"}), 0);
    h_db db = open(subsetPath);
    const int32_t on = 1;
    // Slot 5 lies behind the position, measured and final channels. Protecting it lets the test
    // see whether those are taken back when the model cannot be written.
    ASSERT_EQ(sSetInfoSymb_DB(db, table[5], DB_INFO_PROTECT, GS_LONG, &on), 0);  // "Mag_model"
    ASSERT_EQ(sCommit_DB(db), 0);
    const Columns one(5, 5, 1);
    EXPECT_EQ(sUpdateSubVDB(ap, db, count, table, 1, 3, 0, 0, one.c, nullptr, 1), 1);
    EXPECT_NE(errors().find("protected"), std::string::npos) << errors();
    // Committing after the failure makes the check strict: samples still pending at this point
    // would be saved and show up below.
    ASSERT_EQ(sCommit_DB(db), 0);
    const DB_SYMB line = hFindSymb_DB(db, "D3", DB_SYMB_LINE);
    ASSERT_NE(line, NULLSYMB) << "the line made before the writes stays";
    EXPECT_TRUE(series(db, line, "Easting").empty()) << "the target's samples are rolled back";
    Destr_DB(db);
}

TEST_F(SubsetTest, EM63WindowsAreArrays) {
    ASSERT_NE(hNewSymbEx_DB(site, "Decay", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE, 3, -1), NULLSYMB);
    ASSERT_EQ(sCommit_DB(site), 0);
    ASSERT_EQ(Create(ODX_SENSOR_EM63, {L"Decay"}), 0) << errors();
    h_db db = open(subsetPath);
    // Two samples of three gates make six values in each column. The mask of -1 has every bit set,
    // and the last argument of the write is the array width.
    const Columns window(2, 4, 1, 3);
    ASSERT_EQ(sUpdateSubVDB(ap, db, count, table, 1, 7, 0, -1, window.c, nullptr, 3), 0)
        << errors();
    EXPECT_EQ(series(db, hFindSymb_DB(db, "D7", DB_SYMB_LINE), "Decay_final"),
              (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5, 5.5}));
    Destr_DB(db);
}

TEST_F(SubsetTest, OneChannelWritesAndTheLineRegistry) {
    ASSERT_EQ(Create(ODX_SENSOR_MAG, {L"Mag"}), 0);
    h_db db = open(subsetPath);
    const Columns one(4, 4, 1);
    // The same columns serve as window and profile, so lines D21 and L21.1 start with equal
    // contents.
    ASSERT_EQ(sUpdateSubVDB(ap, db, count, table, 1, 21, 0, 0, one.c, &one.c, 1), 0) << errors();
    const double model[] = {7, 8};
    // Two values replace the first two of four, and the samples behind them, 2.25 and 3.25, stay.
    // The 1 after the target number selects the profile line; 0 would select the window line.
    ASSERT_EQ(sUpdateSubVDBODX(ap, db, model, 2, 21, 1, "Mag_model"), 0) << errors();
    EXPECT_EQ(series(db, hFindSymb_DB(db, "L21.1", DB_SYMB_LINE), "Mag_model"),
              (std::vector<double>{7, 8, 2.25, 3.25}));
    EXPECT_EQ(sUpdateSubVDBODX(ap, db, model, 2, 99, 0, "Mag_model"), 0)
        << "no line: nothing written";
    EXPECT_EQ(sUpdateSubVDBODX(ap, db, model, 2, 21, 0, "Gate9"), 1);
    EXPECT_EQ(error_numbers().back(), 2);

    // A cluster of three: each member's entries under its own identifier.
    ODX_CLUSTER c{3, " 21 ", "22", "23", "", "1"};
    // The cluster's last field is the index of the member the entries belong to: 1 is target 22,
    // so they are read back under 22. The blanks around the main target's number are gone after
    // the round trip.
    ASSERT_EQ(sODXSetLineRegistry_DB(ap, db, "21", c), 0) << errors();
    ODX_CLUSTER got;
    ASSERT_EQ(sODXGetLineRegistry_DB(ap, db, "22", "21", &got), 0);
    EXPECT_EQ(got.size, 3);
    EXPECT_STREQ(got.main, "21");
    EXPECT_STREQ(got.minor1, "23");
    EXPECT_STREQ(got.whoami, "1");
    // A target never part of a cluster gets the entries of one fitted alone.
    ASSERT_EQ(sODXGetLineRegistry_DB(ap, db, "21", "21", &got), 0);
    EXPECT_EQ(got.size, 0);
    EXPECT_STREQ(got.main, "21");
    EXPECT_STREQ(got.major, "");
    char text[64] = "";
    sGetRegSymbSetting_DB(db, hFindSymb_DB(db, "D21", DB_SYMB_LINE), "CLUSTERSIZE21", text,
                          sizeof text);
    EXPECT_STREQ(text, "0") << "written back";
    sClearErrTo_AP(ap, 0);
    // Target 5 has no lines in the subset database, so there is nowhere to keep a registry: both
    // the read and the write fail.
    EXPECT_EQ(sODXGetLineRegistry_DB(ap, db, "5", "5", &got), 1);
    EXPECT_EQ(error_numbers(), (std::vector<int32_t>{4}));
    EXPECT_EQ(sODXSetLineRegistry_DB(ap, db, "5", c), 1);
    Destr_DB(db);
}

TEST_F(SubsetTest, FittedTargetsAreReadBack) {
    // Target database with two fitted targets; the second's subset lines hold its window.
    const std::wstring sensors[] = {L"G0", L"G1", L"G2", L"G3", L"G4", L"", L"", L""};
    ASSERT_EQ(sODXCreateFitDB(ap, ini, site, ODX_SENSOR_EM61MK2, 1, sitePath.c_str(),
                              targetPath.c_str(), kGroup, ""),
              0)
        << errors();
    h_db target = open(targetPath);
    DB_SYMB fit[ODX_FIT_CHAN_TABLE];
    ASSERT_EQ(sFindFitChans(ap, target, nullptr, fit, ODX_SENSOR_EM61MK2, "", "", "", ""), 0)
        << errors();
    // Writes targets T30 and T31 to rows 0 and 1, with picks at x 10 and 11 on y 20. The look-ups
    // by position below depend on these numbers, and the channel choice depends on the list G1,G3.
    for (int32_t row : {0, 1}) {
        STRUCT_FITRECORD r{};
        sClearFitStruct(&r);
        r.pickX = 10 + row;
        r.pickY = 20;
        std::snprintf(r.targetID, sizeof r.targetID, "T%d", 30 + row);
        std::strcpy(r.modelingChannels, "G1,G3");
        ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, std::to_string(30 + row).c_str(), target,
                                   lODXGetNumFitChans(2), fit, &r, ODX_SENSOR_EM61MK2, 0, 1, row),
                  0)
            << errors();
    }
    ASSERT_EQ(Create(ODX_SENSOR_EM61MK2, {L"G0", L"G1", L"G2", L"G3", L"G4"}), 0) << errors();
    h_db subset = open(subsetPath);
    const Columns window(6, 6, 5);
    // Only target 31 gets subset lines. Target 30 stays without them on purpose, for the error
    // case further down.
    ASSERT_EQ(sUpdateSubVDB(ap, subset, count, table, 5, 31, 0, 0b11111, window.c, nullptr, 1), 0)
        << errors();

    DB_SYMB line = NULLSYMB;
    int32_t row = -1;
    // The identifier is given in lower case and still finds T31, so the search ignores case.
    ASSERT_EQ(sODXGetFitIDOffset_DB(ap, target, "", "Target_ID", "t31", &line, &row), 0);
    EXPECT_EQ(row, 1);
    STRUCT_FITRECORD record{};
    char text[64];
    ASSERT_EQ(sODXGetFitData_DB(ap, target, ODX_SENSOR_EM61MK2, kGroup, "", "", 1, &record, text,
                                sizeof text),
              0);
    EXPECT_STREQ(text, "31");

    ODX_TARGETBLOCK data;
    ODX_FITTARGET found;
    // Looks a target up by identifier, or by position when the identifier is empty. The Y
    // coordinate is fixed at 20, the row of the picks, so x alone sets the distance.
    auto get = [&](const char* group, const char* id, double x, double distance) {
        return sODXGetFitVector_DB(ap, ini, subset, target, ODX_SENSOR_EM61MK2, group, "Target_ID",
                                   id, x, 20, distance, fit, lODXGetNumFitChans(2), sensors, 5, "",
                                   "", true, &data, &found);
    };
    ASSERT_EQ(get(kGroup, "T31", 0, D), 0) << errors();
    EXPECT_EQ(found.row, 1);
    EXPECT_EQ(found.count, 6);
    EXPECT_EQ(data.nData, 2) << "the channels of the fit: G1 and G3";
    // The block numbers only the channels that were fitted, so index 1 is G3, which is sensor 3 of
    // the window. Its values start at 30.5, which shows that the final column was read and not the
    // measured one.
    EXPECT_EQ(std::vector<double>(ODXBlockData(data, 1), ODXBlockData(data, 1) + 6),
              (std::vector<double>{30.5, 31.5, 32.5, 33.5, 34.5, 35.5}));
    EXPECT_EQ(ODXBlockX(data)[5], 1005);
    // At x 11.2 the pick of row 1 is 0.2 away and that of row 0 is 1.2 away, so only row 1 lies
    // within 0.5. At x 50 the nearest pick is 39 away and the call returns 8.
    ASSERT_EQ(get(kGroup, "", 11.2, 0.5), 0) << "by position";
    EXPECT_EQ(found.row, 1);
    EXPECT_EQ(get(kGroup, "", 50, 0.5), 8);
    EXPECT_EQ(get("", "T31", 0, D), 6);
    EXPECT_EQ(get("Other", "T31", 0, D), 4);
    sClearErrTo_AP(ap, 0);
    EXPECT_EQ(get(kGroup, "T30", 0, D), 1) << "its subset lines were never written";
    EXPECT_EQ(error_numbers().back(), 7);

    // Reads the model columns straight from the subset file, without the target database, so all
    // five sensors come back and not only the two that were fitted. Sensor 4 at sample 2 is 40 + 2
    // + 0.25 = 42.25.
    ASSERT_EQ(sODXGetSubVector_DB(ap, subsetPath, ODX_SENSOR_EM61MK2, "31", DB_LINE_TYPE_GROUP, "",
                                  sensors, 5, "_model", 0, &data),
              0)
        << errors();
    EXPECT_EQ(data.nData, 5);
    EXPECT_EQ(ODXBlockData(data, 4)[2], 42.25);
    vODXFreeTargetBlock(ap, &data);
    Destr_DB(subset);
    Destr_DB(target);
}

}  // namespace
