// Shared pieces of the end-to-end tests of the map commands: a temporary folder with a simulated
// site on UTM coordinates and a small target database.
#pragma once

#include "process.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Gives each test its own folder and a freshly simulated site, so tests can change the database
// without affecting one another. The vexo program runs as a child process, which means that data
// passes between test and program through files, arguments and printed output.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string, and `dir` can be taken
        // from it only afterwards.
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vexo-viewtest-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        site = path("site.vdb");
        // The fixed seed gives the same targets on every run. The tests rely on this origin and on
        // the 24 lines in their own coordinates and expected texts.
        const std::string out =
            vexo({"simulate", "--kind", "em61mk2", "--out", site, "--random", "4", "--seed", "11",
                  "--lines", "24", "--line-length", "24", "--x0", "612300", "--y0", "4812500"});
        ASSERT_NE(out.find("24 lines"), std::string::npos) << out;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Runs vexo with `args` without a display; its output, the status in `status`.
    std::string vexo(std::vector<std::string> args, int* status = nullptr,
                     const std::vector<std::string>& set = {}) const {
        args.insert(args.begin(), VEXO_BIN);
        // Entries are applied in order and a later one replaces an earlier one of the same name,
        // so `set` can override the offscreen platform. The child removes variables before it adds
        // any, so a caller could also put DISPLAY back through `set`.
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
        env.insert(env.end(), set.begin(), set.end());
        return run_program(args, env, {"DISPLAY", "WAYLAND_DISPLAY"}, status);
    }

    struct Target {
        const char* id;
        double x, y, fit_x, fit_y;
        int mask;
    };
    // A target database with one group line of the given rows (dummy Fit_X/Fit_Y allowed).
    std::string targets(const std::vector<Target>& rows) const {
        const std::string file = path("targets.vdb");
        h_ap ap = hCreat_AP("test", "0");
        EXPECT_EQ(sCreat_DB(ap, file.c_str(), 4, 8, 20, 1, 0, "SUPER", "", 0, 0), 0);
        h_db db = hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READWRITE);
        DB_SYMB line = hNewSymb_DB(db, "D1", DB_SYMB_LINE, DB_NEW_FAIL, 200);
        sSetInfoSymb_DB(db, line, DB_INFO_LINE_CLASS, -8, "TARGETS");
        // Creates one channel and fills it on `line`, which must therefore exist first. `value`
        // stores one row's field in the vector at the row's index, and the vector is freed once
        // written.
        auto column = [&](const char* name, int32_t type, auto value) {
            DB_SYMB c = hNewSymb_DB(db, name, DB_SYMB_CHAN, DB_NEW_FAIL, type);
            sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_NONE);
            h_vv vv = hCreat_VV(type, static_cast<int32_t>(rows.size()));
            for (size_t i = 0; i < rows.size(); ++i) value(vv, static_cast<int32_t>(i), rows[i]);
            EXPECT_EQ(sWriteData_DB(db, line, c, vv, 0, 1), 0);
            Destr_VV(vv);
        };
        column("X", GS_DOUBLE, [](h_vv v, int32_t i, const Target& t) { SetDE_VV(v, i, t.x); });
        column("Y", GS_DOUBLE, [](h_vv v, int32_t i, const Target& t) { SetDE_VV(v, i, t.y); });
        column("Fit_X", GS_DOUBLE,
               [](h_vv v, int32_t i, const Target& t) { SetDE_VV(v, i, t.fit_x); });
        column("Fit_Y", GS_DOUBLE,
               [](h_vv v, int32_t i, const Target& t) { SetDE_VV(v, i, t.fit_y); });
        column("Mask", GS_SHORT,
               [](h_vv v, int32_t i, const Target& t) { SetDE_VV(v, i, t.mask); });
        // The type -64 matches the 64-byte buffer: a longer id is cut to 63 characters and still
        // ends in a null.
        column("Target_ID", -64, [](h_vv v, int32_t i, const Target& t) {
            char id[64] = {};
            std::snprintf(id, sizeof id, "%s", t.id);
            SetE_VV(v, i, id);
        });
        sSetXYZChan_DB(db, 0, "X");
        sSetXYZChan_DB(db, 1, "Y");
        // Committed before the handles go, since the vexo process opens the file by its path.
        EXPECT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
        DestrEx_AP(ap);
        return file;
    }

    // Both are set in SetUp, `dir` first because path() builds on it.
    std::string dir, site;
};
