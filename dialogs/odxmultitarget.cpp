/*
 * Fits two or three overlapping targets to the data window of one anomaly and stores the members
 * in the target and subset databases. SetDefaults must run before the dialog is shown;
 * OnInitDialog then reads the cluster and its records and copies the target group's channels.
 * Model passes through ModelCluster: read the window, name the members, spread the starting picks,
 * fit, compute residuals, write. These steps share m_records, addressed through Slot, and the
 * blocks in m_buf. Cancel after modelling writes the copied channels back to the target database,
 * while the subset database is not part of that copy.
 */
#include "dialogs/odxmultitarget.h"

#include "dialogs/odxreview.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxoverlap_em.h"
#include "ordilexutil/odxoverlap_mag.h"
#include "ordilexutil/odxpolygon.h"
#include "ordilexutil/odxrefine_em.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "ordilexutil/odxunits.h"
#include "platform/mfc/msgbox.h"
#include "platform/mfc/screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace {

constexpr const char* kModule = "odxmultitarget";
constexpr int kMaxFits = 6;  // separate fits of one target (one per EM61-MK2 channel group)
// Three targets in each of six fits make 18 slots, the fixed size of m_records and m_slotID.
constexpr int kMaxSlots = 3 * kMaxFits;

// ODX_MT_ROW lays out one result row at height y. Only row 0 carries DLG_GROUPSTART, which makes
// the three View buttons one radio group, apart from the 1, 2, 3 buttons above. The id arrays are
// indexed by row, so ShowRow can address a column and a row together.
const DLG_ITEM kItems[] = {
    {ODX_MT_GROUP, DLG_GROUP, L"Target ID: 41", 8, 6, 420, 70},
    {IDC_STATIC, DLG_STATIC, L"Number of targets:", 20, 36, 130, 20},
    {ODX_MT_ONE, DLG_RADIO, L"1", 160, 34, 50, 22, DLG_GROUPSTART},
    {ODX_MT_TWO, DLG_RADIO, L"2", 215, 34, 50, 22},
    {ODX_MT_THREE, DLG_RADIO, L"3", 270, 34, 50, 22},
    {ODX_MT_MODEL, DLG_BUTTON, L"Model", 450, 14, 90, 26},
    {ODX_MT_VIEW, DLG_BUTTON, L"View", 450, 46, 90, 26},
    {IDC_STATIC, DLG_STATIC, L"View", 8, 92, 40, 20},
    {IDC_STATIC, DLG_STATIC, L"Target ID", 48, 92, 70, 20},
    {IDC_STATIC, DLG_STATIC, L"X:", 122, 92, 90, 20},
    {IDC_STATIC, DLG_STATIC, L"Y:", 216, 92, 100, 20},
    {IDC_STATIC, DLG_STATIC, L"Depth:", 320, 92, 60, 20},
    {IDC_STATIC, DLG_STATIC, L"Coherence:", 384, 92, 70, 20},
    {IDC_STATIC, DLG_STATIC, L"Size:", 458, 92, 60, 20},
    {ODX_MT_ANGLE_LABEL, DLG_STATIC, L"Solid angle:", 522, 92, 110, 20},
    {ODX_MT_MOMENT_LABEL, DLG_STATIC, L"Moment:", 636, 92, 150, 20},
#define ODX_MT_ROW(r, y)                                                              \
    {kODXMTView[r], DLG_RADIO, L"", 14, y + 2, 24, 20, r == 0 ? DLG_GROUPSTART : 0u}, \
        {kODXMTId[r], DLG_EDIT, L"", 48, y, 70, 24, DLG_READONLY},                    \
        {kODXMTX[r], DLG_EDIT, L"", 122, y, 90, 24, DLG_READONLY},                    \
        {kODXMTY[r], DLG_EDIT, L"", 216, y, 100, 24, DLG_READONLY},                   \
        {kODXMTDepth[r], DLG_EDIT, L"", 320, y, 60, 24, DLG_READONLY},                \
        {kODXMTCoherence[r], DLG_EDIT, L"", 384, y, 70, 24, DLG_READONLY},            \
        {kODXMTSize[r], DLG_EDIT, L"", 458, y, 60, 24, DLG_READONLY},                 \
        {kODXMTAngle[r], DLG_EDIT, L"", 522, y, 110, 24, DLG_READONLY}, {             \
        kODXMTMoment[r], DLG_EDIT, L"", 636, y, 150, 24, DLG_READONLY                 \
    }
    ODX_MT_ROW(0, 116),
    ODX_MT_ROW(1, 146),
    ODX_MT_ROW(2, 176),
#undef ODX_MT_ROW
    {IDOK, DLG_DEFBUTTON, L"OK", 400, 220, 90, 26},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 500, 220, 90, 26},
    {ODX_MT_HELP, DLG_BUTTON, L"Help", 600, 220, 90, 26, DLG_DISABLED},
};
const DLG_TEMPLATE kTemplate = {3024, L"", 796, 258, kItems};

std::wstring wide(const char* text) { return ODXWideFromUTF8(text); }
std::string narrow(const std::wstring& text) { return ODXUTF8FromWide(text); }

// The text of element i of a text vector.
std::string text_at(h_vv vv, int32_t i) {
    // A text vector's type is its width negated, so type -64 gives a buffer of 65 bytes, all zero,
    // and the last one keeps the text terminated. An index past the end reads as an empty text.
    std::vector<char> buf(static_cast<size_t>(std::max(-lGetType_VV(vv), 1)) + 1, '\0');
    if (i >= Len_VV(vv) || GetE_VV(vv, i, buf.data()) != 0) return "";
    return buf.data();
}

// Refinement is off unless the setting is exactly 1; a missing entry takes the default 0.
bool refine_wanted(h_ini ini) { return lODXGetLong(ini, "CLUSTERREFINE", 0) == 1; }

}  // namespace

// The window of the target (measured and final values) and its profile, with the models and
// residuals of the targets, in the layout of a target data block: column stride the block's
// capacity.
struct CODXMultiTarget::Buffers {
    // The handle is kept because the destructor frees the four blocks through it.
    explicit Buffers(h_ap a) : ap(a) {}
    ~Buffers() {
        for (ODX_TARGETBLOCK* b : {&measured, &final_, &pmeasured, &pfinal})
            vODXFreeTargetBlock(ap, b);
    }
    // The blocks are freed in the destructor, so a copy would free the same memory twice.
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
    h_ap ap;
    ODX_TARGETBLOCK measured, final_, pmeasured, pfinal;
    bool profile = false;
    // The column of target k in block blk starts at (k * B + blk) * stride, where B is the number
    // of channels in use (at least 1). Residuals have no target index, because one residual
    // remains after all models are subtracted.
    std::vector<double> models, residual;    // T·B blocks, B blocks, of the window's stride
    std::vector<double> pmodels, presidual;  // the same on the profile's stride
};

// The series of every channel on the target group line when the dialog opened.
struct CODXMultiTarget::Snapshot {
    // One channel's saved column. The start and increment are kept with the values because writing
    // the series back needs all three.
    struct Series {
        DB_SYMB chan;
        odx::ScopedVV values;
        double start, incr;
    };
    // Kept by name, since RestoreTargets opens the database anew and looks the line up again.
    std::string group;
    std::vector<Series> series;
};

