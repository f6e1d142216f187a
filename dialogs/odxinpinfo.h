// CODXInpInfo: the information page, the first page of an analysis's set-up. It names the site
// database, whether its data are chronological or in survey lines, the sensor type, the target
// group (a line of the target database) with its identifier channel and first identifier, and
// the analysis instance (1 or 2). Its entry point (iInpInfo_GUI_ODX) copies the instance's
// parameters in, runs it modally and copies them back on "Next>" (status 6).
#pragma once

#include "dialogs/odxbase.h"
#include "platform/mfc/dialog.h"

#include <cstdint>

// Control ids of the page (dialog 1003).
enum : int {
    IDD_ODXINPINFO = 1003,
    IDC_INFO_SITE = 1002,
    IDC_INFO_BROWSE = 1007,
    IDC_INFO_SENSOR = 1009,
    IDC_INFO_DATATYPE = 1011,
    IDC_INFO_INSTANCE = 1012,
    IDC_INFO_STARTID = 1013,
    IDC_INFO_NEXT = 1015,
    IDC_INFO_IDEDIT = 1017,
    IDC_INFO_GROUPEDIT = 1019,
    IDC_INFO_HELP = 1044,
    IDC_INFO_IDLIST = 1133,
    IDC_INFO_GROUPLIST = 1135,
    IDC_INFO_INSTANCEBOX = 2101,
    IDC_INFO_INSTANCELABEL = 2102,
};

// Status the page leaves: "Next>" 6; anything else (Cancel) leaves the constructed 3.
constexpr int16_t ODX_STATUS_INFO_NEXT = 6;

class CODXInpInfo : public CDialog, public CODXBase {
public:
    // Takes the application of the context (none: host error 19000, error flag), and chooses
    // the title and help topic by the running script's name.
    CODXInpInfo(h_vxx vxx, CWnd* parent = nullptr);

    // The start ID of the chosen group: the smallest identifier of its ID channel (not
    // editable), "1" for a group the target database does not hold (editable).
    void UpdateID();

    // Page fields.
    CString m_strSiteVDB;
    int32_t m_lDataType = 0;  // 0 "Chronological", 1 "Random"
    CString m_strTargetGroup;
    CString m_strIDChan;
    CString m_strStartID;
    int16_t m_sInstance = 1;
    int16_t m_sStatus = 3;
    int32_t m_lArray = 0;  // "EM61ARRAY": a towed-array analysis
    int32_t m_lNumChans = 0, m_lNumLines = 0;
    int16_t m_sIDListInUse = 0, m_sGroupListInUse = 0;
    wchar_t m_szHelpTopic[ODX_HELP_SIZE] = L"";
    CString m_strTitle;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;  // Enter: "Next>" when it is enabled
    BOOL OnHelpInfo() override;

private:
    void NextCheck();
    void OnBttbrsite();
    void OnButhlp();
    void OnNext();
    void OnGroupChosen();
    void OnInstanceDropDown();
    void OnInstanceChanged();
    void ListTargetDatabase();
    void ShowTargetControls();
    void ShowStartID(const wchar_t* text, BOOL editable);
    CString ChosenGroup();
    bool m_bInNextCheck = false;
};
