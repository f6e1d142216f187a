// Length units of a database, and the number and date texts of the displays.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_base.h"

// Statuses of sODXdGetConversionFactorVDB (also "ordilex.ger" error numbers).
constexpr int16_t ODX_UNITS_NO_UNITS = 72;     // neither the X channel nor the workspace has units
constexpr int16_t ODX_UNITS_DIFFERENT = 74;    // X channel and workspace units disagree
// Warnings (registered by the routines themselves; the routines still succeed).
constexpr int32_t ODX_UNITS_UNKNOWN = 73;   // a unit the table does not list: lengths as metres
constexpr int32_t ODX_UNITS_NOT_SET = 76;   // a unit to set that the table does not list

// The factor that turns the lengths of database `db` (its current X channel's units) into metres,
// from the host's unit table "Units.csv" (columns "UNIT_LENGTH", "DESCRIPTION", "FACTOR").
// The channel's setting "UNITS" is compared with the workspace key "UNITS" of group "ORDILEX"
// (null `ini`: no workspace units): an empty side takes the other; both empty gives 72; units
// whose first letters differ give 74 (an abbreviation and its long form agree). The unit is
// looked up by short name, then by description (any spelling the table lists, without regard to
// case). A unit the table does not list, or no table, gives status 0 and factor 1 after the
// warning ODX_UNITS_UNKNOWN ("%1" the unit, "%2" the database) is registered with the database's
// application. Status 1: no current X channel name or an unreadable setting or table; 2: the
// current X channel does not exist. The factor starts at 1.
int16_t sODXdGetConversionFactorVDB(h_ini ini, h_db db, double* factor);

// Writes the short name ("UNIT_LENGTH") of the unit `description` (a description the table lists,
// in any of its spellings, or a short name, without regard to case) as the setting "UNITS" of the
// current X and Y channels, and commits. An empty description writes nothing; one the table does
// not list (or no table) writes nothing either and registers the warning ODX_UNITS_NOT_SET ("%1"
// the unit, "%2" the database): the channels keep their units. 1 when the table cannot be read
// (nothing written) or a lock or write fails.
int16_t sODXSetUnitsVDB(h_db db, const char* description);

// Display text of a value: "*" for the dummy, not-a-number and the infinities; "%3.0f" below
// 1e-5 in magnitude; otherwise fixed point with `decimals` decimals (0 to 60), or, when that text
// would not fit in 128 bytes, exponent form with `decimals` decimals ("1.00e+200"). Blanks
// trimmed.
std::wstring ConvDble2CStr(double value, int32_t decimals);
// Two or three values, each as above, joined by "," without blanks.
std::wstring ConvDble2CStr(double a, double b, int32_t decimals);
std::wstring ConvDble2CStr(double a, double b, double c, int32_t decimals);

// The smallest n in 0 .. maximum-1 for which value·10^n, truncated to a 32-bit integer, equals
// itself; `maximum` when there is none (0 for a maximum of 0).
int16_t sGetDecimalsODX(double value, int32_t maximum);

// The host's date value of a text "day/month/year" (first 16 bytes); the dummy for a date that
// does not exist. A text whose first number is above 31 and whose last is a day is read as
// "year/month/day".
double dGetDataDBL(const char* text);
// "day/month/year hour:minute:second" (plain decimals) of a day of the year (1 = 1 January).
// A day of year outside the year leaves the text empty and returns 1; else 0.
int16_t sGetDataSTR(char* text, int32_t capacity, int32_t year, int32_t dayOfYear, int32_t hour,
                    int32_t minute, int32_t second);
