/*
 * Fits several overlapping targets by taking turns, each to the readings left once models of the
 * others are subtracted. Both entry points pack their arguments into one input record and meet in
 * overlap, which checks it and runs a Peeling. That allocates the buffers, copies the data into
 * R[0], peels the channel groups in order and only then writes the caller's models. For each
 * target the fit fills M[j], from which the residual makes R[j + 1], so the two must run in that
 * order.
 */
#include "ordilexutil/odxoverlap_em.h"

#include <cstring>
#include <new>
#include <vector>

#include "host/ap.h"
#include "host/stack.h"
#include "ordilexutil/emfit.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxemgroups.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxpool.h"
#include "ordilexutil/odxsensor.h"
#include "physics/em_cluster_inversion.h"

namespace {

constexpr const char* kModule = "ordilexutil";
constexpr const char* kProgressName = "Mutlitarget EM target fitting ";

bool isDummy(double v) { return v == GS_R8DM; }

// dst = src - model per reading; the dummy where either is the dummy.
void subtract(double* dst, const double* src, const double* model, int32_t n) {
    // Each element depends on its own index alone, so dst may be src, as peel relies on when it
    // strips models from R[0].
    for (int32_t i = 0; i < n; ++i)
        dst[i] = isDummy(src[i]) || isDummy(model[i]) ? GS_R8DM : src[i] - model[i];
}

// Progress is switched off on every way out.
class Progress {
public:
    explicit Progress(h_ap ap) : ap_(ap) {
        sProgress_AP(ap_, 1);
        ProgName__AP(ap_, kProgressName);
    }
    ~Progress() { sProgress_AP(ap_, 0); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void set(int32_t percent) { ProgUpdate__AP(ap_, percent); }

private:
    h_ap ap_;
};

using Input = ODX_EMCLUSTERINPUT;

// The peeling of one input: its buffers and the fits of its channel groups.
class Peeling {
public:
    Peeling(const Input& in, Progress& progress)
        : in_(in), progress_(progress), pool_(in.ap, in.name) {}

    int16_t run() {
        if (!allocate()) {
            ODXRegistErr(in_.ap, ODX_ERR_OUT_OF_MEMORY, in_.name);
            return 1;
        }
        for (int32_t b = 0; b < in_.B; ++b)
            std::memcpy(block(R_[0], b), dataBlock(b), sizeof(double) * size_t(in_.n));
        ODX_EMGROUP groups[ODX_MAX_EM_GROUPS];
        const int32_t count =
            lODXEMGroups(in_.sensorType, in_.names, in_.blockMap, in_.mask, groups);
        // The divisor of the percentage below: with five channels, channel 1 shows 200 / 2 / 5 +
        // 50 = 70 and channel 2 shows 80.
        const int32_t channels = lNumSensors(in_.sensorType);
        // Having no group to fit is not an error: the loop is skipped, copyOut still fills the
        // blocks of the named channels and the run returns 0.
        for (int32_t k = 0; k < count; ++k) {
            const ODX_EMGROUP& g = groups[k];
            // The channels of an EM61-MK2 fitted alone announce themselves.
            if (in_.sensorType == ODX_SENSOR_EM61MK2 && g.channel >= 1)
                progress_.set((200 + 100 * (g.channel - 1)) / 2 / channels + 50);
            // Returning before copyOut leaves the caller's models unwritten, but the records may
            // already hold values from the fits done so far.
            if (!peel(g)) return 1;
        }
        copyOut();
        progress_.set(99);
        return 0;
    }

private:
    // The work buffers pack their blocks n apart while the caller's arrays keep them stride apart,
    // so the two offsets must not be mixed. The index is widened first because b * n can exceed 32
    // bits.
    double* block(double* buffer, int32_t b) const { return buffer + int64_t(b) * in_.n; }
    const double* dataBlock(int32_t b) const { return in_.data + int64_t(b) * in_.stride; }

    bool allocate() {
        const int64_t size = int64_t(in_.n + 1) * in_.B;
        R_.assign(size_t(in_.T) + 1, nullptr);
        M_.assign(size_t(in_.T) + 1, nullptr);
        // R needs the extra entry because the residual after the last target goes to R[T]; with
        // two targets that is R[2].
        for (int32_t j = 0; j <= in_.T; ++j) {
            R_[size_t(j)] = pool_.Alloc<double>(size);
            M_[size_t(j)] = pool_.Alloc<double>(size);
            if (!R_[size_t(j)] || !M_[size_t(j)]) return false;
        }
        work_ = pool_.Alloc<double>(6 * int64_t(in_.n));
        scratch_ = pool_.Alloc<double>(int64_t(in_.n) + 1);
        if (in_.coil) coilWork_ = pool_.Alloc<int32_t>(2 * int64_t(in_.n));
        fitted_.assign(size_t(in_.B), false);
        if (coilWork_) std::memcpy(coilWork_, in_.coil, sizeof(int32_t) * size_t(in_.n));
        return work_ && scratch_ && (!in_.coil || coilWork_);
    }

