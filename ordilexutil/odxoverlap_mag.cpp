#include "ordilexutil/odxoverlap_mag.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "host/ap.h"
#include "host/stack.h"
#include "ordilexutil/fit_placement.h"
#include "ordilexutil/magfit.h"
#include "ordilexutil/odxerrors.h"
#include "physics/magdipole.h"
#include "physics/magrefine.h"

namespace {

constexpr const char* kPeel = "sKMTCOverlapMagFit_3D";
constexpr const char* kRefine = "sKMTCOverlapMagRefine_3D";
constexpr const char* kModule = "ordilexutil";
constexpr double kStrongField = 20000.0;  // readings this large are the total field (nT)
constexpr double kMaxShift = 15.0;        // largest move of a refined centre (m)
constexpr int32_t kRefineSteps = 50;  // a joint fit still moving after 50 steps gains little more

// A block of `count` values from the application's memory manager, freed with the scope. A block
// that cannot be had is host error 26302 (registered by the memory manager, or here when there is
// no application to ask).
template <class T>
class PoolBlock {
public:
    PoolBlock(h_ap ap, int64_t count, const char* tag) : mp_(hGethMP_AP(ap)) {
        const int64_t bytes = std::max<int64_t>(count, 1) * int64_t(sizeof(T));
        p_ = mp_ ? static_cast<T*>(IAlloc_MP(mp_, bytes, tag)) : nullptr;
        if (!mp_) ODXRegistErr(ap, ODX_ERR_OUT_OF_MEMORY, tag, tag);
    }
    ~PoolBlock() {
        if (p_) Free_MP(mp_, p_);
    }
    PoolBlock(const PoolBlock&) = delete;
    PoolBlock& operator=(const PoolBlock&) = delete;
    T* get() const { return p_; }

private:
    h_mp mp_;
    T* p_ = nullptr;
};

int16_t refuse(h_ap ap, const char* function, const char* operation, const std::string& why) {
    ODXRegistErr(ap, ODX_ERR_GENERIC, function, operation, why.c_str());
    return 1;
}

// out = source - model reading by reading; the dummy where either is the dummy.
void residual(const double* source, const double* model, int32_t n, double* out) {
    for (int32_t k = 0; k < n; ++k)
        out[k] = source[k] == GS_R8DM || model[k] == GS_R8DM ? GS_R8DM : source[k] - model[k];
}

// The residual and model buffers of the peeling: R[j] and M[j], j = 0 .. T, n + 1 values each.
struct PeelBuffers {
    double* block;
    int32_t stride;  // n + 1
    int32_t targets;
    double* R(int32_t j) const { return block + size_t(j) * size_t(stride); }
    double* M(int32_t j) const { return block + size_t(targets + 1 + j) * size_t(stride); }
};

struct PeelArgs {
    h_ap ap;
    int32_t n;
    const double *x, *y, *z, *data;
    double inclination, declination, fieldStrength, u;
    STRUCT_FITRECORD* records;
};

// One pass of the peeling over `count` targets; a failed later target shortens count. False when
// target 0 failed.
bool peel_pass(const PeelArgs& a, const PeelBuffers& b, int32_t pass, int32_t& count) {
    for (int32_t j = 0; j < count; ++j) {
        if (sKMTCMagFit_3D(a.ap, a.n, a.x, a.y, a.z, b.R(j), b.M(j), a.inclination, a.declination,
                           a.fieldStrength, &a.records[j], a.u) != 0) {
            if (j == 0) return false;
            count = j;
            break;
        }
        // In pass 2 target 0 was fitted to the readings less the others: the next target sees
        // the readings less target 0.
        residual(pass == 1 && j == 0 ? a.data : b.R(j), b.M(j), a.n, b.R(j + 1));
    }
    return true;
}

}  // namespace

