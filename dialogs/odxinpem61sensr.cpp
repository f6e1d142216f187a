/*
 * Runs the page that describes an EM61 or EM61-MarkII sensor and its channels. SetDefaults must
 * load the parameter record before the page opens, since OnInitDialog shows, hides and moves
 * controls by the sensor type and coil count found there. While the page is open, handlers bring a
 * change into the fields and most then call TurnNextOn, which decides whether Next is enabled.
 * OnOK takes the final state of the controls, and CopyOut writes the fields back to a record.
 * Failures on the way gather in m_sErrorFlag, which OnInitDialog answers by showing the errors and
 * closing the page.
 */
#include "dialogs/odxinpem61sensr.h"

#include "host/ap.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "ordilexutil/odxunits.h"
#include "platform/mfc/msgbox.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kModule = "odxinpem61sensr";

// Next starts disabled and the controls for several coils start hidden, so the page shows nothing
// usable too early; OnInitDialog and TurnNextOn open them when the sensor and the entries allow
// it. Lower channels 2 to 4 are editable lists, the other channel lists only offer a choice.
const DLG_ITEM kItems[] = {
    {IDC_STATIC, DLG_STATIC, L"Site database name: ", 12, 16, 130, 20},
    {IDC_EM61_SITE, DLG_EDIT, L"", 146, 14, 518, 22, DLG_DISABLED},
    {IDC_STATIC, DLG_STATIC, L"Sensor type:", 12, 46, 130, 20},
    {IDC_EM61_SENSOR, DLG_COMBO, L"", 146, 44, 170, 24, DLG_DISABLED},
    {IDC_STATIC, DLG_STATIC, L"Coil size:", 12, 76, 130, 20},
    {IDC_EM61_COILSIZE, DLG_COMBO, L"", 146, 74, 170, 24},
    {IDC_STATIC, DLG_STATIC, L"Coil separation:", 12, 106, 130, 20},
    {IDC_EM61_COILSEP, DLG_EDIT, L"", 146, 104, 80, 22},
    {IDC_STATIC, DLG_STATIC, L"Coil height:", 12, 136, 130, 20},
    {IDC_EM61_COILHEIGHT, DLG_EDIT, L"", 146, 134, 80, 22},
    {IDC_EM61_MODE4, DLG_RADIO, L"Mode 4", 146, 164, 90, 22, DLG_GROUPSTART},
    {IDC_EM61_MODED, DLG_RADIO, L"Mode D", 240, 164, 90, 22},
    {IDC_EM61_UPPERLABEL, DLG_STATIC, L"Upper channel:", 12, 196, 130, 20},
    {IDC_EM61_UPPER, DLG_COMBO, L"", 146, 194, 170, 24, DLG_SORT},
    {IDC_EM61_FITUPPER, DLG_CHECK, L"Fit", 322, 195, 50, 22},
    {IDC_EM61_LOWERLABEL, DLG_STATIC, L"Lower channel:", 12, 226, 130, 20},
    {IDC_EM61_LOWER, DLG_COMBO, L"", 146, 224, 170, 24, DLG_SORT},
    {IDC_EM61_FITLOWER, DLG_CHECK, L"Fit", 322, 225, 50, 22},
    {IDC_EM61_LOWER2LABEL, DLG_STATIC, L"Lower channel 2:", 12, 256, 130, 20},
    {IDC_EM61_LOWER2, DLG_COMBOEDIT, L"", 146, 254, 170, 24, DLG_SORT},
    {IDC_EM61_FITLOWER2, DLG_CHECK, L"Fit", 322, 255, 50, 22},
    {IDC_EM61_LOWER3LABEL, DLG_STATIC, L"Lower channel 3:", 12, 286, 130, 20},
    {IDC_EM61_LOWER3, DLG_COMBOEDIT, L"", 146, 284, 170, 24, DLG_SORT},
    {IDC_EM61_FITLOWER3, DLG_CHECK, L"Fit", 322, 285, 50, 22},
    {IDC_EM61_LOWER4LABEL, DLG_STATIC, L"Lower channel 4:", 12, 316, 130, 20},
    {IDC_EM61_LOWER4, DLG_COMBOEDIT, L"", 146, 314, 170, 24, DLG_SORT},
    {IDC_EM61_FITLOWER4, DLG_CHECK, L"Fit", 322, 315, 50, 22},
    {IDC_EM61_ALTLABEL, DLG_STATIC, L"Altitude channel:", 12, 346, 130, 20},
    {IDC_EM61_ALTCHAN, DLG_COMBO, L"", 146, 344, 170, 24, DLG_SORT},
    {IDC_EM61_NCOILSLABEL, DLG_STATIC, L"# Coil:", 390, 76, 120, 20, DLG_HIDDEN},
    {IDC_EM61_NCOILS, DLG_EDIT, L"", 514, 74, 60, 22, DLG_NUMBER | DLG_HIDDEN},
    {IDC_EM61_GEOMETRY, DLG_BUTTON, L"CoilGeometry", 514, 102, 150, 26, DLG_HIDDEN},
    {IDC_EM61_COILCHANLABEL, DLG_STATIC, L"Coil channel:", 390, 136, 120, 20, DLG_HIDDEN},
    {IDC_EM61_COILCHAN, DLG_COMBO, L"", 514, 134, 150, 24, DLG_SORT | DLG_HIDDEN},
    {IDC_EM61_ORIENTATION, DLG_CHECK, L"Provide orientation information", 390, 164, 274, 22,
     DLG_DISABLED},
    {IDC_EM61_PITCHLABEL, DLG_STATIC, L"Pitch channel:", 390, 196, 120, 20, DLG_DISABLED},
    {IDC_EM61_PITCH, DLG_COMBO, L"", 514, 194, 150, 24, DLG_SORT | DLG_DISABLED},
    {IDC_EM61_ROLLLABEL, DLG_STATIC, L"Roll channel:", 390, 226, 120, 20, DLG_DISABLED},
    {IDC_EM61_ROLL, DLG_COMBO, L"", 514, 224, 150, 24, DLG_SORT | DLG_DISABLED},
    {IDC_EM61_HEADINGLABEL, DLG_STATIC, L"Heading channel:", 390, 256, 120, 20, DLG_DISABLED},
    {IDC_EM61_HEADING, DLG_COMBO, L"", 514, 254, 150, 24, DLG_SORT | DLG_DISABLED},
    {IDC_EM61_POPULATEHEADING, DLG_BUTTON, L"PopulateHeading", 514, 284, 150, 26},
    {IDC_EM61_PREVIOUS, DLG_BUTTON, L"<Previous", 280, 388, 90, 26},
    {IDOK, DLG_DEFBUTTON, L"Next>", 378, 388, 90, 26, DLG_DISABLED},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 476, 388, 90, 26},
    {IDC_EM61_HELP, DLG_BUTTON, L"Help", 574, 388, 90, 26},
};
const DLG_TEMPLATE kTemplate = {IDD_ODXINPEM61SENSR, L"EM61 Sensor Definitions", 676, 426, kItems};

