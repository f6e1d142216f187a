// The layout of the Add/Review window (dialog 2000): the map frame with its labels and spin
// controls on the left, the colour bar and the cursor location beside it, the input information,
// the modes and the operations on the right, and below them either the cursor group (Add mode)
// or the target parameters (Review mode), which share one place.
#include "dialogs/ordilexwindow.h"

namespace {

constexpr int kMapX = 36, kMapY = 12, kMapSize = 512;  // the map frame, pixels
constexpr int kMapRight = kMapX + kMapSize, kMapBottom = kMapY + kMapSize;
constexpr int kPanelX = 584, kSideX = 708;

const DLG_ITEM kItems[] = {
    // The map, its labels (moved to the inner window when the window opens) and the steppers.
    {IDC_ODX_MAP, DLG_FRAME, L"", kMapX, kMapY, kMapSize, kMapSize, DLG_BORDER},
    {IDC_ODX_XLABEL0, DLG_STATIC, L"0", kMapX - 50, kMapBottom + 4, 100, 18, DLG_CENTER},
    {IDC_ODX_XLABEL1, DLG_STATIC, L"1", kMapRight - 50, kMapBottom + 4, 100, 18, DLG_CENTER},
    {IDC_ODX_YLABEL0, DLG_STATIC, L"0", 4, kMapBottom - 50, 28, 100, DLG_HIDDEN},
    {IDC_ODX_YLABEL1, DLG_STATIC, L"1", 4, kMapY - 50, 28, 100, DLG_HIDDEN},
    {IDC_ODX_SPINY, DLG_SPIN, L"Spin1", kMapRight + 6, kMapY + kMapSize / 2 - 24, 22, 48},
    {IDC_ODX_SPINX, DLG_SPIN, L"Spin2", kMapX + kMapSize / 2 - 24, kMapBottom + 24, 48, 22,
     DLG_HORZ},
    // Colour bar and cursor location.
    {IDC_ODX_COLORBAR, DLG_FRAME, L"", kPanelX, kMapY, 110, 230, DLG_BORDER},
    {3195, DLG_STATIC, L"Cursor location:", kPanelX, 252, 110, 18},
    {IDC_ODX_CURSORTEXT, DLG_STATIC, L"", kPanelX, 272, 286, 18},
    // Input information.
    {IDC_STATIC, DLG_GROUP, L"Input information", 700, 6, 172, 118},
    {IDC_STATIC, DLG_STATIC, L"Site database name:", kSideX, 26, 156, 18},
    {IDC_ODX_SITEDB, DLG_EDIT, L"", kSideX, 44, 156, 22, DLG_READONLY},
    {IDC_STATIC, DLG_STATIC, L"Sensor type:", kSideX, 72, 156, 18},
    {IDC_ODX_SENSORTYPE, DLG_COMBO, L"", kSideX, 90, 156, 24, DLG_DISABLED},
    // Modes.
    {IDC_ODX_ADD, DLG_RADIO, L"Add", kSideX, 132, 70, 22, DLG_GROUPSTART},
    {IDC_ODX_REVIEW, DLG_RADIO, L"Review", kSideX + 80, 132, 80, 22},
    // Operations.
    {IDC_STATIC, DLG_GROUP, L"Operations", 700, 160, 172, 124},
    {IDOK, DLG_BUTTON, L"Done", kSideX, 180, 76, 26},
    {IDCANCEL, DLG_BUTTON, L"Cancel", kSideX + 80, 180, 76, 26},
    {IDC_ODX_REFIT, DLG_BUTTON, L"ReFit", kSideX, 212, 76, 26},
    {IDC_ODX_REFRESHMAP, DLG_BUTTON, L"RefreshMap", kSideX + 80, 212, 76, 26},
    {IDC_ODX_HELP, DLG_BUTTON, L"Help", kSideX, 244, 156, 26},
    // Cursor location (Add mode).
    {IDC_ODX_CURSORGROUP, DLG_GROUP, L"Cursor location", kPanelX, 300, 288, 118},
    {1091, DLG_STATIC, L"X position:", kPanelX + 10, 324, 86, 20},
    {IDC_ODX_XPOS, DLG_EDIT, L"", kPanelX + 100, 322, 176, 22},
    {1093, DLG_STATIC, L"Y position:", kPanelX + 10, 352, 86, 20},
    {IDC_ODX_YPOS, DLG_EDIT, L"", kPanelX + 100, 350, 176, 22},
    {IDC_ODX_GOTO, DLG_BUTTON, L"Go To", kPanelX + 100, 382, 90, 26},
    // Target parameters (Review mode).
    {IDC_ODX_TARGETGROUP, DLG_GROUP, L"Target parameters", kPanelX, 300, 288, 236, DLG_HIDDEN},
    {1192, DLG_STATIC, L"Target ID:", kPanelX + 10, 324, 110, 20, DLG_HIDDEN},
    {IDC_ODX_TARGETID, DLG_EDIT, L"", kPanelX + 124, 322, 152, 22, DLG_READONLY | DLG_HIDDEN},
    {1101, DLG_STATIC, L"Depth:", kPanelX + 10, 352, 110, 20, DLG_HIDDEN},
    {IDC_ODX_DEPTH, DLG_EDIT, L"", kPanelX + 124, 350, 152, 22, DLG_READONLY | DLG_HIDDEN},
    {1183, DLG_STATIC, L"Coherence:", kPanelX + 10, 380, 110, 20, DLG_HIDDEN},
    {IDC_ODX_COHERENCE, DLG_EDIT, L"", kPanelX + 124, 378, 152, 22, DLG_READONLY | DLG_HIDDEN},
    {IDC_ODX_SOLIDANGLE_LABEL, DLG_STATIC, L"SolidAngle:", kPanelX + 10, 408, 110, 20, DLG_HIDDEN},
    {IDC_ODX_SOLIDANGLE, DLG_EDIT, L"", kPanelX + 124, 406, 152, 22, DLG_READONLY | DLG_HIDDEN},
    {IDC_ODX_SIZE_LABEL, DLG_STATIC, L"Size:", kPanelX + 10, 436, 110, 20, DLG_HIDDEN},
    {IDC_ODX_SIZE, DLG_EDIT, L"", kPanelX + 124, 434, 152, 22, DLG_READONLY | DLG_HIDDEN},
    {IDC_ODX_COMMENTS_LABEL, DLG_STATIC, L"Comments:", kPanelX + 10, 464, 110, 20, DLG_HIDDEN},
    {IDC_ODX_COMMENTS, DLG_EDIT, L"", kPanelX + 124, 462, 152, 22, DLG_READONLY | DLG_HIDDEN},
    {IDC_ODX_COMMENTS2_LABEL, DLG_STATIC, L"Add'l Comments:", kPanelX + 10, 492, 110, 20,
     DLG_HIDDEN},
    {IDC_ODX_COMMENTS2, DLG_EDIT, L"", kPanelX + 124, 490, 152, 22, DLG_READONLY | DLG_HIDDEN},
};

}  // namespace

const DLG_TEMPLATE kODXAnalyzeWindow = {IDD_ODXANALYZEWINDOW, L"Physics Based Analysis Module", 884,
                                        580, kItems};
