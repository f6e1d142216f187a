/*
 * Shows the fit of one target at a time and lets the analyst step through the masked targets of a
 * group, edit comments and start host scripts. State travels through settings keys: sUpdateParms
 * loads the selected target's record from the target database into fields and keys, and Display
 * completes the keys before running the display script. m_ids mirrors the combo box entry for
 * entry, whereas m_set.targetIndex is a database row. SetUp has to precede sLaunch, because
 * creating the window already reads the identifier channel and sensor type.
 */
#include "dialogs/fittedresults.h"

#include "dialogs/odxprioritize.h"
#include "dialogs/odxreview.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/link.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxpolygon.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtargetsort.h"
#include "ordilexutil/odxtext.h"
#include "ordilexutil/odxunits.h"
#include "platform/mfc/msgbox.h"
#include "platform/mfc/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kModule = "fittedresults";
constexpr int kCommentBytes = 1023;  // the comment channels hold 1024 bytes, NUL included

// Expands to two items, a label and a read-only edit box 100 units to its right. For ODX_FR_X at
// (12, 52) the label sits at (12, 55), lowered by 3 to line up with the text, and the box at (112,
// 52).
#define ODX_FR_FIELD(label_id, label, id, x, y)              \
    {label_id, DLG_STATIC, label, x, y + 3, 96, 20}, {       \
        id, DLG_EDIT, L"", x + 100, y, 160, 24, DLG_READONLY \
    }

// Labels that SetLabels rewrites or hides for a sensor type have identifiers of their own; the
// fixed ones share IDC_STATIC. The two mask radio buttons must stay adjacent, with the group start
// on the first.
const DLG_ITEM kItems[] = {
    {IDC_STATIC, DLG_STATIC, L"Target ID:", 12, 15, 96, 20},
    {ODX_FR_TARGETID, DLG_COMBO, L"", 112, 12, 136, 24},
    {ODX_FR_SPIN, DLG_SPIN, L"", 250, 12, 22, 24},
    {IDC_STATIC, DLG_STATIC, L"Display Chan:", 292, 15, 96, 20},
    {ODX_FR_DISPLAYCHAN, DLG_COMBO, L"", 392, 12, 160, 24},
    ODX_FR_FIELD(IDC_STATIC, L"X:", ODX_FR_X, 12, 52),
    ODX_FR_FIELD(IDC_STATIC, L"Y:", ODX_FR_Y, 292, 52),
    ODX_FR_FIELD(IDC_STATIC, L"Depth:", ODX_FR_DEPTH, 12, 82),
    ODX_FR_FIELD(ODX_FR_COHERENCE_LABEL, L"Coherence:", ODX_FR_COHERENCE, 292, 82),
    ODX_FR_FIELD(ODX_FR_SIZE_LABEL, L"Size:", ODX_FR_SIZE, 12, 112),
    ODX_FR_FIELD(ODX_FR_SOLIDANGLE_LABEL, L"Solid angle:", ODX_FR_SOLIDANGLE, 292, 112),
    ODX_FR_FIELD(ODX_FR_MOMENT_LABEL, L"Moment:", ODX_FR_MOMENT, 12, 142),
    ODX_FR_FIELD(ODX_FR_CHISQR_LABEL, L"Chi sqr:", ODX_FR_CHISQR, 292, 142),
    {IDC_STATIC, DLG_STATIC, L"Comments:", 12, 180, 96, 20},
    {ODX_FR_COMMENTS, DLG_EDIT, L"", 112, 178, 440, 48, DLG_MULTILINE},
    {IDC_STATIC, DLG_STATIC, L"Add'l Comments:", 12, 236, 100, 20},
    {ODX_FR_COMMENTS2, DLG_EDIT, L"", 112, 234, 440, 48, DLG_MULTILINE},
    {ODX_FR_RESIDUAL, DLG_CHECK, L"Display residual field", 12, 294, 200, 22},
    {ODX_FR_MULTIPLE, DLG_CHECK, L"Multiple targets", 292, 294, 200, 22},
    {ODX_FR_MASKOUTSIDE, DLG_RADIO, L"Mask outside", 12, 322, 140, 22, DLG_GROUPSTART},
    {ODX_FR_INSIDE, DLG_RADIO, L"Inside", 160, 322, 120, 22},
    {ODX_FR_POLYGON, DLG_BUTTON, L"Polygon", 12, 358, 100, 26},
    {ODX_FR_IMGPIXEL, DLG_BUTTON, L"Img/Pixel", 120, 358, 100, 26},
    {ODX_FR_COLOR, DLG_BUTTON, L"Color", 228, 358, 100, 26},
    {ODX_FR_REFIT, DLG_BUTTON, L"Refit", 336, 358, 100, 26},
    {ODX_FR_RESET, DLG_BUTTON, L"Reset", 444, 358, 100, 26},
    {ODX_FR_REMOVE, DLG_BUTTON, L"Remove", 12, 392, 100, 26},
    {ODX_FR_PRIORITIZE, DLG_BUTTON, L"Prioritize", 120, 392, 100, 26},
    {ODX_FR_GRIDPARAMS, DLG_BUTTON, L"Grid Params", 228, 392, 100, 26},
    {ODX_FR_RMVTREND, DLG_BUTTON, L"Rmv Trend", 336, 392, 100, 26},
    {ODX_FR_DISPLAY, DLG_BUTTON, L"Display", 444, 392, 100, 26},
    {IDOK, DLG_DEFBUTTON, L"Done", 336, 440, 100, 26},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 444, 440, 100, 26},
};
#undef ODX_FR_FIELD
const DLG_TEMPLATE kTemplate = {2005, L"Fitted Results: Single target", 564, 480, kItems};

std::wstring wide(const std::string& text) { return ODXWideFromUTF8(text.c_str()); }
std::string narrow(const CString& text) { return text.ToUtf8(); }

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The identifiers of an identifier vector as the list shows them: integers and floating values as
// integers (floating ones truncated), texts as they stand; a dummy as "".
std::vector<std::string> id_texts(h_vv ids) {
    // The list, the settings keys and the row searches all compare these texts, so a stored 12.0
    // matches the key "12". Two values such as 12.2 and 12.9 both become "12", and row_of then
    // finds the first.
    std::vector<std::string> out;
    const int32_t type = lGetType_VV(ids);
    // A negative type is a text element of -type bytes; one more byte keeps room for a terminator.
    // Numeric types need no text buffer and get a token size.
    std::vector<char> buf(static_cast<size_t>(std::max(-type, 1)) + 1, '\0');
    for (int32_t i = 0; i < Len_VV(ids); ++i) {
        if (type < 0) {
            GetE_VV(ids, i, buf.data());
            std::string s = buf.data();
            ODXTrimText(s.data());
            // The trim works on the characters in place and cannot shorten the std::string itself,
            // so the copy through c_str() drops what lies behind the new end.
            out.emplace_back(s.c_str());
            continue;
        }
        const double v = dGetE_VV(ids, i);
        out.push_back(v == GS_R8DM ? "" : std::to_string(static_cast<long long>(std::trunc(v))));
    }
    return out;
}

// Whole series of `name` on `line` in the channel's own type, under a read-only lock. False
// when the channel is missing or cannot be read.
bool read_series(h_db db, DB_SYMB line, const char* name, odx::ScopedVV& out) {
    const DB_SYMB c = hFindSymb_DB(db, name, DB_SYMB_CHAN);
    if (c == NULLSYMB) return false;
    // The vector takes the channel's own type, so text channels arrive as text and numeric ones as
    // numbers, and id_texts can tell them apart afterwards.
    out = odx::ScopedVV(sChanType_DB(db, c), 0);
    odx::ScopedLocks locks(db);
    // The order matters: the data are read only once the vector exists and the lock is held.
    // `locks` lives until the function returns.
    return out.ok() && locks.Lock(c, DB_LOCK_READONLY) &&
           sReadData_DB(db, line, c, out, nullptr, nullptr) == 0;
}

