// Fixture of the batch-fitting tests: a simulated site, the kind's example configuration written
// into the workspace as analysis instance 1, picks displaced from the truth, the target database
// made of them, and a batch entry point run on the target list as a script would run it.
#pragma once

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "frame/vxx_batch.h"
#include "host/sys.h"
#include "ordilexutil/odxbinsite.h"
#include "tests/binning/site_fixture.h"
#include "vexo/lib/fit_job.h"

// The sensor types of the batch tests, each as the simulator makes it and a configuration reads it.
struct BatchSensorCase {
    const char* name;
    const char* sim;                             // sensor kind of the simulator
    const char* config;                          // data/fit/KIND.ini
    std::map<std::string, std::string> options;  // of the simulated sensor
    std::vector<std::string> overrides;          // of the configuration
    bool attitude, array;
    double position, depth;  // tolerances, m
};

inline const BatchSensorCase kBatchSensorCases[] = {
    {"mag", "mag", "mag", {}, {}, false, false, 0.08, 0.10},
    {"em61", "em61", "em61", {}, {}, false, false, 0.03, 0.03},
    {"em61mk2_mode4", "em61mk2", "em61mk2", {{"coilsize", "1"}}, {}, true, false, 0.03, 0.03},
    {"em61mk2_modeD",
     "em61mk2",
     "em61mk2",
     {{"coilsize", "1"}, {"mode", "D"}},
     {"SENSORTYPE=2", "SENCHAN0=Upper3", "SENCHAN1=Lower1", "SENCHAN2=Lower2", "SENCHAN3=Lower3",
      "SENCHAN4=", "FITFLAG=9"},
     true,
     false,
     0.03,
     0.03},
    {"em63", "em63", "em63", {}, {"SEARCHRADIUS=2.5"}, false, false, 0.03, 0.05},
    {"em61array", "em61array", "em61array", {}, {}, true, true, 0.03, 0.03},
};
inline void PrintTo(const BatchSensorCase& c, std::ostream* os) { *os << c.name; }

class BatchTest : public SiteTest {
protected:
    // Writes data/fit/KIND.ini and the overrides ("KEY=VALUE") into the workspace as instance 1,
    // with the site and target databases, and takes instance 1.
    void Configure(const std::string& kind, const std::vector<std::string>& overrides = {}) {
        char data[1040] = "";
        sGetDir_SYS(SYS_DIR_DATA, data, sizeof data);
        vexo::fit::AnalysisConfig c =
            vexo::fit::read_config_file(std::string(data) + "fit/" + kind + ".ini");
        for (const std::string& o : overrides) vexo::fit::apply_override(c, o);
        vexo::fit::write_config(ini, c, 1);
        for (const char* k : {"VDB", "VDB1"}) sSetString_INI(ini, "ORDILEX", k, site.c_str());
        for (const char* k : {"TARGETVDB", "TARGETVDB1"})
            sSetString_INI(ini, "ORDILEX", k, target.c_str());
        sSetString_INI(ini, "ORDILEX", "DIRECTORY", path("plys").c_str());
        TakeInstance();
    }
    void TakeInstance() {
        sSetLong_INI(ini, "ORDILEX", "NUMORDILEXINSTANCES", 1);
        sSetLong_INI(ini, "ORDILEX", "CURRINSTANCE", 1);
        sSetLong_INI(ini, "ORDILEX", "INSTANCE1", 1);
    }
    long Long(const char* key, long missing = -99) {
        int32_t v = 0;
        return sGetLong_INI(ini, "ORDILEX", key, &v) == 0 ? v : missing;
    }
    double Double(const char* key) {
        double v = GS_R8DM;
        sGetDouble_INI(ini, "ORDILEX", key, &v);
        return v;
    }

    // A simulated site (written to site.vdb) and its truth.
    void Simulate(const vexo::sim::Config& c, std::vector<vexo::sim::Target> targets = {}) {
        vexo::sim::Site s = vexo::sim::Simulate(c, std::move(targets));
        truth = s.targets;
        site = path("site.vdb");
        std::string error;
        ASSERT_EQ(vexo::sim::WriteSiteDatabase(s, site, error), 0) << error;
    }
    // Real survey habits on every survey line: the first reading repeated `stationary` times
    // before the line starts moving (a cart standing still), and the readings from `gapFrom` on
    // for `gapLength` rows left out (a gap in the record).
    void AddStationaryReadingsAndGap(int32_t stationary, int32_t gapFrom, int32_t gapLength) {
        EditLines(stationary, [&](size_t row, double, double) {
            return row < size_t(gapFrom) || row >= size_t(gapFrom + gapLength);
        });
    }
    // Leaves out every reading in the rectangle x0..x1, y0..y1 (a hole in the survey).
    void RemoveReadings(double x0, double x1, double y0, double y1) {
        EditLines(0, [&](size_t, double x, double y) {
            return !(x >= x0 && x <= x1 && y >= y0 && y <= y1);
        });
    }
    // Rewrites every survey line keeping the rows `keep` accepts (row, x, y), after `stationary`
    // copies of its first row.
    template <class Keep>
    void EditLines(int32_t stationary, Keep keep) {
        h_db db = Open(site);
        const DB_SYMB xc = hFindSymb_DB(db, "X", DB_SYMB_CHAN),
                      yc = hFindSymb_DB(db, "Y", DB_SYMB_CHAN);
        for (DB_SYMB line : Symbols(db, DB_SYMB_LINE)) {
            const std::vector<double> x = Series(db, line, xc).v, y = Series(db, line, yc).v;
            for (DB_SYMB chan : Symbols(db, DB_SYMB_CHAN)) {
                SeriesData s = Series(db, line, chan);
                const size_t w = static_cast<size_t>(s.width), rows = s.rows();
                if (rows != x.size() || rows == 0) continue;
                std::vector<double> v;
                for (int32_t k = 0; k < stationary; ++k)
                    v.insert(v.end(), s.v.begin(), s.v.begin() + long(w));
                for (size_t r = 0; r < rows; ++r)
                    if (keep(r, x[r], y[r]))
                        v.insert(v.end(), s.v.begin() + long(r * w),
                                 s.v.begin() + long((r + 1) * w));
                Write(db, line, chan, v);
            }
        }
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
    }
    // One pick per true target, displaced by (dx, dy), numbered 1, 2, ... in truth order.
    vexo::fit::PickList Picks(double dx, double dy) const {
        vexo::fit::PickList list;
        for (size_t i = 0; i < truth.size(); ++i) {
            vexo::fit::Pick p;
            p.number = static_cast<int32_t>(i + 1);
            p.id = std::to_string(p.number);
            p.x = truth[i].x + dx;
            p.y = truth[i].y + dy;
            list.picks.push_back(p);
        }
        return list;
    }

