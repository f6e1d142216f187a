// EM63 kind of the simulator ("em63"): the full decay of a 1 m x 1 m transmitter loop with a
// 0.5 m x 0.5 m receiver loop at its centre (em63/sensor.h), recorded at 26 or 27 time gates per
// reading in one array channel "EM63" (gate centres of em63/gates.h, 0.18 to 25 ms). Its targets
// are bodies of revolution (TargetModel::DecayBody) whose axial and transverse polarizations
// follow the decay law of em63/decay.h; a reading is the two-dipole forward model of
// em63/body_model.h at the reading's position, with z the coil plane's height above the ground.
// The coils are taken level: a recorded attitude moves the reading's position only.
#pragma once

#include <string>

#include "em63/body_model.h"
#include "tools/simulate/simulate.h"

namespace vexo::sim {

// A body of revolution at (x, y), `depth` m below ground, with its axis at `dip` degrees below
// the horizontal and `azimuth` degrees clockwise from north, and its axial and transverse laws.
Target EM63Target(const std::string& id, double x, double y, double depth, double dip,
                  double azimuth, const em63::DecayLaw& axial, const em63::DecayLaw& transverse);

// The body the forward model takes. Throws std::invalid_argument naming the target when it is
// not a DecayBody or a value is out of range (depth > 0; dip 0..90; k >= 0, alpha > 0, beta >= 0,
// gamma > 0).
em63::Target EM63BodyOf(const Target& target);

}  // namespace vexo::sim
