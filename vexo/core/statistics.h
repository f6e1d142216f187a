// Running statistics behind h_st. Mean and spread use Welford's update, so that long streams and
// large offsets (UTM coordinates) keep their precision, on values divided by a power of two at
// least as large as the largest magnitude seen: the division is exact, and squares of values near
// the largest double never overflow, so the standard deviation stays finite.
#pragma once

#include "host/host_base.h"

#include <cstdint>

namespace vexo::data {

struct Statistics {
    int64_t items = 0, dummies = 0;
    double sum = 0, min = 0, max = 0;
    double scale = 1;             // a power of two >= every |value| seen
    double mean_s = 0, m2_s = 0;  // mean / scale and sum of squared deviations / scale^2

    void add(double v);
    double info(int16_t code) const;
};

inline Statistics* statistics_of(h_st st) { return reinterpret_cast<Statistics*>(st); }

}  // namespace vexo::data
