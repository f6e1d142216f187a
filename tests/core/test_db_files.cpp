// Database files on disk: what readers leave beside a file (nothing), rows and access records a
// crafted file may hold, and the temporary files that killed processes leave behind.
#include "db_fixture.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Runs SQL on the file directly, as a tool outside this system would.
void raw_sql(const std::string& file, const std::string& sql) {
    sqlite3* s = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &s), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(s, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(s);
}

std::string journal_mode(const std::string& file) {
    sqlite3* s = nullptr;
    sqlite3_open_v2(file.c_str(), &s, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string mode;
    if (sqlite3_prepare_v2(s, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(s);
    return mode;
}

// This host's name as temporary files carry it (test hosts have plain names).
std::string host() {
    char buf[256] = "";
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// The id of a process that has ended.
pid_t ended_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

class DbFileTest : public DbTest {
protected:
    // t.vdb with channel EM (width 3) holding one row on L0, committed and closed.
    void make() {
        h_db db = fresh();
        DB_SYMB em = hNewSymbEx_DB(db, "EM", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE, 3, -1);
        ASSERT_EQ(sLockSymb_DB(db, em, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
        ASSERT_EQ(
            sWriteData_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE), em, doubles({1, 2, 3}), 0, 1),
            0);
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
    }
    std::vector<double> read_em(h_db db) {
        DB_SYMB em = hFindSymb_DB(db, "EM", DB_SYMB_CHAN);
        h_vv v = doubles({});
        EXPECT_EQ(sLockSymb_DB(db, em, DB_LOCK_READONLY, DB_WAIT_NONE), 0) << errors();
        EXPECT_EQ(sReadData_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE), em, v, nullptr, nullptr),
                  0)
            << errors();
        return values(v);
    }
};

// A reader leaves nothing beside the database when it closes it (readers who may not write the
// file make nothing even while it is open: the end-to-end tests run them as another user).
TEST_F(DbFileTest, ReadingLeavesNoFileBesideTheDatabase) {
    make();
    const auto before = files_in(dir);
    h_db db = hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    ASSERT_NE(db, nullptr) << errors();
    EXPECT_EQ(read_em(db), (std::vector<double>{1, 2, 3}));
    Destr_DB(db);
    EXPECT_EQ(files_in(dir), before);
    EXPECT_EQ(journal_mode(path("t.vdb")), "wal");
}

// A crafted or damaged file: rows this system never writes and access records it never makes are
// refused at open with what is wrong (a channel of width 1e8 used to vanish from listings and
// exports, and a record asking for 1e7 iterations made every open slow).
TEST_F(DbFileTest, CraftedRowsAndAccessRecordsAreRefusedAtOpen) {
    struct Case {
        const char* sql;
        const char* message;
    };
    for (const Case& c : {
             Case{"UPDATE symb SET width = 100000000 WHERE name = 'EM'",
                  "channel \"EM\" has an array width of 100000000; a channel holds 1 to 65536"},
             Case{"UPDATE symb SET width = 0 WHERE name = 'EM'",
                  "channel \"EM\" has an array width of 0"},
             Case{"UPDATE symb SET kind = 7 WHERE name = 'EM'",
                  "\"EM\" is of kind 7, neither a line (1) nor a channel (2)"},
             Case{"UPDATE symb SET etype = 99 WHERE name = 'EM'",
                  "channel \"EM\" has the element type 99"},
             Case{"UPDATE meta SET value = 'pbkdf2-sha256$10000000$0011223344556677$00' WHERE key "
                  "= 'access'",
                  "its password hash asks for 10000000 iterations; at most 1000000 are accepted"},
             Case{"UPDATE meta SET value = 'md5$1$2' WHERE key = 'access'",
                  "not a pbkdf2-sha256 password record"},
             Case{"UPDATE meta SET value = 'pbkdf2-sha256$20000$zz$00' WHERE key = 'access'",
                  "its salt or hash is not hexadecimal"},
         }) {
        std::filesystem::remove(path("t.vdb"));
        make();
        raw_sql(path("t.vdb"), c.sql);
        sClearErrTo_AP(ap, 0);
        for (int16_t mode : {DB_OPEN_READONLY, DB_OPEN_READWRITE}) {
            h_db db = hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", mode);
            EXPECT_EQ(db, nullptr) << c.sql;
            Destr_DB(db);
            EXPECT_EQ(last_error(), 20104) << c.sql;
            EXPECT_NE(errors().find(c.message), std::string::npos) << c.sql << "\n" << errors();
        }
    }
}

// Temporary files of killed processes on this host are removed by the next creation beside them;
// those of running processes, of other hosts and other files stay.
TEST_F(DbFileTest, LeftoversOfKilledProcessesAreRemoved) {
    const std::string dead = std::to_string(ended_pid()), alive = std::to_string(getppid());
    const std::set<std::string> stale = {
        "t.vdb.new-" + host() + "-" + dead + "-0",
        "t.vdb.new-" + host() + "-" + dead + "-0-journal",
        "t.vdb.new-" + host() + "-" + dead + "-3-wal",
        "t.vdb.new-" + host() + "-" + dead + "-4.new-" + host() + "-" + dead + "-5"};
    const std::set<std::string> kept = {"t.vdb.new-" + host() + "-" + alive + "-0",
                                        "t.vdb.new-otherhost-" + dead + "-0", "t.vdb.new-notes.txt",
                                        "t.vdb.new-" + host() + "-" + dead + "-0x",
                                        "u.vdb.new-" + host() + "-" + dead + "-0"};
    for (const auto& set : {stale, kept})
        for (const std::string& f : set) std::ofstream(path(f)) << "x";
    make();
    std::set<std::string> want = kept;
    want.insert("t.vdb");
    EXPECT_EQ(files_in(dir), want);
}

// The log of a database deleted by hand, left beside its name, belongs to no file: a new database
// of that name starts empty instead of taking the old commits for its own.
TEST_F(DbFileTest, ANewDatabaseIgnoresTheLogOfADeletedOne) {
    make();
    h_db db = hOpen_DB(ap, path("t.vdb").c_str(), "SUPER", "", DB_OPEN_READWRITE);
    ASSERT_NE(db, nullptr) << errors();
    ASSERT_NE(hNewSymb_DB(db, "L1", DB_SYMB_LINE, DB_NEW_FAIL, DB_LINE_NORMAL), NULLSYMB);
    ASSERT_EQ(sCommit_DB(db), 0);
    ASSERT_TRUE(fs::file_size(path("t.vdb-wal")) > 0);
    fs::copy_file(path("t.vdb-wal"), path("old-wal"));
    Destr_DB(db);
    fs::remove(path("t.vdb"));
    fs::rename(path("old-wal"), path("t.vdb-wal"));

    db = fresh();
    ASSERT_NE(db, nullptr) << errors();
    EXPECT_EQ(hFindSymb_DB(db, "EM", DB_SYMB_CHAN), NULLSYMB);
    EXPECT_EQ(hFindSymb_DB(db, "L1", DB_SYMB_LINE), NULLSYMB);
    EXPECT_NE(hNewSymb_DB(db, "L1", DB_SYMB_LINE, DB_NEW_FAIL, DB_LINE_NORMAL), NULLSYMB)
        << errors();
    EXPECT_EQ(sCommit_DB(db), 0) << errors();
    Destr_DB(db);
}

TEST_F(DbFileTest, CreatingInAMissingFolderSaysSo) {
    EXPECT_EQ(sCreat_DB(ap, path("no/such/t.vdb").c_str(), 10, 10, 30, 2, 0, "SUPER", "", 0, 0), 1);
    EXPECT_EQ(last_error(), 22003);
    EXPECT_NE(errors().find("its folder " + path("no/such") + " does not exist"), std::string::npos)
        << errors();
}
