// Target database: creation and update per sensor type, row round trips, channel tables,
// identifiers, related targets and point location.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/sys.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "targetdb_fixture.h"

namespace {

// The group line name ties the steps together: creation makes a line with this name, row writes
// address it by the name, and the readers look the line up as a symbol.
constexpr const char* kGroup = "Targets";

// The names are kept in the order sListSymb_DB gives them, without sorting, because the creation
// test indexes fixed positions such as 0, 12 and 13 and compares whole lists before and after a
// call.
std::vector<std::string> channel_names(h_db db) {
    h_vv list = hCreat_VV(DB_SYMB_LST_TYPE, 0);
    sListSymb_DB(db, list, DB_SYMB_CHAN);
    std::vector<std::string> out;
    for (int32_t i = 0; i < Len_VV(list); ++i) {
        DB_SYMB_LST e;
        GetE_VV(list, i, &e);
        out.push_back(e.name);
    }
    // This helper stands outside the fixture, so the list is not among the handles that the
    // fixture's vector() collects and has to be released here.
    Destr_VV(list);
    return out;
}

// The result starts at -1, which no test expects, so a query that writes nothing fails the
// comparison instead of passing as a channel with 0 decimals.
int32_t decimals(h_db db, const char* chan) {
    int32_t d = -1;
    sGetInfoSymb_DB(db, hFindSymb_DB(db, chan, DB_SYMB_CHAN), DB_INFO_DECIMALS, GS_LONG, &d);
    return d;
}

// The status is ignored and only the text is returned. NULLSYMB as the symbol addresses the
// settings of the database itself, such as "CATEGORY" and "TYPE"; a channel symbol addresses that
// channel's own, such as "UNITS".
std::string setting(h_db db, DB_SYMB symb, const char* key) {
    char buf[256] = "";
    sGetRegSymbSetting_DB(db, symb, key, buf, sizeof buf);
    return buf;
}

// Zeroing comes first because sClearFitStruct leaves the picks and alpha alone. The record then
// has picks of 0.0, which count as real coordinates when written, fit parameters such as fitX as
// dummies, error 0, mask 1 and empty texts.
STRUCT_FITRECORD cleared() {
    STRUCT_FITRECORD r{};
    sClearFitStruct(&r);
    return r;
}

}  // namespace

// Adds a target file to the site database of the base fixture. A test normally calls create(),
// opens the result with open_target() for the channel table and group line, writes and reads rows
// through them, and destroys the handle itself.
class FitDbTest : public TargetDbTest {
protected:
    // The base SetUp has to run first, since it prepares the folder that path() names files in and
    // the site database that create() passes on. The target is only named here; each test decides
    // when it comes into being.
    void SetUp() override {
        TargetDbTest::SetUp();
        target = path("target.vdb");
    }
    std::string target;

    // Returns the status without checking it, so that the same call serves the tests that expect a
    // refusal. With the defaults, the identifier channel becomes "Target_ID" and the mask channel
    // "Mask".
    int16_t create(int32_t type, const char* idName = "", int32_t idType = -1,
                   const char* mask = "", int32_t maskType = -1) {
        return sODXCreateFitDB(ap, ini, site, type, 1, sitePath.c_str(), target.c_str(), kGroup,
                               idName, idType, mask, maskType);
    }
    // Opens the target database with its channel table.
    h_db open_target(int32_t type, DB_SYMB* table, DB_SYMB* line) {
        // The checks are EXPECT because GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns a handle. The table needs room for
        // ODX_FIT_CHAN_TABLE entries, and the caller destroys the handle.
        h_db db = open(target);
        EXPECT_NE(db, nullptr) << errors();
        EXPECT_EQ(sFindFitChans(ap, db, "", table, type, "", "", "", ""), 0) << errors();
        *line = hFindSymb_DB(db, kGroup, DB_SYMB_LINE);
        return db;
    }
};

// Creates a new target database for each sensor type in turn and checks channel order, database
// settings, the group line, and the types, units and decimals of the channels.
TEST_F(FitDbTest, CreatesTheChannelListOfEachSensorType) {
    struct Case {
        int32_t type;
        size_t channels;
        const char* label;
        const char* sensorEntry;  // entry 13
    };
    for (const Case& c : {Case{0, 17, "MAG", "Fit_dec"}, Case{1, 21, "EM61", "Fit_b1"},
                          Case{12, 21, "EM61MKII4", "Fit_b1"}, Case{3, 24, "EM63", "Fit_Alpha1"}}) {
        SCOPED_TRACE(c.label);
        // The previous type's file has to go, since creation refuses an existing target database
        // of another sensor type. In the first round there is no file, and remove then just
        // returns false.
        std::filesystem::remove(target);
        ASSERT_EQ(create(c.type), 0) << errors();
        h_db db = open(target);
        ASSERT_NE(db, nullptr);
        const std::vector<std::string> names = channel_names(db);
        // This has to stop the test on a mismatch, because the fixed indexes below, up to 13,
        // would otherwise run past a short list.
        ASSERT_EQ(names.size(), c.channels);
        EXPECT_EQ(names[0], "Easting");
        EXPECT_EQ(names[12], "Target_ID");
        EXPECT_EQ(names[13], c.sensorEntry);
        // Starts after the X and Y channels. An entry for which szODXFitChanName returns null has
        // no name to compare with and is skipped.
        for (size_t i = 2; i < names.size(); ++i) {
            const char* expected = szODXFitChanName(c.type, static_cast<int32_t>(i));
            if (expected) {
                EXPECT_EQ(names[i], expected) << i;
            }
        }
        // The database and group line records.
        EXPECT_EQ(setting(db, NULLSYMB, "CATEGORY"), "TARGET");
        EXPECT_EQ(setting(db, NULLSYMB, "TYPE"), c.label);
        EXPECT_EQ(setting(db, NULLSYMB, "SITEVDB"), sitePath);
        DB_SYMB line = hFindSymb_DB(db, kGroup, DB_SYMB_LINE);
        ASSERT_NE(line, NULLSYMB);
        char lineClass[64] = "";
        sGetInfoSymb_DB(db, line, DB_INFO_LINE_CLASS, -64, lineClass);
        EXPECT_STREQ(lineClass, "TARGETS");
        EXPECT_EQ(hFindSymb_DB(db, "L0", DB_SYMB_LINE), NULLSYMB);
        // Types, units and decimals.
        EXPECT_EQ(hGetXYZChan_DB(db, 0), hFindSymb_DB(db, "Easting", DB_SYMB_CHAN));
        // A negative type is a text channel of that many bytes: -64 here, -1024 for the comments
        // and -129 for the modelling channels. Positive codes such as GS_LONG are numeric.
        EXPECT_EQ(sChanType_DB(db, hFindSymb_DB(db, "Index2SubsetVDB", DB_SYMB_CHAN)), -64);
        EXPECT_EQ(sChanType_DB(db, hFindSymb_DB(db, "Fit_Error", DB_SYMB_CHAN)), GS_LONG);
        EXPECT_EQ(sChanType_DB(db, hFindSymb_DB(db, "Mask", DB_SYMB_CHAN)), GS_SHORT);
        EXPECT_EQ(sChanType_DB(db, hFindSymb_DB(db, "Comments_2", DB_SYMB_CHAN)), -1024);
        // The fixture gives the site's X channel the unit "m", and the fitted depth is expected in
        // that same unit, while the fitted size carries none.
        EXPECT_EQ(setting(db, hFindSymb_DB(db, "Fit_Depth", DB_SYMB_CHAN), "UNITS"), "m");
        EXPECT_EQ(setting(db, hFindSymb_DB(db, "Fit_Size", DB_SYMB_CHAN), "UNITS"), "");
        EXPECT_EQ(decimals(db, "Easting"), 2);
        EXPECT_EQ(decimals(db, "Fit_Depth"), 2);
        EXPECT_EQ(decimals(db, "Fit_Coh"), 3);
        // Magnetometer targets have neither of these two channels, so looking them up for type 0
        // would yield no symbol to query.
        if (c.type != 0) {
            EXPECT_EQ(decimals(db, "Fit_b1"), 3);
            EXPECT_EQ(sChanType_DB(db, hFindSymb_DB(db, "ModelingChannels", DB_SYMB_CHAN)), -129);
        }
        EXPECT_EQ(decimals(db, names.back().c_str()), c.type == 0 ? 5 : 0);
        Destr_DB(db);
    }
    char mask[64] = "";
    // Creation also records the mask channel's name in the workspace. No mask name was passed
    // above, so the recorded one is the default.
    EXPECT_EQ(sGetString_INI(ini, "ORDILEX", "TARGETMASK", mask, sizeof mask), 0);
    EXPECT_STREQ(mask, "Mask");
}

