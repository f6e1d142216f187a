// The Add/Review window: construction and settings, the host's object interface, the workspace
// keys it writes, modes, stepping, Go To, RefreshMap, ReFit and the fitted-results dialog, Done,
// Cancel and Help, the cursor readout and the cursor of linked views.
#include "dialogs/ordilexwindow.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "ordilexutil/odxunits.h"
#include "platform/interaction.h"
#include "platform/mfc/msgbox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kModule = "ordilexwindow";
constexpr int32_t kMarkerGrowth = 512;

// Set by the constructor, so it points at the window built last; the destructor clears it only if
// it still points at the window being destroyed.
COrdilexwindow* g_current = nullptr;
// While this is null, OpenFittedResults cannot make its dialog and returns false.
ODX_FITTED_FACTORY g_fitted_factory = nullptr;

// The controls of the two groups that share one place.
constexpr int kCursorGroup[] = {IDC_ODX_CURSORGROUP, 1091,        IDC_ODX_XPOS, 1093,
                                IDC_ODX_YPOS,        IDC_ODX_GOTO};
constexpr int kTargetGroup[] = {IDC_ODX_TARGETGROUP, 1192,
                                IDC_ODX_TARGETID,    1101,
                                IDC_ODX_DEPTH,       1183,
                                IDC_ODX_COHERENCE,   IDC_ODX_SOLIDANGLE_LABEL,
                                IDC_ODX_SOLIDANGLE,  IDC_ODX_SIZE_LABEL,
                                IDC_ODX_SIZE,        IDC_ODX_COMMENTS_LABEL,
                                IDC_ODX_COMMENTS,    IDC_ODX_COMMENTS2_LABEL,
                                IDC_ODX_COMMENTS2};

std::string instance_key(const char* key, int16_t instance) {
    return std::string(key) + std::to_string(instance);
}

// A decimal number from a whole field; false for empty or anything else.
bool parse_number(const CString& text, double* v) {
    const std::string t = CString(text).Trim().ToUtf8();
    if (t.empty()) return false;
    char* end = nullptr;
    *v = std::strtod(t.c_str(), &end);
    // The end test rejects trailing text such as "12abc", and the finite test rejects "inf" and
    // overflow such as "1e999". *v is written even when the result is false, so callers must test
    // the result first.
    return end && *end == '\0' && std::isfinite(*v);
}

}  // namespace

COrdilexwindow* pODXCurrentWindow() { return g_current; }

void vSetFittedResultsFactoryODX(ODX_FITTED_FACTORY factory) { g_fitted_factory = factory; }
ODX_FITTED_FACTORY pODXFittedResultsFactory() { return g_fitted_factory; }

// The pointer must have been stored as an IOBJ pointer, because the cast from void* adjusts
// nothing; dynamic_cast then finds the window, or gives null for another kind of object. The
// m_bDestroying test stops a second delete when the destructor itself destroys the host's entry.
void ODXDeleteAddReviewWindow(void* object) {
    auto* w = dynamic_cast<COrdilexwindow*>(static_cast<IOBJ*>(object));
    if (w && !w->m_bDestroying) delete w;
}

// --- Construction, settings, destruction ------------------------------------------------------

COrdilexwindow::COrdilexwindow(h_vxx vxx, h_db site, const char* map, CWnd* parent,
                               uint8_t em63Method)
    : CDialog(kODXAnalyzeWindow, parent), CODXBase(vxx), m_hDB(site), m_bEM63Method(em63Method) {
    STACK_FRAME("COrdilexwindow", kModule);
    m_hMP = m_hAP ? hGethMP_AP(m_hAP) : nullptr;
    ODXCopyText(m_szMapName, sizeof m_szMapName, map);
    m_pSiteImage = std::make_unique<ODX_XPDIMAGE>();
    m_pSiteImage->ap = m_hAP;
    m_pSiteImage->map = m_hAP && map ? hCreat_MAP(m_hAP, map, MAP_READ) : nullptr;
    // A missing map or database does not stop construction: each registers its own error and sets
    // m_sErrorFlag, so whoever creates the window has to test that flag before using it.
    if (!m_pSiteImage->map) {
        ODXRegistErr(m_hAP, 19000, "COrdilexwindow", "map handle.",
                     "Either map is already loaded, or map name is incorrect.");
        m_sErrorFlag = 1;
    }
    if (!site) {
        ODXRegistErr(m_hAP, 19000, "COrdilexwindow", "database handle.",
                     "Either databse is already loaded, or its name is incorrect.");
        m_sErrorFlag = 1;
    }
    m_Markers.reserve(kMarkerGrowth);
    for (STRUCT_FITRECORD& r : m_Records) r = STRUCT_FITRECORD{};
    std::fill(std::begin(m_FitTable), std::end(m_FitTable), NULLSYMB);
    std::fill(std::begin(m_SubTable), std::end(m_SubTable), NULLSYMB);
    g_current = this;
}