// The base gets no host handle here; SetDefaults supplies it with the rest of the setup. Both slot
// arrays get their full size at once, so the fits can be given a plain pointer to the records and
// Slot can index them without growing them.
CODXMultiTarget::CODXMultiTarget(const char* name, CWnd* parent)
    : CDialog(kTemplate, parent), CODXBase(nullptr), m_records(kMaxSlots), m_slotID(kMaxSlots) {
    ODXCopyText(m_szName, sizeof m_szName, name);
    BindClick(ODX_MT_MODEL, [this] { OnModel(); });
    BindClick(ODX_MT_VIEW, [this] { OnView(); });
    BindClick(ODX_MT_ONE, [this] { ChooseTargets(1); });
    BindClick(ODX_MT_TWO, [this] { ChooseTargets(2); });
    BindClick(ODX_MT_THREE, [this] { ChooseTargets(3); });
}

CODXMultiTarget::~CODXMultiTarget() = default;

// Takes the caller's setup and checks that the target's group line exists in the subset database.
// Returns 1, with the error registered and m_sErrorFlag set, when the database or line cannot be
// found, otherwise 0.
int16_t CODXMultiTarget::SetDefaults(const ODX_MULTITARGET_SETUP& setup) {
    STACK_FRAME("CODXMultiTarget::SetDefaults", kModule);
    m_setup = setup;
    m_hAP = setup.ap;
    m_hINI = setup.ini;
    m_hProject = setup.project;
    if (m_hAP) m_sErrorFile = sErrorFile_AP(m_hAP, ODX_ERROR_FILE);
    m_lSensorType = setup.sensorType;
    m_strTargetVDB = CString::FromUtf8(setup.targetVdb);
    m_sTargets = 1;
    m_sErrorFlag = 0;
    m_lNumSensors = std::min<int32_t>(lNumSensors(setup.sensorType), 27);
    m_lUsed = 0;
    // m_map turns a channel index into a data block index, and 255 marks a channel without a name.
    // Names "A", "", "B" give 0, 255, 1 and m_lUsed 2, so the blocks stay consecutive.
    std::fill(std::begin(m_map), std::end(m_map), uint8_t{255});
    for (int32_t c = 0; c < m_lNumSensors && c < static_cast<int32_t>(setup.sensors.size()); ++c)
        if (!setup.sensors[size_t(c)].empty()) m_map[c] = static_cast<uint8_t>(m_lUsed++);
    m_cluster = ODX_CLUSTER{};
    // Pads a short list with empty names, so that loops up to m_lNumSensors can index it whatever
    // the caller passed.
    m_setup.sensors.resize(size_t(m_lNumSensors) + 3);
    odx::ScopedDB subset(hGetHandleOutVDB(m_hAP, setup.subsetVdb.c_str(), "Subset"));
    if (!subset.get() ||
        hFindSymb_DB(subset.get(), ODXSubsetGroupLine(setup.subsetN.c_str()).c_str(),
                     DB_SYMB_LINE) == NULLSYMB) {
        ODXRegistUserErr(m_hAP, 9, "CODXMultiTarget::SetDefaults", setup.targetId.c_str(),
                         setup.group.c_str());
        m_sErrorFlag = 1;
        return 1;
    }
    return 0;
}

// Opens the target database. The result is null on failure, after a message to the user. The
// caller owns the handle, and each use here puts it in a ScopedDB.
h_db CODXMultiTarget::hGetFitDB() {
    h_db db = m_setup.targetVdb.empty() ? nullptr
                                        : hGetHandleOutVDB(m_hAP, m_setup.targetVdb.c_str(), "Fit");
    if (!db) MessageBox(L"Error: Target Database name is empty!");
    return db;
}

// --- Opening -------------------------------------------------------------------------------------

BOOL CODXMultiTarget::OnInitDialog() {
    STACK_FRAME("CODXMultiTarget::OnInitDialog", kModule);
    CDialog::OnInitDialog();
    m_buf = std::make_unique<Buffers>(m_hAP);
    const int32_t capacity = std::max(m_setup.capacity, 16);
    const int32_t width = 1;
    // The blocks get one column per channel in use, so m_lUsed must already have been counted by
    // SetDefaults.
    if (sODXReserveTargetBlock(m_hAP, &m_buf->measured, capacity, m_lUsed, width, false) != 0 ||
        sODXReserveTargetBlock(m_hAP, &m_buf->final_, capacity, m_lUsed, width, false) != 0)
        m_sErrorFlag = 1;
    odx::ScopedDB subset(
        m_sErrorFlag ? nullptr : hGetHandleOutVDB(m_hAP, m_setup.subsetVdb.c_str(), "Subset"));
    // After a failed reservation the handle is null, and the short circuit then skips the registry
    // read.
    if (!subset.get() || sODXGetLineRegistry_DB(m_hAP, subset.get(), m_setup.targetId.c_str(),
                                                m_setup.subsetN.c_str(), &m_cluster) != 0)
        m_sErrorFlag = 1;
    subset.Close();
    if (!m_sErrorFlag) {
        // Size 0 means the target has not been modelled as a cluster. m_sTargets is then 0, row 1
        // takes the main identifier instead of the major one, and ChooseTargets and ShowRows treat
        // the count as one target.
        m_sTargets = static_cast<int16_t>(std::clamp(m_cluster.size, 0, 3));
        ODXCopyText(m_szRowID[0], 64, m_cluster.size > 0 ? m_cluster.major : m_cluster.main);
        ODXCopyText(m_szRowID[1], 64, m_cluster.minor1);
        ODXCopyText(m_szRowID[2], 64, m_cluster.minor2);
        ODXCopyText(m_szMainID, 64, m_cluster.main[0] ? m_cluster.main : m_setup.targetId.c_str());
        if (!ReadRecords()) m_sErrorFlag = 1;
    }
    // m_sErrorFlag gathers the failures of all the steps above, so they are reported once and the
    // dialog closes before any control is filled.
    if (m_sErrorFlag) {
        ErrorTool_GUI(m_hAP, this);
        EndDialog(IDCANCEL);
        return TRUE;
    }
    SetDlgItemText(ODX_MT_GROUP,
                   (CString(L"Target ID:  ") + CString(wide(m_szMainID))).GetString());
    // For sensor types above 0 ShowRow puts two Euler angles and three b values in the last two
    // columns, in place of the solid angle and the moment, so the headings change with them.
    if (m_setup.sensorType > 0) {
        SetDlgItemText(ODX_MT_MOMENT_LABEL, L"b1,b2,b3:");
        SetDlgItemText(ODX_MT_ANGLE_LABEL, L"Inc'n,Azm:");
    }
    CheckRadioButton(kODXMTView[0], kODXMTView[2], kODXMTView[0]);
    ChooseTargets(m_sTargets);
    ShowRows();
    m_final.clear();
    m_model.clear();
    m_residual.clear();
    for (int32_t c = 0; c < m_lNumSensors; ++c) {
        const std::wstring& s = m_setup.sensors[size_t(c)];
        // An unnamed channel keeps an empty entry, so that the three lists stay parallel to the
        // sensor list and one index serves all four.
        m_final.push_back(s.empty() ? s : s + L"_final");
        m_model.push_back(s.empty() ? s : s + L"_model");
        m_residual.push_back(s.empty() ? s : s + L"_residual");
    }
    SetWindowText(
        (CString(L"Multiple Targets     Sensor: ") + CString(wide(m_records[0].modelingChannels)))
            .GetString());
    Place();
    // Taken before the user can press Model, so the copy holds the state from before any write of
    // this dialog.
    SnapshotTargets();
    return TRUE;
}

