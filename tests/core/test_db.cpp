// Databases: files and access, symbols, series with conversions, locks, transactions and crash
// safety, selection, registries.
#include "db_fixture.h"

#include "host/db.h"
#include "host/st.h"
#include "host/va.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs the database interface against real files and reads the results back through the same or a
// second handle. The usual path is to create a symbol, lock the channel, write a series from a
// vector, and commit. Data calls are refused without a lock on the channel, and changes belong to
// the handle until the commit; destroying the handle drops the rest. Tests of sharing and recovery
// open the fixture's file again by its path to see what is really stored.
struct Access {
    const char* user;
    const char* password;
    bool opens;
};

}  // namespace

TEST_F(DbTest, OpenChecksOwnerAndPassword) {
    ASSERT_EQ(sCreat_DB(ap, path("a.vdb").c_str(), 10, 10, 30, 2, 0, "SUPER", "s3cret", 0, 0), 0);
    // The password never appears in the file.
    std::ifstream f(path("a.vdb"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    // The user name is compared without case, the password with case: "super" opens, "S3CRET" does
    // not. The right password under another user fails as well.
    for (const Access& a : {Access{"SUPER", "s3cret", true}, Access{"super", "s3cret", true},
                            Access{"SUPER", "", false}, Access{"SUPER", "S3CRET", false},
                            Access{"OTHER", "s3cret", false}}) {
        sClearErrTo_AP(ap, 0);
        h_db db = hOpen_DB(ap, path("a.vdb").c_str(), a.user, a.password, DB_OPEN_READONLY);
        EXPECT_EQ(db != nullptr, a.opens) << a.user << "/" << a.password;
        if (!a.opens) {
            EXPECT_EQ(last_error(), 20104);
        }
        // Also runs with a null handle in the three cases that must not open, so destroying null
        // has to be harmless.
        Destr_DB(db);
    }
}

TEST_F(DbTest, CreateNeverOverwritesAndOpenRejectsOtherFiles) {
    h_db db = fresh("a.vdb");
    ASSERT_NE(db, nullptr);
    DB_SYMB ch = hNewSymb_DB(db, "Mag", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    ASSERT_NE(ch, NULLSYMB);
    // Puts the channel into the file. Without the commit, closing would drop it and the later
    // lookup could not show that the file was left alone.
    ASSERT_EQ(sCommit_DB(db), 0);
    Destr_DB(db);
    EXPECT_EQ(sCreat_DB(ap, path("a.vdb").c_str(), 10, 10, 30, 2, 0, "SUPER", "", 0, 0), 1);
    EXPECT_EQ(last_error(), 22003);
    db = hOpen_DB(ap, path("a.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    EXPECT_NE(hFindSymb_DB(db, "mag", DB_SYMB_CHAN), NULLSYMB) << "existing database was replaced";
    Destr_DB(db);

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is opened as a database.
    std::ofstream(path("text.vdb")) << "Line,X,Y\n1,2,3\n";
    for (const char* name : {"missing.vdb", "text.vdb"}) {
        sClearErrTo_AP(ap, 0);
        EXPECT_EQ(hOpen_DB(ap, path(name).c_str(), "SUPER", "", DB_OPEN_READONLY), nullptr) << name;
        EXPECT_EQ(last_error(), 20104) << name;
        // The error text has to name the file, since a missing file and a foreign one share the
        // same number.
        EXPECT_NE(errors().find(name), std::string::npos) << errors();
    }
}

TEST_F(DbTest, SymbolsByNameWithoutCaseAndCapacityGrows) {
    h_db db = fresh();
    EXPECT_NE(hFindSymb_DB(db, "l0", DB_SYMB_LINE), NULLSYMB) << "a new database has line L0";
    EXPECT_EQ(sInfo_DB(db, DB_INFO_CHANS_MAX), 10);
    DB_SYMB mag = hNewSymb_DB(db, "Mag", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    EXPECT_EQ(hFindSymb_DB(db, "MAG", DB_SYMB_CHAN), mag);
    // A lookup of one kind does not find a symbol of another kind.
    EXPECT_EQ(hFindSymb_DB(db, "mag", DB_SYMB_LINE), NULLSYMB);
    EXPECT_EQ(hNewSymb_DB(db, "mAg", DB_SYMB_CHAN, DB_NEW_FAIL, GS_FLOAT), NULLSYMB);
    // Asking for an existing symbol returns its handle even though the requested type differs from
    // the stored one.
    EXPECT_EQ(hNewSymb_DB(db, "MAG", DB_SYMB_CHAN, DB_NEW_EXISTING, GS_FLOAT), mag);
    EXPECT_EQ(hNewSymb_DB(db, "MAG", DB_SYMB_LINE, DB_NEW_EXISTING, 0), NULLSYMB) << "name taken by a channel";
    // Refused names: empty, with a pattern character, with a control character, and too long.
    for (const char* bad : {"", "a*b", "tab\there", "x123456789012345678901234567890123456789012345678901234567890123"})
        EXPECT_EQ(hNewSymb_DB(db, bad, DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE), NULLSYMB) << bad;
    // Beyond the capacity of 10 channels the capacity is raised, never a failure.
    for (int i = 0; i < 15; ++i)
        ASSERT_NE(hNewSymb_DB(db, ("C" + std::to_string(i)).c_str(), DB_SYMB_CHAN, DB_NEW_FAIL, GS_LONG), NULLSYMB);
    EXPECT_GE(sInfo_DB(db, DB_INFO_CHANS_MAX), 16);
    // Mag plus the 15 new channels; the refused creations above used no place.
    EXPECT_EQ(sInfo_DB(db, DB_INFO_CHANS_USED), 16);
    ASSERT_EQ(sCommit_DB(db), 0);
    Destr_DB(db);
    // Growing takes the path, not a handle, so the database is committed and closed first. The 500
    // raises the lines; the 5 for channels is below what the file already has and is ignored.
    ASSERT_EQ(sGrow_DB(ap, path("t.vdb").c_str(), "SUPER", "", 500, 5, 900, 10, 100), 0);
    db = hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    EXPECT_EQ(sInfo_DB(db, DB_INFO_LINES_MAX), 500);
    EXPECT_GE(sInfo_DB(db, DB_INFO_CHANS_MAX), 16) << "growing never lowers a capacity";
    Destr_DB(db);
}

TEST_F(DbTest, SeriesKeepValuesFiducialAndConvertTypes) {
    h_db db = fresh();
    DB_SYMB line = hNewSymb_DB(db, "L10", DB_SYMB_LINE, DB_NEW_FAIL, 0);
    DB_SYMB i16 = hNewSymb_DB(db, "Short", DB_SYMB_CHAN, DB_NEW_FAIL, GS_SHORT);
    // A negative type is text with that many bytes per element, here 8, which is also the size of
    // the buffer e below.
    DB_SYMB txt = hNewSymb_DB(db, "Id", DB_SYMB_CHAN, DB_NEW_FAIL, -8);
    // Only the channel is locked; the line needs no lock for its series to be read or written.
    ASSERT_EQ(sLockSymb_DB(db, i16, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
    ASSERT_EQ(sLockSymb_DB(db, txt, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
    // Doubles into a 16-bit channel: rounded half away from zero, dummies kept, out of range dummy.
    h_vv in = doubles({1.4, -2.5, GS_R8DM, 40000.0, 7.0});
    ASSERT_EQ(sWriteData_DB(db, line, i16, in, 100.0, 0.5), 0);
    h_vv out = hCreat_VV(GS_DOUBLE, 0);
    double start = 0, incr = 0;
    ASSERT_EQ(sReadData_DB(db, line, i16, out, &start, &incr), 0);
    // 1.4 becomes 1 and -2.5 becomes -3. 40000 is above 32767, the largest 16-bit value, and turns
    // into a dummy instead of wrapping round.
    EXPECT_EQ(values(out), (std::vector<double>{1, -3, GS_R8DM, GS_R8DM, 7}));
    EXPECT_EQ(start, 100.0);
    EXPECT_EQ(incr, 0.5);
    // Numbers into text and back; a text that is not a number reads as a dummy.
    ASSERT_EQ(sWriteData_DB(db, line, txt, doubles({12, 2.5, GS_R8DM}), 0, 1), 0);
    h_vv t = hCreat_VV(-8, 0);
    ASSERT_EQ(sReadData_DB(db, line, txt, t, nullptr, nullptr), 0);
    char e[8];
    GetE_VV(t, 1, e);
    EXPECT_STREQ(e, "2.5");
    // A dummy is stored in a text channel as empty text.
    GetE_VV(t, 2, e);
    EXPECT_STREQ(e, "");
    std::strcpy(e, "T7");
    SetE_VV(t, 0, e);
    ASSERT_EQ(sWriteData_DB(db, line, txt, t, 0, 1), 0);
    ASSERT_EQ(sReadData_DB(db, line, txt, out, nullptr, nullptr), 0);
    // "T7" is no number and the third element is empty, so both read as dummies; only "2.5"
    // converts back.
    EXPECT_EQ(values(out), (std::vector<double>{GS_R8DM, 2.5, GS_R8DM}));
    // An absent series reads empty with dummy fiducials.
    DB_SYMB l0 = hFindSymb_DB(db, "L0", DB_SYMB_LINE);
    ASSERT_EQ(sReadData_DB(db, l0, i16, out, &start, &incr), 0);
    // The vector still held three values from the read before, so length 0 shows that the read
    // empties it.
    EXPECT_EQ(Len_VV(out), 0);
    EXPECT_EQ(start, GS_R8DM);
    Destr_VV(out);
    Destr_VV(t);
    Destr_DB(db);
}

TEST_F(DbTest, StretchesReadAndWriteInPlace) {
    h_db db = fresh();
    DB_SYMB line = hNewSymb_DB(db, "L1", DB_SYMB_LINE, DB_NEW_FAIL, 0);
    DB_SYMB ch = hNewSymb_DB(db, "V", DB_SYMB_CHAN, DB_NEW_FAIL, GS_LONG);
    ASSERT_EQ(sLockSymb_DB(db, ch, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
    ASSERT_EQ(sWriteData_DB(db, line, ch, doubles({0, 1, 2, 3, 4}), 5.0, 2.0), 0);
    h_vv one = doubles({42});
    ASSERT_EQ(sWriteDataAt_DB(db, line, ch, one, 2), 0);  // inside
    ASSERT_EQ(sWriteDataAt_DB(db, line, ch, one, 7), 0);  // past the end: grows with dummies
    h_vv out = hCreat_VV(GS_DOUBLE, 0);
    double start, incr;
    ASSERT_EQ(sReadData_DB(db, line, ch, out, &start, &incr), 0);
    // The write at index 7 found 5 values: 5 and 6 are filled with dummies and the length becomes
    // 8. The write at index 2 replaced one value and left its neighbours alone.
    EXPECT_EQ(values(out), (std::vector<double>{0, 1, 42, 3, 4, GS_R8DM, GS_R8DM, 42}));
    EXPECT_EQ(start, 5.0) << "growing keeps the fiducial record";
    ASSERT_EQ(sReadDataAt_DB(db, line, ch, out, 6, 4), 0);
    // Four values from index 6 of a series of 8: two exist, and the two past the end come as
    // dummies, so the result has the length asked for.
    EXPECT_EQ(values(out), (std::vector<double>{GS_R8DM, 42, GS_R8DM, GS_R8DM}));
    // Reading past the end did not lengthen the series.
    EXPECT_EQ(lGetLength_DB(db, line, ch), 8);
    Destr_VV(out);
    Destr_DB(db);
}

TEST_F(DbTest, ArrayChannelsKeepRows) {
    h_db db = fresh();
    DB_SYMB line = hNewSymb_DB(db, "L1", DB_SYMB_LINE, DB_NEW_FAIL, 0);
    // Each fiducial of this channel holds a row of 3 values; the width is given at creation and
    // cannot be changed afterwards.
    DB_SYMB arr = hNewSymbEx_DB(db, "EM63", DB_SYMB_CHAN, DB_NEW_FAIL, GS_FLOAT, 3, -1);
    int32_t width = 0;
    sGetInfoSymb_DB(db, arr, DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
    EXPECT_EQ(width, 3);
    ASSERT_EQ(sLockSymb_DB(db, arr, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
    h_vv flat = doubles({1, 2, 3, 4, 5, 6});
    // Lays the six numbers out row by row: 1 2 3 in row 0, 4 5 6 in row 1.
    h_va va = hCreatVV_VA(flat, 2, 3);
    ASSERT_EQ(sWriteDataVA_DB(db, line, arr, va, 0, 1), 0);
    h_va wrong = hCreat_VA(GS_DOUBLE, 2, 2);
    // Two columns do not fit a width of 3; the write is refused rather than padded.
    EXPECT_EQ(sWriteDataVA_DB(db, line, arr, wrong, 0, 1), 1);
    // Starts with no rows and one column, so the read must reshape it to 2 by 3.
    h_va back = hCreat_VA(GS_DOUBLE, 0, 1);
    ASSERT_EQ(sReadDataVA_DB(db, line, arr, back, nullptr, nullptr), 0);
    EXPECT_EQ(lLen_VA(back), 2);
    EXPECT_EQ(lCol_VA(back), 3);
    h_vv row = hCreat_VV(GS_DOUBLE, 0);
    sGetVV_VA(back, VA_ROW, 1, row);
    EXPECT_EQ(values(row), (std::vector<double>{4, 5, 6}));
    // A stretch of an array channel is counted in rows.
    ASSERT_EQ(sReadDataAt_DB(db, line, arr, row, 1, 1), 0);
    // One row from row 1 gives three values, since start and count are in rows but the vector is
    // flat.
    EXPECT_EQ(values(row), (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(sWriteData_DB(db, line, arr, doubles({1, 2}), 0, 1), 1) << "not a whole row";
    for (h_va a : {va, wrong, back}) Destr_VA(a);
    Destr_VV(row);
    Destr_DB(db);
}

TEST_F(DbTest, DataNeedLocksAndLocksKeepHandlesApart) {
    h_db a = fresh();
    DB_SYMB line = hFindSymb_DB(a, "L0", DB_SYMB_LINE);
    DB_SYMB ch = hNewSymb_DB(a, "X", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    // The second handle opened below reads the file, so the channel must be committed before its
    // symbol handle means anything there.
    ASSERT_EQ(sCommit_DB(a), 0);
    h_vv v = doubles({1, 2});
    EXPECT_EQ(sWriteData_DB(a, line, ch, v, 0, 1), 1) << "write without a lock";
    EXPECT_EQ(sReadData_DB(a, line, ch, v, nullptr, nullptr), 1) << "read without a lock";
    ASSERT_EQ(sLockSymb_DB(a, ch, DB_LOCK_READONLY, DB_WAIT_NONE), 0);
    EXPECT_EQ(sWriteData_DB(a, line, ch, v, 0, 1), 1) << "write under a read-only lock";
    h_db b = hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READWRITE);
    EXPECT_EQ(sLockSymb_DB(b, ch, DB_LOCK_READONLY, DB_WAIT_NONE), 0) << "read locks are shared";
    // With an infinite wait the call would block for good: the reader in the way is the other
    // handle of this same thread, which could then never unlock it.
    EXPECT_EQ(sLockSymb_DB(a, ch, DB_LOCK_READWRITE, DB_WAIT_INFINITY), 1)
        << "upgrade while another handle of this thread reads must fail, not hang";
    EXPECT_EQ(sUnLockSymb_DB(b, ch), 0);
    // Once no other handle reads, the read-only lock is raised in place, without being released
    // first.
    EXPECT_EQ(sLockSymb_DB(a, ch, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
    EXPECT_EQ(sLockSymb_DB(b, ch, DB_LOCK_READONLY, DB_WAIT_NONE), 1);
    EXPECT_EQ(sDelSymb_DB(b, ch), 1) << "deleting a symbol another handle holds";
    // Another thread waits until the lock is released.
    std::thread waiter([&] { EXPECT_EQ(sLockSymb_DB(b, ch, DB_LOCK_READONLY, DB_WAIT_INFINITY), 0); });
    // Gives the other thread time to reach its wait. The result does not hang on it: a late thread
    // finds the lock free and gets it at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sUnLockAllSymb_DB(a);
    // The join must come before the lock is queried, as the waiter takes it.
    waiter.join();
    // The lock belongs to the database handle, not to the thread that took it, so it is visible
    // here.
    EXPECT_EQ(sGetLock_DB(b, ch), DB_LOCK_READONLY);
    // A protected channel cannot be written even under a read-write lock.
    sUnLockAllSymb_DB(b);
    int16_t on = 1;
    ASSERT_EQ(sSetInfoSymb_DB(a, ch, DB_INFO_PROTECT, GS_SHORT, &on), 0);
    ASSERT_EQ(sLockSymb_DB(a, ch, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
    EXPECT_EQ(sWriteData_DB(a, line, ch, v, 0, 1), 1);
    EXPECT_NE(errors().find("protected"), std::string::npos) << errors();
    Destr_DB(b);
    Destr_DB(a);
}

// While a handle holds locks and writes nothing, it reads one state of the file: a commit of
// another handle shows once the reader has let go of its locks.
TEST_F(DbTest, ReadsUnderLocksSeeOneStateOfTheFile) {
    h_db w = fresh();
    DB_SYMB line = hFindSymb_DB(w, "L0", DB_SYMB_LINE);
    DB_SYMB x = hNewSymb_DB(w, "X", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    DB_SYMB y = hNewSymb_DB(w, "Y", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    ASSERT_EQ(sLockSymb_DB(w, y, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
    ASSERT_EQ(sWriteData_DB(w, line, y, doubles({1}), 0, 1), 0);
    ASSERT_EQ(sCommit_DB(w), 0);
    h_db r = hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    // The first lock fixes the state this handle sees, although it is on X and the later read is
    // of Y.
    ASSERT_EQ(sLockSymb_DB(r, x, DB_LOCK_READONLY, DB_WAIT_NONE), 0);
    // The writer's lock outlives its commit, so it can write again without locking anew.
    ASSERT_EQ(sWriteData_DB(w, line, y, doubles({2}), 0, 1), 0);
    ASSERT_EQ(sCommit_DB(w), 0);
    // The reader could not lock Y while the writer holds it for writing.
    sUnLockSymb_DB(w, y);
    h_vv out = hCreat_VV(GS_DOUBLE, 0);
    // X is still locked, so this second lock joins the state already fixed and does not pick up
    // the newer commit.
    ASSERT_EQ(sLockSymb_DB(r, y, DB_LOCK_READONLY, DB_WAIT_NONE), 0);
    ASSERT_EQ(sReadData_DB(r, line, y, out, nullptr, nullptr), 0);
    EXPECT_EQ(values(out), (std::vector<double>{1})) << "the state of the reader's first lock";
    // All locks have to go, not just the one on Y, before the next lock starts from the latest
    // commit.
    sUnLockAllSymb_DB(r);
    ASSERT_EQ(sLockSymb_DB(r, y, DB_LOCK_READONLY, DB_WAIT_NONE), 0);
    ASSERT_EQ(sReadData_DB(r, line, y, out, nullptr, nullptr), 0);
    EXPECT_EQ(values(out), (std::vector<double>{2}));
    Destr_VV(out);
    Destr_DB(r);
    Destr_DB(w);
}

TEST_F(DbTest, CommitDiscardAndCloseRollBack) {
    h_db db = fresh();
    DB_SYMB line = hFindSymb_DB(db, "L0", DB_SYMB_LINE);
    DB_SYMB ch = hNewSymb_DB(db, "Kept", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    sLockSymb_DB(db, ch, DB_LOCK_READWRITE, DB_WAIT_NONE);
    h_vv v = doubles({1, 2, 3});
    sWriteData_DB(db, line, ch, v, 0, 1);
    ASSERT_EQ(sCommit_DB(db), 0);
    // Discard: the new channel and the changed series go back to the commit.
    ASSERT_NE(hNewSymb_DB(db, "Dropped", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE), NULLSYMB);
    // The lock taken before the commit still covers this write.
    sWriteData_DB(db, line, ch, doubles({9}), 0, 1);
    ASSERT_EQ(sDiscard_DB(db), 0);
    // Kind 0 does not narrow the search to one kind; the channel "Kept" is found with it further
    // down.
    EXPECT_EQ(hFindSymb_DB(db, "Dropped", 0), NULLSYMB);
    h_vv out = hCreat_VV(GS_DOUBLE, 0);
    sReadData_DB(db, line, ch, out, nullptr, nullptr);
    // The read works without a new lock, so the discard undid the data but left the lock in place.
    EXPECT_EQ(values(out), (std::vector<double>{1, 2, 3}));
    // A reader beside the open write transaction sees the last commit.
    ASSERT_NE(hNewSymb_DB(db, "Uncommitted", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE), NULLSYMB);
    h_db reader = hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    ASSERT_NE(reader, nullptr) << errors();
    EXPECT_NE(hFindSymb_DB(reader, "Kept", 0), NULLSYMB);
    EXPECT_EQ(hFindSymb_DB(reader, "Uncommitted", 0), NULLSYMB);
    // Closing without commit rolls back.
    Destr_DB(db);
    // The same reader looks again after the writer is gone, which would reveal a close that
    // commits.
    EXPECT_EQ(hFindSymb_DB(reader, "Uncommitted", 0), NULLSYMB);
    Destr_DB(reader);
    Destr_VV(out);
}

TEST_F(DbTest, KilledWriterLeavesTheLastCommit) {
    h_db db = fresh();
    // Closed before the fork, so that the child does not inherit an open database and opens its
    // own.
    Destr_DB(db);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        h_ap cap = hCreat_AP("child", "0");
        h_db d = hOpen_DB(cap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READWRITE);
        DB_SYMB line = hFindSymb_DB(d, "L0", DB_SYMB_LINE);
        DB_SYMB ch = hNewSymb_DB(d, "Committed", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
        sLockSymb_DB(d, ch, DB_LOCK_READWRITE, DB_WAIT_NONE);
        // 100000 doubles are 800000 bytes, so the series is far larger than a few small records.
        h_vv v = hCreat_VV(GS_DOUBLE, 100000);
        Fill_VV(v, 1.0);
        sWriteData_DB(d, line, ch, v, 0, 1);
        sCommit_DB(d);
        Fill_VV(v, 2.0);
        // Overwrites the committed series with 2.0 inside a second transaction that never commits.
        sWriteData_DB(d, line, ch, v, 0, 1);
        hNewSymb_DB(d, "Lost", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
        raise(SIGKILL);  // dies in the middle of its transaction
        // Reached only if the signal did not end the process; _exit keeps the child from running
        // on into the rest of the tests.
        _exit(1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // Confirms death by signal. A child that ended normally would make the checks below prove
    // nothing about a crash.
    ASSERT_TRUE(WIFSIGNALED(st));
    db = hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    ASSERT_NE(db, nullptr) << errors();
    EXPECT_EQ(hFindSymb_DB(db, "Lost", 0), NULLSYMB);
    DB_SYMB ch = hFindSymb_DB(db, "Committed", DB_SYMB_CHAN);
    ASSERT_NE(ch, NULLSYMB);
    sLockSymb_DB(db, ch, DB_LOCK_READONLY, DB_WAIT_NONE);
    h_vv v = hCreat_VV(GS_DOUBLE, 0);
    ASSERT_EQ(sReadData_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE), ch, v, nullptr, nullptr), 0);
    ASSERT_EQ(Len_VV(v), 100000);
    // 1.0 in the last element is the committed series; 2.0 would be the lost transaction leaking
    // into the file.
    EXPECT_EQ(dGetE_VV(v, 99999), 1.0);
    Destr_VV(v);
    Destr_DB(db);
}

TEST_F(DbTest, SelectionPatternsWalkAndRestore) {
    h_db db = fresh();
    for (const char* n : {"L10", "L20", "SortedLine_50_25_0_0", "SortedLine_50_25_0_1"})
        hNewSymb_DB(db, n, DB_SYMB_LINE, DB_NEW_FAIL, 0);
    // Captures the handle by reference, so after the database is reopened at the end the same
    // helper walks the new handle.
    auto selected = [&] {
        std::vector<std::string> names;
        char name[64];
        // NULLSYMB both starts the walk and ends it; deselected lines are skipped.
        for (DB_SYMB l = hNextLine_DB(db, NULLSYMB); l != NULLSYMB; l = hNextLine_DB(db, l)) {
            sGetSymbName_DB(db, l, name, sizeof name);
            names.push_back(name);
        }
        return names;
    };
    // The four lines created here and L0, which a new database already has.
    EXPECT_EQ(selected().size(), 5u) << "new lines are selected";
    h_select saved = hCreatSelect_DB(db);
    ASSERT_EQ(sSelectLine_DB(db, "sorted*", DB_LINE_DESELECT), 0);
    // Patterns ignore case: "sorted*" took out both SortedLine names.
    EXPECT_EQ(selected(), (std::vector<std::string>{"L0", "L10", "L20"}));
    ASSERT_EQ(sSelectLine_DB(db, "L?0", DB_LINE_ONLY), 0);
    // The question mark stands for exactly one character, so L0 does not match. It was selected
    // before, and this mode also deselects what does not match.
    EXPECT_EQ(selected(), (std::vector<std::string>{"L10", "L20"}));
    // The elements are records of name and symbol handle, so GetE_VV must be given a whole
    // DB_SYMB_LST.
    h_vv list = hCreat_VV(DB_SYMB_LST_TYPE, 0);
    ASSERT_EQ(sSelectedLineLST_DB(db, list), 0);
    DB_SYMB_LST rec;
    GetE_VV(list, 1, &rec);
    EXPECT_STREQ(rec.name, "L20");
    EXPECT_EQ(rec.symb, hFindSymb_DB(db, "L20", DB_SYMB_LINE));
    // The saved selection was taken before both changes and brings back all five lines at once.
    ASSERT_EQ(sSetSelect_DB(db, saved), 0);
    EXPECT_EQ(selected().size(), 5u);
    DestrSelect_DB(db, saved);
    // The selection is kept in the file with the commit.
    sSelectLine_DB(db, "", DB_LINE_DESELECT);
    sSelectLine_DB(db, "L10", DB_LINE_SELECT);
    sCommit_DB(db);
    Destr_DB(db);
    db = hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    // A new handle starts with the committed selection, not with all lines selected.
    EXPECT_EQ(selected(), (std::vector<std::string>{"L10"}));
    Destr_VV(list);
    Destr_DB(db);
}

TEST_F(DbTest, RegistriesInfoItemsAndComments) {
    h_db db = fresh();
    DB_SYMB x = hNewSymb_DB(db, "X", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    // For a line the last argument is its category, read back below as 200.
    DB_SYMB grp = hNewSymb_DB(db, "Targets", DB_SYMB_LINE, DB_NEW_FAIL, 200);
    char buf[64];
    // NULLSYMB addresses the registry of the database itself; a symbol handle addresses that
    // symbol's own.
    ASSERT_EQ(sSetRegSymbSetting_DB(db, NULLSYMB, "CATEGORY", "TARGET"), 0);
    ASSERT_EQ(sSetRegSymbSetting_DB(db, x, "UNITS", "m"), 0);
    ASSERT_EQ(sGetRegSymbSetting_DB(db, NULLSYMB, "category", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "TARGET");
    // A missing key is no error: the call returns 0 and clears the buffer, which held "TARGET".
    ASSERT_EQ(sGetRegSymbSetting_DB(db, x, "MISSING", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "") << "a missing key reads empty";
    // Units are the same setting as information item 30.
    ASSERT_EQ(sGetInfoSymb_DB(db, x, DB_INFO_UNITS, -64, buf), 0);
    EXPECT_STREQ(buf, "m");
    int32_t v = 0;
    sGetInfoSymb_DB(db, grp, DB_INFO_LINE_CATEGORY, GS_LONG, &v);
    EXPECT_EQ(v, 200);
    sGetInfoSymb_DB(db, x, DB_INFO_DECIMALS, GS_LONG, &v);
    EXPECT_EQ(v, 5) << "doubles get 5 display decimals";
    ASSERT_EQ(sSetInfoSymb_DB(db, grp, DB_INFO_LINE_CLASS, -16, "TARGETS"), 0);
    // Written as text of 16 bytes and read as text of 64; the two sizes need not agree.
    ASSERT_EQ(sGetInfoSymb_DB(db, grp, DB_INFO_LINE_CLASS, -64, buf), 0);
    EXPECT_STREQ(buf, "TARGETS");
    int16_t decimals = 2;
    ASSERT_EQ(sSetInfoSymb_DB(db, x, DB_INFO_DECIMALS, GS_SHORT, &decimals), 0);
    // Set from a 16-bit integer and read as a 32-bit one, so the item is converted to the type the
    // caller names.
    sGetInfoSymb_DB(db, x, DB_INFO_DECIMALS, GS_LONG, &v);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(sSetInfoSymb_DB(db, x, DB_INFO_ARRAY_WIDTH, GS_SHORT, &decimals), 1) << "width is fixed";
    ASSERT_EQ(sAddComment_DB(db, "Heading calcualted on", "SortedLine_50_25_*", 0), 0);
    ASSERT_EQ(sSetXYZChan_DB(db, 0, "x"), 0);
    EXPECT_EQ(hGetXYZChan_DB(db, 0), x);
    sGetXYZChan_DB(db, 0, buf, sizeof buf);
    // The channel was set as "x", but the name comes back as the symbol spells it.
    EXPECT_STREQ(buf, "X");
    EXPECT_EQ(sSetXYZChan_DB(db, 1, "NoSuch"), 1);
    // The refused name left this coordinate unset.
    EXPECT_EQ(hGetXYZChan_DB(db, 1), NULLSYMB);
    // Deleting a symbol removes its registry with it.
    ASSERT_EQ(sDelSymb_DB(db, x), 0);
    // Nobody cleared the coordinate: deleting its channel is enough to make it resolve to no
    // symbol.
    EXPECT_EQ(hGetXYZChan_DB(db, 0), NULLSYMB);
    DB_SYMB x2 = hNewSymb_DB(db, "X", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    EXPECT_NE(x2, x) << "handles are not reused";
    sGetRegSymbSetting_DB(db, x2, "UNITS", buf, sizeof buf);
    // The buffer held "X", so the empty text shows that a new channel of the same name does not
    // inherit the old units.
    EXPECT_STREQ(buf, "");
    Destr_DB(db);
}

TEST_F(DbTest, LineNamesAreDistinctAndReproducible) {
    struct Case {
        int32_t number, type, version;
        const char* name;
    };
    char buf[64];
    for (const Case& c : {Case{12, DB_LINE_TYPE_GROUP, 0, "D12"}, Case{12, DB_LINE_TYPE_NORMAL, 1, "L12.1"},
                          Case{121, DB_LINE_TYPE_NORMAL, 0, "L121"}, Case{12, DB_LINE_TYPE_TIE, 0, "T12"}}) {
        SetLineName_DB(c.number, c.type, c.version, buf, sizeof buf);
        EXPECT_STREQ(buf, c.name);
    }
    // Blanks around the number and its leading zero are dropped, so the text gives the same name
    // as the number 12.
    SetLineNameS_DB(" 012 ", DB_LINE_TYPE_GROUP, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "D12") << "the text form names the same line";
    // Four bytes hold three characters and the closing NUL, so "L123456" is cut to "L12".
    SetLineName_DB(123456, DB_LINE_TYPE_NORMAL, 0, buf, 4);
    EXPECT_STREQ(buf, "L12") << "bounded copy";
}

TEST_F(DbTest, StatisticsOverSelectedLines) {
    h_db db = fresh();
    DB_SYMB x = hNewSymb_DB(db, "X", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    sLockSymb_DB(db, x, DB_LOCK_READWRITE, DB_WAIT_NONE);
    DB_SYMB l1 = hNewSymb_DB(db, "L1", DB_SYMB_LINE, DB_NEW_FAIL, 0);
    DB_SYMB l2 = hNewSymb_DB(db, "L2", DB_SYMB_LINE, DB_NEW_FAIL, 0);
    sWriteData_DB(db, l1, x, doubles({1, 5, GS_R8DM}), 0, 1);
    sWriteData_DB(db, l2, x, doubles({-4, 2}), 0, 1);
    // Only L1 still contributes values: L0 is selected as well but has no series in this channel,
    // and adds neither items nor dummies.
    sSelectLine_DB(db, "L2", DB_LINE_DESELECT);
    h_st st = hCreat_ST();
    ASSERT_EQ(sStat_DB(db, x, st), 0);
    EXPECT_EQ(sGetInfo_ST(st, ST_ITEMS), 2);
    EXPECT_EQ(sGetInfo_ST(st, ST_DUMMIES), 1);
    // (1 + 5) / 2; with L2 counted it would be 1. The dummy is counted apart and stays out of the
    // mean.
    EXPECT_EQ(sGetInfo_ST(st, ST_MEAN), 3);
    // The squared deviations are 4 + 4 = 8, divided by n - 1 = 1, and the root of 8 is 2.828.
    // Division by n would give 2.
    EXPECT_NEAR(sGetInfo_ST(st, ST_STDDEV), 2.8284271247, 1e-9);
    Destr_ST(st);
    Destr_DB(db);
}

TEST_F(DbTest, DamagedFileFailsCleanly) {
    h_db db = fresh();
    DB_SYMB ch = hNewSymb_DB(db, "V", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    sLockSymb_DB(db, ch, DB_LOCK_READWRITE, DB_WAIT_NONE);
    // 50000 doubles are 400000 bytes, enough for the middle of the file to be a sizeable stretch.
    h_vv v = hCreat_VV(GS_DOUBLE, 50000);
    Fill_VV(v, 3.0);
    sWriteData_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE), ch, v, 0, 1);
    sCommit_DB(db);
    Destr_DB(db);
    // Overwrite the middle of the file with garbage.
    {
        // Opened for reading and writing together, because output alone would truncate the file.
        // The block closes the stream before the database is opened again.
        std::fstream f(path("t.vdb"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0, std::ios::end);
        auto size = static_cast<long>(f.tellp());
        // Skips the first third and overwrites the second, so the start and the end of the file
        // stay as they were.
        f.seekp(size / 3);
        std::string junk(static_cast<size_t>(size / 3), '\xA5');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    db = hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    if (db) {  // the symbol table may survive; reading the series must then fail or succeed cleanly
        DB_SYMB c = hFindSymb_DB(db, "V", DB_SYMB_CHAN);
        // Neither the result nor the values are compared, as both outcomes are allowed; the test
        // is that the calls return.
        if (c != NULLSYMB && sLockSymb_DB(db, c, DB_LOCK_READONLY, DB_WAIT_NONE) == 0)
            sReadData_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE), c, v, nullptr, nullptr);
        Destr_DB(db);
    } else {
        // If the open itself fails, it must report the same error as for a file that is no
        // database.
        EXPECT_EQ(last_error(), 20104);
    }
    Destr_VV(v);
}