// Element `row` of `name` on `line` as text ("" when absent).
std::string text_at(h_db db, DB_SYMB line, const char* name, int32_t row) {
    const DB_SYMB c = hFindSymb_DB(db, name, DB_SYMB_CHAN);
    if (c == NULLSYMB || row < 0) return "";
    odx::ScopedVV v(sChanType_DB(db, c), 0);
    odx::ScopedLocks locks(db);
    // Reads a single element, so `row` of the channel becomes element 0 of `v`. Passing it through
    // id_texts gives numbers the same form as in the target list.
    if (!v.ok() || !locks.Lock(c, DB_LOCK_READONLY) || sReadDataAt_DB(db, line, c, v, row, 1) != 0)
        return "";
    return id_texts(v).empty() ? "" : id_texts(v)[0];
}

// The row of identifier `id` (ignoring case) among `ids`; -1 when absent.
int32_t row_of(const std::vector<std::string>& ids, const std::string& id) {
    // The first match wins when an identifier occurs more than once. The result is an index into
    // the vector passed in, so it is a database row for a whole channel but a list position for
    // m_ids.
    for (size_t i = 0; i < ids.size(); ++i)
        if (bODXSameText(ids[i].c_str(), id.c_str())) return static_cast<int32_t>(i);
    return -1;
}

}  // namespace

// --- Construction, set-up, launch ----------------------------------------------------------------

CFittedResults::CFittedResults(h_ap ap, h_proj project, uint8_t em63Method)
    : CDialog(kTemplate), CODXBase(nullptr), m_pWindowData(std::make_unique<ODX_TARGETBLOCK>()) {
    m_hAP = ap;
    m_hMP = hGethMP_AP(ap);
    m_hProject = project;
    m_hINI = hGetINI_PROJ(project);
    // The error file name depends on the host application and is set only when there is one.
    if (ap) m_sErrorFile = sErrorFile_AP(ap, ODX_ERROR_FILE);
    m_set.em63Method = em63Method;
    BindDeltaPos(ODX_FR_SPIN, [this](int, int delta) { return OnDeltaposSpinpn(delta); });
    Bind(ODX_FR_TARGETID, CBN_SELCHANGE, [this] { OnSelchangeCbtrgid(); });
    Bind(ODX_FR_TARGETID, CBN_DROPDOWN, [this] { OnDropdownCbtrgid(); });
    // A selection and an edit both lead to ResetSensorChan. If both arrive for one choice, the
    // second finds the selection equal to m_iLastDisplaySel and returns at once.
    Bind(ODX_FR_DISPLAYCHAN, CBN_SELCHANGE, [this] { ResetSensorChan(); });
    Bind(ODX_FR_DISPLAYCHAN, CBN_EDITCHANGE, [this] { ResetSensorChan(); });
    // Records the selection as the list opens, so that closing it on the same entry does not
    // reload the target.
    Bind(ODX_FR_DISPLAYCHAN, CBN_DROPDOWN, [this] {
        auto* c = GetControl<CComboBox>(ODX_FR_DISPLAYCHAN);
        m_iLastDisplaySel = c ? c->GetCurSel() : -1;
    });
    Bind(ODX_FR_COMMENTS, EN_KILLFOCUS, [this] { OnKillfocusEdtComments(); });
    Bind(ODX_FR_COMMENTS2, EN_KILLFOCUS, [this] { OnKillfocusEdtComments(); });
    BindClick(ODX_FR_RESIDUAL, [this] { OnCkres(); });
    BindClick(ODX_FR_MULTIPLE, [this] { OnCkmt(); });
    BindClick(ODX_FR_INSIDE,
              [this] { CheckRadioButton(ODX_FR_MASKOUTSIDE, ODX_FR_INSIDE, ODX_FR_INSIDE); });
    BindClick(ODX_FR_MASKOUTSIDE,
              [this] { CheckRadioButton(ODX_FR_MASKOUTSIDE, ODX_FR_INSIDE, ODX_FR_MASKOUTSIDE); });
    BindClick(ODX_FR_POLYGON, [this] { OnPly(); });
    BindClick(ODX_FR_IMGPIXEL, [this] { OnImgPixel(); });
    BindClick(ODX_FR_COLOR, [this] { OnColor(); });
    BindClick(ODX_FR_REFIT, [this] { OnRefit(); });
    BindClick(ODX_FR_RESET, [this] { OnReset(); });
    BindClick(ODX_FR_REMOVE, [this] { OnRemove(); });
    BindClick(ODX_FR_PRIORITIZE, [this] { OnPriorz(); });
    BindClick(ODX_FR_GRIDPARAMS, [this] { OnGrdpar(); });
    BindClick(ODX_FR_RMVTREND, [this] { OnRemovetrnd(); });
    BindClick(ODX_FR_DISPLAY, [this] { OnDisplay(); });
}

CFittedResults::~CFittedResults() {
    // Releases what the target block holds; the block itself goes with its unique_ptr after this
    // body.
    if (m_pWindowData) vODXFreeTargetBlock(m_hAP, m_pWindowData.get());
}

void CFittedResults::SetUp(const ODX_FITTEDRESULTS_SETUP& setup) {
    // The EM63 method comes from the constructor, so it is saved across the assignment that
    // replaces the whole settings record.
    const uint8_t method = m_set.em63Method;
    m_set = setup;
    m_set.em63Method = method;
    m_sInstance = setup.instance;
    m_lSensorType = setup.sensorType;
    m_strCurID = setup.targetId;
    // Clears the code of an earlier run, since sLaunch takes ODX_FR_NO_TARGET_DB as the sign that
    // loading failed.
    m_sCloseCode = 0;
}

int16_t CFittedResults::sLaunch(CWnd* window) {
    m_pWindow = window;
    m_bLaunched = true;
    // Create runs OnInitDialog, which fills the lists and settles the sensor type; GetCurTarget
    // relies on both. The window is shown only after the target has loaded, and a missing target
    // database ends the launch with status 1.
    if (!Create(window)) return 1;
    GetCurTarget();
    if (m_sCloseCode == ODX_FR_NO_TARGET_DB) return 1;
    ShowWindow(SW_SHOW);
    return 0;
}

// --- Keys ----------------------------------------------------------------------------------------

std::string CFittedResults::Key(const char* key) const { return ODXInstanceKey(key, m_sInstance); }
std::string CFittedResults::GetText(const char* key) const { return ODXGetText(m_hINI, key); }
void CFittedResults::SetBoth(const char* key, const char* value) const {
    ODXSetTextBoth(m_hINI, m_sInstance, key, value);
}
void CFittedResults::SetBoth(const char* key, double value) const {
    ODXSetDoubleBoth(m_hINI, m_sInstance, key, value);
}
void CFittedResults::SetBothLong(const char* key, int32_t value) const {
    ODXSetLongBoth(m_hINI, m_sInstance, key, value);
}

bool CFittedResults::RunScript(const char* script, const char* missing) {
    // Success is status 0 from the script runner. A failure is also kept in m_sErrorFlag, while
    // the caller decides by the result whether to go on.
    if (sODXRunHostScript(m_hAP, m_hProject, script, missing) == 0) return true;
    m_sErrorFlag = 1;
    return false;
}

void CFittedResults::ShowErrors() { ErrorTool_GUI(m_hAP, this); }

h_db CFittedResults::hGetFitDB() {
    // The name is read again on each call, so a target database chosen in the meantime is picked
    // up. The caller owns the returned handle; the methods here wrap it in a ScopedDB. Null means
    // that there is nothing to work on, and the user has then been told.
    m_strTargetDB = GetText(Key("TARGETVDB").c_str());
    h_db db =
        m_strTargetDB.empty() ? nullptr : hGetHandleOutVDB(m_hAP, m_strTargetDB.c_str(), "Fit");
    if (!db) MessageBox(L"Error: Target Database name is empty!");
    return db;
}

// --- Initialisation ------------------------------------------------------------------------------

