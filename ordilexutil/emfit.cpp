#include "ordilexutil/emfit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/ap.h"
#include "host/stack.h"
#include "ordilexutil/fit_origin.h"
#include "ordilexutil/fit_placement.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxpool.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxtext.h"
#include "physics/em61_constants.h"
#include "physics/em61_forward.h"
#include "physics/em_inversion.h"
#include "physics/rotation.h"

namespace {

constexpr const char* kModule = "ordilexutil";
constexpr uint8_t kNoBlock = 255;

// Start model: polarizabilities, angles (degrees) and depth (metres).
constexpr double kStartB[3] = {5.0, 1.2, 1.0};
constexpr double kStartAngle = 45.0;
constexpr double kStartDepth = 0.35;
constexpr double kIterationLimit = 100.0;
constexpr double kTolerance = 0.0001;
// The polish ("EMPOLISH"): a converged fit run on to this tolerance, for at most this many more
// iterations (the limit counts as in control[0]).
constexpr double kPolishTolerance = 1e-10;
constexpr double kPolishIterationLimit = 31.0;

bool IsDummy(double v) { return v == GS_R8DM; }
// A value a reading can be fitted with: neither the dummy nor a value that is not a finite number.
bool Usable(double v) { return v != GS_R8DM && std::isfinite(v); }

// The text dumps of a driver. Nothing is written unless dumps are switched on.
FILE* OpenDump(const char* file) {
    char path[1200];
    if (!bODXFitDumpPath(file, path, sizeof path)) return nullptr;
    return std::fopen(path, "w");
}

void DumpOriginal(const char* file, int32_t n, const double* x, const double* y, const double* z,
                  const double* obs1, const double* obs2, const double* pitch, const double* roll,
                  const double* yaw, const int32_t* coil) {
    FILE* f = OpenDump(file);
    if (!f) return;
    for (int32_t i = 0; i < n; ++i) {
        std::fprintf(f, "%15.2f%15.2f%15.2f%15.2f%15.2f%15.2f%15.2f%15.2f", x[i], y[i], z[i],
                     obs1[i], obs2[i], pitch[i], roll[i], yaw[i]);
        if (coil) std::fprintf(f, "%5d", coil[i]);
        std::fputc('\n', f);
    }
    std::fclose(f);
}

void DumpModel(const char* file, int32_t n, const double* x, const double* y, const double* z,
               const double* obs1, const double* obs2, const double* model1,
               const double* model2) {
    FILE* f = OpenDump(file);
    if (!f) return;
    for (int32_t i = 0; i < n; ++i)
        std::fprintf(f, "%15.2f%15.2f%15.2f%15.2f%15.2f%15.2f%15.2f\n", x[i], y[i], z[i], obs1[i],
                     obs2[i], model1[i], model2[i]);
    std::fclose(f);
}

// The square of the correlation of data and model over the readings where both are defined:
// receiver-1 pairs (flag bit 0) first, then receiver-2 pairs (bit 1).
double Coherence(int32_t n, int16_t flags, const double* obs1, const double* obs2,
                 const double* model1, const double* model2) {
    std::vector<double> d, m;
    d.reserve(2 * static_cast<size_t>(n));
    m.reserve(2 * static_cast<size_t>(n));
    auto add = [&](const double* data, const double* model) {
        for (int32_t i = 0; i < n; ++i)
            if (!IsDummy(data[i]) && !IsDummy(model[i])) {
                d.push_back(data[i]);
                m.push_back(model[i]);
            }
    };
    if (flags & 1) add(obs1, model1);
    if (flags & 2) add(obs2, model2);
    if (d.empty()) return 0.0;
    const double r = Correlate(d, m);
    return r * r;
}

// Start position (metres) of a fit of nv compacted readings with receiver-1 data d: the centroid
// of the readings weighted by d. Where that centroid is no place among the readings (data whose
// sum is not positive, as residuals of overlapping targets and noise about zero can be, put it
// anywhere, even kilometres away), the centroid weighted by the positive data only, and without
// positive data the plain centroid.
void StartPosition(int32_t nv, const double* x, const double* y, const double* d, double* X,
                   double* Y) {
    double sw = 0.0, swx = 0.0, swy = 0.0, pw = 0.0, pwx = 0.0, pwy = 0.0, sx = 0.0, sy = 0.0;
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (int32_t j = 0; j < nv; ++j) {
        sw += d[j];
        swx += x[j] * d[j];
        swy += y[j] * d[j];
        const double w = d[j] > 0.0 ? d[j] : 0.0;
        pw += w;
        pwx += x[j] * w;
        pwy += y[j] * w;
        sx += x[j];
        sy += y[j];
        x0 = std::fmin(x0, x[j]);
        x1 = std::fmax(x1, x[j]);
        y0 = std::fmin(y0, y[j]);
        y1 = std::fmax(y1, y[j]);
    }
    *X = swx / sw;
    *Y = swy / sw;
    const bool among = sw > 0.0 && *X >= x0 && *X <= x1 && *Y >= y0 && *Y <= y1;
    if (among) return;
    if (pw > 0.0) {
        *X = pwx / pw;
        *Y = pwy / pw;
    } else {
        *X = nv > 0 ? sx / nv : 0.0;
        *Y = nv > 0 ? sy / nv : 0.0;
    }
}

// The further start models of a multi-start fit (odxsettings.h, "EMMULTISTART"): deeper, at the
// driver's start position and at the reading of the largest receiver-1 value, for the shallow
// compact fits that a deep elongated body can fall into, and the position a neighbour's tail
// pulls the centroid from. Polarizabilities and angles as the first start.
struct ODXStart {
    bool atPeak;   // at the reading of the largest receiver-1 value, else the start position
    double depth;  // metres (the depth of a fixed-depth fit stays fixed)
};
constexpr ODXStart kFurtherStarts[] = {{false, 0.7}, {false, 1.1}, {true, 0.7}};

struct DriverInput {
    const char* name;  // the routine, for errors and memory tags
    bool array;
    h_ap ap;
    int32_t n;
    int32_t coilOffset;
    const double *x, *y, *z, *pitch, *roll, *yaw, *obs1, *obs2;
    double *model1, *model2, *work;
    int32_t coilSize;
    STRUCT_FITRECORD* record;
    int32_t* coil;  // array only
    const STRUCT_COILCONFIG* config;
    int16_t flags;
    double factor;
};

int16_t RunDriver(const DriverInput& in) {
    const int32_t n = in.n > 0 ? in.n : 0;
    const bool array = in.array;
    const double f = std::fabs(in.factor) < 1e-32 || !std::isfinite(in.factor) ? 1.0 : in.factor;
    if (array)
        DumpOriginal("sKMTCEMArrFit_3D_original.txt", n, in.x, in.y, in.z, in.obs1, in.obs2,
                     in.pitch, in.roll, in.yaw, in.coil);
    else
        DumpOriginal("sKMTCEMFit_3D_original.txt", n, in.x, in.y, in.z, in.obs1, in.obs2, in.pitch,
                     in.roll, in.yaw, nullptr);

    // The coil configuration the fit uses (an array's own, or the single sensor's without
    // coils); an array reading must name one of its coils.
    static const STRUCT_COILCONFIG kSingleSensor{};  // nCoils 0: the reading's own coil only
    const STRUCT_COILCONFIG& config = array && in.config ? *in.config : kSingleSensor;
    auto coilOf = [&](int32_t i) {
        const int32_t c = in.coil[i];
        return c != GS_S4DM && (config.nCoils < 1 || (c >= 1 && c <= config.nCoils));
    };
    auto valid = [&](int32_t i) {
        return Usable(in.x[i]) && Usable(in.y[i]) && Usable(in.z[i]) && Usable(in.pitch[i]) &&
               Usable(in.roll[i]) && Usable(in.yaw[i]) && Usable(in.obs1[i]) &&
               Usable(in.obs2[i]) && (!array || coilOf(i));
    };
    int32_t nv = 0;
    for (int32_t i = 0; i < n; ++i) nv += valid(i) ? 1 : 0;

    ODXPoolBlocks blocks(in.ap, in.name);
    // The validity of each reading: 16-bit entries in the single driver, bytes in the array one.
    int16_t* mask16 = array ? nullptr : blocks.Alloc<int16_t>(n);
    uint8_t* mask8 = array ? blocks.Alloc<uint8_t>(n) : nullptr;
    if (!mask16 && !mask8) {
        ODXRegistErr(in.ap, ODX_ERR_OUT_OF_MEMORY, in.name);
        return 1;
    }

    // The fit works in metres relative to the pick (fit_origin.h); what it reports is moved back.
    double originX, originY;
    ODXFitOrigin(in.record, n, in.x, in.y, &originX, &originY);
    double* wx = in.work;
    double* wy = in.work + n;
    double* wz = in.work + 2 * static_cast<int64_t>(n);
    double* wpitch = in.work + 3 * static_cast<int64_t>(n);
    double* wroll = in.work + 4 * static_cast<int64_t>(n);
    double* wyaw = in.work + 5 * static_cast<int64_t>(n);
    int32_t* wcoil = array ? in.coil + in.coilOffset : nullptr;
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        const bool ok = valid(i);
        if (array)
            mask8[i] = ok ? 1 : 0;
        else
            mask16[i] = ok ? 1 : 0;
        if (!ok) continue;
        wx[k] = (in.x[i] - originX) * f;
        wy[k] = (in.y[i] - originY) * f;
        wz[k] = in.z[i] * f;
        wpitch[k] = in.pitch[i];
        wroll[k] = in.roll[i];
        wyaw[k] = in.yaw[i];
        in.model1[k] = in.obs1[i];
        in.model2[k] = in.obs2[i];
        if (array) wcoil[k] = in.coil[i];
        ++k;
    }
    auto isValid = [&](int32_t i) { return array ? mask8[i] != 0 : mask16[i] != 0; };

