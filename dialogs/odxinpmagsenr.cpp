/*
 * Runs the modal magnetometer page, which needs three things before "Next >" opens: the
 * geomagnetic values, an altitude source and a sensor channel. The numbers live twice, as texts
 * bound to the controls and as doubles; FormatTexts turns doubles into texts and ReadNumbers goes
 * back. Change notifications exchange the data and then call NextCheck. The field values can be
 * typed or computed, in two steps: OnCalculateIGRF unlocks the geographic inputs, and OnBttgo
 * evaluates the field model with them. m_sAltMode decides whether a constant height or a channel
 * supplies the altitude, and OnOK leaves at most one of the two filled.
 */
#include "dialogs/odxinpmagsenr.h"

#include "host/ap.h"
#include "host/gui.h"
#include "host/igrf.h"
#include "host/stack.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxunits.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr const char* kModule = "odxinpmagsenr";

// The constant altitude edit and the altitude channel list share one place, and ApplyAltMode shows
// one of them. The geographic inputs and "Go" start disabled until OnCalculateIGRF enables them.
const DLG_ITEM kItems[] = {
    {IDC_STATIC, DLG_GROUP, L"Input information", 8, 6, 464, 88},
    {IDC_STATIC, DLG_STATIC, L"Site database name:", 18, 30, 150, 20},
    {IDC_MAG_SITE, DLG_EDIT, L"", 170, 28, 210, 22, DLG_DISABLED},
    {IDC_MAG_BROWSE, DLG_BUTTON, L"Browse", 388, 28, 74, 22, DLG_DISABLED},
    {IDC_STATIC, DLG_STATIC, L"Sensor type:", 18, 62, 150, 20},
    {IDC_MAG_SENSOR, DLG_COMBO, L"", 170, 60, 140, 24, DLG_DISABLED},
    {IDC_STATIC, DLG_GROUP, L"Geomagnetic parameters", 8, 100, 464, 118},
    {IDC_STATIC, DLG_STATIC, L"Inclination:", 18, 124, 150, 20},
    {IDC_MAG_INCLINATION, DLG_EDIT, L"", 170, 122, 110, 22},
    {IDC_STATIC, DLG_STATIC, L"Declination:", 18, 156, 150, 20},
    {IDC_MAG_DECLINATION, DLG_EDIT, L"", 170, 154, 110, 22},
    {IDC_STATIC, DLG_STATIC, L"Total field:", 18, 188, 150, 20},
    {IDC_MAG_TOTALFIELD, DLG_EDIT, L"", 170, 186, 110, 22},
    {IDC_MAG_IGRF, DLG_BUTTON, L"Calculate IGRF", 322, 122, 140, 26},
    {IDC_STATIC, DLG_GROUP, L"Geographic parameters", 8, 224, 464, 118},
    {IDC_STATIC, DLG_STATIC, L"Longitude", 18, 248, 110, 20},
    {IDC_MAG_LONGITUDE, DLG_EDIT, L"", 130, 246, 100, 22, DLG_DISABLED},
    {IDC_STATIC, DLG_STATIC, L"Latitude:", 244, 248, 100, 20},
    {IDC_MAG_LATITUDE, DLG_EDIT, L"", 350, 246, 110, 22, DLG_DISABLED},
    {IDC_STATIC, DLG_STATIC, L"Altitude:", 18, 280, 110, 20},
    {IDC_MAG_ALTITUDE, DLG_EDIT, L"", 130, 278, 100, 22, DLG_DISABLED},
    {IDC_STATIC, DLG_STATIC, L"Survey date:", 244, 280, 100, 20},
    {IDC_MAG_DATE, DLG_EDIT, L"", 350, 278, 110, 22, DLG_DISABLED},
    {IDC_MAG_GO, DLG_BUTTON, L"Go", 350, 308, 110, 26, DLG_DISABLED},
    {IDC_STATIC, DLG_GROUP, L"Altitude specification", 8, 348, 464, 126},
    {IDC_MAG_HEIGHT, DLG_RADIO, L"Height above ground", 18, 370, 180, 22, DLG_GROUPSTART},
    {IDC_MAG_ALTCHANMODE, DLG_RADIO, L"Altitude channel", 210, 370, 180, 22},
    {IDC_MAG_ALTLABEL, DLG_STATIC, L"Constant Altitude:", 18, 404, 150, 20},
    {IDC_MAG_CONSTALT, DLG_EDIT, L"", 170, 402, 110, 22},
    {IDC_MAG_ALTCHAN, DLG_COMBOEDIT, L"", 170, 402, 200, 24, DLG_SORT | DLG_HIDDEN},
    {IDC_STATIC, DLG_STATIC, L"Sensor channel:", 18, 438, 150, 20},
    {IDC_MAG_SENCHAN, DLG_COMBO, L"", 170, 436, 200, 24, DLG_SORT},
    {IDC_MAG_PREVIOUS, DLG_BUTTON, L"<Previous", 88, 486, 90, 26},
    {IDOK, DLG_DEFBUTTON, L"Next >", 186, 486, 90, 26, DLG_DISABLED},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 284, 486, 90, 26},
    {IDC_MAG_HELP, DLG_BUTTON, L"Help", 382, 486, 90, 26},
};
const DLG_TEMPLATE kTemplate = {IDD_ODXINPMAGSENR, L"Mag Sensor Definitions", 480, 522, kItems};

