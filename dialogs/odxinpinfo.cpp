/*
 * Drives a modal page whose handlers keep the member fields in step with the controls and enable
 * "Next>" once five inputs are present. Opening the page fills the group and ID lists from the
 * target database, or leaves plain edits where there is nothing to list. NextCheck is the hub: it
 * copies the controls into the fields and counts what is given, while UpdateID derives the start
 * ID from the database. Switching instances goes through the INI settings: opening the instance
 * list saves the page under the old number, and a new choice loads the keys of the new one. A
 * failure sets m_sErrorFlag, which cancels the page if it happens during opening.
 */
#include "dialogs/odxinpinfo.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxtargetid.h"
#include "ordilexutil/odxtext.h"
#include "platform/mfc/msgbox.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr const char* kModule = "odxinpinfo";

// The group and the ID channel each have two controls at the same place, a list that starts hidden
// and an edit that starts visible. ShowTargetControls shows one of each pair, so both must keep
// the same position if the layout changes.
const DLG_ITEM kItems[] = {
    {IDC_STATIC, DLG_GROUP, L"Input information", 8, 6, 424, 118},
    {IDC_STATIC, DLG_STATIC, L"Site database name:", 18, 30, 140, 20},
    {IDC_INFO_SITE, DLG_EDIT, L"", 160, 28, 220, 22},
    {IDC_INFO_BROWSE, DLG_BUTTON, L"...", 386, 28, 34, 22},
    {IDC_STATIC, DLG_STATIC, L"Data type:", 18, 62, 140, 20},
    {IDC_INFO_DATATYPE, DLG_COMBO, L"", 160, 60, 160, 24},
    {IDC_STATIC, DLG_STATIC, L"Sensor type:", 18, 94, 140, 20},
    {IDC_INFO_SENSOR, DLG_COMBO, L"", 160, 92, 160, 24},
    {IDC_STATIC, DLG_GROUP, L"Output target ", 8, 132, 424, 118},
    {IDC_STATIC, DLG_STATIC, L"Group name:", 18, 156, 140, 20},
    {IDC_INFO_GROUPLIST, DLG_COMBOEDIT, L"", 160, 154, 220, 24, DLG_SORT | DLG_HIDDEN},
    {IDC_INFO_GROUPEDIT, DLG_EDIT, L"", 160, 154, 220, 24},
    {IDC_STATIC, DLG_STATIC, L"ID channel:", 18, 188, 140, 20},
    {IDC_INFO_IDLIST, DLG_COMBO, L"", 160, 186, 220, 24, DLG_SORT | DLG_HIDDEN},
    {IDC_INFO_IDEDIT, DLG_EDIT, L"", 160, 186, 220, 24},
    {IDC_STATIC, DLG_STATIC, L"Start ID:", 18, 220, 140, 20},
    {IDC_INFO_STARTID, DLG_EDIT, L"", 160, 218, 100, 22},
    {IDC_INFO_INSTANCEBOX, DLG_GROUP, L"Instance Specification", 8, 258, 424, 56},
    {IDC_INFO_INSTANCELABEL, DLG_STATIC, L"Instance:", 18, 284, 140, 20},
    {IDC_INFO_INSTANCE, DLG_COMBO, L"", 160, 282, 70, 24},
    {IDC_INFO_NEXT, DLG_DEFBUTTON, L"Next>", 146, 326, 90, 26, DLG_DISABLED},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 244, 326, 90, 26},
    {IDC_INFO_HELP, DLG_BUTTON, L"Help", 342, 326, 90, 26},
};
const DLG_TEMPLATE kTemplate = {IDD_ODXINPINFO, L"", 440, 362, kItems};