// Tears the window down in a fixed order. m_bDestroying comes first, because destroying the host's
// entry further down can call back into ODXDeleteAddReviewWindow. The instance is released here
// only if Close has not done so already.
COrdilexwindow::~COrdilexwindow() {
    m_bDestroying = true;
    if (g_current == this) g_current = nullptr;
    if (!m_bReleased) ReleaseInstance();
    m_pFitted.reset();
    // Both forms of MAP go back to the name saved under MAPORIG, while the instance number and the
    // workspace handle are still usable.
    const std::string orig = InstanceString("MAPORIG");
    SetBothKeys("MAP", orig.c_str());
    // Notification is switched off before the link is destroyed, so that LinkedCursor is not
    // called with a window that is going away.
    if (m_hCursorLink) SetNotify_LINK(m_hCursorLink, this, LINK_NOTIFY_OFF, nullptr);
    Destr_LINK(m_hCursorLink);
    Destr_LINK(m_hLink);
    Destr_LOBJ(m_hLobj);
    CloseDatabases();
    Destr_DB(m_hTargetHeld);
    Destr_DB(m_hSubsetHeld);
    for (ODX_TARGETBLOCK* b : {&m_Window, &m_Profile, &m_Adjusted}) vODXFreeTargetBlock(m_hAP, b);
    for (auto* image : {m_pSiteImage.get(), m_pColorImage.get()})
        if (image) {
            image->bitmap.DeleteObject();
            Destr_MAP(image->map);
            image->map = nullptr;
        }
    SetInstanceKey("RANGEVDB", "");
    // A window deleted directly still leaves the host's list (its callback does nothing now).
    if (h_legacy legacy = m_hLegacy) {
        // Cleared before the call so that the handle cannot be used or destroyed a second time.
        m_hLegacy = nullptr;
        IOBJ::DestrLegacy_OBJ(legacy);
    }
    if (IsWindow()) DestroyWindow();  // the widgets go once the running handler has returned
}