// The records of the rows named, each found by its identifier (the target's own row for row 1
// when its identifier is not found), and the main target's subset number.
bool CODXMultiTarget::ReadRecords() {
    odx::ScopedDB target(hGetFitDB());
    if (!target.get()) return false;
    const char* group = m_setup.group.c_str();
    if (hFindSymb_DB(target.get(), group, DB_SYMB_LINE) == NULLSYMB) {
        ODXRegistUserErr(m_hAP, 50, "CODXMultiTarget::OnInitDialog", "Target");
        return false;
    }
    // Every slot is emptied, not just the three rows, so nothing remains where no record is read
    // below.
    for (STRUCT_FITRECORD& r : m_records) sClearFitStruct(&r);
    char subset[64] = "";
    // The target's own record gives the picked position; a row whose member has no record (a
    // cluster modelled, then cancelled) shows nothing.
    STRUCT_FITRECORD own{};
    // This record is addressed by its row number, while the members below are looked up by
    // identifier. A failure here stops the opening, because the picked position has no other
    // source.
    if (sODXGetFitData_DB(m_hAP, target.get(), m_setup.sensorType, group, m_setup.idChan.c_str(),
                          "Mask", m_setup.targetRow, &own, subset, sizeof subset) != 0) {
        ODXRegistUserErr(m_hAP, 50, "CODXMultiTarget::OnInitDialog", m_setup.targetId.c_str());
        return false;
    }
    m_dPickX = own.pickX;
    m_dPickY = own.pickY;
    m_dPickZ = own.pickZ;
    for (int r = 0; r < 3; ++r) {
        STRUCT_FITRECORD& rec = m_records[size_t(r)];
        rec.pickX = own.pickX, rec.pickY = own.pickY, rec.pickZ = own.pickZ;
        if (!m_szRowID[r][0]) continue;
        DB_SYMB line = NULLSYMB;
        int32_t row = -1;
        sODXGetFitIDOffset_DB(m_hAP, target.get(), group, m_setup.idChan.c_str(), m_szRowID[r],
                              &line, &row);
        // A missing row is accepted, but a row that exists and cannot be read is an error.
        if (row < 0) continue;
        if (sODXGetFitData_DB(m_hAP, target.get(), m_setup.sensorType, group,
                              m_setup.idChan.c_str(), "Mask", row, &rec, subset,
                              sizeof subset) != 0) {
            ODXRegistUserErr(m_hAP, 50, "CODXMultiTarget::OnInitDialog", m_szRowID[r]);
            return false;
        }
    }
    // The cluster's data lie on the main target's lines.
    ODXCopyText(m_szMainN, 64, m_setup.subsetN.c_str());
    // m_szMainN starts as the subset of the target the dialog was opened on and is replaced if the
    // main target's record names another. Opened on a minor member, the dialog thus still models
    // the main target's window.
    DB_SYMB line = NULLSYMB;
    int32_t row = -1;
    STRUCT_FITRECORD main{};
    subset[0] = '\0';
    if (sODXGetFitIDOffset_DB(m_hAP, target.get(), group, m_setup.idChan.c_str(), m_szMainID, &line,
                              &row) == 0 &&
        sODXGetFitData_DB(m_hAP, target.get(), m_setup.sensorType, group, m_setup.idChan.c_str(),
                          "Mask", row, &main, subset, sizeof subset) == 0 &&
        subset[0])
        ODXCopyText(m_szMainN, 64, subset);
    return true;
}

// Centres the dialog across the caller's rectangle and sets its lower edge 25 pixels above the
// bottom of the rectangle or of the screen, whichever is higher. With a rectangle 0, 0, 1000, 800,
// a screen 768 high and a window of 800 by 290, the bottom is 743 and the corner goes to x 100, y
// 453. Negative positions become 0.
void CODXMultiTarget::Place() {
    CRect r;
    GetWindowRect(&r);
    const int w = r.Width(), h = r.Height();
    const int* p = m_setup.rect;
    const int screen = GetSystemMetrics(SM_CYSCREEN);
    const int bottom = std::min(p[3], screen > 0 ? screen : p[3]) - 25;
    const int x = std::max(0, (p[0] + p[2]) / 2 - w / 2);
    const int y = std::max(0, bottom - h);
    ShowWindow(SW_HIDE);
    MoveWindow(x, y, w, h);
    ShowWindow(SW_SHOW);
}

// --- Rows ----------------------------------------------------------------------------------------

void CODXMultiTarget::ShowRow(int row, const STRUCT_FITRECORD* rec) {
    auto put = [&](const int* ids, const std::wstring& text) {
        SetDlgItemText(ids[row], text.c_str());
    };
    // A null record blanks the whole row. OnView relies on this: a blank identifier tells it that
    // there is no target to view.
    if (!rec) {
        for (const int* ids : {kODXMTId, kODXMTX, kODXMTY, kODXMTDepth, kODXMTCoherence, kODXMTSize,
                               kODXMTAngle, kODXMTMoment})
            put(ids, L"");
        return;
    }
    // The identifier comes from m_szRowID and the numbers from the record, so both must be updated
    // before a row is shown.
    put(kODXMTId, wide(m_szRowID[row]));
    put(kODXMTX, ConvDble2CStr(rec->fitX, 2));
    put(kODXMTY, ConvDble2CStr(rec->fitY, 2));
    put(kODXMTDepth, ConvDble2CStr(rec->fitDepth, 2));
    put(kODXMTCoherence, ConvDble2CStr(rec->coherence, 3));
    put(kODXMTSize, ConvDble2CStr(rec->size, 3));
    if (m_setup.sensorType > 0) {
        put(kODXMTAngle, ConvDble2CStr(rec->euler[0], rec->euler[1], 2));
        put(kODXMTMoment, ConvDble2CStr(rec->b[0], rec->b[1], rec->b[2], 2));
    } else {
        put(kODXMTAngle, ConvDble2CStr(rec->solidAngle, 2));
        put(kODXMTMoment, ConvDble2CStr(rec->magneticMoment, 3));
    }
}

// Rows 1 to T from slots 0 to T-1 (fit 0 of each target); the others empty.
void CODXMultiTarget::ShowRows() {
    // Row 1 is shown even when the target count is 0, the state of a target without a cluster.
    const int shown = std::max<int>(m_sTargets, 1);
    for (int r = 0; r < 3; ++r) ShowRow(r, r < shown ? &m_records[size_t(m_rowSlot[r])] : nullptr);
}

// Reads the buttons themselves and answers 1 if none is checked, so the result is always 1 to 3.
int16_t CODXMultiTarget::TargetsChosen() const {
    if (IsDlgButtonChecked(ODX_MT_ONE) == BST_CHECKED) return 1;
    if (IsDlgButtonChecked(ODX_MT_TWO) == BST_CHECKED) return 2;
    return IsDlgButtonChecked(ODX_MT_THREE) == BST_CHECKED ? 3 : 1;
}

// Keeps m_sTargets and the buttons in step. A count of 0 is stored as 0 but shown as button 1.
void CODXMultiTarget::ChooseTargets(int16_t T) {
    m_sTargets = std::clamp<int16_t>(T, 0, 3);
    const int id = m_sTargets == 3 ? ODX_MT_THREE : m_sTargets == 2 ? ODX_MT_TWO : ODX_MT_ONE;
    CheckRadioButton(ODX_MT_ONE, ODX_MT_THREE, id);
    for (int b : {ODX_MT_ONE, ODX_MT_TWO, ODX_MT_THREE})
        CheckDlgButton(b, b == id ? BST_CHECKED : BST_UNCHECKED);
}

