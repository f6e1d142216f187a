/*
 * Provides what the entry points share: the module's start-up record, a guard for the resource
 * handle, checks of stored codes, access to workspace keys, and the bookkeeping of at most two
 * sessions. An instance's keys are the bare key plus the number in CURRINSTANCE, which
 * sSetParamNameODX looks up on every call, so the bookkeeping decides where the accessors read and
 * write. The guard relies on the handle that ODXAttachModule records.
 */
#include "frame/vexocsordilex.h"

#include "dialogs/odxdialogs.h"
#include "host/ap.h"
#include "host/sys.h"
#include "ordilexutil/odxtext.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

// Starts out not initialised and without a resource; ODXAttachModule fills it and
// CSordilexInstanceSwitcher reads the handle from it.
ODX_EXTENSION_MODULE vexocsordilexDLL = {0, nullptr, ""};

namespace {

// Cuts text that is too long and always terminates it; a null source gives an empty text, and a
// null or sizeless target is left alone.
void copy_bounded(char* out, int32_t size, const char* in) {
    if (!out || size < 1) return;
    std::snprintf(out, static_cast<size_t>(size), "%s", in ? in : "");
}

int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

void set_long(h_vxx vxx, const char* key, int32_t v) { sSetLongINI_VXX(vxx, ODX_GROUP, key, v); }

}  // namespace

// --- Start-up ---------------------------------------------------------------------------------
void ODXAttachModule() {
    // Repeated calls do nothing until ODXDetachModule clears the flag.
    if (vexocsordilexDLL.initialised) return;
    Dl_info info{};
    // The module's own loaded image is its resource handle.
    if (dladdr(reinterpret_cast<void*>(&ODXAttachModule), &info)) vexocsordilexDLL.resource = info.dli_fbase;
    copy_bounded(vexocsordilexDLL.name, sizeof vexocsordilexDLL.name, "vexocsodx");
    ODXAttachDialogs();
    vexocsordilexDLL.initialised = 1;
}

void ODXDetachModule() {
    vexocsordilexDLL.initialised = 0;
    vexocsordilexDLL.resource = nullptr;
}

// --- Resource-context guard -------------------------------------------------------------------
CSordilexInstanceSwitcher::CSordilexInstanceSwitcher() {
    // The destructor makes the same test before it restores the handle, so the testing mode must
    // not change while a guard lives.
    if (!bTestingSystemMode_SYS()) saved_resource_ = SetResourceHandle_SYS(vexocsordilexDLL.resource);
}

CSordilexInstanceSwitcher::CSordilexInstanceSwitcher(const char* name, const char* file,
                                                     int32_t line)
    : CSordilexInstanceSwitcher() {
    ap_ = hCreat_AP("InstanceSwitcher", "1.0");
    ASSERT_SYS(ap_ != nullptr);
    // The guard still works without the tracking object; only the labelled block is missing.
    if (!ap_) return;
    mp_ = hGethMP_AP(ap_);
    ASSERT_SYS(mp_ != nullptr);
    char label[512];
    std::snprintf(label, sizeof label, "%s %s:%d", name ? name : "", file ? file : "",
                  static_cast<int>(line));
    // A small block labelled with the caller's name, file and line, held exactly as long as the
    // guard.
    tracked_ = mp_ ? IAlloc_MP(mp_, 8, label) : nullptr;
    ASSERT_SYS(tracked_ != nullptr);
}

CSordilexInstanceSwitcher::~CSordilexInstanceSwitcher() {
    if (!bTestingSystemMode_SYS()) {
        // Code that switched the handle inside the guarded scope must have put it back by now, so
        // guards have to end in reverse order.
        ASSERT_SYS(hGetResourceHandle_SYS() == vexocsordilexDLL.resource);
        SetResourceHandle_SYS(saved_resource_);
    }
    if (ap_) {
        // The block goes back first, because mp_ was obtained from ap_.
        Free_MP(mp_, tracked_);
        DestrEx_AP(ap_);
    }
}

// --- Sensor types and validation --------------------------------------------------------------
const char* szSensorTypeNameODX(int32_t code) {
    switch (code) {
    case ODX_SENSOR_MAG: return "Mag";
    case ODX_SENSOR_EM61: return "EM61";
    case ODX_SENSOR_EM61MK2: return "EM61MKII";
    case ODX_SENSOR_EM63: return "EM63";
    case ODX_SENSOR_EM61MK2_M4: return "EM61MKII_M4";
    default: return "ERROR";
    }
}


// Accepts 0 to 3 and 12; 7, for example, gives -1, which szSensorTypeNameODX names "ERROR".
int32_t lValidSensorTypeODX(int32_t v) { return (v >= 0 && v <= 3) || v == 12 ? v : -1; }
int32_t lValidProjectionODX(int32_t v) { return v == 0 || v == 1 ? v : 0; }
// The unsigned cast covers both ends in one comparison: -1 becomes 4294967295 and fails the test.
int32_t lValidCoilSizeODX(int32_t v) { return static_cast<uint32_t>(v) <= 2u ? v : -1; }
int32_t lValidNumCoilsODX(int32_t v) { return v >= 1 && v <= 10 ? v : 1; }
int32_t lValidNumDiffMethodsODX(int32_t v) { return static_cast<uint32_t>(v) <= 3u ? v : -1; }

