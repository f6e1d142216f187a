/*
 * Runs the EM63 page, which gathers the data, altitude and orientation channels, the inversion
 * method and its fitting numbers. SetDefaults moves a parameter record into the members, numbers
 * becoming text, and must run before the page is shown; CopyOut moves them back after it closes.
 * In between, OnInitDialog fills the lists, the bound handlers carry user changes into the
 * members, and NextCheck decides whether "Next>" is available. OnOK does the final checks.
 * m_sStatus tells the caller how the page ended: 1 for previous, 2 for cancel, 3 for next.
 * m_sErrorFlag carries failures from one step to the next.
 */
#include "dialogs/odxinpem63sensr.h"

#include "host/ap.h"
#include "host/gui.h"
#include "host/stack.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "ordilexutil/odxunits.h"
#include "platform/mfc/msgbox.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kModule = "odxinpem63sensr";

// Site, browse button and sensor type start disabled and no handler here enables them. The
// orientation controls and "Next>" also start disabled, and wait for ShowOrientation and
// NextCheck.
const DLG_ITEM kItems[] = {
    {IDC_STATIC, DLG_STATIC, L"Site database name:", 12, 16, 150, 20},
    {IDC_EM63_SITE, DLG_EDIT, L"", 166, 14, 460, 22, DLG_DISABLED},
    {IDC_EM63_BROWSE, DLG_BUTTON, L"...", 632, 14, 34, 22, DLG_DISABLED},
    {IDC_STATIC, DLG_STATIC, L"Sensor type:", 12, 46, 150, 20},
    {IDC_EM63_SENSOR, DLG_COMBO, L"", 166, 44, 150, 24, DLG_DISABLED},
    {IDC_STATIC, DLG_GROUP, L"Inversion Method", 330, 38, 336, 50},
    {IDC_EM63_UBC, DLG_RADIO, L"UBC-POB", 342, 58, 120, 22, DLG_GROUPSTART},
    {IDC_EM63_GPA, DLG_RADIO, L"GPA-POB", 472, 58, 120, 22},
    {IDC_STATIC, DLG_GROUP, L"Channel selection", 8, 94, 300, 214},
    {IDC_STATIC, DLG_STATIC, L"EM63 channel:", 18, 118, 120, 20},
    {IDC_EM63_CHANNEL, DLG_COMBO, L"", 140, 116, 156, 24, DLG_SORT},
    {IDC_STATIC, DLG_STATIC, L"Altitude channel:", 18, 150, 120, 20},
    {IDC_EM63_ALTCHAN, DLG_COMBOEDIT, L"", 140, 148, 156, 24, DLG_SORT},
    {IDC_EM63_ORIENTATION, DLG_CHECK, L"Provide orientation information", 18, 180, 278, 22},
    {IDC_EM63_PITCHLABEL, DLG_STATIC, L"Pitch channel:", 18, 212, 120, 20, DLG_DISABLED},
    {IDC_EM63_PITCH, DLG_COMBO, L"", 140, 210, 156, 24, DLG_SORT | DLG_DISABLED},
    {IDC_EM63_ROLLLABEL, DLG_STATIC, L"Roll channel:", 18, 242, 120, 20, DLG_DISABLED},
    {IDC_EM63_ROLL, DLG_COMBO, L"", 140, 240, 156, 24, DLG_SORT | DLG_DISABLED},
    {IDC_EM63_YAWLABEL, DLG_STATIC, L"Yaw channel:", 18, 272, 120, 20, DLG_DISABLED},
    {IDC_EM63_YAW, DLG_COMBO, L"", 140, 270, 156, 24, DLG_SORT | DLG_DISABLED},
    {IDC_EM63_FITBOX, DLG_GROUP, L"Fitting parameters", 316, 94, 350, 246},
    {IDC_EM63_NSTARTLABEL, DLG_STATIC, L"Number of starting models:", 326, 118, 260, 20},
    {IDC_EM63_NSTART, DLG_EDIT, L"", 590, 116, 66, 22},
    {IDC_EM63_ITERSTARTLABEL, DLG_STATIC, L"Max iterations for starting models:", 326, 148, 260,
     20},
    {IDC_EM63_ITERSTART, DLG_EDIT, L"", 590, 146, 66, 22},
    {IDC_EM63_ITERFINALLABEL, DLG_STATIC, L"Max iterations for final models:", 326, 178, 260, 20},
    {IDC_EM63_ITERFINAL, DLG_EDIT, L"", 590, 176, 66, 22},
    {IDC_EM63_METHODLABEL, DLG_STATIC, L"Numerical differentiation method:", 326, 208, 330, 20},
    {IDC_EM63_METHOD, DLG_COMBO, L"", 440, 228, 216, 24},
    {IDC_EM63_BOUNDSLABEL, DLG_STATIC, L"Allowable bounds violation:", 326, 258, 260, 20},
    {IDC_EM63_BOUNDS, DLG_EDIT, L"", 590, 256, 66, 22},
    {IDC_EM63_K1K2LABEL, DLG_STATIC, L"k1/k2 ratio for starting rod models (>1):", 326, 286, 260,
     20},
    {IDC_EM63_K1K2, DLG_EDIT, L"", 590, 284, 66, 22},
    {IDC_EM63_PERCENTAGELABEL, DLG_STATIC, L"Percentage error:", 326, 314, 260, 20},
    {IDC_EM63_PERCENTAGE, DLG_EDIT, L"", 590, 312, 66, 22},
    {IDC_EM63_PREVIOUS, DLG_BUTTON, L"<Previous", 282, 352, 90, 26},
    {IDOK, DLG_DEFBUTTON, L"Next>", 380, 352, 90, 26, DLG_DISABLED},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 478, 352, 90, 26},
    {IDC_EM63_HELP, DLG_BUTTON, L"Help", 576, 352, 90, 26},
};
const DLG_TEMPLATE kTemplate = {IDD_ODXINPEM63SENSR, L"EM63 Sensor Definition", 674, 390, kItems};