    double* modelVector = blocks.Alloc<double>(2 * static_cast<int64_t>(nv));
    if (!modelVector) return 1;

    double startX, startY;
    StartPosition(nv, wx, wy, in.model1, &startX, &startY);
    const bool depthFitted = IsDummy(in.record->pickZ);
    const double fixedDepth = depthFitted ? GS_R8DM : in.record->pickZ * f;
    double params[9] = {};
    int p = 0;
    params[p++] = startX;
    params[p++] = startY;
    if (depthFitted) params[p++] = kStartDepth;
    const int ib = p;  // index of b1
    for (double b : kStartB) params[p++] = b;
    for (int a = 0; a < 3; ++a) params[p++] = kStartAngle;
    const STRUCT_EM61CONSTANTS& c = EM61Constants(in.coilSize, array);

    double control[2] = {kIterationLimit, kTolerance};
    double chi2 = GS_R8DM, coherence = GS_R8DM;
    double errA[6] = {0, 0, 0, 0, 0, 0}, errB[3] = {0, 0, 0};
    // With several starts or a polish the data are kept, as the inversion overwrites its data
    // buffers.
    const bool multi = bODXEMMultiStart() && nv > 0;
    const bool polish = bODXEMPolish() && nv > 0;
    double* data1 = multi || polish ? blocks.Alloc<double>(4 * static_cast<int64_t>(nv)) : nullptr;
    if ((multi || polish) && !data1) return 1;
    if (multi || polish) {
        std::memcpy(data1, in.model1, sizeof(double) * static_cast<size_t>(nv));
        std::memcpy(data1 + nv, in.model2, sizeof(double) * static_cast<size_t>(nv));
    }
    auto invert = [&](double* q, double* obs1, double* obs2, double& qChi2, double* qErrA,
                      double* qErrB, double& qCoherence) {
        double ctl[2] = {control[0], control[1]};
        return emhalffit_xy(nv, depthFitted ? 1 : 0, wx, wy, wz, obs1, obs2, wcoil, wyaw, wpitch,
                            wroll, q, ctl, qChi2, qErrA, qErrB, modelVector, qCoherence, in.flags,
                            config, c.txA, c.txB, c.r1A, c.r1B, c.r2A, c.r2B, c.current, c.gain1,
                            c.gain2, c.h1, c.h2, fixedDepth);
    };
    double params0[9];
    std::copy(params, params + 9, params0);
    int16_t status = invert(params, in.model1, in.model2, chi2, errA, errB, coherence);
    if (multi && status != ODX_EMFIT_TOO_FEW_DATA) {
        double* t1 = data1 + 2 * static_cast<int64_t>(nv);
        double* t2 = t1 + nv;
        const double x0 = *std::min_element(wx, wx + nv), x1 = *std::max_element(wx, wx + nv);
        const double y0 = *std::min_element(wy, wy + nv), y1 = *std::max_element(wy, wy + nv);
        // Below the sensor and among the readings (fit_placement.h).
        auto inPlace = [&](const double* q) {
            return (!depthFitted || q[2] >= 0.0) && q[0] >= x0 && q[0] <= x1 && q[1] >= y0 &&
                   q[1] <= y1;
        };
        bool placed = inPlace(params);
        const int32_t peak = static_cast<int32_t>(std::max_element(data1, data1 + nv) - data1);
        for (const ODXStart& st : kFurtherStarts) {
            if (!depthFitted && !st.atPeak) continue;  // the first start again
            double q[9];
            std::copy(params0, params0 + 9, q);
            if (st.atPeak) {
                q[0] = wx[peak];
                q[1] = wy[peak];
            }
            if (depthFitted) q[2] = st.depth;
            std::memcpy(t1, data1, sizeof(double) * static_cast<size_t>(nv));
            std::memcpy(t2, data1 + nv, sizeof(double) * static_cast<size_t>(nv));
            double qChi2 = GS_R8DM, qCoherence = GS_R8DM, qErrA[6] = {}, qErrB[3] = {};
            const int16_t qStatus = invert(q, t1, t2, qChi2, qErrA, qErrB, qCoherence);
            // Kept when it lies in place and the fit so far does not, or when it fits better
            // where both do; a converged fit is not given up for one that stopped.
            const bool better = qChi2 < chi2 && (qStatus == ODX_EMFIT_CONVERGED || status != 0);
            if (qStatus == ODX_EMFIT_TOO_FEW_DATA || !inPlace(q) || (placed && !better)) continue;
            placed = true;
            status = qStatus;
            std::copy(q, q + 9, params);
            chi2 = qChi2;
            coherence = qCoherence;
            std::copy(qErrA, qErrA + 6, errA);
            std::copy(qErrB, qErrB + 3, errB);
            std::memcpy(in.model1, t1, sizeof(double) * static_cast<size_t>(nv));
            std::memcpy(in.model2, t2, sizeof(double) * static_cast<size_t>(nv));
        }
    }
    if (polish && status == ODX_EMFIT_CONVERGED) {
        double* t1 = data1 + 2 * static_cast<int64_t>(nv);
        double* t2 = t1 + nv;
        std::memcpy(t1, data1, sizeof(double) * static_cast<size_t>(nv));
        std::memcpy(t2, data1 + nv, sizeof(double) * static_cast<size_t>(nv));
        double q[9];
        std::copy(params, params + 9, q);
        double qChi2 = GS_R8DM, qCoherence = GS_R8DM, qErrA[6] = {}, qErrB[3] = {};
        control[0] = kPolishIterationLimit;
        control[1] = kPolishTolerance;
        const int16_t qStatus = invert(q, t1, t2, qChi2, qErrA, qErrB, qCoherence);
        // The fit converged already: a polish that stopped short of its tolerance still stands
        // when it did not raise the misfit.
        if (qStatus != ODX_EMFIT_TOO_FEW_DATA && qChi2 <= chi2) {
            std::copy(q, q + 9, params);
            chi2 = qChi2;
            coherence = qCoherence;
            std::copy(qErrA, qErrA + 6, errA);
            std::copy(qErrB, qErrB + 3, errB);
        }
    }
    if (!array)
        DumpModel("sKMTCEMFit_3D_m_original.txt", n, in.x, in.y, in.z, in.obs1, in.obs2,
                  in.model1, in.model2);

