// The request of a desktop command for a picture of its first window (--png FILE).
#include "host/gui.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

struct Picture {
    std::mutex mutex;
    std::string file, title;
    int16_t state = -1;
    int32_t width = 0, height = 0;
};
Picture& picture() {
    static Picture p;
    return p;
}

}  // namespace

void SetWindowPicture_GUI(const char* file) {
    Picture& p = picture();
    std::lock_guard lock(p.mutex);
    p.file = file ? file : "";
    p.state = -1;
    p.width = p.height = 0;
    p.title.clear();
}

const char* szWindowPicture_GUI() {
    Picture& p = picture();
    std::lock_guard lock(p.mutex);
    // The name stays valid until the next request: only the request changes it.
    return p.state == -1 ? p.file.c_str() : "";
}

void WindowPictureTaken_GUI(int16_t status, int32_t width, int32_t height, const char* title) {
    Picture& p = picture();
    std::lock_guard lock(p.mutex);
    if (p.file.empty() || p.state != -1) return;
    p.state = status == 0 ? 0 : 1;
    p.width = width;
    p.height = height;
    p.title = title ? title : "";
}

int16_t sWindowPictureState_GUI(int32_t* width, int32_t* height, char* title, int32_t size) {
    Picture& p = picture();
    std::lock_guard lock(p.mutex);
    if (width) *width = p.width;
    if (height) *height = p.height;
    if (title && size > 0) std::snprintf(title, static_cast<size_t>(size), "%s", p.title.c_str());
    return p.state;
}
