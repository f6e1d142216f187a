// vexo view as a real window on a virtual X display: the mouse moved over the map with xdotool
// shows the site position under it, the wheel zooms about the pointer, and a screenshot of the
// map area equals the offscreen rendering of the same map (vexo view --png).
#include "view_fixture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cmath>
#include <sstream>

namespace {

// The map's place as the viewer prints it: "map GX GY W H view X0 Y0 X1 Y1 area AX0 AX1 AY0 AY1".
struct Place {
    int gx = 0, gy = 0, w = 0, h = 0;
    double vx0 = 0, vy0 = 0, vx1 = 0, vy1 = 0, ax0 = 0, ax1 = 0, ay0 = 0, ay1 = 0;
    bool parse(const std::string& line) {
        std::istringstream in(line);
        std::string map, view, area;
        in >> map >> gx >> gy >> w >> h >> view >> vx0 >> vy0 >> vx1 >> vy1 >> area >> ax0 >> ax1 >>
            ay0 >> ay1;
        return in && map == "map" && view == "view" && area == "area";
    }
    // Site position under the centre of map pixel (px, py).
    std::pair<double, double> at(int px, int py) const {
        return {ax0 + (px + 0.5 - vx0) / (vx1 - vx0) * (ax1 - ax0),
                ay1 - (py + 0.5 - vy0) / (vy1 - vy0) * (ay1 - ay0)};
    }
    double resolution() const { return (ax1 - ax0) / (vx1 - vx0); }
};

// "cursor X 612301.25  Y 4812502.50 m" as numbers.
bool cursor(const std::string& line, double& x, double& y) {
    std::istringstream in(line);
    std::string word, xs, ys;
    in >> word >> xs >> x >> ys >> y;
    return in && word == "cursor" && xs == "X" && ys == "Y";
}

// Share of pixels whose colour differs by more than 40 in any channel.
double differing(const QImage& a, const QImage& b) {
    size_t n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            n += std::abs(qRed(p) - qRed(q)) > 40 || std::abs(qGreen(p) - qGreen(q)) > 40 ||
                 std::abs(qBlue(p) - qBlue(q)) > 40;
        }
    return static_cast<double>(n) / (a.width() * a.height());
}

}  // namespace

TEST_F(ViewTest, WindowShowsTheCursorPositionAndTheMap) {
    // A virtual display of our own: Xvfb picks a free display number and writes it to us.
    Child xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    const std::string number = xvfb.line();
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (Debian package xvfb)";
    const std::string display = ":" + number;
    const std::string db = targets({{"T1", 612306, 4812506, 612306.5, 4812506.5, 1}});

    Child view({VEXO_BIN, "view", site, "--channel", "Lower1", "--targets", db, "--size", "640x480",
                "--print-cursor"},
               {"DISPLAY=" + display}, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"});
    Place place;
    ASSERT_TRUE(place.parse(view.line())) << "the window did not show its map";
    EXPECT_EQ(place.w, 640);
    EXPECT_EQ(place.h, 480);

    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        int status = -1;
        run_program(args, {"DISPLAY=" + display}, {}, &status);
        ASSERT_EQ(status, 0) << "xdotool failed (Debian package xdotool)";
    };
    // Over the target's marker, then 10 pixels right: the readout follows the map's transform.
    const int px = static_cast<int>((612306.5 - place.ax0) / place.resolution() + place.vx0);
    const int py = static_cast<int>(place.vy0 + (place.ay1 - 4812506.5) / place.resolution());
    xdotool({"mousemove", std::to_string(place.gx + px), std::to_string(place.gy + py)});
    double x = 0, y = 0;
    ASSERT_TRUE(cursor(view.line(), x, y));
    const auto [ex, ey] = place.at(px, py);
    EXPECT_NEAR(x, ex, place.resolution()) << "cursor X in site units";
    EXPECT_NEAR(y, ey, place.resolution()) << "cursor Y in site units";
    EXPECT_NEAR(x, 612306.5, 1.5 * place.resolution()) << "the marker is under the pointer";

    // The map area on the screen is the offscreen rendering of the same map.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);  // a private folder, as a desktop session has
    static int argc = 1;
    static char name[] = "test_view";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, place.gx, place.gy, place.w, place.h)
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    int status = -1;
    const std::string out = vexo({"view", site, "--channel", "Lower1", "--targets", db, "--size",
                                  "640x480", "--png", path("ref.png")},
                                 &status);
    ASSERT_EQ(status, 0) << out;
    const QImage ref =
        QImage(QString::fromStdString(path("ref.png"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), ref.size());
    EXPECT_LT(differing(shot, ref), 0.01) << "share of pixels unlike the offscreen rendering";
    const QRgb marker = shot.pixel(px, py);
    EXPECT_LT(qRed(marker) + qGreen(marker) + qBlue(marker), 200)
        << "the marker is drawn under the pointer";

    // One wheel step up zooms in about the pointer: the position under it stays, and 10 pixels
    // now span 0.8 of what they did.
    xdotool({"click", "4"});
    xdotool({"mousemove_relative", "--", "10", "0"});
    double zx = 0, zy = 0;
    ASSERT_TRUE(cursor(view.line(), zx, zy));
    EXPECT_NEAR(zx - x, 10 * 0.8 * place.resolution(), 0.2 * place.resolution());
    EXPECT_NEAR(zy, y, place.resolution());
}
