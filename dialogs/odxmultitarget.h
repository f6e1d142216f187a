// CODXMultiTarget (resource 3024, title set at run time): the modal dialog in which the analyst
// splits one anomaly into one, two or three overlapping targets and fits them together. The
// fitted-results dialog opens it from its refit when "Multiple targets" is checked.
//
// "Model" reads the target's window (and profile) from the subset database, gives the cluster's
// members their identifiers (those of the cluster's line registry, or new ones above the group's
// largest), fits them together by peeling (odxoverlap_em.h, odxoverlap_mag.h) and, when the
// workspace key "CLUSTERREFINE" of group "ORDILEX" is 1, by the joint refinement after it
// (odxrefine_em.h; sKMTCOverlapMagRefine_3D), forms the residual of the sum of the models, and
// writes every member's record to the target database (its row, or a new one), its window, model
// and residual to its own lines of the subset database, its anomaly polygon (a copy of the main
// target's) and the line registries of the cluster. Up to three rows show the fitted members;
// "View" displays the chosen row's target with the host script "odxdisplay.vx".
//
// Cancel after "Model" puts the target database's group line back as it was when the dialog
// opened (the subset database and the polygon files keep what "Model" wrote); OK hands the number
// of targets and their identifiers to the caller.
//
// EM61-family targets and magnetometer targets are modelled; EM63 targets and towed arrays only
// show their stored record ("Model" with one target), since no joint fit exists for them.
#pragma once

#include "dialogs/odxbase.h"
#include "ordilexutil/fit_record.h"
#include "ordilexutil/odxextract.h"
#include "ordilexutil/odxsubdb.h"
#include "platform/mfc/dialog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Control ids of the dialog (resource 3024).
enum : int {
    ODX_MT_GROUP = 1204,  // "Target ID:  " + the cluster's main ID
    ODX_MT_ONE = 1203,    // "Number of targets:" radio buttons
    ODX_MT_TWO = 1201,
    ODX_MT_THREE = 1202,
    ODX_MT_MODEL = 7,
    ODX_MT_VIEW = 5,
    ODX_MT_HELP = 1200,
    ODX_MT_ANGLE_LABEL = 1300,   // "Solid angle:" / "Inc'n,Azm:"
    ODX_MT_MOMENT_LABEL = 1301,  // "Moment:" / "b1,b2,b3:"
};
// The result fields of row r (0 to 2), by column.
constexpr int kODXMTId[3] = {1123, 1129, 1138};
constexpr int kODXMTX[3] = {1209, 1112, 1132};
constexpr int kODXMTY[3] = {1210, 1116, 1134};
constexpr int kODXMTDepth[3] = {1211, 1157, 1168};
constexpr int kODXMTCoherence[3] = {1212, 1182, 1184};
constexpr int kODXMTSize[3] = {1142, 1160, 1170};
constexpr int kODXMTAngle[3] = {1136, 1176, 1177};
constexpr int kODXMTMoment[3] = {1155, 1166, 1172};
constexpr int kODXMTView[3] = {1214, 1216, 1218};

// What the fitted-results dialog hands over before the dialog is shown.
struct ODX_MULTITARGET_SETUP {
    h_ap ap = nullptr;
    h_ini ini = nullptr;       // the parameter store
    h_proj project = nullptr;  // runs "odxdisplay.vx"
    int16_t instance = 1;
    std::string siteVdb, targetVdb, subsetVdb;  // file names
    std::string group, idChan = "Target_ID";
    std::string targetId;  // the target the refit was asked for
    std::string subsetN;   // its subset number as text
    std::string xChan, yChan, altChan;
    std::vector<std::wstring> sensors;  // the sensor string array (n channels, pitch, roll, yaw)
    int32_t sensorType = -1;
    int32_t capacity = ODX_BLOCK_CAPACITY;  // samples the buffers hold at first
    int32_t targetRow = -1;                 // the target's row on its group line
    int32_t rect[4] = {0, 0, 0, 0};         // the fitted-results dialog (left, top, right, bottom)
    // Magnetometer: the field (degrees, degrees, nT). EM: the coils (database units), the
    // coil-size index and the mask of fitted sensor channels (bit c: channel c).
    double declination = GS_R8DM, inclination = GS_R8DM, fieldStrength = GS_R8DM;
    double coilSep = GS_R8DM, coilHeight = GS_R8DM;
    int32_t coilSize = 0;
    int16_t channelMask = 0;
    int32_t nCoils = 1;
    bool profile = false;  // chronological data: the target has a profile line
};