BOOL CFittedResults::OnInitDialog() {
    STACK_FRAME("CFittedResults::OnInitDialog", kModule);
    CDialog::OnInitDialog();
    Begin();
    odx::ScopedDB db(hGetFitDB());
    // `ok` gathers the failures instead of returning early, so the remaining controls are still
    // filled. The decision to hide the dialog and bring back the calling window falls at the end.
    bool ok = db.get() != nullptr;
    if (ok && hFindSymb_DB(db.get(), m_set.idChan.c_str(), DB_SYMB_CHAN) == NULLSYMB) {
        ODXRegistErr(m_hAP, 22064, "CFittedResults::OnInitDialog", m_set.idChan.c_str());
        ok = false;
    }
    // The forced call fills the list whatever the refresh key says, because nothing is in it yet.
    if (ok) ok = sRefreshTargetList(db.get(), true) == 0;
    if (ok && hFindSymb_DB(db.get(), "Comments", DB_SYMB_CHAN) == NULLSYMB) {
        ODXRegistErr(m_hAP, 22064, "CFittedResults::OnInitDialog", "Comments");
        ok = false;
    }
    // -1 stands for a sensor type that SetUp did not supply; the settings key then decides. This
    // has to come before FillDisplayChannels, whose choice of channels depends on the type.
    if (m_lSensorType == -1) m_lSensorType = lODXGetLong(m_hINI, Key("SENSORTYPE").c_str(), -1);
    m_set.sensorType = m_lSensorType;
    auto* c1 = GetControl<CEdit>(ODX_FR_COMMENTS);
    auto* c2 = GetControl<CEdit>(ODX_FR_COMMENTS2);
    if (c1) c1->SetLimitText(kCommentBytes);
    if (c2) c2->SetLimitText(kCommentBytes);
    FillDisplayChannels();
    char link[64];
    SetGlobal(link, sizeof link, m_lSensorType);
    m_strLinkName = link;
    m_sResidual = static_cast<int16_t>(lODXGetLong(m_hINI, Key("DISPLAYRESFIELD").c_str(), 0) != 0);
    CheckDlgButton(ODX_FR_RESIDUAL, m_sResidual ? BST_CHECKED : BST_UNCHECKED);
    if (ok) sSetIDValPly(nullptr);
    // The check box follows the target's cluster as it loads; the analyst checks it to model a
    // target as a cluster.
    CheckDlgButton(ODX_FR_MULTIPLE, BST_UNCHECKED);
    // Any value of the key other than "inside", in whatever case, selects masking outside.
    const bool inside = lower(GetText("POLYDUMMY")) == "inside";
    CheckRadioButton(ODX_FR_MASKOUTSIDE, ODX_FR_INSIDE,
                     inside ? ODX_FR_INSIDE : ODX_FR_MASKOUTSIDE);
    vSetTitleBlock();
    // Closed before the failure branch, so the database is no longer held while errors are shown.
    db.Close();
    if (!ok) {
        ShowWindow(SW_HIDE);
        if (m_pWindow) m_pWindow->ShowWindow(SW_SHOW);
        ShowErrors();
    }
    return TRUE;
}

// The sensor channels that are named and fitted, in the display-channel list.
void CFittedResults::FillDisplayChannels() {
    auto* list = GetControl<CComboBox>(ODX_FR_DISPLAYCHAN);
    // At most 27 channels are handled, which bounds the indices written to m_map below.
    m_lNumSensors = std::min<int32_t>(lNumSensors(m_lSensorType), 27);
    m_sensors.assign(size_t(m_lNumSensors) + 3, L"");
    sGetSensorStringsODX(m_hINI, m_lNumSensors, m_sensors.data(), m_sInstance);
    // 255 marks a channel without an entry in the list; other values are list positions. With
    // three named EM61 channels and fitFlags 5 (bits 0 and 2), m_map becomes 0, 255, 1.
    std::fill(std::begin(m_map), std::end(m_map), uint8_t{255});
    m_lUsed = 0;
    m_lDisplayChan = 0;
    if (list) list->ResetContent();
    for (int32_t c = 0; c < m_lNumSensors; ++c) {
        // A channel needs a name in every case. Magnetic and EM63 sensors ignore the fit flags;
        // for other types bit c decides, the shift being applied before the mask.
        const bool used = !m_sensors[size_t(c)].empty() &&
                          (m_lSensorType == ODX_SENSOR_MAG || m_lSensorType == ODX_SENSOR_EM63 ||
                           (m_set.fitFlags >> c & 1));
        if (!used) continue;
        m_map[c] = static_cast<uint8_t>(m_lUsed++);
        if (list) list->AddString(m_sensors[size_t(c)].c_str());
        if (bODXSameText(ODXUTF8FromWide(m_sensors[size_t(c)]).c_str(), m_set.displayChan.c_str()))
            m_lDisplayChan = c;
    }
    if (m_lSensorType == ODX_SENSOR_MAG) m_lDisplayChan = 0;
    // If the wanted channel is not in the list, its first entry is selected instead, and with an
    // empty list nothing is.
    if (list && m_lUsed > 0)
        list->SetCurSel(m_map[m_lDisplayChan] == 255 ? 0 : m_map[m_lDisplayChan]);
    // An empty display name is filled from the channel table, not from the list, so later
    // comparisons have a name to work with.
    if (m_set.displayChan.empty() && m_lNumSensors > 0)
        m_set.displayChan = ODXUTF8FromWide(m_sensors[size_t(m_lDisplayChan)]);
    m_iLastDisplaySel = list ? list->GetCurSel() : -1;
}

void CFittedResults::SelectDisplayChannel(const std::string& name) {
    // The name is stored and published under SENCHAN even if no sensor matches; in that case the
    // index and the list selection stay as they were. A matching channel that is not listed
    // changes the index alone.
    m_set.displayChan = name;
    for (int32_t c = 0; c < m_lNumSensors; ++c)
        if (bODXSameText(ODXUTF8FromWide(m_sensors[size_t(c)]).c_str(), name.c_str())) {
            m_lDisplayChan = c;
            auto* list = GetControl<CComboBox>(ODX_FR_DISPLAYCHAN);
            if (list && m_map[c] != 255) list->SetCurSel(m_map[c]);
        }
    SetBoth("SENCHAN", name.c_str());
}

// --- The target list -----------------------------------------------------------------------------

int16_t CFittedResults::sRefreshTargetList(h_db given, bool forced) {
    STACK_FRAME("CFittedResults::sRefreshTargetList", kModule);
    // An unforced call does nothing unless the REFRESH_TARGET_LIST key asks for it, and still
    // returns 0, so callers can use it freely before working with the list.
    if (!forced && lODXGetLong(m_hINI, Key("REFRESH_TARGET_LIST").c_str(), 0) == 0) return 0;
    // Opens a database of its own only if the caller passed none; that one is closed on return, a
    // given one stays open for the caller.
    odx::ScopedDB own(given ? nullptr : hGetFitDB());
    h_db db = given ? given : own.get();
    if (!db) return 1;
    if (hFindSymb_DB(db, m_set.idChan.c_str(), DB_SYMB_CHAN) == NULLSYMB) {
        ODXRegistErr(m_hAP, 22064, "CFittedResults::sRefreshTargetList", m_set.idChan.c_str());
        return 1;
    }
    std::string mask = GetText("TARGETMASK");
    // A missing mask name becomes "Mask" and is stored, so later readers of the key see the same
    // channel.
    if (mask.empty()) {
        mask = "Mask";
        sSetString_INI(m_hINI, ODX_GROUP, "TARGETMASK", mask.c_str());
    }
    m_set.group = GetText(Key("TARGETGROUP").c_str());
    const DB_SYMB line = hFindSymb_DB(db, m_set.group.c_str(), DB_SYMB_LINE);
    int32_t category = 0;
    if (line != NULLSYMB) sGetInfoSymb_DB(db, line, DB_INFO_LINE_CATEGORY, GS_LONG, &category);
    // The symbol must exist and carry one of two accepted line categories. Otherwise the dialog
    // closes itself, so a caller that gets 1 must not go on loading a target.
    if (line == NULLSYMB || (category != 200 && category != 100)) {
        MessageBox(L"Unable to locate target group.");
        Close(ODX_FR_CLOSED_CANCEL);
        return 1;
    }
    odx::ScopedVV idv, maskv;
    m_ids.clear();
    if (read_series(db, line, m_set.idChan.c_str(), idv) &&
        read_series(db, line, mask.c_str(), maskv)) {
        const std::vector<std::string> all = id_texts(idv);
        for (size_t i = 0; i < all.size(); ++i) {
            const double m = dGetE_VV(maskv, static_cast<int32_t>(i));
            // Only rows with a positive mask are listed. With identifiers 1, 2, 3, 4 and masks 1,
            // 0, dummy, 1 the list holds 1 and 4, so target 4 has list position 1 but database row
            // 3.
            if (m != GS_R8DM && m > 0) m_ids.push_back(all[i]);
        }
    }
    auto* list = GetControl<CComboBox>(ODX_FR_TARGETID);
    if (list) {
        list->ResetContent();
        for (const std::string& id : m_ids) list->AddString(wide(id).c_str());
    }
    // Finds the current target again by its text, since positions shift when the mask changes. If
    // it has left the list, the index is -1 and nothing is selected.
    m_lCurIndex = row_of(m_ids, m_strCurID);
    if (list) list->SetCurSel(m_lCurIndex);
    // The request is cleared only after the list has been rebuilt; the error returns above leave
    // it standing for the next call.
    SetBothLong("REFRESH_TARGET_LIST", 0);
    return 0;
}

