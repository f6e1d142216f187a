// Fixture of the binning and extraction tests: simulated site databases in a temporary folder, a
// script context over a memory workspace, whole-series reads and writes, and a digest of a whole
// database to show that a run changed nothing.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/db.h"
#include "host/ini.h"
#include "host/vv.h"
#include "host/vxx.h"
#include "ordilexutil/odxsettings.h"
#include "tests/core/db_fixture.h"
#include "tools/simulate/simulate.h"
#include "vexo/core/application.h"
#include "vexo/script/engine.h"

// One channel of one line as doubles (array channels row after row) and its width.
struct SeriesData {
    std::vector<double> v;
    int32_t width = 1;
    size_t rows() const { return width ? v.size() / static_cast<size_t>(width) : 0; }
};
// The lines of a database by name, each with its channels by name.
using LineSeries = std::map<std::string, SeriesData>;
using SiteData = std::map<std::string, LineSeries>;

class SiteTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        vexo::script::install();  // odxClosevdbs.vx runs through the script engine
        ini = hCreatMemory_INI();
        vxx = hCreat_VXX(ap, ini, 0);
        vexo::app_of(ap)->quiet_progress = true;
        ODXSetDBAccess("SUPER", "");
    }
    void TearDown() override {
        Destr_VXX(vxx);
        Destr_INI(ini);
        DbTest::TearDown();
    }

