// Fault injection: every write, sync and allocation of SQLite during a survey import and during a
// target-database update is made to fail in turn. Each time the operation either succeeds or fails
// with a specific error, and the file then opens whole at its last commit with nothing lost.
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxtargetsort.h"
#include "tests/faults/fault_vfs.h"
#include "tests/targetdb/targetdb_fixture.h"
#include "vexo/core/survey_text.h"

using vexo::test::Fault;
using vexo::test::Faults;

namespace {

// Before main, so that no connection is open yet.
const bool installed = (Faults::install(), true);

// One way of failing, and the parameter of the suites below: each test runs once per entry of
// kModes. `name` appears in messages and, through mode_name(), in the test's name.
struct Mode {
    Fault kind;
    bool sticky;
    const char* name;
};
// GoogleTest finds this overload by argument lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

const Mode kModes[] = {{Fault::Write, true, "every write from the n-th"},
                       {Fault::Write, false, "the n-th write"},
                       {Fault::Sync, true, "every sync from the n-th"},
                       {Fault::Sync, false, "the n-th sync"},
                       {Fault::Alloc, false, "the n-th allocation"}};

// Reads with plain streams, not through SQLite, so it neither counts as an operation nor can be
// made to fail. A file that cannot be opened gives an empty string.
std::string bytes_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before SQLite opens it.
void put_bytes(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}


vexo::survey::Survey survey(const std::string& text) {
    vexo::survey::ReadOptions o;
    o.line_column = "Line";
    std::istringstream in(text);
    return vexo::survey::read_survey(in, "new.csv", o);
}

}  // namespace

class FaultTest : public TargetDbTest, public ::testing::WithParamInterface<Mode> {
protected:
    void TearDown() override {
        // An ASSERT can leave a test with a fault still armed. Disarming first keeps it from
        // striking the base fixture's cleanup or the next test.
        Faults::disarm();
        TargetDbTest::TearDown();
    }
    // The database's content as CSV text, for comparing two databases by what they hold rather
    // than by their bytes.
    std::string csv_of(const std::string& file) {
        std::ostringstream out;
        vexo::survey::export_csv(ap, file, "SUPER", "", {}, true, {}, out);
        return out.str();
    }
    std::vector<std::string> files_of(const std::string& folder) {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        return out;
    }
};

TEST_P(FaultTest, AFailedImportLeavesTheDatabaseItWouldReplace) {
    ASSERT_TRUE(installed);
    const Mode& m = GetParam();
    vexo::survey::ImportOptions replace;
    replace.replace = true;
    const std::string file = path("s.vdb");
    // The database to be replaced: two rows without an Id column, so that old and new content
    // cannot be confused.
    vexo::survey::import_survey(ap, survey("Line,X,Y,Mag\n1,0,0,1\n1,1,0,2\n"), file, "old.csv",
                                replace);
    const std::string old = bytes_of(file);
    const auto fresh = survey("Line,X,Y,Mag,Id\n1,0,0,5,a\n1,1,0,6,b\n2,0,1,*,c\n2,1,1,8,\n");
    // A counting run: n = 0 fails nothing. Arming directly before the import starts the counters
    // at zero for it alone.
    Faults::arm(m.kind, 0);
    vexo::survey::import_survey(ap, fresh, file, "new.csv", replace);
    // Read before csv_of(), whose own database work would add to the counters.
    const int64_t count = Faults::count(m.kind);
    const std::string new_csv = csv_of(file);
    // With a count of zero no fault would be tried and the test would pass without testing
    // anything.
    ASSERT_GT(count, 0);
    // Runs in a forked worker, where a failed EXPECT would not reach the parent's results, so the
    // outcome is returned as text. Each worker has its own folder, and the old database is
    // restored there for every n.
    auto once = [&](int64_t n, int worker) -> std::string {
        const std::string folder = path("w" + std::to_string(worker)), db = folder + "/s.vdb";
        std::filesystem::create_directories(folder);
        put_bytes(db, old);
        sClearErrTo_AP(ap, 0);
        Faults::arm(m.kind, n, m.sticky);
        std::string why;
        try {
            vexo::survey::import_survey(ap, fresh, db, "new.csv", replace);
        } catch (const std::runtime_error& e) {
            why = e.what();
        }
        // The checks below open the database through the same shim, so the fault must be gone by
        // then. fired() keeps its value after this.
        Faults::disarm();
        // The same import should reach the n-th operation again; if it does not, this run has
        // proved nothing.
        if (!Faults::fired()) return "the fault did not fire";
        // Looked at before integrity() opens the file, because opening could roll back and delete
        // a leftover journal and so hide it.
        if (files_of(folder) != std::vector<std::string>{"s.vdb"})
            return "a temporary file is left (" + why + ")";
        if (std::string ok = vexo::test::integrity(db); ok != "ok") return "the file is damaged: " + ok;
        // No exception means the import claims success, so the database must export the same CSV
        // as the run without faults.
        if (why.empty())
            return csv_of(db) == new_csv ? ""
                                         : "imported, but the database does not hold the survey";
        // This general wording counts as a failure in its own right: the error has to name what
        // went wrong.
        if (why.find("a host call failed") != std::string::npos)
            return "the error does not say what failed: " + why;
        // After a failed import the old file must be there byte for byte, not merely with the same
        // content.
        return bytes_of(db) == old ? "" : "the database changed although the import failed: " + why;
    };
    for (const std::string& failure : vexo::test::check_each(count, 4, once))
        ADD_FAILURE() << m.name << ", " << failure;
}