// Both channels take a kind unlike their default: the identifier, otherwise text, becomes a long,
// and the mask, otherwise GS_SHORT, becomes a text of 8 bytes.
TEST_F(FitDbTest, TheCallersIdentifierAndMaskNamesAndTypes) {
    ASSERT_EQ(create(1, "Anomaly", GS_LONG, "Select", -8), 0) << errors();
    h_db db = open(target);
    EXPECT_EQ(sChanType_DB(db, hFindSymb_DB(db, "Anomaly", DB_SYMB_CHAN)), GS_LONG);
    EXPECT_EQ(sChanType_DB(db, hFindSymb_DB(db, "Select", DB_SYMB_CHAN)), -8);
    Destr_DB(db);
}

// Creation on an existing target database of the same type has to work as a recheck. One filled
// row is written first, so that any added channel or refilled value would show.
TEST_F(FitDbTest, ASecondCallAddsNothingAndChangesNoValue) {
    ASSERT_EQ(create(1), 0) << errors();
    DB_SYMB table[ODX_FIT_CHAN_TABLE], line;
    h_db db = open_target(1, table, &line);
    STRUCT_FITRECORD r = cleared();
    r.pickX = 10.0;
    r.pickY = 20.0;
    r.fitX = 10.5;
    r.mask = 0;
    std::strcpy(r.targetID, "7");
    // The last argument is the row to write, counted from 0, and 21 is the number of channels in
    // the table for sensor type 1.
    ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, "", db, 21, table, &r, 1, 0, 1, 0), 0) << errors();
    const std::vector<std::string> before = channel_names(db);
    Destr_DB(db);

    ASSERT_EQ(create(1), 0) << errors();
    db = open_target(1, table, &line);
    EXPECT_EQ(channel_names(db), before);
    EXPECT_EQ(series(db, line, "Fit_X"), std::vector<double>{10.5});
    // A mask of 0 is the telling value: a mask channel that creation has to add is filled with 1,
    // so 0 shows that the existing one was not filled again.
    EXPECT_EQ(series(db, line, "Mask"), std::vector<double>{0.0});
    EXPECT_EQ(texts(db, line, "Target_ID"), std::vector<std::string>{"7"});
    EXPECT_EQ(texts(db, line, "Comments_2"), std::vector<std::string>{""});
    Destr_DB(db);
}

TEST_F(FitDbTest, AnExistingGroupLineGainsCommentsAndMaskRows) {
    // An older target database: ten targets, no "Comments_2" and no mask channel.
    ASSERT_EQ(create(1), 0) << errors();
    h_db db = open(target);
    DB_SYMB line = hFindSymb_DB(db, kGroup, DB_SYMB_LINE);
    // The X and Y series set the number of targets on the line. Ten values in each make ten rows,
    // and channels that creation adds or fills out have to match that length.
    std::vector<double> xs(10, 1.0);
    write(db, line, "Easting", xs);
    write(db, line, "Northing", xs);
    ASSERT_EQ(sDelSymb_DB(db, hFindSymb_DB(db, "Comments_2", DB_SYMB_CHAN)), 0);
    ASSERT_EQ(sDelSymb_DB(db, hFindSymb_DB(db, "Mask", DB_SYMB_CHAN)), 0);
    // The deletions are committed before the handle goes, so that the second creation finds a file
    // that really lacks both channels.
    ASSERT_EQ(sCommit_DB(db), 0);
    Destr_DB(db);
    // Drops the name recorded by the first creation, so the last check of this test sees only what
    // the second call stores.
    sDelete_INI(ini, "ORDILEX", "TARGETMASK");

    ASSERT_EQ(create(1, "", -1, "Keep"), 0) << errors();
    db = open(target);
    line = hFindSymb_DB(db, kGroup, DB_SYMB_LINE);
    EXPECT_EQ(texts(db, line, "Comments_2"), std::vector<std::string>(10, ""));
    // A new mask channel starts at 1 in every existing row, the same value a cleared record
    // carries, rather than at a dummy.
    EXPECT_EQ(series(db, line, "Keep"), std::vector<double>(10, 1.0));
    // No fit was ever written, yet ten dummies are expected: existing channels are brought to the
    // row count of X and Y as well.
    EXPECT_EQ(series(db, line, "Fit_X"), std::vector<double>(10, GS_R8DM));
    EXPECT_EQ(setting(db, hFindSymb_DB(db, "Keep", DB_SYMB_CHAN), "CLASS"), "MASK");
    Destr_DB(db);
    char mask[64] = "";
    sGetString_INI(ini, "ORDILEX", "TARGETMASK", mask, sizeof mask);
    EXPECT_STREQ(mask, "Keep");
}

