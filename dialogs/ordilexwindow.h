// COrdilexwindow ("Physics Based Analysis Module", dialog 2000): the Add/Review window, in which
// the analyst walks over a site one square analysis window at a time and picks targets.
//
// The window shows one analysis window of the site map (rendered by the host's map engine into a
// bitmap), its colour bar, the X labels and the vertical Y labels of the inner window, tick marks
// at the anomaly margin and a cross with its label for every target picked. Two spin controls
// step from window to window, Go To jumps to a coordinate; in Add mode a click extracts the
// survey data around the point, fits the sensor's dipole model and appends the target to the
// target and subset databases; in Review mode a click shows the fitted target nearest to it.
// The window is modeless and lives across script calls: the entry point iLaunchAddReview_GUI_ODX
// makes it and registers it with the host's list of legacy objects ("Add/Review Targets"), whose
// destroy callback (ODXDestroyAddReview_GUI) deletes it.
//
// Frames: ground positions are the site's X and Y (database units, y north); the site map's page
// is in base units (y up), the data extent mapping linearly onto the base extent; pixels of the
// window's client area run right and down. The window grid has XTICS columns and YTICS rows of
// ticks (row 0 at the top); the windows that can be reached are columns 0 to XTICS-2 and rows 1 to
// YTICS-1.
#pragma once

#include "dialogs/odxbase.h"
#include "dialogs/ordilexwindow_results.h"
#include "host/link.h"
#include "host/map.h"
#include "host/obj.h"
#include "ordilexutil/fit_record.h"
#include "ordilexutil/odxextract.h"
#include "ordilexutil/odxparams.h"
#include "physics/coil_config.h"
#include "platform/dc/dc.h"
#include "platform/mfc/dialog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The dialog and its controls.
constexpr int IDD_ODXANALYZEWINDOW = 2000;
constexpr int IDC_ODX_SITEDB = 1002, IDC_ODX_SENSORTYPE = 1009;
constexpr int IDC_ODX_ADD = 1078, IDC_ODX_REVIEW = 1080;
constexpr int IDC_ODX_REFIT = 1074, IDC_ODX_REFRESHMAP = 3, IDC_ODX_HELP = 1081;
constexpr int IDC_ODX_MAP = 1082, IDC_ODX_COLORBAR = 1096;
constexpr int IDC_ODX_SPINY = 1089, IDC_ODX_SPINX = 1090;
constexpr int IDC_ODX_XLABEL0 = 1083, IDC_ODX_XLABEL1 = 1084;
constexpr int IDC_ODX_YLABEL0 = 1085, IDC_ODX_YLABEL1 = 1086;
constexpr int IDC_ODX_CURSORGROUP = 1088, IDC_ODX_XPOS = 1092, IDC_ODX_YPOS = 1094;
constexpr int IDC_ODX_GOTO = 1095;
constexpr int IDC_ODX_TARGETGROUP = 1107, IDC_ODX_TARGETID = 1143, IDC_ODX_DEPTH = 1145;
constexpr int IDC_ODX_COHERENCE = 1180, IDC_ODX_SOLIDANGLE = 1136, IDC_ODX_SIZE = 1142;
constexpr int IDC_ODX_COMMENTS = 1097, IDC_ODX_COMMENTS2 = 1099;
constexpr int IDC_ODX_SOLIDANGLE_LABEL = 1151, IDC_ODX_SIZE_LABEL = 1148;
constexpr int IDC_ODX_COMMENTS_LABEL = 1141, IDC_ODX_COMMENTS2_LABEL = 1103;
constexpr int IDC_ODX_CURSORTEXT = 3196;

// The dialog's layout table.
extern const DLG_TEMPLATE kODXAnalyzeWindow;

// A target marker: the pick (ground units) and its label.
struct ODX_TARGETMARKER {
    double x, y;
    char label[64];
};

// An XPD image: a map rendered into a bitmap.
struct ODX_XPDIMAGE {
    h_ap ap = nullptr;
    h_map map = nullptr;
    CBitmap bitmap;
};

