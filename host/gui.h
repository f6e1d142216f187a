// The host's GUI services the module calls.
#pragma once

#include "host/host_base.h"

// Shows the errors registered with `ap`, each with its full text (parameters substituted), and
// clears them. `parent` is the window the report belongs to (may be null). On a terminal the
// report goes to the standard error stream; nothing is shown when there are no errors.
VEXO_API void ErrorTool_GUI(h_ap ap, const void* parent = nullptr);
// A handler of the error reports (a desktop window, a test): called with the report as the
// terminal would show it (a first line "Error:" or "Errors:", then one line per error) and the
// parent given to ErrorTool_GUI, before the errors are cleared. Null restores the terminal.
typedef void (*GUI_ERROR_HANDLER)(void* user, const char* report, const void* parent);
VEXO_API void SetErrorHandler_GUI(GUI_ERROR_HANDLER handler, void* user);
// A window that shows the report too (a desktop program): called with the report's text (one
// error a line) and the `parent` given to ErrorTool_GUI; it returns non-zero when it showed it.
// The report still goes to the standard error stream (or to the handler above). Null removes it.
typedef int32_t (*GUI_ERROR_WINDOW)(void* user, const char* report, const void* parent);
VEXO_API void SetErrorWindow_GUI(GUI_ERROR_WINDOW window, void* user);

// --- Questions to the user ----------------------------------------------------------------------
// The answers a question offers and the answer given.
constexpr int32_t GUI_ASK_YES_NO_CANCEL = 0;
constexpr int32_t GUI_ASK_OK_CANCEL = 1;
constexpr int32_t GUI_ANSWER_CANCEL = 0;
constexpr int32_t GUI_ANSWER_YES = 1;
constexpr int32_t GUI_ANSWER_NO = 2;
constexpr int32_t GUI_ANSWER_OK = 3;
// Asks the user `text` (UTF-8, "\n" starts a new line) under `title` with the answers of `kind`
// and returns the answer. Callers ask only in interactive runs. Without an installed handler the
// question goes to the terminal: the text on the standard error stream, the answer read from the
// standard input (y, n or c; o or c). When there is no terminal to ask on, or the input ends,
// the answer is Cancel: nothing is done that the user did not agree to.
VEXO_API int32_t iAskUser_GUI(const char* title, const char* text, int32_t kind);
// A question handler (a desktop window, a test): returns one of the answers of `kind`.
typedef int32_t (*GUI_ASK_HANDLER)(void* user, const char* title, const char* text, int32_t kind);
// Installs the handler (null restores the terminal question) and its user pointer.
VEXO_API void SetAskHandler_GUI(GUI_ASK_HANDLER handler, void* user);

// --- A picture of the first window -----------------------------------------------------------
// A desktop command run with --png FILE asks for a picture of the first window it shows: the
// command names the file here, the first window shown then saves its picture (PNG) into it,
// reports it and closes at once, as if cancelled. An empty name withdraws the request.
VEXO_API void SetWindowPicture_GUI(const char* file);
// The file the next window shown is to save its picture to; "" when none is asked for.
VEXO_API const char* szWindowPicture_GUI();
// The window that took the picture reports it: `status` 0 saved, 1 not saved; its size in pixels
// and its title (UTF-8). The request is fulfilled: later windows are shown as usual.
VEXO_API void WindowPictureTaken_GUI(int16_t status, int32_t width, int32_t height,
                                     const char* title);
// What became of the request: -1 none was taken yet, 0 saved, 1 not saved; the size and title
// (`title` of `size` bytes, may be null) of the window photographed.
VEXO_API int16_t sWindowPictureState_GUI(int32_t* width, int32_t* height, char* title,
                                         int32_t size);
