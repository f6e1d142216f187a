// What vexo leaves on disk: imports killed with SIGKILL while they write, readers of read-only
// folders and files, which must read and leave nothing behind, and the commits of a program that
// holds a database open twice while another program opens and closes it.
#include "app_fixture.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// A survey of `rows` rows on 100 lines, large enough that an import writes for a while.
std::string big_survey(int rows) {
    std::string s = "Line,X,Y,Mag,EM\n";
    char row[128];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(row, sizeof row, "%d,%.2f,%.2f,%.3f,%.4f\n", i * 100 / rows,
                      2476410 + i * 0.01, 512000 + i * 0.02, 48000 + (i % 97) * 0.25,
                      (i % 13) * 0.1);
        s += row;
    }
    return s;
}

bool any_starts_with(const std::set<std::string>& files, const std::string& prefix) {
    for (const auto& f : files)
        if (f.rfind(prefix, 0) == 0) return true;
    return false;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// A killed `vexo import --replace` left DB.import-PID with its -wal and -shm for good. The
// database it was to replace stays as it was, and the next import removes the leftovers.
TEST_F(AppTest, KilledImportsLeaveTheDatabaseAndTheNextImportRemovesTheirFiles) {
    write("small.csv", "X,Y,Mag\n1,2,3\n");
    ASSERT_EQ(vexo({"import", "small.csv", "--db", "site.vdb"}).status, 0);
    std::string before = read("site.vdb");
    write("big.csv", big_survey(600000));
    int killed_with_leftovers = 0;
    // Killed as soon as the temporary database appears, then once it is being written.
    for (const char* stage : {"", "-journal", "", "-journal"}) {
        pid_t pid =
            start({"import", "big.csv", "--db", "site.vdb", "--line-column", "Line", "--replace"});
        bool seen = false;
        for (int i = 0; i < 200000 && !seen; ++i) {  // polls for up to about a minute
            for (const auto& f : files())
                if (f.rfind("site.vdb.import-", 0) == 0 && (!*stage || ends_with(f, stage)))
                    seen = true;
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(pid, SIGKILL);
        Outcome r = finish(pid);
        if (r.status == 128 + SIGKILL) {
            EXPECT_EQ(read("site.vdb"), before) << "the database the killed import was to replace";
            killed_with_leftovers += any_starts_with(files(), "site.vdb.import-");
        } else {
            EXPECT_EQ(r.status, 0)
                << r;  // it finished before the kill: the new database is complete
            ASSERT_EQ(vexo({"import", "small.csv", "--db", "site.vdb", "--replace"}).status, 0);
            before = read("site.vdb");
        }
    }
    EXPECT_GT(killed_with_leftovers, 0) << "no kill landed while an import was writing";
    Outcome again =
        vexo({"import", "big.csv", "--db", "site.vdb", "--line-column", "Line", "--replace"});
    ASSERT_EQ(again.status, 0) << again;
    EXPECT_EQ(files(), (std::set<std::string>{"small.csv", "big.csv", "site.vdb"}));
    Outcome info = vexo({"db", "info", "site.vdb"});
    EXPECT_TRUE(has(info.out, "lines (100):")) << info;
}

// A program with two handles of one database, and another program opening and closing it
// meanwhile: the first program's commits stay in the database's log, which the other program
// must not take for unused and delete (the second handle's open used to drop the program's locks
// on the file, so that every later commit of the first handle went to a deleted log).
TEST_F(AppTest, CommitsOfAFileOpenTwiceOutliveOtherProgramsClosingIt) {
    write("small.csv", "X,Y,Mag\n1,2,3\n");
    ASSERT_EQ(vexo({"import", "small.csv", "--db", "site.vdb"}).status, 0);
    const std::string file = path("site.vdb");
    h_ap ap = hCreat_AP("test", "0");
    h_db writer = hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READWRITE);
    ASSERT_NE(writer, nullptr);
    const DB_SYMB line = hFindSymb_DB(writer, "L0", DB_SYMB_LINE);
    const DB_SYMB mag = hFindSymb_DB(writer, "Mag", DB_SYMB_CHAN);
    auto commit = [&](double value) {
        h_vv v = hCreat_VV(GS_DOUBLE, 1);
        SetDE_VV(v, 0, value);
        EXPECT_EQ(sLockSymb_DB(writer, mag, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
        EXPECT_EQ(sWriteData_DB(writer, line, mag, v, 0, 1), 0);
        sUnLockSymb_DB(writer, mag);
        EXPECT_EQ(sCommit_DB(writer), 0);
        Destr_VV(v);
    };
    commit(7);
    h_db reader = hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READONLY);
    ASSERT_NE(reader, nullptr);
    for (double value : {8.0, 9.0}) {
        const Outcome other = vexo({"export", "site.vdb", "--line", "L0", "--channels", "Mag"});
        ASSERT_EQ(other.status, 0) << other;
        EXPECT_TRUE(std::filesystem::exists(file + "-wal")) << "the log of the open handles went";
        commit(value);
        const Outcome seen = vexo({"export", "site.vdb", "--line", "L0", "--channels", "Mag"});
        char expected[32];
        std::snprintf(expected, sizeof expected, "\n%g", value);
        EXPECT_TRUE(has(seen.out, expected)) << "the commit of " << value << " is lost: " << seen;
    }
    Destr_DB(reader);
    Destr_DB(writer);
    DestrEx_AP(ap);
}

// Databases in read-only folders and read-only files are read, and a reader leaves no file beside
// the database. As root, permissions do not bite: the readers then run as the user "nobody" when
// that user may run the program, else that part is skipped with a message.
TEST_F(AppTest, ReadOnlyFoldersAndFilesAreReadAndReadersLeaveNothing) {
    write("s.csv", "Line,X,Y,Mag\n1,10.25,20.5,48000\n2,11.25,21.5,48001\n");
    ASSERT_EQ(vexo({"import", "s.csv", "--db", "s.vdb", "--line-column", "Line"}).status, 0);
    const std::string bytes = read("s.vdb");
    int reader = -1;  // run as this process's user
    bool permissions_bite = geteuid() != 0;
    if (!permissions_bite) {
        struct stat st {};
        bool others_may_run = ::stat(VEXO_BIN, &st) == 0 && (st.st_mode & S_IXOTH);
        if (others_may_run && vexo({"--help"}, 65534).status == 0) {
            reader = 65534;
            permissions_bite = true;
        }
    }
    const std::vector<std::vector<std::string>> reads = {{"db", "info", "s.vdb"},
                                                         {"db", "dump", "s.vdb", "--line", "L2"},
                                                         {"export", "s.vdb", "--lines", "L1"}};
    // Folder open to all, file writable by its owner only: the other user may only read.
    ::chmod(path("s.vdb").c_str(), 0644);
    chmod_all(0777);
    const auto before = files();
    for (const auto& args : reads) {
        Outcome r = vexo(args, reader);
        EXPECT_EQ(r.status, 0) << args[0] << "\n" << r;
        EXPECT_EQ(files(), before) << args[0] << " left a file";
    }
    // A read-only file in a read-only folder.
    ::chmod(path("s.vdb").c_str(), 0444);
    chmod_all(0555);
    for (const auto& args : reads) {
        Outcome r = vexo(args, reader);
        EXPECT_EQ(r.status, 0) << args[0] << "\n" << r;
        EXPECT_NE(r.out, "") << args[0];
    }
    Outcome dump = vexo({"db", "dump", "s.vdb", "--line", "L2"}, reader);
    EXPECT_TRUE(has(dump.out, "2,11.25,21.5,48001")) << dump;
    EXPECT_EQ(files(), before);
    chmod_all(0755);
    EXPECT_EQ(read("s.vdb"), bytes);
    if (!permissions_bite)
        GTEST_SKIP() << "running as root and the user nobody may not run " VEXO_BIN
                        ": only the part without permissions was tested";
}