// The leading decimal number of a trimmed text; 0 when it has none ("*").
double leading_number(const CString& text) {
    const std::string t = CString(text).Trim().ToUtf8();
    return std::strtod(t.c_str(), nullptr);
}

// The whole trimmed text as a number; false when it is not one.
bool whole_number(const CString& text, double* value) {
    const std::string t = CString(text).Trim().ToUtf8();
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (t.empty() || *end) return false;
    *value = v;
    return true;
}

CString text_of(double value, int32_t decimals) { return CString(ConvDble2CStr(value, decimals)); }

}  // namespace

CString ODXTodayText() {
    // The date is taken in UTC, so near midnight it can differ from the local calendar day.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64] = "";
    // The C library counts years from 1900 and days of the year from 0, hence both corrections: 1
    // February has tm_yday 31 and is passed as day 32.
    sGetDataSTR(text, sizeof text, utc.tm_year + 1900, utc.tm_yday + 1, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
    std::string date = text;
    // Keeps the part before the first blank, which drops the time of day. Text without a blank is
    // kept whole.
    return CString::FromUtf8(date.substr(0, date.find(' ')));
}

CODXInpMagSenr::CODXInpMagSenr(h_vxx vxx, CWnd* parent)
    : CDialog(kTemplate, parent), CODXBase(vxx) {
    if (!m_hAP) m_sErrorFlag = 1;  // nothing to register with: the entry frame refuses it first
    // The exchange has to precede the check, because NextCheck judges the text fields and not the
    // edit controls.
    auto changed = Guarded([this] {
        UpdateData(TRUE);
        NextCheck();
    });
    for (int id : {IDC_MAG_INCLINATION, IDC_MAG_DECLINATION, IDC_MAG_TOTALFIELD, IDC_MAG_CONSTALT})
        Bind(id, EN_CHANGE, changed);
    for (UINT code : {CBN_SELCHANGE, CBN_EDITCHANGE, CBN_SELENDOK})
        Bind(IDC_MAG_SENCHAN, code, changed);
    for (UINT code : {CBN_SELCHANGE, CBN_EDITCHANGE}) Bind(IDC_MAG_ALTCHAN, code, changed);
    Bind(IDC_MAG_ALTCHAN, CBN_EDITUPDATE, [this] {
        UpdateData(TRUE);
        PushFields(*this);
        NextCheck();
    });
    // The mode is set before ApplyAltMode, which reads it to decide what to show and what to
    // clear.
    BindClick(IDC_MAG_HEIGHT, [this] {
        m_sAltMode = 1;
        ApplyAltMode();
    });
    BindClick(IDC_MAG_ALTCHANMODE, [this] {
        m_sAltMode = 0;
        ApplyAltMode();
    });
    BindClick(IDC_MAG_IGRF, [this] { OnCalculateIGRF(); });
    BindClick(IDC_MAG_GO, [this] { OnBttgo(); });
    // Closes with IDOK just as "Next >" does, so m_sStatus is what tells the two apart. It
    // bypasses OnOK, so the page position is not stored here and the unused altitude source is not
    // cleared.
    BindClick(IDC_MAG_PREVIOUS, [this] {
        m_sStatus = ODX_STATUS_PREVIOUS;
        EndDialog(IDOK);
    });
    BindClick(IDC_MAG_HELP, [this] { OnButhlp(); });
}

void CODXInpMagSenr::FormatTexts() {
    // A constant altitude already given is kept; otherwise it starts from the same m_dAltitude
    // that fills the geographic altitude. The other texts are overwritten each time.
    if (m_strConstAlt.IsEmpty()) m_strConstAlt = text_of(m_dAltitude, 2);
    m_strLatitude = text_of(m_dLatitude, 6);
    m_strLongitude = text_of(m_dLongitude, 6);
    m_strAltitude = text_of(m_dAltitude, 2);
    m_strInclination = text_of(m_dInclination, 2);
    m_strDeclination = text_of(m_dDeclination, 2);
    m_strTotalField = text_of(m_dTotalField, 0);
}

// Never fails: text without a leading number, such as the "*" left by ReadCoordinate, becomes 0.
// The constant altitude is not converted; m_dAltitude comes from the geographic altitude field.
void CODXInpMagSenr::ReadNumbers() {
    m_dLongitude = leading_number(m_strLongitude);
    m_dLatitude = leading_number(m_strLatitude);
    m_dAltitude = leading_number(m_strAltitude);
    m_dInclination = leading_number(m_strInclination);
    m_dDeclination = leading_number(m_strDeclination);
    m_dTotalField = leading_number(m_strTotalField);
    // Text shorter than 7 characters is not taken as a full date and gives way to today's, so
    // "2004/5" with its 6 characters is replaced.
    if (m_strSurveyDate.GetLength() < 7) m_strSurveyDate = ODXTodayText();
    m_dSurveyDate = dGetDataDBL(m_strSurveyDate.ToUtf8().c_str());
}

// Numbers are exchanged as plain text, so half-typed input such as "-" causes no conversion error
// while the user is still typing.
void CODXInpMagSenr::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, IDC_MAG_SITE, m_strSiteVDB);
    DDX_Text(dx, IDC_MAG_INCLINATION, m_strInclination);
    DDX_Text(dx, IDC_MAG_DECLINATION, m_strDeclination);
    DDX_Text(dx, IDC_MAG_TOTALFIELD, m_strTotalField);
    DDX_Text(dx, IDC_MAG_CONSTALT, m_strConstAlt);
    DDX_Text(dx, IDC_MAG_LONGITUDE, m_strLongitude);
    DDX_Text(dx, IDC_MAG_LATITUDE, m_strLatitude);
    DDX_Text(dx, IDC_MAG_ALTITUDE, m_strAltitude);
    DDX_Text(dx, IDC_MAG_DATE, m_strSurveyDate);
    // The altitude list stands for the altitude channel only in channel mode; in height mode
    // its text is cleared while the name chosen before is kept.
    if (m_sAltMode == 0) DDX_ChanList(dx, IDC_MAG_ALTCHAN, m_strAltChan);
    DDX_ChanList(dx, IDC_MAG_SENCHAN, m_strSensorChan);
}