// The controls of the box "Fitting parameters".
constexpr int kFitting[15] = {
    IDC_EM63_FITBOX,    IDC_EM63_NSTARTLABEL,     IDC_EM63_NSTART,    IDC_EM63_ITERSTARTLABEL,
    IDC_EM63_ITERSTART, IDC_EM63_ITERFINALLABEL,  IDC_EM63_ITERFINAL, IDC_EM63_METHODLABEL,
    IDC_EM63_METHOD,    IDC_EM63_BOUNDSLABEL,     IDC_EM63_BOUNDS,    IDC_EM63_K1K2LABEL,
    IDC_EM63_K1K2,      IDC_EM63_PERCENTAGELABEL, IDC_EM63_PERCENTAGE};
// Each label is paired with its list so that both turn grey together.
constexpr int kOrientation[6] = {IDC_EM63_PITCHLABEL, IDC_EM63_PITCH,    IDC_EM63_ROLLLABEL,
                                 IDC_EM63_ROLL,       IDC_EM63_YAWLABEL, IDC_EM63_YAW};

// The size is deduced from the record's own array, so the capacity handed to ODXCopyText matches
// the field. Passing a plain pointer does not compile.
template <size_t N>
void to_record(char (&out)[N], const CString& text) {
    ODXCopyText(out, static_cast<int32_t>(N), text.ToUtf8().c_str());
}

// The leading number of a trimmed text, 0 when it has none.
double leading(const CString& text) {
    // strtod stops at the first character that cannot belong to the number, so "12 m" gives 12 and
    // "abc" gives 0. Trimming works on a copy and leaves the caller's text as it was.
    return std::strtod(CString(text).Trim().ToUtf8().c_str(), nullptr);
}

// The whole trimmed text as a number in [lo, hi] (`lo_open`: above lo).
bool in_range(const CString& text, double lo, double hi, bool lo_open, bool integer) {
    const std::string t = CString(text).Trim().ToUtf8();
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so an older value would
    // make a good number fail.
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    // A character left at end means trailing text, so "5x" is refused although strtod reads 5. The
    // finite test is needed because strtod also accepts "inf" and "nan".
    if (t.empty() || *end || errno || !std::isfinite(v)) return false;
    if (integer && v != std::floor(v)) return false;
    // With lo 1 and lo_open set, "1" fails and "1.01" passes; with a closed bound "1" passes. The
    // upper bound is included in both cases.
    return (lo_open ? v > lo : v >= lo) && v <= hi;
}

}  // namespace