class COrdilexwindow : public CDialog, public CODXBase, public CObjNotify, public IOBJ {
public:
    // The window over the site database `site` (not owned) and the site map `map` (opened for
    // reading). The application and project object are those of `vxx`. Without a map or a
    // database the error flag is set (host error 19000 registered).
    COrdilexwindow(h_vxx vxx, h_db site, const char* map, CWnd* parent, uint8_t em63Method);
    ~COrdilexwindow() override;

    // The instance's settings and the site range, before the window is shown.
    void LoadWorkspaceSettings(const STRUCT_ODXPARAMS& p, const STRUCT_ODXEXTENT& range);
    // Whether the script that launched the window lets it ask the user (message boxes).
    void SetInteractive(bool interactive) { m_bInteractive = interactive; }
    // The entry of the host's list of legacy objects that holds the window.
    void SetLegacy(h_legacy legacy) { m_hLegacy = legacy; }
    // How the window releases its analysis instance through its parameter store when it closes
    // (the release of the entry frame).
    typedef void (*RELEASE_FUNC)(h_ini ini);
    void SetReleaser(RELEASE_FUNC release) { m_pfnRelease = release; }
    int16_t ErrorFlag() const { return m_sErrorFlag; }
    // Whether the window's initialisation ran to its end (false also after the line-break
    // dialog's Cancel, which sets no error).
    bool Initialised() const { return m_bInitialised; }

    // IOBJ: what the host asks of the window.
    const char* szCreator() override { return "vexocsaux.dll:QuickMap"; }
    h_ap hGetAP() override { return m_hAP; }
    const char* szName() override { return ""; }
    void* pMainObject() override { return this; }
    int16_t sSerial(IBF*) override { return 1; }
    int32_t lAddRef() override { return CObjNotify::lAddRef(); }
    int32_t lRelease() override { return CObjNotify::lRelease(); }
    void Notify(int32_t event, const void* data) override { lNotify(event, data); }

    // The state a user sees, for the host and for tests.
    int32_t Column() const { return m_lColumn; }
    int32_t Row() const { return m_lRow; }
    // The window frame XMIN, XMAX, YMIN, YMAX (ground units).
    const double* Frame() const { return m_dFrame; }
    const std::vector<ODX_TARGETMARKER>& Markers() const { return m_Markers; }
    int32_t CurrentTarget() const { return m_lTargetIndex; }
    double CursorX() const { return m_dCurX; }
    double CursorY() const { return m_dCurY; }
    // The pixel of the map frame where ground position (x, y) is drawn, as markers are.
    CPoint MapPixel(double x, double y) const;
    // The binned line of the current analysis window: "SortedLine_" + trunc(10 WINDOWSIZE) + "_"
    // + trunc(10 ANOMALYWINDOW) + "_" + column + "_" + the row counted from the bottom.
    std::string BinLineName() const;

    // Message handlers.
    void OnBtnrefit();
    void SetAddReviewMode(bool add);
    LRESULT OnDeltaposSpinY(int delta);
    LRESULT OnDeltaposSpinX(int delta);
    void OnBtnto();
    void OnBtnhlp();
    void OnBnClickedRefreshmap();

protected:
    BOOL OnInitDialog() override;
    void OnPaint() override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnHelpInfo() override;

private:
    friend int16_t sIsTargetinFitVDBODX(h_ap, h_db, double, double, double, int32_t*);
    friend void ODXDeleteAddReviewWindow(void* object);

    // Initialisation, frame and painting (ordilexwindow_frame.cpp).
    bool InitDialogSteps();
    void BuildTicks();
    int16_t ResetWindowFrame();
    bool WriteGridWindKeys(const std::string& grd, const std::string& grd_inst);
    bool RunWindowGrid(const std::string& grd);
    int16_t sRenderMapImage_ODX(ODX_XPDIMAGE& image, const double* area, CRect target);
    int16_t sCreateColorBar_MAP();
    int16_t DrawColourBar(h_mview data, const std::string& group, h_map colour);
    void RefreshColourBar();
    void ColourBarArea(const CRect& frame, double* area) const;
    void InitXPDImage();
    bool ReopenSiteMap();
    void PlaceLabels();
    void SetXLabels();
    void PaintImage(CDC& dc, ODX_XPDIMAGE& image, int frame);
    void PaintMarkers(CDC& dc, const CRect& map);
    void PaintYLabels(CDC& dc);
    void PaintTicks(CDC& dc, const CRect& map);
    void PaintLinkedCursor(CDC& dc, const CRect& map);

