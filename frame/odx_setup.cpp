/*
 * Runs the two set-up pages of an analysis, moving values between workspace keys, the parameter
 * record and the dialog. RunInfoStep takes an instance, loads the record, shows the information
 * page and stores what was confirmed. RunSensorStep later reads those keys back, picks the page by
 * sensor type, stores its answers and has the site binned. The steps hand each other nothing but
 * keys: get_* and set_* use names qualified by CURRINSTANCE, set_plain_* the bare name.
 * CURRINSTANCE must therefore be right before a qualified key is touched.
 */
#include "frame/odx_setup.h"

#include "dialogs/odxinpem61sensr.h"
#include "dialogs/odxinpem63sensr.h"
#include "dialogs/odxinpinfo.h"
#include "dialogs/odxinpmagsenr.h"
#include "frame/vexocsordilex.h"
#include "host/sys.h"
#include "ordilexutil/odxbinsite.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "platform/mfc/msgbox.h"

#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>

namespace odx {
namespace {

// --- Keys of the current instance ------------------------------------------------------------

template <size_t N>
void get_text(h_vxx vxx, const char* key, char (&v)[N]) {
    // N is deduced from the array, so the size handed on is that of the real buffer; a plain
    // pointer would not compile here.
    sGetParamStringODX(vxx, key, v, static_cast<int32_t>(N));
}
// The status is dropped here and in get_double. A caller that must notice a missing key calls
// sGetParamLongODX itself, as load_info does for SENSORTYPE.
void get_long(h_vxx vxx, const char* key, int32_t* v) { sGetParamLongODX(vxx, key, v); }
void get_double(h_vxx vxx, const char* key, double* v) { sGetParamDoubleODX(vxx, key, v); }

// The name is built anew on each call from CURRINSTANCE as it stands then: with instance 2, the
// key VDB is written as VDB2.
void set_text(h_vxx vxx, const char* key, const char* v) {
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, key);
    sSetStringINI_VXX(vxx, ODX_GROUP, name, v);
}
void set_long(h_vxx vxx, const char* key, int32_t v) {
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, key);
    sSetLongINI_VXX(vxx, ODX_GROUP, name, v);
}
void set_double(h_vxx vxx, const char* key, double v) {
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, key);
    sSetDoubleINI_VXX(vxx, ODX_GROUP, name, v);
}
// Plain keys carry no instance number, so both instances write the same one and the last write
// stands.
void set_plain_long(h_vxx vxx, const char* key, int32_t v) {
    sSetLongINI_VXX(vxx, ODX_GROUP, key, v);
}
void set_plain_text(h_vxx vxx, const char* key, const char* v) {
    sSetStringINI_VXX(vxx, ODX_GROUP, key, v);
}

// Sensor channel k of the current instance: "SENCHAN" + instance + k.
void sensor_key(h_vxx vxx, int32_t k, char (&out)[ODX_KEY_SIZE]) {
    // With instance 2 and k = 0 the result is SENCHAN20; without an instance it is SENCHAN0.
    char base[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, base, sizeof base, "SENCHAN");
    // Cutting the base at 240 characters bounds the name: 240, at most 11 for the number and the
    // terminator make 252 bytes.
    std::snprintf(out, sizeof out, "%.240s%d", base, static_cast<int>(k));
}

// The seven geomagnetic doubles, in the record's order of reading.
struct GeoKey {
    const char* key;
    // A pointer to member lets one table serve reading and writing: p.*g.field is the double in
    // whichever record the loop works on.
    double STRUCT_ODXPARAMS::*field;
};
// The length is spelled out, so a further row needs it raised, and a row taken away without
// lowering it leaves an entry with a null key.
const GeoKey kGeoKeys[7] = {{"DECLINATION", &STRUCT_ODXPARAMS::declination},
                            {"INCLINATION", &STRUCT_ODXPARAMS::inclination},
                            {"FIELDSTRENGTH", &STRUCT_ODXPARAMS::fieldStrength},
                            {"ALTITUDE", &STRUCT_ODXPARAMS::altitude},
                            {"DATE", &STRUCT_ODXPARAMS::date},
                            {"LATITUDE", &STRUCT_ODXPARAMS::latitude},
                            {"LONGITUDE", &STRUCT_ODXPARAMS::longitude}};