// Checks the host handles and binds the handlers. A failure here cannot stop the construction, so
// it is left in m_sErrorFlag, which OnInitDialog reads to cancel the page.
CODXInpEM63Sensr::CODXInpEM63Sensr(h_vxx vxx, CWnd* parent)
    : CDialog(kTemplate, parent), CODXBase(vxx) {
    // Without an application handle there is nothing to register an error with, so only the flag
    // is set.
    if (!m_hAP) {
        m_sErrorFlag = 1;
    } else if (!m_hINI || !m_hProject) {
        ODXRegistErr(m_hAP, 19000, "CODXInpEM63Sensr", "Application handle.",
                     "Unable to obtain handle to VX handle.");
        m_sErrorFlag = 1;
    }
    // m_bInversion is 0 for UBC-POB and 1 for GPA-POB. The fitting controls are open only for the
    // first.
    BindClick(IDC_EM63_UBC, [this] {
        m_bInversion = 0;
        EnableFitting(true);
    });
    BindClick(IDC_EM63_GPA, [this] {
        m_bInversion = 1;
        EnableFitting(false);
    });
    // The member is flipped first and the box is then set from it, so the two agree whatever the
    // control did on the click itself. This relies on m_sOrientation being 0 or 1.
    BindClick(IDC_EM63_ORIENTATION, [this] {
        m_sOrientation = !m_sOrientation;
        CheckDlgButton(IDC_EM63_ORIENTATION, m_sOrientation);
        PushFields(*this);
        ShowOrientation(m_sOrientation != 0);
    });
    for (int id : {IDC_EM63_NSTART, IDC_EM63_ITERSTART, IDC_EM63_ITERFINAL, IDC_EM63_BOUNDS,
                   IDC_EM63_K1K2, IDC_EM63_PERCENTAGE})
        Bind(id, EN_CHANGE, Guarded([this] { NextCheck(); }));
    for (UINT code : {CBN_SELCHANGE, CBN_EDITCHANGE, CBN_EDITUPDATE})
        Bind(IDC_EM63_CHANNEL, code, [this] {
            TakeSensorChan(GetControl<CComboBox>(IDC_EM63_CHANNEL), m_strEM63Chan);
            NextCheck();
        });
    for (UINT code : {CBN_SELCHANGE, CBN_EDITCHANGE})
        Bind(IDC_EM63_ALTCHAN, code, [this] {
            auto* list = GetControl<CComboBox>(IDC_EM63_ALTCHAN);
            // This list also accepts typed text. With no entry selected, the trimmed text of the
            // edit part is taken as the channel name.
            if (list->GetCurSel() >= 0)
                TakeSensorChan(list, m_strAltChan);
            else
                m_strAltChan = list->GetWindowText().Trim();
            NextCheck();
        });
    for (int id : {IDC_EM63_PITCH, IDC_EM63_ROLL, IDC_EM63_YAW})
        Bind(id, CBN_SELCHANGE, [this, id] {
            CString& field = id == IDC_EM63_PITCH  ? m_strPitch
                             : id == IDC_EM63_ROLL ? m_strRoll
                                                   : m_strYaw;
            TakeSensorChan(GetControl<CComboBox>(id), field);
        });
    for (UINT code : {CBN_SELCHANGE, CBN_EDITCHANGE, CBN_EDITUPDATE})
        Bind(IDC_EM63_METHOD, code, [this] {
            TakeMethod();
            NextCheck();
        });
    // Previous closes with IDOK just as "Next>" does, so the caller has to look at the status, 1
    // here and 3 there, to tell them apart. None of the checks in OnOK run on this way out.
    BindClick(IDC_EM63_PREVIOUS, [this] {
        m_sStatus = 1;
        m_lMethodIndex = GetControl<CComboBox>(IDC_EM63_METHOD)->GetCurSel();
        EndDialog(IDOK);
    });
    BindClick(IDC_EM63_HELP, [this] { ShowHelp(this, L"ORDILEX_SYSTEM"); });
}