// The title and help topic by the word the running script's name contains (first row wins).
struct TitleRow {
    const char* word;
    const wchar_t* title;
    const wchar_t* topic;
};
const TitleRow kTitles[] = {
    {"odxbatchfit", L"Batch fit targets", L"ODXBATCHFIT_VX"},
    {"odxaddreview", L"Add/Review Targets", L"ODXBATCHFIT_VX"},
    {"odxpdvmap", L"ODXPDVMAP", L"ODXBATCHFIT_VX"},
    {"odxbatchem61array", L"Batch fit EM array targets", L"ODXBATCHFIT_VX"},
};

// Lowers the case of `text` alone, so `word` must be given in lower case or it never matches. A
// null `text` counts as empty and matches no row of kTitles.
bool contains_nocase(const char* text, const char* word) {
    std::string t = text ? text : "", w = word;
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t.find(w) != std::string::npos;
}

// Adds the names of a symbol listing to `list`; `failed` is set when an element cannot be read.
void add_names(h_vv names, CComboBox* list, bool* failed) {
    // Stops at the first element that cannot be read; names added before it stay in the list, and
    // the caller has to act on `failed`.
    for (int32_t i = 0, n = Len_VV(names); i < n; ++i) {
        DB_SYMB_LST e{};
        if (GetE_VV(names, i, &e) != 0) {
            *failed = true;
            return;
        }
        // Forces an end to the name, so that a name filling the whole array cannot make the
        // conversion read past it.
        e.name[sizeof e.name - 1] = '\0';
        list->AddString(CString::FromUtf8(e.name));
    }
}

// Builds the per-instance key by appending the number to the name: "VDB" and 2 give "VDB2". Text
// that does not fit in ODX_KEY_SIZE is cut off, so key names have to stay short.
void key_of(char (&out)[ODX_KEY_SIZE], const char* key, int32_t instance) {
    std::snprintf(out, sizeof out, "%s%d", key, static_cast<int>(instance));
}

}  // namespace

CODXInpInfo::CODXInpInfo(h_vxx vxx, CWnd* parent) : CDialog(kTemplate, parent), CODXBase(vxx) {
    // Without an application nothing can be registered (the entry frame refuses such a
    // context before); the page only cancels itself.
    if (!m_hAP) m_sErrorFlag = 1;
    const char* script = szVXName_VXX(vxx);
    // The general topic stands when no row of kTitles matches the script's name; the title then
    // stays empty.
    std::swprintf(m_szHelpTopic, ODX_HELP_SIZE, L"%ls", L"ORDILEX_SYSTEM");
    for (const TitleRow& row : kTitles) {
        if (!contains_nocase(script, row.word)) continue;
        m_strTitle = row.title;
        std::swprintf(m_szHelpTopic, ODX_HELP_SIZE, L"%ls", row.topic);
        break;
    }
    BindClick(IDC_INFO_BROWSE, [this] { OnBttbrsite(); });
    BindClick(IDC_INFO_NEXT, [this] { OnNext(); });
    BindClick(IDC_INFO_HELP, [this] { OnButhlp(); });
    for (int id : {IDC_INFO_SENSOR, IDC_INFO_DATATYPE})
        Bind(id, CBN_SELCHANGE, [this] { NextCheck(); });
    Bind(IDC_INFO_GROUPLIST, CBN_SELCHANGE, [this] { OnGroupChosen(); });
    // A group typed into the list raises no selection change, so the database is consulted when
    // the list loses the focus: UpdateID first settles the start ID, then NextCheck recounts.
    Bind(IDC_INFO_GROUPLIST, CBN_KILLFOCUS, [this] {
        PushFields(*this);
        UpdateID();
        NextCheck();
    });
    // NextCheck comes first because it takes the newly selected name into m_strIDChan. The start
    // ID is then closed to editing, and UpdateData brings the edits' texts into their fields.
    Bind(IDC_INFO_IDLIST, CBN_SELCHANGE, [this] {
        NextCheck();
        GetDlgItem(IDC_INFO_STARTID)->EnableWindow(FALSE);
        UpdateData(TRUE);
    });
    Bind(IDC_INFO_IDLIST, CBN_EDITCHANGE, [this] {
        UpdateData(TRUE);
        UpdateID();
    });
    // Takes over this one control without a full data exchange. The text passes through a 256-byte
    // buffer, which bounds the length of what m_strStartID can hold.
    for (UINT code : {EN_CHANGE, EN_KILLFOCUS})
        Bind(IDC_INFO_STARTID, code, Guarded([this] {
                 std::string id = GetDlgItemText(IDC_INFO_STARTID).ToUtf8();
                 char bounded[256];
                 ODXCopyText(bounded, sizeof bounded, id.c_str());
                 m_strStartID = CString::FromUtf8(bounded);
             }));
    auto refresh = Guarded([this] {
        PushFields(*this);
        NextCheck();
    });
    for (UINT code : {EN_CHANGE, EN_KILLFOCUS})
        for (int id : {IDC_INFO_SITE, IDC_INFO_GROUPEDIT, IDC_INFO_IDEDIT}) Bind(id, code, refresh);
    Bind(IDC_INFO_GROUPLIST, CBN_EDITCHANGE, refresh);
    // The drop-down notification arrives before the selection changes, so the old instance's
    // values are stored before OnInstanceChanged loads the new ones. Binding just one of the two
    // would lose edits or leave the page showing the wrong instance.
    Bind(IDC_INFO_INSTANCE, CBN_DROPDOWN, [this] { OnInstanceDropDown(); });
    Bind(IDC_INFO_INSTANCE, CBN_SELCHANGE, [this] { OnInstanceChanged(); });
}

