// A batch whose database writes fail part way (a disk that fills or goes away, a failed sync,
// memory that runs out): the run ends with the failure said, both databases open whole, and the
// targets they hold are the first ones of the list, each with its subset lines.
#include "tests/batch/batch_fixture.h"
#include "tests/faults/fault_vfs.h"

using vexo::test::Fault;
using vexo::test::Faults;

namespace {

// Before main, so that no connection is open yet.
const bool installed = (Faults::install(), true);

class BatchFaults : public BatchTest {
protected:
    void TearDown() override {
        Faults::disarm();
        BatchTest::TearDown();
    }
    // A binned EM61 site of six targets and its target database, every target written and
    // committed in turn (COMMITINTERVAL 0); the fault is armed before the batch starts. On one
    // thread, so that the n-th write, sync or allocation is the same one in every run.
    int32_t RunWith(Fault kind, int64_t n, bool sticky) {
        Restart();
        vexo::sim::Config sim = Config("em61", 0, 0, 21, 42);
        std::vector<vexo::sim::Target> targets(6);
        for (size_t i = 0; i < targets.size(); ++i) targets[i].x = 5, targets[i].y = 4 + 7.0 * i;
        Simulate(sim, targets);
        Configure("em61", {"COMMITINTERVAL=0", "THREADS=1"});
        EXPECT_EQ(sODXBinSite_DB(vxx, site.c_str(), Double("WINDOWSIZE"), Double("ANOMALYWINDOW")),
                  0);
        siteDb.reset(Open(site, DB_OPEN_READONLY));
        vexo::fit::TargetListPlan plan;
        plan.target_file = target;
        plan.sensor_type = 1;
        vexo::fit::import_targets(ap, Picks(0.1, 0.1), siteDb.get(), plan);
        Faults::arm(kind, n, sticky);
        const int32_t rc = RunOnList();
        Faults::disarm();
        return rc;
    }
    // What must hold after any run: whole files, the fitted targets a prefix of the list, each
    // with its subset lines. Empty when it holds.
    std::string Check(int32_t rc) {
        const std::string subsetFile = path("site_targets_Targets.vdb");
        // A run that fails before it made the subset database has stored no target.
        for (const std::string& f : {target, subsetFile})
            if (std::filesystem::exists(f))
                if (std::string ok = vexo::test::integrity(f); ok != "ok") return f + " is damaged: " + ok;
        if (rc != 0 && sNumErrors_AP(ap) == 0) return "the run failed without saying why";
        auto rows = Rows();
        SiteData subset;
        if (std::filesystem::exists(subsetFile)) subset = Load(subsetFile);
        bool gap = false;
        for (size_t i = 0; i < rows["Status"].size(); ++i) {
            const bool fitted = rows["Status"][i] == "fitted";
            if (fitted && gap) return "target " + rows["Target_ID"][i] + " is stored after a gap";
            if (fitted && !subset.count("D" + rows["Target_ID"][i]))
                return "target " + rows["Target_ID"][i] + " has no subset lines";
            gap = gap || !fitted;
        }
        if (rc == 0 && gap) return "the run succeeded but not every target is stored";
        return "";
    }
};

TEST_F(BatchFaults, AFailedWriteEndsTheRunWithTheTargetsBeforeItStored) {
    ASSERT_TRUE(installed);
    struct Mode {
        Fault kind;
        bool sticky;
        const char* name;
    };
    const Mode modes[] = {{Fault::Write, true, "every write from the n-th"},
                          {Fault::Write, false, "the n-th write"},
                          {Fault::Sync, true, "every sync from the n-th"},
                          {Fault::Alloc, false, "the n-th allocation"}};
    for (const Mode& m : modes) {
        ASSERT_EQ(RunWith(m.kind, 0, false), 0) << errors();
        const int64_t count = Faults::count(m.kind);
        ASSERT_GT(count, 0) << m.name;
        // Early, in the middle and at the end of the run.
        for (int64_t n : {count / 10 + 1, count / 2, count - count / 10}) {
            SCOPED_TRACE(std::string(m.name) + ", n = " + std::to_string(n));
            const int32_t rc = RunWith(m.kind, n, m.sticky);
            EXPECT_EQ(Check(rc), "") << errors();
        }
    }
}

}  // namespace
