#include "ordilexutil/magfit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/ap.h"
#include "host/stack.h"
#include "ordilexutil/fit_placement.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsettings.h"
#include "physics/magdipole.h"
#include "physics/maginvert.h"
#include "physics/offset_array.h"

namespace {

constexpr const char* kFunction = "sKMTCMagFit_3D";
constexpr const char* kModule = "ordilexutil";
constexpr int32_t kUserErrorBase = 30;  // "ordilex.ger" 31 .. 41: the inversion's statuses
constexpr int32_t kOutOfPlace = 42;     // "%1" the target, "%2" why (fit_placement.h)
constexpr int32_t kBadValues = 43;      // "%1" the target, "%2" the readings left out

// Degrees to radians for the record's solid angle, with the full value of pi.
double radians(double degrees) { return degrees * 3.141592653589793 / 180.0; }

// Shifts a horizontal direction (degrees) by half a turn, staying within one turn of zero.
double opposite(double d) { return d >= 0.0 ? d - 180.0 : d + 180.0; }

// The compacted valid readings in metres, and the input index of each; released on every way
// out.
struct Readings {
    int32_t capacity = 0;
    double* block = nullptr;  // x, y, z and data, capacity values each
    int32_t* index = nullptr;
    double *x = nullptr, *y = nullptr, *z = nullptr, *d = nullptr;
    int32_t allocate(int32_t n) {
        int16_t st[2] = {};
        block = AllocDoubleVector(0, 4 * n - 1, st[0]);
        index = AllocIntVector(0, n - 1, st[1]);
        capacity = n;
        if (st[0] || st[1]) return MAG_NO_MEMORY;
        x = block, y = block + n, z = block + 2 * n, d = block + 3 * n;
        return MAG_OK;
    }
    ~Readings() {
        FreeDoubleVector(block, 0, 4 * capacity - 1);
        FreeIntVector(index, 0);
    }
};

inline bool isMissing(const double* x, const double* y, const double* z, const double* d,
                      int32_t k) {
    return x[k] == GS_R8DM || y[k] == GS_R8DM || z[k] == GS_R8DM || d[k] == GS_R8DM;
}

// A reading the fit uses: none of its values the dummy, all finite numbers (tested without
// branches: the test runs on every reading of every fit).
inline bool isValid(const double* x, const double* y, const double* z, const double* d, int32_t k) {
    const auto ok = [](double v) { return std::isfinite(v) & (v != GS_R8DM); };
    return ok(x[k]) & ok(y[k]) & ok(z[k]) & ok(d[k]);
}

// A reading that is not missing but holds a value that is not a finite number.
bool isBad(const double* x, const double* y, const double* z, const double* d, int32_t k) {
    return !isMissing(x, y, z, d, k) && !isValid(x, y, z, d, k);
}

// The origin of the coordinates the inversion sees (database units): the pick, or the first
// valid reading when the pick is missing. Positions relative to it keep their centimetres at
// any site coordinates, so a fit does not depend on where the site lies.
void fitOrigin(const STRUCT_FITRECORD* rec, int32_t n, const double* x, const double* y,
               const double* z, const double* d, double* x0, double* y0) {
    const auto usable = [](double v) { return v != GS_R8DM && std::isfinite(v); };
    if (usable(rec->pickX) && usable(rec->pickY)) {
        *x0 = rec->pickX;
        *y0 = rec->pickY;
        return;
    }
    *x0 = *y0 = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        if (!isValid(x, y, z, d, k)) continue;
        *x0 = x[k];
        *y0 = y[k];
        return;
    }
}

// The valid readings in the inversion's units (x, y relative to the origin x0, y0 and times u;
// z times u), their count and extent, and the readings left out for values that are not numbers.
struct Compaction {
    int32_t valid = 0, bad = 0;
    double zSum = 0.0;                                                    // of the compacted z (m)
    double xs[2] = {INFINITY, -INFINITY}, ys[2] = {INFINITY, -INFINITY};  // extent (m)
};

Compaction compact(int32_t n, const double* x, const double* y, const double* z, const double* data,
                   double x0, double y0, double u, Readings& r) {
    Compaction c;
    for (int32_t k = 0; k < n; ++k) {
        if (!isValid(x, y, z, data, k)) {
            c.bad += isMissing(x, y, z, data, k) ? 0 : 1;
            continue;
        }
        const int32_t i = c.valid++;
        const double xm = (x[k] - x0) * u, ym = (y[k] - y0) * u;
        r.index[i] = k;
        r.x[i] = xm;
        r.y[i] = ym;
        r.z[i] = z[k] * u;
        r.d[i] = data[k];
        c.zSum += r.z[i];
        c.xs[0] = xm < c.xs[0] ? xm : c.xs[0], c.xs[1] = xm > c.xs[1] ? xm : c.xs[1];
        c.ys[0] = ym < c.ys[0] ? ym : c.ys[0], c.ys[1] = ym > c.ys[1] ? ym : c.ys[1];
    }
    return c;
}

// The target identifier of a record, for messages.
std::string targetOf(const STRUCT_FITRECORD* rec) {
    return std::string(rec->targetID, strnlen(rec->targetID, sizeof rec->targetID));
}

// Reports the readings that hold values that are not numbers (they are left out of the fit):
// how many, and the first of them.
void reportBadReadings(h_ap ap, int32_t n, const double* x, const double* y, const double* z,
                       const double* d, const STRUCT_FITRECORD* rec) {
    int32_t count = 0, first = -1;
    for (int32_t k = 0; k < n; ++k)
        if (isBad(x, y, z, d, k) && count++ == 0) first = k;
    if (count == 0 || !ap) return;
    char what[192];
    std::snprintf(what, sizeof what,
                  "%d reading%s (the first: reading %d, x %g, y %g, z %g, data %g)", int(count),
                  count == 1 ? "" : "s", int(first), x[first], y[first], z[first], d[first]);
    ODXRegistUserErr(ap, kBadValues, kFunction, targetOf(rec).c_str(), what);
}