std::string CFittedResults::SelectedID() const {
    auto* list = GetControl<CComboBox>(ODX_FR_TARGETID);
    // The identifier comes from m_ids by position rather than from the control's text, which works
    // because sRefreshTargetList fills both in the same order. No selection or a position past the
    // end gives "".
    const int sel = list ? list->GetCurSel() : -1;
    return sel >= 0 && sel < static_cast<int>(m_ids.size()) ? m_ids[size_t(sel)] : "";
}

// --- The current target --------------------------------------------------------------------------

void CFittedResults::GetCurTarget() {
    STACK_FRAME("CFittedResults::GetCurTarget", kModule);
    Begin();
    // Settings keys override what the dialog holds, which lets another part of the host choose the
    // target. An empty identifier or "*" names no target and leaves the current one.
    m_set.targetIndex = lODXGetLong(m_hINI, Key("TARGETINDEX").c_str(), m_set.targetIndex);
    const std::string id = GetText(Key("TARGETIDVAL").c_str());
    if (!id.empty() && id != "*") m_strCurID = id;
    if (m_lSensorType == -1) {
        m_lSensorType = lODXGetLong(m_hINI, Key("SENSORTYPE").c_str(), -1);
        m_set.sensorType = m_lSensorType;
    }
    odx::ScopedDB db(hGetFitDB());
    if (!db.get()) {
        m_sCloseCode = ODX_FR_NO_TARGET_DB;
        ShowErrors();
        return;
    }
    sSetIDValPly(nullptr);
    // The list is rebuilt first because sUpdateParms takes its identifier from the selection that
    // the rebuild makes.
    if (sRefreshTargetList(db.get(), true) == 0) sUpdateParms(db.get());
    SetLabels();
    Place();
    RememberRect();
    // Closed here because Display runs a host script, which needs the target database closed.
    db.Close();
    // Magnetic data are displayed without a channel test. For other types the display channel has
    // to be active, otherwise the user gets a message and no script runs.
    if (m_lSensorType == ODX_SENSOR_MAG) {
        SetBoth("SENCHAN", m_set.displayChan.c_str());
        Display();
    } else {
        int32_t channel = -1;
        if (DisplayChannelActive(&channel)) {
            SetBoth("SENCHAN", m_set.displayChan.c_str());
            Display();
        } else {
            MessageBox(L"The selected Channel is not activated.");
        }
    }
    ShowErrors();
}

// The display channel is one of the analysis' sensor channels ("SENCHAN" + instance + i, trimmed)
// with its fit flag set.
bool CFittedResults::DisplayChannelActive(int32_t* index) const {
    for (int32_t i = 0; i < m_lNumSensors; ++i) {
        std::string s = GetText((Key("SENCHAN") + std::to_string(i)).c_str());
        ODXTrimText(s.data());
        // Looks at c_str() because trimming may leave a terminator at the front while the string's
        // size is unchanged. EM63 needs the name match alone; elsewhere bit i must be set too, so
        // fitFlags 4 accepts channel 2 and refuses 0 and 1.
        if (s.c_str()[0] && bODXSameText(s.c_str(), m_set.displayChan.c_str()) &&
            (m_lSensorType == ODX_SENSOR_EM63 || (m_set.fitFlags >> i & 1))) {
            *index = i;
            return true;
        }
    }
    return false;
}

void CFittedResults::SetLabels() {
    // The fields are shared by the sensor types, so their labels have to agree with what
    // ShowRecord puts into them. A change to the value pairs there needs the same change here.
    if (m_lSensorType == ODX_SENSOR_EM63) {
        SetDlgItemText(ODX_FR_MOMENT_LABEL, L"b1,b2:");
        SetDlgItemText(ODX_FR_COHERENCE_LABEL, L"a1,a2:");
        SetDlgItemText(ODX_FR_SIZE_LABEL, L"g1,g2:");
        SetDlgItemText(ODX_FR_CHISQR_LABEL, L"k1,k2:");
        SetDlgItemText(ODX_FR_SOLIDANGLE_LABEL, L"Inc'n,Azm:");
    } else if (bODXIsEM61Family(m_lSensorType)) {
        SetDlgItemText(ODX_FR_MOMENT_LABEL, L"b1,b2,b3:");
        SetDlgItemText(ODX_FR_SOLIDANGLE_LABEL, L"Inc'n,Azm:");
    } else if (m_lSensorType == ODX_SENSOR_MAG) {
        // Hides the label and the field together, as ShowRecord fills no chi-square value for
        // magnetic data.
        for (int id : {int(ODX_FR_CHISQR_LABEL), int(ODX_FR_CHISQR)})
            if (CWnd* w = GetDlgItem(id)) w->ShowWindow(SW_HIDE);
    }
}

// Centred under the host's main window ("PGUILEFT" .. "PGUIBOTTOM" + instance), 25 pixels above
// its bottom or the screen's, unless the dialog has a position of its own; its size kept.
void CFittedResults::Place() {
    CRect r;
    GetWindowRect(&r);
    const int w = r.Width(), h = r.Height();
    // GS_S4DM in the last element means that no position has been remembered. RememberRect fills
    // it after the first placement, so later calls keep the place to which the user moved the
    // dialog.
    if (m_lRect[3] != GS_S4DM) {
        MoveWindow(m_lRect[0], m_lRect[1], w, h);
        return;
    }
    // Without stored edges the defaults give left 0, right w and bottom h + 25, which places the
    // dialog at (0, 0) if the screen is high enough.
    const int32_t left = lODXGetLong(m_hINI, Key("PGUILEFT").c_str(), 0);
    const int32_t right = lODXGetLong(m_hINI, Key("PGUIRIGHT").c_str(), left + w);
    const int32_t bottom = lODXGetLong(m_hINI, Key("PGUIBOTTOM").c_str(), h + 25);
    const int screen = GetSystemMetrics(SM_CYSCREEN);
    // For edges 100 and 1100 and a width of 564, x is (1200 - 564) / 2 = 318. With bottom 900,
    // screen height 1080 and height 480, y is 900 - 480 - 25 = 395. Negative results become 0, so
    // the title bar stays reachable.
    const int x = std::max(0, (left + right - w) / 2);
    const int y = std::max(0, std::min<int>(bottom, screen > 0 ? screen : bottom) - h - 25);
    MoveWindow(x, y, w, h);
}

