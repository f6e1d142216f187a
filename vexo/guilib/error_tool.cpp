// The host's error tool: the registered errors with their full texts, to an installed handler
// (a test, a program that shows them itself) or else to the standard error stream, and to the
// window a desktop program installs.
#include "host/gui.h"

#include "host/ap.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::atomic<GUI_ERROR_HANDLER> g_handler{nullptr};
std::atomic<void*> g_user{nullptr};
std::atomic<GUI_ERROR_WINDOW> g_window{nullptr};
std::atomic<void*> g_window_user{nullptr};

}  // namespace

void SetErrorHandler_GUI(GUI_ERROR_HANDLER handler, void* user) {
    g_user.store(user);
    g_handler.store(handler);
}

void SetErrorWindow_GUI(GUI_ERROR_WINDOW window, void* user) {
    g_window_user.store(user);
    g_window.store(window);
}

void ErrorTool_GUI(h_ap ap, const void* parent) {
    const int16_t n = sNumErrors_AP(ap);
    if (n <= 0) return;
    // The terminal's report (numbered) and the window's (the texts alone).
    std::string report = n == 1 ? "Error:\n" : "Errors:\n", texts;
    char text[4096];
    for (int16_t i = 0; i < n; ++i) {
        int16_t file = 0;
        const int32_t number = lGetErrorNumber_AP(ap, i, &file);
        if (sGetErrorText_AP(ap, i, text, sizeof text) != 0) continue;
        char head[64];
        std::snprintf(head, sizeof head, "  [%s %d] ", file ? "module error" : "host error",
                      static_cast<int>(number));
        report += head + std::string(text) + "\n";
        texts += std::string(text) + "\n";
    }
    if (GUI_ERROR_HANDLER handler = g_handler.load())
        handler(g_user.load(), report.c_str(), parent);
    else
        std::fputs(report.c_str(), stderr);
    sClearErrTo_AP(ap, 0);
    if (GUI_ERROR_WINDOW window = g_window.load())
        window(g_window_user.load(), texts.c_str(), parent);
}
