#include "ordilexutil/em63fit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/ap.h"
#include "host/stack.h"
#include "ordilexutil/fit_origin.h"
#include "ordilexutil/fit_placement.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxtext.h"
#include "platform/dynlib.h"

namespace {

constexpr const char* kFunction = "sFitEM63TargetDB_ODX";
constexpr const char* kModule = "ordilexutil";
constexpr int32_t kErrNotLoaded = 20020;  // "%1" the library file
constexpr int32_t kErrNotFound = 20021;   // "%1" the library file
constexpr int32_t kResults = 13;          // two-dipole result of the UBC call
// Statuses of both libraries: 0 fitted, 1 fitted but stopped at a limit; from 2 on there is no
// result (every value returned is the dummy).
constexpr int32_t kNoResult = 2;
constexpr int32_t kOutOfPlace = 42;  // "ordilex.ger": "%1" the target, "%2" why

struct Method {
    const char* name;      // in messages
    const char* file;      // library file as the module asks for it
    const char* function;  // its export
    const char* loader;    // routine named in the load errors
    int32_t gates;
    const char* gateMessage;
};
constexpr Method kUbc = {"UBC", "ubcem63fit.dll", "lubcEM63fit_DU", "sLoadDynamic_UBCEM63Fit",
                         ODX_EM63_GATES_UBC,
                         "When using the UBC method, the array channel must be of size 26."};
constexpr Method kPelidorax = {
    "PELIDORAX", "EM63_Library_GPA.dll", "PBOAnalyze", "sLoadDynamic_EM63_Library_GPA",
    ODX_EM63_GATES_PELIDORAX, "When using the Pelidorax method, the array channel must be of size 27."};

bool isDummy(double v) { return v == GS_R8DM; }
// A value a reading can be fitted with: neither the dummy nor a value that is not a finite number.
bool usable(double v) { return v != GS_R8DM && std::isfinite(v); }

// The library's export, loaded from the host's library folders; null after registering why (a
// missing export registers nothing). The library stays loaded.
void* loadFunction(h_ap ap, const Method& m, const char* file) {
    h_dynlib lib = nullptr;
    const int16_t status = sLoadLibrary_DYNLIB(file, &lib);
    if (status == DYNLIB_NOT_FOUND) {
        ODXRegistErr(ap, kErrNotFound, m.loader, file);
        return nullptr;
    }
    if (status != DYNLIB_LOADED) {
        ODXRegistErr(ap, kErrNotLoaded, m.loader, file);
        return nullptr;
    }
    return pGetFunction_DYNLIB(lib, m.function);
}

// A position relative to the fit's origin and back, database units; the dummy stays the dummy.
double relative(double v, double origin) { return isDummy(v) ? v : v - origin; }
double absolute(double v, double origin) { return isDummy(v) ? v : v + origin; }
// A length of a library's result (metres) in database units; the dummy stays the dummy.
double inUnits(double metres, double f) { return isDummy(metres) ? metres : metres / f; }
// A length in database units in metres for a library; the dummy stays the dummy.
double inMetres(double units, double f) { return isDummy(units) ? units : units * f; }

// A library status without a result, as a message for the user.
void registerNoResult(h_ap ap, const Method& m, int32_t status) {
    const char* why = nullptr;
    switch (status) {
    case 2: why = "the library refused the arguments of the call"; break;
    case 3: why = "too few readings"; break;
    case 4: why = "a value is not a finite number, a sensor height lies below the ground, or no "
                  "gate holds a signal"; break;
    case 5: why = "no finite model could be formed"; break;
    case 6: why = "the library ran out of memory"; break;
    default: break;
    }
    char text[256];
    if (why)
        std::snprintf(text, sizeof text, "The EM63 fit by the %s method gave no result: %s.", m.name, why);
    else
        std::snprintf(text, sizeof text, "The EM63 fit by the %s method gave no result (status %d).",
                      m.name, int(status));
    ODXRegistErr(ap, ODX_ERR_MESSAGE, kFunction, text);
}

// A block of the memory pool, released on every way out.
struct PoolBlock {
    h_mp mp = nullptr;
    void* block = nullptr;
    void* allocate(h_ap ap, size_t bytes) {
        mp = hGethMP_AP(ap);
        block = IAlloc_MP(mp, int64_t(bytes), kFunction);
        return block;
    }
    PoolBlock() = default;
    PoolBlock(const PoolBlock&) = delete;
    PoolBlock& operator=(const PoolBlock&) = delete;
    ~PoolBlock() {
        if (block) Free_MP(mp, block);
    }
};

}  // namespace

