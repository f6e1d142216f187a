// EM61 single sensor: upper and lower coil of one time gate.
#include "tools/simulate/em61_family.h"

namespace vexo::sim {
namespace {

class EM61Kind : public SensorKind {
public:
    std::string name() const override { return "em61"; }
    std::string description() const override { return "EM61 single sensor: Upper and Lower coil"; }
    std::vector<KindOption> options() const override { return {CoilSizeOption()}; }
    // respond() passes 0 and 1 as the columns of the upper and lower coil, so this order and those
    // two indices must change together.
    std::vector<std::string> channels(const Config&) const override { return {"Upper", "Lower"}; }
    void describe(const Config& config, std::map<std::string, std::string>& s) const override {
        s["SENSOR"] = "EM61";
        s["COILSIZE"] = std::to_string(CoilSize(config, *this));
    }
    void respond(const Config& config, const Target& target, Line& line) const override {
        const auto coils = SingleSensorCoils();
        // The target's b is used as it stands, because with a single gate there is nothing to
        // decay first.
        AddEM61Response(config, target, target.b, EM61Constants(CoilSize(config, *this), false),
                        *coils, line, 0, 1);
    }
};

}  // namespace
}  // namespace vexo::sim

using vexo::sim::EM61Kind;
// The macro pastes its argument into a variable's name, so it needs the unqualified name.
VEXO_SIM_SENSOR_KIND(EM61Kind)