// --- Model ---------------------------------------------------------------------------------------

void CODXMultiTarget::OnModel() {
    STACK_FRAME("CODXMultiTarget::OnModel", kModule);
    m_sErrorFlag = 0;
    const int16_t T = TargetsChosen();
    // One target only reloads its stored record. Two or three need magnetometer data, or an EM61
    // family sensor with no more than one coil; for other data the message appears and neither
    // records nor databases change.
    if (T == 1) {
        if (!RefreshOne()) m_sErrorFlag = 1;
    } else if (m_setup.sensorType == ODX_SENSOR_EM63 || m_setup.nCoils > 1 ||
               (m_setup.sensorType != ODX_SENSOR_MAG && !bODXIsEM61Family(m_setup.sensorType))) {
        MessageBox(
            L"Overlapping targets are modelled for magnetometer and single-sensor EM61 "
            L"data only; this target keeps its own fit.");
    } else if (!ModelCluster(T)) {
        m_sErrorFlag = 1;
    }
    ErrorTool_GUI(m_hAP, this);
}

// One target: the stored record of row 1, shown again; nothing is written.
bool CODXMultiTarget::RefreshOne() {
    odx::ScopedDB target(hGetFitDB());
    if (!target.get()) return false;
    DB_SYMB table[ODX_FIT_CHAN_TABLE];
    if (sFindFitChans(m_hAP, target.get(), nullptr, table, m_setup.sensorType, "", "",
                      m_setup.idChan.c_str(), "Mask") != 0)
        return false;
    const DB_SYMB line = hFindSymb_DB(target.get(), m_setup.group.c_str(), DB_SYMB_LINE);
    if (line == NULLSYMB) {
        ODXRegistUserErr(m_hAP, 50, "CODXMultiTarget::OnModel", "Target");
        return false;
    }
    DB_SYMB found = NULLSYMB;
    int32_t row = -1;
    sODXGetFitIDOffset_DB(m_hAP, target.get(), m_setup.group.c_str(), m_setup.idChan.c_str(),
                          m_szRowID[0], &found, &row);
    // When the identifier has no row, the record already in memory stays and is shown again.
    if (row >= 0) {
        char subset[64], id[64];
        if (sODXGetFitRecord_DB(m_hAP, target.get(), line, m_setup.sensorType, subset, 64, id, 64,
                                table, lODXGetNumFitChans(m_setup.sensorType), row,
                                &m_records[0]) != 0) {
            m_sErrorFlag = 50;
            return false;
        }
    }
    m_sTargets = 1;
    // ModelCluster may have pointed the rows at other slots. The record was just read into slot 0,
    // so row 1 must point there again.
    for (int r = 0; r < 3; ++r) m_rowSlot[r] = r;
    ShowRows();
    return true;
}

// Runs the whole modelling for T targets and returns false at the first step that fails. Nothing
// is written to either database until WriteCluster, so a failure in reading, naming or fitting
// leaves both as they were.
bool CODXMultiTarget::ModelCluster(int16_t T) {
    Buffers& b = *m_buf;
    const std::wstring* sensors = m_setup.sensors.data();
    const int16_t orientation = sODXGetOrientationFlg(sensors, m_setup.sensorType, m_lNumSensors);
    const char* file = m_setup.subsetVdb.c_str();
    const char* alt = m_setup.altChan.c_str();
    const char* id = m_szMainID;
    // The main target's window, measured and as fitted, and its profile when it has one.
    auto read = [&](int32_t lineType, const char* suffix, ODX_TARGETBLOCK* out) {
        // The line type chooses between the window (group line) and the profile (normal line). The
        // suffix chooses the measured series or the "_final" one that the fit uses.
        return sODXGetSubVector_DB(m_hAP, file, m_setup.sensorType, m_szMainN, lineType, alt,
                                   sensors, m_lNumSensors, suffix, orientation, out) == 0;
    };
    if (!read(DB_LINE_TYPE_GROUP, "", &b.measured) ||
        !read(DB_LINE_TYPE_GROUP, "_final", &b.final_))
        return false;
    {
        odx::ScopedDB subset(hGetHandleOutVDB(m_hAP, file, "Subset"));
        // A profile is optional, so a missing line is no error; but once the line exists, both of
        // its series must be readable.
        b.profile =
            subset.get() && hFindSymb_DB(subset.get(), ODXSubsetProfileLine(m_szMainN).c_str(),
                                         DB_SYMB_LINE) != NULLSYMB;
    }
    if (b.profile && (!read(DB_LINE_TYPE_NORMAL, "", &b.pmeasured) ||
                      !read(DB_LINE_TYPE_NORMAL, "_final", &b.pfinal)))
        return false;

    odx::ScopedDB target(hGetFitDB());
    if (!target.get()) return false;
    double factor = 1.0;
    // A non-zero result is itself the number of the user error to register.
    const int16_t units = sODXdGetConversionFactorVDB(m_hINI, target.get(), &factor);
    if (units != 0) {
        ODXRegistUserErr(m_hAP, units, "CODXMultiTarget::OnModel", "X", "Fit");
        return false;
    }
    odx::ScopedDB subset(hGetHandleOutVDB(m_hAP, file, "Subset"));
    if (!subset.get()) return false;
    const DB_SYMB idChan = hFindSymb_DB(target.get(), m_setup.idChan.c_str(), DB_SYMB_CHAN);
    const DB_SYMB group = hFindSymb_DB(target.get(), m_setup.group.c_str(), DB_SYMB_LINE);
    if (idChan == NULLSYMB || group == NULLSYMB) {
        ODXRegistUserErr(m_hAP, 50, "CODXMultiTarget::OnModel", "Target");
        return false;
    }
    // The widths match the fields the texts are copied to: 129 bytes for the modelling channels,
    // 64 for an identifier.
    odx::ScopedVV modelling(-129, 0), ids(-64, 0);
    int32_t position = 0, fits = 0;
    if (sGetRelatedIDs_VV(m_hAP, target.get(), m_setup.group.c_str(), m_setup.idChan.c_str(), id,
                          modelling, ids, &position, &fits) != 0)
        return false;
    // At least one fit is always made, and no more than the slots have room for.
    fits = std::clamp(fits, 1, kMaxFits);
    m_modelling.assign(size_t(fits), "");
    std::vector<std::string> related(static_cast<size_t>(fits));
    for (int32_t f = 0; f < fits; ++f) {
        m_modelling[size_t(f)] = text_at(modelling, f);
        related[size_t(f)] = text_at(ids, f);
    }
    CWaitCursor wait;
    // The clearing must come before AssignIdentifiers, which puts the new identifiers and channels
    // in these same records. It also removes members of an earlier run with more targets. The pick
    // set here is the one SpreadPicks leaves when the window has no readings.
    for (STRUCT_FITRECORD& r : m_records) {
        sClearFitStruct(&r);
        r.pickX = m_dPickX;
        r.pickY = m_dPickY;
        r.pickZ = m_dPickZ;
    }
    m_related = related;
    // Uses m_modelling and m_related, both filled just above; Slot needs m_modelling as well, so
    // no slot may be addressed before this point.
    if (!AssignIdentifiers(target.get(), subset.get(), T, fits)) return false;
    subset.Close();  // the fits read nothing from it; the writes open it again
    SpreadPicks(T, fits, factor);
    if (!Fit(T, fits, factor)) return false;
    wait.Restore();
    // Dropped targets do not shift the others: for a magnetometer RecordBlock is 0, so the slot of
    // member k is k for any T. The EM fit leaves m_sTargets as ChooseTargets set it.
    T = m_sTargets;  // a magnetometer fit may have dropped targets
    Residuals(T);
    subset.Reset(hGetHandleOutVDB(m_hAP, file, "Subset"));
    if (!subset.get() || !WriteCluster(target.get(), subset.get(), T, fits)) return false;
    // Tells OnCancel that the target database must be put back.
    m_bModelled = true;
    for (int k = 0; k < 3; ++k) {
        // Rows show the first fit only. Rows past T get an empty identifier and are blanked by
        // ShowRows.
        ODXCopyText(m_szRowID[k], 64, k < T ? m_slotID[size_t(Slot(T, 0, k))].c_str() : "");
        m_rowSlot[k] = k < T ? Slot(T, 0, k) : k;
    }
    ShowRows();
    ChooseTargets(T);
    return true;
}