// Copies the parameter and extent structures into the members the other methods work from. The
// sensor count has to be known before the channel names are stored, because the attitude channels
// are placed after the last sensor.
void COrdilexwindow::LoadWorkspaceSettings(const STRUCT_ODXPARAMS& p,
                                           const STRUCT_ODXEXTENT& range) {
    m_lSensorType = p.sensorType;
    // Instances are 1 or 2; a value other than 2 is taken as 1. This number becomes the suffix of
    // each key that SetInstanceKey writes.
    m_sInstance = p.currInstance == 2 ? 2 : 1;
    ODXCopyText(m_szSiteDB, sizeof m_szSiteDB, p.vdb);
    ODXCopyText(m_szMap, sizeof m_szMap, p.map);
    ODXCopyText(m_szTargetDB, sizeof m_szTargetDB, p.targetVdb);
    ODXCopyText(m_szGroup, sizeof m_szGroup, p.targetGroup);
    ODXCopyText(m_szIDChan, sizeof m_szIDChan, p.targetId[0] ? p.targetId : "Target_ID");
    ODXCopyText(m_szStartIndex, sizeof m_szStartIndex, p.startIndex);
    ODXCopyText(m_szXChan, sizeof m_szXChan, p.xChan);
    ODXCopyText(m_szYChan, sizeof m_szYChan, p.yChan);
    ODXCopyText(m_szAltChan, sizeof m_szAltChan, p.altChan);
    ODXCopyText(m_szAlt, sizeof m_szAlt, p.alt);
    m_dAlt = p.alt[0] ? std::atof(p.alt) : 0.0;
    m_lNumSensors = lNumSensors(p.sensorType);
    // The three extra entries hold the pitch, roll and yaw channels. With four sensors, entries 0
    // to 3 are sensors and 4 to 6 are attitude; the sensor count itself does not include them.
    m_Sensors.assign(static_cast<size_t>(m_lNumSensors) + 3, std::wstring());
    // Bounded by ODX_MAX_SENSORS as well as by the count, so sensors beyond that limit keep an
    // empty name, which FittedSetUp skips.
    for (int32_t i = 0; i < m_lNumSensors && i < ODX_MAX_SENSORS; ++i) {
        char name[64];
        ODXCopyText(name, sizeof name, p.senChan[i]);
        ODXTrimText(name);
        m_Sensors[static_cast<size_t>(i)] = ODXWideFromUTF8(name);
    }
    const char* attitude[3] = {p.pitch, p.roll, p.yaw};
    for (int32_t k = 0; k < 3; ++k)
        m_Sensors[static_cast<size_t>(m_lNumSensors + k)] = ODXWideFromUTF8(attitude[k]);
    m_dInclination = p.inclination;
    m_dDeclination = p.declination;
    m_dTotalField = p.fieldStrength;
    m_dLatitude = p.latitude;
    m_dLongitude = p.longitude;
    m_dCoilSep = p.coilSep;
    m_dCoilHeight = p.coilHeight;
    m_lCoilSizeIndex = p.coilSize;
    m_lFitFlags = p.fitFlag;
    m_lNumCoils = p.nCoils;
    ODXCopyText(m_szCoilChan, sizeof m_szCoilChan, p.coilChan);
    // Offsets of coil k from coil c, sensor frame: along and up as given, across (given to the
    // right) turned to the left-hand y axis of the sensor frame.
    const int32_t nc = std::min(p.nCoils, ODX_MAX_ARRAY_COILS);
    // A single coil counts as no array: nCoils becomes 0, the loops below fill nothing and
    // FittedSetUp passes a null array.
    m_Array.nCoils = nc > 1 ? nc : 0;
    for (int32_t c = 0; c < nc && nc > 1; ++c)
        for (int32_t k = 0; k < nc; ++k) {
            // Row c of the table holds the offsets seen from coil c, so its diagonal is zero. With
            // three coils, c = 1 and k = 2 give entry 5; offset2 values of 0.5 for coil 1 and 2.0
            // for coil 2 make offsetY there -1.5.
            const int32_t e = c * nc + k;
            m_Array.offsetX[e] = p.offset1[k] - p.offset1[c];
            m_Array.offsetY[e] = -(p.offset2[k] - p.offset2[c]);
            m_Array.offsetZ[e] = p.offset3[k] - p.offset3[c];
        }
    m_lChronological = p.chronological;
    m_dSearchRadius = p.searchRadius;
    if (p.sensorType == ODX_SENSOR_EM63) {
        // The position of each value matters, since FittedSetUp hands the array on as a bare
        // pointer. For other sensor types the array keeps what it held before.
        const double s[7] = {double(p.maxIterStartModels),
                             double(p.maxIterFinalModels),
                             double(p.nDifferentMethods) + 1.0,
                             double(p.allowableBoundsViolation),
                             p.k1k2,
                             double(p.nStartModels),
                             p.percentage};
        std::copy(s, s + 7, m_dEM63Settings);
    }
    m_lRect[0] = p.guiLeft;
    m_lRect[1] = p.guiTop;
    m_lRect[2] = p.guiRight;
    m_lRect[3] = p.guiBottom;

    m_dBaseMinX = range.baseMinX;
    m_dBaseMaxX = range.baseMaxX;
    m_dBaseMinY = range.baseMinY;
    m_dBaseMaxY = range.baseMaxY;
    m_dDataMinX = range.dataMinX;
    m_dDataMaxX = range.dataMaxX;
    m_dDataMinY = range.dataMinY;
    m_dDataMaxY = range.dataMaxY;
    m_dWindowSize = range.windowSize;
    m_dAnomalyWindow = range.anomalyWindow;
    m_lXTics = range.xTicks;
    m_lYTics = range.yTicks;
    // The current tick is forced into 0 to count - 1. The inner max keeps the upper bound at 0
    // when there are no ticks, because clamp needs a lower bound that does not exceed the upper
    // one.
    m_lColumn = std::clamp(range.curXTick, 0, std::max(0, m_lXTics - 1));
    m_lRow = std::clamp(range.curYTick, 0, std::max(0, m_lYTics - 1));
}