int16_t sKMTCOverlapMagFit_3D(h_ap ap, int32_t n, int32_t stride, const double* x, const double* y,
                              const double* z, const double* data, double* models,
                              double inclination, double declination, double fieldStrength,
                              int16_t* targets, STRUCT_FITRECORD* records, double u) {
    STACK_FRAME(kPeel, kModule);
    const char* what = "overlapping-target magnetometer fit";
    if (!x || !y || !z || !data || !models || !records || !targets)
        return refuse(ap, kPeel, what, "an array of readings, models or records is missing");
    if (*targets < 1)
        return refuse(ap, kPeel, what, "the number of targets is " + std::to_string(*targets));
    if (n < 1) return refuse(ap, kPeel, what, "there are no readings");
    if (*targets > 1 && stride < n)
        return refuse(ap, kPeel, what,
                      "the models' stride " + std::to_string(stride) + " is below the " +
                          std::to_string(n) + " readings");

    const int32_t T = *targets;
    PoolBlock<double> block(ap, 2 * int64_t(T + 1) * (int64_t(n) + 1), kPeel);
    if (!block.get()) return 1;
    const PeelBuffers b{block.get(), n + 1, T};
    const PeelArgs a{ap, n, x, y, z, data, inclination, declination, fieldStrength, u, records};
    std::memcpy(b.R(0), data, sizeof(double) * size_t(n));

    int32_t count = T;
    if (!peel_pass(a, b, 0, count)) return 1;
    for (int32_t j = count - 1; j >= 1; --j) residual(b.R(0), b.M(j), n, b.R(0));
    if (!peel_pass(a, b, 1, count)) return 1;

    for (int32_t j = 0; j < count; ++j) {
        std::memcpy(models + size_t(j) * size_t(stride), b.M(j), sizeof(double) * size_t(n));
        records[j].comments[0] = '\0';
        records[j].comments2[0] = '\0';
    }
    *targets = int16_t(count);
    return 0;
}

namespace {

bool usable(double v) { return v != GS_R8DM && std::isfinite(v); }

bool fitted(const STRUCT_FITRECORD& r) {
    return r.error == 0 && usable(r.fitX) && usable(r.fitY) && usable(r.fitDepth) &&
           usable(r.size) && usable(r.angle[0]) && usable(r.angle[1]);
}

// The valid readings of a refinement in metres, relative to an origin (database units), z down
// from the zero of z; and the input index of each.
struct Compacted {
    int32_t count = 0;
    double *x, *y, *z, *d;
    int32_t* index;
};

// Squared correlation of the mean-removed a and b (0 when either does not vary).
double coherence(const double* a, const double* b, int32_t n) {
    double ma = 0.0, mb = 0.0;
    for (int32_t k = 0; k < n; ++k) ma += a[k], mb += b[k];
    ma /= n, mb /= n;
    double saa = 0.0, sbb = 0.0, sab = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        saa += (a[k] - ma) * (a[k] - ma);
        sbb += (b[k] - mb) * (b[k] - mb);
        sab += (a[k] - ma) * (b[k] - mb);
    }
    if (saa == 0.0 || sbb == 0.0) return 0.0;
    const double r = sab / (std::sqrt(saa) * std::sqrt(sbb));
    return r * r;
}

// The refined targets as records: the fields sKMTCMagFit_3D fills, positions relative to the
// origin until placed; false when one of them ends out of place (fit_placement.h).
struct RefineArgs {
    int32_t T;
    double inclination, declination, fieldStrength, u, x0, y0;
};

bool refined_records(const RefineArgs& a, const MAG_SPHERE* s, const double* coh,
                     const Compacted& c, STRUCT_FITRECORD* records) {
    for (int32_t j = 0; j < a.T; ++j) {
        double R[7] = {s[j].X, s[j].Y, s[j].Z, 0.0, 0.0, 0.0, coh[j]};
        if (!MagSphereToAngles(s[j], &R[3], &R[4], &R[5])) return false;
        STRUCT_FITRECORD& rec = records[j];
        MagFillRecord(R, 0.0, a.u, a.inclination, a.declination, a.fieldStrength, &rec);
        if (lODXApplyFitPlacement(&rec, c.count, c.x, c.y, a.u) != ODX_PLACE_OK) return false;
        rec.fitX += a.x0;
        rec.fitY += a.y0;
    }
    return true;
}

// The second start of the refinement: every target at its pick, all at the mean depth of the
// peeled targets, each with its peeled magnetisation direction and its moment scaled with the
// cube of the depth, so that its anomaly keeps about its peeled strength. False when a pick is
// missing.
bool picks_start(const STRUCT_FITRECORD* records, const MAG_SPHERE* peeled, const RefineArgs& a,
                 MAG_SPHERE* out) {
    double depth = 0.0;
    for (int32_t j = 0; j < a.T; ++j) {
        if (!usable(records[j].pickX) || !usable(records[j].pickY)) return false;
        depth += peeled[j].Z / a.T;
    }
    for (int32_t j = 0; j < a.T; ++j) {
        out[j] = peeled[j];
        out[j].X = (records[j].pickX - a.x0) * a.u;
        out[j].Y = (records[j].pickY - a.y0) * a.u;
        out[j].Z = depth;
        const double scale = depth / peeled[j].Z;
        for (double& m : out[j].m) m *= scale * scale * scale;
    }
    return true;
}

