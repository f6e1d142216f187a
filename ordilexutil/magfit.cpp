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
#include "physics/magdipole.h"
#include "physics/maginvert.h"
#include "physics/offset_array.h"

namespace {

constexpr const char* kFunction = "sKMTCMagFit_3D";
constexpr const char* kModule = "ordilexutil";
constexpr int32_t kUserErrorBase = 30;  // "ordilex.ger" 31 .. 41: the inversion's statuses
constexpr int32_t kOutOfPlace = 42;      // "%1" the target, "%2" why (fit_placement.h)
constexpr int32_t kBadValues = 43;       // "%1" the target, "%2" the readings left out

// Degrees to radians for the record's solid angle, with the full value of pi.
double radians(double degrees) { return degrees * 3.141592653589793 / 180.0; }

// Shifts a horizontal direction (degrees) by half a turn, staying within one turn of zero.
double opposite(double d) { return d >= 0.0 ? d - 180.0 : d + 180.0; }

// The compacted valid readings in metres, released on every way out.
struct Readings {
    int32_t count = 0;
    double* x = nullptr;
    double* y = nullptr;
    double* z = nullptr;
    double* d = nullptr;
    int32_t allocate(int32_t n) {
        int16_t st[4] = {};
        x = AllocDoubleVector(0, n - 1, st[0]);
        y = AllocDoubleVector(0, n - 1, st[1]);
        z = AllocDoubleVector(0, n - 1, st[2]);
        d = AllocDoubleVector(0, n - 1, st[3]);
        count = n;
        return (st[0] || st[1] || st[2] || st[3]) ? MAG_NO_MEMORY : MAG_OK;
    }
    ~Readings() {
        FreeDoubleVector(x, 0, count - 1);
        FreeDoubleVector(y, 0, count - 1);
        FreeDoubleVector(z, 0, count - 1);
        FreeDoubleVector(d, 0, count - 1);
    }
};

bool isMissing(const double* x, const double* y, const double* z, const double* d, int32_t k) {
    return x[k] == GS_R8DM || y[k] == GS_R8DM || z[k] == GS_R8DM || d[k] == GS_R8DM;
}

// A reading that is not missing but holds a value that is not a finite number.
bool isBad(const double* x, const double* y, const double* z, const double* d, int32_t k) {
    return !isMissing(x, y, z, d, k) && !(std::isfinite(x[k]) && std::isfinite(y[k]) &&
                                          std::isfinite(z[k]) && std::isfinite(d[k]));
}

bool isValid(const double* x, const double* y, const double* z, const double* d, int32_t k) {
    return !isMissing(x, y, z, d, k) && !isBad(x, y, z, d, k);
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
    std::snprintf(what, sizeof what, "%d reading%s (the first: reading %d, x %g, y %g, z %g, data %g)",
                  int(count), count == 1 ? "" : "s", int(first), x[first], y[first], z[first],
                  d[first]);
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

    int32_t valid = 0;
    for (int32_t k = 0; k < n; ++k)
        if (isValid(x, y, z, data, k)) ++valid;
    reportBadReadings(ap, n, x, y, z, data, rec);
    auto noModel = [&] {
        for (int32_t k = 0; k < n; ++k) model[k] = GS_R8DM;
    };
    if (valid == 0) {
        noModel();
        return 1;
    }

    Readings r;
    int32_t status = r.allocate(valid);
    double result[7] = {};
    double zMean = 0.0;
    if (status == MAG_OK) {
        int32_t c = 0;
        for (int32_t k = 0; k < n; ++k) {
            if (!isValid(x, y, z, data, k)) continue;
            r.x[c] = x[k] * u;
            r.y[c] = y[k] * u;
            r.z[c] = z[k] * u;
            r.d[c] = data[k];
            zMean += r.z[c];
            ++c;
        }
        zMean /= valid;
        // Depth in the inversion is measured down from the mean sensor elevation.
        for (int32_t k = 0; k < valid; ++k) r.z[k] = zMean - r.z[k];
        status = MagDipoleInvert(r.d, r.x, r.y, r.z, valid, inclination, 90.0 - declination,
                                 fieldStrength, result, model);
    }
    if (status != MAG_OK) {
        noModel();
        recordFailure(ap, status, rec);
        return 1;
    }

    // The compacted model back to the input positions; from the end, so nothing is overwritten
    // before it is moved.
    for (int32_t k = n - 1, c = valid - 1; k >= 0; --k)
        model[k] = isValid(x, y, z, data, k) ? model[c--] : GS_R8DM;

    MagFillRecord(result, zMean, u, inclination, declination, fieldStrength, rec);
    // A fit that ended above the sensor or outside the readings failed (fit_placement.h); its
    // values stay in the record.
    const int32_t place = lODXApplyFitPlacement(rec, valid, r.x, r.y, u);
    if (place == ODX_PLACE_OK) return 0;
    ODXRegistUserErr(ap, kOutOfPlace, kFunction, targetOf(rec).c_str(),
                     szODXFitPlacementReason(place));
    return 1;
}