// --- Workspace keys ---------------------------------------------------------------------------

void COrdilexwindow::SetInstanceKey(const char* key, const char* value) {
    sSetString_INI(m_hINI, ODX_GROUP, instance_key(key, m_sInstance).c_str(), value);
}
void COrdilexwindow::SetInstanceKey(const char* key, int32_t value) {
    sSetLong_INI(m_hINI, ODX_GROUP, instance_key(key, m_sInstance).c_str(), value);
}
void COrdilexwindow::SetInstanceKey(const char* key, double value) {
    sSetDouble_INI(m_hINI, ODX_GROUP, instance_key(key, m_sInstance).c_str(), value);
}
// Writes the instance form first and then the plain form, which code that does not know the
// instance reads. The plain form is shared, so a later write from the other instance replaces it.
void COrdilexwindow::SetBothKeys(const char* key, const char* value) {
    SetInstanceKey(key, value);
    sSetString_INI(m_hINI, ODX_GROUP, key, value);
}
void COrdilexwindow::SetBothKeys(const char* key, int32_t value) {
    SetInstanceKey(key, value);
    sSetLong_INI(m_hINI, ODX_GROUP, key, value);
}

// The read status is ignored and the buffer starts empty, so a read that writes nothing gives an
// empty string.
std::string COrdilexwindow::InstanceString(const char* key) const {
    char value[1040] = "";
    sGetString_INI(m_hINI, ODX_GROUP, instance_key(key, m_sInstance).c_str(), value, sizeof value);
    return value;
}

// The window the user works in makes its instance current, so that the scripts it runs and the
// script calls in between address its keys.
void COrdilexwindow::MakeCurrentInstance() {
    sSetLong_INI(m_hINI, ODX_GROUP, "CURRINSTANCE", m_sInstance);
}

// Records the window's screen rectangle in m_lRect; the plain workspace keys are written only when
// `plain` is true.
void COrdilexwindow::StoreRect(bool plain) {
    CRect r;
    GetWindowRect(&r);
    const int32_t v[4] = {r.left, r.top, r.right, r.bottom};
    static const char* const kKeys[4] = {"GUILEFT", "GUITOP", "GUIRIGHT", "GUIBOTTOM"};
    for (int k = 0; k < 4; ++k) {
        if (plain) sSetLong_INI(m_hINI, ODX_GROUP, kKeys[k], v[k]);
        m_lRect[k] = v[k];
    }
}

// Runs a host script of the window through the project object. 0 ran; 1 missing (host error
// `number` with "%1" = `missing` registered, none for a number of 0); 2 failed or reported a
// non-zero result.
int16_t COrdilexwindow::RunHostScript(const char* script, const char* missing, int32_t number) {
    char path[1040];
    if (sFindFile_SYS(script, SYS_DIR_SCRIPT, path, sizeof path) != 0) {
        if (number) ODXRegistErr(m_hAP, number, kModule, missing);
        return 1;
    }
    // Done only once the script is found, so a missing script leaves CURRINSTANCE alone, and
    // before the run, so the script addresses this window's keys.
    MakeCurrentInstance();
    int32_t result = 0;
    const int16_t status = sRunVX_PROJ(m_hProject, script, &result);
    return status != 0 || result != 0 ? 2 : 0;
}

void COrdilexwindow::ShowErrors() {
    if (m_hAP && sNumErrors_AP(m_hAP) > 0) ErrorTool_GUI(m_hAP, this);
}

// --- Modes, stepping, Go To --------------------------------------------------------------------