void CFittedResults::RememberRect() {
    CRect r;
    GetWindowRect(&r);
    // Stores edges, not sizes. Place uses the first two as the position and the last as the sign
    // that a position exists.
    m_lRect[0] = r.left, m_lRect[1] = r.top, m_lRect[2] = r.right, m_lRect[3] = r.bottom;
}

// --- Loading the parameters ----------------------------------------------------------------------

int16_t CFittedResults::sUpdateParms(h_db db) {
    STACK_FRAME("CFittedResults::sUpdateParms", kModule);
    constexpr const char* kName = "CFittedResults::sUpdateParms";
    // Works on the selection in the list, not on m_strCurID; a caller that changes the current
    // target must select it in the list first.
    const std::string id = SelectedID();
    if (id.empty()) {
        ODXRegistUserErr(m_hAP, 10, kName, "");
        return 1;
    }
    const DB_SYMB line = hFindSymb_DB(db, m_set.group.c_str(), DB_SYMB_LINE);
    if (line == NULLSYMB) {
        ODXRegistUserErr(m_hAP, 11, kName, m_set.group.c_str());
        return 1;
    }
    odx::ScopedVV idv;
    const int32_t row =
        read_series(db, line, m_set.idChan.c_str(), idv) ? row_of(id_texts(idv), id) : -1;
    if (row < 0) {
        ODXRegistUserErr(m_hAP, 9, kName, id.c_str(), m_set.group.c_str());
        return 1;
    }
    m_strCurID = id;
    // Keeps the two positions apart: m_lCurIndex counts list entries, targetIndex counts database
    // rows. Both come from the same identifier.
    m_lCurIndex = row_of(m_ids, id);
    m_set.targetIndex = row;
    SetBothLong("TARGETINDEX", row);
    SetBoth("TARGETIDVAL", id.c_str());
    // Names the target's group in the subset database. sSetIDValPly and ReadLineRegistry below
    // depend on it, so it has to be read before them.
    m_strSubsetN = text_at(db, line, "Index2SubsetVDB", row);
    m_modelled.clear();
    const std::string modelling = text_at(db, line, "ModelingChannels", row);
    // Splits the list at commas. For "A,B" the first pass cuts at 1 and takes "A", the second
    // finds no comma, takes "B" and sets p to npos, which ends the loop. An empty piece, such as
    // the one after a trailing comma, is skipped.
    for (size_t p = 0; !modelling.empty() && p != std::string::npos;) {
        const size_t q = modelling.find(',', p);
        std::string name = modelling.substr(p, q == std::string::npos ? q : q - p);
        ODXTrimText(name.data());
        if (name.c_str()[0]) m_modelled.emplace_back(name.c_str());
        p = q == std::string::npos ? q : q + 1;
    }
    if (bODXIsEM61Family(m_lSensorType)) {
        if (m_modelled.empty()) {
            MessageBox(L"Empty sensor name.  Please check your target database for this entry.");
        } else {
            bool among = false;
            for (const std::string& m : m_modelled)
                among = among || bODXSameText(m.c_str(), m_set.displayChan.c_str());
            // Keeps the chosen display channel if this target was modelled with it; otherwise the
            // first modelled channel takes its place, so the display fits the target.
            SelectDisplayChannel(among ? m_set.displayChan : m_modelled[0]);
        }
    }
    m_strSubsetDB = GetText(Key("SUBSETVDB").c_str());
    odx::ScopedDB subset(hGetSubsetVDBHandle_DB(m_hAP, m_hINI, m_strSubsetDB.c_str(), m_sInstance));
    // Runs after m_strCurID and m_strSubsetN have been replaced, since the polygon identifier is
    // looked up with both.
    sSetIDValPly(subset.get());
    STRUCT_FITRECORD rec{};
    char subsetText[64] = "";
    if (sODXGetFitData_DB(m_hAP, db, m_lSensorType, m_set.group.c_str(), m_set.idChan.c_str(),
                          GetText("TARGETMASK").c_str(), row, &rec, subsetText,
                          sizeof subsetText) != 0)
        return 1;
    ShowRecord(rec);
    MoveCursor(rec.fitX, rec.fitY);
    m_strLine = ODXSubsetGroupLine(m_strSubsetN.c_str());
    SetBoth("SUBSETLINE", m_strLine.c_str());
    // Reads the cluster before the title is set, because the title takes its mode from the check
    // box and the target's role from m_cluster.
    ReadLineRegistry(subset.get());
    vSetTitleBlock();
    return 0;
}

// The record's values in the fields and in the keys the host scripts read (both forms).
void CFittedResults::ShowRecord(const STRUCT_FITRECORD& r) {
    auto show = [&](int id, const std::wstring& text) { SetDlgItemText(id, text.c_str()); };
    // X and Y carry the picked position, whereas the fields and the FIT keys carry the fitted one.
    SetBoth("X", r.pickX);
    SetBoth("Y", r.pickY);
    show(ODX_FR_X, ConvDble2CStr(r.fitX, 2));
    show(ODX_FR_Y, ConvDble2CStr(r.fitY, 2));
    // Each fitted coordinate is written under two spellings of its key, and Display writes the
    // same pairs; they have to stay in step.
    for (const char* k : {"FIT_X", "FITX"}) SetBoth(k, r.fitX);
    for (const char* k : {"FIT_Y", "FITY"}) SetBoth(k, r.fitY);
    show(ODX_FR_DEPTH, ConvDble2CStr(r.fitDepth, 2));
    SetBoth("FIT_DEPTH", r.fitDepth);
    // Integer dummies are turned into the floating-point dummy first. A plain conversion would
    // make an ordinary number of them, which a reader of the key could not tell from a value.
    SetBoth("FITERROR", r.error == GS_S4DM ? GS_R8DM : double(r.error));
    SetBoth("MASKVAL", r.mask == GS_S2DM ? GS_R8DM : double(r.mask));
    if (m_lSensorType == ODX_SENSOR_EM63) {
        show(ODX_FR_COHERENCE, ConvDble2CStr(r.alpha[0], r.alpha[1], 2));
        show(ODX_FR_SIZE, ConvDble2CStr(r.gamma[0], r.gamma[1], 2));
        show(ODX_FR_MOMENT, ConvDble2CStr(r.b[0], r.b[1], 2));
        // The order is reversed on purpose of the label: angle[1] goes to FIT_DIP and is shown
        // first, angle[0] goes to FIT_AZIM and is shown second.
        show(ODX_FR_SOLIDANGLE, ConvDble2CStr(r.angle[1], r.angle[0], 2));
        show(ODX_FR_CHISQR, ConvDble2CStr(r.k[0], r.k[1], 2));
        const std::pair<const char*, double> keys[] = {
            {"FIT_A1", r.alpha[0]},  {"FIT_A2", r.alpha[1]},   {"FIT_G1", r.gamma[0]},
            {"FIT_G2", r.gamma[1]},  {"FIT_B1", r.b[0]},       {"FIT_B2", r.b[1]},
            {"FIT_DIP", r.angle[1]}, {"FIT_AZIM", r.angle[0]}, {"FIT_K1", r.k[0]},
            {"FIT_K2", r.k[1]}};
        // The keys keep the full values, while the fields above show rounded text.
        for (const auto& [k, v] : keys) SetBoth(k, v);
    } else {
        show(ODX_FR_COHERENCE, ConvDble2CStr(r.coherence, 3));
        show(ODX_FR_SIZE, ConvDble2CStr(r.size, 3));
        SetBoth("FIT_COH", r.coherence);
        SetBoth("FIT_SIZE", r.size);
    }
    if (m_lSensorType == ODX_SENSOR_MAG) {
        show(ODX_FR_SOLIDANGLE, ConvDble2CStr(r.solidAngle, 0));
        show(ODX_FR_MOMENT, ConvDble2CStr(r.magneticMoment, 3));
        SetBoth("FIT_SOLIDANGLE", r.solidAngle);
        SetBoth("FIT_MAGNETICMOMENT", r.magneticMoment);
    } else if (bODXIsEM61Family(m_lSensorType)) {
        show(ODX_FR_MOMENT, ConvDble2CStr(r.b[0], r.b[1], r.b[2], 2));
        show(ODX_FR_SOLIDANGLE, ConvDble2CStr(r.euler[0], r.euler[1], 2));
        show(ODX_FR_CHISQR, ConvDble2CStr(r.chi2, 0));
        const std::pair<const char*, double> keys[] = {
            {"FIT_B1", r.b[0]},     {"FIT_B2", r.b[1]},     {"FIT_B3", r.b[2]},
            {"FIT_TH", r.euler[0]}, {"FIT_PH", r.euler[1]}, {"FIT_C2", r.chi2}};
        for (const auto& [k, v] : keys) SetBoth(k, v);
    }
    SetDlgItemText(ODX_FR_COMMENTS, wide(r.comments).c_str());
    SetDlgItemText(ODX_FR_COMMENTS2, wide(r.comments2).c_str());
    sSetString_INI(m_hINI, ODX_GROUP, "COMMENTS", r.comments);
    sSetString_INI(m_hINI, ODX_GROUP, "COMMENT2", r.comments2);
}