// The channel lists and fit boxes of the five sensor channels, their labels.
constexpr int kChanLists[5] = {IDC_EM61_UPPER, IDC_EM61_LOWER, IDC_EM61_LOWER2, IDC_EM61_LOWER3,
                               IDC_EM61_LOWER4};
// The index k is shared by these three tables, m_strChan, m_sFit and the bits of the record's fit
// flag: 0 is the upper channel, 1 to 4 the lower ones. Changing the order in one place means
// changing it in all of them.
constexpr int kFitBoxes[5] = {IDC_EM61_FITUPPER, IDC_EM61_FITLOWER, IDC_EM61_FITLOWER2,
                              IDC_EM61_FITLOWER3, IDC_EM61_FITLOWER4};
constexpr int kChanLabels[5] = {IDC_EM61_UPPERLABEL, IDC_EM61_LOWERLABEL, IDC_EM61_LOWER2LABEL,
                                IDC_EM61_LOWER3LABEL, IDC_EM61_LOWER4LABEL};
constexpr int kOrientation[6] = {IDC_EM61_PITCHLABEL, IDC_EM61_PITCH,        IDC_EM61_ROLLLABEL,
                                 IDC_EM61_ROLL,       IDC_EM61_HEADINGLABEL, IDC_EM61_HEADING};
// Controls shown only for more than one coil. The coil count is not among them, because the user
// needs it to get from one coil to several.
constexpr int kArrayControls[3] = {IDC_EM61_GEOMETRY, IDC_EM61_COILCHANLABEL, IDC_EM61_COILCHAN};

CString text_of(double value, int32_t decimals) { return CString(ConvDble2CStr(value, decimals)); }

// Works on a copy, as Trim changes the string. Text without a leading number, such as "" or "*",
// gives 0, and whatever follows a number is ignored: "0.5 m" gives 0.5.
double number_of(const CString& text) {
    return std::strtod(CString(text).Trim().ToUtf8().c_str(), nullptr);
}

// The size is deduced from the record's own array, so each field is copied with its true capacity
// and no call has to name it.
template <size_t N>
void to_record(char (&out)[N], const CString& text) {
    ODXCopyText(out, static_cast<int32_t>(N), text.ToUtf8().c_str());
}

}  // namespace

