// The module's start-up record, its resource-context guard, and the workspace parameters of an
// analysis instance: the key forms of the group "ORDILEX", the instance bookkeeping, the
// parameter record STRUCT_ODXPARAMS and the copies between record, store and set-up page.
#pragma once

#include "host/host_base.h"
#include "host/ini.h"
#include "host/vxx.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxparams.h"

#include <cstdint>

// --- Start-up ---------------------------------------------------------------------------------
// The module's extension-module record: set when the host attaches the library (its resources
// are then found through `resource`), cleared when it detaches.
struct ODX_EXTENSION_MODULE {
    int32_t initialised;
    void* resource;  // the module's resource handle (the loaded library)
    char name[64];
};
extern "C" ODX_EXPORT ODX_EXTENSION_MODULE vexocsordilexDLL;
// Attach and detach initialisation (run by the loader; callable again, idempotent).
void ODXAttachModule();
void ODXDetachModule();

// --- Resource-context guard -------------------------------------------------------------------
// Held by every set-up, Add/Review, batch and prioritisation entry point for its whole call:
// installs the module's resource handle (unless the host runs its testing system) and restores
// the caller's on every way out. The second form also makes an application "InstanceSwitcher"
// with a tracked 8-byte block labelled with the given name, file and line.
class ODX_EXPORT CSordilexInstanceSwitcher {
public:
    CSordilexInstanceSwitcher();
    CSordilexInstanceSwitcher(const char* name, const char* file, int32_t line);
    ~CSordilexInstanceSwitcher();
    // The guard owns an application and a block: a copy would free them twice.
    CSordilexInstanceSwitcher(const CSordilexInstanceSwitcher&) = delete;
    CSordilexInstanceSwitcher& operator=(const CSordilexInstanceSwitcher&) = delete;

    h_ap ap() const { return ap_; }

private:
    void* saved_resource_ = nullptr;
    h_mp mp_ = nullptr;
    h_ap ap_ = nullptr;
    void* tracked_ = nullptr;
};

// --- Group, keys, sensor types ----------------------------------------------------------------
// The group ODX_GROUP and the sensor-type codes ODX_SENSOR_* are in ordilexutil/odxcodes.h.
constexpr int32_t ODX_INSTANCE_SIZE = 64;   // instance strings are read into this size

// Short name of a sensor-type code ("Mag", "EM61", "EM61MKII", "EM63", "EM61MKII_M4"; "ERROR"
// for any other code).
const char* szSensorTypeNameODX(int32_t code);

// Validation of values read from the store.
int32_t lValidSensorTypeODX(int32_t v);     // 0-3, 12, else -1
int32_t lValidProjectionODX(int32_t v);     // 0-1, else 0
int32_t lValidCoilSizeODX(int32_t v);       // 0-2 (unsigned compare), else -1
int32_t lValidNumCoilsODX(int32_t v);       // 1-10, else 1
int32_t lValidNumDiffMethodsODX(int32_t v); // 0-3 (unsigned compare), else -1

// Current-instance form: `key` followed by the decimal current instance ("CURRINSTANCE" read as a
// string), or the plain key when no instance is current ("*"). Always 1.
int16_t sSetParamNameODX(h_vxx vxx, char* name, int32_t size, const char* key);
// Explicit-instance form: `key` followed by `instance`.
void vSetParamINIODX(int16_t instance, char* name, int32_t size, const char* key);
// Reads the explicit-instance key as a string (256) through `ini` and converts it to wide text in
// `out` (`out_size` characters). A missing key registers user error 60 under `caller` and
// returns 1; 0 otherwise. `out` is assigned in both cases.
int16_t sODXGetParam_INI(h_ap ap, h_ini ini, int16_t instance, int16_t error_file,
                         const char* key, const char* caller, wchar_t* out, int32_t out_size);

// Current-instance reads and writes through the context (0 found / written).
int16_t sGetParamLongODX(h_vxx vxx, const char* key, int32_t* value);
int16_t sGetParamDoubleODX(h_vxx vxx, const char* key, double* value);
int16_t sGetParamStringODX(h_vxx vxx, const char* key, char* value, int32_t size);
// The "P fallback" reads: the current-instance key; when the value is still the preset (dummy,
// empty text), the plain key, whose value is then stored under the current-instance name.
void vGetParamDoubleFallbackODX(h_vxx vxx, const char* key, double* value);
void vGetParamStringFallbackODX(h_vxx vxx, const char* key, char* value, int32_t size);
// Writes under the current-instance name and the plain name ("C+P").
void vSetParamLongBothODX(h_vxx vxx, const char* key, int32_t value);
void vSetParamDoubleBothODX(h_vxx vxx, const char* key, double value);
void vSetParamStringBothODX(h_vxx vxx, const char* key, const char* value);

// --- Instance bookkeeping ---------------------------------------------------------------------
// Taking an instance (the first set-up page): `count` and `current` as read (both preset to 0).
// With a count of 2 the reset question is asked (`ask_reset`, when interactive; otherwise the
// answer is Yes); No returns 1 and changes nothing. Otherwise the instance keys are written,
// `*instance` receives the instance taken (16-bit) and `*count` the count to store later with
// vStoreInstanceCountODX (-1 after a reset). Returns 0.
typedef bool (*ODX_ASK_RESET)(void* user);
int16_t sTakeInstanceODX(h_vxx vxx, int32_t* count, int32_t current, int16_t* instance,
                         ODX_ASK_RESET ask_reset, void* user);
// After the page object exists: "NUMORDILEXINSTANCES" = (count + 1) mod 3.
void vStoreInstanceCountODX(h_vxx vxx, int32_t count);
// The page closed with OK on instance `chosen` (1 or 2): "CURRINSTANCE" and its marker.
void vChooseInstanceODX(h_vxx vxx, int32_t chosen);
// Releasing through the context (variant A), with the count the caller read.
void ReleaseInstanceODX(h_vxx vxx, int32_t count);
// Releasing through a store handle (variant B, the Add/Review window closing).
void vReleaseInstanceINIODX(h_ini ini);
// The message of the reset question.
extern const char* const kODXResetQuestion;

// --- The parameter record -------------------------------------------------------------------
// STRUCT_ODXPARAMS and the extent record STRUCT_ODXEXTENT are in ordilexutil/odxparams.h.
// Sets every field to its default (strings emptied; offsets left as they are).
void InitParamsODX(STRUCT_ODXPARAMS* p);

// The fields of the first set-up page that the record fills and reads back (wide text).
struct STRUCT_ODXPAGEFIELDS {
    int32_t sensorType;
    wchar_t vdb[1040];
    wchar_t targetVdb[1040];
    wchar_t altChan[64];
    wchar_t senChan0[64];
    wchar_t targetGroup[64];
    wchar_t targetId[64];
    wchar_t alt[64];
    double latitude, longitude, altitude, inclination, declination, fieldStrength, date;
    int16_t projection;
    int32_t guiLeft, guiTop, guiRight, guiBottom;
    double searchRadius;
    wchar_t dateText[64];
    int16_t status;
};
// Record -> page, after repairing the record's sensor type and projection flag (either repair
// also resets the page rectangle to the dummy).
void SetDefaultsInClassODX(STRUCT_ODXPARAMS* p, STRUCT_ODXPAGEFIELDS* page);
// Page -> record after OK.
void GetDefaultsFromClassODX(STRUCT_ODXPARAMS* p, const STRUCT_ODXPAGEFIELDS* page);

