// Shared fixture of the database tests: a temporary folder, an application that collects the
// registered errors, and helpers to make small databases.
#pragma once

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexo-dbtest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ap = hCreat_AP("test", "0");
    }
    void TearDown() override {
        for (h_vv v : temps) Destr_VV(v);
        DestrEx_AP(ap);
        std::filesystem::remove_all(dir);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A new database, opened read-write as the default access user.
    h_db fresh(const std::string& name = "t.vdb") {
        EXPECT_EQ(sCreat_DB(ap, path(name).c_str(), 10, 10, 30, 2, 0, "SUPER", "", 0, 0), 0);
        return hOpen_DB(ap, path(name).c_str(), "SUPER", "", DB_OPEN_READWRITE);
    }

    // Number of the last registered error (0 when none) and all error texts for messages.
    int32_t last_error() const {
        int16_t n = sNumErrors_AP(ap);
        return n ? lGetErrorNumber_AP(ap, static_cast<int16_t>(n - 1), nullptr) : 0;
    }
    std::string errors() const {
        std::string all;
        char buf[1024];
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
            if (sGetErrorText_AP(ap, i, buf, sizeof buf) == 0) all += std::string(buf) + "\n";
        return all;
    }

    // A double vector of `v`, destroyed with the fixture.
    h_vv doubles(const std::vector<double>& v) {
        h_vv vv = hCreat_VV(GS_DOUBLE, static_cast<int32_t>(v.size()));
        temps.push_back(vv);
        for (size_t i = 0; i < v.size(); ++i) SetDE_VV(vv, static_cast<int32_t>(i), v[i]);
        return vv;
    }
    static std::vector<double> values(h_vv vv) {
        std::vector<double> out;
        for (int32_t i = 0; i < Len_VV(vv); ++i) out.push_back(dGetE_VV(vv, i));
        return out;
    }

    std::string dir;
    h_ap ap = nullptr;
    std::vector<h_vv> temps;
};