class CODXMultiTarget : public CDialog, public CODXBase {
public:
    // `name` the working name (kept, 256 bytes).
    explicit CODXMultiTarget(const char* name = "", CWnd* parent = nullptr);
    ~CODXMultiTarget() override;

    // Takes the set-up (T = 1, the channel-use map, the names; the cluster entries emptied) and
    // checks that the target's subset group line exists. 1 after user error 9 ("%1" the target,
    // "%2" the group) with the error flag set, when the subset database or the line is missing:
    // the dialog is then not to be shown.
    int16_t SetDefaults(const ODX_MULTITARGET_SETUP& setup);
    // After OK: the number of targets and the identifiers of rows 1 to T.
    int16_t NumTargets() const { return m_sTargets; }
    const char* RowID(int row) const { return row >= 0 && row < 3 ? m_szRowID[row] : ""; }

    // Opens the target database read-write (label "Fit"); null after the message "Error: Target
    // Database name is empty!".
    h_db hGetFitDB();

    BOOL OnInitDialog() override;
    void OnModel();
    void OnView();
    void Display();
    void OnCancel() override;

    int16_t m_sTargets = 0;  // T
    int16_t m_sViewFlag[3] = {0, 0, 0};

private:
    struct Buffers;
    bool ReadRecords();
    void ShowRow(int row, const STRUCT_FITRECORD* record);
    void ShowRows();
    int16_t TargetsChosen() const;
    void ChooseTargets(int16_t T);
    void Place();
    bool RefreshOne();
    bool ModelCluster(int16_t T);
    bool AssignIdentifiers(h_db target, h_db subset, int16_t T, int32_t fits);
    void SpreadPicks(int16_t T, int32_t fits, double factor);
    bool Fit(int16_t T, int32_t fits, double factor);
    void Residuals(int16_t T);
    bool WriteCluster(h_db target, h_db subset, int16_t T, int32_t fits);
    bool WriteMember(h_db subset, int16_t T, int k, const DB_SYMB* table, int32_t nTable);
    bool CopyPolygon(const char* id);
    // The record slot of target k of fit f: record block of fit f (0 for a joint fit, else the
    // data block of its channel, as the EM cluster fit places them) times T, plus k.
    int32_t Slot(int16_t T, int32_t f, int k) const;
    int32_t RecordBlock(int32_t f) const;
    bool SnapshotTargets();
    bool RestoreTargets();

    ODX_MULTITARGET_SETUP m_setup;
    char m_szName[256] = "";
    int32_t m_lNumSensors = 0;  // lNumSensors of the sensor type
    uint8_t m_map[32] = {};     // per sensor channel its data block, 255 when unnamed
    int32_t m_lUsed = 0;        // named sensor channels
    ODX_CLUSTER m_cluster;
    char m_szRowID[3][64] = {"", "", ""};
    char m_szMainID[64] = "";
    char m_szViewID[64] = "", m_szViewX[64] = "", m_szViewY[64] = "";
    double m_dPickX = GS_R8DM, m_dPickY = GS_R8DM, m_dPickZ = GS_R8DM;
    std::vector<STRUCT_FITRECORD> m_records;  // slot T·f + k: target k of fit f
    std::vector<std::string> m_slotID;        // identifiers of the slots
    std::vector<std::string> m_modelling;     // modelling channels of fit f
    std::vector<std::string> m_related;       // identifier of fit f of the main target
    std::vector<ODX_CLUSTER> m_fitCluster;    // the cluster of fit f as written
    int32_t m_rowSlot[3] = {0, 1, 2};         // the slot each row shows
    char m_szMainN[64] = "";                  // the main target's subset number
    std::vector<std::wstring> m_final, m_model, m_residual;  // subset channel names
    std::unique_ptr<Buffers> m_buf;
    bool m_bModelled = false;  // "Model" wrote to the target database
    struct Snapshot;
    std::unique_ptr<Snapshot> m_snapshot;
};