    // Fits target j of group g to R[j] into M[j]; false after registering a failure. A fit of
    // pass 1 that ended out of place (above the sensor or outside the readings) is no failure:
    // it is an estimate that pass 2 refits, and its model is removed from the data all the same.
    bool fit(const ODX_EMGROUP& g, int32_t j, int32_t pass) {
        STRUCT_FITRECORD& r = in_.records[g.record(in_.T, j)];
        r.pickZ = GS_R8DM;  // the depth is always fitted
        double* Rj = R_[size_t(j)];
        double* Mj = M_[size_t(j)];
        // A receiver the group lacks has a negative block; its model goes to scratch so that it
        // overwrites no block of M.
        double* model1 = g.block1() >= 0 ? block(Mj, g.block1()) : scratch_;
        double* model2 = g.block2() >= 0 ? block(Mj, g.block2()) : scratch_;
        const double* obs1 = block(Rj, g.data1);
        const double* obs2 = block(Rj, g.data2);
        const double* pitch = in_.attitude;
        const double* roll = in_.attitude + in_.stride;
        const double* yaw = in_.attitude + 2 * int64_t(in_.stride);
        const int16_t status =
            in_.coil
                ? sKMTCEMARRFit_3D(in_.ap, in_.n, in_.n, in_.x, in_.y, in_.z, pitch, roll, yaw,
                                   obs1, obs2, model1, model2, work_, in_.coilSize, g.type, &r,
                                   in_.config->nCoils, coilWork_, in_.config, g.flags, in_.factor)
                : sKMTCEMFit_3D(in_.ap, in_.n, in_.n, in_.x, in_.y, in_.z, pitch, roll, yaw, obs1,
                                obs2, model1, model2, work_, in_.coilSize, g.type, &r, in_.nCoils,
                                in_.unused, g.flags, in_.factor);
        // The variable pass counts from 0, so only the first pass is forgiven. Status 1 also fails
        // the fit, but no message is registered for it here.
        if (status == 0 || (pass == 0 && status == ODX_EMFIT_OUT_OF_PLACE)) return true;
        if (status != 1) ODXRegistEMFitFailure(in_.ap, in_.name, status, &r);
        return false;
    }

    // The blocks of group g's receivers, each once.
    static std::vector<int32_t> blocksOf(const ODX_EMGROUP& g) {
        std::vector<int32_t> blocks;
        if (g.block1() >= 0) blocks.push_back(g.block1());
        // A shared block listed twice would have each model stripped from R[0] twice in peel: a
        // reading of 10 with a model of 3 would become 4, not 7.
        if (g.block2() >= 0 && g.block2() != g.block1()) blocks.push_back(g.block2());
        return blocks;
    }

    // R[j + 1] = source - M[j] on the blocks of group g.
    void residual(const ODX_EMGROUP& g, int32_t j, bool fromData) {
        for (int32_t b : blocksOf(g)) {
            // In pass 2, R[0] already lacks the other targets, so target 1 must start again from
            // the recorded data. With a reading of 10, pass-1 models of 6 and 3 and a pass-2 model
            // of 6.5 for target 0, R[0] is 7 and R[1] becomes 10 - 6.5 = 3.5, not 0.5.
            const double* source = fromData ? dataBlock(b) : block(R_[size_t(j)], b);
            subtract(block(R_[size_t(j) + 1], b), source, block(M_[size_t(j)], b), in_.n);
        }
    }

    // The two passes over the targets for group g.
    bool peel(const ODX_EMGROUP& g) {
        const int32_t T = in_.T;
        for (int32_t pass = 0; pass < 2; ++pass) {
            for (int32_t j = 0; j < T; ++j) {
                if (!fit(g, j, pass)) return false;
                residual(g, j, pass == 1 && j == 0);
                // Each group climbs to 50: two targets give 12, 25, 25 and 50 in integer division.
                progress_.set((j + 1) * (pass + 1) * 100 / 4 / T);
            }
            if (pass == 0) {
                // R[0] = data less every other target's pass-1 model.
                for (int32_t b : blocksOf(g)) {
                    double* r0 = block(R_[0], b);
                    // The first pass wrote only R[1] to R[T], so R[0] is still what this group
                    // began with. With one target nothing is subtracted and the second pass fits
                    // the same readings again.
                    for (int32_t j = T - 1; j >= 1; --j)
                        subtract(r0, r0, block(M_[size_t(j)], b), in_.n);
                }
            }
        }
        // Set only after both passes, when M holds the pass-2 models that copyOut hands out.
        for (int32_t b : blocksOf(g)) fitted_[size_t(b)] = true;
        return true;
    }

