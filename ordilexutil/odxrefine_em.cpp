/*
 * Improves the stored fits of EM targets in a cluster by fitting them all at once, one channel
 * group at a time. The usable readings of a group are compacted into metres about a common origin,
 * and a joint fit is started from the targets' picks and then from the fits in their records. The
 * better result replaces the records and the group's model blocks only when its targets are
 * acceptably placed and its misfit is below that of the stored parameters. Data and models share
 * one order, first channel then second, which the bookkeeping relies on.
 */
#include "ordilexutil/odxrefine_em.h"

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "host/ap.h"
#include "host/stack.h"
#include "ordilexutil/emfit.h"
#include "ordilexutil/fit_origin.h"
#include "ordilexutil/fit_placement.h"
#include "ordilexutil/odxemgroups.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsensor.h"
#include "physics/em61_constants.h"
#include "physics/em61_forward.h"
#include "physics/em_cluster_inversion.h"
#include "physics/em_inversion.h"
#include "physics/rotation.h"

namespace {

constexpr const char* kName = "sODXRefineEMCluster";
constexpr const char* kModule = "ordilexutil";
constexpr int P = ODX_CLUSTER_PARAMETERS;
// The start at a pick, as the drivers start a single target: depth (metres), polarizabilities,
// angles (degrees).
constexpr double kStartDepth = 0.35;
constexpr double kStartB[3] = {5.0, 1.2, 1.0};
constexpr double kStartAngle = 45.0;
constexpr double kDistinctPicks = 0.01;  // metres between the picks of two targets at least
constexpr int kTrialIterations = 30;     // of a second start, before it must be the best

bool usable(double v) { return v != GS_R8DM && std::isfinite(v); }

using Input = ODX_EMCLUSTERINPUT;

// The readings of one channel group that a fit can use, compacted, in metres relative to the
// cluster's origin.
struct GroupData {
    std::vector<int32_t> index;  // the reading of each compacted one
    std::vector<double> x, y, z, yaw, pitch, roll, d1, d2;
    std::vector<int32_t> coil;
    // Points into the vectors above, so it is set after the last push_back, and the object may be
    // moved but not copied.
    ODX_EMCLUSTERDATA view{};
};

// Keeps a reference to the input, which must outlive it. The origin is fixed once, before any
// record is rewritten, so all groups are fitted about the same point.
class Refinement {
public:
    explicit Refinement(const Input& in) : in_(in) {
        ODXFitOrigin(&in.records[0], in.n, in.x, in.y, &ox_, &oy_);
    }

    // Refines group g; true when the refinement was kept.
    bool refine(const ODX_EMGROUP& g) {
        GroupData gd = collect(g);
        const int32_t T = in_.T;
        // The group needs more data values than parameters, or the divisor of chi2 in store()
        // would be zero or less. With nine parameters a target and two targets, nine readings on
        // two channels (18 values) are refused and ten are enough.
        if (int64_t(gd.index.size()) * ((g.flags == 3) ? 2 : 1) <= int64_t(P) * T) return false;
        const double peelMisfit = peelingMisfit(g, gd);
        std::vector<double> best;
        double bestMisfit = std::numeric_limits<double>::infinity();
        int16_t bestStatus = 0;
        // From the picks first, then from the peeling; the second fit is first given a few
        // iterations and goes on only while it is below the best misfit so far (a peeling that
        // took a pair for one target starts far off and seldom gets there).
        std::vector<double> fromPeeling = peeled(g), fromPicks = atPicks(g);
        for (std::vector<double>* start : {&fromPicks, &fromPeeling}) {
            if (start->empty()) continue;
            double ssr = 0.0;
            ODX_EMCLUSTERCONTROL control;
            // When the start at the picks gives no accepted fit, the peeling is no longer a trial
            // and gets the full iterations.
            const bool trial = !best.empty();
            if (trial) control.iterations = kTrialIterations;
            int16_t status = FitEMCluster(gd.view, T, start->data(), control, ssr);
            // The fit updates the start in place, so this call goes on from where the trial
            // stopped.
            if (trial && status == 3 && ssr < bestMisfit)
                status = FitEMCluster(gd.view, T, start->data(), {}, ssr);
            // The comparison is negated so that a NaN misfit is refused as well.
            if (status == 4 || !(ssr < bestMisfit) || !inPlace(*start, gd)) continue;
            bestMisfit = ssr;
            bestStatus = status;
            best = *start;
        }
        // Nothing has been written to the records or models so far, so returning here leaves the
        // earlier fit whole.
        if (best.empty() || !(bestMisfit < peelMisfit)) return false;
        store(g, gd, best, bestMisfit, bestStatus);
        return true;
    }

private:
    const double* dataBlock(int32_t b) const { return in_.data + int64_t(b) * in_.stride; }

