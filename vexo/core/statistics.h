// Running statistics behind h_st (Welford's update, so that long streams keep their precision).
#pragma once

#include "host/host_base.h"

#include <cstdint>

namespace vexo::data {

struct Statistics {
    int64_t items = 0, dummies = 0;
    double mean = 0, m2 = 0, sum = 0, min = 0, max = 0;

    void add(double v);
    double info(int16_t code) const;
};

inline Statistics* statistics_of(h_st st) { return reinterpret_cast<Statistics*>(st); }

}  // namespace vexo::data
