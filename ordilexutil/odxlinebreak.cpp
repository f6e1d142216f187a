/*
 * Settles the two line-break numbers of a batch run. Defaults come first, usable stored values
 * replace them one by one, and an installed dialog has the last word before the result goes back
 * to the workspace. The dialog pointer is shared process-wide, so a run that should ask needs it
 * installed beforehand.
 */
#include "ordilexutil/odxlinebreak.h"

#include "ordilexutil/odxcodes.h"  // ODX_GROUP
#include "host/ini.h"
#include "host/stack.h"

#include <cmath>
#include <cstdio>

namespace {

ODX_LINE_BREAK_DIALOG g_dialog = nullptr;

void key_name(char (&name)[ODX_KEY_SIZE], const char* key, int16_t instance) {
    std::snprintf(name, sizeof name, "%s%d", key, static_cast<int>(instance));
}

// The stored values of the instance, where they are usable.
void read_stored(h_ini ini, int16_t instance, int16_t* gaps, double* angle) {
    char name[ODX_KEY_SIZE];
    // Read into 32 bits so that the range is tested before narrowing: a stored 40000 fails the
    // test and the default 5 stays.
    int32_t g = *gaps;
    key_name(name, "NGAPS", instance);
    if (sGetLong_INI(ini, ODX_GROUP, name, &g) == 0 && g >= 1 && g <= INT16_MAX)
        *gaps = static_cast<int16_t>(g);
    double a = *angle;
    key_name(name, "DEVANGLE", instance);
    if (sGetDouble_INI(ini, ODX_GROUP, name, &a) == 0 && a != GS_R8DM && std::isfinite(a))
        *angle = a;
}

}  // namespace

void vSetLineBreakDialogODX(ODX_LINE_BREAK_DIALOG dialog) { g_dialog = dialog; }
ODX_LINE_BREAK_DIALOG pODXLineBreakDialogODX() { return g_dialog; }

int16_t sODXLineBreakParams(h_ini ini, int16_t instance, int32_t chronological,
                            int32_t interactive, int16_t* flag, int16_t* gaps, double* angle) {
    STACK_FRAME("sODXLineBreakParams", "ordilexutil");
    if (!ini || !flag || !gaps || !angle) return 1;
    // Locals carry the values to the end, so Cancel leaves the caller's gap and angle as they
    // were.
    int16_t g = ODX_DEFAULT_NGAPS;
    double a = ODX_DEFAULT_DEVANGLE;
    if (chronological && interactive) {
        read_stored(ini, instance, &g, &a);
        // The one place where an interactive run asks.
        if (g_dialog && g_dialog(&g, &a, flag) == ODX_LINE_BREAK_CANCELLED)
            return ODX_LINE_BREAK_CANCELLED;
    }
    // A run that skipped the branch above writes 5 and pi/2 over whatever was stored.
    char name[ODX_KEY_SIZE];
    key_name(name, "NGAPS", instance);
    sSetLong_INI(ini, ODX_GROUP, name, g);
    key_name(name, "DEVANGLE", instance);
    sSetDouble_INI(ini, ODX_GROUP, name, a);
    *gaps = g;
    *angle = a;
    return 0;
}