// Goes through the refusals from the cheapest to the deepest: missing arguments, an unknown sensor
// type, a folder that is not there, and an existing group line that contradicts itself. Each
// returns 1, but the errors registered differ.
TEST_F(FitDbTest, CreationFailures) {
    // No target file or group: status 1 with nothing registered.
    EXPECT_EQ(sODXCreateFitDB(ap, ini, site, 1, 1, sitePath.c_str(), "", kGroup, ""), 1);
    EXPECT_EQ(sODXCreateFitDB(ap, ini, site, 1, 1, sitePath.c_str(), target.c_str(), "", ""), 1);
    EXPECT_EQ(sNumErrors_AP(ap), 0);
    // Another sensor type.
    EXPECT_EQ(create(7), 1);
    EXPECT_EQ(error_numbers(), std::vector<int32_t>{50});
    // Errors accumulate in the application, so the list is emptied between cases; otherwise the
    // next exact comparison would also contain the 50 from this one.
    sClearErrTo_AP(ap, 0);
    // A folder that does not exist: the creation and the open report, once each.
    EXPECT_EQ(sODXCreateFitDB(ap, ini, site, 1, 1, sitePath.c_str(),
                              path("missing/target.vdb").c_str(), kGroup, ""),
              1);
    EXPECT_EQ(error_numbers(), (std::vector<int32_t>{22003, 20104})) << errors();
    sClearErrTo_AP(ap, 0);

    // An existing group line whose X and Y series differ in length.
    ASSERT_EQ(create(1), 0) << errors();
    h_db db = open(target);
    DB_SYMB line = hFindSymb_DB(db, kGroup, DB_SYMB_LINE);
    // Three X values against two Y values leave the number of targets undefined. Creation has to
    // refuse, and the message is recognised by the X count, "3 rows".
    write(db, line, "Easting", {1, 2, 3});
    write(db, line, "Northing", {1, 2});
    ASSERT_EQ(sCommit_DB(db), 0);
    Destr_DB(db);
    EXPECT_EQ(create(1), 1);
    EXPECT_NE(errors().find("3 rows"), std::string::npos) << errors();
}

// Writes one record at row 2, reads it back, reads rows that were not written, and then rewrites
// row 2 with an almost empty record to show which fields a rewrite keeps.
TEST_F(FitDbTest, RowsRoundTripWithDummies) {
    ASSERT_EQ(create(1), 0) << errors();
    DB_SYMB table[ODX_FIT_CHAN_TABLE], line;
    h_db db = open_target(1, table, &line);
    STRUCT_FITRECORD w = cleared();
    w.pickX = 101.25;
    w.pickY = 202.5;
    w.error = -2;
    w.fitX = 101.5;
    w.fitY = 202.75;
    w.fitDepth = 0.45;
    w.size = 0.1;
    w.coherence = 0.98;
    w.b[0] = 8;
    w.b[1] = 2;
    // A dummy inside an otherwise filled array has to come back as a dummy, not as 0 or as a
    // neighbour's value.
    w.b[2] = GS_R8DM;
    w.euler[0] = 10;
    w.euler[1] = 240;
    w.euler[2] = 30;
    w.chi2 = 1.5;
    w.mask = 0;
    std::strcpy(w.targetID, "12_a");
    std::strcpy(w.comments, "first");
    std::strcpy(w.modelingChannels, "Upper,Lower");
    // Row 2 first: rows 0 and 1 stay dummies.
    ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, "T12_a", db, 21, table, &w, 1, 0, 1, 2), 0) << errors();

    STRUCT_FITRECORD r{};
    char subset[64], id[64];
    // The identifier is returned twice, in the id buffer and in the record's targetID, and the
    // subset name only in its buffer. Each buffer is passed with its size of 64.
    ASSERT_EQ(sODXGetFitRecord_DB(ap, db, line, 1, subset, 64, id, 64, table, 21, 2, &r), 0)
        << errors();
    EXPECT_STREQ(subset, "T12_a");
    EXPECT_STREQ(id, "12_a");
    EXPECT_STREQ(r.targetID, "12_a");
    EXPECT_EQ(r.pickX, 101.25);
    EXPECT_EQ(r.pickY, 202.5);
    EXPECT_EQ(r.pickZ, 0.0);
    EXPECT_EQ(r.error, -2);
    EXPECT_EQ(r.fitX, 101.5);
    EXPECT_EQ(r.fitDepth, 0.45);
    EXPECT_EQ(r.coherence, 0.98);
    EXPECT_EQ(r.b[1], 2.0);
    EXPECT_EQ(r.b[2], GS_R8DM);
    EXPECT_EQ(r.euler[1], 240.0);
    EXPECT_EQ(r.chi2, 1.5);
    EXPECT_EQ(r.mask, 0);
    EXPECT_STREQ(r.comments, "first");
    EXPECT_STREQ(r.comments2, "");
    EXPECT_STREQ(r.modelingChannels, "Upper,Lower");
    // Sensor type 1 has no channels for the angles or the moment. As r started zeroed, a dummy
    // here shows that the read sets the fields it has no channel for.
    EXPECT_EQ(r.angle[0], GS_R8DM);
    EXPECT_EQ(r.magneticMoment, GS_R8DM);

    // A row before it holds dummies; a row past every series reads as dummies and empty texts.
    for (int32_t row : {0, 5}) {
        // With row 2 the only one written, the series hold three values, so row 0 lies inside them
        // and row 5 past the end. The buffers and r still hold the previous read, so the read
        // itself has to reset them.
        ASSERT_EQ(sODXGetFitRecord_DB(ap, db, line, 1, subset, 64, id, 64, table, 21, row, &r), 0);
        EXPECT_STREQ(subset, "");
        EXPECT_EQ(r.fitX, GS_R8DM);
        EXPECT_EQ(r.pickX, GS_R8DM);
        EXPECT_EQ(r.mask, GS_S2DM);
        EXPECT_STREQ(r.targetID, "");
    }

    // A dummy pick and empty texts leave what the row holds.
    STRUCT_FITRECORD again = cleared();
    // cleared() leaves the picks at 0.0, which would be written as a position, so they are set to
    // dummies explicitly to mean "keep what the row has".
    again.pickX = GS_R8DM;
    again.pickY = GS_R8DM;
    again.fitX = 99.0;
    ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, "", db, 21, table, &again, 1, 0, 1, 2), 0);
    ASSERT_EQ(sODXGetFitRecord_DB(ap, db, line, 1, subset, 64, id, 64, table, 21, 2, &r), 0);
    EXPECT_EQ(r.pickX, 101.25);
    EXPECT_EQ(r.fitX, 99.0);
    EXPECT_STREQ(subset, "T12_a");
    EXPECT_STREQ(r.targetID, "12_a");
    EXPECT_STREQ(r.comments, "first");
    // The mask has no such protection: the 1 of the cleared record replaces the 0 written before.
    // A caller who wants to keep a mask has to read it first and pass it back.
    EXPECT_EQ(r.mask, 1);
    Destr_DB(db);
}

