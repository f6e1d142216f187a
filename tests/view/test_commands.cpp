// The map commands end to end on a simulated site: vexo grid (.grd and GeoTIFF with the site's
// CRS), vexo view --png (size, markers of a target database), vexo qc (summary and map), and their
// refusals.
#include "view_fixture.h"

#include "vexo/core/gmt_library.h"
#include "vexo/core/grid_file.h"

#include <QImage>

#include <algorithm>
#include <fstream>

namespace {

// Truth of the simulated targets: id and position from the simulator's CSV.
struct Truth {
    double x, y;
};
// Reads the rows in file order, so the result lines up with the simulator's list of targets. The
// header row is dropped unread, and only fields 1 and 2 of each row are kept, as x and y. Both
// must be numbers, since std::stod throws on anything else.
std::vector<Truth> truth(const std::string& csv) {
    std::ifstream in(csv);
    std::string header, line;
    std::getline(in, header);
    std::vector<Truth> out;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t p = 0;
        for (size_t c; (c = line.find(',', p)) != std::string::npos; p = c + 1)
            f.push_back(line.substr(p, c - p));
        // The last field has no comma behind it, so the loop leaves it over: "a,1,2" gives "a" and
        // "1" inside the loop and "2" here.
        f.push_back(line.substr(p));
        out.push_back({std::stod(f[1]), std::stod(f[2])});
    }
    return out;
}

// Stores the setting under NULLSYMB, so it belongs to no single line or channel. The function
// returns void because ASSERT_NE needs that, and a failed assertion leaves only this function, not
// the calling test. The commit comes before the handles are released, as the file is next read by
// a separate process.
void set_crs(const std::string& file, const char* crs) {
    h_ap ap = hCreat_AP("test", "0");
    h_db db = hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READWRITE);
    ASSERT_NE(db, nullptr);
    sSetRegSymbSetting_DB(db, NULLSYMB, "CRS", crs);
    sCommit_DB(db);
    Destr_DB(db);
    DestrEx_AP(ap);
}

}  // namespace

TEST_F(ViewTest, GridCommandWritesGridsThatPeakAtTheTargets) {
    // Has to come before the command runs: both CRS checks below look for this value, once in the
    // printed text and once in the grid file.
    set_crs(site, "EPSG:32617");
    int status = -1;
    const std::string out = vexo(
        {"grid", site, "--channel", "Lower1", "--cell", "0.1", "--out", path("site.grd")}, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("CRS EPSG:32617"), std::string::npos) << out;
    const vexo::grid::Grid g = vexo::grid::read_grd(path("site.grd"));
    EXPECT_EQ(g.dx, 0.1);
    EXPECT_EQ(g.name, "Lower1");
    EXPECT_EQ(g.crs, "EPSG:32617");
    // Every buried target is under a response far above the quiet background (the median node).
    std::vector<float> nodes;
    // NaN nodes are left out because they have no place in an ordering, and std::nth_element needs
    // a consistent one.
    for (float z : g.z)
        if (!std::isnan(z)) nodes.push_back(z);
    // Only the middle element is put in its sorted place, which is enough for a median. With an
    // even count it is the upper of the two middle values: of 10 nodes, index 5, the sixth
    // smallest.
    std::nth_element(nodes.begin(), nodes.begin() + static_cast<long>(nodes.size() / 2),
                     nodes.end());
    const double background = nodes[nodes.size() / 2];
    for (const Truth& t : truth(site + ".targets.csv")) {
        double best = 0;
        // The peak need not lie exactly over the target, so the strongest sample within 0.5 either
        // way in x and y counts. The order of the arguments to std::max matters: should a sample
        // be NaN, the comparison is false and `best` stays as it was.
        for (double dx = -0.5; dx <= 0.5; dx += 0.1)
            for (double dy = -0.5; dy <= 0.5; dy += 0.1)
                best = std::max(best, g.sample(t.x + dx, t.y + dy));
        EXPECT_GT(best, 20 * background) << "target at " << t.x << ", " << t.y;
    }

    // The x range is 9.05 wide, 90.5 cells of 0.1, so its end has to move to 612310.1 to make 91
    // whole cells. The y range is 9 wide, already 90 whole cells.
    const std::string tif = vexo({"grid", site, "--channel", "Lower1", "--out", path("site.tif"),
                                  "--region", "612301/612310.05/4812502/4812511", "--cell", "0.1"},
                                 &status);
    EXPECT_EQ(status, 0) << tif;
    EXPECT_NE(tif.find("region widened to whole cells: 612301/612310.1/"), std::string::npos)
        << tif;
    EXPECT_GT(std::filesystem::file_size(path("site.tif")), 1000u);

    // Every case names the same output file, so one existence check serves them all. The region
    // "1/2/3" is short of a value, while "0/10/0/10" is well formed but far from the site near
    // 612300/4812500, and so holds no readings.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--channel", "Gamma", "--out", path("x.grd")}, "there is no channel \"Gamma\""},
        {{"--channel", "Lower1", "--out", path("x.grd"), "--region", "1/2/3"},
         "is not X0/X1/Y0/Y1"},
        {{"--channel", "Lower1", "--out", path("x.grd"), "--region", "0/10/0/10"},
         "only 0 readings"},
        {{"--channel", "Lower1", "--out", path("x.grd"), "--cell", "-1"},
         "cell size must be a positive"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"grid", site};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string text = vexo(args, &status);
        // Exactly 1 is a refusal by the program itself; a child that crashed would give -1, and
        // one that could not be started 127.
        EXPECT_EQ(status, 1) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(path("x.grd"))) << "no file after a failure";
    }
}

