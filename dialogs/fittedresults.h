// CFittedResults ("Fitted Results: Single target", resource 2005): the modeless dialog in which
// the analyst reviews the fitted targets of one target group. It lists the group's selected
// targets, shows the fitted parameters of the chosen one, steps through the list, keeps the two
// comments, chooses the sensor channel shown, refits the target (after masking its data with a
// polygon, or removing a trend), resets and removes it, prioritises the group, and drives the host
// scripts that display the target's data.
//
// The Add/Review window owns it: it constructs the dialog, hands it the analysis set-up (SetUp)
// before every launch or reload, launches it once (sLaunch, with the window to show again when the
// dialog closes), and later makes it load the current target again (GetCurTarget) and shows it.
// The dialog hides itself when it closes (Done: close code 1; Cancel or a failure: 2; no target
// database: 7) and shows the window again. DestroyWindow ends it.
//
// Every handler clears the error flag first and shows the registered errors at its end. The
// dialog keeps every value between its handlers in the workspace keys of group "ORDILEX" (the
// instance-qualified key, and where the host scripts read it the plain key too): see the handlers.
#pragma once

#include "dialogs/odxbase.h"
#include "ordilexutil/fit_record.h"
#include "ordilexutil/odxextract.h"
#include "ordilexutil/odxsubdb.h"
#include "physics/coil_config.h"
#include "platform/mfc/dialog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CODXPrioritize;

// Control ids of resource 2005.
enum : int {
    ODX_FR_TARGETID = 1117,  // combo "Target ID:" with its spin
    ODX_FR_SPIN = 1115,
    ODX_FR_DISPLAYCHAN = 1119,
    ODX_FR_X = 1110,
    ODX_FR_Y = 1114,
    ODX_FR_DEPTH = 1147,
    ODX_FR_COHERENCE = 1181,
    ODX_FR_SIZE = 1150,
    ODX_FR_SOLIDANGLE = 1175,
    ODX_FR_MOMENT = 1152,
    ODX_FR_CHISQR = 1162,
    ODX_FR_MOMENT_LABEL = 1146,
    ODX_FR_COHERENCE_LABEL = 1174,
    ODX_FR_SIZE_LABEL = 1144,
    ODX_FR_CHISQR_LABEL = 1164,
    ODX_FR_SOLIDANGLE_LABEL = 1185,
    ODX_FR_COMMENTS = 1109,
    ODX_FR_COMMENTS2 = 1124,
    ODX_FR_RESIDUAL = 1215,  // "Display residual field"
    ODX_FR_MULTIPLE = 1217,  // "Multiple targets"
    ODX_FR_MASKOUTSIDE = 3198,
    ODX_FR_INSIDE = 3199,
    ODX_FR_POLYGON = 3,
    ODX_FR_IMGPIXEL = 6,
    ODX_FR_COLOR = 8,
    ODX_FR_REFIT = 15,
    ODX_FR_RESET = 9,
    ODX_FR_REMOVE = 10,
    ODX_FR_PRIORITIZE = 12,
    ODX_FR_GRIDPARAMS = 13,
    ODX_FR_RMVTREND = 11,
    ODX_FR_DISPLAY = 16,
};

// Close codes.
constexpr int16_t ODX_FR_CLOSED_DONE = 1;
constexpr int16_t ODX_FR_CLOSED_CANCEL = 2;
constexpr int16_t ODX_FR_NO_TARGET_DB = 7;

// The analysis set-up the window hands in before every launch or reload.
struct ODX_FITTEDRESULTS_SETUP {
    int32_t sensorType = -1;  // -1: read "SENSORTYPE" + instance
    int16_t instance = 1;
    std::wstring sensorLabel;  // "Mag", "EM61", ...
    std::string displayChan;   // the sensor channel shown first
    std::string group, idChan = "Target_ID";
    std::string targetId;  // the current target's identifier
    // Geomagnetic field (degrees, degrees, nT) and place (degrees), sensor height ALT, coils
    // (database units), the anomaly window and the coil-size code.
    double declination = GS_R8DM, inclination = GS_R8DM, totalField = GS_R8DM;
    double latitude = GS_R8DM, longitude = GS_R8DM, alt = 0;
    double coilHeight = GS_R8DM, coilSep = GS_R8DM, anomalyWindow = GS_R8DM;
    int32_t coilSize = 0;
    int32_t targetIndex = -1;  // its row on the group line
    int16_t fitFlags = 0;      // bit c: sensor channel c is fitted
    int16_t fitted = 0;
    int32_t chronological = 0;
    int32_t nCoils = 1;  // towed arrays: coils, their configuration and the coil channel
    STRUCT_COILCONFIG coils{};
    std::string coilChan;
    double em63Settings[7] = {0, 0, 0, 0, 0, 0, 0};  // em63fit.h's settings vector
    uint8_t em63Method = 0;
};

class CFittedResults : public CDialog, public CODXBase {
public:
    // The application, the host project object (workspace parameters, host scripts) and the
    // EM63 inversion method code.
    CFittedResults(h_ap ap, h_proj project, uint8_t em63Method);
    ~CFittedResults() override;

