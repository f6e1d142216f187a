// Help pages of the module's windows: local HTML pages in the host's help folder, shown in a
// viewer window beside the dialogs.
//
// The pages of a help set "NAME" lie in the folder NAME of the host's help folders (data/help
// of the installation). A reference names a page in one of these forms:
//   - "PATH/odx.chm::/odx_rtf/ID_ODXMAGSENSR.htm": a help file and a page inside it, as the
//     module builds its references; only the file's name ("odx") is used, its folder never;
//   - "ID_ODXMAGSENSR": a topic of the module's help set, the page odx/odx_rtf/<topic>.htm;
//   - the help macro JumpID("PATH/odx.chm","ID_ODXCOILDIR") given to WinHelp_ODX.
// A page path never leaves its help set's folder. A topic without a page is a clear message
// to the user, and the viewer stays as it was.
#pragma once

#include "platform/mfc/wnd.h"

#include <string>

constexpr UINT HH_DISPLAY_TOPIC = 0x0;
constexpr UINT HELP_COMMAND = 0x102;  // 258: run a help macro

// The full path of the page `reference` names; empty with `why` when there is none.
std::string HelpPagePath_ODX(const std::string& reference, std::string* why);
// Shows the page `reference` names in the help viewer (made on first use, owned by `owner`'s
// desktop, not by the dialog). TRUE when shown; otherwise a message box says what is missing.
BOOL HtmlHelp_ODX(CWnd* owner, const wchar_t* reference, UINT command = HH_DISPLAY_TOPIC);
// Runs help macro `macro` with command HELP_COMMAND (JumpID is the one known).
BOOL WinHelp_ODX(CWnd* owner, const wchar_t* macro, UINT command);

// The viewer: the page it shows (empty when it is closed or shows none), its window title and
// the text of the page; closing it.
std::string HelpViewerPage_ODX();
CString HelpViewerTitle_ODX();
CString HelpViewerText_ODX();
void CloseHelpViewer_ODX();