BOOL CODXInpMagSenr::OnInitDialog() {
    STACK_FRAME("CODXInpMagSenr::OnInitDialog", kModule);
    PushFields(*this);
    m_sErrorFlag = 0;
    PlacePage(*this);
    auto* sensors = GetControl<CComboBox>(IDC_MAG_SENSOR);
    sPopulateSensorList(sensors);
    // The last decimal digit of the type is the row, so type 13 selects row 3; a negative type
    // selects none. The list is disabled here and just displays the choice made earlier.
    sensors->SetCurSel(m_lSensorType >= 0 ? m_lSensorType % 10 : -1);
    const std::string site = m_strSiteVDB.ToUtf8();
    for (int id : {IDC_MAG_SENCHAN, IDC_MAG_ALTCHAN}) {
        // Both channel lists must receive at least one channel. Otherwise the page reports the
        // site database and cancels itself, since no sensor channel could be chosen.
        if (sPopulateChanList(GetControl<CComboBox>(id), site.c_str()) > 0) continue;
        ODXRegistUserErr(m_hAP, 15, "CODXInpMagSenr::OnInitDialog", site.c_str());
        m_sErrorFlag = 1;
        ErrorTool_GUI(m_hAP, static_cast<CWnd*>(this));
        EndDialog(IDCANCEL);
        return TRUE;
    }
    if (m_sProjection == 1 && m_strSurveyDate.GetLength() < 3) m_strSurveyDate = ODXTodayText();
    // The mode is not stored but follows from the altitude channel: a name means channel mode.
    // This works because OnOK empties the name in height mode.
    m_sAltMode = m_strAltChan.IsEmpty() ? 1 : 0;
    auto* sensorChans = GetControl<CComboBox>(IDC_MAG_SENCHAN);
    sensorChans->SetCurSel(sensorChans->FindStringExact(-1, m_strSensorChan));
    ApplyAltMode();
    if (m_sAltMode == 0) {
        auto* alt = GetControl<CComboBox>(IDC_MAG_ALTCHAN);
        alt->SetCurSel(alt->FindStringExact(-1, m_strAltChan));
    } else {
        // A constant altitude that is not a complete number is cleared, so NextCheck does not
        // count it and "Next >" stays disabled until the user enters one.
        double v = 0;
        if (!whole_number(m_strConstAlt, &v)) m_strConstAlt.Empty();
    }
    GetControl<CEdit>(IDC_MAG_SITE)->ScrollToEnd();
    PushFields(*this);
    NextCheck();
    PushFields(*this);
    ErrorTool_GUI(m_hAP, static_cast<CWnd*>(this));
    return TRUE;
}

