// Clusters of overlapping EM61-family targets for the tests of the cluster fits: a level survey
// grid (single sensor or a two-coil towed array) over the cluster and the summed responses of its
// targets on five channels (channel 0 the upper coil, 1-4 lower-coil time gates decaying by a
// factor of two each), laid out in data blocks as the fits take them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxoverlap_em.h"
#include "ordilexutil/odxrefine_em.h"
#include "ordilexutil/odxsettings.h"
#include "physics/em61_constants.h"
#include "physics/em61_forward.h"
#include "tests/core/db_fixture.h"

namespace cluster_test {

// A buried target: position and depth in metres, polarizabilities, angles in degrees.
struct Body {
    double X, Y, D;
    double b[3];
    double theta, phi, psi;
};

struct Cluster {
    static constexpr int kChannels = 5;
    int n = 0, stride = 0;
    std::vector<double> x, y, z, attitude;
    // data[c * stride + i]: channel c of reading i (one block per channel)
    std::vector<double> data;
    std::vector<Body> bodies;

    // A towed array of two coils side by side (coil 2 1 m along +y of coil 1), or none.
    std::vector<int32_t> coil;
    STRUCT_COILCONFIG config{};

    // side x side readings `step` metres apart centred on the origin, 0.3 m above ground; with
    // `array` the readings alternate between the coils of a two-coil array.
    Cluster(std::vector<Body> targets, int side = 21, double step = 0.15, bool array = false)
        : bodies(std::move(targets)) {
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j) {
                x.push_back(step * (i - (side - 1) / 2.0));
                y.push_back(step * (j - (side - 1) / 2.0));
                coil.push_back(array ? 1 + (i + j) % 2 : 1);
            }
        config.nCoils = array ? 2 : 0;
        config.offsetY[1] = 1.0;
        config.offsetY[2] = -1.0;
        n = static_cast<int>(x.size());
        stride = n + 7;
        z.assign(size_t(n), 0.3);
        attitude.assign(3 * size_t(stride), 0.0);
        data.assign(kChannels * size_t(stride), 0.0);
        for (const Body& b : bodies) add(b, 1.0);
    }

    // Adds `weight` times the responses of body b to every channel.
    void add(const Body& b, double weight) {
        std::vector<double> up(static_cast<size_t>(n)), low(static_cast<size_t>(n));
        const STRUCT_EM61CONSTANTS& k = EM61Constants(0, config.nCoils > 0);
        std::vector<double> zero(static_cast<size_t>(n), 0.0);
        em61half_xy_natural(n, x.data(), y.data(), z.data(), coil.data(), zero.data(), zero.data(),
                            zero.data(), b.X, b.Y, b.D, b.b[0], b.b[1], b.b[2], b.theta, b.phi,
                            b.psi, up.data(), low.data(), 3, config, k.txA, k.txB, k.r1A, k.r1B,
                            k.r2A, k.r2B, k.current, k.gain1, k.gain2, k.h1, k.h2);
        for (int i = 0; i < n; ++i) {
            data[size_t(i)] += weight * up[size_t(i)];
            for (int c = 1; c < kChannels; ++c)
                data[size_t(c * stride + i)] += weight * low[size_t(i)] * std::ldexp(1.0, 1 - c);
        }
    }
    double* block(int c) { return data.data() + size_t(c) * size_t(stride); }
};

inline STRUCT_FITRECORD Record(const char* id, double pickX, double pickY) {
    STRUCT_FITRECORD r{};
    sClearFitStruct(&r);
    std::strncpy(r.targetID, id, sizeof r.targetID - 1);
    r.pickX = pickX;
    r.pickY = pickY;
    r.pickZ = 0.0;  // as read from a row; the cluster fits fit the depth
    return r;
}

// Horizontal distance of a record's fit from a body, metres.
inline double Miss(const STRUCT_FITRECORD& r, const Body& b) {
    return std::hypot(r.fitX - b.X, r.fitY - b.Y);
}

// The cluster fits of a test: the channels named and packed into blocks as a caller does, the
// records and the models.
class ClusterFitTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ODXLoadSettingsINI(nullptr);
    }

    // T records with the picks of `picks` for each of the five possible blocks, empty data.
    void prepare(const Cluster& c, int16_t T, const std::vector<Body>& picks) {
        packed.assign(Cluster::kChannels * size_t(c.stride), 0.0);
        records.clear();
        for (int b = 0; b < Cluster::kChannels; ++b)
            for (int16_t j = 0; j < T; ++j) {
                const Body& p = picks[size_t(j)];
                records.push_back(Record(("T" + std::to_string(j + 1)).c_str(), p.X, p.Y));
            }
    }
    // Peels T targets of cluster c with the first channels of the type named (one block each,
    // in channel order) except those in `unnamed` (an array by the array driver).
    int16_t overlap(Cluster& c, int32_t type, int16_t mask, int16_t T,
                    const std::vector<int>& unnamed = {}) {
        const int channels = type == 1 ? 2 : 5;
        names.assign(size_t(channels), L"");
        blocks.assign(size_t(channels), 255);
        B = 0;
        for (int k = 0; k < channels; ++k) {
            if (std::find(unnamed.begin(), unnamed.end(), k) != unnamed.end()) continue;
            names[size_t(k)] = L"Ch" + std::to_wstring(k);
            blocks[size_t(k)] = uint8_t(B);
            std::copy(c.block(k), c.block(k) + c.n, packed.begin() + long(B) * c.stride);
            ++B;
        }
        packed.resize(size_t(B) * size_t(c.stride));
        models.assign(size_t(T) * size_t(B) * size_t(c.stride), -7.0);
        if (c.config.nCoils > 0)
            return sODXOverlapEMArrayFit_3D(ap, c.n, c.stride, B, c.x.data(), c.y.data(),
                                            c.z.data(), packed.data(), models.data(),
                                            c.attitude.data(), names.data(), blocks.data(), mask, 0,
                                            type, T, records.data(), c.coil.data(), &c.config, 1.0);
        return sKMTCOverlapEMFit_3D(ap, c.n, c.stride, B, c.x.data(), c.y.data(), c.z.data(),
                                    packed.data(), models.data(), c.attitude.data(), names.data(),
                                    blocks.data(), mask, 0, type, T, records.data(), 0, nullptr,
                                    1.0);
    }
    // Refines what the last overlap left (through the array's coils for an array); the number
    // of groups refined, or -1 on failure.
    int refine(Cluster& c, int32_t type, int16_t mask, int16_t T) {
        int16_t refined = -1;
        const bool array = c.config.nCoils > 0;
        if (sODXRefineEMCluster(ap, c.n, c.stride, B, c.x.data(), c.y.data(), c.z.data(),
                                packed.data(), models.data(), c.attitude.data(), names.data(),
                                blocks.data(), mask, 0, type, T, records.data(),
                                array ? c.coil.data() : nullptr, array ? &c.config : nullptr, 1.0,
                                &refined) != 0)
            return -1;
        return refined;
    }
    const double* model(const Cluster& c, int j, int block, int nBlocks) const {
        return models.data() + (size_t(j) * size_t(nBlocks) + size_t(block)) * size_t(c.stride);
    }

    std::vector<std::wstring> names;
    std::vector<uint8_t> blocks;
    int32_t B = 0;
    std::vector<double> packed, models;
    std::vector<STRUCT_FITRECORD> records;
};

}  // namespace cluster_test
