// The Add/Review window: initialisation, the grid of analysis windows, the frame reset (the
// window grid made and imaged by the host scripts, the site map rendered into the window's bitmap),
// the colour bar and painting.
#include "dialogs/ordilexwindow.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxlinebreak.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "ordilexutil/odxunits.h"
#include "platform/interaction.h"
#include "platform/mfc/msgbox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kModule = "ordilexwindow";
constexpr int32_t kBlockCapacity = 16384;   // samples of the main extraction buffers
constexpr int32_t kProfileCapacity = 8192;  // samples of the line-split buffers
constexpr const char* kColourBarGroup = "Colour_Bar";

// The key that an instance's copy of a setting is stored under: "GRD" for instance 2 gives "GRD2",
// while the bare "GRD" stays the plain key.
std::string instance_key(const char* key, int16_t instance) {
    return std::string(key) + std::to_string(instance);
}

// The bare name of a file: no folder, no extension.
std::string bare_name(const std::string& file) {
    // The folder goes first, so that a dot in a folder name is not taken for an extension:
    // "v1.2/site" gives "site". The last dot of the remaining name ends it, so "site_003_007.grd"
    // gives "site_003_007".
    const size_t slash = file.find_last_of("/\\");
    std::string b = slash == std::string::npos ? file : file.substr(slash + 1);
    const size_t dot = b.rfind('.');
    return dot == std::string::npos ? b : b.substr(0, dot);
}

// Position of `what` in `text` without regard to case, npos when absent.
size_t find_nocase(const std::string& text, const std::string& what) {
    // Lower-casing works byte by byte and keeps the length, so the position found also holds in
    // the original text. The cast to unsigned char matters because tolower is undefined for
    // negative values, which the bytes of UTF-8 text can be.
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(text).find(lower(what));
}

// The group of a window grid's image in the site map (as odxgridimg1.vx names it).
std::string window_group(h_ap ap, const std::string& grid) {
    char group[256] = "";
    sGenGroupName_MVIEW(ap, "AGG", "WINDOW", bare_name(grid).c_str(), group, sizeof group);
    return group;
}

int32_t decimals(double v) { return sGetDecimalsODX(v, 3); }

}  // namespace

// --- Initialisation ------------------------------------------------------------------------------

BOOL COrdilexwindow::OnInitDialog() {
    STACK_FRAME("OnInitDialog", kModule);
    CInteractiveScope scope(m_bInteractive);
    CDialog::OnInitDialog();
    BindClick(IDC_ODX_REFIT, [this] { OnBtnrefit(); });
    BindClick(IDC_ODX_ADD, [this] { SetAddReviewMode(true); });
    BindClick(IDC_ODX_REVIEW, [this] { SetAddReviewMode(false); });
    BindClick(IDC_ODX_GOTO, [this] { OnBtnto(); });
    BindClick(IDC_ODX_HELP, [this] { OnBtnhlp(); });
    BindClick(IDC_ODX_REFRESHMAP, [this] { OnBnClickedRefreshmap(); });
    BindDeltaPos(IDC_ODX_SPINY, [this](int, int delta) { return OnDeltaposSpinY(delta); });
    BindDeltaPos(IDC_ODX_SPINX, [this](int, int delta) { return OnDeltaposSpinX(delta); });
    // The dialog manager gets TRUE whatever the outcome; whoever made the window learns from
    // Initialised() and ErrorFlag() whether the steps ran through.
    m_bInitialised = InitDialogSteps();
    return TRUE;
}