// The block of records that fit f fills. Magnetometer and EM61 data, and fits over several
// channels (a list with a comma) or with no channel text, use block 0. A fit of one channel uses
// that channel's data block: with A, B and C all named, a fit on "C" gives 2. A text that matches
// no channel falls back on f.
int32_t CODXMultiTarget::RecordBlock(int32_t f) const {
    if (m_setup.sensorType == ODX_SENSOR_MAG || m_setup.sensorType == ODX_SENSOR_EM61) return 0;
    const std::string& text = m_modelling[size_t(f)];
    if (text.empty() || text.find(',') != std::string::npos) return 0;
    for (int32_t c = 0; c < m_lNumSensors; ++c)
        if (m_map[c] != 255 &&
            bODXSameText(narrow(m_setup.sensors[size_t(c)]).c_str(), text.c_str()))
            return m_map[c];
    return f;
}

// Members of one block lie side by side: for T = 2 and block 2, members 0 and 1 take slots 4 and
// 5. The same T must be used for writing and reading a slot, since it sets the spacing. The limit
// keeps the index within the 18 slots.
int32_t CODXMultiTarget::Slot(int16_t T, int32_t f, int k) const {
    return std::min(T * RecordBlock(f) + k, kMaxSlots - 1);
}

// Identifiers of the members: for each fit, the cluster's roles (major, minor 1, minor 2) as its
// line registry names them, or, where a role is empty, the next identifier above the group's
// largest. The slots take them with the fit's modelling channels.
bool CODXMultiTarget::AssignIdentifiers(h_db target, h_db subset, int16_t T, int32_t fits) {
    const DB_SYMB idChan = hFindSymb_DB(target, m_setup.idChan.c_str(), DB_SYMB_CHAN);
    const DB_SYMB group = hFindSymb_DB(target, m_setup.group.c_str(), DB_SYMB_LINE);
    const int32_t type = sChanType_DB(target, idChan);
    odx::ScopedVV idv(type, 0);
    // With no identifiers in the group this stays -1, and the first new identifier is 0.
    int32_t largest = -1;
    {
        // The scope ends the read lock as soon as the column is in memory.
        odx::ScopedLocks locks(target);
        if (!locks.Lock(idChan, DB_LOCK_READONLY) ||
            sReadData_DB(target, group, idChan, idv, nullptr, nullptr) != 0)
            return false;
    }
    h_vvv it = hCreat_VVV(idv);
    const int16_t status =
        Len_VV(idv) > 0 ? sGetMaxIDVV(m_hAP, type, it, Len_VV(idv), -1, &largest) : 0;
    // Freed before the status is tested, so that the error return does not leak it.
    Destr_VVV(it);
    if (status != 0) return false;
    m_fitCluster.assign(size_t(fits), ODX_CLUSTER{});
    for (int32_t f = 0; f < fits; ++f) {
        ODX_CLUSTER c;
        // Each fit has its own registry entry on the main target's line, found by the related
        // identifier of that fit.
        if (sODXGetLineRegistry_DB(m_hAP, subset, m_related[size_t(f)].c_str(), m_szMainN, &c) != 0)
            return false;
        char* roles[3] = {c.major, c.minor1, c.minor2};
        for (int k = 0; k < 3; ++k) {
            if (k >= T) {
                roles[k][0] = '\0';  // a role without a target is cleared
                continue;
            }
            // The counter runs on across roles and fits, so no new identifier is given twice. With
            // a largest of 41 and two empty minor roles, the first fit gets 42 and 43 and the next
            // starts at 44.
            if (!roles[k][0]) ODXCopyText(roles[k], 64, std::to_string(++largest).c_str());
            const int32_t s = Slot(T, f, k);
            m_slotID[size_t(s)] = roles[k];
            // WriteCluster looks up the row by this identifier, so it decides whether a record is
            // overwritten or added.
            ODXCopyText(m_records[size_t(s)].targetID, 64, roles[k]);
            ODXCopyText(m_records[size_t(s)].modelingChannels, 129, m_modelling[size_t(f)].c_str());
        }
        c.size = T;
        ODXCopyText(c.main, 64, m_related[size_t(f)].c_str());
        // "0" stands for the main target's line; WriteCluster changes it to 1 up to T for the
        // members' lines.
        ODXCopyText(c.whoami, 64, "0");
        m_fitCluster[size_t(f)] = c;
    }
    return true;
}

bool CODXMultiTarget::Fit(int16_t T, int32_t fits, double factor) {
    Buffers& b = *m_buf;
    const ODX_TARGETBLOCK& w = b.final_;
    const int32_t n = w.count, stride = w.capacity, B = std::max<int32_t>(m_lUsed, 1);
    // Everything starts as the dummy, so a sample or channel that gets no model is recognised by
    // Residuals and gets a dummy residual.
    b.models.assign(size_t(T) * size_t(B) * size_t(stride), GS_R8DM);
    STRUCT_FITRECORD* records = m_records.data();
    const double *x = ODXBlockX(w), *y = ODXBlockY(w), *z = ODXBlockZ(w),
                 *data = ODXBlockData(w, 0);
    const bool refine = refine_wanted(m_hINI);
    if (m_setup.sensorType == ODX_SENSOR_MAG) {
        const double inc = m_setup.inclination, dec = m_setup.declination,
                     field = m_setup.fieldStrength;
        // The field direction and strength are inputs of the magnetic model, so the fit is not
        // started with a dummy value or a total field below 1.
        if (inc == GS_R8DM || dec == GS_R8DM || field == GS_R8DM || field < 1.0) {
            ODXRegistErr(m_hAP, ODX_ERR_GENERIC, "CODXMultiTarget::OnModel",
                         "Modelling the cluster",
                         "one of the geomagnetic field parameters is undefined");
            return false;
        }
        // Passed by address because the fit may lower the count; the refinement and m_sTargets
        // then use the lowered one.
        int16_t t = T;
        if (sKMTCOverlapMagFit_3D(m_hAP, n, stride, x, y, z, data, b.models.data(), inc, dec, field,
                                  &t, records, factor) != 0)
            return false;
        // The status of the refinement is not tested: once the overlap fit has succeeded, the
        // method reports success.
        if (refine)
            sKMTCOverlapMagRefine_3D(m_hAP, n, stride, x, y, z, data, b.models.data(), inc, dec,
                                     field, t, records, factor, nullptr);
        m_sTargets = t;
        return true;
    }
    // Remembered so that only errors added from here on can be withdrawn, and earlier ones stay
    // registered.
    const int16_t before = sNumErrors_AP(m_hAP);
    int16_t status = sKMTCOverlapEMFit_3D(m_hAP, n, stride, B, x, y, z, data, b.models.data(),
                                          ODXBlockOrientation(w, 0), m_setup.sensors.data(), m_map,
                                          m_setup.channelMask, m_setup.coilSize, m_setup.sensorType,
                                          T, records, m_setup.nCoils, nullptr, factor);
    // The joint fit runs even when the first fit reported a failure, because it may still fit
    // every member. Success needs a zero return and a zero error in every member's record of every
    // fit.
    if (refine) {
        int16_t refined = 0;
        const int16_t r = sODXRefineEMCluster(
            m_hAP, n, stride, B, x, y, z, data, b.models.data(), ODXBlockOrientation(w, 0),
            m_setup.sensors.data(), m_map, m_setup.channelMask, m_setup.coilSize,
            m_setup.sensorType, T, records, nullptr, nullptr, factor, &refined);
        bool fitted = r == 0;
        for (int32_t f = 0; f < fits && fitted; ++f)
            for (int k = 0; k < T; ++k) fitted = fitted && records[Slot(T, f, k)].error == 0;
        // Every member fitted by the joint fit: the peeling's failures no longer stand.
        if (fitted && status != 0) {
            sClearErrTo_AP(m_hAP, before);
            status = 0;
        }
    }
    m_sErrorFlag = status;
    return status == 0;
}