    // Picking and fitting (ordilexwindow_pick.cpp).
    void Pick(UINT flags, CPoint point);
    void AddTarget();
    void ReviewTarget();
    bool PrepareDatabases();
    bool OpenTargetTables();
    bool BuildChannelUse();
    bool FindGroupLine(int32_t* index);
    int16_t NewTargetId();
    bool Extract(int16_t* status);
    void WriteUnfitted(int32_t index);
    int16_t FitTarget(int32_t* used, bool* magFailed);
    void CompactEM63();
    void Residuals(int32_t used);
    void Recentre();
    void CopyProfile();
    bool WriteSubset();
    bool WriteRecords(int32_t index, int32_t used);
    void ShowTarget();
    void CloseDatabases();
    void HoldDatabases();
    bool Broadcast(double x, double y);

    // Settings and window helpers (ordilexwindow.cpp).
    int16_t RunHostScript(const char* script, const char* missing, int32_t number);
    void SetInstanceKey(const char* key, const char* value);
    void SetInstanceKey(const char* key, int32_t value);
    void SetInstanceKey(const char* key, double value);
    void SetBothKeys(const char* key, const char* value);
    void SetBothKeys(const char* key, int32_t value);
    std::string InstanceString(const char* key) const;
    void MakeCurrentInstance();
    void StoreRect(bool plain);
    void ReleaseInstance();
    void Close(bool done);
    void ShowErrors();
    void FittedSetUp(ODX_FITTED_SETUP& s) const;
    bool OpenFittedResults(bool afterPick);
    static void LinkedCursor(void* target, void* message);

    // --- State -----------------------------------------------------------------------------
    h_db m_hDB;            // site database (not owned)
    h_mp m_hMP = nullptr;  // memory manager
    h_legacy m_hLegacy = nullptr;
    h_lobj m_hLobj = nullptr;        // link object
    h_link m_hLink = nullptr;        // notification link (after the first added target)
    h_link m_hCursorLink = nullptr;  // receives the cursor of linked views
    char m_szMapName[256] = "";
    char m_szColorMapName[256] = "";
    char m_szLinkName[64] = "";
    uint8_t m_bEM63Method;
    bool m_bInteractive = false;

    // Workspace settings (the sensor type, coil size and the saved rectangle GUILEFT, GUITOP,
    // GUIRIGHT, GUIBOTTOM are CODXBase's m_lSensorType, m_lCoilSizeIndex and m_lRect).
    int16_t m_sInstance = 1;
    char m_szSiteDB[1040] = "", m_szMap[1040] = "", m_szTargetDB[1040] = "";
    char m_szSubsetDB[1040] = "", m_szGroup[64] = "", m_szIDChan[64] = "Target_ID";
    char m_szStartIndex[64] = "", m_szXChan[64] = "", m_szYChan[64] = "", m_szAltChan[64] = "";
    char m_szAlt[64] = "";
    std::vector<std::wstring> m_Sensors;  // sensor channels, then pitch, roll, yaw
    int32_t m_lNumSensors = 0;
    double m_dAlt = 0;
    double m_dInclination = GS_R8DM, m_dDeclination = GS_R8DM, m_dTotalField = GS_R8DM;
    double m_dLatitude = GS_R8DM, m_dLongitude = GS_R8DM;
    double m_dCoilSep = GS_R8DM, m_dCoilHeight = GS_R8DM;
    int32_t m_lFitFlags = 0;
    int32_t m_lNumCoils = 1;
    char m_szCoilChan[64] = "";
    STRUCT_COILCONFIG m_Array{};
    int32_t m_lChronological = 0;
    double m_dSearchRadius = GS_R8DM;
    double m_dEM63Settings[7] = {};

