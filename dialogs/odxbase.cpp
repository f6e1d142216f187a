/*
 * Provides what dialogs built on CODXBase share: the handles taken from the extension context,
 * help topics, fixed choice lists, channel lists and page placement. Channel names are read from a
 * database once into a cache, and the lists are filled from it until it is read again. A sensor
 * list gets a blank entry on top, which is turned back into an empty field when the choice is
 * taken. Failures are noted in m_sErrorFlag for the caller to check.
 */
#include "dialogs/odxbase.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsettings.h"
#include "platform/help/help.h"

#include <cstdio>
#include <cwchar>
#include <string>

const wchar_t* const kODXDifferenceMethods[3] = {L"Forward Difference", L"Centered Difference",
                                                 L"Richardson Extrapolation"};

namespace {

// Replaces the list's old content, so it can be called again; a missing list counts as 0 entries.
int16_t fill(CComboBox* list, std::initializer_list<const wchar_t*> items) {
    if (!list) return 0;
    list->ResetContent();
    for (const wchar_t* item : items) list->AddString(item);
    return static_cast<int16_t>(list->GetCount());
}

}  // namespace

CODXBase::CODXBase(h_vxx vxx) {
    m_hAP = hGethAP_VXX(vxx);
    m_hProject = static_cast<h_proj>(GetObj_VXX(vxx, "ProjectOBJ"));
    m_hINI = hGetINI_VXX(vxx);
    if (m_hAP) m_sErrorFile = sErrorFile_AP(m_hAP, ODX_ERROR_FILE);
}

CODXBase::~CODXBase() { Destr_VV(m_hChanCache); }

// The buffer is both input and output: it holds the topic name on entry and the full help
// reference on return, so it needs room for the longer text.
void CODXBase::PrepHelp(wchar_t* topic, int32_t capacity) const {
    if (!topic || capacity < 1) return;
    char path[ODX_HELP_SIZE] = "";
    if (sFindFile_SYS("odx.chm", SYS_DIR_HELP, path, sizeof path) != 0) {
        // When the help file is not found, the reference still points to the help directory.
        char dir[ODX_HELP_SIZE] = "";
        sGetDir_SYS(SYS_DIR_HELP, dir, sizeof dir);
        std::snprintf(path, sizeof path, "%sodx.chm", dir);
    }
    // Built in a separate string first, because the buffer being written is also the source of the
    // topic.
    const CString reference = CString::FromUtf8(path) + L"::/odx_rtf/" + CString(topic) + L".htm";
    std::swprintf(topic, static_cast<size_t>(capacity), L"%ls", reference.GetString());
}

void CODXBase::ShowHelp(CWnd* owner, const wchar_t* topic) const {
    // PrepHelp writes over its argument, so it gets a local copy and the caller's topic stays as
    // it was.
    wchar_t reference[ODX_HELP_SIZE];
    std::swprintf(reference, ODX_HELP_SIZE, L"%ls", topic ? topic : L"");
    PrepHelp(reference, ODX_HELP_SIZE);
    HtmlHelp_ODX(owner, reference, HH_DISPLAY_TOPIC);
}

int16_t CODXBase::sPopulateSensorList(CComboBox* list) const {
    return fill(list, {L"Mag", L"EM61", L"EM61-MarkII", L"EM63"});
}

int16_t CODXBase::sPopulateDataList(CComboBox* list) const {
    return fill(list, {L"Chronological", L"Random"});
}

int16_t CODXBase::sPopulateCoilSizeList(CComboBox* list) const {
    return fill(list, {L"1X1 m", L"0.5x1 m", L"1x0.5 m"});
}

int16_t CODXBase::sPopulateDifferenceList(CComboBox* list) const {
    return fill(list,
                {kODXDifferenceMethods[0], kODXDifferenceMethods[1], kODXDifferenceMethods[2]});
}

int16_t CODXBase::sPopulateChanList(CComboBox* list, const char* file) {
    STACK_FRAME("sPopulateChanList", "odxbase");
    m_sErrorFlag = 0;
    h_db db = file && file[0] && m_hAP
                  ? hOpen_DB(m_hAP, file, szODXDBUser(), szODXDBPassword(), DB_OPEN_READONLY)
                  : nullptr;
    if (!db) {
        m_sErrorFlag = 1;
        if (list) list->ResetContent();
        return 0;
    }
    // The names are read once per object. Later calls fill from the cache, even for another file,
    // until sRelistChannels reads them again.
    if (!m_bChansListed) {
        m_hChanCache = hCreat_VV(DB_SYMB_LST_TYPE, 0);
        if (!m_hChanCache || sListSymb_DB(db, m_hChanCache, DB_SYMB_CHAN) != 0) m_sErrorFlag = 1;
        m_bChansListed = true;
    }
    const int32_t n = m_hChanCache ? Len_VV(m_hChanCache) : 0;
    if (list) {
        list->ResetContent();
        for (int32_t i = 0; i < n; ++i) {
            DB_SYMB_LST e{};
            if (GetE_VV(m_hChanCache, i, &e) != 0) {
                m_sErrorFlag = 1;
                break;
            }
            // Ends the name within its field, even if it fills all of it.
            e.name[sizeof e.name - 1] = '\0';
            list->AddString(CString::FromUtf8(e.name));
        }
    }
    sUnLockAllSymb_DB(db);
    Destr_DB(db);
    // Capped to fit the return type: 40000 channels are returned as 32767.
    return static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
}