void CODXInpMagSenr::ApplyAltMode() {
    const bool height = m_sAltMode == 1;
    // The call takes the lower id of the group first, which is the channel button, although the
    // height button stands first on the page.
    CheckRadioButton(IDC_MAG_ALTCHANMODE, IDC_MAG_HEIGHT,  // ids 1120 to 1125
                     height ? IDC_MAG_HEIGHT : IDC_MAG_ALTCHANMODE);
    GetDlgItem(IDC_MAG_CONSTALT)->ShowWindow(height ? SW_SHOW : SW_HIDE);
    GetDlgItem(IDC_MAG_ALTCHAN)->ShowWindow(height ? SW_HIDE : SW_SHOW);
    SetDlgItemText(IDC_MAG_ALTLABEL, height ? L"Constant Altitude:" : L"Altitude channel:");
    auto* alt = GetControl<CComboBox>(IDC_MAG_ALTCHAN);
    if (height) {
        // Clears what the list shows but leaves m_strAltChan alone. The other direction is not
        // symmetrical: switching to channel mode discards the constant altitude text.
        alt->SetCurSel(-1);
        alt->SetWindowText(L"");
    } else {
        m_strConstAlt.Empty();
    }
    PushFields(*this);
}

void CODXInpMagSenr::NextCheck() {
    m_sNextCount = 0;
    // The three geomagnetic values count as one input, so a single empty one keeps the sum at 2 or
    // less.
    if (!m_strInclination.IsEmpty() && !m_strDeclination.IsEmpty() && !m_strTotalField.IsEmpty())
        ++m_sNextCount;
    if (m_sAltMode == 0) {
        auto* alt = GetControl<CComboBox>(IDC_MAG_ALTCHAN);
        // A selected row is read from the list itself. Without one, the name the field already
        // holds, possibly typed, is kept and counted.
        if (alt->GetCurSel() >= 0) alt->GetLBText(alt->GetCurSel(), m_strAltChan);
        if (!m_strAltChan.IsEmpty()) ++m_sNextCount;
    } else if (!m_strConstAlt.IsEmpty()) {
        ++m_sNextCount;
    }
    auto* sensors = GetControl<CComboBox>(IDC_MAG_SENCHAN);
    if (sensors->GetCurSel() >= 0) sensors->GetLBText(sensors->GetCurSel(), m_strSensorChan);
    if (!m_strSensorChan.IsEmpty()) ++m_sNextCount;
    // Once all three are given "Next >" stays enabled.
    if (m_sNextCount == 3) GetDlgItem(IDOK)->EnableWindow(TRUE);
}

// Computes nothing yet: it unlocks the geographic inputs and supplies an altitude and a date where
// they are missing. The calculation follows when "Go" calls OnBttgo.
void CODXInpMagSenr::OnCalculateIGRF() {
    // A dummy altitude must not reach the text, where it would appear as a meaningless number, so
    // 1.0 stands in for it.
    if (m_dAltitude == GS_R8DM) m_dAltitude = 1.0;
    m_strAltitude = text_of(m_dAltitude, 2);
    PushFields(*this);
    for (int id : {IDC_MAG_GO, IDC_MAG_DATE, IDC_MAG_LONGITUDE, IDC_MAG_LATITUDE, IDC_MAG_ALTITUDE})
        GetDlgItem(id)->EnableWindow(TRUE);
    UpdateData(TRUE);
    if (m_strSurveyDate.GetLength() < 3) m_strSurveyDate = ODXTodayText();
    PushFields(*this);
}