void COrdilexwindow::SetAddReviewMode(bool add) {
    CInteractiveScope scope(m_bInteractive);
    CheckRadioButton(IDC_ODX_ADD, IDC_ODX_REVIEW, add ? IDC_ODX_ADD : IDC_ODX_REVIEW);
    if (CWnd* w = GetDlgItem(IDC_ODX_REFIT)) w->EnableWindow(!add);
    if (CWnd* w = GetDlgItem(IDC_ODX_GOTO)) w->EnableWindow(add);
    // Captions go back to their defaults only on entering add mode, when the target group is about
    // to be hidden; entering review leaves them as they stand.
    if (add) {
        const bool mag = m_lSensorType == ODX_SENSOR_MAG;
        SetDlgItemText(IDC_ODX_SOLIDANGLE_LABEL, mag ? L"SolidAngle:" : L"b1,b2,b3:");
        SetDlgItemText(IDC_ODX_SIZE_LABEL, mag ? L"Size:" : L"phi,theta,psi:");
        SetDlgItemText(IDC_ODX_COMMENTS_LABEL, L"Comments:");
        SetDlgItemText(IDC_ODX_COMMENTS2_LABEL, L"Comments2:");
    }
    // The target group is handled before the cursor group, so on entering add mode the old
    // controls are hidden before the new ones appear in their place.
    for (int id : kTargetGroup)
        if (CWnd* w = GetDlgItem(id)) w->ShowWindow(add ? SW_HIDE : SW_SHOW);
    for (int id : kCursorGroup)
        if (CWnd* w = GetDlgItem(id)) w->ShowWindow(add ? SW_SHOW : SW_HIDE);
    for (int id : {IDC_ODX_XPOS, IDC_ODX_YPOS})
        if (auto* e = GetControl<CEdit>(id)) e->SetReadOnly(!add);
}

LRESULT COrdilexwindow::OnDeltaposSpinY(int delta) {
    STACK_FRAME("OnDeltaposSpinY", kModule);
    CInteractiveScope scope(m_bInteractive);
    const int32_t row = m_lRow + delta;
    // Rows run from 1 to m_lYTics - 1. With 10 ticks, row 9 is accepted, while 10 reports the
    // bottom edge and 0 the top edge. A refused step leaves m_lRow unchanged.
    if (row + 1 > m_lYTics) {
        MessageBox(L"Reached the bottom edge of the Y axis", L"Vertical stepping", MB_OK);
    } else if (row <= 0) {
        MessageBox(L"Reached the top edge of the Y axis", L"Vertical stepping", MB_OK);
    } else {
        m_lRow = row;
        // OnCancel can end in the deletion of this window, so the handler must return at once and
        // touch no member afterwards, not even through Invalidate.
        if (ResetWindowFrame() != 0) return OnCancel(), 0;
    }
    Invalidate();
    return 0;
}

LRESULT COrdilexwindow::OnDeltaposSpinX(int delta) {
    STACK_FRAME("OnDeltaposSpinX", kModule);
    CInteractiveScope scope(m_bInteractive);
    // The step is subtracted, so a positive delta moves to a lower column, towards the left edge,
    // unlike the row handler, which adds it.
    const int32_t column = m_lColumn - delta;
    // Columns run from 0 to m_lXTics - 2, one short of the last tick: with 10 ticks column 8 is
    // the last one accepted.
    if (column + 1 >= m_lXTics) {
        MessageBox(L"Reached the right edge of the X axis.", L"Horizontal stepping", MB_OK);
    } else if (column < 0) {
        MessageBox(L"Reached the left edge of the X axis.", L"Horizontal stepping", MB_OK);
    } else {
        m_lColumn = column;
        if (ResetWindowFrame() != 0) return OnCancel(), 0;
    }
    Invalidate();
    return 0;
}

