// Reading a site's lines for maps and checks: positions, a value channel or an element of an
// array channel, the time channel, dummies as missing, bin lines left out, fiducials matched.
#include "../core/db_fixture.h"

#include "vexo/core/site_data.h"

using namespace vexo::site;

namespace {

// The engine's dummy for doubles, which read_site has to return as NaN.
const double D = GS_R8DM;

// Writes one series, making the line and channel when they do not exist yet. `start` is the
// fiducial of the first value, and `width` counts only when the channel is made here.
void write(h_db db, const char* line, const char* chan, h_vv vv, double start = 0,
           int32_t width = 1) {
    DB_SYMB l = hNewSymb_DB(db, line, DB_SYMB_LINE, DB_NEW_EXISTING, 0);
    DB_SYMB c = hFindSymb_DB(db, chan, DB_SYMB_CHAN);
    // The channel is looked up first because DB_NEW_FAIL refuses a name that is already there, and
    // the second line writes to the same channels as the first.
    if (c == NULLSYMB) c = hNewSymbEx_DB(db, chan, DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE, width, -1);
    sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_NONE);
    ASSERT_EQ(sWriteData_DB(db, l, c, vv, start, 1), 0);
    sUnLockSymb_DB(db, c);
}

}  // namespace

TEST_F(DbTest, SiteReadingForMapsAndChecks) {
    h_db db = fresh();
    // Takes away line L0, so that the lines counted below are those written here.
    sDelSymb_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE));
    write(db, "L1", "X", doubles({10, 11, 12, D}));
    write(db, "L1", "Y", doubles({5, 5, 5, 5}));
    write(db, "L1", "Mag", doubles({1, D, 3, 4}));
    // Width 2 makes these eight values four readings of two elements, {1, 2}, {3, 4}, {5, 6} and
    // {7, 8}, so EM[1] reads 2, 4, 6, 8.
    write(db, "L1", "EM", doubles({1, 2, 3, 4, 5, 6, 7, 8}), 0, 2);
    write(db, "L1", "Time", doubles({100, 101, 102, 103}));
    write(db, "L2", "X", doubles({10, 11, 12}));
    write(db, "L2", "Y", doubles({6, 6, 6}));
    write(db, "L2", "Mag", doubles({20, 30}), 1);  // starts one fiducial later
    // This line has both coordinates, so missing positions cannot be the reason it is left out.
    write(db, "SortedLine_50_25_0_0", "X", doubles({10}));
    write(db, "SortedLine_50_25_0_0", "Y", doubles({5}));
    sSetXYZChan_DB(db, 0, "X");
    sSetXYZChan_DB(db, 1, "Y");
    sSetRegSymbSetting_DB(db, NULLSYMB, "CRS", "EPSG:32617");
    sSetInfoSymb_DB(db, hFindSymb_DB(db, "Mag", DB_SYMB_CHAN), DB_INFO_UNITS, -8, "nT");

    // The empty name with true asks for times without naming their channel, and read_site settles
    // on "Time".
    const SiteData s = read_site(db, {"Mag", "", true});
    ASSERT_EQ(s.lines.size(), 2u) << "the bin line is left out";
    EXPECT_EQ(s.units, "nT");
    EXPECT_EQ(s.crs, "EPSG:32617");
    EXPECT_EQ(s.time_channel, "Time");
    const Line& l1 = s.lines[0];
    EXPECT_TRUE(std::isnan(l1.x[3]));
    EXPECT_TRUE(std::isnan(l1.value[1]));
    EXPECT_EQ(l1.time[2], 102);
    const Line& l2 = s.lines[1];
    // Mag starts at fiducial 1 and X at 0, so the first position has no value and 20 belongs to
    // the second.
    EXPECT_TRUE(std::isnan(l2.value[0]));
    EXPECT_EQ(l2.value[1], 20);
    EXPECT_EQ(l2.value[2], 30);
    EXPECT_TRUE(std::isnan(l2.time[0])) << "a line without a time series";
    std::vector<double> x, y, v;
    s.points(x, y, v);
    // A reading needs a position and a value. L1 loses its second (no Mag) and fourth (no X),
    // leaving 1 and 3; L2 loses its first, leaving 20 and 30.
    EXPECT_EQ(v, (std::vector<double>{1, 3, 20, 30}));
    const auto e = s.extent();
    EXPECT_EQ(e.x0, 10);
    EXPECT_EQ(e.y1, 6);

    const SiteData em = read_site(db, {"EM[1]", "", false});
    EXPECT_EQ(em.lines[0].value, (std::vector<double>{2, 4, 6, 8}));

    // The messages are matched as parts of the error text. The first one also fixes the order in
    // which the channels are listed, which is the order they were made in.
    struct Case {
        const char* channel;
        const char* message;
    } cases[] = {
        {"Gamma", "there is no channel \"Gamma\" (channels: X, Y, Mag, EM, Time)"},
        {"EM", "array channel of 2 elements; name one as EM[k], k from 0 to 1"},
        {"EM[2]", "element 2 does not exist"},
        {"EM[x]", "is not a channel name or NAME[k]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        try {
            read_site(db, {c.channel, "", false});
            ADD_FAILURE();
        } catch (const SiteError& err) {
            EXPECT_NE(std::string(err.what()).find(c.message), std::string::npos) << err.what();
        }
    }
    EXPECT_THROW(read_site(db, {"", "Clock", true}), SiteError)
        << "a named time channel must exist";
    Destr_DB(db);
}
