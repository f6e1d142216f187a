/*
 * Keeps workspace values of one group readable in two forms, and gives the dialogs number parsing,
 * script running and subset line names. The writers store a value under the key with the instance
 * number appended and then under the bare key, so the bare key holds what the last writer left.
 * The readers take the key exactly as passed, so reading one instance's value means building its
 * name first.
 */
#include "dialogs/odxreview.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/sys.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxerrors.h"

#include <cmath>
#include <cstdlib>
#include <vector>

std::string ODXInstanceKey(const char* key, int16_t instance) {
    return std::string(key ? key : "") + std::to_string(instance);
}

void ODXSetTextBoth(h_ini ini, int16_t instance, const char* key, const char* value) {
    sSetString_INI(ini, ODX_GROUP, ODXInstanceKey(key, instance).c_str(), value ? value : "");
    sSetString_INI(ini, ODX_GROUP, key, value ? value : "");
}

void ODXSetDoubleBoth(h_ini ini, int16_t instance, const char* key, double value) {
    sSetDouble_INI(ini, ODX_GROUP, ODXInstanceKey(key, instance).c_str(), value);
    sSetDouble_INI(ini, ODX_GROUP, key, value);
}

void ODXSetLongBoth(h_ini ini, int16_t instance, const char* key, int32_t value) {
    sSetLong_INI(ini, ODX_GROUP, ODXInstanceKey(key, instance).c_str(), value);
    sSetLong_INI(ini, ODX_GROUP, key, value);
}

std::string ODXGetText(h_ini ini, const char* key, const char* fallback) {
    std::vector<char> value(1040, '\0');
    if (sGetString_INI(ini, ODX_GROUP, key, value.data(), static_cast<int32_t>(value.size())) != 0)
        return fallback ? fallback : "";
    return value.data();
}

double dODXGetDouble(h_ini ini, const char* key, double fallback) {
    double v = fallback;
    // The status is ignored: v already holds the fallback, which comes back when the read leaves v
    // untouched.
    sGetDouble_INI(ini, ODX_GROUP, key, &v);
    return v;
}

int32_t lODXGetLong(h_ini ini, const char* key, int32_t fallback) {
    int32_t v = fallback;
    sGetLong_INI(ini, ODX_GROUP, key, &v);
    return v;
}

double dODXNumber(const char* text) {
    if (!text) return GS_R8DM;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // Trailing blanks are accepted, so "12.5 " gives 12.5, while "12.5m", an empty text and the
    // overflowing "1e999" give GS_R8DM.
    return end == text || !end || *end || !std::isfinite(v) ? GS_R8DM : v;
}

int16_t sODXRunHostScript(h_ap ap, h_proj project, const char* script, const char* missing) {
    char path[1040] = "";
    // The lookup precedes the project check, so a missing script registers its error even with a
    // null project.
    if (sFindFile_SYS(script, SYS_DIR_SCRIPT, path, sizeof path) != 0) {
        ODXRegistErr(ap, 21020, script, missing);
        return 1;
    }
    int32_t result = 0;
    if (!project || sRunVX_PROJ(project, script, &result) != 0) return 1;
    return result == 0 ? 0 : 1;
}

std::string ODXSubsetGroupLine(const char* n) {
    char name[64];
    SetLineNameS_DB(n ? n : "", DB_LINE_TYPE_GROUP, 0, name, sizeof name);
    return name;
}

std::string ODXSubsetProfileLine(const char* n) {
    char name[64];
    SetLineNameS_DB(n ? n : "", DB_LINE_TYPE_NORMAL, 1, name, sizeof name);
    return name;
}