// Writes the same full record under two sensor types and checks that each type stores only the
// fields it has channels for.
TEST_F(FitDbTest, MagnetometerAndEM63Rows) {
    struct Case {
        int32_t type;
        int32_t nLock;
    };
    // The second number is how many channels of the table are passed for locking. Type 0 passes
    // all 17, while type 3 passes 23 of its 24, because "ModelingChannels" is locked separately.
    for (const Case& c : {Case{0, 17}, Case{3, 23}}) {
        SCOPED_TRACE(c.type);
        std::filesystem::remove(target);
        ASSERT_EQ(create(c.type), 0) << errors();
        DB_SYMB table[ODX_FIT_CHAN_TABLE], line;
        h_db db = open_target(c.type, table, &line);
        // Fields of both sensor types are filled at once, with values unlike the defaults, so a
        // field that a type drops shows up on reading. For type 3 the error 3 comes back as 0 and
        // the mask 0 as 1.
        STRUCT_FITRECORD w = cleared();
        w.angle[0] = 12.5;
        w.angle[1] = 60.0;
        w.solidAngle = 3.0;
        w.magneticMoment = 0.25;
        w.b[0] = 4.0;
        w.b[1] = 2.0;
        w.alpha[0] = 1.0;
        w.alpha[1] = 2.0;
        w.gamma[0] = 3.0;
        w.gamma[1] = 4.0;
        w.k[0] = 5.0;
        w.k[1] = 6.0;
        w.coherence = 0.9;
        w.size = 0.2;
        w.error = 3;
        w.mask = 0;
        std::strcpy(w.modelingChannels, "EM63");
        std::strcpy(w.targetID, "4");
        ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, "", db, c.nLock, table, &w, c.type, 0, 1, 0), 0)
            << errors();
        STRUCT_FITRECORD r{};
        char subset[64], id[64];
        ASSERT_EQ(sODXGetFitRecord_DB(ap, db, line, c.type, subset, 64, id, 64, table, c.nLock, 0,
                                      &r),
                  0)
            << errors();
        EXPECT_EQ(r.angle[0], 12.5);
        EXPECT_EQ(r.angle[1], 60.0);
        if (c.type == 0) {
            EXPECT_EQ(r.solidAngle, 3.0);
            EXPECT_EQ(r.magneticMoment, 0.25);
            // The record held 4.0, but magnetometer targets have no channel for it, so the value
            // is lost on writing and read as a dummy.
            EXPECT_EQ(r.b[0], GS_R8DM);
            EXPECT_EQ(r.coherence, 0.9);
            EXPECT_EQ(r.error, 3);
            EXPECT_EQ(r.mask, 0);
            EXPECT_STREQ(r.modelingChannels, "");
        } else {
            EXPECT_EQ(r.b[0], 4.0);
            EXPECT_EQ(r.b[1], 2.0);
            EXPECT_EQ(r.alpha[1], 2.0);
            EXPECT_EQ(r.gamma[0], 3.0);
            EXPECT_EQ(r.k[1], 6.0);
            EXPECT_STREQ(r.modelingChannels, "EM63");
            // EM63 rows carry no coherence or size, error 0 and mask 1.
            EXPECT_EQ(r.coherence, GS_R8DM);
            EXPECT_EQ(r.size, GS_R8DM);
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(r.mask, 1);
            EXPECT_EQ(r.solidAngle, GS_R8DM);
        }
        Destr_DB(db);
    }
}

// The record holds the identifier as text and the mask as a number, while the channels here are
// the other way round. Writing and reading both have to convert.
TEST_F(FitDbTest, NumericIdentifierAndTextMaskChannels) {
    ASSERT_EQ(create(1, "Number", GS_LONG, "Flag", -8), 0) << errors();
    DB_SYMB table[ODX_FIT_CHAN_TABLE], line;
    h_db db = open(target);
    // Channels with names of the caller's own are found only if those names are passed again, so
    // open_target(), which passes empty ones, does not fit here.
    ASSERT_EQ(sFindFitChans(ap, db, "", table, 1, "", "", "Number", "Flag"), 0) << errors();
    line = hFindSymb_DB(db, kGroup, DB_SYMB_LINE);
    STRUCT_FITRECORD w = cleared();
    std::strcpy(w.targetID, "42");
    w.mask = 1;
    ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, "", db, 21, table, &w, 1, 0, 1, 0), 0) << errors();
    // The text "42" is stored as the number 42 and the mask 1 as the text "1". The read below
    // turns both back into the forms the record uses.
    EXPECT_EQ(series(db, line, "Number"), std::vector<double>{42.0});
    EXPECT_EQ(texts(db, line, "Flag"), std::vector<std::string>{"1"});
    STRUCT_FITRECORD r{};
    char subset[64], id[64];
    ASSERT_EQ(sODXGetFitRecord_DB(ap, db, line, 1, subset, 64, id, 64, table, 21, 0, &r), 0);
    EXPECT_STREQ(id, "42");
    EXPECT_EQ(r.mask, 1);
    Destr_DB(db);
}

// A group line that does not exist gives error 11 and an unknown sensor type gives error 50. Both
// are to be refused without leaving a row behind.
TEST_F(FitDbTest, WritingFailures) {
    ASSERT_EQ(create(1), 0) << errors();
    DB_SYMB table[ODX_FIT_CHAN_TABLE], line;
    h_db db = open_target(1, table, &line);
    STRUCT_FITRECORD w = cleared();
    w.fitX = 5.0;
    EXPECT_EQ(sUpdateFitVDBODX(ap, "NoSuchGroup", "", db, 21, table, &w, 1, 0, 1, 0), 1);
    EXPECT_EQ(error_numbers(), std::vector<int32_t>{11});
    sClearErrTo_AP(ap, 0);
    EXPECT_EQ(sUpdateFitVDBODX(ap, kGroup, "", db, 21, table, &w, 9, 0, 1, 0), 1);
    EXPECT_EQ(error_numbers(), std::vector<int32_t>{50});
    // No row was written successfully in this test, so the series has to be still empty, not
    // merely free of 5.0.
    EXPECT_TRUE(series(db, line, "Fit_X").empty());
    Destr_DB(db);
}

