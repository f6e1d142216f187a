// The open-file dialog of the module's windows.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/mfc/wnd.h"

#include <cstdint>

// What to ask for: a title, the folder to start in, the extension added to a name typed without
// one, and up to four filters (a name shown, a pattern such as "*.vdb").
struct OPEN_FILE_MFC {
    const wchar_t* title = nullptr;
    const wchar_t* initialDir = nullptr;
    const wchar_t* defaultExt = nullptr;
    int nFilters = 0;
    const wchar_t* filterName[4] = {};
    const wchar_t* filterPattern[4] = {};
};

// Asks the user for an existing file. TRUE with its full path in `path`; FALSE when the user
// cancels, and at once when nobody can answer (a run that is not interactive, or no display).
BOOL GetOpenFileName_MFC(CWnd* owner, const OPEN_FILE_MFC& request, CString& path);