// Moves the window to typed coordinates, in add mode only. Both fields are checked before the
// current position, column or row changes, so a refused entry leaves the displayed frame where it
// was.
void COrdilexwindow::OnBtnto() {
    STACK_FRAME("OnBtnto", kModule);
    CInteractiveScope scope(m_bInteractive);
    if (IsDlgButtonChecked(IDC_ODX_ADD) != BST_CHECKED) return;
    m_dPrevX = m_dCurX;
    m_dPrevY = m_dCurY;
    double x = 0, y = 0;
    const CString xs = GetDlgItemText(IDC_ODX_XPOS), ys = GetDlgItemText(IDC_ODX_YPOS);
    if (CString(xs).Trim().IsEmpty()) return void(MessageBox(L"X coordinate is empty."));
    if (CString(ys).Trim().IsEmpty()) return void(MessageBox(L"Y coordinate is empty."));
    // Text that is not a number gets the same message as a value outside the data. Both limits are
    // inclusive.
    if (!parse_number(xs, &x) || x < m_dDataMinX || x > m_dDataMaxX)
        return void(MessageBox(L"Specified X coordinate out of range."));
    if (!parse_number(ys, &y) || y < m_dDataMinY || y > m_dDataMaxY)
        return void(MessageBox(L"Specified Y coordinate out of range."));
    m_dCurX = x;
    m_dCurY = y;
    // The column: the last whose tick lies below X (the first at the data's western edge).
    int32_t column = 0;
    // The comparison is strict: with ticks 0, 100, 200 and 300, an X of 150 gives column 1, and an
    // X of exactly 100 gives column 0.
    for (int32_t i = 0; i < m_lXTics; ++i)
        if (m_XTicks[static_cast<size_t>(i)] < x) column = i;
    // The row: walking up from the bottom while the ticks lie below Y.
    int32_t row = m_lYTics - 1;
    // Y ticks fall as the row number rises. With ticks 300, 200, 100 and 0 from row 0 down, a Y of
    // 150 passes rows 3 and 2 and stops at row 1, so row 2 is chosen.
    for (int32_t k = m_lYTics - 1; k >= 0; --k) {
        if (!(m_YTicks[static_cast<size_t>(k)] < y)) break;
        row = k;
    }
    // These limits match the ones the spin handlers enforce, so stepping can go on from here. With
    // four X ticks, an X beyond the last tick finds column 3 and is brought back to 2.
    m_lColumn = std::clamp(column, 0, std::max(0, m_lXTics - 2));
    m_lRow = std::clamp(row, std::min(1, m_lYTics - 1), std::max(0, m_lYTics - 1));
    if (ResetWindowFrame() != 0) return OnCancel();
    Invalidate();
}

void COrdilexwindow::OnMouseMove(UINT, CPoint point) {
    const CRect r = GetItemRect(IDC_ODX_MAP);
    // Besides ignoring points off the map, this keeps an empty map rectangle from causing a
    // division by zero below.
    if (!r.PtInRect(point) || r.Width() <= 0 || r.Height() <= 0) return;
    // Linear scaling from pixels to map units. With a frame from 1000 to 1200 across 400 pixels, a
    // point 100 pixels from the left reads 1050. Y is measured up from the bottom edge, since
    // pixel rows grow downwards while map Y grows upwards.
    const double x =
        m_dFrame[0] + (m_dFrame[1] - m_dFrame[0]) * (point.x - r.left) / double(r.Width());
    const double y =
        m_dFrame[2] + (m_dFrame[3] - m_dFrame[2]) * (r.bottom - point.y) / double(r.Height());
    CString t;
    t.Format(L"%.2f,%.2f", x, y);
    SetDlgItemText(IDC_ODX_CURSORTEXT, t);
}

// A linked view moved its cursor: the readout shows it and the map marks it.
void COrdilexwindow::LinkedCursor(void* target, void* message) {
    auto* w = static_cast<COrdilexwindow*>(target);
    auto* m = static_cast<h_lmsg>(message);
    double x = 0, y = 0;
    // The null test must stay first, because the next one dereferences the window. Messages
    // arriving while m_bBroadcasting is set are dropped, as are those without a readable cursor.
    if (!w || w->m_bBroadcasting || sGetCursor_LMSG(m, &x, &y, nullptr, nullptr, 0) != 0) return;
    w->m_dLinkedX = x;
    w->m_dLinkedY = y;
    CString t;
    t.Format(L"%.2f,%.2f", x, y);
    w->SetDlgItemText(IDC_ODX_CURSORTEXT, t);
    const CRect r = w->GetItemRect(IDC_ODX_MAP);
    w->InvalidateRect(&r, FALSE);
}

// --- RefreshMap ----------------------------------------------------------------------------------