// Besides filling the members it writes to the record: dummy or unusable settings are replaced in
// `p` itself, so the caller sees the defaults even if the page is cancelled.
void CODXInpEM63Sensr::SetDefaults(STRUCT_ODXPARAMS& p, double S, double A) {
    m_sAltMode = 1;  // decided before the altitude channel is known: constant
    // The last decimal digit selects the sensor and must be 0 to 3. Type 12 is kept, as 12 % 10 is
    // 2; type 14 or a negative type becomes -1, and the stored window position is then dropped as
    // well.
    if (p.sensorType < 0 || p.sensorType % 10 > 3) {
        p.sensorType = -1;
        p.guiLeft = p.guiTop = p.guiRight = p.guiBottom = GS_S4DM;
    }
    m_lSensorType = p.sensorType;
    m_strSiteVDB = CString::FromUtf8(p.vdb);
    m_strTargetVDB = CString::FromUtf8(p.targetVdb);
    m_strTargetGroup = CString::FromUtf8(p.targetGroup);
    m_strTargetID = CString::FromUtf8(p.targetId);
    m_strEM63Chan = CString::FromUtf8(p.senChan[0]);
    m_strAltChan = CString::FromUtf8(p.altChan);
    m_strConstAlt = CString::FromUtf8(p.alt);
    m_strPitch = CString::FromUtf8(p.pitch);
    m_strRoll = CString::FromUtf8(p.roll);
    m_strYaw = CString::FromUtf8(p.yaw);
    m_lRect[0] = p.guiLeft;
    m_lRect[1] = p.guiTop;
    m_lRect[2] = p.guiRight;
    m_lRect[3] = p.guiBottom;
    m_dSearchRadius = p.searchRadius;
    // A dummy marks a setting that was not given. Replacing it before the conversion to text below
    // keeps the dummy's own number from appearing in the edit fields.
    if (p.nStartModels == GS_S4DM) p.nStartModels = 5;
    if (p.maxIterStartModels == GS_S4DM) p.maxIterStartModels = 50;
    if (p.maxIterFinalModels == GS_S4DM) p.maxIterFinalModels = 50;
    if (p.allowableBoundsViolation == GS_S4DM) p.allowableBoundsViolation = 1;
    if (p.k1k2 == GS_R8DM) p.k1k2 = 1.1;
    if (p.percentage == GS_R8DM) p.percentage = 5.0;
    m_strNStart.Format(L"%d", static_cast<int>(p.nStartModels));
    m_strIterStart.Format(L"%d", static_cast<int>(p.maxIterStartModels));
    m_strIterFinal.Format(L"%d", static_cast<int>(p.maxIterFinalModels));
    m_strBounds.Format(L"%d", static_cast<int>(p.allowableBoundsViolation));
    m_strK1K2 = CString(ConvDble2CStr(p.k1k2, 2));
    m_strPercentage = CString(ConvDble2CStr(p.percentage, 2));
    // Only this exact text selects GPA-POB. Any other content, an empty field included, means
    // UBC-POB.
    m_bInversion = std::string(p.inversionMethod) == "PELIDORAX" ? 1 : 0;
    if (p.nDifferentMethods == -1) p.nDifferentMethods = 0;
    m_lMethodIndex = p.nDifferentMethods;
    // Any nonzero value is reduced to 1, the form the check box handler toggles.
    m_sOrientation = static_cast<int16_t>(p.orientation != 0);
    m_dWindowSize = S;
    m_dAnomalyWindow = A;
}

