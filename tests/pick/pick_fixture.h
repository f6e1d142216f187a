// Fixture of the picking tests: a temporary folder, an application, simulated sites written as
// site databases, and `vexo` run as a program.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/ap.h"
#include "host/db.h"
#include "tools/simulate/simulate.h"

class PickTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (std::filesystem::temp_directory_path() / "vexo-pick-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        ap = hCreat_AP("test", "0");
    }
    void TearDown() override {
        for (h_db db : open) Destr_DB(db);
        DestrEx_AP(ap);
        std::filesystem::remove_all(dir);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A site of 60 lines 0.5 m apart and 40 m long (a reading every 0.1 m: 24,060 readings) at
    // UTM-size coordinates, with `targets` random targets 3 m apart or more.
    static vexo::sim::Config Config(const std::string& kind, double noise, int targets = 30,
                                    uint64_t seed = 3) {
        vexo::sim::Config c;
        c.kind = kind;
        c.seed = seed;
        c.x0 = 612300;
        c.y0 = 4812500;
        c.lines = 60;
        c.lineLength = 40;
        c.lineSpacing = 0.5;
        c.sampleInterval = 0.1;
        c.noise = noise;
        c.jitter = 0.02;
        c.randomTargets = targets;
        return c;
    }
    // Writes the site to `name` and its truth to `name`.targets.csv, and keeps the truth.
    std::string MakeSite(const vexo::sim::Config& c, const std::string& name = "site.vdb") {
        const vexo::sim::Site s = vexo::sim::Simulate(c, {});
        truth = s.targets;
        std::string file = path(name), error;
        EXPECT_EQ(vexo::sim::WriteSiteDatabase(s, file, error), 0) << error;
        vexo::sim::WriteTargetCsv(file + ".targets.csv", s.targets);
        return file;
    }
    h_db Open(const std::string& file, int16_t mode = DB_OPEN_READONLY) {
        h_db db = hOpen_DB(ap, file.c_str(), "SUPER", "", mode);
        EXPECT_NE(db, nullptr) << file;
        if (db) open.push_back(db);
        return db;
    }
    void Close(h_db db) {
        for (auto it = open.begin(); it != open.end(); ++it)
            if (*it == db) {
                Destr_DB(db);
                open.erase(it);
                return;
            }
    }
    std::vector<double> TrueX() const {
        std::vector<double> v;
        for (const auto& t : truth) v.push_back(t.x);
        return v;
    }
    std::vector<double> TrueY() const {
        std::vector<double> v;
        for (const auto& t : truth) v.push_back(t.y);
        return v;
    }

    struct Run {
        int status = -1;
        std::string output;
    };
    // `vexo ARGS` in the temporary folder, standard output and error together.
    Run Vexo(const std::string& args) const {
        const std::string cmd = "cd '" + dir + "' && '" VEXO_BIN "' " + args + " 2>&1";
        Run r;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        std::array<char, 4096> buf;
        for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;)
            r.output.append(buf.data(), n);
        const int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }
    static std::string Read(const std::string& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir;
    h_ap ap = nullptr;
    std::vector<h_db> open;
    std::vector<vexo::sim::Target> truth;
};