// Rows of the target group line as the bytes of each channel's elements, row by row.
class TargetFaultTest : public FaultTest {
protected:
    static constexpr const char* kGroup = "Targets";
    void SetUp() override {
        FaultTest::SetUp();
        target = path("target.vdb");
        ASSERT_EQ(sODXCreateFitDB(ap, ini, site, 1, 1, sitePath.c_str(), target.c_str(), kGroup, "",
                                  -1, "", -1),
                  0)
            << errors();
        h_db db = open_target();
        // Three rows at scale 1 form the starting state; the update test later rewrites the middle
        // one at scale 2.
        for (int32_t row = 0; row < 3; ++row) {
            STRUCT_FITRECORD r = record(row, 1.0);
            ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, "", db, 21, table, &r, 1, 0, 1, row), 0)
                << errors();
        }
        // Closed here so that a test can copy the file's bytes with no connection open on it.
        Destr_DB(db);
    }
    // Also fills `table` with the group's channel symbols, which the update call takes, so it has
    // to run before each update. It uses EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    h_db open_target() {
        h_db db = open(target);
        EXPECT_NE(db, nullptr) << errors();
        EXPECT_EQ(sFindFitChans(ap, db, "", table, 1, "", "", "", ""), 0) << errors();
        return db;
    }
    // A record that follows from row and scale alone. Row 1 at scale 2 gives pick (10, 20), fit
    // (10.5, 19), depth 0.8, b = 16, 4, 2, error -3, ID "2" and comment "fit 2"; at scale 1 the
    // fit is (10.25, 19.5) and the error 0.
    static STRUCT_FITRECORD record(int32_t row, double scale) {
        STRUCT_FITRECORD r{};
        sClearFitStruct(&r);
        r.pickX = 10.0 * row;
        r.pickY = 20.0 * row;
        r.fitX = r.pickX + 0.25 * scale;
        r.fitY = r.pickY - 0.5 * scale;
        r.fitDepth = 0.4 * scale;
        r.b[0] = 8 * scale;
        r.b[1] = 2 * scale;
        r.b[2] = scale;
        r.euler[1] = 30 * scale;
        r.coherence = 0.9;
        r.error = scale > 1 ? -3 : 0;
        std::snprintf(r.targetID, sizeof r.targetID, "%d", row + 1);
        std::snprintf(r.comments, sizeof r.comments, "fit %g", scale);
        return r;
    }
    // Builds one string per row by appending "name=bytes;" for each channel. Raw bytes make the
    // comparison exact for any element type, including values such as NaN that do not equal
    // themselves.
    std::vector<std::string> rows() {
        h_db db = hOpen_DB(ap, target.c_str(), "SUPER", "", DB_OPEN_READONLY);
        EXPECT_NE(db, nullptr) << errors();
        std::vector<std::string> out;
        // The empty result then fails the callers' comparisons or size checks, so a database that
        // cannot be opened is not mistaken for an unchanged one.
        if (!db) return out;
        DB_SYMB line = hFindSymb_DB(db, kGroup, DB_SYMB_LINE);
        h_vv list = hCreat_VV(DB_SYMB_LST_TYPE, 0);
        sListSymb_DB(db, list, DB_SYMB_CHAN);
        for (int32_t c = 0; c < Len_VV(list); ++c) {
            DB_SYMB_LST ch;
            GetE_VV(list, c, &ch);
            int32_t type = sChanType_DB(db, ch.symb);
            h_vv v = hCreat_VV(type, 0);
            sLockSymb_DB(db, ch.symb, DB_LOCK_READONLY, DB_WAIT_NONE);
            EXPECT_EQ(sReadData_DB(db, line, ch.symb, v, nullptr, nullptr), 0) << ch.name;
            std::vector<char> e(static_cast<size_t>(lElementSize_GS(type)));
            for (int32_t r = 0; r < Len_VV(v); ++r) {
                // Channels may differ in length: the result grows to the longest, and a shorter
                // channel adds nothing to the rows it lacks.
                if (out.size() <= static_cast<size_t>(r)) out.resize(static_cast<size_t>(r) + 1);
                GetE_VV(v, r, e.data());
                out[static_cast<size_t>(r)] +=
                    std::string(ch.name) + "=" + std::string(e.begin(), e.end()) + ";";
            }
            Destr_VV(v);
        }
        Destr_VV(list);
        Destr_DB(db);
        return out;
    }
    std::string target;
    DB_SYMB table[ODX_FIT_CHAN_TABLE];
};