bool CODXBase::FillSensorChanList(CComboBox* list, const CString& site, const char* caller) {
    if (!list) return false;
    const std::string file = site.ToUtf8();
    const bool filled = sPopulateChanList(list, file.c_str()) > 0;
    if (!filled) {
        ODXRegistUserErr(m_hAP, 15, caller, file.c_str());
        m_sErrorFlag = 1;
    }
    // Added after filling, which clears the list, and added on failure too, so the user can still
    // choose nothing.
    list->InsertString(0, ODX_BLANK_ITEM);
    return filled;
}

// Returns -1 when the list could not be filled, the index when the name is found, and otherwise
// the entry count. A missing name in a list of 11 gives 11, one past the last index.
int32_t CODXBase::SetSensorChanList(CComboBox* list, const CString& site, const CString& wanted,
                                    const char* caller) {
    if (!list || !FillSensorChanList(list, site, caller)) return -1;
    const int at = wanted.IsEmpty() ? -1 : list->FindStringExact(-1, wanted);
    list->SetCurSel(at);
    return at >= 0 ? at : list->GetCount();
}

void CODXBase::TakeSensorChan(CComboBox* list, CString& field) {
    const int sel = list ? list->GetCurSel() : -1;
    if (sel < 0) return;
    CString text;
    list->GetLBText(sel, text);
    // The blank entry is swapped for a single space, which trims to an empty field. The position
    // check keeps other entries from being replaced.
    if (sel == 0 && text == ODX_BLANK_ITEM) {
        list->DeleteString(0);
        list->InsertString(0, L" ");
        list->SetCurSel(0);
        text = L" ";
    }
    field = text.Trim();
}

void CODXBase::BlankClean(CString& field) {
    if (field == ODX_BLANK_ITEM || field == L" ") field.Empty();
}

int16_t CODXBase::sRelistChannels(h_db db) {
    if (!m_hChanCache) m_hChanCache = hCreat_VV(DB_SYMB_LST_TYPE, 0);
    // Set even if the listing fails, so sPopulateChanList does not read the names again by itself.
    m_bChansListed = true;
    if (m_hChanCache && sListSymb_DB(db, m_hChanCache, DB_SYMB_CHAN) == 0) return 0;
    m_sErrorFlag = 1;
    return 1;
}

int16_t CODXBase::sCurrentInstance() const {
    int32_t instance = GS_S4DM;
    sGetLong_INI(m_hINI, ODX_GROUP, "CURRINSTANCE", &instance);
    return static_cast<int16_t>(instance);
}

void CODXBase::SetInstanceKey(const char* key, int32_t value) const {
    char name[ODX_KEY_SIZE];
    // The instance number is appended to the key: "A" in instance 2 becomes "A2".
    std::snprintf(name, sizeof name, "%s%d", key, static_cast<int>(sCurrentInstance()));
    sSetLong_INI(m_hINI, ODX_GROUP, name, value);
}

void CODXBase::PlacePage(CDialog& page) const {
    // A dummy in the last corner means no position is stored, and the page stays where it is.
    // Otherwise only the position is restored; the page keeps its own size.
    if (m_lRect[3] == GS_S4DM) return;
    CRect r;
    page.GetWindowRect(&r);
    page.MoveWindow(m_lRect[0], m_lRect[1], r.Width(), r.Height());
}

void CODXBase::StorePageRect(const CDialog& page) {
    CRect r;
    page.GetWindowRect(&r);
    m_lRect[0] = r.left;
    m_lRect[1] = r.top;
    m_lRect[2] = r.right;
    m_lRect[3] = r.bottom;
}

void DDX_ChanList(CDataExchange* dx, int id, CString& value) {
    auto* list = dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetControl<CComboBox>(id) : nullptr;
    if (!list) return;
    if (dx->m_bSaveAndValidate) {
        // A list that is not editable has no text of its own while nothing is chosen.
        const int sel = list->GetCurSel();
        if (sel >= 0)
            list->GetLBText(sel, value);
        else
            value = list->GetWindowText();
        return;
    }
    const int at = value.IsEmpty() ? -1 : list->FindStringExact(-1, value);
    list->SetCurSel(at);
    // A value missing from the list is still shown as text, so it is not lost when the dialog
    // reads its fields back.
    if (at < 0) list->SetWindowText(value);
}