CODXInpEM61Sensr::CODXInpEM61Sensr(h_vxx vxx, CWnd* parent)
    : CDialog(kTemplate, parent), CODXBase(vxx) {
    // Without an application handle there is nowhere to register an error, so only the flag is
    // set. OnInitDialog finds the flag later and closes the page.
    if (m_hAP) {
        if (!m_hINI || !m_hProject)
            ODXRegistErr(m_hAP, 19000, "CODXInpEM61Sensr", "Application handle.",
                         "Unable to obtain handle to VX handle.");
        if (!m_hINI || !m_hProject) m_sErrorFlag = 1;
    } else {
        m_sErrorFlag = 1;
    }
    // The dummy marks an offset as not given; OffsetsComplete looks for it before an array of
    // coils may go on.
    for (int32_t k = 0; k < ODX_MAX_COIL_OFFSETS; ++k)
        m_dOffset1[k] = m_dOffset2[k] = m_dOffset3[k] = GS_R8DM;
    // The click flips the field, and CheckDlgButton then makes the box follow it, so the two agree
    // whatever the click did to the box.
    BindClick(IDC_EM61_ORIENTATION, [this] {
        m_sOrientation = !m_sOrientation;
        CheckDlgButton(IDC_EM61_ORIENTATION, m_sOrientation);
        ShowOrientation(m_sOrientation != 0);
        PushFields(*this);
    });
    BindClick(IDC_EM61_MODE4, [this] { ApplyMode(true); });
    BindClick(IDC_EM61_MODED, [this] { ApplyMode(false); });
    for (int k = 0; k < 5; ++k)
        BindClick(kFitBoxes[k], [this, k] {
            m_sFit[k] = !m_sFit[k];
            // The box has to be set before TurnNextOn, which reads all five boxes back into
            // m_sFit.
            CheckDlgButton(kFitBoxes[k], m_sFit[k]);
            TurnNextOn();
        });
    // Entry i of one table belongs to entry i of the other. The handlers keep pointers to the
    // page's own members, which stay valid because the page cannot be copied.
    CString* fields[9] = {&m_strChan[0], &m_strChan[1], &m_strChan[2], &m_strChan[3], &m_strChan[4],
                          &m_strAltChan, &m_strPitch,   &m_strRoll,    &m_strHeading};
    const int lists[9] = {IDC_EM61_UPPER,  IDC_EM61_LOWER,  IDC_EM61_LOWER2,
                          IDC_EM61_LOWER3, IDC_EM61_LOWER4, IDC_EM61_ALTCHAN,
                          IDC_EM61_PITCH,  IDC_EM61_ROLL,   IDC_EM61_HEADING};
    for (int i = 0; i < 9; ++i) {
        const int id = lists[i];
        CString* field = fields[i];
        Bind(id, CBN_SELCHANGE, [this, id, field] {
            // The choice must reach its field before the check runs, since TurnNextOn pushes the
            // fields to the controls and would otherwise bring the old choice back.
            TakeSensorChan(GetControl<CComboBox>(id), *field);
            TurnNextOn();
        });
        Bind(id, CBN_EDITCHANGE, [this] { TurnNextOn(); });
    }
    // Opening a list refills it, which clears the selection. The controls are therefore read into
    // the fields first and the fields pushed back afterwards, which chooses the same channel
    // again.
    for (int id : lists)
        Bind(id, CBN_DROPDOWN, [this, id] {
            UpdateData(TRUE);
            DropdownCbchan(id);
            PushFields(*this);
        });
    Bind(IDC_EM61_COILCHAN, CBN_DROPDOWN, [this] {
        UpdateData(TRUE);
        DropdownCbchan(IDC_EM61_COILCHAN);
        PushFields(*this);
    });
    Bind(IDC_EM61_COILSIZE, CBN_SELCHANGE, [this] {
        UpdateData(TRUE);
        TurnNextOn();
    });
    // An edit control also reports a change when the program sets its text. TurnNextOn pushes all
    // fields, so without Guarded the handler would call itself again through its own push.
    for (int id : {IDC_EM61_COILSEP, IDC_EM61_COILHEIGHT})
        Bind(id, EN_CHANGE, Guarded([this] {
                 UpdateData(TRUE);
                 TurnNextOn();
             }));
    Bind(IDC_EM61_NCOILS, EN_CHANGE, Guarded([this] { OnCoilsChanged(); }));
    Bind(IDC_EM61_COILCHAN, CBN_SELCHANGE, [this] { OnCoilsChanged(); });
    BindClick(IDC_EM61_GEOMETRY, [this] { OnBnClickedGeometry(); });
    BindClick(IDC_EM61_POPULATEHEADING, [this] { OnBnClickedDirction(); });
    // Previous ends with IDOK just as Next does. Callers have to tell them apart by m_sStatus: 1
    // for Previous, 2 for Cancel, 3 for Next.
    BindClick(IDC_EM61_PREVIOUS, [this] {
        m_sStatus = 1;
        EndDialog(IDOK);
    });
    BindClick(IDC_EM61_HELP, [this] { ShowHelp(this, L"ID_ODXEM61SENSR"); });
}

// --- Filling and reading back ---------------------------------------------------------------