    double* b = params + ib;
    double& theta = params[ib + 3];
    double& phi = params[ib + 4];
    double& psi = params[ib + 5];
    ypr(b, theta, phi, psi, errB);
    const double depth = depthFitted ? params[2] : fixedDepth;
    em61half_xy_natural(nv, wx, wy, wz, wcoil, wyaw, wroll, wpitch, params[0], params[1], depth,
                        b[0], b[1], b[2], theta, phi, psi, in.model1, in.model2, in.flags, config,
                        c.txA, c.txB, c.r1A, c.r1B, c.r2A, c.r2B, c.current, c.gain1, c.gain2,
                        c.h1, c.h2);

    // Spread the compacted models back over the readings, from the last one down.
    int32_t next = nv - 1;
    for (int32_t i = n - 1; i >= 0; --i) {
        if (isValid(i)) {
            in.model1[i] = in.model1[next];
            in.model2[i] = in.model2[next];
            --next;
        } else {
            in.model1[i] = GS_R8DM;
            in.model2[i] = GS_R8DM;
        }
    }
    if (in.flags == 1) std::memmove(in.model2, in.obs2, sizeof(double) * static_cast<size_t>(n));
    if (in.flags == 2) std::memmove(in.model1, in.obs1, sizeof(double) * static_cast<size_t>(n));
    if (array)
        DumpModel("sKMTCEMArrFit_3D_m_original.txt", n, in.x, in.y, in.z, in.obs1, in.obs2,
                  in.model1, in.model2);