TEST_P(TargetFaultTest, AFailedUpdateLeavesTheTargetDatabaseAtItsLastCommit) {
    const Mode& m = GetParam();
    const std::string old = bytes_of(target);
    const std::vector<std::string> before = rows();
    ASSERT_EQ(before.size(), 3u);
    STRUCT_FITRECORD refit = record(1, 2.0);
    {
        put_bytes(target, old);
        // Opened before arming, here and in the loop, so that only the update is counted and the
        // n-th operation means the same in both.
        h_db db = open_target();
        Faults::arm(m.kind, 0);
        // A fresh copy for each call, since the function takes a non-const pointer and could alter
        // the record.
        STRUCT_FITRECORD r = refit;
        ASSERT_EQ(sUpdateFitVDBODX(ap, kGroup, "", db, 21, table, &r, 1, 0, 1, 1), 0) << errors();
        // Read before Destr_DB(), so operations done while closing do not extend the range of n.
        const int64_t count = Faults::count(m.kind);
        Destr_DB(db);
        const std::vector<std::string> after = rows();
        // If the update left row 1 as it was, the checks below could not tell old from new.
        ASSERT_NE(after[1], before[1]);
        ASSERT_GT(count, 0) << m.name;
        for (int64_t n = 1; n <= count; ++n) {
            put_bytes(target, old);
            // Errors left from an earlier n would otherwise satisfy the check that this failure
            // registered one.
            sClearErrTo_AP(ap, 0);
            db = open_target();
            r = refit;
            Faults::arm(m.kind, n, m.sticky);
            int16_t status = sUpdateFitVDBODX(ap, kGroup, "", db, 21, table, &r, 1, 0, 1, 1);
            Destr_DB(db);  // a disk that has gone stays gone while the handle closes
            Faults::disarm();
            SCOPED_TRACE(std::string(m.name) + ", n = " + std::to_string(n) + ", status " +
                         std::to_string(status) + "\n" + errors());
            // Every n up to the count must be reached; otherwise the run was no different from one
            // without a fault.
            EXPECT_TRUE(Faults::fired());
            if (status != 0) {
                EXPECT_GT(sNumErrors_AP(ap), 0) << "a failure is registered";
            }
            EXPECT_EQ(vexo::test::integrity(target), "ok");
            const std::vector<std::string> now = rows();
            // ASSERT rather than EXPECT, because the lines below index the rows.
            ASSERT_EQ(now.size(), 3u);
            EXPECT_EQ(now[0], before[0]);
            EXPECT_EQ(now[2], before[2]);
            if (status == 0) {
                EXPECT_EQ(now[1], after[1]);
            } else {
                // A failure may be reported although the commit had already taken effect, so
                // either state is accepted. What is ruled out is a row with some channels old and
                // others new.
                EXPECT_TRUE(now[1] == before[1] || now[1] == after[1])
                    << "row 1 is whole, old or new";
            }
        }
    }
}