// The cursor of the linked views moves to the target: the position "x;y" over the map link.
void CFittedResults::MoveCursor(double x, double y) const {
    // A target without a fitted position leaves the linked views where they are.
    if (x == GS_R8DM || y == GS_R8DM) return;
    h_link link = hCreat_LINK(hGetGlobal_LSRV(m_hAP), "MAPLINK", "GLOBAL");
    char text[96];
    // Seventeen significant digits carry a double through text without loss. Such a number takes
    // at most 24 characters, so two of them, the separator and the terminator need 50 of the 96
    // bytes.
    std::snprintf(text, sizeof text, "%.17g;%.17g", x, y);
    // Without a link no message is created, so the sending block is skipped as well.
    h_lmsg message = link ? hGeneralInfo_LMSG(m_hAP, "ODX_LOCATION", text) : nullptr;
    if (message) {
        Message_LINK(link, message);
        MessagePeers_LINK(link, message);
    }
    Destr_LMSG(message);
    Destr_LINK(link);
}

// The line registry of the current target: the clustered flag and the check box follow it.
bool CFittedResults::ReadLineRegistry(h_db subset) {
    // The old cluster is cleared first, so a failed read cannot leave the previous target's roles
    // behind. On failure the clustered flag and the check box keep their state, and the result
    // tells the caller.
    m_cluster = ODX_CLUSTER{};
    if (!subset || m_strSubsetN.empty() ||
        sODXGetLineRegistry_DB(m_hAP, subset, m_strCurID.c_str(), m_strSubsetN.c_str(),
                               &m_cluster) != 0)
        return false;
    m_sClustered = static_cast<int16_t>(m_cluster.size > 0);
    CheckDlgButton(ODX_FR_MULTIPLE, m_sClustered ? BST_CHECKED : BST_UNCHECKED);
    return true;
}

void CFittedResults::vSetTitleBlock() {
    // The check box decides the mode, so the flag is taken from it each time. Code that sets the
    // flag without the box would lose its change here.
    m_sClustered = static_cast<int16_t>(IsDlgButtonChecked(ODX_FR_MULTIPLE) == BST_CHECKED);
    std::wstring title =
        L"Fitted Results     Sensor: " + m_set.sensorLabel + L"     Group: " + wide(m_set.group);
    if (!m_sClustered) {
        title += L"     Mode: Single target";
    } else {
        title += L"     Mode: Clustered targets";
        const std::pair<const char*, const wchar_t*> roles[] = {{m_cluster.main, L"(Main)"},
                                                                {m_cluster.major, L"(Major)"},
                                                                {m_cluster.minor1, L"(1st Minor)"},
                                                                {m_cluster.minor2, L"(2nd Minor)"}};
        for (const auto& [who, role] : roles)
            if (who[0] && bODXSameText(who, m_strCurID.c_str())) {
                title += role;
                break;
            }
    }
    SetWindowText(title.c_str());
}

int16_t CFittedResults::sSetIDValPly(h_db given) {
    // The key is cleared first and set again at the end, after the registry lookup has settled
    // which identifier applies.
    SetBoth("TARGETIDVALPLY", "");
    odx::ScopedDB own(
        given ? nullptr
              : hGetSubsetVDBHandle_DB(m_hAP, m_hINI, m_strSubsetDB.c_str(), m_sInstance));
    h_db subset = given ? given : own.get();
    ODX_CLUSTER c;
    if (subset && !m_strSubsetN.empty())
        sODXGetLineRegistry_DB(m_hAP, subset, m_strCurID.c_str(), m_strSubsetN.c_str(), &c);
    // For magnetic data a clustered target uses the cluster's main target; for other sensors, or
    // without a main target, it is the current target itself. If "12" belongs to a cluster with
    // main "10", magnetic data give "10".
    const std::string ply = m_lSensorType == ODX_SENSOR_MAG && c.main[0] ? c.main : m_strCurID;
    SetBoth("TARGETIDVALPLY", ply.c_str());
    return 0;
}

// --- Stepping, choosing, comments ----------------------------------------------------------------

LRESULT CFittedResults::OnDeltaposSpinpn(int delta) {
    Begin();
    CWaitCursor wait;
    odx::ScopedDB db(hGetFitDB());
    if (!db.get()) return 1;
    sRefreshTargetList(db.get(), false);
    // Saves the edited comments before moving on. m_strCurID still names the old target here; once
    // sUpdateParms has run, the text would go to another row.
    sUpdateComments(db.get());
    auto* list = GetControl<CComboBox>(ODX_FR_TARGETID);
    const int count = list ? list->GetCount() : 0;
    // A positive step moves towards the top: from position 3, a delta of 1 leads to 2 and a delta
    // of -1 to 4.
    const int index = (list ? list->GetCurSel() : 0) - delta;
    wait.Restore();
    if (index < 0) {
        if (list) list->SetCurSel(0);
        MessageBox(L"Reached the top of the target list.");
    } else if (index >= count) {
        if (list) list->SetCurSel(count - 1);
        MessageBox(L"Reached the bottom of the target list.");
    } else {
        // `list` needs no test here: without it count is 0, so one of the two branches above has
        // been taken.
        list->SetCurSel(index);
        // Loads the newly selected target, then closes the database before the display script
        // runs.
        sUpdateParms(db.get());
        db.Close();
        Display();
    }
    ShowErrors();
    return 1;  // the spin's own position is not used
}

void CFittedResults::OnSelchangeCbtrgid() {
    Begin();
    odx::ScopedDB db(hGetFitDB());
    if (db.get()) {
        sUpdateParms(db.get());
        db.Close();
        Display();
    }
    ShowErrors();
}

void CFittedResults::OnDropdownCbtrgid() {
    Begin();
    // Rebuilds the list as it opens, but only if a refresh was requested, so opening it is
    // normally cheap.
    sRefreshTargetList(nullptr, false);
    ShowErrors();
}