    // Analysis window grid (ground and base units).
    double m_dDataMinX = 0, m_dDataMaxX = 1, m_dDataMinY = 0, m_dDataMaxY = 1;
    double m_dBaseMinX = 0, m_dBaseMaxX = 1, m_dBaseMinY = 0, m_dBaseMaxY = 1;
    double m_dWindowSize = 1, m_dAnomalyWindow = 0;
    int32_t m_lXTics = 0, m_lYTics = 0;
    int32_t m_lColumn = 0, m_lRow = 0;
    std::vector<double> m_XTicks, m_YTicks;
    double m_dFrame[4] = {0, 1, 0, 1};      // XMIN, XMAX, YMIN, YMAX
    double m_dBaseFrame[4] = {0, 1, 0, 1};  // the same in base units
    double m_dScale[4] = {1, 1, 1, 1};      // base and data extents per axis

    // Cursor.
    double m_dCurX = GS_R8DM, m_dCurY = GS_R8DM, m_dPrevX = GS_R8DM, m_dPrevY = GS_R8DM;
    CPoint m_LastClick{GS_S4DM, GS_S4DM};
    double m_dLinkedX = GS_R8DM, m_dLinkedY = GS_R8DM;  // the cursor of a linked view
    bool m_bBroadcasting = false;

    // Colour bar and images.
    double m_dColorBar[4] = {0, 0, 50, 100};  // x0, y0, x1, y1, base units
    std::unique_ptr<ODX_XPDIMAGE> m_pSiteImage, m_pColorImage;
    bool m_bWindowBar = false;  // the colour bar shows the window grid's colours

    // Markers.
    std::vector<ODX_TARGETMARKER> m_Markers;

    // Extraction and fits.
    ODX_TARGETBLOCK m_Window, m_Profile, m_Adjusted;
    ODX_NEARSAMPLE m_Nearest;
    std::vector<double> m_Residual, m_ProfileResidual;
    std::vector<double> m_Work;  // EM63 fit workspace
    std::vector<int32_t> m_IWork;
    STRUCT_FITRECORD m_Records[10];
    STRUCT_FITRECORD m_SavedRecord{};
    int16_t m_sNGaps = 5;
    double m_dDevAngle = 1.570796326795;
    int32_t m_lCount = 0;  // samples of the current pick's window

    // Databases of a pick (open only during it), and the same files held open between picks.
    h_db m_hTarget = nullptr, m_hSubset = nullptr;
    h_db m_hTargetHeld = nullptr, m_hSubsetHeld = nullptr;
    DB_SYMB m_FitTable[128];
    DB_SYMB m_SubTable[64];
    int32_t m_lSubCount = 0;
    DB_SYMB m_GroupLine = NULLSYMB;
    double m_dFactor = 1;
    std::vector<uint8_t> m_ChannelUse;  // per sensor channel its index among the named, 255 none
    int32_t m_lActive = 0;
    int32_t m_lChanMask = 0;
    int32_t m_lNewID = 0;
    char m_szNewID[64] = "";

    // Flags.
    bool m_bTargetPrepared = false, m_bSubsetPrepared = false;
    int16_t m_sFitted = 0;
    int32_t m_lTargetIndex = -1;
    bool m_bReleased = false;
    bool m_bInPick = false, m_bCloseAsked = false, m_bCloseDone = false;
    bool m_bDroppedCancelled = false;
    bool m_bDestroying = false;
    bool m_bInitialised = false;
    RELEASE_FUNC m_pfnRelease = nullptr;
    std::unique_ptr<IODXFittedResults> m_pFitted;
};

// The fitted target of the current Add/Review window's target group nearest to (x, y): its index
// in the group when its straight-line distance is below `tolerance` (units of the target
// database's X and Y), else -1. 0 on success (also when the group line is missing); 1 when the
// group line is not a group line (category 200 or 100) or its X and Y cannot be read.
int16_t sIsTargetinFitVDBODX(h_ap ap, h_db target, double x, double y, double tolerance,
                             int32_t* index);

// The Add/Review window open now (the module-wide pointer), null when there is none.
COrdilexwindow* pODXCurrentWindow();
// Deletes the window behind an object interface of the host's list (the destroy callback's work).
void ODXDeleteAddReviewWindow(void* object);