    GroupData collect(const ODX_EMGROUP& g) const {
        GroupData gd;
        // The attitude blocks lie in the order pitch, roll, yaw, each a stride apart.
        const double* pitch = in_.attitude;
        const double* roll = in_.attitude + in_.stride;
        const double* yaw = in_.attitude + 2 * int64_t(in_.stride);
        const double* d1 = dataBlock(g.data1);
        const double* d2 = dataBlock(g.data2);
        const int32_t nc = in_.config ? in_.config->nCoils : 0;
        const double f = in_.factor;
        for (int32_t i = 0; i < in_.n; ++i) {
            // A reading is left out whole when one value is missing; both channels are asked for
            // even when the flags use only one.
            bool ok = usable(in_.x[i]) && usable(in_.y[i]) && usable(in_.z[i]) &&
                      usable(pitch[i]) && usable(roll[i]) && usable(yaw[i]) && usable(d1[i]) &&
                      usable(d2[i]);
            // Coil numbers count from 1; with coils but no configuration nc is 0 and no reading
            // passes.
            if (in_.coil) ok = ok && in_.coil[i] >= 1 && in_.coil[i] <= nc;
            if (!ok) continue;
            gd.index.push_back(i);
            // With a factor of 0.3048, x = 1010 and an origin of 1000 become 3.048.
            gd.x.push_back((in_.x[i] - ox_) * f);
            gd.y.push_back((in_.y[i] - oy_) * f);
            gd.z.push_back(in_.z[i] * f);
            gd.yaw.push_back(yaw[i]);
            gd.pitch.push_back(pitch[i]);
            gd.roll.push_back(roll[i]);
            gd.d1.push_back(d1[i]);
            gd.d2.push_back(d2[i]);
            if (in_.coil) gd.coil.push_back(in_.coil[i]);
        }
        // Static because the view keeps its address after this method returns.
        static const STRUCT_COILCONFIG kSingle{};
        gd.view = {int(gd.index.size()),
                   gd.x.data(),
                   gd.y.data(),
                   gd.z.data(),
                   in_.coil ? gd.coil.data() : nullptr,
                   gd.yaw.data(),
                   gd.pitch.data(),
                   gd.roll.data(),
                   gd.d1.data(),
                   gd.d2.data(),
                   g.flags,
                   in_.coil ? in_.config : &kSingle,
                   EM61Constants(in_.coilSize, in_.coil != nullptr)};
        return gd;
    }

    const STRUCT_FITRECORD& record(const ODX_EMGROUP& g, int32_t j) const {
        return in_.records[g.record(in_.T, j)];
    }

    // The peeling's parameters of every target (empty when a record has none): stored
    // orientation back to the model's angles (phi = 90 - azimuth).
    std::vector<double> peeled(const ODX_EMGROUP& g) const {
        std::vector<double> p;
        for (int32_t j = 0; j < in_.T; ++j) {
            const STRUCT_FITRECORD& r = record(g, j);
            // Only X and Y are shifted by the origin; depth is just scaled. A stored azimuth of 30
            // gives a phi of 60.
            const double v[P] = {(r.fitX - ox_) * in_.factor,
                                 (r.fitY - oy_) * in_.factor,
                                 r.fitDepth * in_.factor,
                                 r.b[0],
                                 r.b[1],
                                 r.b[2],
                                 r.euler[0],
                                 90.0 - r.euler[1],
                                 r.euler[2]};
            // The joint fit needs a start for every target, so one unusable value drops the whole
            // start.
            for (double e : {r.fitX, r.fitY, r.fitDepth, r.b[0], r.b[1], r.b[2], r.euler[0],
                             r.euler[1], r.euler[2]})
                if (!usable(e)) return {};
            p.insert(p.end(), v, v + P);
        }
        return p;
    }

