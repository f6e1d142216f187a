/*
 * Keeps one process-wide set of settings, built on first use, which the loader and the setters
 * then change in place. The two polish switches are separate atomics and may be read from other
 * threads during a change. The other values are plain members, so loading or setting them must not
 * overlap with reads on other threads.
 */
#include "ordilexutil/odxsettings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/ini.h"
#include "ordilexutil/odxtext.h"

namespace {

constexpr const char* kDefaultUser = "SUPER";

struct Settings {
    char user[64];
    char password[256];
    bool fitDumps;
    char dumpDir[1040];
    bool emMultiStart;
};

std::atomic<bool> gMagPolish{false};
std::atomic<bool> gEMPolish{false};

Settings& Current() {
    // A local static is initialised once, even when threads race to the first call. The empty
    // braces start both flags at false and the dump folder empty.
    static Settings s = [] {
        Settings d{};
        ODXCopyText(d.user, sizeof d.user, kDefaultUser);
        ODXCopyText(d.password, sizeof d.password, std::getenv("VEXO_DB_PASSWORD"));
        return d;
    }();
    return s;
}

}  // namespace

void ODXLoadSettingsINI(h_ini ini) {
    Settings& s = Current();
    char user[64] = "";
    if (ini && sGetString_INI(ini, ODX_GROUP, "DBUSER", user, sizeof user) == 0) ODXTrimText(user);
    if (user[0]) ODXCopyText(s.user, sizeof s.user, user);

    int32_t dumps = 0;
    // Assigned on every load, so a missing key or workspace switches the dumps off again instead
    // of keeping the earlier value.
    s.fitDumps = ini && sGetLong_INI(ini, ODX_GROUP, "FITDUMPS", &dumps) == 0 && dumps == 1;
    int32_t multi = 0;
    s.emMultiStart = ini && sGetLong_INI(ini, ODX_GROUP, "EMMULTISTART", &multi) == 0 && multi == 1;
    s.dumpDir[0] = '\0';
    if (ini && sGetString_INI(ini, ODX_GROUP, "FITDUMPDIR", s.dumpDir, sizeof s.dumpDir) != 0)
        s.dumpDir[0] = '\0';
    ODXTrimText(s.dumpDir);

    int32_t polish = 0;
    ODXSetMagPolish(ini && sGetLong_INI(ini, ODX_GROUP, "MAGPOLISH", &polish) == 0 && polish == 1);
    polish = 0;
    ODXSetEMPolish(ini && sGetLong_INI(ini, ODX_GROUP, "EMPOLISH", &polish) == 0 && polish == 1);
}

// Relaxed order is enough because the flag stands alone: no other data is published through it.
bool bODXEMPolish() { return gEMPolish.load(std::memory_order_relaxed); }
void ODXSetEMPolish(bool on) { gEMPolish.store(on, std::memory_order_relaxed); }

bool bODXMagPolish() { return gMagPolish.load(std::memory_order_relaxed); }
void ODXSetMagPolish(bool on) { gMagPolish.store(on, std::memory_order_relaxed); }

void ODXSetDBAccess(const char* user, const char* password) {
    Settings& s = Current();
    if (user) ODXCopyText(s.user, sizeof s.user, user);
    if (password) ODXCopyText(s.password, sizeof s.password, password);
}

// Points into the shared settings, so a later change of the user shows through a pointer kept from
// here.
const char* szODXDBUser() { return Current().user; }
bool bODXEMMultiStart() { return Current().emMultiStart; }
const char* szODXDBPassword() { return Current().password; }

bool bODXFitDumpPath(const char* file, char* path, int32_t size) {
    const Settings& s = Current();
    if (!s.fitDumps || !file || !path || size < 1) return false;
    size_t dirLen = std::strlen(s.dumpDir);
    bool slash = dirLen > 0 && s.dumpDir[dirLen - 1] != '/';
    // Counts the closing zero too: folder "/tmp/d" (6), a slash, "a.txt" (5) and the zero need 13
    // bytes. The unchecked copies below rely on this test.
    size_t need = dirLen + (slash ? 1 : 0) + std::strlen(file) + 1;
    if (need > static_cast<size_t>(size)) return false;
    std::strcpy(path, s.dumpDir);
    if (slash) std::strcat(path, "/");
    std::strcat(path, file);
    return true;
}