// --- Key forms ----------------------------------------------------------------------------------
int16_t sSetParamNameODX(h_vxx vxx, char* name, int32_t size, const char* key) {
    // CURRINSTANCE is read as text, so it can be appended as it is: "2" and VDB give VDB2. A dummy
    // reads as "*" and is left out, giving plain VDB.
    char inst[ODX_INSTANCE_SIZE] = "";
    sGetStringINI_VXX(vxx, ODX_GROUP, "CURRINSTANCE", inst, sizeof inst);
    char full[ODX_KEY_SIZE];
    std::snprintf(full, sizeof full, "%s%s", key ? key : "", std::strcmp(inst, "*") ? inst : "");
    copy_bounded(name, size, full);
    return 1;
}

// Here the caller names the instance, and the number is appended without a check for a dummy.
void vSetParamINIODX(int16_t instance, char* name, int32_t size, const char* key) {
    char full[ODX_KEY_SIZE];
    std::snprintf(full, sizeof full, "%s%d", key ? key : "", static_cast<int>(instance));
    copy_bounded(name, size, full);
}

int16_t sODXGetParam_INI(h_ap ap, h_ini ini, int16_t instance, int16_t error_file,
                         const char* key, const char* caller, wchar_t* out, int32_t out_size) {
    char name[ODX_KEY_SIZE];
    vSetParamINIODX(instance, name, sizeof name, key);
    char value[256] = "";
    int16_t missing = sGetString_INI(ini, ODX_GROUP, name, value, sizeof value);
    // Done before the check, so out is filled on failure too.
    ODXWideFromUTF8(value, out, out_size);
    if (missing) {
        RegistUserErr_AP(ap, 60, error_file, caller);
        return 1;
    }
    return 0;
}

// Passes the reader's status through, which is how load_info recognises a new instance.
int16_t sGetParamLongODX(h_vxx vxx, const char* key, int32_t* value) {
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, key);
    return sGetLongINI_VXX(vxx, ODX_GROUP, name, value);
}
int16_t sGetParamDoubleODX(h_vxx vxx, const char* key, double* value) {
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, key);
    return sGetDoubleINI_VXX(vxx, ODX_GROUP, name, value);
}
int16_t sGetParamStringODX(h_vxx vxx, const char* key, char* value, int32_t size) {
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, key);
    return sGetStringINI_VXX(vxx, ODX_GROUP, name, value, size);
}

// Tries the instance's key, then the plain one. A value found only in the plain key is copied to
// the instance's key, so later plain writes no longer affect this instance. With neither, the
// dummy is returned and nothing is written.
void vGetParamDoubleFallbackODX(h_vxx vxx, const char* key, double* value) {
    *value = GS_R8DM;
    sGetParamDoubleODX(vxx, key, value);
    if (*value != GS_R8DM) return;
    sGetDoubleINI_VXX(vxx, ODX_GROUP, key, value);
    if (*value == GS_R8DM) return;
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, key);
    sSetDoubleINI_VXX(vxx, ODX_GROUP, name, *value);
}

void vGetParamStringFallbackODX(h_vxx vxx, const char* key, char* value, int32_t size) {
    if (!value || size < 1) return;
    value[0] = '\0';
    sGetParamStringODX(vxx, key, value, size);
    // Empty text counts as missing, so an instance key that was emptied takes the plain value
    // again.
    if (value[0]) return;
    sGetStringINI_VXX(vxx, ODX_GROUP, key, value, size);
    if (!value[0]) return;
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, key);
    sSetStringINI_VXX(vxx, ODX_GROUP, name, value);
}

// The plain copy is what the fallback readers offer an instance that has no value yet. Without a
// current instance both writes hit the same key.
void vSetParamLongBothODX(h_vxx vxx, const char* key, int32_t value) {
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, key);
    sSetLongINI_VXX(vxx, ODX_GROUP, name, value);
    sSetLongINI_VXX(vxx, ODX_GROUP, key, value);
}
void vSetParamDoubleBothODX(h_vxx vxx, const char* key, double value) {
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, key);
    sSetDoubleINI_VXX(vxx, ODX_GROUP, name, value);
    sSetDoubleINI_VXX(vxx, ODX_GROUP, key, value);
}
void vSetParamStringBothODX(h_vxx vxx, const char* key, const char* value) {
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, key);
    sSetStringINI_VXX(vxx, ODX_GROUP, name, value);
    sSetStringINI_VXX(vxx, ODX_GROUP, key, value);
}

// --- Instance bookkeeping ---------------------------------------------------------------------
const char* const kODXResetQuestion =
    "Only a maximum of 2 Ordilex simultaneous sessions are permitted.\n"
    "Work space parameters indicate 2 A/R sessions.\nReset system ?";