    // Every target at its own pick, when the picks are numbers and distinct.
    std::vector<double> atPicks(const ODX_EMGROUP& g) const {
        std::vector<double> p;
        for (int32_t j = 0; j < in_.T; ++j) {
            const STRUCT_FITRECORD& r = record(g, j);
            if (!usable(r.pickX) || !usable(r.pickY)) return {};
            const double X = (r.pickX - ox_) * in_.factor, Y = (r.pickY - oy_) * in_.factor;
            // The targets start with the same depth, polarizabilities and angles, so two at one
            // spot would be interchangeable and nothing would drive them apart. With a factor of
            // 0.3048, picks 0.03 apart are 0.0091 m apart and refused.
            for (int32_t k = 0; k < j; ++k)
                if (std::hypot(X - p[size_t(P * k)], Y - p[size_t(P * k + 1)]) < kDistinctPicks)
                    return {};
            const double v[P] = {X,          Y,           kStartDepth, kStartB[0], kStartB[1],
                                 kStartB[2], kStartAngle, kStartAngle, kStartAngle};
            p.insert(p.end(), v, v + P);
        }
        return p;
    }

    double peelingMisfit(const ODX_EMGROUP& g, const GroupData& gd) const {
        const std::vector<double> p = peeled(g);
        // Infinity lets any finite joint fit win when there are no valid parameters to compare
        // with.
        if (p.empty()) return std::numeric_limits<double>::infinity();
        const double m = EMClusterMisfit(gd.view, in_.T, p.data());
        return std::isfinite(m) ? m : std::numeric_limits<double>::infinity();
    }

    // Every target below the sensor and inside the readings (fit_placement.h).
    bool inPlace(const std::vector<double>& p, const GroupData& gd) const {
        for (int32_t j = 0; j < in_.T; ++j) {
            // A scratch record keeps the test away from the caller's records. Its position is in
            // the input's units but still relative to the origin, like the readings in gd.
            STRUCT_FITRECORD r{};
            r.fitX = p[size_t(P * j)] / in_.factor;
            r.fitY = p[size_t(P * j + 1)] / in_.factor;
            r.fitDepth = p[size_t(P * j + 2)] / in_.factor;
            if (lODXApplyFitPlacement(&r, gd.view.n, gd.x.data(), gd.y.data(), in_.factor) !=
                ODX_PLACE_OK)
                return false;
        }
        return true;
    }

    // Target j's canonical model (receivers of the flags, compacted) at parameters q, which are
    // put into canonical form (ypr) on the way.
    std::vector<double> canonicalModel(const GroupData& gd, double* q) const {
        const ODX_EMCLUSTERDATA& v = gd.view;
        double companions[3] = {0.0, 0.0, 0.0};
        // Rewrites the polarizabilities and angles in q, so that the model computed next and the
        // values store() writes afterwards belong together.
        ypr(q + 3, q[6], q[7], q[8], companions);
        const size_t nv = size_t(v.n);
        std::vector<double> m1(nv), m2(nv);
        const STRUCT_EM61CONSTANTS& k = v.constants;
        // Roll goes before pitch in this call, the reverse of their order in the view.
        em61half_xy_natural(v.n, v.x, v.y, v.z, const_cast<int32_t*>(v.coil),
                            const_cast<double*>(v.yaw), const_cast<double*>(v.roll),
                            const_cast<double*>(v.pitch), q[0], q[1], q[2], q[3], q[4], q[5], q[6],
                            q[7], q[8], m1.data(), m2.data(), v.flags, *v.config, k.txA, k.txB,
                            k.r1A, k.r1B, k.r2A, k.r2B, k.current, k.gain1, k.gain2, k.h1, k.h2);
        std::vector<double> m;
        if (v.flags & 1) m.insert(m.end(), m1.begin(), m1.end());
        if (v.flags & 2) m.insert(m.end(), m2.begin(), m2.end());
        return m;
    }

