// Sensor descriptors and small database helpers shared by the target and subset databases, the
// extraction, batch fitting and the review dialogs.
//
// Sensor-type codes: 0 magnetometer, 1 EM61, 2 EM61-MK2, 3 EM63, 12 EM61-MK2 in mode 4, -1 unset.
// The EM61 family is code 1 or any code whose last decimal digit is 2.
//
// The sensor string array of a sensor type has lNumSensors(type) + 3 wide texts: the n sensor
// (data) channel names of the site database in sensor order, then the pitch, roll and yaw
// channel names. An empty entry means the channel is not used.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_base.h"
#include "ordilexutil/odxcodes.h"

// True for code 1 and every code whose last decimal digit is 2.
bool bODXIsEM61Family(int32_t type);

// --- Sensor-type arithmetic -----------------------------------------------------------------
// Number of sensor channels: 2 for EM61, 5 for the other EM61-family codes, 1 otherwise.
int32_t lNumSensors(int32_t type);
// Number of target-database channel handles locked in one sweep: 17 magnetometer, 23 EM63 (whose
// 24th channel "ModelingChannels" is locked where it is used), 21 otherwise.
int32_t lODXGetNumFitChans(int32_t type);
// 1 when the sensor is an EM sensor (code >= 1) and one of the pitch, roll, yaw entries of the
// sensor string array (entries n, n+1, n+2) is not empty; else 0.
int16_t sODXGetOrientationFlg(const std::wstring* sensors, int32_t type, int32_t n);
// Name of the sensor type's shared parameter group: "GLOBALM", "GLOBALE", "GLOBAL2", "GLOBAL4"
// for codes 0, 1, 2, 12; empty for any other code. Callers pass a capacity of 64.
void SetGlobal(char* text, int32_t capacity, int32_t type);
// Short label: "Mag", "EM61", "EM61MKII", "EM61MKII_M4" for codes 0, 1, 2, 12; "ERROR" otherwise.
void GetSensorLabelODX(std::wstring& label, int32_t type);
// The altitude channel name, or "Altitude" when `altitude` is empty.
void ODXGetAltitudeChanSTR(char* text, int32_t capacity, const char* altitude);

// --- Workspace ------------------------------------------------------------------------------
// Fills the sensor string array of `n` sensors from group "ORDILEX": entry i from "SENCHAN" +
// instance + i, then pitch, roll, yaw from "PITCH", "ROLL", "YAW" + instance (a missing one gives
// an empty entry). A sensor key that cannot be read ends with 1, the later entries untouched.
int16_t sGetSensorStringsODX(h_ini ini, int32_t n, std::wstring* sensors, int32_t instance);

// --- Database helpers -------------------------------------------------------------------------
// Finds channel `name` and locks it (mode 0 read-only, 1 read-write, waiting as long as needed).
// The handle starts as -1. An absent channel registers user error 2 ("%1" the channel, "%2"
// `label`, e.g. "Target") and returns 1; a failed lock returns 1.
int16_t sGetnLockChanODX(h_db db, const char* name, int16_t mode, const char* label,
                         DB_SYMB* chan);
// Sets the units (setting "UNITS", only when `units` is not empty) and the display decimals of a
// channel under a read-write lock. A channel of -1 does nothing. 0 on success.
int16_t sSetChanUnitsODX(h_db db, DB_SYMB chan, const char* units, int32_t decimals);

// --- The site database file dialog ------------------------------------------------------------
// What the open-file dialog of BrowseSite asks for. The GUI layer installs the dialog that
// fulfils it; without one (a non-interactive host) no dialog is shown.
constexpr uint32_t ODX_OFN_HIDEREADONLY = 0x0004;
constexpr uint32_t ODX_OFN_PATHMUSTEXIST = 0x0800;
constexpr uint32_t ODX_OFN_SHAREAWARE = 0x4000;
struct ODX_OPEN_FILE_REQUEST {
    const wchar_t* title;
    const wchar_t* initialDir;
    const wchar_t* defaultExt;
    const wchar_t* initialFile;
    uint32_t flags;
    int32_t nFilters;
    const wchar_t* filterName[4];
    const wchar_t* filterPattern[4];
};
// Shows the dialog; true with the chosen full path in `path`, false when cancelled.
typedef bool (*ODX_OPEN_FILE_DIALOG)(void* parent, const ODX_OPEN_FILE_REQUEST& request,
                                     std::wstring& path);
// Installs (or, with null, removes) the dialog.
void ODXSetOpenFileDialog(ODX_OPEN_FILE_DIALOG dialog);
// Asks for a site database ("Site database File", ".vdb"); the path is replaced only when the
// user chose a file.
void BrowseSite(void* parent, std::wstring& path);