// Each record takes the refined sphere nearest its pick (the assignment of spheres to picks with
// the least sum of horizontal distances), so that a target keeps the sphere found at its
// anomaly, whichever start found it. Nothing moves when a pick is missing.
void assign_to_picks(const STRUCT_FITRECORD* records, const RefineArgs& a, MAG_SPHERE* s) {
    int32_t order[ODX_MAG_REFINE_MAX_TARGETS], best[ODX_MAG_REFINE_MAX_TARGETS];
    for (int32_t j = 0; j < a.T; ++j) {
        if (!usable(records[j].pickX) || !usable(records[j].pickY)) return;
        order[j] = best[j] = j;
    }
    double least = INFINITY;
    do {
        double sum = 0.0;
        for (int32_t j = 0; j < a.T; ++j)
            sum += std::hypot(s[order[j]].X - (records[j].pickX - a.x0) * a.u,
                              s[order[j]].Y - (records[j].pickY - a.y0) * a.u);
        if (sum < least) {
            least = sum;
            std::copy(order, order + a.T, best);
        }
    } while (std::next_permutation(order, order + a.T));
    MAG_SPHERE sorted[ODX_MAG_REFINE_MAX_TARGETS];
    for (int32_t j = 0; j < a.T; ++j) sorted[j] = s[best[j]];
    std::copy(sorted, sorted + a.T, s);
}

}  // namespace