TEST_F(FitDbTest, AFailedRowWriteTakesBackOnlyItsOwnWrites) {
    // The write fails while another handle holds a channel: the group line before any write, or
    // the EM63 "ModelingChannels" (locked apart) after the row's other channels were written.
    struct Case {
        int32_t type;
        int32_t nLock;
        const char* held;  // symbol the other handle locks
    };
    // Type 1 fails on the group line, when there is nothing to take back. Type 3 fails on the
    // channel locked apart, when the row's other channels already hold new values that must be
    // undone.
    for (const Case& c : {Case{1, 21, kGroup}, Case{3, 23, "ModelingChannels"}}) {
        SCOPED_TRACE(c.held);
        std::filesystem::remove(target);
        ASSERT_EQ(create(c.type), 0) << errors();
        DB_SYMB table[ODX_FIT_CHAN_TABLE], line;
        h_db db = open_target(c.type, table, &line);
        STRUCT_FITRECORD w = cleared();
        w.pickX = 10.0;
        w.pickY = 20.0;
        w.fitX = 1.0;
        std::strcpy(w.targetID, "1");
        // This row succeeds and sets the state that the failed write has to leave in place:
        // Easting 10.0 and Fit_X 1.0.
        ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, "", db, c.nLock, table, &w, c.type, 0, 1, 0), 0);

        // The caller's own work, not yet committed.
        ASSERT_EQ(sSetRegSymbSetting_DB(db, NULLSYMB, "NOTE", "the caller's"), 0);
        h_db other = open(target);
        ASSERT_NE(other, nullptr);
        // The symbol type is 0 because the held name is a line in one case and a channel in the
        // other. The lock belongs to a second handle, so the write through db cannot obtain it.
        ASSERT_EQ(sLockSymb_DB(other, hFindSymb_DB(other, c.held, 0), DB_LOCK_READWRITE,
                               DB_WAIT_NONE),
                  0);
        w.pickX = 99.0;
        w.fitX = 99.0;
        EXPECT_EQ(sUpdateFitVDBODX(ap, kGroup, "", db, c.nLock, table, &w, c.type, 0, 1, 0), 1);
        Destr_DB(other);
        // -1 means that the symbol is not locked. The failed call has to release each channel it
        // had locked, or later reads and writes through the same handle would be blocked.
        for (int32_t i = 0; i < c.nLock; ++i) EXPECT_EQ(sGetLock_DB(db, table[i]), -1) << i;
        EXPECT_EQ(series(db, line, "Easting"), std::vector<double>{10.0});
        EXPECT_EQ(series(db, line, "Fit_X"), std::vector<double>{1.0});
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
        // Reading from a new handle checks what the commit stored, not just what the first handle
        // showed: the caller's setting is there and 99.0 is not.
        db = open(target);
        EXPECT_EQ(setting(db, NULLSYMB, "NOTE"), "the caller's");
        EXPECT_EQ(series(db, hFindSymb_DB(db, kGroup, DB_SYMB_LINE), "Fit_X"),
                  std::vector<double>{1.0});
        Destr_DB(db);
        sClearErrTo_AP(ap, 0);
    }
}

// A comment must come through writing, reading, writing again and reading again without losing a
// byte, and a text that is too long must be cut between characters, not inside one.
TEST_F(FitDbTest, LongCommentsSurviveRowRewrites) {
    ASSERT_EQ(create(1), 0) << errors();
    DB_SYMB table[ODX_FIT_CHAN_TABLE], line;
    h_db db = open_target(1, table, &line);
    // 1000 bytes, two-byte characters among them; then one longer than the channels hold.
    std::string comment;
    while (comment.size() < 1000) comment += "d\xC3\xA9" "bris ";
    // The repeated piece has 8 bytes, one for "d", two for the accented letter and five for "bris
    // ", so 125 repeats give exactly 1000 and nothing is cut. The literal is split because "b"
    // would otherwise be read as part of the hex escape.
    comment.resize(1000);
    // A buffer of 1024 bytes holds 1023 and the terminator. After 1021 letters the three-byte euro
    // sign would need bytes 1022 to 1024, so it is dropped whole and the 1021 letters remain.
    std::string tooLong(1021, 'x');
    tooLong += "\xE2\x82\xAC tail";  // the euro sign would straddle byte 1023
    STRUCT_FITRECORD w = cleared();
    w.pickX = 1.0;
    w.pickY = 2.0;
    std::strcpy(w.targetID, "3");
    ODXCopyText(w.comments, sizeof w.comments, comment.c_str());
    ODXCopyText(w.comments2, sizeof w.comments2, tooLong.c_str());
    ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, "", db, 21, table, &w, 1, 0, 1, 0), 0) << errors();

    // Read the row and write it back with a new fit, as the review does.
    char subset[64], id[64];
    STRUCT_FITRECORD r{};
    ASSERT_EQ(sODXGetFitRecord_DB(ap, db, line, 1, subset, 64, id, 64, table, 21, 0, &r), 0);
    // Only the fit changes; the comments go back just as they were read, so a cut made while
    // reading would become permanent with the next write.
    r.fitX = 1.5;
    ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, "", db, 21, table, &r, 1, 0, 1, 0), 0) << errors();
    ASSERT_EQ(sODXGetFitRecord_DB(ap, db, line, 1, subset, 64, id, 64, table, 21, 0, &r), 0);
    EXPECT_EQ(std::string(r.comments), comment);
    EXPECT_EQ(std::string(r.comments2), std::string(1021, 'x'));
    EXPECT_EQ(r.fitX, 1.5);
    Destr_DB(db);
}

// Creation alters the file it is given, so it has to recognise a foreign database before touching
// it. Each refusal is checked for its message and for a file left as it was.
TEST_F(FitDbTest, RefusesADatabaseThatIsNotATargetDatabase) {
    // Opens and closes the file on each call, so the count comes from the stored database and no
    // handle is left open while creation runs.
    auto channelCount = [&](const std::string& file) {
        h_db db = open(file);
        const int32_t n = sInfo_DB(db, DB_INFO_CHANS_USED);
        Destr_DB(db);
        return n;
    };
    // The site database itself, and a database of another category.
    const std::string other = path("subset.vdb");
    ASSERT_EQ(sCreat_DB(ap, other.c_str(), 10, 10, 30, 1, 0, "SUPER", "", 0, 0), 0);
    h_db db = open(other);
    // The channel and the category make this a database already in use. Without them it would
    // count as one made but never set up, which creation accepts.
    ASSERT_NE(hNewSymb_DB(db, "X", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE), NULLSYMB);
    ASSERT_EQ(sSetRegSymbSetting_DB(db, NULLSYMB, "CATEGORY", "SUBSET"), 0);
    ASSERT_EQ(sCommit_DB(db), 0);
    Destr_DB(db);
    struct Case {
        std::string file;
        const char* why;
    };
    // The site database records no category, so the message can only say that it is not a target
    // database. The second file has one, and the message quotes it.
    for (const Case& c : {Case{sitePath, "it is not a target database"},
                          Case{other, "category \"SUBSET\""}}) {
        SCOPED_TRACE(c.file);
        const int32_t before = channelCount(c.file);
        sClearErrTo_AP(ap, 0);
        EXPECT_EQ(sODXCreateFitDB(ap, ini, site, 1, 1, sitePath.c_str(), c.file.c_str(), kGroup,
                                  ""),
                  1);
        EXPECT_NE(errors().find(c.why), std::string::npos) << errors();
        EXPECT_NE(errors().find(c.file), std::string::npos) << errors();
        EXPECT_EQ(channelCount(c.file), before);
        db = open(c.file);
        // An unchanged channel count does not rule out a new line, so the group line is looked for
        // separately.
        EXPECT_EQ(hFindSymb_DB(db, kGroup, DB_SYMB_LINE), NULLSYMB);
        Destr_DB(db);
    }
    // A database made but never set up counts as new.
    ASSERT_EQ(sCreat_DB(ap, target.c_str(), 10, 10, 30, 1, 0, "SUPER", "", 0, 0), 0);
    // Setting up an empty database has to give the same result as creating the file: the target
    // category, the 21 channels of type 1 and no line "L0".
    ASSERT_EQ(create(1), 0) << errors();
    db = open(target);
    EXPECT_EQ(setting(db, NULLSYMB, "CATEGORY"), "TARGET");
    EXPECT_EQ(channel_names(db).size(), 21u);
    EXPECT_EQ(hFindSymb_DB(db, "L0", DB_SYMB_LINE), NULLSYMB);
    Destr_DB(db);
}