void COrdilexwindow::OnBnClickedRefreshmap() {
    STACK_FRAME("OnBnClickedRefreshmap", kModule);
    CInteractiveScope scope(m_bInteractive);
    for (auto* image : {m_pSiteImage.get(), m_pColorImage.get()})
        if (image) {
            Destr_MAP(image->map);
            image->map = nullptr;
        }
    // Both flags are raised only around the script and the reopening. No path between here and the
    // lines that reset them returns early, so they do not stay at 1 for later runs.
    sSetLong_INI(m_hINI, ODX_GROUP, "FORCEMAPREGENERATION", 1);
    sSetLong_INI(m_hINI, ODX_GROUP, "FORCEMAPREFRESH", 1);
    bool failed = false;
    // A missing or failed script leaves `failed` false, so its errors are shown and the window
    // stays open. Only a failure after a successful run, in reopening the map or resetting the
    // frame, closes it.
    const int16_t run = RunHostScript("odxsitemap.vx", "odxsitemap was not found.", 21020);
    if (run == 2) m_sErrorFlag = 1;
    if (run == 0) {
        failed = !ReopenSiteMap();
        const std::string orig = InstanceString("MAPORIG");
        SetBothKeys("MAP", orig.c_str());
        // The colour bar is optional: if its map cannot be opened the image is dropped and the
        // refresh carries on.
        if (!failed && sCreateColorBar_MAP() == 0 && m_pColorImage) {
            m_pColorImage->map = hCreat_MAP(m_hAP, m_szColorMapName, MAP_READ);
            if (!m_pColorImage->map) m_pColorImage.reset();
        }
        if (!failed) failed = ResetWindowFrame() != 0;
    }
    sSetLong_INI(m_hINI, ODX_GROUP, "FORCEMAPREGENERATION", 0);
    sSetLong_INI(m_hINI, ODX_GROUP, "FORCEMAPREFRESH", 0);
    ShowErrors();
    Invalidate();
    // Has to be the last statement, since closing may delete the window; the errors are therefore
    // shown before it.
    if (failed) OnCancel();
}

// --- ReFit and the fitted-results dialog ---------------------------------------------------------

void COrdilexwindow::FittedSetUp(ODX_FITTED_SETUP& s) const {
    s.sensorType = m_lSensorType;
    int32_t first = m_lNumSensors;
    for (int32_t i = 0; i < m_lNumSensors; ++i)
        if ((m_lFitFlags >> i & 1) && !m_Sensors[static_cast<size_t>(i)].empty()) {
            first = i;
            break;
        }
    if (first < m_lNumSensors)
        ODXUTF8FromWide(m_Sensors[static_cast<size_t>(first)], s.firstChannel,
                        sizeof s.firstChannel);
    ODXCopyText(s.targetGroup, sizeof s.targetGroup, m_szGroup);
    ODXCopyText(s.idChannel, sizeof s.idChannel, m_szIDChan);
    ODXCopyText(s.targetId, sizeof s.targetId, m_szNewID);
    s.declination = m_dDeclination;
    s.inclination = m_dInclination;
    s.totalField = m_dTotalField;
    s.latitude = m_dLatitude;
    s.longitude = m_dLongitude;
    s.alt = m_dAlt;
    s.coilHeight = m_dCoilHeight;
    s.coilSep = m_dCoilSep;
    s.anomalyWindow = m_dAnomalyWindow;
    s.coilSize = m_lCoilSizeIndex;
    s.targetIndex = m_lTargetIndex;
    s.instance = m_sInstance;
    s.fitFlags = m_lFitFlags;
    s.fitted = m_sFitted;
    s.chronological = m_lChronological;
    s.array = m_Array.nCoils > 1 ? &m_Array : nullptr;
    s.em63Settings = m_dEM63Settings;
    s.em63Method = m_bEM63Method;
    ODXCopyText(s.coilChannel, sizeof s.coilChannel, m_szCoilChan);
}

// The one place where the window opens the fitted-results dialog, after a pick and for ReFit: made
// on first use, set up with the current target, shown while the window hides. False when there is
// no dialog to show; the window then stays shown.
bool COrdilexwindow::OpenFittedResults(bool afterPick) {
    ODX_FITTED_SETUP setup;
    FittedSetUp(setup);
    if (!m_pFitted) {
        if (afterPick) MakeCurrentInstance();
        ODX_FITTED_FACTORY make = pODXFittedResultsFactory();
        m_pFitted.reset(make ? make(m_hAP, m_hProject, m_bEM63Method) : nullptr);
        if (!m_pFitted) return false;
        // The profile block is passed only for chronological data. SetUp comes before Launch so
        // that the dialog has its target when it starts, and the window is shown again if Launch
        // fails.
        m_pFitted->SetUp(setup, &m_Window, m_lChronological ? &m_Profile : nullptr);
        m_bDroppedCancelled = false;
        ShowWindow(SW_HIDE);
        if (m_pFitted->Launch(this)) return true;
        ShowWindow(SW_SHOW);
        return false;
    }
    // On later calls the existing dialog is given the new target and reloaded instead of being
    // launched again.
    m_pFitted->SetUp(setup, &m_Window, m_lChronological ? &m_Profile : nullptr);
    m_pFitted->LoadCurrentTarget();
    m_bDroppedCancelled = false;
    // Read after the load: if the dialog reports that there is no target database, it is hidden
    // and this window stays up, so the user is not left without either.
    const bool none = m_pFitted->CloseCode() == ODX_FITTED_NO_TARGET_DB;
    ShowWindow(none ? SW_SHOW : SW_HIDE);
    m_pFitted->Show(!none);
    return !none;
}