// Another display channel (EM sensors): the target of the same subset line whose fit modelled it
// becomes the current target.
void CFittedResults::ResetSensorChan() {
    if (m_lSensorType < 1) return;
    auto* list = GetControl<CComboBox>(ODX_FR_DISPLAYCHAN);
    const int sel = list ? list->GetCurSel() : -1;
    // Stops the handler when nothing has changed, including calls that follow from one choice and
    // arrive twice.
    if (sel < 0 || sel == m_iLastDisplaySel) return;
    m_iLastDisplaySel = sel;
    Begin();
    CString name;
    list->GetLBText(sel, name);
    const std::string chan = narrow(name);
    SelectDisplayChannel(chan);
    int32_t index = -1;
    if (!DisplayChannelActive(&index)) {
        MessageBox(L"This Channel has not been modelled.");
        return;
    }
    odx::ScopedDB db(hGetFitDB());
    if (!db.get()) return;
    const DB_SYMB line = hFindSymb_DB(db.get(), m_set.group.c_str(), DB_SYMB_LINE);
    odx::ScopedVV idv;
    std::vector<std::string> ids;
    if (line != NULLSYMB && read_series(db.get(), line, m_set.idChan.c_str(), idv))
        ids = id_texts(idv);
    // The current target's own row is needed first, because its subset link selects the rows to
    // compare with below.
    const int32_t row = row_of(ids, m_strCurID);
    if (row < 0) {
        MessageBox(L"The user specified target ID has nto been found.");
        return;
    }
    const std::string subset = text_at(db.get(), line, "Index2SubsetVDB", row);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (text_at(db.get(), line, "Index2SubsetVDB", int32_t(i)) != subset) continue;
        const std::string modelling =
            "," + text_at(db.get(), line, "ModelingChannels", int32_t(i)) + ",";
        // Both sides are wrapped in commas so that whole names match: ",ch1," is not found in
        // ",ch10,ch2,", although "ch1" alone would be. Case is ignored by lowering both.
        if (lower(modelling).find("," + lower(chan) + ",") == std::string::npos) continue;
        m_strCurID = ids[i];
        const int at = row_of(m_ids, m_strCurID);
        // The selection has to move before sUpdateParms, which reads the identifier from the list.
        // The search ends at the first row that fits.
        if (at >= 0 && GetControl<CComboBox>(ODX_FR_TARGETID))
            GetControl<CComboBox>(ODX_FR_TARGETID)->SetCurSel(at);
        sUpdateParms(db.get());
        break;
    }
    sRefreshTargetList(db.get(), false);
    // GetCurTarget below takes the target from these two keys, so they must name the new one
    // before it runs; otherwise it would go back to the target stored there.
    sSetLong_INI(m_hINI, ODX_GROUP, Key("TARGETINDEX").c_str(), m_set.targetIndex);
    sSetString_INI(m_hINI, ODX_GROUP, Key("TARGETIDVAL").c_str(), m_strCurID.c_str());
    db.Close();
    GetCurTarget();
}

void CFittedResults::OnKillfocusEdtComments() {
    Begin();
    odx::ScopedDB db(hGetFitDB());
    // Comments are saved whenever either box loses focus, both boxes at once, without a separate
    // save button.
    if (db.get()) sUpdateComments(db.get());
    ShowErrors();
}

int16_t CFittedResults::sUpdateComments(h_db db) {
    STACK_FRAME("CFittedResults::sUpdateComments", kModule);
    const DB_SYMB line = hFindSymb_DB(db, m_set.group.c_str(), DB_SYMB_LINE);
    if (line == NULLSYMB) {
        const std::string why =
            "the line \"" + m_set.group + "\" was not found in the target database.";
        ODXRegistErr(m_hAP, ODX_ERR_GENERIC, "CFittedResults::sUpdateComments", "Parameter update",
                     why.c_str());
        return 1;
    }
    odx::ScopedVV idv;
    // The row is looked up by m_strCurID, not by the selection in the list, so the text goes to
    // the target whose record is on display even if the selection has already moved.
    const int32_t row =
        read_series(db, line, m_set.idChan.c_str(), idv) ? row_of(id_texts(idv), m_strCurID) : -1;
    if (row < 0) return 1;
    const std::pair<const char*, int> fields[] = {{"Comments", ODX_FR_COMMENTS},
                                                  {"Comments_2", ODX_FR_COMMENTS2}};
    odx::ScopedLocks locks(db);
    for (const auto& [name, id] : fields) {
        const DB_SYMB c = hFindSymb_DB(db, name, DB_SYMB_CHAN);
        if (c == NULLSYMB) {
            ODXRegistErr(m_hAP, 22064, "CFittedResults::sUpdateComments", name);
            return 1;
        }
        const int32_t type = sChanType_DB(db, c);
        odx::ScopedVV v(type, 1);
        // The buffer is as wide as one element of the channel: a type of -1024 gives 1024 bytes,
        // terminator included.
        std::vector<char> text(static_cast<size_t>(std::max(-type, 1)), '\0');
        ODXCopyText(text.data(), static_cast<int32_t>(text.size()),
                    narrow(GetDlgItemText(id)).c_str());
        SetE_VV(v, 0, text.data());
        // A failed lock or write discards the pending changes, and the commit after the loop is
        // not reached.
        if (!locks.Lock(c, DB_LOCK_READWRITE) || sWriteDataAt_DB(db, line, c, v, row) != 0) {
            sDiscard_DB(db);
            return 1;
        }
    }
    locks.ReleaseAll();
    sCompact_DB(db);
    return sCommit_DB(db) == 0 ? 0 : 1;
}

void CFittedResults::OnCkres() {
    m_sResidual = static_cast<int16_t>(IsDlgButtonChecked(ODX_FR_RESIDUAL) == BST_CHECKED);
    // Stores the choice for the display script; the picture changes with the next display.
    SetBothLong("DISPLAYRESFIELD", m_sResidual);
}

void CFittedResults::OnCkmt() {
    m_sClustered = static_cast<int16_t>(IsDlgButtonChecked(ODX_FR_MULTIPLE) == BST_CHECKED);
    // The title shows the mode, so it is renewed at once. The line registry is not written here,
    // and a later successful ReadLineRegistry sets the box again.
    vSetTitleBlock();
}

// --- Display and the host-script buttons ---------------------------------------------------------

void CFittedResults::OnDisplay() {
    Begin();
    if (sRefreshTargetList(nullptr, false) == 0 && SelectedID().empty()) {
        MessageBox(L"Please refresh selection.");
        return;
    }
    m_strCurID = SelectedID();
    Display();
    ShowErrors();
}

// The keys the display script reads, then "odxdisplay.vx" with the target database closed.
void CFittedResults::Display() {
    STACK_FRAME("CFittedResults::Display", kModule);
    // The keys are built anew on each call, because the scripts run in between may have changed
    // them.
    m_strLine = ODXSubsetGroupLine(m_strSubsetN.c_str());
    SetBoth("SUBSETLINE", m_strLine.c_str());
    SetBothLong("DISPLAYRESFIELD", m_sResidual);
    // The position is taken from the fields, so the keys agree with what the dialog shows.
    const double x = dODXNumber(narrow(GetDlgItemText(ODX_FR_X)).c_str());
    const double y = dODXNumber(narrow(GetDlgItemText(ODX_FR_Y)).c_str());
    for (const char* k : {"FIT_X", "FITX"}) SetBoth(k, x);
    for (const char* k : {"FIT_Y", "FITY"}) SetBoth(k, y);
    m_strSiteDB = GetText(Key("VDB").c_str());
    m_strSubsetDB = GetText(Key("SUBSETVDB").c_str());
    {
        odx::ScopedDB subset(
            hGetSubsetVDBHandle_DB(m_hAP, m_hINI, m_strSubsetDB.c_str(), m_sInstance));
        if (ReadLineRegistry(subset.get())) vSetTitleBlock();
        // For a cluster the display is asked for under the main target's identifier. It goes to
        // the bare key alone and m_strCurID is untouched, so the dialog still stands on the member
        // that the analyst chose.
        const std::string shown = m_sClustered && m_cluster.main[0] ? m_cluster.main : m_strCurID;
        sSetString_INI(m_hINI, ODX_GROUP, "TARGETIDVAL", shown.c_str());
        sSetIDValPly(subset.get());
    }
    SetBoth("SUBSETVDB", m_strSubsetDB.c_str());
    RunScript("odxdisplay.vx", "odxdisplay was not found.");
}

void CFittedResults::ScriptButton(const char* script, const char* missing) {
    Begin();
    RunScript(script, missing);
    ShowErrors();
}

void CFittedResults::OnImgPixel() {
    ScriptButton("odxgridpixel.vx", "odxgridpixel.vx was not found.");
}
void CFittedResults::OnColor() { ScriptButton("odxcolor.vx", "odxcolor.vx was not found."); }
void CFittedResults::OnGrdpar() {
    ScriptButton("odxgridparams.vx", "odxgridparams.vx was not found.");
}

