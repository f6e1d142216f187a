// lubcEM63fit_DU: the exported entry of the UBC library (em63_api.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "em63/em63_api.h"
#include "em63/gates.h"
#include "em63/ubc_fit.h"

namespace {


bool Usable(double v) { return std::isfinite(v) && std::fabs(v) < 1e30; }  // finite, not a dummy

// Returns the first failure met: arguments, then the number of readings, then values. The pointers
// are tested before anything is read through them, and n is held to its minimum before it sizes
// the loops.
int32_t Check(int32_t n, int32_t G, const double* data, const double* settings,
              const double* settingsCopy, const double* scratchA, const double* scratchB,
              const double* positions, const double* result, const double* model) {
    if (!data || !settings || !scratchA || !scratchB || !positions || !result || !model)
        return EM63_BAD_ARGUMENT;
    if (!em63::GateTimes(G)) return EM63_BAD_ARGUMENT;
    // The copy is optional, but when given it must match bit for bit: 0.0 against -0.0 is a
    // mismatch, while identical NaN patterns pass.
    if (settingsCopy && std::memcmp(settings, settingsCopy, EM63_SET_COUNT * sizeof(double)) != 0)
        return EM63_BAD_ARGUMENT;
    if (n < EM63_MIN_READINGS) return EM63_TOO_FEW_READINGS;
    // Widened before multiplying, so the product is not formed in 32 bits.
    const size_t count = size_t(n) * size_t(G);
    for (size_t i = 0; i < count; ++i)
        if (!Usable(data[i])) return EM63_BAD_DATA;
    for (size_t i = 0; i < 3 * size_t(n); ++i)
        if (!Usable(positions[i])) return EM63_BAD_DATA;
    // Positions are three blocks of n values, x then y then z. With n = 10 the heights sit at
    // indices 20 to 29.
    for (int32_t i = 0; i < n; ++i)
        if (positions[2 * size_t(n) + size_t(i)] < 0.0) return EM63_BAD_DATA;  // below the ground
    return EM63_OK;
}

// Runs on arguments that Check may just have refused, so pointers and counts are tested again
// before use. The log is written only when n * G reaches EM63_LOG_COUNT.
void Fail(int32_t status, int32_t n, int32_t G, double* scratchB, double* result, double* model) {
    if (result) std::fill(result, result + EM63_RES_COUNT, EM63_DUMMY);
    if (n > 0 && G > 0) {
        const size_t count = size_t(n) * size_t(G);
        if (model) std::fill(model, model + count, EM63_DUMMY);
        if (scratchB && count >= EM63_LOG_COUNT) {
            std::fill(scratchB, scratchB + EM63_LOG_COUNT, 0.0);
            scratchB[EM63_LOG_STATUS] = status;
        }
    }
}

}  // namespace

extern "C" EM63_EXPORT int32_t lubcEM63fit_DU(int32_t nReadings, int32_t nGates, const double* data,
                                              const double* settings, const double* settingsCopy,
                                              double* scratchA, double* scratchB,
                                              const double* positions, double* result,
                                              double* model) {
    int32_t status = Check(nReadings, nGates, data, settings, settingsCopy, scratchA, scratchB,
                           positions, result, model);
    if (status != EM63_OK) {
        Fail(status, nReadings, nGates, scratchB, result, model);
        return status;
    }
    // Exceptions must not cross the C interface. Both handlers set a status and fall through to
    // the Fail call at the end, which overwrites partly written output.
    try {
        const size_t n = size_t(nReadings);
        em63::GateData d;
        d.n = nReadings;
        d.gates = nGates;
        d.data = data;
        d.x = positions;
        d.y = positions + n;
        d.z = positions + 2 * n;
        const em63::UbcSettings s = em63::DecodeUbcSettings(settings);
        // FitUbc fills scratchA with the standard deviation of every datum, reading after reading,
        // so it needs room for n * G values.
        const em63::UbcOutcome out = em63::FitUbc(d, s, scratchA);
        status = out.status;
        // EM63_STOPPED means the final fit ended without converging. Its model still exists and is
        // reported like a converged one, with the status telling them apart.
        if (status != EM63_OK && status != EM63_STOPPED) {
            Fail(status, nReadings, nGates, scratchB, result, model);
            return status;
        }
        em63::UbcResults(out.model, result);
        em63::UbcModelGates(d, out.model, model);
        for (int k = 0; k < EM63_RES_COUNT; ++k)
            if (!std::isfinite(result[k])) status = EM63_NUMERICAL_FAILURE;
        // The status test in the loop condition skips this scan if a result was already not
        // finite, and ends it at the first bad gate value.
        for (size_t i = 0; i < n * size_t(nGates) && status != EM63_NUMERICAL_FAILURE; ++i)
            if (!std::isfinite(model[i])) status = EM63_NUMERICAL_FAILURE;
        if (status == EM63_NUMERICAL_FAILURE) {
            Fail(status, nReadings, nGates, scratchB, result, model);
            return status;
        }
        double* log = scratchB;
        std::fill(log, log + EM63_LOG_COUNT, 0.0);
        log[EM63_LOG_STATUS] = status;
        log[EM63_LOG_STARTS_RUN] = out.startsRun;
        log[EM63_LOG_BEST_START] = out.bestStart;
        log[EM63_LOG_ITER_STARTS] = out.iterStarts;
        log[EM63_LOG_ITER_FINAL] = out.iterFinal;
        log[EM63_LOG_EVALUATIONS] = double(out.evaluations);
        log[EM63_LOG_VIOLATIONS] = out.violations;
        log[EM63_LOG_CHI2] = out.chi2PerDatum;
        // Logs the settings as decoded, not as passed: a percent of 150 is out of range and shows
        // up here as the default, and an iteration count of 12.4 as 12.
        const double used[EM63_SET_COUNT] = {double(s.iterStart), double(s.iterFinal), double(int(s.method)),
                                             double(s.allowedViolations), s.k1k2, double(s.starts), s.percent};
        std::copy(used, used + EM63_SET_COUNT, log + EM63_LOG_SETTINGS);
        return status;
    } catch (const std::bad_alloc&) {
        status = EM63_OUT_OF_MEMORY;
    } catch (...) {
        status = EM63_NUMERICAL_FAILURE;
    }
    Fail(status, nReadings, nGates, scratchB, result, model);
    return status;
}