// Writes the members to the record without looking at the status itself, so the caller decides
// from p.status what the values are good for.
void CODXInpEM63Sensr::CopyOut(STRUCT_ODXPARAMS& p) {
    m_strAltChan.Trim();
    // The record carries an altitude channel or a constant, not both. A channel "Alt" leaves the
    // constant empty; no channel with a constant of "*" or nothing stores "0.0".
    if (!m_strAltChan.IsEmpty())
        m_strConstAlt.Empty();
    else if (m_strConstAlt.IsEmpty() || m_strConstAlt == L"*")
        m_strConstAlt = L"0.0";
    p.sensorType = m_lSensorType;
    p.nDifferentMethods = m_lMethodIndex;
    to_record(p.vdb, m_strSiteVDB);
    to_record(p.targetGroup, m_strTargetGroup);
    to_record(p.targetId, m_strTargetID);
    to_record(p.senChan[0], m_strEM63Chan);
    const bool orient = m_sOrientation != 0;
    // With orientation off the record gets empty names, so channels from an earlier run do not
    // stay in it. The members keep their names.
    to_record(p.pitch, orient ? m_strPitch : CString());
    to_record(p.roll, orient ? m_strRoll : CString());
    to_record(p.yaw, orient ? m_strYaw : CString());
    to_record(p.altChan, m_strAltChan);
    to_record(p.alt, m_strConstAlt);
    p.k1k2 = leading(m_strK1K2);
    p.percentage = leading(m_strPercentage);
    // The casts cut off a fraction. For UBC-POB, NumbersValid lets only whole numbers within its
    // limits pass "Next>", so nothing is lost there.
    p.allowableBoundsViolation = static_cast<int32_t>(leading(m_strBounds));
    p.maxIterStartModels = static_cast<int32_t>(leading(m_strIterStart));
    p.maxIterFinalModels = static_cast<int32_t>(leading(m_strIterFinal));
    p.nStartModels = static_cast<int32_t>(leading(m_strNStart));
    to_record(p.inversionMethod, m_bInversion ? CString(L"PELIDORAX") : CString(L"UBC"));
    p.status = m_sStatus;
    p.guiLeft = m_lRect[0];
    p.guiTop = m_lRect[1];
    p.guiRight = m_lRect[2];
    p.guiBottom = m_lRect[3];
}

// The fitting numbers travel as text, so a half-typed number can pass through without being
// converted. The method list, the radio buttons and the orientation box are not exchanged here;
// their handlers and OnOK read them.
void CODXInpEM63Sensr::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, IDC_EM63_SITE, m_strSiteVDB);
    DDX_ChanList(dx, IDC_EM63_CHANNEL, m_strEM63Chan);
    DDX_ChanList(dx, IDC_EM63_ALTCHAN, m_strAltChan);
    DDX_ChanList(dx, IDC_EM63_PITCH, m_strPitch);
    DDX_ChanList(dx, IDC_EM63_ROLL, m_strRoll);
    DDX_ChanList(dx, IDC_EM63_YAW, m_strYaw);
    DDX_Text(dx, IDC_EM63_NSTART, m_strNStart);
    DDX_Text(dx, IDC_EM63_ITERSTART, m_strIterStart);
    DDX_Text(dx, IDC_EM63_ITERFINAL, m_strIterFinal);
    DDX_Text(dx, IDC_EM63_BOUNDS, m_strBounds);
    DDX_Text(dx, IDC_EM63_K1K2, m_strK1K2);
    DDX_Text(dx, IDC_EM63_PERCENTAGE, m_strPercentage);
}

// On failure the registered errors are shown and the page is ended at once. Callers must therefore
// test m_sErrorFlag before they go on using the page.
void CODXInpEM63Sensr::DropdownCbchan(int id) {
    if (FillSensorChanList(GetControl<CComboBox>(id), m_strSiteVDB,
                           "CODXInpEM63Sensr::DropdownCbchan"))
        return;
    ErrorTool_GUI(m_hAP, static_cast<CWnd*>(this));
    EndDialog(IDCANCEL);  // a site without channels cannot be set up
}

// Refills the list before searching it, since the site's channels decide what can be chosen. In a
// list of 7 items, a name found at index 3 returns 3 and a missing one returns 7 with nothing
// selected. An empty name also clears the selection. `list` may be null and is then looked up by
// `id`.
int32_t CODXInpEM63Sensr::iSetCBDefault(int id, CComboBox* list, const CString& wanted) {
    if (!list) list = GetControl<CComboBox>(id);
    DropdownCbchan(id);
    if (m_sErrorFlag) return -1;
    const int at = wanted.IsEmpty() ? -1 : list->FindStringExact(-1, wanted);
    list->SetCurSel(at);
    return at >= 0 ? at : list->GetCount();
}

