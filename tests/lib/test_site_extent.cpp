// The site extent over the engine's public calls.
#include "../core/db_fixture.h"

#include "host/du.h"

#include <vector>

TEST_F(DbTest, ExtentOverAllLinesWithBothCoordinates) {
    h_db db = fresh();
    DB_SYMB x = hNewSymb_DB(db, "X", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    DB_SYMB y = hNewSymb_DB(db, "Y", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    double a, b, c, d;
    // The channels exist, but neither has been made the current X or Y yet, so the call reports
    // failure.
    EXPECT_EQ(sRangeXY_DU(db, &a, &b, &c, &d), 1) << "no current X and Y";
    sSetXYZChan_DB(db, 0, "X");
    sSetXYZChan_DB(db, 1, "Y");
    // The locks are held through the writes and the range call, so the call has to work with
    // channels its caller has already locked.
    sLockSymb_DB(db, x, DB_LOCK_READWRITE, DB_WAIT_NONE);
    sLockSymb_DB(db, y, DB_LOCK_READWRITE, DB_WAIT_NONE);
    DB_SYMB l1 = hNewSymb_DB(db, "L1", DB_SYMB_LINE, DB_NEW_FAIL, 0);
    DB_SYMB l2 = hNewSymb_DB(db, "L2", DB_SYMB_LINE, DB_NEW_FAIL, 0);
    sWriteData_DB(db, l1, x, doubles({1, 5, GS_R8DM}), 0, 1);
    sWriteData_DB(db, l1, y, doubles({2, 3, 100}), 0, 1);  // (*, 100) has no X: not in the extent
    sWriteData_DB(db, l2, x, doubles({-4, 2}), 0, 1);
    sWriteData_DB(db, l2, y, doubles({7, 8}), 0, 1);
    ASSERT_EQ(sRangeXY_DU(db, &a, &b, &c, &d), 0) << errors();
    // The order is smallest x, smallest y, largest x, largest y. L2 gives -4 and 8, L1 gives 2 and
    // 5, so neither line alone has this extent.
    EXPECT_EQ(std::vector<double>({a, b, c, d}), (std::vector<double>{-4, 2, 5, 8}));
    EXPECT_EQ(sGetLock_DB(db, x), DB_LOCK_READWRITE) << "the caller's lock is left as it was";
    Destr_DB(db);
}