    // Bins the site for the workspace's window sizes, makes the target database of the picks and
    // runs the single-sensor (or the array) entry point on its target list. Returns its result.
    int32_t Run(const vexo::fit::PickList& picks, bool array = false) {
        double s = Double("WINDOWSIZE"), a = Double("ANOMALYWINDOW");
        char em63[64] = "";
        if (Long("SENSORTYPE") == 3) sGetString_INI(ini, "ORDILEX", "SENCHAN10", em63, sizeof em63);
        sSetString_INI(ini, "ORDILEX", "_SENCHAN", em63);
        EXPECT_EQ(sODXBinSite_DB(vxx, site.c_str(), s, a), 0) << errors();
        siteDb.reset(Open(site, DB_OPEN_READONLY));
        vexo::fit::TargetListPlan plan;
        plan.target_file = target;
        plan.sensor_type = static_cast<int32_t>(Long("SENSORTYPE"));
        vexo::fit::import_targets(ap, picks, siteDb.get(), plan);
        return RunOnList(array);
    }
    // The entry point on the target list as the target database holds it now.
    int32_t RunOnList(bool array = false) {
        h_db t = Open(target, DB_OPEN_READONLY);
        DB_SYMB line = hFindSymb_DB(t, "Targets", DB_SYMB_LINE);
        auto read = [&](const char* name, int32_t type) {
            h_vv v = Temp(type);
            DB_SYMB c = hFindSymb_DB(t, name, DB_SYMB_CHAN);
            sLockSymb_DB(t, c, DB_LOCK_READONLY, DB_WAIT_NONE);
            sReadData_DB(t, line, c, v, nullptr, nullptr);
            sUnLockSymb_DB(t, c);
            return v;
        };
        h_vv x = read("X", GS_DOUBLE), y = read("Y", GS_DOUBLE);
        h_vv mask = read("Mask", GS_SHORT), id = read("Target_ID", -64);
        Destr_DB(t);
        if (!siteDb) siteDb.reset(Open(site, DB_OPEN_READONLY));
        int32_t hs = Resource(siteDb.get(), VXX_RES_DB), hm = Resource(mask, VXX_RES_VV);
        int32_t hi = Resource(id, VXX_RES_VV), hx = Resource(x, VXX_RES_VV),
                hy = Resource(y, VXX_RES_VV);
        const int32_t rc = array ? iLaunchEM61ArrayBatch_DB_ODX(vxx, &hs, &hm, &hi, &hx, &hy)
                                 : iLaunchAddReviewBatch_DB_ODX(vxx, &hs, &hm, &hi, &hx, &hy);
        for (int32_t h : {hs, hm, hi, hx, hy}) sForgetResource_VXX(vxx, h);  // the test owns them
        return rc;
    }
    int32_t Resource(void* object, int32_t kind) {
        records.push_back(std::make_unique<VXX_RESOURCE_HEAD>(VXX_RESOURCE_HEAD{object}));
        return AddResource_VXX(vxx, records.back().get(), kind, nullptr, 0);
    }

    // The target database's rows as its dig list shows them: column name -> texts, in row order.
    std::map<std::string, std::vector<std::string>> Rows() {
        vexo::fit::TargetListPlan names;
        names.target_file = target;
        vexo::fit::DigList list = vexo::fit::read_dig_list(ap, names);
        std::map<std::string, std::vector<std::string>> rows;
        for (const auto& r : list.rows)
            for (size_t k = 0; k < r.size(); ++k) rows[list.header[k]].push_back(r[k]);
        return rows;
    }
    static double Number(const std::string& s) { return s == "*" ? GS_R8DM : std::stod(s); }

    void SetUp() override {
        SiteTest::SetUp();
        target = path("targets.vdb");
    }
    void TearDown() override {
        siteDb.reset();
        SiteTest::TearDown();
        temps.clear();
        records.clear();
    }
    // A fresh folder, application and workspace, for the next case of a table.
    void Restart() {
        TearDown();
        SetUp();
    }

    struct DbCloser {
        void operator()(vexo_db_* d) const { Destr_DB(d); }
    };
    std::string site, target;
    std::vector<vexo::sim::Target> truth;
    std::unique_ptr<vexo_db_, DbCloser> siteDb;
    std::vector<std::unique_ptr<VXX_RESOURCE_HEAD>> records;
};