void CODXInpEM61Sensr::SetDefaults(const STRUCT_ODXPARAMS& p, double S, double A) {
    const int32_t type = p.sensorType;
    // The last digit of the type is its place in the sensor list: 12 gives 2, "EM61-MarkII". A
    // negative type or a last digit above 2 does not belong on this page, so the type becomes -1
    // and the stored page position is dropped.
    if (type < 0 || type % 10 > 2) {
        m_lSensorType = -1;
        m_lRect[0] = m_lRect[1] = m_lRect[2] = m_lRect[3] = GS_S4DM;
    } else {
        m_lSensorType = type;
        m_lRect[0] = p.guiLeft;
        m_lRect[1] = p.guiTop;
        m_lRect[2] = p.guiRight;
        m_lRect[3] = p.guiBottom;
    }
    m_strSiteVDB = CString::FromUtf8(p.vdb);
    m_strTargetVDB = CString::FromUtf8(p.targetVdb);
    m_strTargetGroup = CString::FromUtf8(p.targetGroup);
    m_strTargetID = CString::FromUtf8(p.targetId);
    for (int k = 0; k < 5; ++k) m_strChan[k] = CString::FromUtf8(p.senChan[k]);
    m_strAltChan = CString::FromUtf8(p.altChan);
    m_strConstAlt = CString::FromUtf8(p.alt);
    m_strPitch = CString::FromUtf8(p.pitch);
    m_strRoll = CString::FromUtf8(p.roll);
    m_strHeading = CString::FromUtf8(p.yaw);
    m_lCoilSizeIndex = p.coilSize;
    m_strCoilSep = text_of(p.coilSep, 2);
    m_strCoilHeight = text_of(p.coilHeight, 2);
    m_strCoilChan = CString::FromUtf8(p.coilChan);
    m_lNumCoils = p.nCoils;
    m_strNumCoils.Format(L"%d", static_cast<int>(m_lNumCoils));
    m_lArray = m_lNumCoils > 1;
    // ReadOffsets goes by m_lNumCoils, so the count must be set before this call. On failure the
    // remaining fields stay unloaded, which does no harm to the user's view because the error flag
    // makes OnInitDialog close the page.
    if (m_lNumCoils > 1 && !ReadOffsets()) return;
    // The altitude: a channel when one is stored, else the coil height as a constant.
    m_sAltMode = m_strAltChan.IsEmpty() ? 1 : 0;
    if (m_sAltMode == 1)
        m_strConstAlt = m_strCoilHeight;
    else
        m_strConstAlt.Empty();
    // These defaults are filled in after the constant altitude was taken, so the altitude comes
    // from the stored height and not from the default.
    if (m_strCoilHeight.IsEmpty() || m_strCoilHeight == L"*") m_strCoilHeight = L"0.4";
    if (m_strCoilSep.IsEmpty() || m_strCoilSep == L"*") m_strCoilSep = L"0.3";
    // Bit k stands for channel k: a fit flag of 5 (binary 101) ticks the upper channel and lower
    // channel 2.
    for (int k = 0; k < 5; ++k) m_sFit[k] = static_cast<int16_t>((p.fitFlag >> k) & 1);
    m_sOrientation = static_cast<int16_t>(p.orientation != 0);
    m_dWindowSize = S;
    m_dAnomalyWindow = A;
}

void CODXInpEM61Sensr::CopyOut(STRUCT_ODXPARAMS& p) {
    m_strAltChan.Trim();
    // The record carries either an altitude channel or a constant, not both. With no channel, an
    // empty or dummy constant is written as 0.0.
    if (!m_strAltChan.IsEmpty())
        m_strConstAlt.Empty();
    else if (m_strConstAlt.IsEmpty() || m_strConstAlt == L"*")
        m_strConstAlt = L"0.0";
    p.sensorType = m_lSensorType;
    p.orientation = m_sOrientation;
    p.status = m_sStatus;
    to_record(p.vdb, m_strSiteVDB);
    to_record(p.targetGroup, m_strTargetGroup);
    to_record(p.targetId, m_strTargetID);
    p.guiLeft = m_lRect[0];
    p.guiTop = m_lRect[1];
    p.guiRight = m_lRect[2];
    p.guiBottom = m_lRect[3];
    for (int k = 0; k < 5; ++k) to_record(p.senChan[k], m_strChan[k]);
    // With orientation off the names go out empty, while the fields keep them.
    const bool orient = m_sOrientation != 0;
    to_record(p.pitch, orient ? m_strPitch : CString());
    to_record(p.roll, orient ? m_strRoll : CString());
    to_record(p.yaw, orient ? m_strHeading : CString());
    to_record(p.altChan, m_strAltChan);
    to_record(p.alt, m_strConstAlt);
    p.coilSize = m_lCoilSizeIndex;
    p.coilSep = number_of(m_strCoilSep);
    p.coilHeight = number_of(m_strCoilHeight);
    to_record(p.coilChan, m_strCoilChan);
    // A count of 0, as an empty entry gives, is written as a single coil.
    p.nCoils = m_lNumCoils < 1 ? 1 : m_lNumCoils;
    p.fitFlag = 0;
    // Packs the boxes the way SetDefaults unpacks them: lower channels 1 and 4 (k = 1 and 4) give
    // 2 + 16 = 18.
    for (int k = 0; k < 5; ++k) p.fitFlag |= (m_sFit[k] ? 1 : 0) << k;
    for (int32_t k = 0; k < ODX_MAX_COIL_OFFSETS; ++k) {
        p.offset1[k] = m_dOffset1[k];
        p.offset2[k] = m_dOffset2[k];
        p.offset3[k] = m_dOffset3[k];
    }
}