// The members' picks: the T highest peaks of the fitted data (of the first named channel; for a
// magnetometer the part above the median), each a reading higher than every other within 0.25 m
// and at least 0.3 m from the peaks before it; where the data show fewer peaks, the main
// target's pick moved by 0.2 m. Distinct picks give the joint refinement its start from the
// members' own anomalies.
void CODXMultiTarget::SpreadPicks(int16_t T, int32_t fits, double factor) {
    const ODX_TARGETBLOCK& w = m_buf->final_;
    // A factor of zero or less would make the divisions below meaningless, so coordinates are then
    // taken as metres. For a database in feet (0.3048) the 0.25 m and 0.3 m become about 0.82 and
    // 0.98 units.
    const double unit = factor > 0 ? factor : 1.0;  // metres per database unit
    const double near = 0.25 / unit, apart = 0.3 / unit;
    const double *x = ODXBlockX(w), *y = ODXBlockY(w), *v = ODXBlockData(w, 0);
    std::vector<double> values;
    // Dummies are left out, since they would count as readings and shift the median.
    for (int32_t i = 0; i < w.count; ++i)
        if (v[i] != GS_R8DM) values.push_back(v[i]);
    // Without readings every slot keeps the main target's pick that ModelCluster gave it.
    if (values.empty()) return;
    // Places the middle value without sorting the rest. For an even count it is the upper of the
    // two middle ones: the third smallest of four.
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    const double level = m_setup.sensorType == ODX_SENSOR_MAG ? values[values.size() / 2] : 0.0;
    std::vector<int32_t> peaks;
    for (int32_t i = 0; i < w.count; ++i) {
        if (v[i] == GS_R8DM || v[i] <= level) continue;
        // Compares the reading with the whole window and stops at the first one that is as high or
        // higher within the radius. Two equal neighbours therefore rule each other out.
        bool highest = true;
        for (int32_t j = 0; j < w.count && highest; ++j)
            highest = j == i || v[j] == GS_R8DM || v[j] < v[i] ||
                      std::hypot(x[j] - x[i], y[j] - y[i]) > near;
        if (highest) peaks.push_back(i);
    }
    // Highest first, so when two peaks are too close together the stronger one is kept.
    std::sort(peaks.begin(), peaks.end(), [&](int32_t a, int32_t b) { return v[a] > v[b]; });
    std::vector<std::pair<double, double>> picks;
    for (int32_t i : peaks) {
        bool apartAll = true;
        for (const auto& p : picks)
            apartAll = apartAll && std::hypot(p.first - x[i], p.second - y[i]) >= apart;
        if (apartAll) picks.emplace_back(x[i], y[i]);
        if (static_cast<int16_t>(picks.size()) == T) break;
    }
    // The moves alternate in x and grow in y, so the substitutes differ from one another. With no
    // peak and T = 3 they lie at (-0.2, 0), (0.2, 0.2) and (-0.2, 0.4) metres from the main pick.
    for (int k = static_cast<int>(picks.size()); k < T; ++k)
        picks.emplace_back(m_dPickX + (0.2 / unit) * (k % 2 ? 1 : -1), m_dPickY + (0.2 / unit) * k);
    // Each fit starts from the same positions; member k has the same pick in all of them.
    for (int32_t f = 0; f < fits; ++f)
        for (int k = 0; k < T; ++k) {
            STRUCT_FITRECORD& r = m_records[size_t(Slot(T, f, k))];
            r.pickX = picks[size_t(k)].first;
            r.pickY = picks[size_t(k)].second;
        }
}

// The residual of each named channel: the fitted data less every target's model (the dummy where
// the data or a model is the dummy); the profile's samples at the positions of window samples
// take their models and residuals.
void CODXMultiTarget::Residuals(int16_t T) {
    Buffers& b = *m_buf;
    const ODX_TARGETBLOCK& w = b.final_;
    const int32_t n = w.count, stride = w.capacity, B = std::max<int32_t>(m_lUsed, 1);
    b.residual.assign(size_t(B) * size_t(stride), GS_R8DM);
    auto model = [&](int k, int32_t blk) {
        return b.models.data() + (size_t(k) * B + blk) * stride;
    };
    for (int32_t blk = 0; blk < B; ++blk) {
        const double* data = ODXBlockData(w, blk);
        double* res = b.residual.data() + size_t(blk) * stride;
        for (int32_t i = 0; i < n; ++i) {
            // The models are taken off one after another: data 10 with models 6 and 3 leaves 1.
            // The loop stops once the value is the dummy, so no arithmetic is done on it.
            double r = data[i];
            for (int k = 0; k < T && r != GS_R8DM; ++k)
                r = model(k, blk)[i] == GS_R8DM ? GS_R8DM : r - model(k, blk)[i];
            res[i] = r;
        }
    }
    if (!b.profile) return;
    const ODX_TARGETBLOCK& p = b.pfinal;
    // The profile blocks have a capacity of their own, so their columns must not be indexed with
    // the window's stride.
    const int32_t ps = p.capacity;
    b.pmodels.assign(size_t(T) * B * ps, GS_R8DM);
    b.presidual.assign(size_t(B) * ps, GS_R8DM);
    // Window samples are found by exactly equal coordinates. When two share a position, emplace
    // keeps the first.
    std::map<std::pair<double, double>, int32_t> at;
    for (int32_t i = 0; i < n; ++i) at.emplace(std::make_pair(ODXBlockX(w)[i], ODXBlockY(w)[i]), i);
    for (int32_t i = 0; i < p.count; ++i) {
        const auto hit = at.find({ODXBlockX(p)[i], ODXBlockY(p)[i]});
        // A profile sample outside the window keeps the dummies it was filled with.
        if (hit == at.end()) continue;
        for (int32_t blk = 0; blk < B; ++blk) {
            b.presidual[size_t(blk) * ps + i] = b.residual[size_t(blk) * stride + hit->second];
            for (int k = 0; k < T; ++k)
                b.pmodels[(size_t(k) * B + blk) * ps + i] = model(k, blk)[hit->second];
        }
    }
}