// The rectangle lives under plain keys, so both instances share one window position.
void read_rect(h_vxx vxx, STRUCT_ODXPARAMS& p) {
    sGetLongINI_VXX(vxx, ODX_GROUP, "GUIBOTTOM", &p.guiBottom);
    sGetLongINI_VXX(vxx, ODX_GROUP, "GUITOP", &p.guiTop);
    sGetLongINI_VXX(vxx, ODX_GROUP, "GUIRIGHT", &p.guiRight);
    sGetLongINI_VXX(vxx, ODX_GROUP, "GUILEFT", &p.guiLeft);
}

// Keeps the low 16 bits and reads them as signed: 0x10002 gives 2, 65535 gives -1.
int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

CString wide(const wchar_t* text) { return CString(text); }

// swprintf counts in wide characters, not bytes, which is why N is passed and not sizeof out.
template <size_t N>
void to_wide(const CString& in, wchar_t (&out)[N]) {
    std::swprintf(out, N, L"%ls", in.GetString());
}

// The reset question of a third analysis, asked with a Yes/No box.
bool ask_reset(void*) {
    // Any answer but Yes is a refusal, on which sTakeInstanceODX returns 1 before it has written a
    // key.
    return AfxMessageBox(CString::FromUtf8(kODXResetQuestion), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// --- The information page ----------------------------------------------------------------------

// Step 4 of the information step: the instance's keys into the record. False after user error 1
// (no target database named).
bool load_info(EntryFrame& f, STRUCT_ODXPARAMS& p, int32_t* storedType, double* S, double* A) {
    h_vxx vxx = f.vxx();
    int32_t type = GS_S4DM;
    // A non-zero status is taken as a new instance; the type then stays as InitParamsODX left it
    // and storedType stays at the caller's -1.
    bool fresh = sGetParamLongODX(vxx, "SENSORTYPE", &type) != 0;
    if (!fresh) {
        *storedType = lValidSensorTypeODX(type);
        // 12 % 10 = 2, so the page sees type 12 as 2, while storedType keeps the 12 for
        // store_info. The other valid types, 0 to 3, pass unchanged.
        p.sensorType = *storedType < 0 ? -1 : *storedType % 10;
    }
    int32_t projection = GS_S4DM;
    // A missing projection marks the instance as new as well; the dummy still in the variable is
    // then turned into a valid value below.
    if (sGetParamLongODX(vxx, "PROJECTION", &projection) != 0) fresh = true;
    p.projection = static_cast<int16_t>(lValidProjectionODX(projection));
    // These four values fall back to the plain key when the instance has none of its own, so a new
    // instance starts from what was last stored there.
    vGetParamDoubleFallbackODX(vxx, "SEARCHRADIUS", &p.searchRadius);
    vGetParamDoubleFallbackODX(vxx, "WINDOWSIZE", S);
    vGetParamDoubleFallbackODX(vxx, "ANOMALYWINDOW", A);
    vGetParamStringFallbackODX(vxx, "TARGETVDB", p.targetVdb, sizeof p.targetVdb);
    if (!p.targetVdb[0]) {
        f.User(1, "target", p.targetVdb);
        return false;
    }
    for (const GeoKey& g : kGeoKeys) get_double(vxx, g.key, &(p.*g.field));
    get_text(vxx, "VDB", p.vdb);
    get_long(vxx, "CHRONOLOGICAL", &p.chronological);
    get_text(vxx, "TARGETGROUP", p.targetGroup);
    get_text(vxx, "TARGETID", p.targetId);
    get_text(vxx, "SENCHAN", p.senChan[0]);
    get_text(vxx, "ALTCHAN", p.altChan);
    ODXTrimText(p.altChan);
    get_text(vxx, "STARTINDEX", p.startIndex);
    // A new instance skips the stored rectangle and keeps the one InitParamsODX put in the record.
    if (!fresh) read_rect(vxx, p);
    return true;
}

// Most values come from fl, already in the form the page uses; start index, data type and instance
// are taken straight from the record.
void info_page_in(CODXInpInfo& page, const STRUCT_ODXPARAMS& p, const STRUCT_ODXPAGEFIELDS& fl) {
    page.m_lSensorType = fl.sensorType;
    page.m_strSiteVDB = wide(fl.vdb);
    page.m_strTargetVDB = wide(fl.targetVdb);
    page.m_strTargetGroup = wide(fl.targetGroup);
    page.m_strIDChan = wide(fl.targetId);
    page.m_lRect[0] = fl.guiLeft;
    page.m_lRect[1] = fl.guiTop;
    page.m_lRect[2] = fl.guiRight;
    page.m_lRect[3] = fl.guiBottom;
    page.m_strStartID = CString::FromUtf8(p.startIndex);
    // The page counts the other way round: chronological data is choice 0, all other data choice
    // 1. info_page_out turns it back.
    page.m_lDataType = p.chronological != 0 ? 0 : 1;
    // Anything but 2, a dummy included, is offered as instance 1.
    page.m_sInstance = p.currInstance == 2 ? 2 : 1;
}

// The target database is shown but not read back, so fl keeps the name that was loaded.
void info_page_out(const CODXInpInfo& page, STRUCT_ODXPARAMS& p, STRUCT_ODXPAGEFIELDS& fl) {
    fl.sensorType = page.m_lSensorType;
    to_wide(page.m_strSiteVDB, fl.vdb);
    to_wide(page.m_strTargetGroup, fl.targetGroup);
    to_wide(page.m_strIDChan, fl.targetId);
    fl.status = page.m_sStatus;
    fl.guiLeft = page.m_lRect[0];
    fl.guiTop = page.m_lRect[1];
    fl.guiRight = page.m_lRect[2];
    fl.guiBottom = page.m_lRect[3];
    // Needs fl complete, since this call carries it into the record. The two values after it go
    // from the page to the record directly.
    GetDefaultsFromClassODX(&p, &fl);
    ODXCopyText(p.startIndex, sizeof p.startIndex, page.m_strStartID.ToUtf8().c_str());
    p.chronological = page.m_lDataType == 0 ? 1 : 0;
}

// Step 7: the keys of a confirmed information page.
void store_info(h_vxx vxx, const STRUCT_ODXPARAMS& p, int32_t storedType) {
    set_text(vxx, "VDB", p.vdb);
    set_text(vxx, "TARGETGROUP", p.targetGroup);
    set_text(vxx, "TARGETID", p.targetId);
    set_long(vxx, "CHRONOLOGICAL", p.chronological);
    set_long(vxx, "STATUS", p.status);
    set_plain_long(vxx, "STATUS", p.status);
    // Mode 4 shows as "EM61-MarkII": kept as 12 when the page left the type at 2.
    const int32_t type = p.sensorType == 2 && storedType == 12 ? 12 : p.sensorType;
    // Written under both names, as are the start index and the keys that set_plain_* repeats
    // below.
    vSetParamLongBothODX(vxx, "SENSORTYPE", type);
    set_plain_long(vxx, "GUIBOTTOM", p.guiBottom);
    set_plain_long(vxx, "GUITOP", p.guiTop);
    set_plain_long(vxx, "GUIRIGHT", p.guiRight);
    set_plain_long(vxx, "GUILEFT", p.guiLeft);
    vSetParamStringBothODX(vxx, "STARTINDEX", p.startIndex);
    set_plain_text(vxx, "VDB", p.vdb);
    set_plain_long(vxx, "CHRONOLOGICAL", p.chronological);
    set_plain_text(vxx, "TARGETGROUP", p.targetGroup);
    set_plain_text(vxx, "TARGETID", p.targetId);
}

// Cancel or failure of a step: the instance released, the array flag cleared.
int32_t cancel(EntryFrame& f, int32_t count, bool em63) {
    // ReleaseInstanceODX subtracts this session itself, so the callers pass the count as it is
    // stored, not one already lowered.
    ReleaseInstanceODX(f.vxx(), count);
    set_plain_long(f.vxx(), "EM61ARRAY", 0);
    if (em63) set_plain_long(f.vxx(), "EM63", 0);
    return f.Fail();
}

// --- The sensor pages ----------------------------------------------------------------------------

void load_common(h_vxx vxx, STRUCT_ODXPARAMS& p, double* S, double* A) {
    int32_t type = GS_S4DM;
    get_long(vxx, "SENSORTYPE", &type);
    // Unlike on the information page the full code is kept, so 12 stays 12 and can select the EM61
    // page. An invalid code becomes -1, which RunSensorStep answers with user error 50.
    p.sensorType = lValidSensorTypeODX(type);
    get_double(vxx, "SEARCHRADIUS", &p.searchRadius);
    get_text(vxx, "VDB", p.vdb);
    get_long(vxx, "CHRONOLOGICAL", &p.chronological);
    get_text(vxx, "TARGETVDB", p.targetVdb);
    get_text(vxx, "TARGETGROUP", p.targetGroup);
    get_text(vxx, "TARGETID", p.targetId);
    get_text(vxx, "SENCHAN", p.senChan[0]);
    get_text(vxx, "ALTCHAN", p.altChan);
    ODXTrimText(p.altChan);
    get_text(vxx, "ALT", p.alt);
    read_rect(vxx, p);
    // Both go to the EM61 and EM63 pages and, after OK, to the binning.
    vGetParamDoubleFallbackODX(vxx, "WINDOWSIZE", S);
    vGetParamDoubleFallbackODX(vxx, "ANOMALYWINDOW", A);
}

// n must not exceed the rows of senChan; the callers pass 1 or 5.
void load_channels(h_vxx vxx, STRUCT_ODXPARAMS& p, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        char key[ODX_KEY_SIZE];
        sensor_key(vxx, k, key);
        // The key already contains the instance, so the unqualified reader is used; get_text would
        // append it a second time and turn SENCHAN20 into SENCHAN202.
        sGetStringINI_VXX(vxx, ODX_GROUP, key, p.senChan[k], sizeof p.senChan[k]);
    }
}

void load_orientation(h_vxx vxx, STRUCT_ODXPARAMS& p) {
    get_text(vxx, "PITCH", p.pitch);
    get_text(vxx, "ROLL", p.roll);
    get_text(vxx, "YAW", p.yaw);
    get_long(vxx, "ORIENTATION", &p.orientation);
}

// The magnetometer page; its keys written on OK. The modal result.
INT_PTR run_mag(h_vxx vxx, STRUCT_ODXPARAMS& p) {
    // Starts at 0, which is itself a valid projection, in case the key is missing.
    int32_t projection = 0;
    get_long(vxx, "PROJECTION", &projection);
    p.projection = static_cast<int16_t>(lValidProjectionODX(projection));
    for (const GeoKey& g : kGeoKeys) get_double(vxx, g.key, &(p.*g.field));
    // Reads the numbered key, such as SENCHAN20, into the same senChan[0] that load_common filled
    // from the key without a channel number.
    load_channels(vxx, p, 1);
    CODXInpMagSenr page(vxx);
    STRUCT_ODXPAGEFIELDS fl{};
    // Converts the record for the page, so it has to follow all the loading above.
    SetDefaultsInClassODX(&p, &fl);
    page.m_lSensorType = fl.sensorType;
    page.m_strSiteVDB = wide(fl.vdb);
    page.m_strTargetVDB = wide(fl.targetVdb);
    page.m_strTargetGroup = wide(fl.targetGroup);
    page.m_strTargetID = wide(fl.targetId);
    page.m_lRect[0] = fl.guiLeft;
    page.m_lRect[1] = fl.guiTop;
    page.m_lRect[2] = fl.guiRight;
    page.m_lRect[3] = fl.guiBottom;
    page.m_dLatitude = fl.latitude;
    page.m_dLongitude = fl.longitude;
    page.m_sProjection = fl.projection;
    page.m_dAltitude = fl.altitude;
    page.m_dInclination = fl.inclination;
    page.m_dDeclination = fl.declination;
    page.m_dTotalField = fl.fieldStrength;
    page.m_strSurveyDate = wide(fl.dateText);
    page.m_strSensorChan = wide(fl.senChan0);
    page.m_strAltChan = wide(fl.altChan);
    page.m_strConstAlt = wide(fl.alt);
    page.FormatTexts();
    const INT_PTR r = page.DoModal();
    // Leaving here keeps both record and keys as they were loaded; nothing from a cancelled page
    // is copied.
    if (r != IDOK) return r;
    // Stays ahead of the copies below, which take m_dLatitude and the other numeric members.
    page.ReadNumbers();
    fl.sensorType = page.m_lSensorType;
    to_wide(page.m_strSiteVDB, fl.vdb);
    to_wide(page.m_strTargetGroup, fl.targetGroup);
    to_wide(page.m_strTargetID, fl.targetId);
    fl.status = page.m_sStatus;
    fl.guiLeft = page.m_lRect[0];
    fl.guiTop = page.m_lRect[1];
    fl.guiRight = page.m_lRect[2];
    fl.guiBottom = page.m_lRect[3];
    fl.latitude = page.m_dLatitude;
    fl.longitude = page.m_dLongitude;
    fl.projection = page.m_sProjection;
    fl.altitude = page.m_dAltitude;
    fl.inclination = page.m_dInclination;
    fl.declination = page.m_dDeclination;
    fl.fieldStrength = page.m_dTotalField;
    // The date goes to the page as text (dateText) but comes back as a number from m_dSurveyDate.
    fl.date = page.m_dSurveyDate;
    to_wide(page.m_strSensorChan, fl.senChan0);
    to_wide(page.m_strAltChan, fl.altChan);
    to_wide(page.m_strConstAlt, fl.alt);
    GetDefaultsFromClassODX(&p, &fl);
    // Projection and the geomagnetic values go only to the instance's own keys, which is also the
    // only place they are read from.
    set_long(vxx, "PROJECTION", p.projection);
    for (const GeoKey& g : kGeoKeys) set_double(vxx, g.key, p.*g.field);
    return r;
}

// Loads the EM61 keys, lets the page work on the record through SetDefaults and CopyOut, and on OK
// writes each value under both names. RunSensorStep adds the keys common to all sensors.
INT_PTR run_em61(h_vxx vxx, STRUCT_ODXPARAMS& p, double S, double A) {
    load_channels(vxx, p, 5);
    load_orientation(vxx, p);
    get_text(vxx, "COILCHAN", p.coilChan);
    get_long(vxx, "FITFLAG", &p.fitFlag);
    get_double(vxx, "COILSEP", &p.coilSep);
    get_double(vxx, "COILHEIGHT", &p.coilHeight);
    get_long(vxx, "COILSIZE", &p.coilSize);
    // A size outside 0 to 2 becomes -1, while a coil count outside 1 to 10 becomes 1: 12 coils are
    // read as 1.
    p.coilSize = lValidCoilSizeODX(p.coilSize);
    get_long(vxx, "NCOILS", &p.nCoils);
    p.nCoils = lValidNumCoilsODX(p.nCoils);
    CODXInpEM61Sensr page(vxx);
    page.SetDefaults(p, S, A);
    const INT_PTR r = page.DoModal();
    // As in run_mag, a result other than OK returns before the record or a key changes.
    if (r != IDOK) return r;
    page.CopyOut(p);
    vSetParamLongBothODX(vxx, "ORIENTATION", p.orientation);
    vSetParamStringBothODX(vxx, "PITCH", p.pitch);
    vSetParamStringBothODX(vxx, "ROLL", p.roll);
    vSetParamStringBothODX(vxx, "YAW", p.yaw);
    vSetParamStringBothODX(vxx, "COILCHAN", p.coilChan);
    vSetParamLongBothODX(vxx, "NCOILS", p.nCoils);
    vSetParamDoubleBothODX(vxx, "COILSEP", p.coilSep);
    vSetParamDoubleBothODX(vxx, "COILHEIGHT", p.coilHeight);
    vSetParamLongBothODX(vxx, "COILSIZE", p.coilSize);
    vSetParamLongBothODX(vxx, "FITFLAG", p.fitFlag);
    vSetParamLongBothODX(vxx, "SENSORTYPE", p.sensorType);
    return r;
}

// Follows the same course as run_em61, with one channel instead of five and the inversion settings
// in place of the coil ones.
INT_PTR run_em63(h_vxx vxx, STRUCT_ODXPARAMS& p, double S, double A) {
    load_channels(vxx, p, 1);
    load_orientation(vxx, p);
    get_long(vxx, "NSTARTMODELS", &p.nStartModels);
    get_long(vxx, "MAXITERSTARTMODELS", &p.maxIterStartModels);
    get_long(vxx, "MAXITERFINALMODELS", &p.maxIterFinalModels);
    get_long(vxx, "ALLOWABLEBOUNDSVIOLATION", &p.allowableBoundsViolation);
    get_double(vxx, "K1K2", &p.k1k2);
    get_double(vxx, "PERCENTAGE", &p.percentage);
    get_text(vxx, "INVERSIONMETHOD", p.inversionMethod);
    get_long(vxx, "NDIFFERENTMETHODS", &p.nDifferentMethods);
    // Values 0 to 3 pass; anything else reaches the page as -1.
    p.nDifferentMethods = lValidNumDiffMethodsODX(p.nDifferentMethods);
    CODXInpEM63Sensr page(vxx);
    page.SetDefaults(p, S, A);
    const INT_PTR r = page.DoModal();
    if (r != IDOK) return r;
    page.CopyOut(p);
    vSetParamLongBothODX(vxx, "ORIENTATION", p.orientation);
    vSetParamStringBothODX(vxx, "PITCH", p.pitch);
    vSetParamStringBothODX(vxx, "ROLL", p.roll);
    vSetParamStringBothODX(vxx, "YAW", p.yaw);
    vSetParamLongBothODX(vxx, "NSTARTMODELS", p.nStartModels);
    vSetParamLongBothODX(vxx, "MAXITERSTARTMODELS", p.maxIterStartModels);
    vSetParamLongBothODX(vxx, "MAXITERFINALMODELS", p.maxIterFinalModels);
    vSetParamLongBothODX(vxx, "ALLOWABLEBOUNDSVIOLATION", p.allowableBoundsViolation);
    vSetParamDoubleBothODX(vxx, "K1K2", p.k1k2);
    vSetParamDoubleBothODX(vxx, "PERCENTAGE", p.percentage);
    vSetParamStringBothODX(vxx, "INVERSIONMETHOD", p.inversionMethod);
    vSetParamDoubleBothODX(vxx, "NDIFFERENTMETHODS", p.nDifferentMethods);
    set_plain_text(vxx, "SENCHAN", p.senChan[0]);
    return r;
}

// Step 5: the keys every confirmed sensor page writes.
void store_sensor_common(h_vxx vxx, STRUCT_ODXPARAMS& p) {
    // Trimmed first, so that both the qualified and the plain key below get the same text.
    ODXTrimText(p.altChan);
    set_text(vxx, "VDB", p.vdb);
    set_long(vxx, "CHRONOLOGICAL", p.chronological);
    set_text(vxx, "TARGETGROUP", p.targetGroup);
    set_text(vxx, "TARGETID", p.targetId);
    set_text(vxx, "ALTCHAN", p.altChan);
    set_text(vxx, "ALT", p.alt);
    set_long(vxx, "STATUS", p.status);
    set_long(vxx, "SENSORTYPE", p.sensorType);
    set_plain_long(vxx, "SENSORTYPE", p.sensorType);
    set_plain_long(vxx, "STATUS", p.status);
    set_plain_text(vxx, "VDB", p.vdb);
    set_plain_long(vxx, "CHRONOLOGICAL", p.chronological);
    set_plain_text(vxx, "TARGETGROUP", p.targetGroup);
    set_plain_text(vxx, "TARGETID", p.targetId);
    set_plain_text(vxx, "ALTCHAN", p.altChan);
    set_plain_text(vxx, "ALT", p.alt);
    // Only the upper left corner is written; GUIBOTTOM and GUIRIGHT keep what the information page
    // stored.
    set_plain_long(vxx, "GUITOP", p.guiTop);
    set_plain_long(vxx, "GUILEFT", p.guiLeft);
    // The number of channels follows the type in the record after the page, not the type that
    // selected the page.
    const int32_t n = lNumSensors(p.sensorType);
    if (n == 1) set_plain_text(vxx, "SENCHAN", p.senChan[0]);
    for (int32_t k = 0; k < n; ++k) {
        ODXTrimText(p.senChan[k]);
        char key[ODX_KEY_SIZE];
        sensor_key(vxx, k, key);
        // The name comes complete from sensor_key, so the unqualified writer is right here.
        sSetStringINI_VXX(vxx, ODX_GROUP, key, p.senChan[k]);
    }
}

}  // namespace

