// The fitted-results dialog as a real window on a virtual X display (Xvfb), driven with xdotool:
// two clicks on the spin's up arrow step to the third target, and Done closes the dialog with
// close code 1, the keys of the target shown last written.
//
// The window runs in a child process (this test program again, with the display set): the child
// makes a batch-fitted site, launches the dialog, prints where its controls lie on the screen,
// runs the window system's loop until the dialog is closed, and prints what it closed on.
#include "tests/fitted/fitted_fixture.h"
#include "tests/view/process.h"

#include <sstream>
#include <thread>

namespace {

class FittedResultsWindow : public FittedTest {};

std::string self_program() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The centre of a control's rectangle part: `fy` of its height down.
std::string centre(CDialog& d, int id, double fy) {
    CRect r;
    d.GetDlgItem(id)->GetWindowRect(&r);
    std::ostringstream out;
    out << (r.left + r.right) / 2 << " " << int(r.top + fy * r.Height());
    return out.str();
}

}  // namespace

// The child: runs only when the parent set REVIEW_WINDOW_CHILD.
TEST_F(FittedResultsWindow, Child) {
    if (!std::getenv("REVIEW_WINDOW_CHILD")) GTEST_SKIP() << "run by DrivenOnAVirtualDisplay";
    vexo::sim::Config sim = Config("em61", 287000, 2476000, 21, 16);
    vexo::sim::Target a, b, c;
    a.x = sim.x0 + 3, a.y = sim.y0 + 4;
    b.x = sim.x0 + 5, b.y = sim.y0 + 8;
    c.x = sim.x0 + 7, c.y = sim.y0 + 12;
    Simulate(sim, {a, b, c});
    Configure("em61");
    ASSERT_EQ(Run(Picks(0.1, -0.1)), 0) << errors();
    TakeInstance();
    CFittedResults dlg(ap, static_cast<h_proj>(GetObj_VXX(vxx, "ProjectOBJ")), 0);
    dlg.SetUp(ResultsSetup("1", 0));
    ASSERT_EQ(dlg.sLaunch(nullptr), 0) << errors();
    for (int i = 0; i < 20; ++i) {
        drive::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::printf("ready %s %s\n", centre(dlg, ODX_FR_SPIN, 0.25).c_str(),
                centre(dlg, IDOK, 0.5).c_str());
    std::fflush(stdout);
    RunModeless_MFC();
    std::printf("closed %d %s %s\n", int(dlg.CloseCode()), dlg.m_strCurID.c_str(),
                Text("TARGETIDVAL1").c_str());
    std::fflush(stdout);
    dlg.DestroyWindow();
}

TEST_F(FittedResultsWindow, DrivenOnAVirtualDisplay) {
    Child xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    const std::string number = xvfb.line();
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (Debian package xvfb)";
    const std::string display = ":" + number;
    Child window({self_program(), "--gtest_filter=FittedResultsWindow.Child"},
                 {"DISPLAY=" + display, "REVIEW_WINDOW_CHILD=1", "XDG_RUNTIME_DIR=" + dir},
                 {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"});
    std::string line;
    for (line = window.line(); !line.empty() && line.rfind("ready", 0) != 0;) line = window.line();
    std::istringstream ready(line);
    std::string word;
    int sx = 0, sy = 0, dx = 0, dy = 0;
    ready >> word >> sx >> sy >> dx >> dy;
    ASSERT_EQ(word, "ready") << "the window did not show";
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        int status = -1;
        run_program(args, {"DISPLAY=" + display}, {}, &status);
        ASSERT_EQ(status, 0) << "xdotool failed (Debian package xdotool)";
    };
    for (int k = 0; k < 2; ++k) {
        xdotool({"mousemove", std::to_string(sx), std::to_string(sy), "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the step loads the target
    }
    xdotool({"mousemove", std::to_string(dx), std::to_string(dy), "click", "1"});
    for (line = window.line(); !line.empty() && line.rfind("closed", 0) != 0;) line = window.line();
    EXPECT_EQ(line, "closed 1 3 3") << "Done on the third target";
}
