// A stand-in for the two EM63 libraries that records how it was called and answers with values
// that show where each one lands: lubcEM63fit_DU returns the results 100, 101, ..., 112 and
// PBOAnalyze writes 1, 2, ..., 13 through its addresses in their order, except that both put the
// body at the first reading's X and Y; both model every gate as half its data value, except gate
// 1 of the first row, which they leave as the dummy.
#pragma once

#include <cstdint>
#include <vector>

struct Em63ProbeState {
    int32_t status = 0;  // what the next call returns
    int32_t calls = 0;
    // lubcEM63fit_DU
    int32_t n = 0, gates = 0;
    const double *data = nullptr, *settings1 = nullptr, *settings2 = nullptr;
    const double *scratchA = nullptr, *scratchB = nullptr, *positions = nullptr;
    const double *result = nullptr, *model = nullptr;
    std::vector<double> dataIn, positionsIn;
    // PBOAnalyze
    int32_t rows = 0, columns = 0, xColumn = -1, yColumn = -1, locationMode = -1;
    int32_t nGates = 0, writeModel = -1;
    std::vector<int32_t> gateColumns;
    std::vector<double> matrixIn;
    double startX = 0, startY = 0, startDepth = 0;
    // Both calls: added to the X and the depth they answer (metres), to move the body.
    double moveX = 0, moveDepth = 0;
};

// The probe's state, exported by the probe library.
typedef Em63ProbeState* (*PFN_Em63ProbeState)();