// Covers just the fields with one fixed control. Group and ID channel can live in a list or in an
// edit, so NextCheck reads them by hand according to the m_s...InUse flags.
void CODXInpInfo::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, IDC_INFO_SITE, m_strSiteVDB);
    DDX_Text(dx, IDC_INFO_STARTID, m_strStartID);
    DDX_CBIndex(dx, IDC_INFO_DATATYPE, m_lDataType);
}

BOOL CODXInpInfo::OnInitDialog() {
    STACK_FRAME("CODXInpInfo::OnInitDialog", kModule);
    PushFields(*this);
    m_sErrorFlag = 0;
    PlacePage(*this);
    m_lArray = 0;
    sGetLong_INI(m_hINI, ODX_GROUP, "EM61ARRAY", &m_lArray);
    auto* sensors = GetControl<CComboBox>(IDC_INFO_SENSOR);
    sPopulateSensorList(sensors);
    // A towed-array setting, neither zero nor the dummy, fixes the sensor at the third entry of
    // the list and locks the sensor and instance controls against change.
    if (m_lArray != 0 && m_lArray != GS_S4DM) {
        m_lSensorType = ODX_SENSOR_EM61MK2;
        sensors->SetCurSel(2);
        for (int id :
             {IDC_INFO_SENSOR, IDC_INFO_INSTANCE, IDC_INFO_INSTANCELABEL, IDC_INFO_INSTANCEBOX})
            GetDlgItem(id)->EnableWindow(FALSE);
    } else {
        // The last decimal digit of the type is its row in the list: type 12 selects row 2, as
        // type 2 does. A negative type leaves the list without a selection.
        sensors->SetCurSel(m_lSensorType >= 0 ? m_lSensorType % 10 : -1);
    }
    sPopulateDataList(GetControl<CComboBox>(IDC_INFO_DATATYPE));
    GetControl<CComboBox>(IDC_INFO_DATATYPE)->SetCurSel(m_lDataType);
    auto* instances = GetControl<CComboBox>(IDC_INFO_INSTANCE);
    instances->AddString(L"1");
    instances->AddString(L"2");
    // Instances count from 1 and rows from 0, so instance 2 selects row 1; OnInstanceChanged adds
    // the 1 back.
    instances->SetCurSel(m_sInstance - 1);
    ListTargetDatabase();
    ErrorTool_GUI(m_hAP, static_cast<CWnd*>(this));
    // Tested after ListTargetDatabase, which reports its failures, and those of the UpdateID call
    // inside it, through this flag. The messages are shown before the page closes.
    if (m_sErrorFlag) EndDialog(IDCANCEL);
    return TRUE;
}