TEST_F(ViewTest, ViewPngMarksTheTargets) {
    // T1 has a fitted position, T2 has dummies in its place and must still be counted, and Hidden
    // has mask 0. That makes the 2 targets expected below.
    const std::string db = targets({{"T1", 612306, 4812506, 612306.5, 4812506.5, 1},
                                    {"T2", 612310, 4812510, -1e32, -1e32, 1},
                                    {"Hidden", 612315, 4812515, 612315, 4812515, 0}});
    int status = -1;
    const std::string out =
        vexo({"view", site, "--channel", "Lower1", "--targets", db, "--png", path("v.png"),
              "--size", "640x480", "--table", "grey", "--zoning", "linear"},
             &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("2 targets"), std::string::npos) << out << "the masked target is left out";
    QImage img(QString::fromStdString(path("v.png")));
    EXPECT_EQ(img.size(), QSize(640, 480));
    vexo({"view", site, "--channel", "Lower1", "--png", path("d.png")}, &status);
    EXPECT_EQ(QImage(QString::fromStdString(path("d.png"))).size(), QSize(800, 600))
        << "the default size";
    EXPECT_NE(vexo({"view", site, "--channel", "Lower1", "--png", path("e.png"), "--size", "10x10"},
                   &status)
                  .find("is not a size WxH"),
              std::string::npos);
    EXPECT_EQ(status, 1);
    // The entry passed here is set after the fixture's offscreen setting and replaces it. With the
    // display variables removed as well and no --png given, the command has nowhere to draw and
    // must refuse.
    const std::string none =
        vexo({"view", site, "--channel", "Lower1"}, &status, {"QT_QPA_PLATFORM="});
    EXPECT_EQ(status, 1) << none;
}

TEST_F(ViewTest, QcCommandSummarisesAndDrawsCoverage) {
    int status = -1;
    const std::string out =
        vexo({"qc", site, "--png", path("qc.png"), "--size", "600x400"}, &status);
    ASSERT_EQ(status, 0) << out;
    for (const char* line :
         {"24 lines", "line spacing: median 0.50", "sample spacing: median 0.100",
          "speed: no time channel", "readings outside the site", "coverage: 100.0% of"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(QImage(QString::fromStdString(path("qc.png"))).size(), QSize(600, 400));
    const std::string strict = vexo({"qc", site, "--max-spacing", "0.4"}, &status);
    // Spacing over the limit is a finding in the report, not a failure of the command, so the
    // status stays 0.
    EXPECT_EQ(status, 0);
    EXPECT_NE(strict.find("over the limit of 0.40"), std::string::npos) << strict;
    EXPECT_EQ(strict.find("0 stretches"), std::string::npos) << "every line is 0.5 apart: over 0.4";
}
