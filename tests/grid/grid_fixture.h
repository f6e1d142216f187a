// Shared pieces of the grid tests: a temporary folder, GMT's command line run on files in it, and
// deterministic scattered points over a smooth field.
#pragma once

#include "vexo/core/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vexo-gridtest-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Runs a shell command of GMT's command line in the temporary folder; its output.
    std::string gmt(const std::string& command) const {
        const std::string full = "cd '" + dir + "' && " + command + " 2>gmt.err";
        FILE* p = popen(full.c_str(), "r");
        EXPECT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int rc = p ? pclose(p) : -1;
        EXPECT_EQ(rc, 0) << command << "\n" << slurp(path("gmt.err"));
        return out;
    }
    static std::string slurp(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

public:
    // Points of a smooth field with a buried-object bump, scattered over the rectangle from
    // (x0, y0) to (x0 + w, y0 + h).
    struct Points {
        std::vector<double> x, y, z;
    };
    static double field(double x, double y, double x0, double y0) {
        const double u = x - x0, v = y - y0;
        return 3 * std::sin(u / 7) * std::cos(v / 5) +
               10 * std::exp(-((u - 20) * (u - 20) + (v - 12) * (v - 12)) / 8);
    }
    static Points scatter(size_t n, double x0, double y0, double w, double h, unsigned seed = 7) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> ux(x0, x0 + w), uy(y0, y0 + h);
        Points p;
        for (size_t i = 0; i < n; ++i) {
            p.x.push_back(ux(rng));
            p.y.push_back(uy(rng));
            p.z.push_back(field(p.x.back(), p.y.back(), x0, y0));
        }
        return p;
    }

protected:
    // The points as a binary file of x, y, z doubles (GMT's -bi3d), exactly as held in memory.
    void write_binary(const Points& p, const std::string& name) const {
        std::ofstream out(path(name), std::ios::binary);
        for (size_t i = 0; i < p.x.size(); ++i)
            for (double v : {p.x[i], p.y[i], p.z[i]})
                out.write(reinterpret_cast<const char*>(&v), 8);
    }

    std::string dir;
};