// Order matters: the instance is taken before the first qualified key is read, and the new count
// is stored before the page opens, so that each later exit can undo both through cancel().
int32_t RunInfoStep(EntryFrame& f) {
    h_vxx vxx = f.vxx();
    int32_t count = 0, current = 0;
    sGetLongINI_VXX(vxx, ODX_GROUP, "NUMORDILEXINSTANCES", &count);
    sGetLongINI_VXX(vxx, ODX_GROUP, "CURRINSTANCE", &current);
    int32_t n = count;
    STRUCT_ODXPARAMS p;
    InitParamsODX(&p);
    // A refused reset has changed no key, so there is nothing to release.
    if (sTakeInstanceODX(vxx, &n, current, &p.currInstance, ask_reset, nullptr) != 0)
        return f.Fail();
    // With nothrow a failed allocation arrives as null and can be reported; the unique_ptr frees
    // the page on every return.
    std::unique_ptr<CODXInpInfo> page(new (std::nothrow) CODXInpInfo(vxx));
    if (!page) {
        ReleaseInstanceODX(vxx, count);
        f.Generic("Initializing \"Input information\" GUI", "unable to allocated class memory");
        return f.Fail();
    }
    vStoreInstanceCountODX(vxx, n);
    // The same sum as in vStoreInstanceCountODX, repeated because cancel() needs the stored value:
    // n = 0 gives 1, n = 1 gives 2, and -1 after a reset gives 0.
    const int32_t stored = ((n + 1) % 3 + 3) % 3;
    int32_t storedType = -1;
    double S = GS_R8DM, A = GS_R8DM;
    if (!load_info(f, p, &storedType, &S, &A)) return cancel(f, stored, false);
    // Keeps the group name as it was before the analyst can change it on the page.
    set_text(vxx, "TARGETGROUPOLD", p.targetGroup);
    STRUCT_ODXPAGEFIELDS fields{};
    SetDefaultsInClassODX(&p, &fields);
    info_page_in(*page, p, fields);
    if (page->DoModal() != IDOK) return cancel(f, stored, false);
    info_page_out(*page, p, fields);
    // Must precede store_info: it sets CURRINSTANCE, from which the qualified names are built.
    vChooseInstanceODX(vxx, page->m_sInstance);
    store_info(vxx, p, storedType);
    return 0;
}

