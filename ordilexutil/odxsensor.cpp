/*
 * Turns a sensor-type code into counts, labels and group names by fixed rules, reads a sensor's
 * channel names from the workspace, and finds, locks and formats database channels. The text array
 * that sGetSensorStringsODX fills, n sensor names and then three orientation names, has the layout
 * sODXGetOrientationFlg looks into, so both need the same n. The one piece of shared state is the
 * installed file dialog: until ODXSetOpenFileDialog has set it, BrowseSite returns with the path
 * unchanged.
 */
#include "ordilexutil/odxsensor.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/db.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/vv.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxtext.h"

namespace {

constexpr const char* kModule = "ordilexutil";

ODX_OPEN_FILE_DIALOG g_openFileDialog = nullptr;

}  // namespace

// Codes 2 and 12 both leave the remainder 2. The unset code -1 leaves -1 in C++, so it is not
// taken for a family member.
bool bODXIsEM61Family(int32_t type) { return type == ODX_SENSOR_EM61 || type % 10 == 2; }

int32_t lNumSensors(int32_t type) {
    if (type == ODX_SENSOR_EM61) return 2;
    if (type % 10 == 2) return 5;
    return 1;
}

int32_t lODXGetNumFitChans(int32_t type) {
    if (type == ODX_SENSOR_MAG) return 17;
    if (type == ODX_SENSOR_EM63) return 23;
    return 21;
}

int16_t sODXGetOrientationFlg(const std::wstring* sensors, int32_t type, int32_t n) {
    if (type < 1 || !sensors || n < 0) return 0;
    // The three entries after the sensors are read without a length check, so the array must hold
    // n + 3 texts.
    for (int32_t i = n; i < n + 3; ++i)
        if (!sensors[i].empty()) return 1;
    return 0;
}

void SetGlobal(char* text, int32_t capacity, int32_t type) {
    const char* name = "";
    switch (type) {
    case ODX_SENSOR_MAG: name = "GLOBALM"; break;
    case ODX_SENSOR_EM61: name = "GLOBALE"; break;
    case ODX_SENSOR_EM61MK2: name = "GLOBAL2"; break;
    case ODX_SENSOR_EM61MK2_M4: name = "GLOBAL4"; break;
    default: break;
    }
    ODXCopyText(text, capacity, name);
}

void GetSensorLabelODX(std::wstring& label, int32_t type) {
    switch (type) {
    case ODX_SENSOR_MAG: label = L"Mag"; break;
    case ODX_SENSOR_EM61: label = L"EM61"; break;
    case ODX_SENSOR_EM61MK2: label = L"EM61MKII"; break;
    case ODX_SENSOR_EM61MK2_M4: label = L"EM61MKII_M4"; break;
    default: label = L"ERROR"; break;
    }
}

void ODXGetAltitudeChanSTR(char* text, int32_t capacity, const char* altitude) {
    ODXCopyText(text, capacity, altitude && altitude[0] ? altitude : "Altitude");
}

int16_t sGetSensorStringsODX(h_ini ini, int32_t n, std::wstring* sensors, int32_t instance) {
    STACK_FRAME("sGetSensorStringsODX", kModule);
    if (!ini || !sensors || n < 0) return 1;
    char key[256];
    char value[256];
    for (int32_t i = 0; i < n; ++i) {
        // Instance and index follow each other without a separator: instance 1, sensor 0 reads
        // "SENCHAN10".
        std::snprintf(key, sizeof key, "SENCHAN%d%d", instance, i);
        value[0] = '\0';
        if (sGetString_INI(ini, ODX_GROUP, key, value, sizeof value) != 0) return 1;
        sensors[i] = ODXWideFromUTF8(value);
    }
    const char* orientation[3] = {"PITCH", "ROLL", "YAW"};
    for (int32_t k = 0; k < 3; ++k) {
        std::snprintf(key, sizeof key, "%s%d", orientation[k], instance);
        value[0] = '\0';
        // Orientation is optional, so a failed read gives an empty text instead of ending the
        // routine as a sensor key does.
        if (sGetString_INI(ini, ODX_GROUP, key, value, sizeof value) != 0) value[0] = '\0';
        sensors[n + k] = ODXWideFromUTF8(value);
    }
    return 0;
}

int16_t sGetnLockChanODX(h_db db, const char* name, int16_t mode, const char* label,
                         DB_SYMB* chan) {
    STACK_FRAME("sGetnLockChanODX", kModule);
    if (chan) *chan = NULLSYMB;
    DB_SYMB symb = db && name && name[0] ? hFindSymb_DB(db, name, DB_SYMB_CHAN) : NULLSYMB;
    if (symb == NULLSYMB) {
        ODXRegistUserErr(db ? hGetAP_DB(db) : nullptr, 2, "sGetnLockChanODX", name ? name : "",
                         label ? label : "");
        return 1;
    }
    if (sLockSymb_DB(db, symb, mode, DB_WAIT_INFINITY) != 0) return 1;
    // The handle is handed out only once the lock is held. The lock then belongs to the caller,
    // who has to release it.
    if (chan) *chan = symb;
    return 0;
}

int16_t sSetChanUnitsODX(h_db db, DB_SYMB chan, const char* units, int32_t decimals) {
    STACK_FRAME("sSetChanUnitsODX", kModule);
    if (chan == NULLSYMB) return 0;
    int16_t sum = sLockSymb_DB(db, chan, DB_LOCK_READWRITE, DB_WAIT_INFINITY);
    if (units && units[0]) sum += sSetRegSymbSetting_DB(db, chan, "UNITS", units);
    sum += sSetInfoSymb_DB(db, chan, DB_INFO_DECIMALS, GS_LONG, &decimals);
    sum += sUnLockSymb_DB(db, chan);
    return sum;
}

void ODXSetOpenFileDialog(ODX_OPEN_FILE_DIALOG dialog) { g_openFileDialog = dialog; }

void BrowseSite(void* parent, std::wstring& path) {
    STACK_FRAME("BrowseSite", kModule);
    if (!g_openFileDialog) return;
    // The braces zero the request, so filter slots 2 and 3 stay null and nFilters says how many
    // are filled.
    ODX_OPEN_FILE_REQUEST request{};
    request.title = L"Site database File";
    request.initialDir = L"./";
    request.defaultExt = L".vdb";
    request.initialFile = L"";
    request.flags = ODX_OFN_HIDEREADONLY | ODX_OFN_PATHMUSTEXIST | ODX_OFN_SHAREAWARE;
    request.nFilters = 2;
    request.filterName[0] = L"Database files (*.vdb)";
    request.filterPattern[0] = L"*.vdb";
    request.filterName[1] = L"All files (*.*)";
    request.filterPattern[1] = L"*.*";
    // The dialog writes to a separate text, so whatever it leaves there after a cancel cannot
    // reach the caller's path.
    std::wstring chosen;
    if (g_openFileDialog(parent, request, chosen) && !chosen.empty()) path = chosen;
}