// The offsets of each coil from the plain keys 3k+1, 3k+2, 3k+3. A missing key leaves the
// offset dummy (not given yet); a key that is not a number fails (error flag).
bool CODXInpEM61Sensr::ReadOffsets() {
    // The tables are filled one coil at a time: for the second coil, k = 1, keys 4, 5 and 6 go to
    // element 1 of m_dOffset1, m_dOffset2 and m_dOffset3. Coils beyond ODX_MAX_COIL_OFFSETS have
    // no place in the tables and are not read.
    double* tables[3] = {m_dOffset1, m_dOffset2, m_dOffset3};
    for (int32_t k = 0; k < m_lNumCoils && k < ODX_MAX_COIL_OFFSETS; ++k)
        for (int a = 0; a < 3; ++a) {
            char key[16], text[64] = "";
            std::snprintf(key, sizeof key, "%d", static_cast<int>(3 * k + a + 1));
            tables[a][k] = GS_R8DM;
            // Reading the key as text first separates a missing key, which is allowed, from one
            // that is present but not a number, which fails below.
            if (sGetString_INI(m_hINI, ODX_GROUP, key, text, sizeof text) != 0) continue;
            if (sGetDouble_INI(m_hINI, ODX_GROUP, key, &tables[a][k]) != 0) {
                m_sErrorFlag = 1;
                return false;
            }
        }
    return true;
}

// Covers only the texts and channel lists. The coil size and the check boxes are not exchanged
// here, so TurnNextOn and OnOK read them from their controls directly, and a new handler must not
// expect UpdateData to bring them in.
void CODXInpEM61Sensr::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, IDC_EM61_SITE, m_strSiteVDB);
    DDX_Text(dx, IDC_EM61_NCOILS, m_strNumCoils);
    DDX_Text(dx, IDC_EM61_COILSEP, m_strCoilSep);
    DDX_Text(dx, IDC_EM61_COILHEIGHT, m_strCoilHeight);
    for (int k = 0; k < 5; ++k) DDX_ChanList(dx, kChanLists[k], m_strChan[k]);
    DDX_ChanList(dx, IDC_EM61_ALTCHAN, m_strAltChan);
    DDX_ChanList(dx, IDC_EM61_PITCH, m_strPitch);
    DDX_ChanList(dx, IDC_EM61_ROLL, m_strRoll);
    DDX_ChanList(dx, IDC_EM61_HEADING, m_strHeading);
    DDX_ChanList(dx, IDC_EM61_COILCHAN, m_strCoilChan);
}

// --- Opening ------------------------------------------------------------------------------

