// PBOAnalyze: the exported entry of the PELIDORAX library (em63_api.h).
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "em63/em63_api.h"
#include "em63/gates.h"
#include "em63/pelidorax_fit.h"
#include "em63/sensor.h"

namespace {

bool Usable(double v) { return std::isfinite(v) && std::fabs(v) < 1e30; }  // finite, not a dummy

// Output addresses in the call's order.
constexpr int kOutputs = 13;

// Checks every index before it is used to address the matrix. With 5 columns, x = 0 and y = 1,
// gate columns may be 2 to 4. A gate column may not be the x or y column, since writing the model
// back would overwrite positions. Repeated gate columns are not tested for.
bool ColumnsValid(int32_t nColumns, int32_t xColumn, int32_t yColumn, const int32_t* gateColumns,
                  int32_t nGates) {
    if (nColumns < 1 || xColumn < 0 || xColumn >= nColumns || yColumn < 0 || yColumn >= nColumns ||
        xColumn == yColumn || !gateColumns || nGates < 1)
        return false;
    for (int32_t g = 0; g < nGates; ++g) {
        const int32_t c = gateColumns[g];
        if (c < 0 || c >= nColumns || c == xColumn || c == yColumn) return false;
    }
    return true;
}

}  // namespace

// x, y and depth are read as the starting location and overwritten with the fitted one. After the
// argument checks the chosen columns are copied into compact arrays, fitted by FitPelidorax and
// modelled again from the fitted target. Statuses other than EM63_OK and EM63_STOPPED leave
// through fail.
extern "C" EM63_EXPORT int32_t PBOAnalyze(double* matrix, int32_t nRows, int32_t nColumns,
                                          int32_t xColumn, int32_t yColumn, int32_t locationMode,
                                          const int32_t* gateColumns, int32_t nGates,
                                          int32_t writeModel, double* k1, double* k2,
                                          double* alpha1, double* alpha2, double* b1, double* b2,
                                          double* gamma1, double* gamma2, double* dip,
                                          double* azimuth, double* x, double* y, double* depth) {
    double* outputs[kOutputs] = {k1, k2, alpha1, alpha2, b1, b2, gamma1, gamma2, dip, azimuth, x, y, depth};
    // Decided before fail is defined, because fail may address the matrix only when the pointer,
    // row count and column indices hold.
    const bool columns = matrix && nRows > 0 && ColumnsValid(nColumns, xColumn, yColumn, gateColumns, nGates);
    // Failure: every result and, when asked for, every modelled gate value is a dummy.
    auto fail = [&](int32_t status) {
        for (double* o : outputs)
            if (o) *o = EM63_DUMMY;
        if (columns && writeModel)
            for (int32_t i = 0; i < nRows; ++i)
                for (int32_t g = 0; g < nGates; ++g) matrix[size_t(i) * size_t(nColumns) + size_t(gateColumns[g])] = EM63_DUMMY;
        return status;
    };
    // One null address rejects the call; fail skips it and still sets the others.
    for (double* o : outputs)
        if (!o) return fail(EM63_BAD_ARGUMENT);
    if (!columns || !em63::GateTimes(nGates) || (locationMode != 0 && locationMode != 2 && locationMode != 3))
        return fail(EM63_BAD_ARGUMENT);
    if (nRows < EM63_MIN_READINGS) return fail(EM63_TOO_FEW_READINGS);
    try {
        const size_t n = size_t(nRows), G = size_t(nGates), stride = size_t(nColumns);
        std::vector<double> xs(n), ys(n), zs(n, em63::kEM63Sensor.nominalHeight), data(n * G);
        for (size_t i = 0; i < n; ++i) {
            const double* row = matrix + i * stride;
            xs[i] = row[xColumn];
            ys[i] = row[yColumn];
            // One unusable position or gate value ends the call. Rows are not skipped, so n stays
            // equal to nRows.
            if (!Usable(xs[i]) || !Usable(ys[i])) return fail(EM63_BAD_DATA);
            for (size_t g = 0; g < G; ++g) {
                // The gates of a reading lie side by side: with G = 26, gate 3 of reading 2 goes
                // to 2 * 26 + 3 = 55.
                data[i * G + g] = row[gateColumns[g]];
                if (!Usable(data[i * G + g])) return fail(EM63_BAD_DATA);
            }
        }
        // d holds bare pointers into the vectors above, so they must not be resized while it is in
        // use.
        em63::GateData d;
        d.n = nRows;
        d.gates = nGates;
        d.data = data.data();
        d.x = xs.data();
        d.y = ys.data();
        d.z = zs.data();
        em63::PelidoraxStart start;
        // A start needs both coordinates; with only one usable, both are ignored and the fit
        // starts at the anomaly's centre.
        start.haveXY = Usable(*x) && Usable(*y);
        start.x = start.haveXY ? *x : 0.0;
        start.y = start.haveXY ? *y : 0.0;
        start.depth = Usable(*depth) ? *depth : 0.0;
        start.locationMode = locationMode;
        const em63::PelidoraxOutcome out = em63::FitPelidorax(d, start);
        if (out.status != EM63_OK && out.status != EM63_STOPPED) return fail(out.status);
        const em63::Target& t = out.target;
        std::vector<double> model(n * G);
        em63::ForwardGates(em63::kEM63Sensor, t, d.x, d.y, d.z, d.n, em63::GateTimes(nGates), nGates, model.data());
        auto law = [](bool resolved, double v) { return resolved ? v : EM63_DUMMY; };
        const double values[kOutputs] = {
            out.axialResolved ? t.axial.k : 0.0, out.transverseResolved ? t.transverse.k : 0.0,
            law(out.axialResolved, t.axial.alpha), law(out.transverseResolved, t.transverse.alpha),
            law(out.axialResolved, t.axial.beta), law(out.transverseResolved, t.transverse.beta),
            law(out.axialResolved, t.axial.gamma), law(out.transverseResolved, t.transverse.gamma),
            t.dip, t.azimuth, t.x, t.y, t.depth};
        // Tested with isfinite and not Usable, because the dummies of an unresolved dipole are
        // valid results here.
        for (double v : values)
            if (!std::isfinite(v)) return fail(EM63_NUMERICAL_FAILURE);
        for (double v : model)
            if (!std::isfinite(v)) return fail(EM63_NUMERICAL_FAILURE);
        // Nothing of the caller's is written before this point on the successful path, so a late
        // failure cannot mix fitted values with dummies.
        for (int k = 0; k < kOutputs; ++k) *outputs[k] = values[k];
        if (writeModel)
            for (size_t i = 0; i < n; ++i)
                for (size_t g = 0; g < G; ++g) matrix[i * stride + size_t(gateColumns[g])] = model[i * G + g];
        return out.status;
    } catch (const std::bad_alloc&) {
        return fail(EM63_OUT_OF_MEMORY);
    } catch (...) {
        return fail(EM63_NUMERICAL_FAILURE);
    }
}