void CFittedResults::OnRemove() {
    Begin();
    // The script learns its target and subset line from these keys, so both are set before it
    // runs.
    SetBoth("TARGETIDVAL", m_strCurID.c_str());
    SetBoth("SUBSETLINE", ODXSubsetGroupLine(m_strSubsetN.c_str()).c_str());
    if (RunScript("odxremove.vx", "odxremove.vx was not found.")) {
        // The target is gone from the list: the next one (or the last) becomes current.
        const int32_t at = m_lCurIndex;
        sRefreshTargetList(nullptr, true);
        if (!m_ids.empty()) {
            // Removing position 4 of five leaves positions 0 to 3, so the clamp gives 3; removing
            // position 1 makes the former position 2 current. The second refresh below selects
            // this identifier, from which sUpdateParms then loads.
            m_strCurID = m_ids[size_t(std::clamp<int32_t>(at, 0, int32_t(m_ids.size()) - 1))];
            odx::ScopedDB db(hGetFitDB());
            if (db.get() && sRefreshTargetList(db.get(), true) == 0) sUpdateParms(db.get());
        }
    }
    ShowErrors();
}

void CFittedResults::OnReset() {
    Begin();
    SetBoth("TARGETIDVAL", m_strCurID.c_str());
    SetBoth("SUBSETLINE", ODXSubsetGroupLine(m_strSubsetN.c_str()).c_str());
    char stem[ODX_PLY_NAME_SIZE];
    const std::string ply = GetText("TARGETIDVALPLY");
    // The polygon stem is built from the identifier in TARGETIDVALPLY, which for a magnetic
    // cluster is the main target, and from the current target if that key is empty. The key is
    // written only when a stem could be made.
    if (sODXPolygonStem(m_hAP, m_hINI, GetText(Key("VDB").c_str()).c_str(),
                        GetText(Key("TARGETVDB").c_str()).c_str(), m_set.group.c_str(),
                        ply.empty() ? m_strCurID.c_str() : ply.c_str(), stem, sizeof stem,
                        "CFittedResults::OnReset") == 0)
        SetBoth("POLYGONSTEM", stem);
    // The display is renewed only after a successful reset.
    if (RunScript("odxreset.vx", "odxreset.vx was not found.")) {
        SetBoth("SUBSETVDB", m_strSubsetDB.c_str());
        RunScript("odxdisplay.vx", "odxdisplay was not found.");
    }
    ShowErrors();
}

// The prioritisation dialog (made once, its slots kept in "SORTCHAN" + k + instance and "ASCEND" +
// k + instance); after OK the group's rows are ordered by the chosen channels.
void CFittedResults::OnPriorz() {
    Begin();
    const bool first = !m_pPrioritize;
    if (first) m_pPrioritize = std::make_unique<CODXPrioritize>(this);
    // `names` points into these strings, so the array has to stay alive and unchanged until Init
    // has used them.
    std::string stored[ODX_PRIORITY_SLOTS];
    const char* names[ODX_PRIORITY_SLOTS];
    int16_t codes[ODX_PRIORITY_SLOTS];
    for (int k = 0; k < ODX_PRIORITY_SLOTS; ++k) {
        const std::string slot = std::to_string(k);
        stored[k] = GetText(Key(("SORTCHAN" + slot).c_str()).c_str());
        names[k] = stored[k].c_str();
        // Only a stored 1 gives 1; a missing key or another value gives 0.
        codes[k] = lODXGetLong(m_hINI, Key(("ASCEND" + slot).c_str()).c_str(), 0) == 1 ? 1 : 0;
    }
    m_pPrioritize->Init(m_hAP, GetText(Key("TARGETVDB").c_str()).c_str(), names, codes);
    // Leaving without OK changes neither the keys nor the order of the rows.
    if (m_pPrioritize->DoModal() != IDOK) return;
    char chosen[ODX_PRIORITY_SLOTS][ODX_SORTCHAN_SIZE] = {};
    int16_t orders[ODX_PRIORITY_SLOTS] = {0, 0, 0, 0};
    const int32_t n = m_pPrioritize->GetChoices(chosen, orders);
    for (int32_t k = 0; k < n; ++k) {
        const std::string slot = std::to_string(k);
        sSetString_INI(m_hINI, ODX_GROUP, Key(("SORTCHAN" + slot).c_str()).c_str(), chosen[k]);
        sSetLong_INI(m_hINI, ODX_GROUP, Key(("ASCEND" + slot).c_str()).c_str(), orders[k]);
    }
    // With no channel chosen there is nothing to sort by, and the database is not opened. Only the
    // current group's line is sorted, by the first n keys.
    if (n > 0) {
        odx::ScopedDB db(hGetFitDB());
        const char* keys[ODX_PRIORITY_SLOTS] = {chosen[0], chosen[1], chosen[2], chosen[3]};
        if (db.get())
            sPrioritizeTargets_DB(m_hAP, db.get(), ODX_SORT_NAMED_LINE, m_set.group.c_str(),
                                  static_cast<int16_t>(n), keys, orders,
                                  bInteractive_MFC() ? 1 : 0);
    }
    // Sorting moves the rows, so the list is rebuilt by force and the current target is found
    // again by its identifier.
    sRefreshTargetList(nullptr, true);
    ShowErrors();
}

// --- Closing -------------------------------------------------------------------------------------

void CFittedResults::OnOK() { Close(ODX_FR_CLOSED_DONE); }
void CFittedResults::OnCancel() { Close(ODX_FR_CLOSED_CANCEL); }

void CFittedResults::Close(int16_t code) {
    // The position is stored while the window still exists; a call without a window goes straight
    // to the scripts.
    if (IsWindow()) {
        RememberRect();
        ShowWindow(SW_HIDE);
    }
    m_sCloseCode = code;
    SetBothLong("DONTCLOSESITEMAP", 1);
    const bool closed = RunScript("odxclosemaps.vx", "odxclosemaps.vx was not found.");
    // The calling window returns only if the map-closing script ran; otherwise the errors are
    // shown without it.
    if (closed && m_pWindow) m_pWindow->ShowWindow(SW_SHOW);
    ShowErrors();
}

// --- Trend order ---------------------------------------------------------------------------------

namespace {
const DLG_ITEM kTrendItems[] = {
    {IDC_STATIC, DLG_STATIC, L"Order of the trend to remove:", 12, 16, 200, 20},
    {ODX_IDC_TRENDORDER, DLG_COMBO, L"", 216, 12, 70, 24},
    {IDOK, DLG_DEFBUTTON, L"OK", 60, 56, 90, 26},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 160, 56, 90, 26},
};
const DLG_TEMPLATE kTrendTemplate = {3020, L"Trend Order", 300, 96, kTrendItems};
}  // namespace

CODXTrendOrder::CODXTrendOrder(int32_t order, CWnd* parent)
    : CDialog(kTrendTemplate, parent), m_lOrder(order) {}

BOOL CODXTrendOrder::OnInitDialog() {
    CDialog::OnInitDialog();
    auto* list = GetControl<CComboBox>(ODX_IDC_TRENDORDER);
    for (const wchar_t* t : {L"0", L"1", L"2", L"3"}) list->AddString(t);
    // The entries are the orders 0 to 3 in sequence, so position and order are the same number. An
    // order outside that range starts at 0.
    list->SetCurSel(m_lOrder >= 0 && m_lOrder <= 3 ? m_lOrder : 0);
    return TRUE;
}

void CODXTrendOrder::OnOK() {
    auto* list = GetControl<CComboBox>(ODX_IDC_TRENDORDER);
    // Takes the list position as the order; -1 means that nothing was selected. Cancel does not
    // come through here, so m_lOrder then keeps its initial value.
    m_lOrder = list ? list->GetCurSel() : -1;
    EndDialog(IDOK);
}