BOOL CODXInpEM61Sensr::OnInitDialog() {
    STACK_FRAME("CODXInpEM61Sensr::OnInitDialog", kModule);
    PushFields(*this);
    // An error from the constructor or SetDefaults is remembered apart, because the flag starts
    // afresh for the steps below. Either one closes the page at the end, after the errors have
    // been shown.
    const bool failedBefore = m_sErrorFlag != 0;
    m_sErrorFlag = 0;
    PlacePage(*this);
    m_lNumSensors = lNumSensors(m_lSensorType);
    // The key holds the dummy while the page is open. OnOK puts the sensor type there for types
    // above 1; after Cancel or Previous the dummy remains.
    SetInstanceKey("MODE", GS_S4DM);
    GetDlgItem(IDC_EM61_ORIENTATION)->EnableWindow(TRUE);
    if (m_lSensorType == ODX_SENSOR_EM61) {
        for (int id : {IDC_EM61_MODE4, IDC_EM61_MODED}) GetDlgItem(id)->ShowWindow(SW_HIDE);
        for (int k = 2; k < 5; ++k)
            for (int id : {kChanLabels[k], kChanLists[k], kFitBoxes[k]})
                GetDlgItem(id)->ShowWindow(SW_HIDE);
        // This sensor has just an upper and a lower channel, so the altitude row moves up into the
        // place of the hidden lower channel 2.
        GetDlgItem(IDC_EM61_ALTCHAN)->MoveWindow(GetItemRect(IDC_EM61_LOWER2));
        GetDlgItem(IDC_EM61_ALTLABEL)->MoveWindow(GetItemRect(IDC_EM61_LOWER2LABEL));
        // The buttons rise by the same 50 units by which the page is shortened below, which keeps
        // the margin under them.
        for (int id : {int(IDC_EM61_PREVIOUS), IDOK, IDCANCEL, int(IDC_EM61_HELP)}) {
            CRect r = GetItemRect(id);
            r.OffsetRect(0, -50);
            GetDlgItem(id)->MoveWindow(r);
        }
        CRect page;
        GetWindowRect(&page);
        MoveWindow(page.left, page.top, page.Width(), page.Height() - 50);
    } else if (m_lSensorType == ODX_SENSOR_EM61MK2_M4) {
        CheckRadioButton(IDC_EM61_MODE4, IDC_EM61_MODED, IDC_EM61_MODE4);
        m_sMode = 1;
        for (int id : {kFitBoxes[0], kChanLabels[0], kChanLists[0]})
            GetDlgItem(id)->EnableWindow(FALSE);
        for (int id : {kFitBoxes[4], kChanLabels[4], kChanLists[4]})
            GetDlgItem(id)->EnableWindow(TRUE);
    } else if (m_lSensorType == ODX_SENSOR_EM61MK2) {
        CheckRadioButton(IDC_EM61_MODE4, IDC_EM61_MODED, IDC_EM61_MODED);
        m_sMode = 0;
        for (int id : {kFitBoxes[0], kChanLabels[0], kChanLists[0]})
            GetDlgItem(id)->EnableWindow(TRUE);
        for (int id : {kFitBoxes[4], kChanLabels[4], kChanLists[4]})
            GetDlgItem(id)->EnableWindow(FALSE);
    }
    if (m_lSensorType != ODX_SENSOR_MAG) {
        CheckDlgButton(IDC_EM61_ORIENTATION, m_sOrientation);
        ShowOrientation(m_sOrientation != 0);
    }
    for (int id : {IDC_EM61_NCOILSLABEL, IDC_EM61_NCOILS}) GetDlgItem(id)->ShowWindow(SW_SHOW);
    // Several coils need a heading, and TurnNextOn refuses to go on without the orientation box,
    // so it is ticked here whatever the record said.
    if (m_lNumCoils > 1) {
        m_sOrientation = 1;
        CheckDlgButton(IDC_EM61_ORIENTATION, BST_CHECKED);
        ShowOrientation(true);
    }
    for (int id : kArrayControls) GetDlgItem(id)->ShowWindow(m_lNumCoils > 1 ? SW_SHOW : SW_HIDE);
    for (int k = 0; k < 5; ++k) CheckDlgButton(kFitBoxes[k], m_sFit[k]);
    auto* sensors = GetControl<CComboBox>(IDC_EM61_SENSOR);
    sPopulateSensorList(sensors);
    sensors->SetCurSel(m_lSensorType >= 0 ? m_lSensorType % 10 : -1);
    iSetCBDefault(IDC_EM61_COILCHAN, GetControl<CComboBox>(IDC_EM61_COILCHAN), m_strCoilChan);
    auto* sizes = GetControl<CComboBox>(IDC_EM61_COILSIZE);
    sPopulateCoilSizeList(sizes);
    if (m_lCoilSizeIndex == -1) m_lCoilSizeIndex = 0;
    sizes->SetCurSel(m_lCoilSizeIndex);
    if (m_lCoilSizeIndex >= 0) sizes->GetLBText(m_lCoilSizeIndex, m_strCoilSize);
    const int order[9] = {IDC_EM61_UPPER,  IDC_EM61_LOWER,  IDC_EM61_LOWER2,
                          IDC_EM61_LOWER3, IDC_EM61_LOWER4, IDC_EM61_ALTCHAN,
                          IDC_EM61_PITCH,  IDC_EM61_ROLL,   IDC_EM61_HEADING};
    const CString* wanted[9] = {&m_strChan[0], &m_strChan[1], &m_strChan[2],
                                &m_strChan[3], &m_strChan[4], &m_strAltChan,
                                &m_strPitch,   &m_strRoll,    &m_strHeading};
    // A list that got no channel returns -1 and ends the loop: the other lists draw on the same
    // database, and each would register the same error again.
    for (int i = 0; i < 9; ++i)
        if (iSetCBDefault(order[i], GetControl<CComboBox>(order[i]), *wanted[i]) <= 0) break;
    GetControl<CEdit>(IDC_EM61_SITE)->ScrollToEnd();
    SetDlgItemText(IDC_EM61_NCOILS, m_strNumCoils);
    PushFields(*this);
    TurnNextOn();
    if (m_sErrorFlag || failedBefore) {
        ErrorTool_GUI(m_hAP, static_cast<CWnd*>(this));
        EndDialog(IDCANCEL);
    }
    return TRUE;
}

// Labels and lists are only enabled or disabled. The chosen names stay in the fields, so they are
// still there when orientation is turned on again.
void CODXInpEM61Sensr::ShowOrientation(bool on) {
    for (int id : kOrientation) GetDlgItem(id)->EnableWindow(on);
}

