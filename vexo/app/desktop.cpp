#include "vexo/app/desktop.h"

#include "host/gui.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vexo::app {

DesktopRun::DesktopRun(std::string command, std::string png)
    : command_(std::move(command)), png_(std::move(png)) {
    if (png_.empty()) return;
    // The windows are made off screen, whatever display there is.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    SetWindowPicture_GUI(png_.c_str());
}

bool DesktopRun::ready() const {
    if (picture()) return true;
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return true;
    std::fprintf(stderr,
                 "%s: no display for its windows (DISPLAY is not set); --png FILE writes the "
                 "first window as an image\n",
                 command_.c_str());
    return false;
}

int DesktopRun::finish_picture() const {
    int32_t w = 0, h = 0;
    char title[256] = "";
    const int16_t state = sWindowPictureState_GUI(&w, &h, title, sizeof title);
    SetWindowPicture_GUI("");
    if (state == 0) {
        std::printf("%s: %d x %d picture of %s\n", png_.c_str(), w, h,
                    title[0] ? ("\"" + std::string(title) + "\"").c_str() : "an untitled window");
        return 0;
    }
    std::fprintf(stderr, "%s: %s\n", command_.c_str(),
                 state == 1 ? ("the picture could not be written to " + png_).c_str()
                            : "the command ended before it showed a window");
    return 1;
}

}  // namespace vexo::app