void COrdilexwindow::OnBtnrefit() {
    STACK_FRAME("OnBtnrefit", kModule);
    CInteractiveScope scope(m_bInteractive);
    if (m_lTargetIndex < 0) return void(MessageBox(L"Please select a target to refit."));
    // Taken before hiding, while the window is still where the user put it. The copy is written
    // back afterwards in case opening the dialog changed m_lRect.
    StoreRect(true);
    const int32_t saved[4] = {m_lRect[0], m_lRect[1], m_lRect[2], m_lRect[3]};
    ShowWindow(SW_HIDE);
    if (!OpenFittedResults(false)) ShowWindow(SW_SHOW);
    std::copy(saved, saved + 4, m_lRect);
    SetBothKeys("REFRESH_TARGET_LIST", int32_t{1});
    ShowErrors();
}

// --- Done, Cancel, Help
// ---------------------------------------------------------------------------

void COrdilexwindow::ReleaseInstance() {
    if (m_bReleased) return;
    // Set before the callback, so that the release runs once even if the callback leads back here
    // or the destructor follows Close.
    m_bReleased = true;
    if (m_pfnRelease && m_hINI) m_pfnRelease(m_hINI);
}

// Ends the window: its instance released, the dialog ended, its entry of the host's list
// destroyed, which deletes the window (nothing of it may be used after this call).
void COrdilexwindow::Close(bool done) {
    if (m_bInPick) {  // a pick under way finishes first, then the window closes
        m_bCloseAsked = true;
        m_bCloseDone = done;
        return;
    }
    ReleaseInstance();
    EndDialog(done ? IDOK : IDCANCEL);
    // Taking the handle out of the member first keeps the destructor from destroying the same
    // entry again. The return is needed because the object may be gone by then; DestroyWindow is
    // only for a window with no entry.
    if (h_legacy legacy = m_hLegacy) {
        m_hLegacy = nullptr;
        IOBJ::DestrLegacy_OBJ(legacy);
        return;
    }
    DestroyWindow();
}

void COrdilexwindow::OnOK() {
    STACK_FRAME("OnOK", kModule);
    CInteractiveScope scope(m_bInteractive);
    // During a pick, Close only records the request, so the closing script is not run here while
    // the pick is still using the maps.
    if (m_bInPick) return Close(true);
    // The window is done with the site map (the fitted-results dialog, closing while the window
    // stays, leaves the key at 1). A missing closing script closes the window all the same.
    SetBothKeys("DONTCLOSESITEMAP", int32_t{0});
    // Only a result of 2 keeps the window open, with its errors shown. A number of 0 means that a
    // missing script registers nothing.
    if (RunHostScript("odxclosemaps.vx", nullptr, 0) == 2) {
        m_sErrorFlag = 1;
        ShowErrors();
        return;
    }
    Close(true);
}

// Serves the Cancel button and also the handlers that cannot reset the frame. Unlike OnOK it runs
// no closing script and leaves DONTCLOSESITEMAP as it is.
void COrdilexwindow::OnCancel() {
    STACK_FRAME("OnCancel", kModule);
    Close(false);
}

void COrdilexwindow::OnBtnhlp() {
    CInteractiveScope scope(m_bInteractive);
    ShowHelp(this, L"ID_ODXANALYZEWINDOW");
}

BOOL COrdilexwindow::OnHelpInfo() {
    OnBtnhlp();
    return TRUE;
}