// Fills the page in dependent steps: the lists before their selections, and the selections before
// the Next check.
BOOL CODXInpEM63Sensr::OnInitDialog() {
    STACK_FRAME("CODXInpEM63Sensr::OnInitDialog", kModule);
    PushFields(*this);
    // An error from before the page opened is remembered and the flag cleared, because
    // iSetCBDefault takes a set flag as a failure of its own list. Both are tested together at the
    // end.
    const bool failedBefore = m_sErrorFlag != 0;
    m_sErrorFlag = 0;
    PlacePage(*this);
    auto* sensors = GetControl<CComboBox>(IDC_EM63_SENSOR);
    sPopulateSensorList(sensors);
    // The list is indexed by the last digit, so type 12 selects entry 2. Type -1 leaves the list
    // without a selection.
    sensors->SetCurSel(m_lSensorType >= 0 ? m_lSensorType % 10 : -1);
    auto* methods = GetControl<CComboBox>(IDC_EM63_METHOD);
    sPopulateDifferenceList(methods);
    // GetCurSel gives -1 when nothing is selected, and both ways of leaving the page with IDOK
    // store its result, so the index may need resetting to the first method.
    if (m_lMethodIndex == -1) m_lMethodIndex = 0;
    methods->SetCurSel(m_lMethodIndex);
    // Takes the text of the selected method now, because NextCheck keeps "Next>" disabled while
    // m_strMethod is empty.
    TakeMethod();
    const int order[5] = {IDC_EM63_CHANNEL, IDC_EM63_ALTCHAN, IDC_EM63_PITCH, IDC_EM63_ROLL,
                          IDC_EM63_YAW};
    const CString* wanted[5] = {&m_strEM63Chan, &m_strAltChan, &m_strPitch, &m_strRoll, &m_strYaw};
    for (int i = 0; i < 5; ++i)
        if (iSetCBDefault(order[i], GetControl<CComboBox>(order[i]), *wanted[i]) <= 0) break;
    if (m_sErrorFlag) return TRUE;  // cancelled by the channel list
    CheckDlgButton(IDC_EM63_ORIENTATION, m_sOrientation);
    ShowOrientation(m_sOrientation != 0);
    CheckRadioButton(IDC_EM63_UBC, IDC_EM63_GPA, m_bInversion ? IDC_EM63_GPA : IDC_EM63_UBC);
    EnableFitting(!m_bInversion);
    // Shows the end of a long path, where the file name stands.
    GetControl<CEdit>(IDC_EM63_SITE)->ScrollToEnd();
    // The controls must hold the members' values before NextCheck, which begins by reading the
    // controls back into the members.
    PushFields(*this);
    NextCheck();
    PushFields(*this);
    if (m_sErrorFlag || failedBefore) {
        ErrorTool_GUI(m_hAP, static_cast<CWnd*>(this));
        EndDialog(IDCANCEL);
    }
    return TRUE;
}

// Affects only whether the controls can be used. Their texts stay, so switching to GPA-POB and
// back does not lose the numbers.
void CODXInpEM63Sensr::EnableFitting(bool on) {
    for (int id : kFitting) GetDlgItem(id)->EnableWindow(on);
}

void CODXInpEM63Sensr::ShowOrientation(bool on) {
    for (int id : kOrientation) GetDlgItem(id)->EnableWindow(on);
}

// Without a selection the former text is kept rather than cleared.
void CODXInpEM63Sensr::TakeMethod() {
    auto* methods = GetControl<CComboBox>(IDC_EM63_METHOD);
    const int sel = methods->GetCurSel();
    if (sel >= 0) methods->GetLBText(sel, m_strMethod);
}

// Tests only that something is given in each needed field, which is cheap enough for every
// keystroke. Whether the numbers make sense is left to NumbersValid at "Next>".
void CODXInpEM63Sensr::NextCheck() {
    UpdateData(TRUE);
    BlankClean(m_strEM63Chan);
    BlankClean(m_strAltChan);
    // Disabled first, so that the early return on an empty field leaves the button off.
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    PushFields(*this);
    const CString* needed[9] = {&m_strEM63Chan, &m_strAltChan,   &m_strPercentage,
                                &m_strNStart,   &m_strIterStart, &m_strIterFinal,
                                &m_strMethod,   &m_strBounds,    &m_strK1K2};
    for (const CString* s : needed)
        if (s->IsEmpty()) return;
    GetDlgItem(IDOK)->EnableWindow(TRUE);
}

