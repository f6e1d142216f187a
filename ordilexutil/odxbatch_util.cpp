// The small routines of batch fitting: mask values, residuals, the profile copy by "Index", bin
// cells and the origin mode.
#include "ordilexutil/odxbatch.h"

#include "host/ini.h"
#include "host/vv.h"
#include "ordilexutil/odxbinsite.h"
#include "ordilexutil/odxcodes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kGridTolerance = 1e-8;

bool IsDummy(double v) { return v == GS_R8DM; }

// The first multiple of s (truncated toward zero) above b.
double FirstBoundary(double b, double s) {
    double g = std::trunc(b / s) * s;
    if (!(g > b)) g = std::trunc((b + s) / s) * s;
    return g;
}

// The column (or row) of v from base b with cells of s up to the maximum m.
int32_t CellOf(double b, double v, double m, double s) {
    double g = FirstBoundary(b, s);
    int32_t p = 0;
    while (v > g) {
        ++p;
        g += s;
        if (g > m + s) break;
    }
    return p;
}

}  // namespace

int16_t sODXMaskValue(h_vv mask, int32_t i) {
    const int32_t type = lGetType_VV(mask);
    if (type < 0) {
        std::vector<char> text(static_cast<size_t>(-type) + 1, '\0');
        if (GetE_VV(mask, i, text.data()) != 0) return GS_S2DM;
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(text.data(), &end, 10);
        while (end && (*end == ' ' || *end == '\t')) ++end;
        if (end == text.data() || (end && *end) || errno == ERANGE || v <= GS_S2DM || v > 32767)
            return GS_S2DM;
        return static_cast<int16_t>(v);
    }
    const double v = dGetE_VV(mask, i);
    if (IsDummy(v) || !(v > GS_S2DM && v <= 32767)) return GS_S2DM;
    return static_cast<int16_t>(std::trunc(v));
}

void vODXResiduals(const double* final_, const double* model, double* residual, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        residual[i] = IsDummy(final_[i]) || IsDummy(model[i]) ? GS_R8DM : final_[i] - model[i];
}

int32_t lODXCopyProfileByIndex(const int32_t* windowIndex, int32_t windowCount,
                               const double* window, int64_t wstride, const int32_t* profileIndex,
                               int32_t profileCount, double* profile, int64_t pstride,
                               int32_t columns, int32_t width, const int32_t* windowCoil,
                               int32_t* profileCoil) {
    const int32_t* end = windowIndex + windowCount;
    for (int32_t k = 0; k < profileCount; ++k) {
        const int32_t* at = std::lower_bound(windowIndex, end, profileIndex[k]);
        if (at == end || *at != profileIndex[k]) return k;
        const int64_t w = at - windowIndex;
        for (int32_t c = 0; c < columns; ++c)
            std::copy_n(window + c * wstride + w * width, width, profile + c * pstride + k * width);
        if (windowCoil && profileCoil) profileCoil[k] = windowCoil[w];
    }
    return profileCount;
}

void vODXBinCell(const STRUCT_ODXEXTENT& e, int32_t originMode, double x, double y, int32_t* p,
                 int32_t* q) {
    const double s = e.windowSize;
    *p = *q = 0;
    if (IsDummy(s) || !(s > 0)) return;
    // The bins' grid starts at the extent's minimum raised by 1e-8 (odxbinsite.h): a minimum a
    // rounding error below a grid line (-6e-17 for 0) starts its first cell at that line here too.
    double bx = e.dataMinX + kGridTolerance, by = e.dataMinY + kGridTolerance;
    if (originMode != 0) {
        bx = std::trunc(bx / s) * s;
        by = std::trunc(by / s) * s;
    }
    *p = CellOf(bx, x, e.dataMaxX, s);
    *q = CellOf(by, y, e.dataMaxY, s);
}

void vODXBinnedLineName(const STRUCT_ODXEXTENT& e, int32_t p, int32_t q, char* name, int32_t size) {
    double s = e.windowSize;
    if (IsDummy(s))
        s = std::trunc(10.0 * std::max(e.dataMaxX - e.dataMinX, e.dataMaxY - e.dataMinY));
    vODXBinLineName(name, size, s, e.anomalyWindow, p, q);
}

int32_t lODXOriginMode(h_ini ini, int16_t instance) {
    char mine[ODX_KEY_SIZE], other[ODX_KEY_SIZE];
    std::snprintf(mine, sizeof mine, "ORIG%d", static_cast<int>(instance));
    std::snprintf(other, sizeof other, "ORIG%d", instance == 1 ? 2 : 1);
    int32_t v = 0;
    for (const char* key :
         {static_cast<const char*>(mine), static_cast<const char*>(other), "ORIG"})
        if (sGetLong_INI(ini, ODX_GROUP, key, &v) == 0) return v;
    for (const char* key : {"ORIG1", "ORIG2", "ORIG"}) sSetLong_INI(ini, ODX_GROUP, key, 0);
    return 0;
}
