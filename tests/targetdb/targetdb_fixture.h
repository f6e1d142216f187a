// Fixture of the target database tests: a temporary folder, an application that collects the
// registered errors, a workspace in memory and a small site database with current X and Y
// channels in metres.
#pragma once

#include <string>
#include <vector>

#include "host/ini.h"
#include "ordilexutil/odxsettings.h"
#include "tests/core/db_fixture.h"

class TargetDbTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ini = hCreatMemory_INI();
        ODXLoadSettingsINI(nullptr);
        ODXSetDBAccess("SUPER", "");
        sitePath = path("site.vdb");
        site = fresh("site.vdb");
        ASSERT_NE(site, nullptr);
        for (const char* c : {"Easting", "Northing"})
            ASSERT_NE(hNewSymb_DB(site, c, DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE), NULLSYMB);
        ASSERT_EQ(sSetXYZChan_DB(site, 0, "Easting"), 0);
        ASSERT_EQ(sSetXYZChan_DB(site, 1, "Northing"), 0);
        ASSERT_EQ(sSetRegSymbSetting_DB(site, hGetXYZChan_DB(site, 0), "UNITS", "m"), 0);
        ASSERT_EQ(sCommit_DB(site), 0);
    }
    void TearDown() override {
        Destr_DB(site);
        Destr_INI(ini);
        DbTest::TearDown();
    }

    h_db open(const std::string& file) {
        return hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READWRITE);
    }
    // Registered error numbers in order.
    std::vector<int32_t> error_numbers() const {
        std::vector<int32_t> out;
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i) out.push_back(lGetErrorNumber_AP(ap, i, nullptr));
        return out;
    }
    h_vv vector(int32_t type, int32_t len = 0) {
        h_vv vv = hCreat_VV(type, len);
        temps.push_back(vv);
        return vv;
    }
    // Whole series of `chan` on `line` as doubles (read under a read-only lock).
    std::vector<double> series(h_db db, DB_SYMB line, const char* chan) {
        DB_SYMB c = hFindSymb_DB(db, chan, DB_SYMB_CHAN);
        h_vv vv = vector(GS_DOUBLE);
        EXPECT_EQ(sLockSymb_DB(db, c, DB_LOCK_READONLY, DB_WAIT_NONE), 0) << chan;
        EXPECT_EQ(sReadData_DB(db, line, c, vv, nullptr, nullptr), 0) << chan;
        sUnLockSymb_DB(db, c);
        return values(vv);
    }
    // Whole series of a text channel.
    std::vector<std::string> texts(h_db db, DB_SYMB line, const char* chan) {
        DB_SYMB c = hFindSymb_DB(db, chan, DB_SYMB_CHAN);
        h_vv vv = vector(-256);
        EXPECT_EQ(sLockSymb_DB(db, c, DB_LOCK_READONLY, DB_WAIT_NONE), 0) << chan;
        EXPECT_EQ(sReadData_DB(db, line, c, vv, nullptr, nullptr), 0) << chan;
        sUnLockSymb_DB(db, c);
        std::vector<std::string> out;
        char buf[257] = "";
        for (int32_t i = 0; i < Len_VV(vv); ++i) {
            GetE_VV(vv, i, buf);
            buf[256] = '\0';
            out.push_back(buf);
        }
        return out;
    }
    // Writes a double series of `chan` on `line`.
    void write(h_db db, DB_SYMB line, const char* chan, const std::vector<double>& v) {
        DB_SYMB c = hFindSymb_DB(db, chan, DB_SYMB_CHAN);
        h_vv vv = doubles(v);
        ASSERT_EQ(sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_NONE), 0) << chan;
        ASSERT_EQ(sWriteData_DB(db, line, c, vv, 0.0, 1.0), 0) << chan;
        sUnLockSymb_DB(db, c);
    }

    std::string sitePath;
    h_ini ini = nullptr;
    h_db site = nullptr;
};