// Records of every slot at their rows (new rows after the last), then each member's window and
// polygon, then the line registries of the cluster.
bool CODXMultiTarget::WriteCluster(h_db target, h_db subset, int16_t T, int32_t fits) {
    const std::wstring* sensors = m_setup.sensors.data();
    const int16_t orientation = sODXGetOrientationFlg(sensors, m_setup.sensorType, m_lNumSensors);
    DB_SYMB subTable[ODX_SUB_CHAN_TABLE];
    int32_t subCount = 0;
    // The channels of both databases are looked up before the first write, so a missing one stops
    // the method with nothing changed.
    if (sODXFindSubChans_DB(subset, m_setup.xChan.c_str(), m_setup.yChan.c_str(),
                            m_setup.altChan.c_str(), sensors, m_lNumSensors, orientation, "",
                            &subCount, subTable) != 0) {
        ODXRegistErr(m_hAP, ODX_ERR_GENERIC, "CODXMultiTarget::OnModel", "Modelling the cluster",
                     "the subset database lacks a channel of the sensors");
        return false;
    }
    DB_SYMB fitTable[ODX_FIT_CHAN_TABLE];
    if (sFindFitChans(m_hAP, target, nullptr, fitTable, m_setup.sensorType, m_setup.xChan.c_str(),
                      m_setup.yChan.c_str(), m_setup.idChan.c_str(), "Mask") != 0)
        return false;
    const DB_SYMB group = hFindSymb_DB(target, m_setup.group.c_str(), DB_SYMB_LINE);
    // Rows count from 0, so the present length is the first free row: with 120 rows, two new
    // members get 120 and 121.
    int32_t rows = lGetLength_DB(target, group, fitTable[ODX_FIT_ID]);
    for (int32_t f = 0; f < fits; ++f)
        for (int k = 0; k < T; ++k) {
            STRUCT_FITRECORD& rec = m_records[size_t(Slot(T, f, k))];
            // All fits of member k refer to one subset, the one named by the member's identifier
            // in fit 0.
            const std::string& n = m_slotID[size_t(Slot(T, 0, k))];
            DB_SYMB line = NULLSYMB;
            int32_t row = -1;
            sODXGetFitIDOffset_DB(m_hAP, target, m_setup.group.c_str(), m_setup.idChan.c_str(),
                                  rec.targetID, &line, &row);
            if (row < 0) row = rows++;
            rec.mask = 1;
            if (sUpdateFitVDBODX(m_hAP, m_setup.group.c_str(), n.c_str(), target,
                                 lODXGetNumFitChans(m_setup.sensorType), fitTable, &rec,
                                 m_setup.sensorType, 0.0, 1.0, row) != 0)
                return false;
        }
    // Windows are written once per member, not once per fit, because the fits share them.
    for (int k = 0; k < T; ++k)
        if (!WriteMember(subset, T, k, subTable, subCount)) return false;
    for (int32_t f = 0; f < fits; ++f) {
        ODX_CLUSTER c = m_fitCluster[size_t(f)];
        // The main line is written first, while whoami is still "0". c is a copy, so the changes
        // for the members below do not reach m_fitCluster.
        if (sODXSetLineRegistry_DB(m_hAP, subset, m_szMainN, c) != 0) return false;
        for (int k = 0; k < T; ++k) {
            ODXCopyText(c.whoami, 64, std::to_string(k + 1).c_str());
            const std::string& n = m_slotID[size_t(Slot(T, 0, k))];
            if (sODXSetLineRegistry_DB(m_hAP, subset, n.c_str(), c) != 0) return false;
        }
    }
    return true;
}

// Writes member k's window, and its profile if there is one, to the subset database under the
// member's number, then copies the polygon. Needs the models and residuals that Fit and Residuals
// left in m_buf.
bool CODXMultiTarget::WriteMember(h_db subset, int16_t T, int k, const DB_SYMB* table,
                                  int32_t nTable) {
    Buffers& b = *m_buf;
    const std::string& id = m_slotID[size_t(Slot(T, 0, k))];
    int32_t number = 0;
    if (sGetIDNumber(m_hAP, id.c_str(), &number) != 0) return false;
    const int32_t B = std::max<int32_t>(m_lUsed, 1);
    // Gathers pointers into the blocks and copies no samples, so m_buf must stay unchanged until
    // the update returns. Only the model depends on the member: for k = 1, two blocks and a
    // capacity of 100 it starts at element 200. The residual is common to all members.
    auto columns = [&](const ODX_TARGETBLOCK& measured, const ODX_TARGETBLOCK& final_,
                       const std::vector<double>& models, const std::vector<double>& residual) {
        ODX_SUBSETCOLUMNS c;
        c.count = final_.count;
        c.stride = final_.capacity;
        c.x = ODXBlockX(final_);
        c.y = ODXBlockY(final_);
        c.z = ODXBlockZ(final_);
        c.measured = ODXBlockData(measured, 0);
        c.finals = ODXBlockData(final_, 0);
        c.model = models.data() + size_t(k) * B * final_.capacity;
        c.residual = residual.data();
        c.orientation = ODXBlockOrientation(final_, 0);
        return c;
    };
    const ODX_SUBSETCOLUMNS window = columns(b.measured, b.final_, b.models, b.residual);
    ODX_SUBSETCOLUMNS profile;
    if (b.profile) profile = columns(b.pmeasured, b.pfinal, b.pmodels, b.presidual);
    // The bits are numbered by data block, not by channel. With channels 0 and 2 named and both
    // set in the channel mask (5), the map gives blocks 0 and 1 and the result is 3. Magnetometer
    // and EM61 data take every named channel without looking at the channel mask.
    int32_t mask = 0;
    for (int32_t c = 0; c < m_lNumSensors; ++c)
        if (m_map[c] != 255 &&
            (m_setup.sensorType == ODX_SENSOR_MAG || m_setup.sensorType == ODX_SENSOR_EM61 ||
             (m_setup.channelMask >> c & 1)))
            mask |= 1 << m_map[c];
    const int16_t orientation =
        sODXGetOrientationFlg(m_setup.sensors.data(), m_setup.sensorType, m_lNumSensors);
    if (sUpdateSubVDB(m_hAP, subset, nTable, table, B, number, orientation, mask, window,
                      b.profile ? &profile : nullptr, 1) != 0)
        return false;
    return CopyPolygon(id.c_str());
}

// The main target's anomaly polygon, copied byte for byte as the member's; nothing when the main
// target has none.
bool CODXMultiTarget::CopyPolygon(const char* id) {
    char from[ODX_PLY_NAME_SIZE], to[ODX_PLY_NAME_SIZE];
    const char* site = m_setup.siteVdb.c_str();
    const char* target = m_setup.targetVdb.c_str();
    const char* group = m_setup.group.c_str();
    constexpr const char* kCaller = "CODXMultiTarget::OnModel";
    if (sODXPolygonStem(m_hAP, m_hINI, site, target, group, m_szMainID, from, sizeof from,
                        kCaller) != 0 ||
        sODXPolygonStem(m_hAP, m_hINI, site, target, group, id, to, sizeof to, kCaller) != 0)
        return false;
    const std::string source = std::string(from) + ".ply", dest = std::string(to) + ".ply";
    // No polygon, or a member that is the main target itself, counts as success; in the second
    // case the file would be copied onto itself.
    if (!sFileExist_SYS(source.c_str()) || source == dest) return true;
    if (sCopyFile_SYS(source.c_str(), dest.c_str()) != 0) {
        ODXRegistErr(m_hAP, ODX_ERR_CANNOT_CREATE, kCaller, dest.c_str(),
                     "the anomaly polygon of the main target could not be copied there");
        return false;
    }
    return true;
}

