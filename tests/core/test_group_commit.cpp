// Group commits: commits kept on the handle and written to the file together.
#include "tests/core/db_fixture.h"

#include <chrono>
#include <thread>

namespace {

class GroupCommit : public DbTest {
protected:
    // Writes `value` as the one element of channel C on line L0 and commits.
    void Commit(h_db db, double value) {
        DB_SYMB c = hNewSymb_DB(db, "C", DB_SYMB_CHAN, DB_NEW_EXISTING, GS_DOUBLE);
        ASSERT_EQ(sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
        ASSERT_EQ(
            sWriteData_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE), c, doubles({value}), 0, 1), 0);
        sUnLockSymb_DB(db, c);
        ASSERT_EQ(sCommit_DB(db), 0) << errors();
    }
    // The value another handle reads (-1 when there is none).
    double Seen(h_db db = nullptr) {
        h_db other = db ? db : hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
        DB_SYMB c = hFindSymb_DB(other, "C", DB_SYMB_CHAN);
        double v = -1;
        if (c != NULLSYMB) {
            h_vv vv = hCreat_VV(GS_DOUBLE, 0);
            sLockSymb_DB(other, c, DB_LOCK_READONLY, DB_WAIT_NONE);
            sReadData_DB(other, hFindSymb_DB(other, "L0", DB_SYMB_LINE), c, vv, nullptr, nullptr);
            sUnLockSymb_DB(other, c);
            if (Len_VV(vv) == 1) v = dGetE_VV(vv, 0);
            Destr_VV(vv);
        }
        if (!db) Destr_DB(other);
        return v;
    }
};

TEST_F(GroupCommit, CommitsAreKeptAndWrittenTogether) {
    h_db db = fresh();
    ASSERT_EQ(sSetGroupCommit_DB(db, 600000), 0);
    Commit(db, 1);
    Commit(db, 2);
    EXPECT_EQ(Seen(), -1) << "not yet written";
    EXPECT_EQ(Seen(db), 2);
    // A discard goes back to the last commit, not to the last write.
    DB_SYMB c = hFindSymb_DB(db, "C", DB_SYMB_CHAN);
    sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_NONE);
    sWriteData_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE), c, doubles({3}), 0, 1);
    sUnLockSymb_DB(db, c);
    ASSERT_EQ(sDiscard_DB(db), 0);
    EXPECT_EQ(Seen(db), 2);
    // Work not committed when the handle closes is not written; the commits are.
    sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_NONE);
    sWriteData_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE), c, doubles({4}), 0, 1);
    Destr_DB(db);
    EXPECT_EQ(Seen(), 2);
}

TEST_F(GroupCommit, SettingTheIntervalWritesAndAnElapsedIntervalWritesAgain) {
    h_db db = fresh();
    ASSERT_EQ(sSetGroupCommit_DB(db, 600000), 0);
    Commit(db, 1);
    ASSERT_EQ(sSetGroupCommit_DB(db, 1), 0);
    EXPECT_EQ(Seen(), 1) << "setting the interval writes what was committed";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Commit(db, 2);
    EXPECT_EQ(Seen(), 2) << "the first commit once the interval has passed writes";
    ASSERT_EQ(sSetGroupCommit_DB(db, 0), 0);
    Commit(db, 3);
    EXPECT_EQ(Seen(), 3);
    EXPECT_NE(sSetGroupCommit_DB(db, -1), 0);
    Destr_DB(db);
}

}  // namespace
