// Questions to the user: an installed handler (the desktop, a test), else the terminal.
#include "host/gui.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Loaded anew for each question, so a handler can be set or taken away between calls; null means
// the terminal asks.
std::atomic<GUI_ASK_HANDLER> g_handler{nullptr};
std::atomic<void*> g_user{nullptr};

// The answer a typed letter stands for under `kind`; -1 when it stands for none.
int32_t answer_of(char letter, int32_t kind) {
    switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'y': return kind == GUI_ASK_YES_NO_CANCEL ? GUI_ANSWER_YES : -1;
    case 'n': return kind == GUI_ASK_YES_NO_CANCEL ? GUI_ANSWER_NO : -1;
    case 'o': return kind == GUI_ASK_OK_CANCEL ? GUI_ANSWER_OK : -1;
    case 'c': return GUI_ANSWER_CANCEL;
    default: return -1;
    }
}

int32_t ask_on_terminal(const char* title, const char* text, int32_t kind) {
    // The prompt goes to stderr and the reply comes from stdin, so both must be terminals;
    // otherwise the answer is cancel, without waiting for input.
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return GUI_ANSWER_CANCEL;
    const char* choices = kind == GUI_ASK_OK_CANCEL ? "[o]k / [c]ancel" : "[y]es / [n]o / [c]ancel";
    std::fprintf(stderr, "%s\n%s\n", title && title[0] ? title : "Question", text ? text : "");
    char line[64];
    for (;;) {
        std::fprintf(stderr, "%s? ", choices);
        // End of input or a read error counts as cancel, which also ends the loop.
        if (!std::fgets(line, sizeof line, stdin)) return GUI_ANSWER_CANCEL;
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        // The first character after the blanks decides: "  Yes" to a yes/no question is yes, while
        // an empty line leaves '\n', which gives -1 and asks again.
        int32_t answer = answer_of(*p, kind);
        if (answer >= 0) return answer;
    }
}

}  // namespace

int32_t iAskUser_GUI(const char* title, const char* text, int32_t kind) {
    if (kind != GUI_ASK_OK_CANCEL) kind = GUI_ASK_YES_NO_CANCEL;
    GUI_ASK_HANDLER handler = g_handler.load();
    if (!handler) return ask_on_terminal(title, text, kind);
    int32_t answer = handler(g_user.load(), title ? title : "", text ? text : "", kind);
    // An answer foreign to the kind becomes cancel, such as GUI_ANSWER_OK to a yes/no question.
    bool valid = answer == GUI_ANSWER_CANCEL ||
                 (kind == GUI_ASK_OK_CANCEL ? answer == GUI_ANSWER_OK
                                            : answer == GUI_ANSWER_YES || answer == GUI_ANSWER_NO);
    return valid ? answer : GUI_ANSWER_CANCEL;
}

void SetAskHandler_GUI(GUI_ASK_HANDLER handler, void* user) {
    // Stored before the handler because iAskUser_GUI loads the handler first: a question that sees
    // the new handler then also sees its user pointer.
    g_user.store(user);
    g_handler.store(handler);
}
