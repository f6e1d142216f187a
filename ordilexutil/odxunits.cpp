#include "ordilexutil/odxunits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/db.h"
#include "host/ini.h"
#include "host/ltb.h"
#include "host/stack.h"
#include "host/sys.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxtext.h"

namespace {

constexpr const char* kModule = "ordilexutil";
constexpr const char* kUnitTable = "Units.csv";

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The unit table of the host's data folders, with the indices of its three fields. `found` is
// false when there is no table; `table` is null when it could not be read.
struct UnitTable {
    bool found = false;
    h_ltb table = nullptr;
    int32_t shortName = -1, description = -1, factor = -1;

    explicit UnitTable(h_ap ap) {
        char path[1040];
        if (sFindFile_SYS(kUnitTable, SYS_DIR_DATA, path, sizeof path) != 0) return;
        found = true;
        table = hCreat_LTB(ap, path);
        if (!table) return;
        shortName = lFindField_LTB(table, "UNIT_LENGTH");
        description = lFindField_LTB(table, "DESCRIPTION");
        factor = lFindField_LTB(table, "FACTOR");
        if (shortName < 0 || description < 0 || factor < 0) {
            Destr_LTB(table);
            table = nullptr;
        }
    }
    ~UnitTable() { Destr_LTB(table); }
    UnitTable(const UnitTable&) = delete;
    UnitTable& operator=(const UnitTable&) = delete;

    // The row of `unit`: by short name or by description, in the order asked; -1 when the table
    // lists it under neither.
    int32_t Find(const char* unit, bool descriptionFirst) const {
        const int32_t first = descriptionFirst ? description : shortName;
        const int32_t second = descriptionFirst ? shortName : description;
        const int32_t row = lFindRecord_LTB(table, first, unit);
        return row >= 0 ? row : lFindRecord_LTB(table, second, unit);
    }
};

// Writes setting "UNITS" of current channel `which` (0 X, 1 Y) under a read-write lock.
int16_t WriteUnits(h_db db, int16_t which, const char* units) {
    DB_SYMB chan = hGetXYZChan_DB(db, which);
    if (chan == NULLSYMB) return 1;
    if (sLockSymb_DB(db, chan, DB_LOCK_READWRITE, DB_WAIT_INFINITY) != 0) return 1;
    int16_t status = sSetRegSymbSetting_DB(db, chan, "UNITS", units);
    sUnLockSymb_DB(db, chan);
    return status ? 1 : 0;
}

// Registers the warning `number` of "ordilex.ger" about the unit `unit` of database `db`.
void WarnUnknownUnit(h_db db, int32_t number, const char* function, const char* unit) {
    ODXRegistUserErr(hGetAP_DB(db), number, function, unit, szGetName_DB(db, 1));
}

std::wstring FormatValue(double value, int32_t decimals) {
    // Not a number and the infinities have no value to show, as the dummy has none.
    if (value == GS_R8DM || !std::isfinite(value)) return L"*";
    char text[128];
    const double magnitude = std::fabs(value);
    if (magnitude < 1e-5) {
        std::snprintf(text, sizeof text, "%3.0f", value);
    } else {
        decimals = std::clamp(decimals, 0, 60);
        // magnitude lies in [1e-5, 1.8e308], so the digit count is a small whole number.
        const int digits = static_cast<int>(std::trunc(std::log10(magnitude)));
        const int width = digits + decimals + 3;
        const int n = std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
        // A number too long for the text is written in exponent form, never cut.
        if (n < 0 || n >= static_cast<int>(sizeof text))
            std::snprintf(text, sizeof text, "%.*e", decimals, value);
    }
    ODXTrimText(text);
    return ODXWideFromUTF8(text);
}

}  // namespace

