// CODXInpEM61Sensr: the EM61 page ("EM61 Sensor Definitions"), the sensor step of an EM61,
// EM61-MK2 (mode D) or EM61-MK2 mode 4 analysis: the coil size and geometry, the sensor channels
// to fit, the altitude channel, the orientation channels and, for a towed array, the coil
// channel and each coil's offsets (edited by the host script odxEM61Arraylayout.vx). Its
// "PopulateHeading" button derives a heading channel from the survey path.
//
// Run by iInpSensorParams_GUI_ODX: SetDefaults fills it from the parameter record, CopyOut fills
// the record after "Next>".
#pragma once

#include "dialogs/odxbase.h"
#include "ordilexutil/odxparams.h"
#include "platform/mfc/dialog.h"

#include <cstdint>

enum : int {
    IDD_ODXINPEM61SENSR = 1042,
    IDC_EM61_SITE = 1002,
    IDC_EM61_SENSOR = 1009,
    IDC_EM61_COILSIZE = 1046,
    IDC_EM61_NCOILS = 1022,
    IDC_EM61_GEOMETRY = 3237,
    IDC_EM61_COILSEP = 1021,
    IDC_EM61_COILHEIGHT = 1024,
    IDC_EM61_MODE4 = 1069,
    IDC_EM61_MODED = 1070,
    IDC_EM61_UPPER = 1045,
    IDC_EM61_LOWER = 1048,
    IDC_EM61_LOWER2 = 1075,
    IDC_EM61_LOWER3 = 1077,
    IDC_EM61_LOWER4 = 1079,
    IDC_EM61_FITUPPER = 1188,
    IDC_EM61_FITLOWER = 1189,
    IDC_EM61_FITLOWER2 = 1191,
    IDC_EM61_FITLOWER3 = 1193,
    IDC_EM61_FITLOWER4 = 1194,
    IDC_EM61_ORIENTATION = 1061,
    IDC_EM61_PITCH = 1055,
    IDC_EM61_ROLL = 1056,
    IDC_EM61_HEADING = 1057,
    IDC_EM61_COILCHAN = 1074,
    IDC_EM61_ALTCHAN = 1073,
    IDC_EM61_PREVIOUS = 1015,
    IDC_EM61_POPULATEHEADING = 3204,
    IDC_EM61_HELP = 1044,
    // Labels the page addresses.
    IDC_EM61_NCOILSLABEL = 2201,
    IDC_EM61_UPPERLABEL = 2211,
    IDC_EM61_LOWERLABEL = 2212,
    IDC_EM61_LOWER2LABEL = 2213,
    IDC_EM61_LOWER3LABEL = 2214,
    IDC_EM61_LOWER4LABEL = 2215,
    IDC_EM61_ALTLABEL = 2216,
    IDC_EM61_PITCHLABEL = 2221,
    IDC_EM61_ROLLLABEL = 2222,
    IDC_EM61_HEADINGLABEL = 2223,
    IDC_EM61_COILCHANLABEL = 2224,
};

class CODXInpEM61Sensr : public CDialog, public CODXBase {
public:
    CODXInpEM61Sensr(h_vxx vxx, CWnd* parent = nullptr);

    // Fills the page from the record; `S` and `A` are the instance's window size and anomaly
    // window (database units), kept for the heading's bin lines.
    void SetDefaults(const STRUCT_ODXPARAMS& p, double S, double A);
    // Fills the record after "Next>".
    void CopyOut(STRUCT_ODXPARAMS& p);

    // Fills channel list `id` through DropdownCbchan and chooses `wanted`: the index chosen, the
    // number of items when `wanted` is not among them, -1 after an error.
    int32_t iSetCBDefault(int id, CComboBox* list, const CString& wanted);
    // Fills channel list `id` with the site's channels, "<BLANK>" first. No channel: user error
    // 15 and the error flag.
    void DropdownCbchan(int id);
    // The Next check: enables "Next>" when the coil geometry and a named, checked channel are
    // given and, for an array, the coil channel, orientation with a heading channel and every
    // coil's offsets.
    void TurnNextOn();
    // "CoilGeometry": the array's layout edited by odxEM61Arraylayout.vx.
    void OnBnClickedGeometry();
    // "PopulateHeading": a heading channel from the survey path (CDirection asks its name and
    // the number of smoothing passes).
    void OnBnClickedDirction();

    // Page fields.
    CString m_strSiteVDB, m_strTargetGroup, m_strTargetID;
    CString m_strCoilSize, m_strNumCoils, m_strCoilSep, m_strCoilHeight;
    int32_t m_lNumCoils = 1;
    int16_t m_sMode = 1;   // 1 mode 4, 0 mode D
    CString m_strChan[5];  // upper, lower, lower 2, lower 3, lower 4
    int16_t m_sFit[5] = {0, 0, 0, 0, 0};
    int16_t m_sOrientation = 0;
    CString m_strPitch, m_strRoll, m_strHeading, m_strCoilChan, m_strAltChan;
    CString m_strConstAlt;
    int16_t m_sAltMode = 1;  // 1 constant altitude, 0 altitude channel
    int16_t m_sStatus = 0;
    int32_t m_lArray = 0;
    int32_t m_lNumSensors = 2;
    // Offsets of each array coil from the array's centre (database units): along the tow,
    // across it (to the right), up. Dummy until given.
    double m_dOffset1[ODX_MAX_COIL_OFFSETS], m_dOffset2[ODX_MAX_COIL_OFFSETS],
        m_dOffset3[ODX_MAX_COIL_OFFSETS];
    double m_dWindowSize = GS_R8DM, m_dAnomalyWindow = GS_R8DM;
    // The heading channel and smoothing passes chosen last by "PopulateHeading".
    CString m_strDirChannel;
    int32_t m_lDirPasses = -1;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;      // "Next>"
    void OnCancel() override;  // status 2
    BOOL OnHelpInfo() override;

private:
    void ShowOrientation(bool on);
    void ApplyMode(bool mode4);
    void OnCoilsChanged();
    bool ReadOffsets();
    void RegisterMessage(const char* text) const;
    bool OffsetsComplete();
};