// An existing target database keeps the sensor type it was made with. A recheck under another type
// has to fail, name both types in the message and leave the channels and the recorded type alone.
TEST_F(FitDbTest, RefusesToRecheckUnderAnotherSensorType) {
    struct Case {
        int32_t made, asked;
        const char* made_label;
        const char* asked_label;
    };
    // Type 2 asked for as 12 is the close case: both labels begin with "EM61MKII", so the labels
    // have to be compared whole.
    for (const Case& c : {Case{2, 0, "EM61MKII", "MAG"}, Case{0, 3, "MAG", "EM63"},
                          Case{2, 12, "EM61MKII", "EM61MKII4"}, Case{3, 1, "EM63", "EM61"}}) {
        SCOPED_TRACE(std::string(c.made_label) + " as " + c.asked_label);
        std::filesystem::remove(target);
        ASSERT_EQ(create(c.made), 0) << errors();
        h_db db = open(target);
        const std::vector<std::string> before = channel_names(db);
        Destr_DB(db);
        sClearErrTo_AP(ap, 0);
        EXPECT_EQ(create(c.asked), 1);
        EXPECT_NE(errors().find(std::string("sensor type ") + c.made_label + ", not " +
                                c.asked_label),
                  std::string::npos)
            << errors();
        db = open(target);
        EXPECT_EQ(channel_names(db), before);
        EXPECT_EQ(setting(db, NULLSYMB, "TYPE"), c.made_label);
        Destr_DB(db);
    }
    // Without a recorded type the channels of another sensor type are the tell.
    h_db db = open(target);
    // Works on the file left by the last case above, which was made as type 3. Adding a case after
    // it or changing the order also changes the channel named in the message below.
    ASSERT_EQ(sSetRegSymbSetting_DB(db, NULLSYMB, "TYPE", ""), 0);
    ASSERT_EQ(sCommit_DB(db), 0);
    Destr_DB(db);
    sClearErrTo_AP(ap, 0);
    EXPECT_EQ(create(1), 1);
    EXPECT_NE(errors().find("\"Fit_Alpha1\" of EM63 targets, not of EM61"), std::string::npos)
        << errors();
    // The same file is still accepted as type 3, so a missing type record alone is no reason to
    // refuse, and the refusal before it did no damage.
    EXPECT_EQ(create(3), 0) << errors();
}

// The channel table can be filled from a file name or from an open handle. The test goes on to a
// sensor type that does not match and to a database without a current X channel.
TEST_F(FitDbTest, FindsTheChannelTable) {
    ASSERT_EQ(create(2), 0) << errors();
    DB_SYMB table[ODX_FIT_CHAN_TABLE];
    // By file name, the database opened and closed again.
    ASSERT_EQ(sFindFitChans(ap, nullptr, target.c_str(), table, 2, "", "", "", ""), 0) << errors();
    h_db db = open(target);
    ASSERT_NE(db, nullptr) << "the routine must close what it opened";
    EXPECT_EQ(table[0], hFindSymb_DB(db, "Easting", DB_SYMB_CHAN));
    EXPECT_EQ(table[19], hFindSymb_DB(db, "Fit_chi2", DB_SYMB_CHAN));
    EXPECT_EQ(table[20], hFindSymb_DB(db, "ModelingChannels", DB_SYMB_CHAN));
    // Type 2 uses entries 0 to 20. The table was never initialised here, so the routine itself has
    // to set the unused rest, up to the last entry, to NULLSYMB.
    EXPECT_EQ(table[21], NULLSYMB);
    EXPECT_EQ(table[ODX_FIT_CHAN_TABLE - 1], NULLSYMB);

    // As magnetometer: its channels are not there.
    EXPECT_EQ(sFindFitChans(ap, db, "", table, 0, "", "", "", ""), 1);
    EXPECT_NE(errors().find("Unable to find all fit parameter channels in target database."),
              std::string::npos)
        << errors();
    sClearErrTo_AP(ap, 0);
    // Without current X/Y the named channels are used; missing ones are reported by name.
    ASSERT_EQ(sSetXYZChan_DB(db, 0, ""), 0);
    // While X and Y were current, empty names were enough. With no current X, the names passed
    // decide, so the next call fails on "X", which is no channel here, and its message gives both
    // requested names.
    EXPECT_EQ(sFindFitChans(ap, db, "", table, 2, "Easting", "Northing", "", ""), 0) << errors();
    EXPECT_EQ(sFindFitChans(ap, db, "", table, 2, "X", "Northing", "", ""), 1);
    EXPECT_NE(errors().find("Unable to find X or Northing in target database"), std::string::npos)
        << errors();
    Destr_DB(db);
}

TEST_F(FitDbTest, OpensTargetDatabasesByName) {
    // A missing file gives null without registering an error, so a caller that wants to tell it
    // from a failed open has to look at the error count as well.
    EXPECT_EQ(hGetHandleOutVDB(ap, path("none.vdb").c_str(), "Fit"), nullptr);
    EXPECT_EQ(sNumErrors_AP(ap), 0);
    ASSERT_EQ(sCreat_DB(ap, target.c_str(), 10, 10, 30, 1, 0, "OTHER", "secret", 0, 0), 0);
    // The access settings still hold the fixture's user, which this database does not know, so the
    // open fails and is reported, unlike the missing file above.
    EXPECT_EQ(hGetHandleOutVDB(ap, target.c_str(), "Subset"), nullptr);
    // Only the module's own error remains, naming the database kind and file.
    ASSERT_EQ(error_numbers(), std::vector<int32_t>{1});
    EXPECT_NE(errors().find("Subset"), std::string::npos);
    EXPECT_NE(errors().find(target), std::string::npos);
    sClearErrTo_AP(ap, 0);
    // The access user comes from the workspace key "DBUSER", the password never from there.
    sSetString_INI(ini, "ORDILEX", "DBUSER", "other");
    sSetString_INI(ini, "ORDILEX", "DBPASSWORD", "secret");
    ODXLoadSettingsINI(ini);
    EXPECT_STREQ(szODXDBUser(), "other");
    // The workspace supplied the right user, but its password key is not taken over, so the open
    // still fails.
    EXPECT_EQ(hGetHandleOutVDB(ap, target.c_str(), "Fit"), nullptr);
    sClearErrTo_AP(ap, 0);
    // A null user leaves the one read from the workspace in place and changes only the password.
    // The open below then succeeds, although the user was written there in lower case.
    ODXSetDBAccess(nullptr, "secret");
    h_db db = hGetHandleOutVDB(ap, target.c_str(), "Fit");
    EXPECT_NE(db, nullptr) << errors();
    Destr_DB(db);
    // The access settings belong to the module and not to a handle, so the fixture's values are
    // put back before the test ends.
    ODXSetDBAccess("SUPER", "");
}