// The steps of the window's initialisation; false stops them (the error flag tells a failure
// from the line-break dialog's Cancel).
bool COrdilexwindow::InitDialogSteps() {
    Del_SYS("_tempini.ini");
    // Buffers: the named sensor channels (an EM63 array as one channel of its width).
    int32_t named = 0;
    // A sensor channel without a name takes no buffer column. Three named channels reserve three
    // columns of width 1; the std::max below keeps one column when none is named.
    for (int32_t i = 0; i < m_lNumSensors; ++i)
        named += m_Sensors[static_cast<size_t>(i)].empty() ? 0 : 1;
    int32_t width = 1;
    if (m_lSensorType == ODX_SENSOR_EM63) {
        // 27 is the width assumed when the channel is not found in the database; otherwise the
        // channel's own array width replaces it. The whole array counts as one named channel, so
        // the buffer is one column of that width.
        width = 27;
        const DB_SYMB c = hFindSymb_DB(m_hDB, ODXUTF8FromWide(m_Sensors[0]).c_str(), DB_SYMB_CHAN);
        if (c != NULLSYMB) sGetInfoSymb_DB(m_hDB, c, DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
        named = std::min(named, 1);
    }
    const bool coil = m_szCoilChan[0] != '\0';
    if (sODXReserveTargetBlock(m_hAP, &m_Window, kBlockCapacity, std::max(named, 1), width, coil)) {
        m_sErrorFlag = 1;
        return false;
    }
    // The defaults are set before the question, so they stand when the window may not ask the user
    // or no line-break dialog is installed.
    m_sNGaps = ODX_DEFAULT_NGAPS;
    m_dDevAngle = ODX_DEFAULT_DEVANGLE;
    // The second set of buffers, for samples split into lines, is reserved only in chronological
    // mode.
    if (m_lChronological) {
        if (sODXReserveTargetBlock(m_hAP, &m_Profile, kProfileCapacity, std::max(named, 1), width,
                                   coil)) {
            m_sErrorFlag = 1;
            return false;
        }
        int16_t flag = 0;
        ODX_LINE_BREAK_DIALOG ask = pODXLineBreakDialogODX();
        if (m_bInteractive && ask && ask(&m_sNGaps, &m_dDevAngle, &flag) != ODX_LINE_BREAK_OK)
            return false;
        // Stored for the instance whether the values were confirmed in the dialog or are the
        // defaults.
        SetInstanceKey("NGAPS", int32_t{m_sNGaps});
        SetInstanceKey("DEVANGLE", m_dDevAngle);
    }
    CString title = CString(Template().title) + L"      Group:" + CString::FromUtf8(m_szGroup) +
                    L"      map:" + CString::FromUtf8(m_szMap);
    SetWindowText(title);
    if (auto* types = GetControl<CComboBox>(IDC_ODX_SENSORTYPE)) {
        types->ResetContent();
        for (const wchar_t* t : {L"Mag", L"EM61", L"EM61-MarkII"}) types->AddString(t);
        // The last decimal digit of the sensor type picks the entry, so types 1 and 11 both select
        // "EM61".
        types->SetCurSel(m_lSensorType % 10);
    }
    SetGlobal(m_szLinkName, sizeof m_szLinkName, m_lSensorType);
    SetDlgItemText(IDC_ODX_SITEDB, CString::FromUtf8(m_szSiteDB));
    if (auto* e = GetControl<CEdit>(IDC_ODX_SITEDB)) e->ScrollToEnd();
    char units[64] = "";
    sGetString_INI(m_hINI, ODX_GROUP, "UNITS", units, sizeof units);
    if (units[0]) {
        char current[64] = "";
        const DB_SYMB x = hGetXYZChan_DB(m_hDB, 0);
        if (x != NULLSYMB) sGetInfoSymb_DB(m_hDB, x, DB_INFO_UNITS, -64, current);
        // The units are compared first, so the site database is written only when its X channel
        // carries other units than the settings ask for.
        if (!bODXSameText(current, units)) sODXSetUnitsVDB(m_hDB, units);
    }
    SetAddReviewMode(true);
    BuildTicks();
    // A negative column or row means there is no position to return to. The walk then starts at
    // the lower left: rows count from the top, so the bottom row is YTICS-1, for example row 9 of
    // 10.
    if (m_lColumn < 0 || m_lRow < 0) {
        m_lColumn = 0;
        m_lRow = m_lYTics - 1;
    }
    // The colour bar is optional: without it m_pColorImage stays null and the frame reset and
    // painting skip it. It is made before the first ResetWindowFrame, which renders it and which
    // also puts a window grid's image into the site map that is copied here.
    if (sCreateColorBar_MAP() != 0 || m_dColorBar[3] == 1e32) {
        MessageBox(L"Unable to display colour bar.  Colour bar skipped.");
    } else {
        InitXPDImage();
    }
    sClearFitStruct(&m_SavedRecord);
    // ResetWindowFrame has already set the error flag and shown the errors when it fails, so the
    // steps just stop.
    if (ResetWindowFrame() != 0) return false;
    // Placement: beside the host's main window the first time, where it was left afterwards.
    CRect r;
    GetWindowRect(&r);
    // A dummy bottom edge means no rectangle was saved. The window's lower right corner then goes
    // to the stored corner: with a right edge of 1000 and a width of 400 the left edge is 600. In
    // both cases the size stays that of the template; a saved rectangle gives only the upper left
    // corner.
    if (m_lRect[3] == GS_S4DM) {
        int32_t right = GS_S4DM, bottom = GS_S4DM;
        sGetLong_INI(m_hINI, ODX_GROUP, instance_key("PGUIRIGHT", m_sInstance).c_str(), &right);
        sGetLong_INI(m_hINI, ODX_GROUP, instance_key("PGUIBOTTOM", m_sInstance).c_str(), &bottom);
        if (right != GS_S4DM && bottom != GS_S4DM)
            MoveWindow(right - r.Width(), bottom - r.Height(), r.Width(), r.Height());
    } else {
        MoveWindow(m_lRect[0], m_lRect[1], r.Width(), r.Height());
    }
    StoreRect(false);
    // PlaceLabels shifts the labels from where they stand, so it belongs to the initialisation; a
    // second call would shift them again by the same margin.
    PlaceLabels();
    h_lsrv server = hGetGlobal_LSRV(m_hAP);
    if (m_szLinkName[0]) {
        m_hLobj = hCreat_LOBJ(server, "ORDILEX", m_szLinkName);
        if (!m_hLobj) {
            m_sErrorFlag = 1;
            return false;
        }
    }
    // The cursor of linked views (vexo view of the same site) shows in the window.
    m_hCursorLink = hCreat_LINK(server, "MAPLINK", "GLOBAL");
    // The window itself is passed as the target, because LinkedCursor is static and has no other
    // way to reach it.
    SetNotify_LINK(m_hCursorLink, this, LINK_NOTIFY_ON, &COrdilexwindow::LinkedCursor);
    return true;
}

// The labels of the inner window: the X labels under its edges, the places of the Y labels.
void COrdilexwindow::PlaceLabels() {
    const CRect map = GetItemRect(IDC_ODX_MAP);
    // The map shows the inner window plus the anomaly margin on both sides. With a margin of 10, a
    // window of 80 and a map 500 pixels wide, the span is 100 and the labels move in by 50 pixels,
    // to the ticks that PaintTicks draws.
    const double span = 2 * m_dAnomalyWindow + m_dWindowSize;
    const int mx = static_cast<int>(std::trunc(map.Width() * m_dAnomalyWindow / span));
    const int my = static_cast<int>(std::trunc(map.Height() * m_dAnomalyWindow / span));
    auto move = [&](int id, int dx, int dy) {
        CRect r = GetItemRect(id);
        r.OffsetRect(dx, dy);
        if (CWnd* w = GetDlgItem(id)) w->MoveWindow(r);
    };
    move(IDC_ODX_XLABEL0, mx, 0);
    move(IDC_ODX_XLABEL1, -mx, 0);
    move(IDC_ODX_YLABEL0, 0, -my);
    move(IDC_ODX_YLABEL1, 0, my);
    // The Y label controls serve only as places: PaintYLabels draws the rotated text itself at
    // their rectangles, so the controls stay hidden.
    for (int id : {IDC_ODX_YLABEL0, IDC_ODX_YLABEL1})
        if (CWnd* w = GetDlgItem(id)) w->ShowWindow(SW_HIDE);
}

// --- The grid of analysis windows and the frame ------------------------------------------------

void COrdilexwindow::BuildTicks() {
    // The outer ticks are the data extent itself; those between are cut to multiples of the window
    // size. With size 100, data from X 1030 and five columns, tick 0 is 1030 and tick 1 is
    // trunc(1130 / 100) * 100 = 1100. Y runs the other way, from the largest value at row 0 down
    // to the smallest at the last row.
    const double s = m_dWindowSize;
    // A negative count would become a huge size when cast, so it is held at 0; ResetWindowFrame
    // falls back to the data minimum when a tick list is empty.
    m_XTicks.assign(static_cast<size_t>(std::max(m_lXTics, 0)), 0.0);
    m_YTicks.assign(static_cast<size_t>(std::max(m_lYTics, 0)), 0.0);
    for (int32_t i = 0; i < m_lXTics; ++i)
        m_XTicks[static_cast<size_t>(i)] = i == 0 ? m_dDataMinX
                                           : i == m_lXTics - 1
                                               ? m_dDataMaxX
                                               : std::trunc((i * s + m_dDataMinX) / s) * s;
    for (int32_t k = 0; k < m_lYTics; ++k)
        m_YTicks[static_cast<size_t>(k)] =
            k == 0              ? m_dDataMaxY
            : k == m_lYTics - 1 ? m_dDataMinY
                                : std::trunc(((m_lYTics - 1 - k) * s + m_dDataMinY) / s) * s;
}

std::string COrdilexwindow::BinLineName() const {
    char name[128];
    // Size 50, margin 5.5, column 3 and row 7 of 10 give "SortedLine_500_55_3_2". Digits beyond
    // the first decimal are cut off, so sizes 50.01 and 50.04 lead to the same name.
    std::snprintf(name, sizeof name, "SortedLine_%d_%d_%d_%d",
                  static_cast<int>(std::trunc(m_dWindowSize * 10)),
                  static_cast<int>(std::trunc(m_dAnomalyWindow * 10)), static_cast<int>(m_lColumn),
                  static_cast<int>(m_lYTics - 1 - m_lRow));
    return name;
}

void COrdilexwindow::SetXLabels() {
    // The labels give the edges of the inner window, without the margin: a frame from 990 to 1110
    // with margin 10 reads 1000 and 1100. Both use the larger number of decimals, so that they
    // look alike.
    const double left = m_dFrame[0] + m_dAnomalyWindow, right = m_dFrame[1] - m_dAnomalyWindow;
    const int32_t d = std::max(decimals(left), decimals(right));
    SetDlgItemText(IDC_ODX_XLABEL0, ConvDble2CStr(left, d).c_str());
    SetDlgItemText(IDC_ODX_XLABEL1, ConvDble2CStr(right, d).c_str());
}

// The window grid's parameters for odxgridwind.vx, plain and for the instance.
bool COrdilexwindow::WriteGridWindKeys(const std::string& grd, const std::string& grd_inst) {
    static const char* const kEdges[4] = {"XMIN", "XMAX", "YMIN", "YMAX"};
    // The first pass writes the plain keys ("XMIN"), the second those of the instance ("XMIN1" for
    // instance 1). A pass writes its full set before its combined status is tested, so a failure
    // in the first pass leaves the instance's keys unwritten.
    for (int pass = 0; pass < 2; ++pass) {
        const std::string suffix = pass ? std::to_string(m_sInstance) : "";
        auto name = [&](const char* k) { return std::string(k) + suffix; };
        int16_t bad = sSetString_INI(m_hINI, "GRIDWIND", name("GRD").c_str(),
                                     (pass ? grd_inst : grd).c_str());
        bad |= sSetString_INI(m_hINI, "GRIDWIND", name("COORD").c_str(), "GROUND");
        for (int k = 0; k < 4; ++k)
            bad |= sSetDouble_INI(m_hINI, "GRIDWIND", name(kEdges[k]).c_str(), m_dFrame[k]);
        // Empty values are written on purpose, to replace whatever an earlier use of the group
        // left under these keys.
        for (const char* k : {"ZMIN", "ZMAX", "CSIZE"})
            bad |= sSetString_INI(m_hINI, "GRIDWIND", name(k).c_str(), "");
        bad |= sSetString_INI(m_hINI, "GRIDWIND", name("CLIP").c_str(), "DUMMIED");
        bad |= sSetString_INI(m_hINI, "GRIDWIND", name("DEC").c_str(), "1");
        if (bad) return false;
    }
    return true;
}

// The window grid: named after the site grid and the window, made by odxgridwind.vx and imaged
// into the site map by odxgridimg1.vx, the previous window's image taken out. False when a script
// is missing or fails (the error flag is then set).
bool COrdilexwindow::RunWindowGrid(const std::string& grd_inst) {
    // What follows ".grd" is dropped along with it. For "site.grd", column 3 and row 7 the window
    // grid is "site_003_007.grd".
    const size_t cut = find_nocase(grd_inst, ".grd");
    if (cut == std::string::npos) return true;  // no site grid: no window grid
    char name[1040];
    std::snprintf(name, sizeof name, "%s_%03d_%03d.grd", grd_inst.substr(0, cut).c_str(),
                  static_cast<int>(m_lColumn), static_cast<int>(m_lRow));
    char old[1040] = "";
    // The previous window's grid has to be read before NEW is overwritten below, since its image
    // must be taken out of the map. The "_w.grd" name stands in when no previous one is recorded.
    if (sGetString_INI(m_hINI, "GRIDWIND", "NEW", old, sizeof old) != 0 || !old[0])
        std::snprintf(old, sizeof old, "%s_w.grd", grd_inst.substr(0, cut).c_str());
    // NEW is the shared record of the current window grid: the next call reads it as the previous
    // grid, and RefreshColourBar uses it to find the grid whose colours to show. The comma
    // expression sets the error flag and returns false.
    if (sSetString_INI(m_hINI, "GRIDWIND", "NEW", name) != 0) return m_sErrorFlag = 1, false;
    // An older grid of the same window is deleted first, so that a stale file is not mistaken for
    // this run's result when RefreshColourBar tests whether the grid exists.
    Del_SYS(name);
    if (RunHostScript("odxgridwind.vx", "odxgridwind VX", 21026) != 0)
        return m_sErrorFlag = 1, false;
    char zone[1040] = "";
    sGetString_INI(m_hINI, ODX_GROUP, instance_key("ZON", m_sInstance).c_str(), zone, sizeof zone);
    const std::pair<const char*, const char*> keys[] = {
        {"GRIDREMOVE", std::strcmp(old, name) ? old : ""},
        {"GRID", name},
        {"ZONE", "0"},
        {"COLOR", zone},
        {"BRIGHT", "0.0"},
        {"CONTOUR", ""},
        {"REG", "0"},
        {"NEW", "0"}};
    for (const auto& [k, v] : keys) sSetString_INI(m_hINI, "GRIDIMG1", k, v);
    const int16_t run = RunHostScript("odxgridimg1.vx", "odxgridimg1 VX", 21026);
    // Cleared before the script's result is looked at, so that after a failure too no later run of
    // the script finds a removal request left over.
    sSetString_INI(m_hINI, "GRIDIMG1", "GRIDREMOVE", "");
    if (run != 0) return m_sErrorFlag = 1, false;
    return true;
}

// Moves the display to the window at m_lColumn and m_lRow, which the caller sets first. It derives
// the frame in ground and base units, has the window grid made, renders the map and colour bar and
// stores the position. Returns the error flag, after showing the errors if it is set.
int16_t COrdilexwindow::ResetWindowFrame() {
    STACK_FRAME("ResetWindowFrame", kModule);
    // The flag is cleared so that an earlier failure does not block this attempt; the steps below
    // and OnPaint both test it.
    m_sErrorFlag = 0;
    m_LastClick = CPoint(GS_S4DM, GS_S4DM);
    const double s = m_dWindowSize, a = m_dAnomalyWindow;
    const double tx = m_XTicks.empty() ? m_dDataMinX : m_XTicks[static_cast<size_t>(m_lColumn)];
    // The tick of the row is the lower edge of the window, which extends upwards from it. That is
    // why the bottom row can be shown and row 0, at the top of the data, cannot.
    const double ty = m_YTicks.empty() ? m_dDataMinY : m_YTicks[static_cast<size_t>(m_lRow)];
    // The tick is cut to a multiple of the window size again because the outer ticks are raw data
    // limits. With size 100, margin 10 and the first tick at 1030, the frame starts at 1000 - 10 =
    // 990 and ends at 990 + 100 + 20 = 1110.
    m_dFrame[0] = std::trunc(tx / s) * s - a;
    m_dFrame[1] = m_dFrame[0] + s + 2 * a;
    m_dFrame[2] = std::trunc(ty / s) * s - a;
    m_dFrame[3] = m_dFrame[2] + s + 2 * a;
    for (int k = 0; k < 4; ++k) {
        const bool x = k < 2;
        const double b0 = x ? m_dBaseMinX : m_dBaseMinY, b1 = x ? m_dBaseMaxX : m_dBaseMaxY;
        const double d0 = x ? m_dDataMinX : m_dDataMinY, d1 = x ? m_dDataMaxX : m_dDataMaxY;
        // Linear mapping per axis, which needs a data extent that is not zero. With data 1000 to
        // 3000 on base 20 to 220, the ground position 1500 becomes 20 + 500 * 200 / 2000 = 70.
        m_dBaseFrame[k] = b0 + (m_dFrame[k] - d0) * (b1 - b0) / (d1 - d0);
    }
    SetXLabels();
    char grd[1040] = "", grd_inst[1040] = "";
    sGetString_INI(m_hINI, ODX_GROUP, "GRD", grd, sizeof grd);
    sGetString_INI(m_hINI, ODX_GROUP, instance_key("GRD", m_sInstance).c_str(), grd_inst,
                   sizeof grd_inst);
    // The window grid is made and imaged first, so that the window shows it.
    if (!WriteGridWindKeys(grd, grd_inst)) m_sErrorFlag = 1;
    // The order matters: the script changes the map file, so the map is opened again before it is
    // rendered. RunWindowGrid and ReopenSiteMap set the error flag themselves when they return
    // false, and after the latter m_pSiteImage is not null.
    if (!m_sErrorFlag && RunWindowGrid(grd_inst) && ReopenSiteMap()) {
        const CRect map = GetItemRect(IDC_ODX_MAP);
        // This only marks the area; the paint message comes later, when the new bitmap is in
        // place. The background is not erased, since the bitmap covers the area and erasing would
        // make it flicker.
        InvalidateRect(&map, FALSE);
        if (sRenderMapImage_ODX(*m_pSiteImage, m_dBaseFrame, map) != 0) m_sErrorFlag = 1;
        if (!m_sErrorFlag && m_pColorImage) {
            RefreshColourBar();
            const CRect bar = GetItemRect(IDC_ODX_COLORBAR);
            double area[4];
            ColourBarArea(bar, area);
            InvalidateRect(&bar, FALSE);
            if (sRenderMapImage_ODX(*m_pColorImage, area, bar) != 0) m_sErrorFlag = 1;
        }
    }
    // The position is stored only after the window was shown without error, so a window that
    // failed is not the one returned to.
    if (!m_sErrorFlag) {
        SetInstanceKey("CURXTIC", m_lColumn);
        SetInstanceKey("CURYTIC", m_lRow);
        if (sSetLong_INI(m_hINI, ODX_GROUP, "CURXTIC", m_lColumn) != 0 ||
            sSetLong_INI(m_hINI, ODX_GROUP, "CURYTIC", m_lRow) != 0)
            m_sErrorFlag = 1;
    }
    if (m_sErrorFlag) ShowErrors();
    return m_sErrorFlag;
}

// --- Rendering -----------------------------------------------------------------------------------

// The site map again after the host scripts changed its file.
bool COrdilexwindow::ReopenSiteMap() {
    if (!m_pSiteImage) m_pSiteImage = std::make_unique<ODX_XPDIMAGE>();
    // The old handle is closed before the file is opened again. The bitmap is left alone, so the
    // last picture stays until the next rendering replaces it.
    Destr_MAP(m_pSiteImage->map);
    m_pSiteImage->ap = m_hAP;
    m_pSiteImage->map = hCreat_MAP(m_hAP, m_szMapName, MAP_READ);
    if (!m_pSiteImage->map) m_sErrorFlag = 1;
    return m_pSiteImage->map != nullptr;
}

// Renders `area` (x0, x1, y0, y1 in base units) into a fresh 24-bit bitmap of the target's size.
// The image takes the bitmap over only when rendering succeeds; after a failure it still holds its
// previous picture.
int16_t COrdilexwindow::sRenderMapImage_ODX(ODX_XPDIMAGE& image, const double* area, CRect target) {
    CDC dc;
    if (!dc.CreateCompatibleDC(nullptr)) {
        ODXRegistErr(m_hAP, 30200, "sRenderMapImage_ODX");
        return 1;
    }
    target.NormalizeRect();
    const int w = target.Width(), h = target.Height();
    CBitmap bitmap;
    if (w < 1 || h < 1 || !bitmap.CreateDIBSection(w, h, 24)) {
        ODXRegistErr(m_hAP, 30201, "sRenderMapImage_ODX");
        return 1;
    }
    CBitmap* old = dc.SelectObject(&bitmap);
    // White goes in first, for the parts of the area where the map draws nothing. The bitmap is
    // then taken out of the device context, as the map engine writes straight into its bits.
    dc.FillSolidRect(CRect(0, 0, w, h), RGB(255, 255, 255));
    dc.SelectObject(old);
    const int16_t status =
        sRenderBits_MAP(image.map, bitmap.GetBits(), w, h, bitmap.GetStride(), area, 0, 0, w, h);
    if (status == 0) image.bitmap = bitmap;
    dc.DeleteDC();
    return status;
}

// Images and maps that exist already are kept, so a repeated call opens just what is not open. If
// the colour map cannot be opened its image is dropped, and the null pointer tells the other
// methods to go without a colour bar.
void COrdilexwindow::InitXPDImage() {
    if (!m_pSiteImage) m_pSiteImage = std::make_unique<ODX_XPDIMAGE>();
    m_pSiteImage->ap = m_hAP;
    if (!m_pSiteImage->map) m_pSiteImage->map = hCreat_MAP(m_hAP, m_szMapName, MAP_READ);
    m_dScale[0] = m_dBaseMaxX - m_dBaseMinX;
    m_dScale[1] = m_dBaseMaxY - m_dBaseMinY;
    m_dScale[2] = m_dDataMaxX - m_dDataMinX;
    m_dScale[3] = m_dDataMaxY - m_dDataMinY;
    if (!m_pColorImage) m_pColorImage = std::make_unique<ODX_XPDIMAGE>();
    m_pColorImage->ap = m_hAP;
    if (!m_pColorImage->map) m_pColorImage->map = hCreat_MAP(m_hAP, m_szColorMapName, MAP_READ);
    if (!m_pColorImage->map) m_pColorImage.reset();
}

// --- The colour bar ------------------------------------------------------------------------------

// The colour bar of group `group` of `data` (the image's colour table at brightness 0) drawn as
// the group "Colour_Bar" of the view "*base" of the map `colour`, every other group of "*base"
// deleted; its extent goes to m_dColorBar. 0, or 1 when the group shows no grid.
int16_t COrdilexwindow::DrawColourBar(h_mview data, const std::string& group, h_map colour) {
    // The colours come from the first layer of the group; a missing group or one without layers
    // ends here with 1. The group object is released before the colour table is used, and the
    // table is destroyed at the end of this method.
    const int32_t index = lFindGroup_MVIEW(data, group.c_str());
    h_agg agg = index >= 0 ? hMakeAGG_MVIEW(data, index) : nullptr;
    h_itr itr = agg && lNumLayers_AGG(agg) > 0 ? hGetITR_LAY(hGetLayer_AGG(agg, 0)) : nullptr;
    Destr_AGG(agg);
    if (!itr) return 1;
    SetBright_ITR(itr, 0.0);
    h_mview base = hCreat_MVIEW(colour, "*base", MVIEW_WRITE_OLD);
    int16_t bad = base ? 0 : 1;
    if (base) {
        bad |= sGroupStream_MVIEW(base, kColourBarGroup, MVIEW_GROUP_NEW);
        bad |= sSetTextSize_MVIEW(base, 2.0);
        bad |= sColorBar_MVU(base, itr, nullptr, 1, 1.0, 4.0, 4.0, 15.0, 0.0, 0);
        // Counting down keeps the indexes still to be visited valid while groups are deleted.
        for (int32_t g = lNumGroups_MVIEW(base) - 1; g >= 0; --g) {
            char name[256] = "";
            sGetGroupName_MVIEW(base, g, name, sizeof name);
            if (!bODXSameText(name, kColourBarGroup)) sDeleteGroup_MVIEW(base, name);
        }
        double e[4];
        // The extent can be measured only once the bar is drawn; ColourBarArea later builds the
        // area to render from it.
        sGetGroupExtent_MVIEW(base, kColourBarGroup, &e[0], &e[1], &e[2], &e[3]);
        std::copy(e, e + 4, m_dColorBar);
        Destr_MVIEW(base);
    }
    Destr_ITR(itr);
    return bad;
}

// Makes the map that holds just the colour bar: a copy of the site map, with the bar drawn from
// the image's colours and the data groups then removed. Returns nonzero on failure, with an
// unfinished copy deleted again.
int16_t COrdilexwindow::sCreateColorBar_MAP() {
    STACK_FRAME("sCreateColorBar_MAP", kModule);
    const std::string site = m_szMapName;
    if (!sFileExist_SYS(site.c_str()))
        MessageBox(L"Error! The site map name does not match the selected channel.");
    std::string base = bare_name(site);
    // The image's group is named after the map without its "_tmp" ending: "site_tmp.map" leads to
    // the base name "site".
    if (const size_t t = find_nocase(base, "_tmp"); t != std::string::npos) base.resize(t);
    char group[256] = "";
    sGenGroupName_MVIEW(m_hAP, "AGG", "", base.c_str(), group, sizeof group);
    // The copy is named with "_col" for "_tmp"; a name without "_tmp" gets "_col" before its
    // extension, so that the copy never replaces the site map itself.
    std::string colour = site;
    // "site_tmp.map" becomes "site_col.map", and so does "site.map". A dot in front of the last
    // slash belongs to a folder, so "v1.2/site" gets "_col" at its very end.
    if (const size_t t = find_nocase(colour, "_tmp"); t != std::string::npos) {
        colour.replace(t, 4, "_col");
    } else {
        const size_t dot = colour.rfind('.'), slash = colour.find_last_of("/\\");
        const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                              ? colour.size()
                              : dot;
        colour.insert(at, "_col");
    }
    ODXCopyText(m_szColorMapName, sizeof m_szColorMapName, colour.c_str());
    Del_SYS(colour.c_str());
    if (sCopyFile_SYS(site.c_str(), colour.c_str()) != 0) return 1;
    h_map map = hCreat_MAP(m_hAP, colour.c_str(), MAP_WRITE_OLD);
    h_mview data = map ? hCreat_MVIEW(map, "*data", MVIEW_WRITE_OLD) : nullptr;
    // The bar is drawn first because its colours are read from an image among the data groups;
    // only then can the loop below delete them.
    int16_t bad = !data || lNumGroups_MVIEW(data) < 1 ? 1 : DrawColourBar(data, group, map);
    if (data) {
        for (int32_t g = lNumGroups_MVIEW(data) - 1; g >= 0 && !bad; --g) {
            char name[256] = "";
            sGetGroupName_MVIEW(data, g, name, sizeof name);
            bad |= sDeleteGroup_MVIEW(data, name);
        }
        Destr_MVIEW(data);
    }
    Destr_MAP(map);
    if (bad) Del_SYS(colour.c_str());
    return bad;
}

// The colour bar of the window shown: that of the window grid's image when it has one, else of
// the site grid's.
void COrdilexwindow::RefreshColourBar() {
    char grid[1040] = "";
    sGetString_INI(m_hINI, "GRIDWIND", "NEW", grid, sizeof grid);
    const bool window = grid[0] && sFileExist_SYS(grid);
    // A window grid's bar is redrawn for each window because its colours may differ from the last
    // one's. The site grid's bar needs drawing again only when a window grid's bar has taken its
    // place.
    if (!window && !m_bWindowBar) return;  // the bar of the site grid is shown already
    std::string group;
    if (window) {
        group = window_group(m_hAP, grid);
    } else {
        std::string base = bare_name(m_szMapName);
        if (const size_t t = find_nocase(base, "_tmp"); t != std::string::npos) base.resize(t);
        char g[256] = "";
        sGenGroupName_MVIEW(m_hAP, "AGG", "", base.c_str(), g, sizeof g);
        group = g;
    }
    h_mview data = hCreat_MVIEW(m_pSiteImage->map, "*data", MVIEW_READ);
    // The read handle is closed before the same file is opened for writing, and opened anew
    // afterwards so that rendering sees the new bar.
    Destr_MAP(m_pColorImage->map);
    h_map colour = hCreat_MAP(m_hAP, m_szColorMapName, MAP_WRITE_OLD);
    // The flag changes only when the bar was really drawn; after a failure it still describes the
    // bar that was last drawn.
    if (data && colour && DrawColourBar(data, group, colour) == 0) m_bWindowBar = window;
    Destr_MVIEW(data);
    Destr_MAP(colour);
    m_pColorImage->map = hCreat_MAP(m_hAP, m_szColorMapName, MAP_READ);
    if (!m_pColorImage->map) m_sErrorFlag = 1;
}

// The base area of the colour bar drawn into `frame`: its extent with room for the labels at its
// ends, widened to the frame's shape so that the bar keeps its proportions (x0, x1, y0, y1).
void COrdilexwindow::ColourBarArea(const CRect& frame, double* area) const {
    const double pad = 2.5;  // base units: the labels' text size and a little more
    // m_dColorBar is ordered x0, y0, x1, y1, unlike the result. For a bar of 50 by 100 the padded
    // area is 55 by 105. In a frame of 60 by 100 pixels the wanted ratio is 0.6, so the width
    // grows by (63 - 55) / 2 = 4 on each side, to 63.
    double x0 = m_dColorBar[0] - pad, x1 = m_dColorBar[2] + pad;
    double y0 = m_dColorBar[1] - pad, y1 = m_dColorBar[3] + pad;
    const double want = frame.Height() > 0 ? double(frame.Width()) / frame.Height() : 1;
    if ((x1 - x0) / (y1 - y0) < want) {
        const double grow = (want * (y1 - y0) - (x1 - x0)) / 2;
        x0 -= grow;
        x1 += grow;
    } else {
        const double grow = ((x1 - x0) / want - (y1 - y0)) / 2;
        y0 -= grow;
        y1 += grow;
    }
    area[0] = x0;
    area[1] = x1;
    area[2] = y0;
    area[3] = y1;
}

// --- Painting ------------------------------------------------------------------------------------

CPoint COrdilexwindow::MapPixel(double x, double y) const {
    // Y is measured from the top of the frame because pixels run down. With a frame from 990 to
    // 1110 on a map 600 pixels wide starting at pixel 10, X 1050 lands at pixel 310. Nothing is
    // clipped here, so callers test the range themselves.
    const CRect r = GetItemRect(IDC_ODX_MAP);
    const double w = m_dFrame[1] - m_dFrame[0], h = m_dFrame[3] - m_dFrame[2];
    return CPoint(r.left + static_cast<int>(std::trunc((x - m_dFrame[0]) / w * r.Width())),
                  r.top + static_cast<int>(std::trunc((m_dFrame[3] - y) / h * r.Height())));
}

void COrdilexwindow::PaintImage(CDC& dc, ODX_XPDIMAGE& image, int frame) {
    // Nothing has been rendered yet, which is no error.
    if (image.bitmap.IsNull()) return;
    CRect r = GetItemRect(frame);
    CDC memory;
    if (!memory.CreateCompatibleDC(&dc)) {
        ODXRegistErr(m_hAP, 27304, "OnPaint");
        m_sErrorFlag = 1;
        return;
    }
    CBitmap* old = memory.SelectObject(&image.bitmap);
    if (!old && image.bitmap.IsNull()) {
        MessageBox(L"Unable to attach XPD bitmap to Graphical device interface.");
        m_sErrorFlag = 1;
        return;
    }
    // Copied one to one without scaling, because the bitmap was rendered at the size of this
    // control.
    dc.BitBlt(r.left, r.top, r.Width(), r.Height(), &memory, 0, 0, SRCCOPY);
    // The bitmap must leave the memory context before it can be selected into another one at the
    // next painting. The edge is then drawn two pixels outside the picture, so it covers none of
    // it.
    memory.SelectObject(old);
    r.InflateRect(2, 2);
    dc.DrawEdge(&r, EDGE_BUMP, BF_RECT);
}

void COrdilexwindow::PaintMarkers(CDC& dc, const CRect& map) {
    for (const ODX_TARGETMARKER& m : m_Markers) {
        // Markers of other windows stay in the list and are skipped here. Testing in ground units
        // first also keeps far-off positions from being converted to pixel numbers too large for
        // an int.
        if (m.x < m_dFrame[0] || m.x > m_dFrame[1] || m.y < m_dFrame[2] || m.y > m_dFrame[3])
            continue;
        const CPoint p = MapPixel(m.x, m.y);
        if (p.x < map.left || p.x > map.right || p.y < map.top || p.y > map.bottom) continue;
        dc.MoveTo(p.x - 8, p.y - 8);
        dc.LineTo(p.x + 8, p.y + 8);
        dc.MoveTo(p.x - 8, p.y + 8);
        dc.LineTo(p.x + 8, p.y - 8);
        const CString label = CString::FromUtf8(m.label);
        // The label's box allows 20 pixels per character: a label of three characters gets 60
        // pixels, starting 10 to the right of the pick.
        CRect box(p.x + 10, p.y - 10, p.x + 10 + 20 * label.GetLength(), p.y + 10);
        dc.DrawText(label, label.GetLength(), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
}

void COrdilexwindow::PaintYLabels(CDC& dc) {
    const double a = m_dAnomalyWindow;
    int32_t d = 0;
    // The decimals are taken over the X edges as well as the Y edges, so that the Y labels are as
    // precise as the finest of the four.
    for (double v : {m_dFrame[1] - a, m_dFrame[0] + a, m_dFrame[2] + a, m_dFrame[3] - a})
        d = std::max(d, decimals(v));
    CFont font;
    // The escapement is in tenths of a degree, so 2700 turns the text by 270 degrees and it reads
    // downwards.
    font.CreateFont(11, 2700, 400, FALSE, L"Comic Sans MS");
    CFont* old = dc.SelectObject(&font);
    const COLORREF colour = dc.SetTextColor(RGB(0, 0, 0));
    const std::pair<int, double> labels[2] = {{IDC_ODX_YLABEL0, m_dFrame[2] + a},
                                              {IDC_ODX_YLABEL1, m_dFrame[3] - a}};
    for (const auto& [id, value] : labels) {
        const std::wstring text = ConvDble2CStr(value, d);
        const CRect r = GetItemRect(id);
        const int chars = static_cast<int>(text.size());
        // The text starts above the middle of the control by about half its length, at 8 pixels
        // per character: six characters start 24 pixels higher.
        dc.TextOut(r.right - 2, (r.top + r.bottom) / 2 - (chars / 2) * 8, text.c_str());
    }
    dc.SetTextColor(colour);
    dc.SelectObject(old);
}

void COrdilexwindow::PaintTicks(CDC& dc, const CRect& map) {
    const double s = m_dWindowSize, a = m_dAnomalyWindow, span = s + 2 * a;
    const int w = map.Width(), h = map.Height();
    // The ticks mark the inner window on the lower and left edges. With margin 10, size 80 and a
    // width of 500 they stand 50 and 450 pixels from the left.
    const int x0 = map.left + static_cast<int>(std::trunc(a / span * w));
    const int x1 = map.left + static_cast<int>(std::trunc((s + a) / span * w));
    const int y0 = map.top + static_cast<int>(std::trunc(a / span * h));
    const int y1 = map.top + static_cast<int>(std::trunc((s + a) / span * h));
    for (int x : {x0, x1}) {
        dc.MoveTo(x, map.bottom);
        dc.LineTo(x, map.bottom - 8);
    }
    for (int y : {y0, y1}) {
        dc.MoveTo(map.left, y);
        dc.LineTo(map.left + 8, y);
    }
}

// The cursor of a linked view: a small circle where it points, when that lies in the frame.
void COrdilexwindow::PaintLinkedCursor(CDC& dc, const CRect& map) {
    // A dummy X means that no linked view has reported a cursor yet.
    if (m_dLinkedX == GS_R8DM || m_dLinkedX < m_dFrame[0] || m_dLinkedX > m_dFrame[1] ||
        m_dLinkedY < m_dFrame[2] || m_dLinkedY > m_dFrame[3])
        return;
    const CPoint p = MapPixel(m_dLinkedX, m_dLinkedY);
    // A position exactly on the right or lower edge of the frame maps to a pixel that PtInRect
    // counts as outside, so it is not drawn.
    if (!map.PtInRect(p)) return;
    CPen pen(PS_SOLID, 2, RGB(255, 255, 255));
    CPen* old = dc.SelectObject(&pen);
    dc.SelectStockObject(NULL_BRUSH);
    // Ellipse leaves out the right and lower bounds, hence 7 against 6, which centres the circle
    // on the point. The null brush keeps the map visible inside it.
    dc.Ellipse(p.x - 6, p.y - 6, p.x + 7, p.y + 7);
    dc.SelectObject(old);
}

void COrdilexwindow::OnPaint() {
    CInteractiveScope scope(m_bInteractive);
    // The paint context is made before any test, because it also validates the area; without it
    // Windows would keep sending paint messages.
    CPaintDC dc(this);
    const CRect map = GetItemRect(IDC_ODX_MAP);
    // The target of a fitted-results dialog cancelled last goes from the markers, once.
    if (m_pFitted && !m_bDroppedCancelled && m_pFitted->CloseCode() == ODX_FITTED_CANCELLED &&
        !m_Markers.empty()) {
        // A cancelled target is taken to be the last marker added. The flag keeps later paintings,
        // which still find the same close code, from removing further markers.
        m_Markers.pop_back();
        m_bDroppedCancelled = true;
    }
    // The map goes first, since the markers, labels, ticks and cursor are drawn over it.
    if (m_pSiteImage) PaintImage(dc, *m_pSiteImage, IDC_ODX_MAP);
    if (!m_sErrorFlag) {
        CPen a(PS_SOLID | PS_JOIN_BEVEL, 2, RGB(0x80, 0x80, 0x80));
        CPen b(PS_SOLID | PS_JOIN_BEVEL, 1, RGB(0x40, 0x40, 0x40));
        CPen* old = dc.SelectObject(&a);
        dc.SelectStockObject(BLACK_BRUSH);
        dc.SetTextColor(4);
        dc.SetBkMode(TRANSPARENT);
        PaintMarkers(dc, map);
        PaintYLabels(dc);
        dc.SelectObject(&b);
        PaintTicks(dc, map);
        PaintLinkedCursor(dc, map);
        // The original pen goes back before the two local pens are destroyed, as a pen must not be
        // deleted while it is selected.
        dc.SelectObject(old);
        if (m_pColorImage) PaintImage(dc, *m_pColorImage, IDC_ODX_COLORBAR);
    }
    // An error closes the window only once it is visible; before that the initialisation reports
    // it through the error flag.
    if (m_sErrorFlag && IsWindowVisible()) {
        ShowErrors();
        OnCancel();
    }
}