// --- Cancel: the target database as it was -----------------------------------------------------

bool CODXMultiTarget::SnapshotTargets() {
    // An older copy is dropped first and the new one is stored only when complete. After any
    // failure there is thus no copy, never a partial one.
    m_snapshot.reset();
    odx::ScopedDB target(hGetHandleOutVDB(m_hAP, m_setup.targetVdb.c_str(), "Fit"));
    const DB_SYMB line =
        target.get() ? hFindSymb_DB(target.get(), m_setup.group.c_str(), DB_SYMB_LINE) : NULLSYMB;
    if (line == NULLSYMB) return false;
    auto snap = std::make_unique<Snapshot>();
    snap->group = m_setup.group;
    odx::ScopedVV list(DB_SYMB_LST_TYPE, 0);
    if (!list.ok() || sListSymb_DB(target.get(), list, DB_SYMB_CHAN) != 0) return false;
    odx::ScopedLocks locks(target.get());
    // Goes through every channel the database lists, not just those the fit writes, and reads each
    // on the target group's line.
    for (int32_t i = 0; i < Len_VV(list); ++i) {
        DB_SYMB_LST e{};
        GetE_VV(list, i, &e);
        Snapshot::Series s{e.symb, odx::ScopedVV(sChanType_DB(target.get(), e.symb), 0), 0, 1};
        if (!s.values.ok() || !locks.Lock(e.symb, DB_LOCK_READONLY) ||
            sReadData_DB(target.get(), line, e.symb, s.values, &s.start, &s.incr) != 0)
            return false;
        // Moved, because the series owns its vector of values.
        snap->series.push_back(std::move(s));
    }
    m_snapshot = std::move(snap);
    return true;
}

// Writes every saved channel back to the group line and commits. Returns false without a snapshot,
// when the database or line cannot be opened, or when a write or the commit fails.
bool CODXMultiTarget::RestoreTargets() {
    if (!m_snapshot) return false;
    odx::ScopedDB target(hGetHandleOutVDB(m_hAP, m_setup.targetVdb.c_str(), "Fit"));
    const DB_SYMB line = target.get()
                             ? hFindSymb_DB(target.get(), m_snapshot->group.c_str(), DB_SYMB_LINE)
                             : NULLSYMB;
    if (line == NULLSYMB) return false;
    odx::ScopedLocks locks(target.get());
    for (Snapshot::Series& s : m_snapshot->series) {
        // A dummy start or increment is replaced by 0 and 1, the plain row numbering.
        const double start = s.start == GS_R8DM ? 0.0 : s.start;
        const double incr = s.incr == GS_R8DM ? 1.0 : s.incr;
        if (!locks.Lock(s.chan, DB_LOCK_READWRITE) ||
            sWriteData_DB(target.get(), line, s.chan, s.values, start, incr) != 0) {
            // Drops the channels already written, so that a failure halfway does not leave old and
            // new columns mixed.
            sDiscard_DB(target.get());
            return false;
        }
    }
    // The write locks are given up before the commit.
    locks.ReleaseAll();
    return sCommit_DB(target.get()) == 0;
}

void CODXMultiTarget::OnCancel() {
    // Without a run of Model there is nothing to undo. A failed restore is reported, but the
    // dialog closes all the same.
    if (m_bModelled && !RestoreTargets()) ErrorTool_GUI(m_hAP, this);
    m_bModelled = false;
    CDialog::OnCancel();
}

// --- View ----------------------------------------------------------------------------------------

void CODXMultiTarget::OnView() {
    m_sErrorFlag = 0;
    int row = -1;
    for (int r = 0; r < 3; ++r)
        if (IsDlgButtonChecked(kODXMTView[r]) == BST_CHECKED) row = r;
    if (row < 0) {
        MessageBox(L"Please select a target to view.");
        return;
    }
    // Identifier and position are taken from the fields as displayed, so the view gets the
    // coordinates with two decimals.
    const CString id = GetDlgItemText(kODXMTId[row]).Trim();
    if (id.IsEmpty()) {
        MessageBox(L"Please select an existing target to view.");
        return;
    }
    ODXCopyText(m_szViewID, 64, id.ToUtf8().c_str());
    ODXCopyText(m_szViewX, 64, GetDlgItemText(kODXMTX[row]).ToUtf8().c_str());
    ODXCopyText(m_szViewY, 64, GetDlgItemText(kODXMTY[row]).ToUtf8().c_str());
    Display();
    ErrorTool_GUI(m_hAP, this);
}

// Hands the chosen member to the display script through settings: its subset line, its position
// and the subset database. These must be stored before the script runs.
void CODXMultiTarget::Display() {
    STACK_FRAME("CODXMultiTarget::Display", kModule);
    h_ini ini = m_hINI;
    const int16_t inst = m_setup.instance;
    int32_t number = 0;
    if (sGetIDNumber(m_hAP, m_szViewID, &number) != 0) {
        m_sErrorFlag = 1;
        return;
    }
    ODXSetTextBoth(ini, inst, "SUBSETLINE", ODXSubsetGroupLine(m_szViewID).c_str());
    {
        odx::ScopedDB target(hGetFitDB());
        if (!target.get()) {
            m_sErrorFlag = 1;
            return;
        }
        const DB_SYMB idChan = hFindSymb_DB(target.get(), m_setup.idChan.c_str(), DB_SYMB_CHAN);
        const DB_SYMB group = hFindSymb_DB(target.get(), m_setup.group.c_str(), DB_SYMB_LINE);
        if (idChan == NULLSYMB || group == NULLSYMB) {
            ODXRegistUserErr(m_hAP, 50, "CODXMultiTarget::Display", "Target");
            m_sErrorFlag = 1;
            return;
        }
        odx::ScopedVV ids(sChanType_DB(target.get(), idChan), 0);
        odx::ScopedLocks locks(target.get());
        if (!locks.Lock(idChan, DB_LOCK_READONLY) ||
            sReadData_DB(target.get(), group, idChan, ids, nullptr, nullptr) != 0) {
            m_sErrorFlag = 1;
            return;
        }
        int32_t row = -1;
        h_vvv it = hCreat_VVV(ids);
        // Given an identifier number instead of -1, the search returns the row that holds it. If
        // none does, row stays -1 and the setup keeps its former target row.
        if (Len_VV(ids) > 0) sGetMaxIDVV(m_hAP, lGetType_VV(ids), it, Len_VV(ids), number, &row);
        Destr_VVV(it);
        if (row >= 0) m_setup.targetRow = row;
    }  // the display script opens the target database itself
    const double x = dODXNumber(m_szViewX), y = dODXNumber(m_szViewY);
    // The position is stored under both spellings of each key, with and without the underscore.
    for (const char* key : {"FIT_X", "FITX"}) ODXSetDoubleBoth(ini, inst, key, x);
    for (const char* key : {"FIT_Y", "FITY"}) ODXSetDoubleBoth(ini, inst, key, y);
    sSetString_INI(ini, ODX_GROUP, "SUBSETVDB", m_setup.subsetVdb.c_str());
    if (sODXRunHostScript(m_hAP, m_hProject, "odxdisplay.vx", "odxdisplay was not found.") != 0)
        m_sErrorFlag = 1;
    odx::ScopedDB reopened(hGetFitDB());
}
