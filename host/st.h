// Running statistics (h_st) of a stream of values: count, dummies, minimum, maximum, mean,
// standard deviation. Values are added one by one, from vectors, or from a database channel
// (sStat_DB in host/db.h). Dummies are counted but never enter the statistics.
#pragma once

#include "host/host_base.h"

// Information codes of sGetInfo_ST.
constexpr int16_t ST_ITEMS = 0;      // number of defined values
constexpr int16_t ST_DUMMIES = 1;    // number of dummies seen
constexpr int16_t ST_MIN = 2;
constexpr int16_t ST_MAX = 3;
constexpr int16_t ST_RANGE = 4;      // max - min
constexpr int16_t ST_MEAN = 5;
constexpr int16_t ST_STDDEV = 6;     // sample standard deviation (n - 1 in the denominator)
constexpr int16_t ST_VARIANCE = 7;   // sample variance
constexpr int16_t ST_SUM = 8;
constexpr int16_t ST_TOTAL = 9;      // defined values plus dummies

// Creates empty statistics (0 when out of memory).
VEXO_API h_st hCreat_ST();
// Destroys statistics (null ignored).
VEXO_API void Destr_ST(h_st st);
// Empties the statistics.
VEXO_API void Reset_ST(h_st st);
// Adds one value (a dummy counts as a dummy).
VEXO_API void Data_ST(h_st st, double value);
// Adds every element of a numeric vector.
VEXO_API void DataVV_ST(h_st st, h_vv vv);
// The value of information code `code`; the dummy when it has none (e.g. the mean of no values,
// the standard deviation of fewer than two) or for an unknown code. Counts are returned as doubles.
VEXO_API double sGetInfo_ST(h_st st, int16_t code);
