/*
 * Both fit calls follow one pattern: record the arguments in a single shared state, copy the input
 * values, then overwrite the outputs with recognisable numbers and return a preset status. A test
 * fetches the state's address once, resets it or sets status and offsets before a fit, and reads
 * the record afterwards. Input copies must come before any output is written, because the second
 * call uses the same memory for both.
 */
#include "tests/em63fit/em63fit_probe.h"

#include <cstddef>

#include "em63/em63_api.h"

using std::size_t;

namespace {
Em63ProbeState state;
}

extern "C" EM63_EXPORT Em63ProbeState* Em63ProbeStateOf() { return &state; }

extern "C" EM63_EXPORT int32_t lubcEM63fit_DU(int32_t n, int32_t G, const double* data,
                                              const double* settings, const double* settingsCopy,
                                              double* scratchA, double* scratchB,
                                              const double* positions, double* result,
                                              double* model) {
    Em63ProbeState& s = state;
    ++s.calls;
    s.n = n;
    s.gates = G;
    s.data = data;
    s.settings1 = settings;
    s.settings2 = settingsCopy;
    s.scratchA = scratchA;
    s.scratchB = scratchB;
    s.positions = positions;
    s.result = result;
    s.model = model;
    const size_t count = size_t(n) * size_t(G);
    // Copied before the scratch fill, so scratch overlapping an input cannot alter what is
    // recorded.
    s.dataIn.assign(data, data + count);
    s.positionsIn.assign(positions, positions + 3 * size_t(n));
    // The scratch arrays are the library's to fill.
    for (size_t i = 0; i < count; ++i) scratchA[i] = scratchB[i] = -7.0;
    for (int k = 0; k < EM63_RES_COUNT; ++k) result[k] = 100.0 + k;
    // The body at the first reading's position, so that the fit ends among the readings.
    if (n > 0) {
        // Positions are blocks of n values, x first, so index 0 is the first x and index n the
        // first y.
        result[0] = positions[0] + s.moveX;
        result[1] = positions[n];
    }
    result[2] += s.moveDepth;
    for (size_t i = 0; i < count; ++i) model[i] = 0.5 * data[i];
    model[1] = EM63_DUMMY;
    // The outputs are already filled whatever the status, so a caller that gets a failing status
    // must discard them itself.
    return s.status;
}

extern "C" EM63_EXPORT int32_t PBOAnalyze(double* matrix, int32_t nRows, int32_t nColumns,
                                          int32_t xColumn, int32_t yColumn, int32_t locationMode,
                                          const int32_t* gateColumns, int32_t nGates,
                                          int32_t writeModel, double* k1, double* k2,
                                          double* alpha1, double* alpha2, double* b1, double* b2,
                                          double* gamma1, double* gamma2, double* dip,
                                          double* azimuth, double* x, double* y, double* depth) {
    Em63ProbeState& s = state;
    ++s.calls;
    s.rows = nRows;
    s.columns = nColumns;
    s.xColumn = xColumn;
    s.yColumn = yColumn;
    s.locationMode = locationMode;
    s.nGates = nGates;
    s.writeModel = writeModel;
    s.gateColumns.assign(gateColumns, gateColumns + nGates);
    s.matrixIn.assign(matrix, matrix + size_t(nRows) * size_t(nColumns));
    // These three addresses carry the start values in and the answer out, so they are read before
    // the loop below overwrites them.
    s.startX = *x;
    s.startY = *y;
    s.startDepth = *depth;
    double* outputs[13] = {k1, k2, alpha1, alpha2, b1, b2, gamma1, gamma2, dip, azimuth, x, y, depth};
    for (int k = 0; k < 13; ++k) *outputs[k] = k + 1.0;
    // The body at the first row's position, so that the fit ends among the readings.
    if (nRows > 0) {
        *x = matrix[xColumn] + s.moveX;
        *y = matrix[yColumn];
    }
    *depth += s.moveDepth;
    for (int32_t r = 0; r < nRows; ++r)
        for (int32_t g = 0; g < nGates; ++g) {
            // The model replaces the data in place, in the gate columns only: with 30 columns and
            // gate column 3, row 2 is element 63.
            double& v = matrix[size_t(r) * size_t(nColumns) + size_t(gateColumns[g])];
            v = (r == 0 && g == 1) ? EM63_DUMMY : 0.5 * v;
        }
    return s.status;
}