    ODXStoredOrientation(&theta, &phi);

    STRUCT_FITRECORD& r = *in.record;
    if (status == ODX_EMFIT_TOO_FEW_DATA) {
        for (double* v : {&r.fitX, &r.fitY, &r.fitDepth, &r.size, &r.coherence, &r.b[0], &r.b[1],
                          &r.b[2], &r.euler[0], &r.euler[1], &r.euler[2], &r.chi2})
            *v = GS_R8DM;
    } else {
        r.size = 0.05 * std::cbrt(b[0] + b[1] + b[2]) / f;
        r.fitX = params[0] / f;
        r.fitY = params[1] / f;
        r.fitDepth = depth / f;
        r.b[0] = b[0];
        r.b[1] = b[1];
        r.b[2] = b[2];
        r.euler[0] = theta;
        r.euler[1] = phi;
        r.euler[2] = psi;
        r.chi2 = chi2;
        r.coherence = Coherence(n, in.flags, in.obs1, in.obs2, in.model1, in.model2);
    }
    r.error = -status;
    r.mask = 1;
    // A fit that ended above the sensor or outside the readings failed (fit_placement.h); the
    // rule looks at the fit in its own frame, before the origin is added back.
    if (lODXApplyFitPlacement(&r, nv, wx, wy, f) != ODX_PLACE_OK) status = ODX_EMFIT_OUT_OF_PLACE;
    if (status != ODX_EMFIT_TOO_FEW_DATA) {
        r.fitX += originX;
        r.fitY += originY;
    }
    return status;
}