int32_t RunSensorStep(EntryFrame& f) {
    h_vxx vxx = f.vxx();
    int32_t count = GS_S4DM;
    sGetLongINI_VXX(vxx, ODX_GROUP, "NUMORDILEXINSTANCES", &count);
    // A missing count becomes 0, so that the subtractions further down start from a real number
    // and stop at 0.
    if (count == GS_S4DM) count = 0;
    STRUCT_ODXPARAMS p;
    InitParamsODX(&p);
    int32_t current = GS_S4DM;
    sGetLongINI_VXX(vxx, ODX_GROUP, "CURRINSTANCE", &current);
    p.currInstance = low16(current);
    double S = GS_R8DM, A = GS_R8DM;
    load_common(vxx, p, &S, &A);
    INT_PTR r;
    // Taken before the page runs: the page may change p.sensorType, but the cancel and binning
    // code below goes by the page that was shown.
    const int32_t type = p.sensorType;
    if (type == ODX_SENSOR_MAG) {
        r = run_mag(vxx, p);
    } else if (type == ODX_SENSOR_EM61 || type == ODX_SENSOR_EM61MK2 ||
               type == ODX_SENSOR_EM61MK2_M4) {
        r = run_em61(vxx, p, S, A);
    } else if (type == ODX_SENSOR_EM63) {
        r = run_em63(vxx, p, S, A);
    } else {
        f.User(50);
        return f.Fail();
    }
    if (r != IDOK) {
        // Has to come before cancel(). With two sessions and instance 1 current, the release makes
        // instance 2 current, and the status would land in STATUS2 instead of STATUS1.
        vSetParamLongBothODX(vxx, "STATUS", 2);
        return cancel(f, count, type == ODX_SENSOR_EM63);
    }
    store_sensor_common(vxx, p);
    if (p.status == 1) {
        // Only the count is lowered; CURRINSTANCE stays. With one session it drops from 1 to 0,
        // and sTakeInstanceODX then hands the same instance back with its keys.
        set_plain_long(vxx, "NUMORDILEXINSTANCES", count - 1 < 0 ? 0 : count - 1);
        return 0;
    }
    // Binning copies the EM63 decay array channel into the bins only when it is named.
    set_plain_text(vxx, "_SENCHAN", type == ODX_SENSOR_EM63 ? p.senChan[0] : "");
    // S and A are still the values load_common read; the pages receive them but do not return
    // them.
    if (sODXBinSite_DB(vxx, p.vdb, S, A) != 0) return f.Fail();
    return 0;
}

}  // namespace odx