    void SetUp(const ODX_FITTEDRESULTS_SETUP& setup);
    // Creates the modeless dialog owned by `window` (the Add/Review window, shown again when the
    // dialog closes; may be null) and loads the current target. Non-zero when it fails.
    int16_t sLaunch(CWnd* window);
    // Loads the current target again from the keys "TARGETINDEX" and "TARGETIDVAL".
    void GetCurTarget();
    // Hides the dialog with `code`, runs "odxclosemaps.vx" and shows the window again.
    void Close(int16_t code);
    int16_t CloseCode() const { return m_sCloseCode; }

    // Opens the target database ("TARGETVDB" + instance) read-write; null after the message
    // "Error: Target Database name is empty!".
    h_db hGetFitDB();
    // Reads the group's selected targets into the list: when `forced`, or when
    // "REFRESH_TARGET_LIST" + instance is not 0. `db` null: the dialog opens the database itself.
    int16_t sRefreshTargetList(h_db db, bool forced);
    // Loads the selected target's fitted values into the fields and the keys.
    int16_t sUpdateParms(h_db db);
    void vSetTitleBlock();
    // "TARGETIDVALPLY" (both forms): the cluster's MAIN ID for a magnetometer, the target's own
    // for other sensors.
    int16_t sSetIDValPly(h_db subset);
    int16_t sUpdateComments(h_db db);

    // Handlers (public so that a window or a test can send what a user's click sends).
    BOOL OnInitDialog() override;
    LRESULT OnDeltaposSpinpn(int delta);
    void OnSelchangeCbtrgid();
    void OnDropdownCbtrgid();
    void ResetSensorChan();
    void OnKillfocusEdtComments();
    void OnCkres();
    void OnCkmt();
    void OnPly();
    void OnImgPixel();
    void OnColor();
    void OnRefit();
    void OnReset();
    void OnRemove();
    void OnPriorz();
    void OnGrdpar();
    void OnRemovetrnd();
    void OnDisplay();
    void OnOK() override;
    void OnCancel() override;

    // What the fields show and the state the handlers share.
    std::vector<std::string> m_ids;  // the listed targets' identifiers, in row order
    int32_t m_lCurIndex = -1;        // the current target in the list
    std::string m_strCurID;
    int16_t m_sResidual = 0, m_sClustered = 0;
    int32_t m_lDisplayChan = 0;  // index of the display channel among the sensor channels
    int32_t m_lTrendOrder = 0;
    ODX_CLUSTER m_cluster;

private:
    struct RefitData;
    std::string Key(const char* key) const;  // instance-qualified
    std::string GetText(const char* key) const;
    void SetBoth(const char* key, const char* value) const;
    void SetBoth(const char* key, double value) const;
    void SetBothLong(const char* key, int32_t value) const;
    void SetLabels();
    void Place();
    void RememberRect();
    void FillDisplayChannels();
    void SelectDisplayChannel(const std::string& name);
    bool DisplayChannelActive(int32_t* index) const;
    void Display();
    bool RunScript(const char* script, const char* missing);
    // A host-script button: the script run, the registered errors shown.
    void ScriptButton(const char* script, const char* missing);
    void ShowErrors();
    void Begin() { m_sErrorFlag = 0; }
    std::string SelectedID() const;
    std::string ResolveFinalChannel(bool* ok);
    bool ReadLineRegistry(h_db subset);
    void MoveCursor(double x, double y) const;
    void ShowRecord(const STRUCT_FITRECORD& r);
    // The refit.
    bool RefitCluster(h_db target, int32_t row);
    bool FitTarget(RefitData& d);
    bool WriteRefit(h_db target, RefitData& d);
    bool RemoveTrend(const std::string& finalChan, const std::string& id);

    h_mp m_hMP = nullptr;
    ODX_FITTEDRESULTS_SETUP m_set;
    int16_t m_sInstance = 1;
    std::vector<std::wstring> m_sensors;  // sensor string array
    int32_t m_lNumSensors = 0;
    uint8_t m_map[32] = {};  // per sensor channel: its index among the used channels, 255 unused
    int32_t m_lUsed = 0;
    std::vector<std::string> m_modelled;  // the current target's "ModelingChannels"
    std::string m_strSubsetN;             // its subset number ("Index2SubsetVDB")
    std::string m_strTargetDB, m_strSubsetDB, m_strSiteDB, m_strX, m_strY, m_strAlt, m_strLine;
    std::string m_strLinkName;
    CWnd* m_pWindow = nullptr;  // the Add/Review window
    int16_t m_sCloseCode = 0;
    bool m_bLaunched = false;
    int m_iLastDisplaySel = -1;
    std::unique_ptr<CODXPrioritize> m_pPrioritize;
    std::unique_ptr<ODX_TARGETBLOCK> m_pWindowData;  // the refit's readings
};

// CODXTrendOrder ("Trend Order", resource 3020): the order (0 to 3) of the polynomial trend the
// fitted-results dialog removes. Combo 1195 lists "0" to "3"; it opens on the last order.
class CODXTrendOrder : public CDialog {
public:
    explicit CODXTrendOrder(int32_t order, CWnd* parent = nullptr);
    // After OK: the chosen order; -1 when nothing was chosen.
    int32_t Order() const { return m_lOrder; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    int32_t m_lOrder;
};
constexpr int ODX_IDC_TRENDORDER = 1195;