// Runs a driver with every exception of the physics turned into a registered error.
int16_t GuardedDriver(const DriverInput& in) {
    if (!in.ap || !in.record || !in.x || !in.y || !in.z || !in.pitch || !in.roll || !in.yaw ||
        !in.obs1 || !in.obs2 || !in.model1 || !in.model2 || !in.work || (in.array && !in.coil)) {
        ODXRegistErr(in.ap, ODX_ERR_GENERIC, in.name, in.name, "an input array is missing");
        return 1;
    }
    try {
        return RunDriver(in);
    } catch (const std::bad_alloc&) {
        ODXRegistErr(in.ap, ODX_ERR_OUT_OF_MEMORY, in.name);
    } catch (const std::exception& e) {
        ODXRegistErr(in.ap, ODX_ERR_GENERIC, in.name, in.name, e.what());
    }
    return 1;
}

}  // namespace

const char* szODXEMFitReason(int16_t status, const STRUCT_FITRECORD* record) {
    switch (status) {
    case ODX_EMFIT_TOO_FEW_DATA: return "not enough data points have been supplied";
    case ODX_EMFIT_NOT_CONVERGED: return "it failed to converge";
    case ODX_EMFIT_ITERATION_LIMIT: return "it reached the maximum number of iterations";
    case ODX_EMFIT_OUT_OF_PLACE: return szODXRecordPlacementReason(record);
    default: return nullptr;
    }
}

