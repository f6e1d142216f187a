// vexo review as a program: its picture of the first analysis window without a display, its
// refusal of a workspace without an analysis, and on a virtual X display (Xvfb) the window clicked
// with xdotool to add a target while vexo view of the same site follows the click, then Done.
#include "tests/review/review_fixture.h"
#include "tests/view/process.h"

#include <QImage>

#include <chrono>
#include <thread>

namespace {

class ReviewDesktop : public ReviewTest {
protected:
    // A site of 10 m by 10 m from (0, 0) without position jitter (one bin of 10 m), one target
    // in it, and the analysis in the workspace file ws.workspace.
    void MakeSite() {
        vexo::sim::Config sim = Config("em61mk2", 0, 0, 21, 10);
        sim.jitter = 0;
        sim.noise = 0.2;
        sim.options = {{"coilsize", "1"}};
        vexo::sim::Target t;
        t.id = "T1";
        t.x = 5.2;
        t.y = 4.7;
        t.depth = 0.5;
        Simulate(sim, {t});
        Configure("em61mk2", {"ANOMALYWINDOW=3"});
        workspace = path("ws.workspace");
        h_ini file = hCreat_INI(ap, workspace.c_str());
        for (const char* k : {"SENSORTYPE", "SENSORTYPE1", "COILSIZE1", "XCHAN1", "YCHAN1",
                              "ALTCHAN1", "UNITS", "CHRONOLOGICAL1", "SENCHAN11", "SENCHAN12",
                              "SENCHAN13", "SENCHAN14", "FITFLAG1", "WINDOWSIZE", "ANOMALYWINDOW",
                              "TARGETGROUP1", "TARGETID1", "TARGETVDB1", "DIRECTORY"})
            sSetString_INI(file, "ORDILEX", k, Text(k).c_str());
        ASSERT_EQ(sSave_INI(file), 0);
        Destr_INI(file);
    }
    std::string vexo(const std::vector<std::string>& args, int* status,
                     const std::vector<std::string>& set = {}) {
        std::vector<std::string> argv{VEXO_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, set, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, status);
    }
    std::string workspace;
};

TEST_F(ReviewDesktop, PictureOfTheFirstWindowWithoutADisplay) {
    MakeSite();
    int status = -1;
    const std::string png = path("first.png");
    const std::string out = vexo({"review", site, "--workspace", workspace, "--png", png}, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("884 x 580 picture of the window \"Physics Based Analysis Module"),
              std::string::npos)
        << out;
    const QImage picture(QString::fromStdString(png));
    ASSERT_EQ(picture.width(), 884);
    // The window closed with the program: its instance is free again.
    h_ini file = hCreat_INI(ap, workspace.c_str());
    int32_t count = -1;
    sGetLong_INI(file, "ORDILEX", "NUMORDILEXINSTANCES", &count);
    Destr_INI(file);
    EXPECT_EQ(count, 0);

    // A workspace without an analysis is refused with what to do.
    const std::string bare = path("bare.workspace");
    const std::string refused = vexo({"review", site, "--workspace", bare, "--png", png}, &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(refused.find("holds no analysis"), std::string::npos) << refused;
    // Without a display and without --png there is nowhere to show the window.
    const std::string none = vexo({"review", site, "--workspace", workspace}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(none.find("no display"), std::string::npos) << none;
}

TEST_F(ReviewDesktop, ClickOnTheWindowAddsATargetThatTheViewFollows) {
    MakeSite();
    Child xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    const std::string number = xvfb.line();
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (Debian package xvfb)";
    const std::string runtime = path("runtime");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::vector<std::string> env{"DISPLAY=:" + number, "XDG_RUNTIME_DIR=" + runtime};
    const std::vector<std::string> unset{"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};

    Child view({VEXO_BIN, "view", site, "--channel", "Lower1", "--print-cursor"}, env, unset);
    ASSERT_EQ(view.line().rfind("map ", 0), 0u) << "the view did not show its map";
    Child review({VEXO_BIN, "review", site, "--workspace", workspace}, env, unset, true);
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        int status = -1;
        const std::string out = run_program(args, env, {}, &status);
        EXPECT_EQ(status, 0) << "xdotool " << args[1] << ": " << out;
        return out;
    };
    const std::string id = xdotool({"search", "--sync", "--name", "Physics Based Analysis Module"});
    const std::string win = id.substr(0, id.find('\n'));
    ASSERT_FALSE(win.empty());

    // The one window of the site: the bin of 10 m with the anomaly window of 3 m around it,
    // 16 m on the map's 512 pixels from (36, 12) of the window.
    const double x0 = -3, y1 = 13, per = 512.0 / 16;
    const int px = 36 + static_cast<int>((5.2 - x0) * per),
              py = 12 + static_cast<int>((y1 - 4.7) * per);
    xdotool({"mousemove", "--window", win, std::to_string(px), std::to_string(py)});
    xdotool({"click", "1"});
    // The view follows the click.
    const std::string linked = view.line(30);
    ASSERT_EQ(linked.rfind("linked X ", 0), 0u) << linked;
    double lx = 0, ly = 0;
    ASSERT_EQ(std::sscanf(linked.c_str(), "linked X %lf Y %lf", &lx, &ly), 2) << linked;
    EXPECT_NEAR(lx, 5.2, 0.1);
    EXPECT_NEAR(ly, 4.7, 0.1);
    // The target is fitted and written.
    std::vector<double> fx;
    for (int i = 0; i < 300 && fx.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (std::filesystem::exists(target)) fx = Column("Fit_X");
    }
    ASSERT_EQ(fx.size(), 1u) << review.line(1);  // not rest(): the window is still open
    EXPECT_NEAR(fx[0], 5.2, 0.10);
    EXPECT_NEAR(Column("Fit_Y")[0], 4.7, 0.10);

    // Done closes the window and ends the program.
    xdotool({"mousemove", "--window", win, "746", "193"});
    xdotool({"click", "1"});
    EXPECT_EQ(review.wait(), 0);
    h_ini file = hCreat_INI(ap, workspace.c_str());
    int32_t count = -1;
    sGetLong_INI(file, "ORDILEX", "NUMORDILEXINSTANCES", &count);
    Destr_INI(file);
    EXPECT_EQ(count, 0);
}

}  // namespace
