// The host's error tool: the registered errors with their full texts. On a terminal (and in
// batch runs) the report goes to the standard error stream.
#include "host/gui.h"

#include "host/ap.h"

#include <cstdio>

void ErrorTool_GUI(h_ap ap, const void*) {
    int16_t n = sNumErrors_AP(ap);
    if (n <= 0) return;
    std::fprintf(stderr, "%s:\n", n == 1 ? "Error" : "Errors");
    char text[4096];
    for (int16_t i = 0; i < n; ++i) {
        int16_t file = 0;
        int32_t number = lGetErrorNumber_AP(ap, i, &file);
        if (sGetErrorText_AP(ap, i, text, sizeof text) != 0) continue;
        std::fprintf(stderr, "  [%s %d] %s\n", file ? "module error" : "host error",
                     static_cast<int>(number), text);
    }
    sClearErrTo_AP(ap, 0);
}
