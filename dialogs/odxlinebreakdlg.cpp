/*
 * Shows the two limits of the line break as an editable form and hands the accepted values back to
 * the caller. ask is the function installed as the batch fitting's question: it builds the dialog
 * from the caller's values, runs it, and calls Get only after OK, so a cancelled dialog leaves
 * them unchanged. Inside, the angle is kept in degrees: Set converts on the way in and Get on the
 * way out. The controls are filled by OnInitDialog and read by OnOK.
 */
#include "dialogs/odxlinebreakdlg.h"

#include "ordilexutil/odxlinebreak.h"
#include "platform/mfc/msgbox.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

enum { kGap = 3235, kAngle = 3236, kBreak = 3238 };

const DLG_ITEM kItems[] = {
    {IDC_STATIC, DLG_STATIC, L"Maximum gap in units of average sample spacing", 12, 16, 300, 20},
    {kGap, DLG_EDIT, L"", 320, 14, 80, 22},
    {IDC_STATIC, DLG_STATIC, L"Maximum deviation angle along the profile", 12, 48, 300, 20},
    {kAngle, DLG_EDIT, L"", 320, 46, 80, 22},
    {kBreak, DLG_CHECK, L"Break at line discontinuity", 12, 78, 300, 22},
    {IDOK, DLG_DEFBUTTON, L"OK", 120, 112, 90, 26},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 220, 112, 90, 26},
};
const DLG_TEMPLATE kTemplate = {3031, L"Line break parameters", 412, 150, kItems};

// Degrees from radians and back, with the constants of the stored form.
double degrees_of(double radians) { return radians * 90 * 0.6366197723675394; }
// The two factors together are pi/180: 90 degrees gives 1.570796326795.
double radians_of(double degrees) { return degrees * 1.570796326795 * 0.011111111111111112; }

// Accepts text only if all of it is one number within lo to hi: "12.5" stops strtol at the point
// and is refused. errno is cleared first because strtol sets it on overflow but does not reset it.
bool whole_number(const std::string& t, long lo, long hi, long* out) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (t.empty() || errno || !end || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

int16_t ask(int16_t* gaps, double* angle, int16_t* flag) {
    CODXLineBreak dlg(*angle, *gaps, *flag);
    const INT_PTR r = dlg.DoModal();
    // A dialog nobody can see (no display) takes the values as they stand.
    if (r == -1) return ODX_LINE_BREAK_OK;
    if (r != IDOK) return ODX_LINE_BREAK_CANCELLED;
    dlg.Get(angle, gaps, flag);
    return ODX_LINE_BREAK_OK;
}

}  // namespace

CODXLineBreak::CODXLineBreak(double angle, int16_t gap, int16_t flag, CWnd* parent)
    : CDialog(kTemplate, parent) {
    Set(angle, gap, flag);
}

void CODXLineBreak::Set(double angle, int16_t gap, int16_t flag) {
    m_dAngleDeg = degrees_of(angle);
    m_sGap = gap;
    m_sFlag = flag;
}

void CODXLineBreak::Get(double* angle, int16_t* gap, int16_t* flag) const {
    if (angle) *angle = radians_of(m_dAngleDeg);
    if (gap) *gap = m_sGap;
    if (flag) *flag = m_sFlag;
}

BOOL CODXLineBreak::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemInt(kGap, m_sGap);
    CString angle;
    // OnOK reads this text back, so the angle returned has the four digits shown: 57.29578 becomes
    // 57.3.
    angle.Format(L"%.4g", m_dAngleDeg);
    SetDlgItemText(kAngle, angle.Left(16));
    // The flag is the caller's: the box holds it, hidden, so that OK gives it back.
    CheckDlgButton(kBreak, m_sFlag ? BST_CHECKED : BST_UNCHECKED);
    GetDlgItem(kBreak)->ShowWindow(SW_HIDE);
    return TRUE;
}

void CODXLineBreak::OnOK() {
    long gap = 0;
    if (!whole_number(GetDlgItemText(kGap).Trim().ToUtf8(), 1, INT16_MAX, &gap)) {
        MessageBox(L"The maximum gap must be a whole number from 1 to 32767.");
        return;
    }
    const std::string text = GetDlgItemText(kAngle).Trim().ToUtf8();
    char* end = nullptr;
    const double degrees = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(degrees) || degrees <= 0 || degrees > 180) {
        MessageBox(
            L"The maximum deviation angle must be a number of degrees above 0 and at "
            L"most 180.");
        return;
    }
    // Members change only after both fields have passed, so a refused entry leaves the earlier
    // values whole.
    m_sFlag = static_cast<int16_t>(IsDlgButtonChecked(kBreak));
    m_sGap = static_cast<int16_t>(gap);
    m_dAngleDeg = degrees;
    EndDialog(IDOK);
}

void ODXInstallLineBreakDialog() { vSetLineBreakDialogODX(ask); }
