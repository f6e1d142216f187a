// The host's error tool: the registered errors with their full texts. The report goes to the
// standard error stream, and to the window a desktop program installs.
#include "host/gui.h"

#include "host/ap.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {
std::atomic<GUI_ERROR_WINDOW> g_window{nullptr};
std::atomic<void*> g_window_user{nullptr};
}  // namespace

void SetErrorWindow_GUI(GUI_ERROR_WINDOW window, void* user) {
    g_window_user.store(user);
    g_window.store(window);
}

void ErrorTool_GUI(h_ap ap, const void* parent) {
    int16_t n = sNumErrors_AP(ap);
    if (n <= 0) return;
    std::fprintf(stderr, "%s:\n", n == 1 ? "Error" : "Errors");
    std::string report;
    char text[4096];
    for (int16_t i = 0; i < n; ++i) {
        int16_t file = 0;
        int32_t number = lGetErrorNumber_AP(ap, i, &file);
        if (sGetErrorText_AP(ap, i, text, sizeof text) != 0) continue;
        std::fprintf(stderr, "  [%s %d] %s\n", file ? "module error" : "host error",
                     static_cast<int>(number), text);
        report += std::string(text) + "\n";
    }
    sClearErrTo_AP(ap, 0);
    if (GUI_ERROR_WINDOW window = g_window.load())
        window(g_window_user.load(), report.c_str(), parent);
}