// Steps of the opening that need the target database: its channels and lines in the lists, or
// the free-text edits when it has none.
void CODXInpInfo::ListTargetDatabase() {
    const std::string target = m_strTargetVDB.ToUtf8();
    h_db db = nullptr;
    h_vv names = nullptr;
    // A target database that is unnamed or not yet on disk is no error: both InUse flags stay 0
    // and the user types group and ID channel into the edits.
    if (!target.empty() && sFileExist_SYS(target.c_str())) {
        db = hOpen_DB(m_hAP, target.c_str(), szODXDBUser(), szODXDBPassword(), DB_OPEN_READONLY);
        if (!db) {
            m_sErrorFlag = 1;
            return;
        }
        // One VV serves both listings, channels first and then lines, so each count and each
        // add_names call must come before the next listing.
        names = hCreat_VV(DB_SYMB_LST_TYPE, 0);
        bool failed = !names || sListSymb_DB(db, names, DB_SYMB_CHAN) != 0;
        // An empty listing leaves the flag at 0, so a database without channels still offers the
        // edit for the ID channel. The same holds below for lines and the group.
        if (!failed && (m_lNumChans = Len_VV(names)) > 0) {
            m_sIDListInUse = 1;
            add_names(names, GetControl<CComboBox>(IDC_INFO_IDLIST), &failed);
        }
        if (!failed) failed = sListSymb_DB(db, names, DB_SYMB_LINE) != 0;
        if (!failed && (m_lNumLines = Len_VV(names)) > 0) {
            m_sGroupListInUse = 1;
            add_names(names, GetControl<CComboBox>(IDC_INFO_GROUPLIST), &failed);
        }
        // The early exit releases the VV and the database itself, because the normal release at
        // the end of the method is not reached.
        if (failed) {
            m_sErrorFlag = 1;
            Destr_VV(names);
            Destr_DB(db);
            return;
        }
    }
    ShowTargetControls();
    if (m_strStartID.IsEmpty()) m_strStartID = L"1";
    // Editable for the moment; UpdateID below may replace the text and lock the control once it
    // has found the group in the database.
    ShowStartID(m_strStartID, TRUE);
    PushFields(*this);
    NextCheck();
    // The handle opened here is released before UpdateID runs, since that method obtains and
    // destroys a handle of its own.
    if (db) {
        sUnLockAllSymb_DB(db);
        Destr_DB(db);
    }
    if (m_sIDListInUse && m_sGroupListInUse) UpdateID();
    NextCheck();
    SetWindowText(m_strTitle);
    Destr_VV(names);
}

void CODXInpInfo::ShowTargetControls() {
    Quietly quiet(*this);
    auto* ids = GetControl<CComboBox>(IDC_INFO_IDLIST);
    ids->ShowWindow(m_sIDListInUse ? SW_SHOW : SW_HIDE);
    GetDlgItem(IDC_INFO_IDEDIT)->ShowWindow(m_sIDListInUse ? SW_HIDE : SW_SHOW);
    // A name not in the list gives -1, which clears the selection. NextCheck then keeps the
    // m_strIDChan it already has rather than emptying it.
    if (m_sIDListInUse)
        ids->SetCurSel(ids->FindStringExact(-1, m_strIDChan));
    else
        SetDlgItemText(IDC_INFO_IDEDIT, m_strIDChan);
    auto* groups = GetControl<CComboBox>(IDC_INFO_GROUPLIST);
    groups->ShowWindow(m_sGroupListInUse ? SW_SHOW : SW_HIDE);
    GetDlgItem(IDC_INFO_GROUPEDIT)->ShowWindow(m_sGroupListInUse ? SW_HIDE : SW_SHOW);
    if (m_sGroupListInUse) {
        const int at = groups->FindStringExact(-1, m_strTargetGroup);
        groups->SetCurSel(at);
        if (at < 0) groups->SetWindowText(m_strTargetGroup);  // a group still to be made
    } else {
        SetDlgItemText(IDC_INFO_GROUPEDIT, m_strTargetGroup.Left(127));
    }
}

