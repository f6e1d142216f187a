// A temporary folder, an application, and the databases and maps the extension tests attach to.
#pragma once

#include "class/ext/odxdbext.h"
#include "class/ext/odxmapext.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/extmgr.h"
#include "host/map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

class ExtTest : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("vexo_ext_" + std::to_string(::getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    h_ap ap = hCreat_AP("test", "1.0");
    h_ext ext = hGethEXT_AP(ap);

    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override {
        DestrEx_AP(ap);
        std::filesystem::remove_all(dir);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // A new target database, opened read-write.
    h_db new_db(const std::string& name) {
        EXPECT_EQ(sCreat_DB(ap, path(name).c_str(), 10, 10, 10, 1, 0, "SUPER", "", 0, 0), 0);
        return open_db(name);
    }
    h_db open_db(const std::string& name, int16_t mode = DB_OPEN_READWRITE) {
        return hOpen_DB(ap, path(name).c_str(), "SUPER", "", mode);
    }
    // The object attached to a host object, null when there is none.
    void* attached(void* host) {
        void* object = nullptr;
        return GethEXT_EXT(ext, host, &object) == 0 ? object : nullptr;
    }
    // Numbers of the registered errors, in order.
    std::vector<int32_t> errors() {
        std::vector<int32_t> n;
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
            n.push_back(lGetErrorNumber_AP(ap, i, nullptr));
        return n;
    }
    std::string error_text(int16_t i) {
        char b[2048] = "";
        sGetErrorText_AP(ap, i, b, sizeof b);
        return b;
    }
};