public:
    // A small simulated site of `kind`: `lines` lines of `length` m, 0.5 m apart, a sample every
    // 0.1 m, starting at (x0, y0), with three random targets.
    static vexo::sim::Config Config(const std::string& kind, double x0 = 0, double y0 = 0,
                                    int lines = 11, double length = 20) {
        vexo::sim::Config c;
        c.kind = kind;
        c.seed = 7;
        c.x0 = x0;
        c.y0 = y0;
        c.lines = lines;
        c.lineLength = length;
        c.lineSpacing = 0.5;
        c.sampleInterval = 0.1;
        c.randomTargets = 3;
        c.margin = 1;
        c.minSeparation = 2;
        c.jitter = 0.01;
        return c;
    }
    std::string MakeSite(const vexo::sim::Config& c, const std::string& name = "site.vdb") {
        std::string file = path(name), error;
        vexo::sim::Site site = vexo::sim::Simulate(c, {});
        EXPECT_EQ(vexo::sim::WriteSiteDatabase(site, file, error), 0) << error;
        return file;
    }

    h_db Open(const std::string& file, int16_t mode = DB_OPEN_READWRITE) {
        return hOpen_DB(ap, file.c_str(), "SUPER", "", mode);
    }
    h_vv Temp(int32_t type, int32_t len = 0) {
        h_vv vv = hCreat_VV(type, len);
        temps.push_back(vv);
        return vv;
    }
    static std::string Name(h_db db, DB_SYMB symb) {
        char name[64] = "";
        sGetSymbName_DB(db, symb, name, sizeof name);
        return name;
    }
    static std::vector<DB_SYMB> Symbols(h_db db, int16_t kind) {
        h_vv list = hCreat_VV(DB_SYMB_LST_TYPE, 0);
        sListSymb_DB(db, list, kind);
        std::vector<DB_SYMB> out;
        for (int32_t i = 0; i < Len_VV(list); ++i) {
            DB_SYMB_LST r;
            GetE_VV(list, i, &r);
            out.push_back(r.symb);
        }
        Destr_VV(list);
        return out;
    }
    // Whole series of `chan` on `line` as doubles.
    SeriesData Series(h_db db, DB_SYMB line, DB_SYMB chan) {
        SeriesData s;
        sGetInfoSymb_DB(db, chan, DB_INFO_ARRAY_WIDTH, GS_LONG, &s.width);
        h_vv vv = hCreat_VV(GS_DOUBLE, 0);
        const bool locked = sGetLock_DB(db, chan) >= 0;
        if (!locked) {
            EXPECT_EQ(sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_NONE), 0);
        }
        EXPECT_EQ(sReadData_DB(db, line, chan, vv, nullptr, nullptr), 0);
        if (!locked) sUnLockSymb_DB(db, chan);
        s.v = values(vv);
        Destr_VV(vv);
        return s;
    }
    // Replaces the series of `chan` on `line` (fiducial start 0, increment 1 unless given).
    void Write(h_db db, DB_SYMB line, DB_SYMB chan, const std::vector<double>& v, double start = 0,
               double incr = 1) {
        h_vv vv = doubles(v);
        ASSERT_EQ(sLockSymb_DB(db, chan, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
        ASSERT_EQ(sWriteData_DB(db, line, chan, vv, start, incr), 0);
        sUnLockSymb_DB(db, chan);
    }
    // Every line with every channel, lines whose name starts with `prefix` only ("" all).
    SiteData Load(const std::string& file, const std::string& prefix = "") {
        SiteData site;
        h_db db = Open(file, DB_OPEN_READONLY);
        EXPECT_NE(db, nullptr) << errors();
        if (!db) return site;
        const auto chans = Symbols(db, DB_SYMB_CHAN);
        for (DB_SYMB line : Symbols(db, DB_SYMB_LINE)) {
            std::string name = Name(db, line);
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            for (DB_SYMB c : chans)
                if (lGetLength_DB(db, line, c) > 0) site[name][Name(db, c)] = Series(db, line, c);
        }
        Destr_DB(db);
        return site;
    }
    // Lines (name, category, selected), channels (name, type, width, protection) and every
    // series with its fiducial record, as text: equal digests mean equal databases.
    std::string Digest(const std::string& file) {
        std::string d;
        h_db db = Open(file, DB_OPEN_READONLY);
        EXPECT_NE(db, nullptr) << errors();
        if (!db) return d;
        char buf[128];
        const auto chans = Symbols(db, DB_SYMB_CHAN);
        for (DB_SYMB c : chans) {
            int32_t width = 0, protect = 0;
            sGetInfoSymb_DB(db, c, DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
            sGetInfoSymb_DB(db, c, DB_INFO_PROTECT, GS_LONG, &protect);
            std::snprintf(buf, sizeof buf, "chan %s %d %d %d\n", Name(db, c).c_str(),
                          static_cast<int>(sChanType_DB(db, c)), static_cast<int>(width),
                          static_cast<int>(protect));
            d += buf;
        }
        h_vv vv = hCreat_VV(GS_DOUBLE, 0);
        for (DB_SYMB line : Symbols(db, DB_SYMB_LINE)) {
            int32_t category = 0;
            sGetInfoSymb_DB(db, line, DB_INFO_LINE_CATEGORY, GS_LONG, &category);
            d += "line " + Name(db, line) + " " + std::to_string(category) + " " +
                 std::to_string(sIsLineSelected_DB(db, line)) + "\n";
            for (DB_SYMB c : chans) {
                double start = 0, incr = 0;
                sLockSymb_DB(db, c, DB_LOCK_READONLY, DB_WAIT_NONE);
                sReadData_DB(db, line, c, vv, &start, &incr);
                sUnLockSymb_DB(db, c);
                if (Len_VV(vv) == 0) continue;
                std::snprintf(buf, sizeof buf, "  %s %.17g %.17g:", Name(db, c).c_str(), start,
                              incr);
                d += buf;
                for (int32_t i = 0; i < Len_VV(vv); ++i) {
                    std::snprintf(buf, sizeof buf, " %.17g", dGetE_VV(vv, i));
                    d += buf;
                }
                d += "\n";
            }
        }
        Destr_VV(vv);
        Destr_DB(db);
        return d;
    }
    std::vector<int32_t> ErrorNumbers() const {
        std::vector<int32_t> out;
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
            out.push_back(lGetErrorNumber_AP(ap, i, nullptr));
        return out;
    }
    bool HasError(int32_t number) const {
        for (int32_t e : ErrorNumbers())
            if (e == number) return true;
        return false;
    }

    h_ini ini = nullptr;
    h_vxx vxx = nullptr;
};