// Works on plain records without a database. It shows which fields clearing resets, which entries
// of an array it reaches, and which fields a save copies.
TEST(FitRecord, ClearAndSave) {
    STRUCT_FITRECORD r{};
    r.pickX = 1;
    r.pickY = 2;
    r.pickZ = 3;
    r.alpha[0] = 7;
    r.error = -4;
    r.mask = 0;
    r.chi2 = 5;
    std::strcpy(r.modelingChannels, "x");
    std::strcpy(r.targetID, "9");
    sClearFitStruct(&r);
    EXPECT_EQ(r.pickX, 1);
    EXPECT_EQ(r.pickZ, 3);
    // Clearing keeps alpha as well as the picks. A record that starts uninitialised would
    // therefore carry chance values in them, which is why cleared() zeroes it first.
    EXPECT_EQ(r.alpha[0], 7);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.mask, 1);
    EXPECT_EQ(r.chi2, GS_R8DM);
    EXPECT_EQ(r.fitX, GS_R8DM);
    EXPECT_EQ(r.magneticMoment, GS_R8DM);
    EXPECT_STREQ(r.modelingChannels, "");
    EXPECT_STREQ(r.targetID, "");

    STRUCT_FITRECORD many[4] = {};
    many[0].fitX = 11;
    many[3].fitX = 11;
    // Starts at entry 1 and clears two, so entries 1 and 2 get dummies and the picks 5.0, 6.0 and
    // a dummy Z. Entries 0 and 3 are the neighbours that must keep their 11.
    sClearFitStruct(many, 1, 2, 5.0, 6.0, GS_R8DM);
    EXPECT_EQ(many[0].fitX, 11);
    EXPECT_EQ(many[3].fitX, 11);
    EXPECT_EQ(many[2].fitX, GS_R8DM);
    EXPECT_EQ(many[2].pickY, 6.0);
    EXPECT_EQ(many[1].pickZ, GS_R8DM);

    STRUCT_FITRECORD src{}, dest{};
    sClearFitStruct(&src);
    src.fitDepth = 0.7;
    src.euler[2] = 33;
    src.mask = 0;
    std::strcpy(src.targetID, "5");
    std::strcpy(src.comments2, "c2");
    std::strcpy(src.modelingChannels, "src");
    src.pickX = 100;
    src.k[1] = 8;
    dest.pickX = 1;
    dest.k[1] = 2;
    std::strcpy(dest.modelingChannels, "dest");
    // The destination comes first. The fit results, mask, identifier and comments are copied,
    // while the picks, k and the modelling channels stay those of the destination.
    SaveFitStruct(&dest, &src);
    EXPECT_EQ(dest.fitDepth, 0.7);
    EXPECT_EQ(dest.euler[2], 33);
    EXPECT_EQ(dest.mask, 0);
    EXPECT_STREQ(dest.targetID, "5");
    EXPECT_STREQ(dest.comments2, "c2");
    EXPECT_STREQ(dest.modelingChannels, "dest");
    EXPECT_EQ(dest.pickX, 1);
    EXPECT_EQ(dest.k[1], 2);
}

// The number comes from the first token, with spaces and underscores as separators. "12_a" gives
// 12 and "_3" gives 3, while "T12" has a token that does not start with a number and gives 0 with
// status 0.
TEST_F(TargetDbTest, IdentifierNumbers) {
    struct Case {
        const char* text;
        int16_t status;
        int32_t id;
    };
    for (const Case& c : {Case{"12_a", 0, 12}, Case{"T12", 0, 0}, Case{"  7 b", 0, 7},
                          Case{"_3", 0, 3}, Case{"-4", 0, -4}, Case{"", 1, GS_S4DM},
                          Case{" _ ", 1, GS_S4DM}}) {
        int32_t id = 99;
        EXPECT_EQ(sGetIDNumber(ap, c.text, &id), c.status) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
    }
    // Only the two texts without a token, "" and " _ ", register an error. "T12" must not,
    // although its result is 0.
    EXPECT_EQ(error_numbers(), (std::vector<int32_t>{13, 13}));
}