// Record and report of a fit that did not succeed.
void recordFailure(h_ap ap, int32_t status, STRUCT_FITRECORD* rec) {
    rec->fitX = rec->fitY = rec->fitDepth = GS_R8DM;
    rec->angle[0] = rec->angle[1] = GS_R8DM;
    rec->size = rec->coherence = rec->solidAngle = rec->magneticMoment = GS_R8DM;
    rec->error = status;
    rec->mask = 1;
    if (!ap) return;
    ODXRegistUserErr(ap, kUserErrorBase + std::min<int32_t>(status, 11), kFunction,
                     targetOf(rec).c_str());
}

}  // namespace

void MagStoredAngles(double inc, double dec, double* storedInc, double* azimuth) {
    double i = inc, d = dec;
    if (i > 90.0) {
        i = 180.0 - i;
        d = opposite(d);
    }
    if (i < -90.0) {
        i = -180.0 - i;
        d = opposite(d);
    }
    *storedInc = i;
    // From east counter-clockwise to clockwise from north, in whole hundredths of a degree.
    const double t = std::trunc((450.0 - d) * 100.0);
    *azimuth = std::fmod(t, 36000.0) * 0.01;  // the remainder keeps the sign of t
}

void MagFillRecord(const double R[7], double zMean, double u, double inclination,
                   double declination, double fieldStrength, STRUCT_FITRECORD* rec) {
    if (std::fabs(u) < 1e-32) u = 1.0;
    rec->fitX = R[0] / u;
    rec->fitY = R[1] / u;
    rec->fitDepth = (R[2] - zMean) / u;
    double inc = 0.0, azimuth = 0.0;
    MagStoredAngles(R[3], R[4], &inc, &azimuth);
    rec->angle[1] = inc;
    rec->angle[0] = azimuth;
    const double a = R[5];
    rec->magneticMoment = 0.01 * fieldStrength * (a * a * a);
    rec->size = a / u;
    rec->coherence = R[6];

    // Angle between the magnetisation (azimuth, inc) and the field (D' = 90 - declination,
    // inclination): the components are east, north, down.
    const double di = radians(inc), dd = radians(azimuth);
    const double fi = radians(inclination), fd = radians(90.0 - declination);
    const double c = std::sin(dd) * std::cos(di) * std::cos(fd) * std::cos(fi) +
                     std::cos(fi) * std::cos(di) * std::cos(dd) * std::sin(fd) +
                     std::sin(di) * std::sin(fi);
    // Rounding can carry parallel directions just past 1, where acos has no value.
    rec->solidAngle = std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 * 0.3183098861837907;
    rec->error = 0;
    rec->mask = 1;
}

int16_t sKMTCMagFit_3D(h_ap ap, int32_t n, const double* x, const double* y, const double* z,
                       const double* data, double* model, double inclination, double declination,
                       double fieldStrength, STRUCT_FITRECORD* rec, double u) {
    STACK_FRAME(kFunction, kModule);
    rec->fitX = rec->pickX;
    rec->fitY = rec->pickY;

    auto noModel = [&] {
        for (int32_t k = 0; k < n; ++k) model[k] = GS_R8DM;
    };
    double x0 = 0.0, y0 = 0.0;
    fitOrigin(rec, n, x, y, z, data, &x0, &y0);
    Readings r;
    int32_t status = n > 0 ? r.allocate(n) : MAG_OK;
    Compaction c;
    if (n > 0 && status == MAG_OK) c = compact(n, x, y, z, data, x0, y0, u, r);
    const int32_t valid = c.valid, bad = c.bad;
    double zMean = c.zSum;
    if (bad) reportBadReadings(ap, n, x, y, z, data, rec);
    if (status == MAG_OK && valid == 0) {
        noModel();
        return 1;
    }

    double result[7] = {};
    if (status == MAG_OK) {
        zMean /= valid;
        // Depth in the inversion is measured down from the mean sensor elevation.
        for (int32_t k = 0; k < valid; ++k) r.z[k] = zMean - r.z[k];
        status = MagDipoleInvert(r.d, r.x, r.y, r.z, valid, inclination, 90.0 - declination,
                                 fieldStrength, result, model, bODXMagPolish());
    }
    if (status != MAG_OK) {
        noModel();
        recordFailure(ap, status, rec);
        return 1;
    }

    // The compacted model back to the input positions; from the end, so nothing is overwritten
    // before it is moved. Without readings left out it is in place already.
    for (int32_t k = n - 1, i = valid - 1; valid < n && k >= 0; --k)
        model[k] = i >= 0 && r.index[i] == k ? model[i--] : GS_R8DM;

    MagFillRecord(result, zMean, u, inclination, declination, fieldStrength, rec);
    // A fit that ended above the sensor or outside the readings failed (fit_placement.h); its
    // values stay in the record.
    const int32_t place = lODXApplyFitPlacement(rec, 2, c.xs, c.ys, u);
    rec->fitX += x0;
    rec->fitY += y0;
    if (place == ODX_PLACE_OK) return 0;
    ODXRegistUserErr(ap, kOutOfPlace, kFunction, targetOf(rec).c_str(),
                     szODXFitPlacementReason(place));
    return 1;
}
