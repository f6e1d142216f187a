// A database file kept from version 0.1 (fixtures/survey_0.1.vdb, imported from survey_0.1.csv
// beside it) opens and reads as it was written: the file format stays readable across versions.
#include "db_fixture.h"

#include <filesystem>

namespace {

// One numeric channel the stored file must hold. `width` counts the elements in a row, so EM with
// width 2 and six values in l10 stands for the three rows (1.25, 0.5), (1.5, 0.75) and (D, 1).
// Text cannot be listed here, which is why Id is checked apart from the table.
struct StoredChannel {
    const char* name;
    int32_t type;
    int32_t width;
    std::vector<double> l10, l20;  // values of lines L10 and L20, row by row
};

}  // namespace

TEST_F(DbTest, FileOfVersion0_1OpensWithItsLinesChannelsAndValues) {
    // A copy: opening writes the file's journal beside it, never into the source tree.
    const std::string file = path("survey.vdb");
    // The fixture macro has to be a string literal, since it is joined to the file name at compile
    // time. A failed copy throws, so the test ends before it opens anything.
    std::filesystem::copy_file(VEXO_CORE_FIXTURES "/survey_0.1.vdb", file);
    h_db db = hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READONLY);
    ASSERT_NE(db, nullptr) << errors();

    char name[64];
    ASSERT_EQ(sGetXYZChan_DB(db, 0, name, sizeof name), 0);
    EXPECT_STREQ(name, "Easting");
    ASSERT_EQ(sGetXYZChan_DB(db, 1, name, sizeof name), 0);
    EXPECT_STREQ(name, "Northing");

    const DB_SYMB l10 = hFindSymb_DB(db, "L10", DB_SYMB_LINE);
    const DB_SYMB l20 = hFindSymb_DB(db, "L20", DB_SYMB_LINE);
    ASSERT_NE(l10, NULLSYMB);
    ASSERT_NE(l20, NULLSYMB);
    const double D = GS_R8DM;
    const StoredChannel numeric[] = {
        {"Line", GS_DOUBLE, 1, {10, 10, 10}, {20, 20}},
        {"Easting", GS_DOUBLE, 1, {500100.25, 500100.75, 500101.25}, {500100.25, 500100.75}},
        {"Northing", GS_DOUBLE, 1, {4420000.5, 4420000.5, 4420000.5}, {4420001.5, 4420001.5}},
        {"Mag", GS_DOUBLE, 1, {48012.5, D, 48013.75}, {48011, -3.5e-3}},
        {"EM", GS_DOUBLE, 2, {1.25, 0.5, 1.5, 0.75, D, 1}, {2.25, 1.125, 2.5, 1.25}},
    };
    h_vv vv = hCreat_VV(GS_DOUBLE, 0);
    temps.push_back(vv);
    for (const StoredChannel& c : numeric) {
        const DB_SYMB chan = hFindSymb_DB(db, c.name, DB_SYMB_CHAN);
        ASSERT_NE(chan, NULLSYMB) << c.name;
        EXPECT_EQ(sChanType_DB(db, chan), c.type) << c.name;
        int32_t width = 0;
        ASSERT_EQ(sGetInfoSymb_DB(db, chan, DB_INFO_ARRAY_WIDTH, GS_LONG, &width), 0);
        EXPECT_EQ(width, c.width) << c.name;
        // One read lock per channel covers the reads of both lines. It is not released here and
        // stays until the handle is closed.
        ASSERT_EQ(sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_NONE), 0);
        for (auto [line, expected] : {std::pair{l10, &c.l10}, std::pair{l20, &c.l20}}) {
            double start = 0, incr = 0;
            ASSERT_EQ(sReadData_DB(db, line, chan, vv, &start, &incr), 0) << c.name;
            // The same vector serves every read, so each read must also set its length: EM leaves
            // six values for L10 and then four for L20.
            EXPECT_EQ(values(vv), *expected) << c.name;  // exactly: the stored bytes
            EXPECT_EQ(start, 0) << c.name;
            EXPECT_EQ(incr, 1) << c.name;
        }
    }

    const DB_SYMB id = hFindSymb_DB(db, "Id", DB_SYMB_CHAN);
    ASSERT_NE(id, NULLSYMB);
    // A negative type is text, its size in bytes being the number without the sign.
    EXPECT_EQ(sChanType_DB(db, id), -8);
    ASSERT_EQ(sLockSymb_DB(db, id, DB_LOCK_READONLY, DB_WAIT_NONE), 0);
    h_vv texts = hCreat_VV(-8, 0);
    temps.push_back(texts);
    for (auto [line, expected] : {std::pair{l10, std::vector<std::string>{"A1", "A2", ""}},
                                  std::pair{l20, std::vector<std::string>{"B1", "B2"}}}) {
        ASSERT_EQ(sReadData_DB(db, line, id, texts, nullptr, nullptr), 0);
        std::vector<std::string> got;
        // An element may fill all eight bytes without a terminator. The length is therefore
        // bounded at 8, and an empty element gives "".
        char text[9] = {};
        for (int32_t i = 0; i < Len_VV(texts); ++i) {
            ASSERT_EQ(GetE_VV(texts, i, text), 0);
            got.emplace_back(text, strnlen(text, 8));
        }
        EXPECT_EQ(got, expected);
    }
    // A read could return 0 and still register an error; this catches that.
    EXPECT_EQ(sNumErrors_AP(ap), 0) << errors();
    Destr_DB(db);
}