// Prioritisation reorders every channel of the group line: under each fault the line is sorted
// whole (every row moved together) or left as it was, and a failure is said.
TEST_P(TargetFaultTest, AFailedPrioritizationLeavesTheLineWholeOrUnsorted) {
    const Mode& m = GetParam();
    const std::string old = bytes_of(target);
    const std::vector<std::string> before = rows();
    // The rows carry the IDs 1, 2 and 3, and the sort with order 1 is expected to give 3, 2, 1,
    // the exact reverse. Each string holds a whole row, so a channel that moved without the others
    // matches neither order.
    const std::vector<std::string> reversed(before.rbegin(), before.rend());
    const char* keys[] = {"Target_ID"};
    const int16_t orders[] = {1};
    // Opens and closes the database itself. As arm() comes before it, the faults here also strike
    // while opening and closing, unlike in the update test.
    auto sort = [&] {
        h_db db = open(target);
        const int16_t status = sPrioritizeTargets_DB(ap, db, 0, kGroup, 1, keys, orders, 0);
        Destr_DB(db);
        return status;
    };
    Faults::arm(m.kind, 0);
    ASSERT_EQ(sort(), 0) << errors();
    const int64_t count = Faults::count(m.kind);
    // Confirms the expected order without faults before the loop relies on it.
    ASSERT_EQ(rows(), reversed);
    for (int64_t n = 1; n <= count; ++n) {
        put_bytes(target, old);
        sClearErrTo_AP(ap, 0);
        Faults::arm(m.kind, n, m.sticky);
        const int16_t status = sort();
        Faults::disarm();
        SCOPED_TRACE(std::string(m.name) + ", n = " + std::to_string(n) + ", status " +
                     std::to_string(status) + "\n" + errors());
        if (status != 0) {
            EXPECT_GT(sNumErrors_AP(ap), 0) << "a failure is registered";
        }
        EXPECT_EQ(vexo::test::integrity(target), "ok");
        const std::vector<std::string> now = rows();
        if (status == 0) {
            EXPECT_EQ(now, reversed);
        } else {
            // As with the update, a reported failure may come after the commit, so the sorted line
            // is accepted too; a partly sorted one is not.
            EXPECT_TRUE(now == before || now == reversed) << "the line is whole, old or sorted";
        }
    }
}

// GoogleTest allows only letters, digits and underscores in a parameter's name, so "the n-th
// write" becomes "the_n_th_write". The results must stay distinct across kModes.
std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}
INSTANTIATE_TEST_SUITE_P(Each, FaultTest, ::testing::ValuesIn(kModes), mode_name);
// A suite needs its own instantiation even though its fixture derives from FaultTest; the base
// suite's test is not repeated here.
INSTANTIATE_TEST_SUITE_P(Each, TargetFaultTest, ::testing::ValuesIn(kModes), mode_name);

// When SQLite undoes a whole transaction by itself (here a full disk while a large series spills
// out of a small page cache), later changes on the handle would each commit on their own: part of
// the work would be kept. The handle refuses them until the caller discards.
TEST_F(FaultTest, WorkAfterATransactionSQLiteUndidIsNeverCommitted) {
    // This test never calls GetParam(), so it can use the parameterized fixture through TEST_F and
    // runs once.
    const std::string file = path("spill.vdb");
    ASSERT_EQ(sCreat_DB(ap, file.c_str(), 10, 10, 30, 2, 1, "SUPER", "", 4096, 0), 0);
    h_db db = open(file);
    DB_SYMB line = hFindSymb_DB(db, "L0", DB_SYMB_LINE);
    // Creates a channel, locks it and writes n values of 1.5; returns 0 on success, 1 if the
    // channel cannot be created or locked, else the status of the write.
    auto write = [&](const char* name, int32_t n) {
        DB_SYMB c = hNewSymb_DB(db, name, DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
        if (c == NULLSYMB || sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_NONE)) return 1;
        h_vv v = vector(GS_DOUBLE, n);
        Fill_VV(v, 1.5);
        return static_cast<int>(sWriteData_DB(db, line, c, v, 0, 1));
    };
    // Succeeds but is not committed, so it belongs to the transaction that the next write brings
    // down.
    ASSERT_EQ(write("First", 10), 0);
    Faults::arm(Fault::Write, 1, true, /*disk_full=*/true);
    // 1 << 19 doubles of 8 bytes are 4,194,304 bytes. SQLite has to write pages out before the
    // commit, and each such write meets the full disk.
    EXPECT_NE(write("Big", 1 << 19), 0) << "4 MB do not fit the 1 MB cache and cannot be written";
    // From here the disk works again, so the refusals below come from the handle and not from the
    // injected fault.
    Faults::disarm();
    ASSERT_TRUE(Faults::fired());
    sClearErrTo_AP(ap, 0);
    EXPECT_NE(write("Later", 10), 0) << "a change after the undone transaction is refused";
    EXPECT_NE(errors().find("an earlier failure undid the changes since the last commit"),
              std::string::npos)
        << errors();
    EXPECT_NE(sCommit_DB(db), 0) << "committing reports the loss";
    Destr_DB(db);
    // Reopened to see what is really in the file. "First" must be missing as well, although its
    // own write succeeded, because it was undone along with "Big".
    db = open(file);
    for (const char* name : {"First", "Big", "Later"})
        EXPECT_EQ(hFindSymb_DB(db, name, DB_SYMB_CHAN), NULLSYMB) << name;
    Destr_DB(db);
    EXPECT_EQ(vexo::test::integrity(file), "ok");
}