    // Takes the parameters by value because canonicalModel changes them. Two passes are needed:
    // all models must be summed before one target's share can be set apart.
    void store(const ODX_EMGROUP& g, const GroupData& gd, std::vector<double> p, double ssr,
               int16_t status) {
        const int32_t T = in_.T;
        const size_t nv = gd.index.size();
        std::vector<double> data;
        if (g.flags & 1) data.insert(data.end(), gd.d1.begin(), gd.d1.end());
        if (g.flags & 2) data.insert(data.end(), gd.d2.begin(), gd.d2.end());
        std::vector<std::vector<double>> model(static_cast<size_t>(T));
        std::vector<double> sum(data.size(), 0.0);
        for (int32_t j = 0; j < T; ++j) {
            model[size_t(j)] = canonicalModel(gd, p.data() + P * j);
            for (size_t i = 0; i < sum.size(); ++i) sum[i] += model[size_t(j)][i];
        }
        // One value serves the whole cluster: with 30 readings on two channels and two targets, 60
        // values less 18 parameters leave a divisor of 42.
        const double chi2 = ssr / double(int64_t(data.size()) - int64_t(P) * T);
        const double f = in_.factor;
        for (int32_t j = 0; j < T; ++j) {
            const double* q = p.data() + P * j;
            const std::vector<double>& mj = model[size_t(j)];
            // The target's own data: the data less the other targets' models.
            std::vector<double> own(data.size());
            // With data of 10 and models of 6 and 3, the first target's own data are 7 and the
            // second's 4.
            for (size_t i = 0; i < own.size(); ++i) own[i] = data[i] - (sum[i] - mj[i]);
            const double r = Correlate(own, mj);
            STRUCT_FITRECORD& rec = in_.records[g.record(T, j)];
            double theta = q[6], phi = q[7];
            ODXStoredOrientation(&theta, &phi);
            rec.fitX = q[0] / f + ox_;
            rec.fitY = q[1] / f + oy_;
            rec.fitDepth = q[2] / f;
            // Polarizabilities of 5, 2 and 1 sum to 8, whose cube root is 2: the size is 0.1 m, or
            // 0.328 at a factor of 0.3048.
            rec.size = 0.05 * std::cbrt(q[3] + q[4] + q[5]) / f;
            for (int k = 0; k < 3; ++k) rec.b[k] = q[3 + k];
            rec.euler[0] = theta;
            rec.euler[1] = phi;
            rec.euler[2] = q[8];
            rec.chi2 = chi2;
            rec.coherence = r * r;
            rec.error = -status;  // as a driver's: 0 converged, -2 or -3 stopped
            rec.mask = 1;
            // The model blocks of the group: the dummy at readings left out.
            int32_t offset = 0;
            // The model holds one stretch of nv values per channel in use, so the offset moves on
            // only past a block that was written.
            for (int32_t b : {g.block1(), g.block2()}) {
                if (b < 0) continue;
                // Blocks run target by target: with B = 4 and a stride of 1000, block 2 of target
                // 1 starts at 6000.
                double* out = in_.models + (int64_t(j) * in_.B + b) * in_.stride;
                for (int32_t i = 0; i < in_.n; ++i) out[i] = GS_R8DM;
                for (size_t k = 0; k < nv; ++k) out[gd.index[k]] = mj[size_t(offset) + k];
                offset += int32_t(nv);
            }
        }
    }

    const Input& in_;
    double ox_ = 0.0, oy_ = 0.0;
};

}  // namespace

// Returns 0 when the run completes, even if no group was improved; *refined tells how many were
// kept. Invalid input or lack of memory returns 1.
int16_t sODXRefineEMCluster(h_ap ap, int32_t n, int32_t stride, int32_t nBlocks, const double* x,
                            const double* y, const double* z, const double* data, double* models,
                            const double* attitude, const std::wstring* names,
                            const uint8_t* blockMap, int16_t mask, int32_t coilSize,
                            int32_t sensorType, int16_t T, STRUCT_FITRECORD* records,
                            const int32_t* coil, const STRUCT_COILCONFIG* config,
                            double lengthFactor, int16_t* refined) {
    STACK_FRAME(kName, kModule);
    if (refined) *refined = 0;
    const Input in =
        ODXClusterInput(kName, ap, n, stride, nBlocks, x, y, z, data, models, attitude, names,
                        blockMap, mask, coilSize, sensorType, T, records,
                        config ? config->nCoils : 0, nullptr, coil, config, lengthFactor);
    if (!bODXClusterInputValid(in, ODX_MAX_CLUSTER_TARGETS)) return 1;
    try {
        Refinement refinement(in);
        ODX_EMGROUP groups[ODX_MAX_EM_GROUPS];
        const int32_t count = lODXEMGroups(sensorType, names, blockMap, mask, groups);
        int16_t kept = 0;
        for (int32_t k = 0; k < count; ++k) kept += refinement.refine(groups[k]) ? 1 : 0;
        if (refined) *refined = kept;
        return 0;
    } catch (const std::bad_alloc&) {
        ODXRegistErr(ap, ODX_ERR_OUT_OF_MEMORY, kName);
    }
    return 1;
}
