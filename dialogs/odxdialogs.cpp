#include "dialogs/odxdialogs.h"

#include "dialogs/odxlinebreakdlg.h"
#include "ordilexutil/odxsensor.h"
#include "platform/mfc/filedlg.h"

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
    if (!GetOpenFileName_MFC(static_cast<CWnd*>(parent), r, chosen)) return false;
    path = chosen.str();
    return true;
}

}  // namespace

void ODXAttachDialogs() {
    ODXInstallLineBreakDialog();
    ODXSetOpenFileDialog(open_file);
}