// Runs the same look-ups over numeric and text identifiers, which have to agree, and then over
// negative numbers and a blank text.
TEST_F(TargetDbTest, IdentifierLookUps) {
    h_vv longs = vector(GS_LONG);
    h_vv textIDs = vector(-16);
    for (int32_t v : {5, 9, 2}) SetDE_VV(longs, Len_VV(longs), v);
    for (const char* t : {"5_a", "9", "2 b"}) {
        char buf[16] = "";
        std::strcpy(buf, t);
        // Setting the element at the current length appends it, and the buffer has the 16 bytes of
        // the vector's text type.
        SetE_VV(textIDs, Len_VV(textIDs), buf);
    }
    struct Case {
        int32_t wanted;
        int32_t result;
    };
    for (h_vv vv : {longs, textIDs}) {
        h_vvv it = hCreat_VVV(vv);
        // A wanted number of 0 or more returns its row, or -1 if no row has it: in 5, 9, 2 the
        // number 5 is in row 0 and 7 is missing. Asking for -1 returns the largest number, 9.
        for (const Case& c : {Case{2, 2}, Case{-1, 9}, Case{-2, 2}, Case{7, -1}, Case{5, 0}}) {
            int32_t result = 0;
            EXPECT_EQ(sGetMaxIDVV(ap, lGetType_VV(vv), it, 3, c.wanted, &result), 0);
            EXPECT_EQ(result, c.result) << c.wanted;
        }
        int32_t maximum = -5;
        EXPECT_EQ(sGetMaxID(ap, lGetType_VV(vv), 3, it, &maximum), 0);
        EXPECT_EQ(maximum, 9);
        int32_t result = 0;
        // With no rows there is no largest number, so the status is 1 and the result a dummy.
        // Callers have to check the status before they count on from the result.
        EXPECT_EQ(sGetMaxIDVV(ap, lGetType_VV(vv), it, 0, -1, &result), 1);
        EXPECT_EQ(result, GS_S4DM);
        Destr_VVV(it);
    }
    // The largest is at least 0 (sGetMaxID) and at least -1 (sGetMaxIDVV); a text without a
    // token stops with 1.
    h_vv negative = vector(GS_DOUBLE);
    for (double v : {-3.7, -8.0}) SetDE_VV(negative, Len_VV(negative), v);
    h_vvv it = hCreat_VVV(negative);
    int32_t value = 0;
    EXPECT_EQ(sGetMaxID(ap, GS_DOUBLE, 2, it, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(sGetMaxIDVV(ap, GS_DOUBLE, it, 2, -1, &value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(sGetMaxIDVV(ap, GS_DOUBLE, it, 2, -2, &value), 0);
    EXPECT_EQ(value, -8);
    Destr_VVV(it);
    char blank[16] = "";
    // Replaces the "9" in the middle row, so the failure comes from a row inside the range and not
    // from an empty vector.
    SetE_VV(textIDs, 1, blank);
    it = hCreat_VVV(textIDs);
    EXPECT_EQ(sGetMaxID(ap, -16, 3, it, &value), 1);
    Destr_VVV(it);
}

// Targets are related when their rows name the same subset line. The look-up returns their
// identifiers and modelling channels, their number, and the position of the target asked for among
// them.
TEST_F(FitDbTest, RelatedTargetsShareASubsetLine) {
    ASSERT_EQ(create(2), 0) << errors();
    DB_SYMB table[ODX_FIT_CHAN_TABLE], line;
    h_db db = open_target(2, table, &line);
    struct Row {
        const char* id;
        const char* subset;
        const char* modelling;
    };
    // "S1" and "s1" have to match, since subset names are compared without regard to case. T1 and
    // T3 therefore belong together, T2 has a line of its own and T4 has none.
    const Row rows[] = {{"T1", "S1", "Upper,Gate3"}, {"T2", "S2", "Lower"}, {"T3", "s1", "Gate2"},
                        {"T4", "", ""}};
    for (int32_t i = 0; i < 4; ++i) {
        STRUCT_FITRECORD w = cleared();
        std::strcpy(w.targetID, rows[i].id);
        std::strcpy(w.modelingChannels, rows[i].modelling);
        ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, rows[i].subset, db, 21, table, &w, 2, 0, 1, i), 0);
    }
    h_vv models = vector(-129), ids = vector(-64);
    int32_t position = -1, count = -1;
    auto text = [](h_vv vv, int32_t i) {
        char buf[130] = "";
        GetE_VV(vv, i, buf);
        return std::string(buf);
    };
    // The identifier is matched without regard to case too, so "t3" finds T3. Its position 1
    // counts within the two related targets, not within the rows of the group, where it is 2.
    ASSERT_EQ(sGetRelatedIDs_VV(ap, db, kGroup, "", "t3", models, ids, &position, &count), 0)
        << errors();
    ASSERT_EQ(count, 2);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(text(ids, 0), "T1");
    EXPECT_EQ(text(ids, 1), "T3");
    EXPECT_EQ(text(models, 0), "Upper,Gate3");
    // A target without a subset line stands alone.
    ASSERT_EQ(sGetRelatedIDs_VV(ap, db, kGroup, "", "T4", models, ids, &position, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(text(ids, 0), "T4");
    // An identifier that is not in the group registers error 7, and a group line that does not
    // exist registers error 50.
    EXPECT_EQ(sGetRelatedIDs_VV(ap, db, kGroup, "", "T9", models, ids, &position, &count), 1);
    EXPECT_EQ(sGetRelatedIDs_VV(ap, db, "Nothing", "", "T1", models, ids, &position, &count), 1);
    EXPECT_EQ(error_numbers(), (std::vector<int32_t>{7, 50}));
    Destr_DB(db);

    // A magnetometer database: always the target alone.
    std::filesystem::remove(target);
    ASSERT_EQ(create(0), 0);
    db = open(target);
    // No row was written to this database, and still "M1" is returned as the only target with
    // empty modelling channels. For this sensor type the identifier is not checked against the
    // rows.
    ASSERT_EQ(sGetRelatedIDs_VV(ap, db, kGroup, "", "M1", models, ids, &position, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(text(ids, 0), "M1");
    EXPECT_EQ(text(models, 0), "");
    Destr_DB(db);
}

// The search is called once per line and carries the best distance and point from call to call, so
// the nearest point over several lines results from repeated calls.
TEST_F(TargetDbTest, LocatesTheNearestPointOverLines) {
    h_vv x1 = vector(GS_DOUBLE), y1 = vector(GS_DOUBLE), x2 = vector(GS_DOUBLE),
         y2 = vector(GS_DOUBLE);
    for (double v : {0.0, 1.0, 2.0}) {
        SetDE_VV(x1, Len_VV(x1), v);
        SetDE_VV(y1, Len_VV(y1), 0.0);
        SetDE_VV(x2, Len_VV(x2), v);
        SetDE_VV(y2, Len_VV(y2), 5.0);
    }
    // Without the dummy, the point at x 1 would win with a distance of about 0.54. With it, x 2 at
    // about 0.94 beats x 0 at 1.3.
    SetDE_VV(x1, 1, GS_R8DM);  // a dummy point is never chosen
    // The best distance is input as well as output, so it has to start larger than any real
    // distance or the first line would find nothing.
    double best = 1e30, x = 0, y = 0;
    int32_t index = 7;
    EXPECT_EQ(sODXLocatePoint_VV(x1, y1, &best, 1.2, 0.5, &x, &y, &index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(x, 2.0);
    EXPECT_NEAR(best, std::hypot(0.8, 0.5), 1e-12);
    // A line farther than the best so far changes nothing.
    const double kept = best;
    EXPECT_EQ(sODXLocatePoint_VV(x2, y2, &best, 1.2, 0.5, &x, &y, &index), 0);
    // The closest point of the second line is about 4.5 away against a best of about 0.94. An
    // index of -1 tells the caller that this line brought no improvement, while x, y and best
    // still describe the earlier point.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(best, kept);
    EXPECT_EQ(x, 2.0);
}

// The count depends on the sensor type, the sensor names and a bit mask with one bit per sensor,
// starting at the lowest. An empty name stands for a sensor that is not used.
TEST(FitCounts, SeparateFitsOfAMultipleTargetModel) {
    const std::wstring named[5] = {L"U", L"L", L"G2", L"G3", L"G4"};
    const std::wstring partial[5] = {L"", L"L", L"", L"G3", L""};
    struct Case {
        const std::wstring* sensors;
        int32_t n, mask, type, fits;
    };
    // For type 12 a sensor counts if it is named and its bit is set: 0b10111 lacks bit 3, which
    // leaves 4 of 5, and the partial list has 2 names. Type 1 gives a single fit for one or two
    // names even with mask 0, and types 0 and 3 give none.
    for (const Case& c : {Case{named, 2, 0, 1, 1}, Case{partial, 2, 0, 1, 1},
                          Case{partial + 2, 1, 0, 1, 0}, Case{named, 5, 0b10111, 12, 4},
                          Case{partial, 5, 0b11111, 12, 2}, Case{named, 5, 0b11111, 2, 3},
                          Case{named, 5, 0b11110, 2, 2}, Case{partial, 5, 0b00111, 2, 1},
                          Case{named, 5, 0b11111, 0, 0}, Case{named, 1, 1, 3, 0}})
        EXPECT_EQ(lGetNumberFits(c.n, c.sensors, c.mask, c.type), c.fits)
            << c.type << " mask " << c.mask;
}
