// The host scripts of binning: odxClosevdbs.vx releases the databases a script holds, so that
// the binning can write the site; odxbinsite.vx bins a simulated site end to end through the vexo
// program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/binning/site_fixture.h"

namespace {

// The record of a database the test hands to the script context as a resource.
struct DbRecord {
    VXX_RESOURCE_HEAD head;
};

TEST_F(SiteTest, TheCloseScriptCommitsAndUnlocksTheScriptsDatabases) {
    const std::string file = MakeSite(Config("mag", 0, 0, 3, 4));
    h_db held = Open(file);
    ASSERT_NE(held, nullptr);
    DbRecord record{{held}};
    ASSERT_GT(AddResource_VXX(vxx, &record, VXX_RES_DB, nullptr, 0), 0);
    // The script's handle has an uncommitted channel and a read-write lock on X.
    ASSERT_NE(hNewSymb_DB(held, "Pending", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE), NULLSYMB);
    const DB_SYMB x = hFindSymb_DB(held, "X", DB_SYMB_CHAN);
    ASSERT_EQ(sLockSymb_DB(held, x, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);

    int32_t result = -1;
    ASSERT_EQ(sRunVX_VXX(vxx, "odxClosevdbs.vx", &result), 0) << errors();
    EXPECT_EQ(result, 0);

    h_db other = Open(file);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(hFindSymb_DB(other, "Pending", DB_SYMB_CHAN), NULLSYMB) << "the change was committed";
    EXPECT_EQ(sLockSymb_DB(other, x, DB_LOCK_READWRITE, DB_WAIT_NONE), 0)
        << "the lock was released";
    Destr_DB(other);
    EXPECT_EQ(lGetLength_DB(held, hFindSymb_DB(held, "L1", DB_SYMB_LINE), x), 41) << "still usable";
    Destr_DB(held);
}

struct RunResult {
    int status;
    std::string output;
};

class BinScript : public SiteTest {
protected:
    RunResult Vexo(const std::string& args) {
        std::string cmd = "cd '" + dir + "' && '" VEXO_BIN "' " + args + " 2>&1";
        RunResult r{-1, {}};
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
        const int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }
};

TEST_F(BinScript, BinsASimulatedSite) {
    RunResult sim = Vexo("simulate --kind em61mk2 --out site.vdb --random 3 --seed 2");
    ASSERT_EQ(sim.status, 0) << sim.output;
    RunResult run = Vexo(
        "run odxbinsite.vx -w ws.txt ODXBINSITE.VDB=site.vdb "
        "ODXBINSITE.WINDOWSIZE=3 ODXBINSITE.ANOMALYWINDOW=0.5");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("binned site.vdb: window size 3, anomaly window 0.5"),
              std::string::npos)
        << run.output;
    RunResult info = Vexo("db info site.vdb");
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("SortedLine_30_5_0_0"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Mask_XY"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Index"), std::string::npos) << info.output;

    // The sizes are kept for the analysis: a second run finds the bins and leaves them.
    RunResult again = Vexo("run odxbinsite.vx -w ws.txt ODXBINSITE.VDB=site.vdb");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("window size 3, anomaly window 0.5"), std::string::npos)
        << again.output;

    RunResult unnamed = Vexo("run odxbinsite.vx -w other.txt");
    EXPECT_EQ(unnamed.status, 1);
    EXPECT_NE(unnamed.output.find("ODXBINSITE.VDB=FILE"), std::string::npos) << unnamed.output;
    RunResult tooSmall = Vexo(
        "run odxbinsite.vx -w ws.txt ODXBINSITE.VDB=site.vdb "
        "ODXBINSITE.WINDOWSIZE=0.3 ODXBINSITE.ANOMALYWINDOW=0");
    EXPECT_EQ(tooSmall.status, 1);
    EXPECT_NE(tooSmall.output.find("Use a window size of at least"), std::string::npos)
        << tooSmall.output;
}

}  // namespace