namespace {
// Marks one instance as held and current and sets the other's marker to the dummy.
void take(h_vxx vxx, int32_t instance) {
    set_long(vxx, instance == 1 ? "INSTANCE1" : "INSTANCE2", instance);
    set_long(vxx, "CURRINSTANCE", instance);
    set_long(vxx, instance == 1 ? "INSTANCE2" : "INSTANCE1", GS_S4DM);
}
}  // namespace

int16_t sTakeInstanceODX(h_vxx vxx, int32_t* count, int32_t current, int16_t* instance,
                         ODX_ASK_RESET ask_reset, void* user) {
    int32_t n = *count;
    int32_t c = current;
    if (n == 2) {
        // Without an analyst to ask, or without a callback, the reset goes ahead.
        bool yes = !sInteractive_VXX(vxx) || !ask_reset || ask_reset(user);
        if (!yes) return 1;
        set_long(vxx, "INSTANCE1", 1);
        set_long(vxx, "CURRINSTANCE", 1);
        set_long(vxx, "INSTANCE2", GS_S4DM);
        // Any value but 0 leads past the first branch below, and -1 makes vStoreInstanceCountODX
        // store 0.
        n = -1;
        // After a reset the analysis starts afresh on instance 1, whatever was current before.
        c = 0;
    }
    // Examples: count 0 with current 0 takes instance 1; count 0 with current 2 keeps 2 and writes
    // nothing; count 1 with current 1 takes 2; count 1 with current 2 takes 1.
    int32_t taken;
    if (n == 0) {
        if (c != 0) {
            taken = c;  // a dummy current instance leaves the keys unqualified
        } else {
            take(vxx, 1);
            taken = 1;
        }
    } else if (c == 1) {
        take(vxx, 2);
        taken = 2;
    } else {
        take(vxx, 1);
        taken = 1;
    }
    *instance = low16(taken);
    *count = n;
    return 0;
}

void vStoreInstanceCountODX(h_vxx vxx, int32_t count) {
    // Adds one and wraps to the range 0 to 2. The extra + 3 is needed because % keeps the sign of
    // a negative number.
    set_long(vxx, "NUMORDILEXINSTANCES", ((count + 1) % 3 + 3) % 3);
}

// Unlike take(), this leaves the other instance's marker as it is.
void vChooseInstanceODX(h_vxx vxx, int32_t chosen) {
    set_long(vxx, "CURRINSTANCE", chosen);
    set_long(vxx, chosen == 1 ? "INSTANCE1" : "INSTANCE2", chosen);
}

void ReleaseInstanceODX(h_vxx vxx, int32_t count) {
    // Never goes below 0, so releasing with a count of 0 simply clears everything.
    int32_t n = count - 1 < 0 ? 0 : count - 1;
    set_long(vxx, "NUMORDILEXINSTANCES", n);
    int32_t c = GS_S4DM;
    sGetLongINI_VXX(vxx, ODX_GROUP, "CURRINSTANCE", &c);
    if (n == 0) {
        set_long(vxx, "CURRINSTANCE", GS_S4DM);
        set_long(vxx, "INSTANCE1", GS_S4DM);
        set_long(vxx, "INSTANCE2", GS_S4DM);
    } else if (n == 1) {
        // One session remains, and the current instance is the one that ends, so the other number
        // becomes current. A missing CURRINSTANCE is handled as if 2 had ended.
        if (c == 1) {
            set_long(vxx, "CURRINSTANCE", 2);
            set_long(vxx, "INSTANCE1", GS_S4DM);
        } else {
            set_long(vxx, "CURRINSTANCE", 1);
            set_long(vxx, "INSTANCE2", GS_S4DM);
        }
    }
}

// Works on an INI handle and goes by CURRINSTANCE alone, not by the count. The other instance's
// marker becomes current, which is a dummy if that marker was not set; if neither 1 nor 2 is
// current, only the count changes.
void vReleaseInstanceINIODX(h_ini ini) {
    int32_t n = 0;
    sGetLong_INI(ini, ODX_GROUP, "NUMORDILEXINSTANCES", &n);
    sSetLong_INI(ini, ODX_GROUP, "NUMORDILEXINSTANCES", n - 1 < 0 ? 0 : n - 1);
    int32_t c = GS_S4DM, i1 = GS_S4DM, i2 = GS_S4DM;
    sGetLong_INI(ini, ODX_GROUP, "CURRINSTANCE", &c);
    sGetLong_INI(ini, ODX_GROUP, "INSTANCE1", &i1);
    sGetLong_INI(ini, ODX_GROUP, "INSTANCE2", &i2);
    if (c == 1) {
        sSetLong_INI(ini, ODX_GROUP, "INSTANCE1", GS_S4DM);
        sSetLong_INI(ini, ODX_GROUP, "CURRINSTANCE", i2);
    } else if (c == 2) {
        sSetLong_INI(ini, ODX_GROUP, "INSTANCE2", GS_S4DM);
        sSetLong_INI(ini, ODX_GROUP, "CURRINSTANCE", i1);
    }
}