void CODXInpInfo::ShowStartID(const wchar_t* text, BOOL editable) {
    Quietly quiet(*this);
    m_strStartID = text;
    SetDlgItemText(IDC_INFO_STARTID, text);
    GetDlgItem(IDC_INFO_STARTID)->EnableWindow(editable);
}

// The group chosen in the list, or the text typed into it when none is chosen.
CString CODXInpInfo::ChosenGroup() {
    auto* groups = GetControl<CComboBox>(IDC_INFO_GROUPLIST);
    CString group;
    const int sel = groups->GetCurSel();
    if (sel >= 0)
        groups->GetLBText(sel, group);
    else
        group = groups->GetWindowText();
    return group;
}

// Recomputes everything "Next>" depends on and may be called at any time. It calls PushFields and
// can change controls whose notifications lead back here, so m_bInNextCheck turns a nested call
// into a no-op; every path after setting the flag must reach the line that clears it.
void CODXInpInfo::NextCheck() {
    if (m_bInNextCheck) return;
    m_bInNextCheck = true;
    m_sNextCount = 0;
    const int sensor = GetControl<CComboBox>(IDC_INFO_SENSOR)->GetCurSel();
    // Without a selection the earlier sensor type is kept, although the input does not count as
    // given. The data type below is taken over even as -1.
    if (sensor >= 0) m_lSensorType = sensor;
    m_lDataType = GetControl<CComboBox>(IDC_INFO_DATATYPE)->GetCurSel();
    auto* ids = GetControl<CComboBox>(IDC_INFO_IDLIST);
    if (!m_sIDListInUse) {
        m_strIDChan = GetDlgItemText(IDC_INFO_IDEDIT);
    } else if (ids->GetCurSel() >= 0) {
        ids->GetLBText(ids->GetCurSel(), m_strIDChan);
    }
    if (!m_sGroupListInUse) {
        m_strTargetGroup = GetDlgItemText(IDC_INFO_GROUPEDIT);
    } else {
        PushFields(*this);
        auto* groups = GetControl<CComboBox>(IDC_INFO_GROUPLIST);
        if (groups->GetCount() > 0) {
            // Noted before the name is compared: just a typed group, one with no selected row, can
            // be new. A typed name that equals an existing row leaves the start ID as it is.
            const bool typed = groups->GetCurSel() < 0;
            m_strTargetGroup = ChosenGroup();
            if (typed && !m_strTargetGroup.IsEmpty() &&
                groups->FindStringExact(-1, m_strTargetGroup) < 0)
                ShowStartID(L"1", TRUE);  // a new group starts at 1
        }
    }
    // Each line adds 0 or 1. With all inputs filled but a site database that does not exist on
    // disk the sum is 4, and "Next>" is disabled again.
    m_sNextCount += sensor >= 0;
    m_sNextCount += m_lDataType >= 0;
    m_sNextCount += !m_strSiteVDB.IsEmpty() && sFileExist_SYS(m_strSiteVDB.ToUtf8().c_str());
    m_sNextCount += !m_strTargetGroup.IsEmpty();
    m_sNextCount += !m_strIDChan.IsEmpty();
    GetDlgItem(IDC_INFO_NEXT)->EnableWindow(m_sNextCount == 5);
    PushFields(*this);
    m_bInNextCheck = false;
}

