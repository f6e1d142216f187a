/*
 * Lets the user pick up to four sort channels from a database, each with a descending or ascending
 * order. Init must run before the dialog is shown, as it supplies the handle, the database name
 * and the starting choices. While the dialog is open, the combo boxes are refilled from a channel
 * list that is read once per database and kept. Selection changes go straight into the stored
 * names, which lets the slots be checked against each other, whereas the orders are read from the
 * radio buttons only on OK. GetChoices then hands the result back without the blank slots.
 */
#include "dialogs/odxprioritize.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/gui.h"
#include "host/stack.h"
#include "host/vv.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxtext.h"

namespace {

constexpr const char* kModule = "odxprioritize";

const wchar_t* const kLabels[ODX_PRIORITY_SLOTS] = {L"Primary channel:", L"Second channel:",
                                                    L"Third channel:", L"Fourth channel:"};

// Radio ids advance by two per slot, so a slot's pair sits side by side: slot 1 uses
// ODX_IDC_DESCEND0 + 2 and ODX_IDC_ASCEND0 + 2. The group start on the first button keeps each
// pair exclusive on its own.
#define ODX_PRIORITY_ROW(k, y)                                                            \
    {IDC_STATIC, DLG_STATIC, kLabels[k], 12, y + 3, 110, 20},                             \
        {ODX_IDC_SORTCHAN0 + k, DLG_COMBO, L"", 126, y, 200, 24, DLG_SORT},               \
        {ODX_IDC_DESCEND0 + 2 * k, DLG_RADIO, L"", 352, y + 2, 20, 20, DLG_GROUPSTART}, { \
        ODX_IDC_ASCEND0 + 2 * k, DLG_RADIO, L"", 410, y + 2, 20, 20                       \
    }

const DLG_ITEM kItems[] = {
    {IDC_STATIC, DLG_STATIC, L"Descend", 334, 12, 60, 20, DLG_CENTER},
    {IDC_STATIC, DLG_STATIC, L"Ascend", 392, 12, 60, 20, DLG_CENTER},
    ODX_PRIORITY_ROW(0, 40),
    ODX_PRIORITY_ROW(1, 76),
    ODX_PRIORITY_ROW(2, 112),
    ODX_PRIORITY_ROW(3, 148),
    {IDOK, DLG_DEFBUTTON, L"OK", 130, 196, 90, 26},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 236, 196, 90, 26},
};
#undef ODX_PRIORITY_ROW
const DLG_TEMPLATE kTemplate = {3027, L"Prioritization", 470, 236, kItems};

bool is_blank(const CString& text) {
    return text.IsEmpty() || text.CompareNoCase(ODX_BLANK_ITEM) == 0;
}

}  // namespace

// Each handler captures k by value, so it keeps its own slot number after the loop ends.
CODXPrioritize::CODXPrioritize(CWnd* parent) : CDialog(kTemplate, parent), CODXBase(nullptr) {
    for (int k = 0; k < ODX_PRIORITY_SLOTS; ++k) {
        Bind(ODXSortChanId(k), CBN_DROPDOWN, [this, k] { DropdownCbchan(k); });
        Bind(ODXSortChanId(k), CBN_SELCHANGE, [this, k] { OnSelchange(k); });
    }
}

// Null arrays or names are accepted and give blank slots. Code 1 means descending, and anything
// else is stored as 0, ascending.
void CODXPrioritize::Init(h_ap ap, const char* database,
                          const char* const names[ODX_PRIORITY_SLOTS],
                          const int16_t codes[ODX_PRIORITY_SLOTS]) {
    m_hAP = ap;
    if (ap) m_sErrorFile = sErrorFile_AP(ap, ODX_ERROR_FILE);
    const std::string file = database ? database : "";
    if (file != m_strDatabase) {  // another database: its channels are listed afresh
        m_channels.clear();
        m_bListed = false;
    }
    m_strDatabase = file;
    m_strTargetVDB = CString::FromUtf8(file);
    for (int k = 0; k < ODX_PRIORITY_SLOTS; ++k) {
        m_strChan[k] = CString::FromUtf8(names && names[k] ? names[k] : "");
        m_sOrder[k] = codes && codes[k] == 1 ? 1 : 0;
    }
}

// Closes the gaps while keeping the order: with slots "A", blank, "B", blank it writes "A" and "B"
// to entries 0 and 1 and returns 2. Entries from the returned count on are left untouched.
int32_t CODXPrioritize::GetChoices(char names[ODX_PRIORITY_SLOTS][ODX_SORTCHAN_SIZE],
                                   int16_t codes[ODX_PRIORITY_SLOTS]) const {
    int32_t n = 0;
    for (int k = 0; k < ODX_PRIORITY_SLOTS; ++k) {
        if (is_blank(m_strChan[k])) continue;
        ODXCopyText(names[n], ODX_SORTCHAN_SIZE, m_strChan[k].ToUtf8().c_str());
        codes[n] = m_sOrder[k];
        ++n;
    }
    return n;
}