void CODXInpEM61Sensr::ApplyMode(bool mode4) {
    m_sMode = mode4 ? 1 : 0;
    m_lSensorType = mode4 ? ODX_SENSOR_EM61MK2_M4 : ODX_SENSOR_EM61MK2;
    // Mode 4 has no upper channel, mode D no fourth lower channel.
    const int off = mode4 ? 0 : 4, on = mode4 ? 4 : 0;
    for (int id : {kFitBoxes[off], kChanLabels[off], kChanLists[off]})
        GetDlgItem(id)->EnableWindow(FALSE);
    for (int id : {kFitBoxes[on], kChanLabels[on], kChanLists[on]})
        GetDlgItem(id)->EnableWindow(TRUE);
    // The channel that the new mode does not have loses its name and its fit tick together, so
    // that CopyOut does not write a leftover from the other mode.
    m_strChan[off].Empty();
    m_sFit[off] = 0;
    CheckDlgButton(kFitBoxes[off], BST_UNCHECKED);
    PushFields(*this);
}

// --- Channel lists ------------------------------------------------------------------------

void CODXInpEM61Sensr::DropdownCbchan(int id) {
    FillSensorChanList(GetControl<CComboBox>(id), m_strSiteVDB, "CODXInpEM61Sensr::DropdownCbchan");
}

int32_t CODXInpEM61Sensr::iSetCBDefault(int id, CComboBox* list, const CString& wanted) {
    // A caller may pass null for the list and let the control id find it.
    if (!list) list = GetControl<CComboBox>(id);
    return SetSensorChanList(list, m_strSiteVDB, wanted, "CODXInpEM61Sensr::iSetCBDefault");
}

// --- The Next check -----------------------------------------------------------------------

// Registers host error 20324 with `text`, once while it is the latest error.
void CODXInpEM61Sensr::RegisterMessage(const char* text) const {
    // TurnNextOn runs after nearly every change on the page, and without this comparison one unmet
    // condition would fill the error list with copies. Errors count from 0, so the latest is n -
    // 1. The text is searched for inside the registered one, which may hold more words.
    const int16_t n = sNumErrors_AP(m_hAP);
    char last[1024] = "";
    if (n > 0 && lGetErrorNumber_AP(m_hAP, static_cast<int16_t>(n - 1), nullptr) == 20324 &&
        sGetErrorText_AP(m_hAP, static_cast<int16_t>(n - 1), last, sizeof last) == 0 &&
        std::string(last).find(text) != std::string::npos)
        return;
    ODXRegistErr(m_hAP, 20324, "CODXInpEM61Sensr::TurnNextOn", text);
}

// All three offsets of each coil must be given; the first coil lacking one ends the search, so
// there is one message however many are incomplete.
bool CODXInpEM61Sensr::OffsetsComplete() {
    for (int32_t k = 0; k < m_lNumCoils && k < ODX_MAX_COIL_OFFSETS; ++k) {
        if (m_dOffset1[k] != GS_R8DM && m_dOffset2[k] != GS_R8DM && m_dOffset3[k] != GS_R8DM)
            continue;
        RegisterMessage("Please specify Coil geometry");
        int32_t interactive = 1;
        sGetLong_INI(m_hINI, ODX_GROUP, "INTERACTIVE", &interactive);
        // Without a user nobody can fill in the geometry, so the gap becomes an error. When
        // OnInitDialog's own check meets it, the page closes.
        if (interactive == 0) m_sErrorFlag = 1;
        return false;
    }
    return true;
}

// Next needs two points: one for complete coil data, one for a channel that is both named and
// ticked for fitting. That is enough for a single coil. Several coils also need a coil channel,
// the orientation box, complete offsets and a heading. Next is disabled near the start, so each
// early return leaves it off.
void CODXInpEM61Sensr::TurnNextOn() {
    m_sNextCount = 0;
    BlankClean(m_strChan[1]);
    BlankClean(m_strChan[0]);
    BlankClean(m_strAltChan);
    if (m_lSensorType % 10 == 2)
        for (int k = 2; k < 5; ++k) BlankClean(m_strChan[k]);
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    PushFields(*this);
    auto* sizes = GetControl<CComboBox>(IDC_EM61_COILSIZE);
    m_lCoilSizeIndex = sizes->GetCurSel();
    if (m_lCoilSizeIndex >= 0) sizes->GetLBText(m_lCoilSizeIndex, m_strCoilSize);
    if (!m_strCoilSep.IsEmpty() && !m_strCoilHeight.IsEmpty() && !m_strCoilSize.IsEmpty())
        ++m_sNextCount;
    for (int k = 0; k < 5; ++k) m_sFit[k] = static_cast<int16_t>(IsDlgButtonChecked(kFitBoxes[k]));
    const bool em61 = m_lSensorType == ODX_SENSOR_EM61, mode4 = m_lSensorType == 12;
    // The range follows the sensor: channels 0 to 1 for EM61, 1 to 4 in mode 4, 0 to 4 otherwise.
    // The break keeps this to one point however many channels are ticked; a second one would spoil
    // the test for exactly 2 below.
    for (int k = mode4 ? 1 : 0; k < (em61 ? 2 : 5); ++k)
        if (!m_strChan[k].IsEmpty() && m_sFit[k]) {
            ++m_sNextCount;
            break;
        }
    if (m_lNumCoils <= 1) {
        GetDlgItem(IDOK)->EnableWindow(m_sNextCount == 2);
        return;
    }
    if (m_sNextCount < 2) return;
    BlankClean(m_strCoilChan);
    if (m_strCoilChan.IsEmpty()) return;
    if (!IsDlgButtonChecked(IDC_EM61_ORIENTATION)) {
        RegisterMessage("In this configuration you must enter a heading.");
        return;
    }
    if (!OffsetsComplete()) return;
    BlankClean(m_strHeading);
    if (m_strHeading.IsEmpty()) return;
    GetDlgItem(IDOK)->EnableWindow(TRUE);
}

