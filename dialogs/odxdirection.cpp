/*
 * Asks for a channel name and a number of smoothing passes. OnInitDialog writes the two fields to
 * the controls, and only OnOK reads them back, after checking the number, so a cancelled dialog
 * leaves the name unchanged. OnHelp builds a help macro around the path that macro_path prepares.
 */
#include "dialogs/odxdirection.h"

#include "host/sys.h"
#include "platform/help/help.h"
#include "platform/mfc/msgbox.h"

#include <cstdlib>
#include <string>

namespace {

enum { kNameLabel = 3205, kName = 3224, kPassesLabel = 3208, kPasses = 3228, kHelp = 3223 };

const DLG_ITEM kItems[] = {
    {kNameLabel, DLG_STATIC, L"Channel name:", 12, 16, 210, 20},
    {kName, DLG_EDIT, L"", 230, 14, 150, 22},
    {kPassesLabel, DLG_STATIC, L"Number of path smoothing passes:", 12, 48, 210, 20},
    {kPasses, DLG_EDIT, L"", 230, 46, 60, 22},
    {IDOK, DLG_DEFBUTTON, L"OK", 62, 86, 90, 26},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 162, 86, 90, 26},
    {kHelp, DLG_BUTTON, L"Help", 262, 86, 90, 26},
};
const DLG_TEMPLATE kTemplate = {3026, L"Coil orientation ", 394, 124, kItems};

// The help file's path as a help macro argument: inside double quotes, a backslash escaped.
std::wstring macro_path() {
    char path[1040] = "";
    if (sFindFile_SYS("odx.chm", SYS_DIR_HELP, path, sizeof path) != 0) {
        char dir[1040] = "";
        sGetDir_SYS(SYS_DIR_HELP, dir, sizeof dir);
        std::snprintf(path, sizeof path, "%sodx.chm", dir);
    }
    const CString wide = CString::FromUtf8(path);
    std::wstring out;
    for (wchar_t c : wide.str()) {
        // A quote would end the macro's quoted argument early, so it is dropped. Backslashes are
        // doubled: C:\Help\odx.chm becomes C:\\Help\\odx.chm.
        if (c == L'"') continue;
        if (c == L'\\') out += L'\\';
        out += c;
    }
    return out;
}

}  // namespace

CDirection::CDirection(const CString& channel, int32_t passes, CWnd* parent)
    : CDialog(kTemplate, parent), m_strChannel(channel), m_lPasses(passes) {
    BindClick(kHelp, [this] { OnHelp(); });
}

BOOL CDirection::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(kName, m_strChannel);
    if (m_lPasses < 0) m_lPasses = 4;
    CString passes;
    passes.Format(L"%d", static_cast<int>(m_lPasses));
    SetDlgItemText(kPasses, passes.Left(16));
    return TRUE;
}

void CDirection::OnOK() {
    std::string text = GetDlgItemText(kPasses).ToUtf8();
    // The check and the conversion both see only the first 79 characters.
    if (text.size() > 79) text.resize(79);
    // The first offending character decides the message: "-x" gives the sign message, "x-" the
    // numeric one.
    for (char c : text) {
        if (c == '.' || c == '-') {
            MessageBox(L"The entry must be a +ive number.");
            return;
        }
        if (c != '+' && (c < '0' || c > '9')) {
            MessageBox(L"The entry must be numeric.");
            return;
        }
    }
    // An empty or "+"-only entry reads as 0 passes: the path is not smoothed.
    const long long passes = std::strtoll(text.c_str(), nullptr, 10);
    // Larger numbers are held at the field's limit instead of wrapping: 3000000000 becomes
    // 2147483647.
    m_lPasses = static_cast<int32_t>(passes > INT32_MAX ? INT32_MAX : passes);
    m_strChannel = GetDlgItemText(kName);
    EndDialog(IDOK);
}

void CDirection::OnHelp() {
    const std::wstring macro = L"JumpID(\"" + macro_path() + L"\",\"ID_ODXCOILDIR\")";
    WinHelp_ODX(this, macro.c_str(), HELP_COMMAND);
}