void ODXRegistEMFitFailure(h_ap ap, const char* function, int16_t status,
                           const STRUCT_FITRECORD* record) {
    const std::string what =
        std::string("Fitting of target ") +
        std::string(record->targetID, strnlen(record->targetID, sizeof record->targetID)) + " ";
    ODXRegistErr(ap, ODX_ERR_GENERIC, function, what.c_str(), szODXEMFitReason(status, record));
}

void ODXStoredOrientation(double* theta, double* phi) {
    if (!theta || !phi) return;
    auto towardZero = [](double a) { return a >= 0.0 ? a - 180.0 : a + 180.0; };
    if (*theta > 90.0) {
        *theta = 180.0 - *theta;
        *phi = towardZero(*phi);
    } else if (*theta < -90.0) {
        *theta = -180.0 - *theta;
        *phi = towardZero(*phi);
    }
    const double hundredths = std::trunc(((90.0 - *phi) + 360.0) * 100.0);
    if (!std::isfinite(hundredths) || std::fabs(hundredths) > 9.0e15) return;
    *phi = static_cast<double>(static_cast<int64_t>(hundredths) % 36000) * 0.01;
}

int16_t sKMTCEMFit_3D(h_ap ap, int32_t n, int32_t unusedOffset, const double* x, const double* y,
                      const double* z, const double* pitch, const double* roll, const double* yaw,
                      const double* obs1, const double* obs2, double* model1, double* model2,
                      double* work, int32_t coilSize, int32_t sensorType,
                      STRUCT_FITRECORD* record, int32_t nCoils, int32_t* coil, int16_t flags,
                      double lengthFactor) {
    STACK_FRAME("sKMTCEMFit_3D", kModule);
    DriverInput in{"sKMTCEMFit_3D", false, ap, n, 0, x, y, z, pitch, roll, yaw, obs1, obs2,
                   model1, model2, work, coilSize, record, nullptr, nullptr, flags,
                   lengthFactor};
    return GuardedDriver(in);
}

int16_t sKMTCEMARRFit_3D(h_ap ap, int32_t n, int32_t coilOffset, const double* x, const double* y,
                         const double* z, const double* pitch, const double* roll,
                         const double* yaw, const double* obs1, const double* obs2,
                         double* model1, double* model2, double* work, int32_t coilSize,
                         int32_t sensorType, STRUCT_FITRECORD* record, int32_t nCoils,
                         int32_t* coil, const STRUCT_COILCONFIG* config, int16_t flags,
                         double lengthFactor) {
    STACK_FRAME("sKMTCEMARRFit_3D", kModule);
    DriverInput in{"sKMTCEMARRFit_3D", true, ap, n, coilOffset < 0 ? 0 : coilOffset, x, y, z,
                   pitch, roll, yaw, obs1, obs2, model1, model2, work, coilSize, record, coil,
                   config, flags, lengthFactor};
    return GuardedDriver(in);
}

