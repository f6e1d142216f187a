// CODXInpMagSenr: the magnetometer page ("Mag Sensor Definitions"), the sensor step of a
// magnetometer analysis: the Earth's field at the site (inclination, declination and total
// field, typed or computed from the IGRF for a place and date), the sensor channel and the
// sensor's height (a constant, or an altitude channel). Run by iInpSensorParams_GUI_ODX.
#pragma once

#include "dialogs/odxbase.h"
#include "platform/mfc/dialog.h"

#include <cstdint>

enum : int {
    IDD_ODXINPMAGSENR = 1038,
    IDC_MAG_SITE = 1002,
    IDC_MAG_BROWSE = 1007,
    IDC_MAG_SENSOR = 1009,
    IDC_MAG_INCLINATION = 1011,
    IDC_MAG_DECLINATION = 1071,
    IDC_MAG_TOTALFIELD = 1023,
    IDC_MAG_HEIGHT = 1125,       // "Height above ground"
    IDC_MAG_ALTCHANMODE = 1120,  // "Altitude channel"
    IDC_MAG_CONSTALT = 1026,
    IDC_MAG_ALTLABEL = 1036,
    IDC_MAG_ALTCHAN = 1073,
    IDC_MAG_SENCHAN = 1072,
    IDC_MAG_LONGITUDE = 1028,
    IDC_MAG_LATITUDE = 1030,
    IDC_MAG_ALTITUDE = 1032,
    IDC_MAG_DATE = 1034,
    IDC_MAG_GO = 1040,
    IDC_MAG_PREVIOUS = 1015,
    IDC_MAG_IGRF = 4,
    IDC_MAG_HELP = 1044,
};

// Statuses the sensor pages leave.
constexpr int16_t ODX_STATUS_PREVIOUS = 1;
constexpr int16_t ODX_STATUS_CANCEL = 2;
constexpr int16_t ODX_STATUS_SENSOR_NEXT = 3;

class CODXInpMagSenr : public CDialog, public CODXBase {
public:
    CODXInpMagSenr(h_vxx vxx, CWnd* parent = nullptr);

    // After the entry point copied the record in: an empty constant altitude becomes the
    // altitude (2 decimals), and the numbers become the texts the page shows (latitude and
    // longitude with 6 decimals, altitude, inclination and declination with 2, total field with
    // 0; "*" for a dummy).
    void FormatTexts();
    // Before the entry point copies the page out (after OK): the texts as numbers (leading
    // number read, a text without one reads as 0), a survey date shorter than 7 characters as
    // today's date, the date value from the text.
    void ReadNumbers();

    // Page fields.
    CString m_strSiteVDB, m_strTargetGroup, m_strTargetID;
    CString m_strInclination, m_strDeclination, m_strTotalField;
    CString m_strConstAlt, m_strAltChan, m_strSensorChan;
    CString m_strLongitude, m_strLatitude, m_strAltitude, m_strSurveyDate;
    int16_t m_sAltMode = 1;  // 1 height above ground, 0 altitude channel
    // Degrees (latitude north, longitude east, inclination down, declination east of north),
    // nT, km above the ellipsoid for the field model; the survey date as the host's date value.
    double m_dLatitude = 0, m_dLongitude = 0, m_dDeclination = 0, m_dAltitude = 0;
    double m_dInclination = 0, m_dTotalField = 0, m_dSurveyDate = 0;
    int16_t m_sProjection = 0;
    int16_t m_sStatus = 0;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;      // "Next >"
    void OnCancel() override;  // status 3
    BOOL OnHelpInfo() override;

private:
    void NextCheck();
    void ApplyAltMode();
    void OnCalculateIGRF();
    void OnBttgo();
    void OnButhlp();
    bool ReadCoordinate(CString& text, double* value, const wchar_t* message);
};

// Today's date (UTC) as the pages write it: "day/month/year".
CString ODXTodayText();