int16_t sFitEM63TargetLibrary_ODX(const char* library, h_ap ap, int32_t n, int32_t unused,
                                  int32_t G, const char* channels, const double* x,
                                  const double* y, const double* z, const double* data,
                                  double* model, double* residual, double* workspace,
                                  double* compacted, int32_t* mask, const double* settings1,
                                  const double* settings2, STRUCT_FITRECORD* record,
                                  uint8_t method, double lengthFactor) {
    STACK_FRAME(kFunction, kModule);
    // The libraries work in metres: positions go in times f, lengths come back divided by it.
    const double f =
        std::fabs(lengthFactor) < 1e-32 || !std::isfinite(lengthFactor) ? 1.0 : lengthFactor;
    const bool ubc = method == ODX_EM63_UBC;
    const Method& m = ubc ? kUbc : kPelidorax;
    if (G != m.gates) {
        ODXRegistErr(ap, ODX_ERR_MESSAGE, kFunction, m.gateMessage);
        return 1;
    }
    const size_t gates = size_t(G);

    // The valid readings, compacted: positions in metres, x and y relative to the pick
    // (fit_origin.h), into three blocks of the workspace at 0, n and 2 n, gate values into
    // `compacted`.
    double originX, originY;
    ODXFitOrigin(record, n, x, y, &originX, &originY);
    double* const px = workspace;
    double* const py = workspace + n;
    double* const pz = workspace + 2 * size_t(n);
    int32_t nv = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double* row = data + size_t(i) * gates;
        mask[i] = 1;
        bool valid = usable(x[i]) && usable(y[i]) && usable(z[i]);
        for (size_t g = 0; valid && g < gates; ++g) valid = usable(row[g]);
        if (!valid) {
            mask[i] = 0;
            continue;
        }
        px[nv] = (x[i] - originX) * f;
        py[nv] = (y[i] - originY) * f;
        pz[nv] = z[i] * f;
        std::memcpy(compacted + size_t(nv) * gates, row, gates * sizeof(double));
        ++nv;
    }
    if (nv < ODX_EM63_MIN_READINGS) {
        ODXRegistErr(ap, ODX_ERR_MESSAGE, kFunction, "Underdetermined problem.  Fitting skipped.");
        return 1;
    }
    const size_t v = size_t(nv);
    // Close the gaps: the positions become three consecutive blocks of nv.
    if (nv < n) {
        std::memmove(workspace + v, py, v * sizeof(double));
        std::memmove(workspace + 2 * v, pz, v * sizeof(double));
    }

    void* function = loadFunction(ap, m, library ? library : m.file);
    if (!function) return 1;

    // Where the modelled rows of the valid readings are found after the call.
    const double* modelRows = nullptr;
    size_t modelStride = gates;
    // PELIDORAX: the matrix of readings and the gate columns, from the memory pool.
    PoolBlock matrix, columns;
    if (ubc) {
        double* positions = workspace;
        double* scratchB = workspace + 3 * v;
        double* scratchA = workspace + (gates + 3) * v;
        double* fitted = workspace + (2 * gates + 3) * v;
        double result[kResults];
        for (double& r : result) r = GS_R8DM;
        const int32_t status = reinterpret_cast<ODX_PFN_UBCEM63FIT>(function)(
            nv, G, compacted, settings1, settings2, scratchA, scratchB, positions, result, fitted);
        if (status >= kNoResult) {
            registerNoResult(ap, m, status);
            return 1;
        }
        // X, Y, Depth, Dip, Azimuth, then K, Alpha, b, Gamma of the first and the second dipole.
        record->fitX = inUnits(result[0], f);  // relative to the origin until the end
        record->fitY = inUnits(result[1], f);
        record->fitDepth = inUnits(result[2], f);
        record->angle[1] = result[3];
        record->angle[0] = result[4];
        record->k[0] = result[5];
        record->alpha[0] = result[6];
        record->b[0] = result[7];
        record->gamma[0] = result[8];
        record->k[1] = result[9];
        record->alpha[1] = result[10];
        record->b[1] = result[11];
        record->gamma[1] = result[12];
        modelRows = fitted;
    } else {
        // One row per valid reading: x, y, the row's index, then its G gate values.
        const size_t width = gates + 3;
        double* M = static_cast<double*>(matrix.allocate(ap, v * width * sizeof(double)));
        int32_t* gateColumns = static_cast<int32_t*>(columns.allocate(ap, gates * sizeof(int32_t)));
        if (!M || !gateColumns) return 1;  // out of memory, registered by the pool
        for (size_t r = 0; r < v; ++r) {
            double* row = M + r * width;
            row[0] = workspace[r];
            row[1] = workspace[v + r];
            row[2] = double(r);
            std::memcpy(row + 3, compacted + r * gates, gates * sizeof(double));
        }
        for (int32_t g = 0; g < G; ++g) gateColumns[g] = 3 + g;
        // The library writes through the record's addresses; a copy keeps the record as it was
        // when the call gives no result. The fit starts at the pick, at the pick's depth.
        STRUCT_FITRECORD fit = *record;
        fit.fitX = inMetres(relative(fit.pickX, originX), f);
        fit.fitY = inMetres(relative(fit.pickY, originY), f);
        fit.fitDepth = isDummy(fit.pickZ) ? 0.0 : fit.pickZ * f;
        const int32_t status = reinterpret_cast<ODX_PFN_PBOANALYZE>(function)(
            M, nv, G + 3, 0, 1, 3, gateColumns, G, 1, &fit.k[0], &fit.k[1], &fit.alpha[0],
            &fit.alpha[1], &fit.b[0], &fit.b[1], &fit.gamma[0], &fit.gamma[1], &fit.angle[1],
            &fit.angle[0], &fit.fitX, &fit.fitY, &fit.fitDepth);
        if (status >= kNoResult) {
            registerNoResult(ap, m, status);
            return 1;
        }
        fit.fitX = inUnits(fit.fitX, f);
        fit.fitY = inUnits(fit.fitY, f);
        fit.fitDepth = inUnits(fit.fitDepth, f);
        *record = fit;
        modelRows = M + 3;
        modelStride = width;
    }

    ODXCopyText(record->modelingChannels, int32_t(sizeof record->modelingChannels), channels);

    // Model rows back in input order: a valid reading takes the next modelled row, one left out a
    // row of dummies; residuals only where both data and model are defined.
    size_t next = 0;
    for (int32_t i = 0; i < n; ++i) {
        double* out = model + size_t(i) * gates;
        double* res = residual + size_t(i) * gates;
        const double* in = data + size_t(i) * gates;
        const double* fitted = mask[i] ? modelRows + (next++) * modelStride : nullptr;
        for (size_t g = 0; g < gates; ++g) {
            out[g] = fitted ? fitted[g] : GS_R8DM;
            res[g] = GS_R8DM;
            if (!isDummy(in[g]) && !isDummy(out[g])) res[g] = in[g] - out[g];
        }
    }
    // A fit that ended above the sensor or outside the readings failed (fit_placement.h); its
    // values, model and residuals stay. The rule looks at the fit in its own frame, before the
    // origin is added back.
    record->error = 0;
    const int32_t place = lODXApplyFitPlacement(record, nv, px, workspace + v, f);
    record->fitX = absolute(record->fitX, originX);
    record->fitY = absolute(record->fitY, originY);
    if (place == ODX_PLACE_OK) return 0;
    ODXRegistUserErr(ap, kOutOfPlace, kFunction,
                     std::string(record->targetID, strnlen(record->targetID, sizeof record->targetID))
                         .c_str(),
                     szODXFitPlacementReason(place));
    return 1;
}

int16_t sFitEM63TargetDB_ODX(h_ap ap, int32_t n, int32_t unused, int32_t G, const char* channels,
                             const double* x, const double* y, const double* z,
                             const double* data, double* model, double* residual,
                             double* workspace, double* compacted, int32_t* mask,
                             const double* settings1, const double* settings2,
                             STRUCT_FITRECORD* record, uint8_t method, double lengthFactor) {
    return sFitEM63TargetLibrary_ODX(nullptr, ap, n, unused, G, channels, x, y, z, data, model,
                                     residual, workspace, compacted, mask, settings1, settings2,
                                     record, method, lengthFactor);
}