int16_t sKMTCOverlapMagRefine_3D(h_ap ap, int32_t n, int32_t stride, const double* x,
                                 const double* y, const double* z, const double* data,
                                 double* models, double inclination, double declination,
                                 double fieldStrength, int16_t targets, STRUCT_FITRECORD* records,
                                 double u, ODX_MAG_REFINE_INFO* info) {
    STACK_FRAME(kRefine, kModule);
    ODX_MAG_REFINE_INFO none{0.0, 0.0, 0, 0};
    ODX_MAG_REFINE_INFO& out = info ? *info : none;
    out = none;
    const char* what = "joint refinement of overlapping magnetometer targets";
    if (!x || !y || !z || !data || !models || !records)
        return refuse(ap, kRefine, what, "an array of readings, models or records is missing");
    if (targets < 1 || targets > ODX_MAG_REFINE_MAX_TARGETS)
        return refuse(ap, kRefine, what,
                      std::to_string(targets) + " targets (1 to 3 can be refined together)");
    const int32_t T = targets;
    if (T > 1 && stride < n)
        return refuse(ap, kRefine, what,
                      "the models' stride " + std::to_string(stride) + " is below the " +
                          std::to_string(n) + " readings");
    for (int32_t j = 0; j < T; ++j)
        if (!fitted(records[j]))
            return refuse(ap, kRefine, what,
                          "target " +
                              std::string(records[j].targetID, strnlen(records[j].targetID, 64)) +
                              " has no fitted values to start from");
    if (std::fabs(u) < 1e-32) u = 1.0;

    // Work: compacted readings (4 n), the refinement's (6 T + 3) n, the targets' anomalies
    // (T n) and a copy for the median (n); the readings' indices.
    const int64_t rows = std::max<int64_t>(n, 1);
    PoolBlock<double> block(ap, (4 + (6 * int64_t(T) + 3) + T + 1) * rows, kRefine);
    PoolBlock<int32_t> index(ap, rows, kRefine);
    if (!block.get() || !index.get()) return 1;
    double* next = block.get();
    auto take = [&](int64_t count) {
        double* p = next;
        next += count * rows;
        return p;
    };
    Compacted c;
    c.x = take(1), c.y = take(1), c.z = take(1), c.d = take(1);
    c.index = index.get();
    double* work = take(6 * T + 3);
    double* parts = take(T);
    double* sorted = take(1);

    // The origin: the first target's pick, else the first valid reading.
    RefineArgs args{T, inclination,      declination,     fieldStrength,
                    u, records[0].pickX, records[0].pickY};
    bool haveOrigin = usable(args.x0) && usable(args.y0);
    for (int32_t k = 0; k < n; ++k) {
        if (!usable(x[k]) || !usable(y[k]) || !usable(z[k]) || !usable(data[k])) continue;
        if (!haveOrigin) args.x0 = x[k], args.y0 = y[k], haveOrigin = true;
        c.index[c.count] = k;
        c.x[c.count] = (x[k] - args.x0) * u;
        c.y[c.count] = (y[k] - args.y0) * u;
        c.z[c.count] = -z[k] * u;
        c.d[c.count] = data[k];
        ++c.count;
    }
    if (c.count <= 6 * T + 1)
        return refuse(ap, kRefine, what,
                      std::to_string(c.count) + " valid readings for " + std::to_string(T) +
                          " targets (" + std::to_string(6 * T + 1) + " parameters)");

    // The field strength the anomalies are made with, as the inversion chooses it.
    std::memcpy(sorted, c.d, sizeof(double) * size_t(c.count));
    std::nth_element(sorted, sorted + c.count / 2, sorted + c.count);
    const double median = sorted[c.count / 2];
    const float used = float(median >= kStrongField ? median : fieldStrength);
    const MAG_FIELD field = MagEarthField(used, float(inclination), float(90.0 - declination));

    MAG_SPHERE start[ODX_MAG_REFINE_MAX_TARGETS], s[ODX_MAG_REFINE_MAX_TARGETS];
    for (int32_t j = 0; j < T; ++j) {
        const STRUCT_FITRECORD& r = records[j];
        start[j] = MagSphereFromAngles((r.fitX - args.x0) * u, (r.fitY - args.y0) * u,
                                       r.fitDepth * u, r.angle[1], 90.0 - r.angle[0], r.size * u);
        s[j] = start[j];
    }
    double level = 0.0;
    MAG_REFINE_RESULT result;
    if (MagRefineSpheres(c.d, c.x, c.y, c.z, c.count, field, T, s, &level, true, kRefineSteps, work,
                         &result) != MAG_OK)
        return 0;  // the start cannot be evaluated: nothing to refine, the peeling stands
    out.rmsBefore = std::sqrt(result.startMisfit / c.count);
    out.rmsAfter = out.rmsBefore;
    out.steps = result.iterations;
    // Peeling fits the first target to the anomaly of them all, and often leaves two targets
    // merged at their middle and a shallow remainder beside them, a start the joint fit cannot
    // leave. The picks say where the anomalies are: the fit is made again from them, and the
    // better of the two is the refinement.
    MAG_SPHERE fromPicks[ODX_MAG_REFINE_MAX_TARGETS];
    double pickLevel = 0.0;
    if (picks_start(records, start, args, fromPicks)) {
        MAG_REFINE_RESULT second;
        if (MagRefineSpheres(c.d, c.x, c.y, c.z, c.count, field, T, fromPicks, &pickLevel, true,
                             kRefineSteps, work, &second) == MAG_OK &&
            second.misfit < result.misfit) {
            std::memcpy(s, fromPicks, sizeof s);
            level = pickLevel;
            result.misfit = second.misfit;
            result.iterations = second.iterations;
        }
    }
    out.steps = result.iterations;
    if (!(result.misfit < result.startMisfit)) return 0;
    assign_to_picks(records, args, s);
    for (int32_t j = 0; j < T; ++j)
        if (std::fabs(s[j].X - start[j].X) > kMaxShift ||
            std::fabs(s[j].Y - start[j].Y) > kMaxShift ||
            std::fabs(s[j].Z - start[j].Z) > kMaxShift)
            return 0;

    // Each target's anomaly, and its coherence with the readings less the level and the others.
    double* model = work;
    if (MagSpheresModel(s, T, level, field, c.x, c.y, c.z, c.count, model, parts, nullptr) !=
        MAG_OK)
        return 0;
    double coh[ODX_MAG_REFINE_MAX_TARGETS];
    double* own = work + c.count;
    for (int32_t j = 0; j < T; ++j) {
        const double* p = parts + size_t(j) * size_t(c.count);
        for (int32_t k = 0; k < c.count; ++k) own[k] = c.d[k] - model[k] + p[k];
        coh[j] = coherence(own, p, c.count);
    }
    STRUCT_FITRECORD saved[ODX_MAG_REFINE_MAX_TARGETS];
    std::memcpy(saved, records, sizeof(STRUCT_FITRECORD) * size_t(T));
    if (!refined_records(args, s, coh, c, records)) {
        std::memcpy(records, saved, sizeof(STRUCT_FITRECORD) * size_t(T));
        return 0;
    }

    for (int32_t j = 0; j < T; ++j) {
        double* block_j = models + size_t(j) * size_t(stride);
        const double* p = parts + size_t(j) * size_t(c.count);
        for (int32_t k = 0; k < n; ++k) block_j[k] = GS_R8DM;
        for (int32_t i = 0; i < c.count; ++i) block_j[c.index[i]] = p[i] + (j == 0 ? level : 0.0);
    }
    out.rmsAfter = std::sqrt(result.misfit / c.count);
    out.kept = 1;
    return 0;
}