int16_t sODXdGetConversionFactorVDB(h_ini ini, h_db db, double* factor) {
    STACK_FRAME("sODXdGetConversionFactorVDB", kModule);
    double f = 1.0;
    if (factor) *factor = f;
    if (!db) return 1;

    char workspace[1040] = "";
    if (ini && sGetString_INI(ini, ODX_GROUP, "UNITS", workspace, sizeof workspace) != 0)
        workspace[0] = '\0';
    ODXTrimText(workspace);

    char xName[64] = "";
    if (sGetXYZChan_DB(db, 0, xName, sizeof xName) != 0) return 1;
    DB_SYMB x = xName[0] ? hFindSymb_DB(db, xName, DB_SYMB_CHAN) : NULLSYMB;
    if (x == NULLSYMB) return 2;
    char units[64] = "";
    if (sGetRegSymbSetting_DB(db, x, "UNITS", units, sizeof units) != 0) return 1;
    ODXTrimText(units);

    if (!units[0]) ODXCopyText(units, sizeof units, workspace);
    if (!units[0] && !workspace[0]) return ODX_UNITS_NO_UNITS;
    if (!bODXSameText(units, workspace)) {
        if (!workspace[0]) ODXCopyText(workspace, sizeof workspace, units);
        if (!units[0]) ODXCopyText(units, sizeof units, workspace);
        if (LowerASCII(units[0]) != LowerASCII(workspace[0])) return ODX_UNITS_DIFFERENT;
    }
    if (!units[0]) return 0;

    UnitTable table(hGetAP_DB(db));
    if (table.found && !table.table) return 1;
    const int32_t row = table.found ? table.Find(units, false) : -1;
    if (row < 0) {
        // Lengths of an unknown unit are taken as metres, but never silently.
        WarnUnknownUnit(db, ODX_UNITS_UNKNOWN, "sODXdGetConversionFactorVDB", units);
        return 0;
    }
    if (sGetDouble_LTB(table.table, row, table.factor, &f) != 0) return 1;
    if (factor) *factor = f;
    return 0;
}

int16_t sODXSetUnitsVDB(h_db db, const char* description) {
    STACK_FRAME("sODXSetUnitsVDB", kModule);
    if (!db) return 1;
    char wanted[1040];
    ODXCopyText(wanted, sizeof wanted, description);
    ODXTrimText(wanted);
    if (!wanted[0]) return 0;  // no unit asked for: the channels keep theirs
    UnitTable table(hGetAP_DB(db));
    if (table.found && !table.table) return 1;
    const int32_t row = table.found ? table.Find(wanted, true) : -1;
    if (row < 0) {
        // A unit that cannot be looked up never erases the units the channels hold.
        WarnUnknownUnit(db, ODX_UNITS_NOT_SET, "sODXSetUnitsVDB", wanted);
        return 0;
    }
    char shortName[64] = "";
    if (sGetString_LTB(table.table, row, table.shortName, shortName, sizeof shortName) != 0)
        return 1;
    if (WriteUnits(db, 0, shortName) != 0 || WriteUnits(db, 1, shortName) != 0) return 1;
    return sCommit_DB(db) ? 1 : 0;
}

std::wstring ConvDble2CStr(double value, int32_t decimals) { return FormatValue(value, decimals); }

std::wstring ConvDble2CStr(double a, double b, int32_t decimals) {
    return FormatValue(a, decimals) + L"," + FormatValue(b, decimals);
}

std::wstring ConvDble2CStr(double a, double b, double c, int32_t decimals) {
    return FormatValue(a, decimals) + L"," + FormatValue(b, decimals) + L"," +
           FormatValue(c, decimals);
}

int16_t sGetDecimalsODX(double value, int32_t maximum) {
    if (maximum <= 0) return 0;
    double scaled = value;
    for (int32_t n = 0; n < maximum; ++n, scaled = value * std::pow(10.0, n)) {
        // A value outside the 32-bit range has no exact 32-bit truncation: it counts as having
        // a fractional part, as the truncation of the processor does.
        if (scaled > -2147483648.0 && scaled < 2147483648.0 &&
            static_cast<double>(static_cast<int32_t>(scaled)) == scaled)
            return static_cast<int16_t>(n);
    }
    return static_cast<int16_t>(maximum > 32767 ? 32767 : maximum);
}

double dGetDataDBL(const char* text) {
    char buffer[17];
    ODXCopyText(buffer, sizeof buffer, text);
    int32_t part[3] = {0, 0, 0};
    const char* p = buffer;
    for (int k = 0; k < 3; ++k) {
        part[k] = static_cast<int32_t>(std::strtol(p, nullptr, 10));
        const char* slash = std::strchr(p, '/');
        if (!slash) break;
        p = slash + 1;
    }
    // Texts written year first ("2024/7/1", as pages of earlier versions wrote the date) are
    // still read: no day is above 31, and no survey year is below 32.
    if (part[0] > 31 && part[2] >= 1 && part[2] <= 31) std::swap(part[0], part[2]);
    return dDateValue_SYS(part[2], part[1], part[0]);
}

int16_t sGetDataSTR(char* text, int32_t capacity, int32_t year, int32_t dayOfYear, int32_t hour,
                    int32_t minute, int32_t second) {
    ODXCopyText(text, capacity, "");
    int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) days[1] = 29;
    if (dayOfYear < 1) return 1;
    int32_t month = 0, day = dayOfYear;
    while (month < 12 && day > days[month]) day -= days[month++];
    if (month == 12) return 1;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%d/%d/%d %d:%d:%d", day, month + 1, year, hour, minute,
                  second);
    ODXCopyText(text, capacity, buffer);
    return 0;
}