// An empty or non-numeric count reads as 0 and is treated like a single coil. The controls are
// read first, so that the refilled coil channel list can choose the current channel again.
void CODXInpEM61Sensr::OnCoilsChanged() {
    UpdateData(TRUE);
    m_lNumCoils = static_cast<int32_t>(std::strtol(m_strNumCoils.ToUtf8().c_str(), nullptr, 10));
    m_lArray = m_lNumCoils > 1;
    for (int id : kArrayControls) GetDlgItem(id)->ShowWindow(m_lArray ? SW_SHOW : SW_HIDE);
    iSetCBDefault(IDC_EM61_COILCHAN, GetControl<CComboBox>(IDC_EM61_COILCHAN), m_strCoilChan);
    TurnNextOn();
}

// --- Closing ------------------------------------------------------------------------------

void CODXInpEM61Sensr::OnOK() {
    UpdateData(TRUE);
    m_strAltChan.Trim();
    char bounded[64];
    ODXCopyText(bounded, sizeof bounded, m_strAltChan.ToUtf8().c_str());
    m_strAltChan = CString::FromUtf8(bounded);
    // Keeps where the user left the page, so that CopyOut can pass the position on in the record.
    StorePageRect(*this);
    m_sStatus = 3;
    // The altitude is the channel chosen in the list; without one, the constant altitude.
    BlankClean(m_strAltChan);
    m_sAltMode = m_strAltChan.IsEmpty() ? 1 : 0;
    if (m_sAltMode == 0) m_strConstAlt.Empty();
    for (int k = 0; k < (m_lNumSensors > 2 ? 5 : 2); ++k)
        m_sFit[k] = static_cast<int16_t>(IsDlgButtonChecked(kFitBoxes[k]));
    m_lCoilSizeIndex = GetControl<CComboBox>(IDC_EM61_COILSIZE)->GetCurSel();
    if (m_lNumCoils > 1) TakeSensorChan(GetControl<CComboBox>(IDC_EM61_COILCHAN), m_strCoilChan);
    bool close = true;
    if (IsDlgButtonChecked(IDC_EM61_ORIENTATION)) {
        for (CString* s : {&m_strPitch, &m_strRoll, &m_strHeading}) {
            BlankClean(*s);
            s->Trim();
        }
        if (m_strPitch.IsEmpty() && m_strRoll.IsEmpty() && m_strHeading.IsEmpty()) {
            int32_t interactive = 1;
            sGetLong_INI(m_hINI, ODX_GROUP, "INTERACTIVE", &interactive);
            close = false;
            // Yes gives up orientation and lets the page close; No keeps it open so that a channel
            // can be chosen.
            if (interactive != 0 &&
                MessageBox(L"No orientation channel(s) provided. Ignore orientation? ", nullptr,
                           MB_YESNO | MB_ICONQUESTION) == IDYES) {
                m_sOrientation = 0;
                // Clearing the field alone would not last, because m_sOrientation is read from
                // this box again below.
                CheckDlgButton(IDC_EM61_ORIENTATION, BST_UNCHECKED);
                close = true;
            }
        }
    }
    // Only the types above 1 have the two modes. The radio button has the last word on the type,
    // and the key receives that type, not the 0 or 1 of m_sMode.
    if (m_lSensorType > 1) {
        m_sMode = static_cast<int16_t>(IsDlgButtonChecked(IDC_EM61_MODE4) ? 1 : 0);
        m_lSensorType = m_sMode ? ODX_SENSOR_EM61MK2_M4 : ODX_SENSOR_EM61MK2;
        SetInstanceKey("MODE", m_lSensorType);
    }
    m_sOrientation = static_cast<int16_t>(IsDlgButtonChecked(IDC_EM61_ORIENTATION) ? 1 : 0);
    SetInstanceKey("ORIENTATION", m_sOrientation);
    // Both instance keys are already written when the page stays open; the next OK writes them
    // anew.
    if (close) EndDialog(IDOK);
}

// Leaves without reading the controls or storing the page's rectangle.
void CODXInpEM61Sensr::OnCancel() {
    m_sStatus = 2;
    EndDialog(IDCANCEL);
}

BOOL CODXInpEM61Sensr::OnHelpInfo() {
    ShowHelp(this, L"ID_ODXEM61SENSR");
    return CDialog::OnHelpInfo();
}
