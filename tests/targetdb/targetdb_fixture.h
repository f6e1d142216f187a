// Fixture of the target database tests: a temporary folder, an application that collects the
// registered errors, a workspace in memory and a small site database with current X and Y
// channels in metres.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/vv.h"
#include "ordilexutil/odxsettings.h"

class TargetDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/odx-targetdb-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ap = hCreat_AP("test", "0");
        ini = hCreatMemory_INI();
        ODXLoadSettingsINI(nullptr);
        sitePath = path("site.vdb");
        ASSERT_EQ(sCreat_DB(ap, sitePath.c_str(), 10, 10, 30, 1, 0, "SUPER", "", 0, 0), 0);
        site = hOpen_DB(ap, sitePath.c_str(), "SUPER", "", DB_OPEN_READWRITE);
        ASSERT_NE(site, nullptr);
        for (const char* c : {"Easting", "Northing"})
            ASSERT_NE(hNewSymb_DB(site, c, DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE), NULLSYMB);
        ASSERT_EQ(sSetXYZChan_DB(site, 0, "Easting"), 0);
        ASSERT_EQ(sSetXYZChan_DB(site, 1, "Northing"), 0);
        ASSERT_EQ(sSetRegSymbSetting_DB(site, hGetXYZChan_DB(site, 0), "UNITS", "m"), 0);
        ASSERT_EQ(sCommit_DB(site), 0);
    }
    void TearDown() override {
        for (h_vv v : temps) Destr_VV(v);
        Destr_DB(site);
        Destr_INI(ini);
        DestrEx_AP(ap);
        std::filesystem::remove_all(dir);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    h_db open(const std::string& file) {
        return hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READWRITE);
    }

    // Registered error numbers, and all texts for failure messages.
    std::vector<int32_t> error_numbers() const {
        std::vector<int32_t> out;
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i) out.push_back(lGetErrorNumber_AP(ap, i, nullptr));
        return out;
    }
    std::string errors() const {
        std::string all;
        char buf[1024];
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
            if (sGetErrorText_AP(ap, i, buf, sizeof buf) == 0) all += std::string(buf) + "\n";
        return all;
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
        std::vector<double> out;
        for (int32_t i = 0; i < Len_VV(vv); ++i) out.push_back(dGetE_VV(vv, i));
        return out;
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
        h_vv vv = vector(GS_DOUBLE, static_cast<int32_t>(v.size()));
        for (size_t i = 0; i < v.size(); ++i) SetDE_VV(vv, static_cast<int32_t>(i), v[i]);
        ASSERT_EQ(sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_NONE), 0) << chan;
        ASSERT_EQ(sWriteData_DB(db, line, c, vv, 0.0, 1.0), 0) << chan;
        sUnLockSymb_DB(db, c);
    }

    std::string dir, sitePath;
    h_ap ap = nullptr;
    h_ini ini = nullptr;
    h_db site = nullptr;
    std::vector<h_vv> temps;
};
