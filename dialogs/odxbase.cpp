#include "dialogs/odxbase.h"

#include "host/ap.h"
#include "host/sys.h"
#include "ordilexutil/odxerrors.h"
#include "platform/help/help.h"

#include <cstdio>
#include <cwchar>

CODXBase::CODXBase(h_vxx vxx) {
    m_hAP = hGethAP_VXX(vxx);
    m_hProject = static_cast<h_proj>(GetObj_VXX(vxx, "ProjectOBJ"));
    m_hINI = hGetINI_VXX(vxx);
    if (m_hAP) m_sErrorFile = sErrorFile_AP(m_hAP, ODX_ERROR_FILE);
}

CODXBase::~CODXBase() = default;

void CODXBase::PrepHelp(wchar_t* topic, int32_t capacity) const {
    if (!topic || capacity < 1) return;
    char path[ODX_HELP_SIZE] = "";
    if (sFindFile_SYS("odx.chm", SYS_DIR_HELP, path, sizeof path) != 0) {
        char dir[ODX_HELP_SIZE] = "";
        sGetDir_SYS(SYS_DIR_HELP, dir, sizeof dir);
        std::snprintf(path, sizeof path, "%sodx.chm", dir);
    }
    const CString reference = CString::FromUtf8(path) + L"::/odx_rtf/" + CString(topic) + L".htm";
    std::swprintf(topic, static_cast<size_t>(capacity), L"%ls", reference.GetString());
}

void CODXBase::ShowHelp(CWnd* owner, const wchar_t* topic) const {
    wchar_t reference[ODX_HELP_SIZE];
    std::swprintf(reference, ODX_HELP_SIZE, L"%ls", topic ? topic : L"");
    PrepHelp(reference, ODX_HELP_SIZE);
    HtmlHelp_ODX(owner, reference, HH_DISPLAY_TOPIC);
}
