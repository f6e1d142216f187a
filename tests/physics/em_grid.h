// A small level survey grid over one target, for the forward-model and inversion tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "physics/coil_config.h"
#include "physics/em61_constants.h"
#include "physics/em61_forward.h"

struct EmGrid {
    std::vector<double> x, y, z, yaw, pitch, roll;
    std::vector<int32_t> coil;
    std::unique_ptr<STRUCT_COILCONFIG> config = std::make_unique<STRUCT_COILCONFIG>();
    STRUCT_EM61CONSTANTS k = EM61Constants(0, false);

    // side x side readings spaced `step` metres around (cx, cy), sensor `height` metres up.
    EmGrid(int side, double step, double cx, double cy, double height) {
        std::memset(config.get(), 0, sizeof(STRUCT_COILCONFIG));
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j) {
                x.push_back(cx + (i - (side - 1) / 2.0) * step);
                y.push_back(cy + (j - (side - 1) / 2.0) * step);
                z.push_back(height);
            }
        yaw.assign(x.size(), 0.0);
        pitch.assign(x.size(), 0.0);
        roll.assign(x.size(), 0.0);
        coil.assign(x.size(), 1);
    }
    int n() const { return int(x.size()); }

    // Forward model at a target; returns both receivers.
    void model(const EM61Target& t, std::vector<double>& out1, std::vector<double>& out2,
               int flags = 3) {
        out1.resize(x.size());
        out2.resize(x.size());
        em61half_xy_natural(n(), x.data(), y.data(), z.data(), coil.data(), yaw.data(),
                            roll.data(), pitch.data(), t.X, t.Y, t.D, t.b[0], t.b[1], t.b[2],
                            t.theta, t.phi, t.psi, out1.data(), out2.data(), flags, *config,
                            k.txA, k.txB, k.r1A, k.r1B, k.r2A, k.r2B, k.current, k.gain1, k.gain2,
                            k.h1, k.h2);
    }
};
