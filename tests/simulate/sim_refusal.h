// Shared check of the simulator's kind tests: a site that must be refused before anything is
// written, with a message that names what is wrong.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/simulate/simulate.h"

inline void ExpectRefused(const vexo::sim::Config& config, const vexo::sim::Target& target,
                          const std::string& message) {
    try {
        vexo::sim::Simulate(config, {target});
        ADD_FAILURE() << "not refused: " << message;
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
}