    // The model of every target on the blocks of the named channels; a block no group fitted
    // gets 0, the dummy where its data are the dummy.
    void copyOut() {
        const int32_t channels = lNumSensors(in_.sensorType);
        for (int32_t c = 0; c < channels; ++c) {
            const int32_t b = in_.blockMap[c];
            // The value 255 marks a channel without a data block. A channel skipped here writes
            // nothing to the caller's models.
            if (b == 255 || b >= in_.B || in_.names[c].empty()) continue;
            for (int32_t j = 0; j < in_.T; ++j) {
                // With three blocks, target 1 on block 2 goes to block 1 * 3 + 2 = 5. Only n
                // values are written; the rest of the stride is left alone.
                double* out = in_.models + (int64_t(j) * in_.B + b) * in_.stride;
                const double* m = block(M_[size_t(j)], b);
                const double* d = dataBlock(b);
                for (int32_t i = 0; i < in_.n; ++i)
                    out[i] = fitted_[size_t(b)] ? m[i] : (isDummy(d[i]) ? GS_R8DM : 0.0);
            }
        }
    }

    const Input& in_;
    Progress& progress_;
    ODXPoolBlocks pool_;
    std::vector<double*> R_, M_;
    double* work_ = nullptr;
    double* scratch_ = nullptr;
    int32_t* coilWork_ = nullptr;
    std::vector<bool> fitted_;
};

int16_t overlap(const Input& in) {
    // Declared outside the try block so that it outlives the Peeling, which keeps a reference to
    // it, and switches progress off even when the input is refused.
    Progress progress(in.ap);
    if (!bODXClusterInputValid(in, ODX_MAX_CLUSTER_TARGETS)) return 1;
    try {
        Peeling peeling(in, progress);
        return peeling.run();
    } catch (const std::bad_alloc&) {  // the buffer tables
        ODXRegistErr(in.ap, ODX_ERR_OUT_OF_MEMORY, in.name);
    }
    return 1;
}

}  // namespace

int16_t sKMTCOverlapEMFit_3D(h_ap ap, int32_t n, int32_t stride, int32_t nBlocks, const double* x,
                             const double* y, const double* z, const double* data, double* models,
                             const double* attitude, const std::wstring* names,
                             const uint8_t* blockMap, int16_t mask, int32_t coilSize,
                             int32_t sensorType, int16_t T, STRUCT_FITRECORD* records,
                             int32_t nCoils, int32_t* unused, double lengthFactor) {
    STACK_FRAME("sKMTCOverlapEMFit_3D", kModule);
    const Input in = ODXClusterInput("sKMTCOverlapEMFit_3D", ap, n, stride, nBlocks, x, y, z, data,
                                     models, attitude, names, blockMap, mask, coilSize, sensorType,
                                     T, records, nCoils, unused, nullptr, nullptr, lengthFactor);
    return overlap(in);
}

int16_t sODXOverlapEMArrayFit_3D(h_ap ap, int32_t n, int32_t stride, int32_t nBlocks,
                                 const double* x, const double* y, const double* z,
                                 const double* data, double* models, const double* attitude,
                                 const std::wstring* names, const uint8_t* blockMap, int16_t mask,
                                 int32_t coilSize, int32_t sensorType, int16_t T,
                                 STRUCT_FITRECORD* records, const int32_t* coil,
                                 const STRUCT_COILCONFIG* config, double lengthFactor) {
    STACK_FRAME("sODXOverlapEMArrayFit_3D", kModule);
    // A null config gives 0 coils here instead of being dereferenced.
    const Input in =
        ODXClusterInput("sODXOverlapEMArrayFit_3D", ap, n, stride, nBlocks, x, y, z, data, models,
                        attitude, names, blockMap, mask, coilSize, sensorType, T, records,
                        config ? config->nCoils : 0, nullptr, coil, config, lengthFactor);
    // The coil pointer alone decides which driver fit calls, so without it an array call would run
    // the single-sensor one; it is refused before that.
    if (!coil) {
        ODXRegistErr(ap, ODX_ERR_GENERIC, in.name, in.name, "the coil numbers are missing");
        return 1;
    }
    return overlap(in);
}
