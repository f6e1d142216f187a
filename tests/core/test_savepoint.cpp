// Savepoints of a database handle: a rollback takes back what was written since the mark and
// nothing before it; a release keeps it; neither commits.
#include "db_fixture.h"

namespace {

class SavepointTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        db = fresh();
        ASSERT_NE(db, nullptr);
        line = hFindSymb_DB(db, "L0", DB_SYMB_LINE);
    }
    void TearDown() override {
        Destr_DB(db);
        DbTest::TearDown();
    }
    // A new channel holding `v` on L0.
    DB_SYMB channel(const char* name, double v) {
        DB_SYMB c = hNewSymb_DB(db, name, DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
        EXPECT_NE(c, NULLSYMB) << name;
        EXPECT_EQ(sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
        EXPECT_EQ(sWriteData_DB(db, line, c, doubles({v}), 0.0, 1.0), 0);
        return c;
    }
    h_db open() { return hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READWRITE); }
    std::string setting(const char* key) {
        char buf[64] = "";
        sGetRegSymbSetting_DB(db, NULLSYMB, key, buf, sizeof buf);
        return buf;
    }
    h_db db = nullptr;
    DB_SYMB line = NULLSYMB;
};

TEST_F(SavepointTest, RollbackTakesBackOnlyWhatFollowedTheMark) {
    DB_SYMB before = channel("Before", 1.0);
    ASSERT_EQ(sSetRegSymbSetting_DB(db, NULLSYMB, "KEEP", "yes"), 0);
    ASSERT_EQ(sSavepoint_DB(db, "fit_row"), 0);
    DB_SYMB after = channel("After", 2.0);
    ASSERT_EQ(sSetRegSymbSetting_DB(db, NULLSYMB, "KEEP", "no"), 0);
    ASSERT_EQ(sDelSymb_DB(db, before), 0);
    ASSERT_EQ(sRollbackSavepoint_DB(db, "FIT_ROW"), 0) << "names are matched without case";

    // The symbol table follows: the deleted channel is back, the new one gone with its lock.
    EXPECT_EQ(hFindSymb_DB(db, "Before", DB_SYMB_CHAN), before);
    EXPECT_EQ(hFindSymb_DB(db, "After", DB_SYMB_CHAN), NULLSYMB);
    EXPECT_EQ(sGetLock_DB(db, after), -1);
    EXPECT_EQ(setting("KEEP"), "yes");
    // Nothing was committed: the caller's work is still its own to commit or discard.
    ASSERT_EQ(sCommit_DB(db), 0);
    Destr_DB(db);
    db = open();
    ASSERT_NE(db, nullptr);
    EXPECT_NE(hFindSymb_DB(db, "Before", DB_SYMB_CHAN), NULLSYMB);
    EXPECT_EQ(hFindSymb_DB(db, "After", DB_SYMB_CHAN), NULLSYMB);
    EXPECT_EQ(setting("KEEP"), "yes");
}

TEST_F(SavepointTest, ReleaseKeepsTheChangesInTheTransaction) {
    ASSERT_EQ(sSavepoint_DB(db, "outer"), 0);
    channel("A", 1.0);
    ASSERT_EQ(sSavepoint_DB(db, "inner"), 0);
    channel("B", 2.0);
    ASSERT_EQ(sReleaseSavepoint_DB(db, "inner"), 0);
    ASSERT_EQ(sReleaseSavepoint_DB(db, "outer"), 0);
    EXPECT_NE(hFindSymb_DB(db, "B", DB_SYMB_CHAN), NULLSYMB);
    // Released, not committed: a discard still takes everything back.
    ASSERT_EQ(sDiscard_DB(db), 0);
    EXPECT_EQ(hFindSymb_DB(db, "A", DB_SYMB_CHAN), NULLSYMB);

    // Rolling back to an outer mark ends the inner one too.
    channel("C", 3.0);
    ASSERT_EQ(sSavepoint_DB(db, "outer"), 0);
    ASSERT_EQ(sSavepoint_DB(db, "inner"), 0);
    channel("D", 4.0);
    ASSERT_EQ(sRollbackSavepoint_DB(db, "outer"), 0);
    EXPECT_NE(hFindSymb_DB(db, "C", DB_SYMB_CHAN), NULLSYMB);
    EXPECT_EQ(hFindSymb_DB(db, "D", DB_SYMB_CHAN), NULLSYMB);
    EXPECT_EQ(sReleaseSavepoint_DB(db, "inner"), 1);
    EXPECT_NE(errors().find("no such savepoint"), std::string::npos) << errors();
}

TEST_F(SavepointTest, AMarkOnACleanHandleLeavesNoWriteLockBehind) {
    ASSERT_EQ(sCommit_DB(db), 0);
    ASSERT_EQ(sSavepoint_DB(db, "s"), 0);
    channel("A", 1.0);
    ASSERT_EQ(sRollbackSavepoint_DB(db, "s"), 0);
    // Another handle of the file can write at once.
    h_db other = open();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(sSetRegSymbSetting_DB(other, NULLSYMB, "K", "v"), 0) << errors();
    EXPECT_EQ(sCommit_DB(other), 0);
    Destr_DB(other);
}

TEST_F(SavepointTest, RefusedNamesAndHandles) {
    for (const char* name : {"", "1st", "a b", "x\"; DROP TABLE symb; --",
                             "a123456789012345678901234567890123456789012345678901234567890123"}) {
        SCOPED_TRACE(name);
        sClearErrTo_AP(ap, 0);
        EXPECT_EQ(sSavepoint_DB(db, name), 1);
        EXPECT_NE(errors().find("letters, digits"), std::string::npos) << errors();
    }
    EXPECT_EQ(sRollbackSavepoint_DB(db, "never"), 1);
    EXPECT_EQ(sSavepoint_DB(nullptr, "s"), 1);
    ASSERT_EQ(sCommit_DB(db), 0);
    h_db reader = hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(sSavepoint_DB(reader, "s"), 1);
    EXPECT_NE(errors().find("read-only"), std::string::npos) << errors();
    Destr_DB(reader);
}

}  // namespace