// Works from what the controls show, not from m_strIDChan or m_strTargetGroup, and leaves the
// start ID untouched when either the ID channel or the group is empty.
void CODXInpInfo::UpdateID() {
    STACK_FRAME("CODXInpInfo::UpdateID", kModule);
    UpdateData(TRUE);
    CString id = GetControl<CComboBox>(IDC_INFO_IDLIST)->GetWindowText();
    if (id.IsEmpty()) return;
    const CString group = ChosenGroup();
    if (group.IsEmpty()) return;
    h_db db = hGetHandleOutVDB(m_hAP, m_strTargetVDB.ToUtf8().c_str(), "Fit");
    if (!db) {
        m_sErrorFlag = 1;
        return;
    }
    const DB_SYMB line = hFindSymb_DB(db, group.ToUtf8().c_str(), DB_SYMB_LINE);
    // The channel is looked up just when the group's line exists. This lets the branches below
    // tell a new group, which starts at 1, from an existing group whose ID channel is absent,
    // which is an error.
    const DB_SYMB chan =
        line == NULLSYMB ? NULLSYMB : hFindSymb_DB(db, id.ToUtf8().c_str(), DB_SYMB_CHAN);
    if (line == NULLSYMB) {
        ShowStartID(L"1", TRUE);
    } else if (chan == NULLSYMB) {
        m_sErrorFlag = 1;
    } else if (sLockSymb_DB(db, line, DB_LOCK_READONLY, DB_WAIT_INFINITY) == 0 &&
               sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_INFINITY) == 0) {
        const int32_t type = sChanType_DB(db, chan);
        h_vv ids = hCreat_VV(type, 0);
        // Starts as the dummy, so a failed read or a search that finds nothing is recognised below
        // and becomes start ID 1.
        int32_t smallest = GS_S4DM;
        if (ids && sReadData_DB(db, line, chan, ids, nullptr, nullptr) == 0) {
            h_vvv it = hCreat_VVV(ids);
            sGetMaxIDVV(m_hAP, type, it, Len_VV(ids), -2, &smallest);
            Destr_VVV(it);
        }
        Destr_VV(ids);
        if (smallest == GS_S4DM) smallest = 1;
        CString text;
        text.Format(L"%d", static_cast<int>(smallest));
        // The group already exists, so its start ID follows from the data and the user cannot edit
        // it.
        ShowStartID(text, FALSE);
    } else {
        m_sErrorFlag = 1;
    }
    // Releases whatever was locked, including the case where the line's lock succeeded and the
    // channel's did not. It has to come before the handle is destroyed.
    sUnLockAllSymb_DB(db);
    Destr_DB(db);
    ErrorTool_GUI(m_hAP, static_cast<CWnd*>(this));
}

void CODXInpInfo::OnGroupChosen() {
    PushFields(*this);
    UpdateID();
    NextCheck();
    // Comes after UpdateID and NextCheck because both can make the start ID editable through
    // ShowStartID; for a group picked from the list it ends up locked.
    GetDlgItem(IDC_INFO_STARTID)->EnableWindow(FALSE);
    UpdateData(TRUE);
}

void CODXInpInfo::OnBttbrsite() {
    m_sErrorFlag = 0;
    std::wstring path = m_strSiteVDB.str();
    BrowseSite(this, path);
    m_strSiteVDB = CString(path);
    PushFields(*this);
    GetControl<CEdit>(IDC_INFO_SITE)->ScrollToEnd();
    // Runs last, since its count tests whether the file now named in m_strSiteVDB exists.
    NextCheck();
}

void CODXInpInfo::OnButhlp() { ShowHelp(this, m_szHelpTopic); }

BOOL CODXInpInfo::OnHelpInfo() {
    OnButhlp();
    return CDialog::OnHelpInfo();
}