// A coordinate typed for the field model; one that is not a number becomes "*" with a message.
bool CODXInpMagSenr::ReadCoordinate(CString& text, double* value, const wchar_t* message) {
    // Requires the whole text to be a number: "12.5E" becomes "*", because the letter is left over
    // after 12.5. On failure `value` keeps what it had.
    if (whole_number(text, value)) return true;
    text = L"*";
    PushFields(*this);
    MessageBox(message);
    return false;
}

void CODXInpMagSenr::OnBttgo() {
    STACK_FRAME("CODXInpMagSenr::OnBttgo", kModule);
    m_sErrorFlag = 0;
    UpdateData(TRUE);
    if (m_strSurveyDate.IsEmpty()) m_strSurveyDate = ODXTodayText();
    const double date = dGetDataDBL(m_strSurveyDate.ToUtf8().c_str());
    // The model is bound to the survey date, so it is created anew for each "Go". If that fails
    // there is nothing to destroy and the old field values stay.
    h_igrf model = hCreat_IGRF(m_hAP, date, GS_S4DM, nullptr);
    if (!model) {
        ODXRegistErr(m_hAP, 19000, "CODXInpMagSenr::OnBttgo", "IGRF information.",
                     "Probably the specified date is outside the IGRF coefficient range.");
        m_sErrorFlag = 1;
        return;
    }
    double lon = 0, lat = 0, alt = 0;
    // The chain stops at the first refused coordinate, so one click shows at most one message and
    // no field is calculated from partial input.
    if (ReadCoordinate(m_strLongitude, &lon, L"Please enter a longitude value.") &&
        ReadCoordinate(m_strLatitude, &lat, L"Please enter a latitude value.") &&
        ReadCoordinate(m_strAltitude, &alt, L"Please enter the altitude.")) {
        IGRF_FIELD field{};
        // The altitude goes first, then longitude and latitude; all three are plain doubles, so a
        // swapped order would compile unnoticed.
        if (sCalc_IGRF(model, alt, lon, lat, &field) == 0) {
            m_dTotalField = field.dTotal;
            m_dInclination = field.dInclination;
            m_dDeclination = field.dDeclination;
            // Doubles and texts are set together. The texts are rounded to 0 or 2 decimals, and a
            // later ReadNumbers replaces the doubles with those rounded values.
            m_strTotalField = text_of(field.dTotal, 0);
            m_strInclination = text_of(field.dInclination, 2);
            m_strDeclination = text_of(field.dDeclination, 2);
            PushFields(*this);
            // The three geomagnetic texts are now filled, which can complete the inputs that "Next
            // >" waits for.
            NextCheck();
        } else {
            m_sErrorFlag = 1;
        }
    }
    // Reached after a refused coordinate or a failed calculation as well, so a created model is
    // released on each path.
    Destr_IGRF(model);
}

void CODXInpMagSenr::OnOK() {
    StorePageRect(*this);
    m_sStatus = ODX_STATUS_SENSOR_NEXT;
    // Drops the altitude source that is not in use, so the caller finds a constant altitude or a
    // channel, not both. The channel name is read from the list once more when a row is selected.
    if (m_sAltMode == 0) {
        m_strConstAlt.Empty();
        auto* alt = GetControl<CComboBox>(IDC_MAG_ALTCHAN);
        if (alt->GetCurSel() >= 0) alt->GetLBText(alt->GetCurSel(), m_strAltChan);
    } else {
        // Height above ground: the sensor height is the constant altitude typed; a channel
        // chosen earlier in channel mode is not kept ("ALTCHAN" names a channel or nothing).
        UpdateData(TRUE);
        m_strAltChan.Empty();
    }
    PushFields(*this);
    EndDialog(IDOK);
}

// Leaves the same status as "Next >", so the IDCANCEL result is what marks the cancellation. The
// page position and the altitude fields are left as they are.
void CODXInpMagSenr::OnCancel() {
    m_sStatus = ODX_STATUS_SENSOR_NEXT;
    EndDialog(IDCANCEL);
}

void CODXInpMagSenr::OnButhlp() { ShowHelp(this, L"ID_ODXMAGSENSR"); }

BOOL CODXInpMagSenr::OnHelpInfo() {
    OnButhlp();
    return CDialog::OnHelpInfo();
}