// The inversion settings must be numbers the inversion can use; a text that is not one is
// refused here instead of being stored as 0.
bool CODXInpEM63Sensr::NumbersValid() {
    // Holds a reference to the member's text, not a copy, so the table may only live as long as
    // the page does. It is local to this call.
    struct Check {
        const CString& text;
        double lo, hi;
        bool lo_open, integer;
        const wchar_t* message;
    };
    // Counts use closed bounds and must be whole. Ratio and percentage use an open lower bound, so
    // a ratio of 1 or a percentage of 0 is refused, while 1.1 and 5 pass.
    const Check checks[] = {
        {m_strNStart, 1, 100, false, true,
         L"The number of starting models must be a whole number from 1 to 100."},
        {m_strIterStart, 0, 10000, false, true,
         L"The iterations for starting models must be a whole number from 0 to 10000."},
        {m_strIterFinal, 0, 10000, false, true,
         L"The iterations for final models must be a whole number from 0 to 10000."},
        {m_strBounds, 0, 10000, false, true,
         L"The allowable bounds violation must be a whole number from 0 to 10000."},
        {m_strK1K2, 1, 1000, true, false,
         L"The k1/k2 ratio for starting rod models must be a number above 1."},
        {m_strPercentage, 0, 100, true, false,
         L"The percentage error must be a number above 0 and at most 100."},
    };
    // Stops at the first bad field, so the user gets one message at a time and the page stays
    // open.
    for (const Check& c : checks)
        if (!in_range(c.text, c.lo, c.hi, c.lo_open, c.integer)) {
            MessageBox(c.message, nullptr, MB_OK | MB_ICONWARNING);
            return false;
        }
    return true;
}

// Collects the final state, then closes only if `close` is still true. When a check fails, the
// status and instance keys are already set, but the user remains on the page and a later Previous
// or Cancel overwrites the status.
void CODXInpEM63Sensr::OnOK() {
    UpdateData(TRUE);
    m_strAltChan.Trim();
    StorePageRect(*this);
    m_sStatus = 3;
    BlankClean(m_strAltChan);
    // The mode follows from the channel: a named channel gives 0 and clears the constant altitude,
    // an empty one gives 1.
    m_sAltMode = m_strAltChan.IsEmpty() ? 1 : 0;
    if (m_sAltMode == 0) m_strConstAlt.Empty();
    m_lMethodIndex = GetControl<CComboBox>(IDC_EM63_METHOD)->GetCurSel();
    SetInstanceKey("DIFFMETHOD", m_lMethodIndex);
    // The fitting fields are disabled for GPA-POB, where the user could not correct them, so their
    // check is skipped.
    bool close = m_bInversion || NumbersValid();
    if (close && IsDlgButtonChecked(IDC_EM63_ORIENTATION)) {
        for (CString* s : {&m_strPitch, &m_strRoll, &m_strYaw}) {
            BlankClean(*s);
            s->Trim();
        }
        // One channel out of three is enough to go on without a question. With none, "Yes"
        // continues with orientation switched off and "No" returns to the page.
        if (m_strPitch.IsEmpty() && m_strRoll.IsEmpty() && m_strYaw.IsEmpty()) {
            close = MessageBox(L"No orientation channel(s) provided. Ignore orientation? ", nullptr,
                               MB_YESNO | MB_ICONQUESTION) == IDYES;
            if (close) {
                m_sOrientation = 0;
                CheckDlgButton(IDC_EM63_ORIENTATION, BST_UNCHECKED);
            }
        }
    }
    SetInstanceKey("MODE", m_lSensorType);
    // Read from the box after the question above, so an orientation that was just switched off is
    // stored as 0.
    m_sOrientation = static_cast<int16_t>(IsDlgButtonChecked(IDC_EM63_ORIENTATION) ? 1 : 0);
    SetInstanceKey("ORIENTATION", m_sOrientation);
    if (close) EndDialog(IDOK);
}

// The status is set before the dialog ends, so the caller finds 2 there and can tell a cancel from
// the other ways out.
void CODXInpEM63Sensr::OnCancel() {
    m_sStatus = 2;
    EndDialog(IDCANCEL);
}