// Returns the number of channels, with 0 for a failure as well as for a database without channels.
// The database is opened on every call, even when the names are already held.
int16_t CODXPrioritize::sPopulateChanList(CComboBox* list) {
    STACK_FRAME("sPopulateChanList", kModule);
    odx::ScopedDB db(m_hAP && !m_strDatabase.empty()
                         ? hOpen_DB(m_hAP, m_strDatabase.c_str(), szODXDBUser(), szODXDBPassword(),
                                    DB_OPEN_READONLY)
                         : nullptr);
    if (!db.get()) {
        if (list) list->ResetContent();
        ErrorTool_GUI(m_hAP, this);
        return 0;
    }
    if (!m_bListed) {
        odx::ScopedVV symbols(DB_SYMB_LST_TYPE, 0);
        if (!symbols.ok() || sListSymb_DB(db.get(), symbols, DB_SYMB_CHAN) != 0) {
            ErrorTool_GUI(m_hAP, this);
            return 0;
        }
        for (int32_t i = 0, n = Len_VV(symbols); i < n; ++i) {
            DB_SYMB_LST e{};
            GetE_VV(symbols, i, &e);
            e.name[sizeof e.name - 1] = '\0';
            if (sQuerySymb_DB(db.get(), e.symb) == DB_SYMB_CHAN)
                m_channels.push_back(CString::FromUtf8(e.name));
        }
        // Set only after a complete listing, so a failed one is tried again at the next call.
        m_bListed = true;
    }
    if (list) {
        list->ResetContent();
        for (const CString& name : m_channels) list->AddString(name);
    }
    // Capped because a larger count would not fit the return type: 40000 channels give 32767, not
    // a negative number.
    return static_cast<int16_t>(m_channels.size() > INT16_MAX ? INT16_MAX : m_channels.size());
}

void CODXPrioritize::DropdownCbchan(int slot) {
    auto* list = GetControl<CComboBox>(ODXSortChanId(slot));
    if (!list) return;
    // Read before the refill, which empties the list and loses the selection.
    const CString chosen = ChosenText(slot);
    if (sPopulateChanList(list) == 0) {
        ODXRegistUserErr(m_hAP, 15, "DropdownCbchan", m_strDatabase.c_str());
        ErrorTool_GUI(m_hAP, this);
    }
    // Inserted after the fill, since InsertString ignores the sort style and so keeps the blank
    // item on top. The primary slot gets none.
    if (slot > 0) list->InsertString(0, ODX_BLANK_ITEM);
    if (!chosen.IsEmpty()) list->SetCurSel(list->FindStringExact(-1, chosen));
}

int32_t CODXPrioritize::iSetCBDefault(int slot, const CString& name) {
    auto* list = GetControl<CComboBox>(ODXSortChanId(slot));
    if (!list) return -1;
    if (sPopulateChanList(list) == 0)
        ODXRegistUserErr(m_hAP, 15, "iSetCBDefault", m_strDatabase.c_str());
    if (slot > 0) list->InsertString(0, ODX_BLANK_ITEM);
    // An empty name selects the blank item at 0, or nothing in the primary slot. A name that is
    // not in the list gives -1, which clears the selection.
    const int32_t index = name.IsEmpty() ? (slot > 0 ? 0 : -1) : list->FindStringExact(-1, name);
    list->SetCurSel(index);
    return index;
}

CString CODXPrioritize::ChosenText(int slot) const {
    auto* list = GetControl<CComboBox>(ODXSortChanId(slot));
    CString text;
    if (list && list->GetCurSel() >= 0) list->GetLBText(list->GetCurSel(), text);
    return text;
}

void CODXPrioritize::OnSelchange(int slot) {
    // Stored at once because the comparison below reads the other slots' stored names.
    m_strChan[slot] = ChosenText(slot);
    // Several slots may be blank together, so blanks are exempt from the uniqueness check.
    if (is_blank(m_strChan[slot])) return;
    for (int k = 0; k < ODX_PRIORITY_SLOTS; ++k)
        if (k != slot && m_strChan[k].CompareNoCase(m_strChan[slot]) == 0) {
            ODXRegistErr(m_hAP, ODX_ERR_MESSAGE, "CODXPrioritize",
                         "Each channel must be uniquely identified.");
            ErrorTool_GUI(m_hAP, this);
            return;
        }
}

BOOL CODXPrioritize::OnInitDialog() {
    CDialog::OnInitDialog();
    // The bottom entry holds the dummy value until a position is known. Only left and top are
    // reused; the size stays that of the window just created.
    if (m_lRect[3] != GS_S4DM) {
        CRect r;
        GetWindowRect(&r);
        MoveWindow(m_lRect[0], m_lRect[1], r.Width(), r.Height());
    }
    for (int k = 0; k < ODX_PRIORITY_SLOTS; ++k) {
        CheckDlgButton(ODXDescendId(k), m_sOrder[k] == 1 ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(ODXAscendId(k), m_sOrder[k] == 1 ? BST_UNCHECKED : BST_CHECKED);
        iSetCBDefault(k, m_strChan[k]);
    }
    if (sNumErrors_AP(m_hAP) > 0) ErrorTool_GUI(m_hAP, this);
    return TRUE;
}

void CODXPrioritize::OnOK() {
    for (int k = 0; k < ODX_PRIORITY_SLOTS; ++k) {
        m_sOrder[k] = IsDlgButtonChecked(ODXDescendId(k)) == BST_CHECKED ? 1 : 0;
        const CString text = ChosenText(k);
        // The placeholder item is stored as an empty name, the same form Init gives a blank slot.
        m_strChan[k] = is_blank(text) ? CString() : text;
    }
    CRect r;
    GetWindowRect(&r);
    m_lRect[0] = r.left;
    m_lRect[1] = r.top;
    m_lRect[2] = r.right;
    m_lRect[3] = r.bottom;
    EndDialog(IDOK);
}