int16_t sODXFitEMTarget_DB(h_ap ap, int32_t sensorType, int32_t coilSize, int32_t nChans,
                           int32_t fitMask, const uint8_t* blockMap, double lengthFactor,
                           int32_t n, int32_t stride, const double* x, const double* y,
                           const double* z, const double* attitude, const double* data,
                           int32_t unused, double* model, double* residual,
                           const std::wstring* names, int32_t nCoils, const int32_t* coil,
                           const STRUCT_COILCONFIG* config, STRUCT_FITRECORD* records,
                           int16_t* used) {
    STACK_FRAME("sODXFitEMTarget_DB", kModule);
    static constexpr const char* kName = "sODXFitEMTarget_DB";
    if (used) *used = 0;
    if (n < 0 || stride < n || nChans < 0 || !blockMap || !records || !names ||
        (n > 0 && (!x || !y || !z || !attitude || !data || !model || !residual))) {
        ODXRegistErr(ap, ODX_ERR_GENERIC, kName, kName,
                     "the target's data blocks are missing or shorter than its readings");
        return 1;
    }
    const bool array = nCoils > 1;
    if (array && (!coil || !config)) {
        ODXRegistErr(ap, ODX_ERR_GENERIC, kName, kName, "the towed array's coils are missing");
        return 1;
    }
    ODXPoolBlocks blocks(ap, kName);
    // Workspace of the drivers, a model buffer for a receiver whose model is not wanted, and (for
    // an array) the coil numbers with room behind them for the driver's compacted copy.
    double* work = blocks.Alloc<double>(6 * static_cast<int64_t>(stride));
    double* scratch = blocks.Alloc<double>(stride);
    int32_t* coils = array ? blocks.Alloc<int32_t>(2 * static_cast<int64_t>(stride)) : nullptr;
    if (!work || !scratch || (array && !coils)) {
        ODXRegistErr(ap, ODX_ERR_OUT_OF_MEMORY, kName);
        return 1;
    }
    if (array) std::memcpy(coils, coil, sizeof(int32_t) * static_cast<size_t>(n));

    const double* pitch = attitude;
    const double* roll = attitude ? attitude + stride : nullptr;
    const double* yaw = attitude ? attitude + 2 * static_cast<int64_t>(stride) : nullptr;
    auto hasBlock = [&](int32_t ch) { return ch >= 0 && ch < nChans && blockMap[ch] != kNoBlock; };
    auto dataOf = [&](int32_t ch) { return data + static_cast<int64_t>(blockMap[ch]) * stride; };
    auto modelOf = [&](int32_t ch) { return model + static_cast<int64_t>(blockMap[ch]) * stride; };
    auto named = [&](int32_t ch) { return hasBlock(ch) && !names[ch].empty(); };
    auto masked = [&](int32_t ch) { return ch >= 0 && ch < 31 && (fitMask >> ch & 1) != 0; };
    auto nameOf = [&](int32_t ch) { return ODXUTF8FromWide(names[ch]); };

    // A channel that no fit models keeps its data as model (a residual of zero).
    for (int32_t ch = 0; ch < nChans; ++ch)
        if (hasBlock(ch))
            std::memmove(modelOf(ch), dataOf(ch), sizeof(double) * static_cast<size_t>(n));

    int16_t counter = 0;
    bool stop = false;
    // One driver call on the record at the counter position.
    auto fit = [&](const double* obs1, const double* obs2, double* model1, double* model2,
                   int16_t flags, int32_t type, const std::string& modelling) {
        STRUCT_FITRECORD& r = records[counter];
        ODXCopyText(r.modelingChannels, sizeof r.modelingChannels, modelling.c_str());
        const int16_t status =
            array ? sKMTCEMARRFit_3D(ap, n, stride, x, y, z, pitch, roll, yaw, obs1, obs2, model1,
                                     model2, work, coilSize, type, &r, nCoils, coils, config,
                                     flags, lengthFactor)
                  : sKMTCEMFit_3D(ap, n, stride, x, y, z, pitch, roll, yaw, obs1, obs2, model1,
                                  model2, work, coilSize, type, &r, nCoils, nullptr, flags,
                                  lengthFactor);
        ++counter;
        if (status == 0) return;
        ODXRegistEMFitFailure(ap, kName, status, &r);
        r.error = -status;
        if (status == 1) stop = true;
    };
    // A channel fitted alone (code 2): channel 0 as receiver 1, the others as receiver 2.
    auto alone = [&](int32_t ch) {
        if (stop || !hasBlock(ch) || !masked(ch)) return;
        STRUCT_FITRECORD& r = records[counter];
        char id[sizeof r.targetID];
        ODXCopyText(id, sizeof id, r.targetID);
        sClearFitStruct(&r);
        ODXCopyText(r.targetID, sizeof r.targetID, id);  // the messages name the target
        r.pickZ = GS_R8DM;
        if (ch == 0)
            fit(dataOf(ch), dataOf(ch), modelOf(ch), scratch, 1, ODX_SENSOR_EM61MK2, nameOf(ch));
        else
            fit(dataOf(ch), dataOf(ch), scratch, modelOf(ch), 2, ODX_SENSOR_EM61MK2, nameOf(ch));
    };

    if (sensorType == ODX_SENSOR_EM61MK2_M4) {
        for (int32_t ch = 0; ch < nChans && !stop; ++ch) {
            if (!hasBlock(ch) || !masked(ch)) continue;
            STRUCT_FITRECORD& r = records[counter];
            r.pickZ = GS_R8DM;
            r.mask = 1;
            fit(dataOf(ch), dataOf(ch), scratch, modelOf(ch), 2, ODX_SENSOR_EM61MK2_M4, nameOf(ch));
        }
    } else if (sensorType == ODX_SENSOR_EM61MK2) {
        const bool upper = masked(0) && named(0);
        const bool gate3 = hasBlock(3) && blockMap[3] <= 4 && masked(3) && named(3);
        if (upper && gate3) {
            records[counter].pickZ = GS_R8DM;
            fit(dataOf(0), dataOf(3), modelOf(0), modelOf(3), 3, ODX_SENSOR_EM61MK2,
                nameOf(0) + "," + nameOf(3));
            alone(1);
            alone(2);
        } else if (gate3) {
            for (int32_t ch : {1, 2, 3}) alone(ch);
        } else {
            for (int32_t ch : {0, 1, 2, 3}) alone(ch);
        }
    } else if (sensorType == ODX_SENSOR_EM61) {
        const bool up = named(0), low = named(1);
        const int16_t flags = static_cast<int16_t>((up ? 1 : 0) | (low ? 2 : 0));
        if (flags == 3)
            fit(dataOf(0), dataOf(1), modelOf(0), modelOf(1), 3, ODX_SENSOR_EM61,
                nameOf(0) + "," + nameOf(1));
        else if (flags == 1)
            fit(dataOf(0), dataOf(0), modelOf(0), scratch, 1, ODX_SENSOR_EM61, nameOf(0));
        else if (flags == 2)
            fit(dataOf(1), dataOf(1), scratch, modelOf(1), 2, ODX_SENSOR_EM61, nameOf(1));
    }
    if (used) *used = counter;
    if (stop) return 1;

    for (int32_t ch = 0; ch < nChans; ++ch) {
        if (!hasBlock(ch)) continue;
        const double* d = dataOf(ch);
        const double* m = modelOf(ch);
        double* res = residual + static_cast<int64_t>(blockMap[ch]) * stride;
        for (int32_t i = 0; i < n; ++i)
            res[i] = IsDummy(d[i]) || IsDummy(m[i]) ? GS_R8DM : d[i] - m[i];
    }
    return 0;
}
