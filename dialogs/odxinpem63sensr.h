// CODXInpEM63Sensr: the EM63 page ("EM63 Sensor Definition"), the sensor step of an EM63
// analysis: the decay channel, the altitude and orientation channels, and the settings of the
// EM63 inversion (the UBC multi-start fit or the GPA gate-by-gate method, "PELIDORAX").
#pragma once

#include "dialogs/odxbase.h"
#include "ordilexutil/odxparams.h"
#include "platform/mfc/dialog.h"

#include <cstdint>

enum : int {
    IDD_ODXINPEM63SENSR = 3029,
    IDC_EM63_SITE = 1002,
    IDC_EM63_BROWSE = 1007,
    IDC_EM63_SENSOR = 1009,
    IDC_EM63_UBC = 3245,
    IDC_EM63_GPA = 3246,
    IDC_EM63_CHANNEL = 3234,
    IDC_EM63_ALTCHAN = 1073,
    IDC_EM63_ORIENTATION = 1061,
    IDC_EM63_PITCH = 1055,
    IDC_EM63_ROLL = 1056,
    IDC_EM63_YAW = 1057,
    IDC_EM63_NSTART = 3233,
    IDC_EM63_ITERSTART = 1025,
    IDC_EM63_ITERFINAL = 3232,
    IDC_EM63_METHOD = 1046,
    IDC_EM63_BOUNDS = 1023,
    IDC_EM63_K1K2 = 1022,
    IDC_EM63_PERCENTAGE = 1026,
    IDC_EM63_PREVIOUS = 1015,
    IDC_EM63_HELP = 1044,
    // Labels and boxes the page addresses.
    IDC_EM63_FITBOX = 2301,
    IDC_EM63_NSTARTLABEL = 2302,
    IDC_EM63_ITERSTARTLABEL = 2303,
    IDC_EM63_ITERFINALLABEL = 2304,
    IDC_EM63_METHODLABEL = 2305,
    IDC_EM63_BOUNDSLABEL = 2306,
    IDC_EM63_K1K2LABEL = 2307,
    IDC_EM63_PERCENTAGELABEL = 2308,
    IDC_EM63_PITCHLABEL = 2311,
    IDC_EM63_ROLLLABEL = 2312,
    IDC_EM63_YAWLABEL = 2313,
};

class CODXInpEM63Sensr : public CDialog, public CODXBase {
public:
    CODXInpEM63Sensr(h_vxx vxx, CWnd* parent = nullptr);

    // Fills the page from the record; inversion settings the record holds as dummies take their
    // defaults, also in the record (5 start models, 50 and 50 iterations, 1 bounds violation,
    // K1/K2 1.1, 5 percent). `S`, `A`: window size and anomaly window.
    void SetDefaults(STRUCT_ODXPARAMS& p, double S, double A);
    // Fills the record after "Next>".
    void CopyOut(STRUCT_ODXPARAMS& p);

    int32_t iSetCBDefault(int id, CComboBox* list, const CString& wanted);
    void DropdownCbchan(int id);
    void NextCheck();

    // Page fields.
    CString m_strSiteVDB, m_strTargetGroup, m_strTargetID;
    uint8_t m_bInversion = 0;  // 1 "GPA-POB" (PELIDORAX), 0 "UBC-POB"
    CString m_strEM63Chan, m_strAltChan, m_strConstAlt;
    int16_t m_sOrientation = 0;
    CString m_strPitch, m_strRoll, m_strYaw;
    CString m_strNStart, m_strIterStart, m_strIterFinal, m_strBounds, m_strK1K2, m_strPercentage;
    CString m_strMethod;
    int32_t m_lMethodIndex = 0;
    int16_t m_sStatus = 0;
    int16_t m_sAltMode = 1;
    double m_dSearchRadius = GS_R8DM, m_dWindowSize = GS_R8DM, m_dAnomalyWindow = GS_R8DM;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;      // "Next>"
    void OnCancel() override;  // status 2 (its help is the Help button's only)

private:
    void EnableFitting(bool on);
    void ShowOrientation(bool on);
    void TakeMethod();
    bool NumbersValid();
};
