/*
 * Accumulates values one at a time into counts, sum, extremes, mean and variance, without storing
 * them. Data_ST and DataVV_ST both feed add, which keeps mean_s and m2_s divided by a shared
 * power-of-two scale; info multiplies the scale back in when a figure is asked for. The handle
 * functions own the object from hCreat_ST until Destr_ST.
 */
#include "vexo/core/statistics.h"

#include "host/st.h"
#include "vexo/core/vector.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace vexo::data {

void Statistics::add(double v) {
    if (v == GS_R8DM || !std::isfinite(v)) {
        ++dummies;
        return;
    }
    if (items == 0) min = max = v;
    min = std::fmin(min, v);
    max = std::fmax(max, v);
    ++items;
    sum += v;
    // The scale starts at the first value's magnitude (so tiny values keep their spread) and only
    // grows; earlier sums are rescaled exactly.
    if ((items == 1 && v != 0) || std::fabs(v) > scale) {
        // Values 3 and 10: the first sets scale 4 and mean_s 0.75; the second raises scale to 16,
        // so r = 0.25 turns mean_s into 0.1875. The update below then gives mean_s 0.40625 and,
        // times 16, a mean of 6.5.
        int e = 0;
        std::frexp(v, &e);  // |v| < 2^e
        // The exponent stops at 1023 because 2^1024 is no finite double.
        double grown = std::ldexp(1.0, std::min(e, 1023));
        if (items > 1) {  // r <= 1
            double r = scale / grown;
            mean_s *= r;
            m2_s *= r * r;
        }
        scale = grown;
    }
    double x = v / scale;
    double d = x - mean_s;
    mean_s += d / static_cast<double>(items);
    m2_s += d * (x - mean_s);
}

double Statistics::info(int16_t code) const {
    // Sample variance divides by items - 1, so a single value has none and info answers GS_R8DM.
    double var_s = items > 1 ? m2_s / static_cast<double>(items - 1) : 0;
    switch (code) {
    case ST_ITEMS: return static_cast<double>(items);
    case ST_DUMMIES: return static_cast<double>(dummies);
    case ST_TOTAL: return static_cast<double>(items + dummies);
    case ST_SUM: return items ? sum : GS_R8DM;
    case ST_MIN: return items ? min : GS_R8DM;
    case ST_MAX: return items ? max : GS_R8DM;
    case ST_RANGE: return items ? max - min : GS_R8DM;
    case ST_MEAN: return items ? mean_s * scale : GS_R8DM;
    case ST_VARIANCE: return items > 1 ? var_s * scale * scale : GS_R8DM;
    case ST_STDDEV: return items > 1 ? std::sqrt(var_s) * scale : GS_R8DM;
    default: return GS_R8DM;
    }
}

}  // namespace vexo::data

using vexo::data::Statistics;
using vexo::data::statistics_of;

h_st hCreat_ST() {
    try {
        return reinterpret_cast<h_st>(std::make_unique<Statistics>().release());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Destr_ST(h_st st) { std::unique_ptr<Statistics> owned(statistics_of(st)); }

void Reset_ST(h_st st) {
    if (st) *statistics_of(st) = Statistics{};
}

void Data_ST(h_st st, double value) {
    if (st) statistics_of(st)->add(value);
}

void DataVV_ST(h_st st, h_vv vv) {
    if (!st || !vv) return;
    const auto& v = *vexo::data::vector_of(vv);
    if (vexo::data::is_text(v.type())) return;
    for (size_t i = 0; i < v.size(); ++i) statistics_of(st)->add(v.get(i));
}

double sGetInfo_ST(h_st st, int16_t code) { return st ? statistics_of(st)->info(code) : GS_R8DM; }