// A name the target database can hold for a line or channel: 1 to 63 bytes of UTF-8 without
// control characters. The group and the ID channel become symbols of the target database (and
// the group a part of the subset database's file name), so other text is refused here.
static bool symbol_name(const CString& name) {
    // The limit applies to the encoded length, not to the letters: 40 letters of two bytes each
    // make 80 bytes and are refused.
    const std::string n = name.ToUtf8();
    if (n.empty() || n.size() > 63) return false;
    for (unsigned char c : n)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

void CODXInpInfo::OnNext() {
    // Refreshes the group and ID fields from the controls, so that the names tested below are the
    // ones on the page now.
    NextCheck();
    for (const auto& [name, what] :
         {std::pair{m_strTargetGroup, L"group name"}, std::pair{m_strIDChan, L"ID channel"}}) {
        if (symbol_name(name)) continue;
        CString message;
        // The first letter of `what` picks the word for the symbol kind: "group name" is reported
        // as a line, "ID channel" as a channel. Rewording those labels must keep that first letter
        // distinct.
        message.Format(
            L"The %ls \"%ls\" cannot name a %ls of the target database: use 1 to 63 "
            L"characters without control characters.",
            what, name.GetString(), what[0] == L'g' ? L"line" : L"channel");
        MessageBox(message, nullptr, MB_OK | MB_ICONWARNING);
        return;
    }
    StorePageRect(*this);
    m_sStatus = ODX_STATUS_INFO_NEXT;
    m_lDataType = GetControl<CComboBox>(IDC_INFO_DATATYPE)->GetCurSel();
    EndDialog(IDOK);
}

// The Enter key arrives here without passing the button, so the button's state is checked to keep
// an incomplete page open.
void CODXInpInfo::OnOK() {
    if (GetDlgItem(IDC_INFO_NEXT)->IsWindowEnabled()) OnNext();
}

// Before the instance list opens: the page's values go to the current instance's keys.
void CODXInpInfo::OnInstanceDropDown() {
    UpdateData(TRUE);
    int32_t current = GS_S4DM;
    // The number comes from the settings, not from the list. OnInstanceChanged rewrites it after a
    // choice, so at this point it still names the instance whose values are on the page.
    sGetLong_INI(m_hINI, ODX_GROUP, "CURRINSTANCE", &current);
    auto* groups = GetControl<CComboBox>(IDC_INFO_GROUPLIST);
    if (m_sGroupListInUse) {
        if (groups->GetCurSel() >= 0) {
            groups->GetLBText(groups->GetCurSel(), m_strTargetGroup);
        } else {
            m_strTargetGroup = groups->GetWindowText();
            int at = groups->FindStringExact(-1, m_strTargetGroup);
            // A typed group joins the list, so that it can be selected now and found again by name
            // when the user returns to this instance.
            if (at < 0 && !m_strTargetGroup.IsEmpty()) at = groups->AddString(m_strTargetGroup);
            groups->SetCurSel(at);
        }
    } else {
        m_strTargetGroup = GetDlgItemText(IDC_INFO_GROUPEDIT);
    }
    auto* ids = GetControl<CComboBox>(IDC_INFO_IDLIST);
    if (m_sIDListInUse && ids->GetCurSel() >= 0)
        ids->GetLBText(ids->GetCurSel(), m_strIDChan);
    else if (!m_sIDListInUse)
        m_strIDChan = GetDlgItemText(IDC_INFO_IDEDIT);
    char key[ODX_KEY_SIZE];
    auto text = [&](const char* name, const CString& value) {
        key_of(key, name, current);
        sSetString_INI(m_hINI, ODX_GROUP, key, value.ToUtf8().c_str());
    };
    text("VDB", m_strSiteVDB);
    text("TARGETGROUP", m_strTargetGroup);
    text("TARGETID", m_strIDChan);
    text("STARTINDEX", m_strStartID);
    key_of(key, "SENSORTYPE", current);
    sSetLong_INI(m_hINI, ODX_GROUP, key, GetControl<CComboBox>(IDC_INFO_SENSOR)->GetCurSel());
    key_of(key, "CHRONOLOGICAL", current);
    // Stored as a yes/no value, the reverse of the row number: row 0 stores 1, anything else
    // stores 0. OnInstanceChanged turns it back the same way.
    sSetLong_INI(m_hINI, ODX_GROUP, key,
                 GetControl<CComboBox>(IDC_INFO_DATATYPE)->GetCurSel() == 0 ? 1 : 0);
}

// The instance chosen in the list becomes current and the page shows its keys.
void CODXInpInfo::OnInstanceChanged() {
    UpdateData(TRUE);
    m_sInstance = static_cast<int16_t>(GetControl<CComboBox>(IDC_INFO_INSTANCE)->GetCurSel() + 1);
    sSetLong_INI(m_hINI, ODX_GROUP, "CURRINSTANCE", m_sInstance);
    char key[ODX_KEY_SIZE], value[1040];
    auto read = [&](const char* name) {
        // Emptied before each call, so that a key which delivers nothing reads as empty text and
        // not as the value of the key read before it.
        value[0] = '\0';
        key_of(key, name, m_sInstance);
        sGetString_INI(m_hINI, ODX_GROUP, key, value, sizeof value);
        return CString::FromUtf8(value);
    };
    m_strSiteVDB = read("VDB");
    m_strTargetGroup = read("TARGETGROUP");
    m_strIDChan = read("TARGETID");
    auto pick = [this](int list, int edit, bool inUse, const CString& name) {
        Quietly quiet(*this);
        if (!inUse) return SetDlgItemText(edit, name);
        auto* c = GetControl<CComboBox>(list);
        c->SetCurSel(c->FindStringExact(-1, name));
    };
    pick(IDC_INFO_GROUPLIST, IDC_INFO_GROUPEDIT, m_sGroupListInUse, m_strTargetGroup);
    pick(IDC_INFO_IDLIST, IDC_INFO_IDEDIT, m_sIDListInUse, m_strIDChan);
    h_db db = hGetHandleOutVDB(m_hAP, m_strTargetVDB.ToUtf8().c_str(), "Fit");
    if (!db) {
        // Without a target database nothing can be derived, so the start ID saved for this
        // instance is shown, or "1" when none was saved.
        const CString stored = read("STARTINDEX");
        ShowStartID(stored.IsEmpty() ? L"1" : stored.GetString(), TRUE);
    } else if (hFindSymb_DB(db, m_strTargetGroup.ToUtf8().c_str(), DB_SYMB_LINE) == NULLSYMB) {
        ShowStartID(L"1", TRUE);
    } else {
        // The group exists in the target database, so a saved start ID no longer applies: its key
        // is blanked and the control is locked.
        key_of(key, "STARTINDEX", m_sInstance);
        sSetString_INI(m_hINI, ODX_GROUP, key, "");
        ShowStartID(L"1", FALSE);
    }
    Destr_DB(db);
    // These starting values give no sensor selection and chronological data if the settings hold
    // neither key.
    int32_t type = -1, chronological = 1;
    key_of(key, "SENSORTYPE", m_sInstance);
    sGetLong_INI(m_hINI, ODX_GROUP, key, &type);
    m_lSensorType = type;
    GetControl<CComboBox>(IDC_INFO_SENSOR)->SetCurSel(type >= 0 ? type % 10 : -1);
    key_of(key, "CHRONOLOGICAL", m_sInstance);
    sGetLong_INI(m_hINI, ODX_GROUP, key, &chronological);
    m_lDataType = chronological != 0 ? 0 : 1;
    GetControl<CComboBox>(IDC_INFO_DATATYPE)->SetCurSel(m_lDataType);
    PushFields(*this);
    GetControl<CEdit>(IDC_INFO_SITE)->ScrollToEnd();
    // Comes after all lists are set, since it reads them back into the fields and decides on
    // "Next>" for the new instance.
    NextCheck();
}
