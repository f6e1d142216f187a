/*
 * Hooks the module's callbacks to real windows: ODXAttachDialogs hands over open_file and
 * error_window, which from then on are called through the installed pointers and turn host data
 * into dialog calls.
 */
#include "dialogs/odxdialogs.h"

#include "dialogs/odxlinebreakdlg.h"
#include "host/gui.h"
#include "ordilexutil/odxsensor.h"
#include "platform/mfc/filedlg.h"
#include "platform/mfc/msgbox.h"

namespace {

bool open_file(void* parent, const ODX_OPEN_FILE_REQUEST& request, std::wstring& path) {
    OPEN_FILE_MFC r;
    r.title = request.title;
    r.initialDir = request.initialDir;
    r.defaultExt = request.defaultExt;
    r.nFilters = request.nFilters;
    for (int i = 0; i < request.nFilters && i < 4; ++i) {
        r.filterName[i] = request.filterName[i];
        r.filterPattern[i] = request.filterPattern[i];
    }
    CString chosen;
    // A cancelled dialog returns false and leaves the caller's path as it was.
    if (!GetOpenFileName_MFC(static_cast<CWnd*>(parent), r, chosen)) return false;
    path = chosen.str();
    return true;
}

// The registered errors a handler of the module's windows shows, in a box over its window when
// a user can see it.
int32_t error_window(void*, const char* report, const void* parent) {
    // The return value says whether the box was shown: 0 without a user or a display, 1 once the
    // user has closed it.
    if (!bInteractive_MFC() || !bHaveDisplay_MFC()) return 0;
    auto* owner = static_cast<CWnd*>(const_cast<void*>(parent));
    MessageBox_MFC(owner && owner->IsWindow() ? owner : nullptr, CString::FromUtf8(report),
                   L"Errors", MB_OK | MB_ICONWARNING);
    return 1;
}

}  // namespace

void ODXAttachDialogs() {
    SetErrorWindow_GUI(error_window, nullptr);
    ODXInstallLineBreakDialog();
    ODXSetOpenFileDialog(open_file);
}
