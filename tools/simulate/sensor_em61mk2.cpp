// EM61-MK2 single sensor with four time gates. Mode 4: the lower coil at gates 1-4 ("Lower1" ..
// "Lower4"). Mode D: the upper coil at gate 3 ("Upper3") and the lower coil at gates 1-3.
#include <stdexcept>

#include "tools/simulate/em61_family.h"

namespace vexo::sim {
namespace {

class EM61MK2Kind : public SensorKind {
public:
    std::string name() const override { return "em61mk2"; }
    std::string description() const override {
        return "EM61-MK2 single sensor, four time gates with decaying polarizabilities";
    }
    std::vector<KindOption> options() const override {
        return {CoilSizeOption(), {"mode", "4", "4: lower coil gates 1-4; D: upper gate 3 and lower gates 1-3"}};
    }
    // channels(), describe() and respond() all ask here, so each refuses a bad mode. The text is
    // compared as written: "4", "D" and "d" pass, while "4.0" throws.
    bool modeD(const Config& config) const {
        const std::string m = OptionText(config, *this, "mode");
        if (m != "4" && m != "D" && m != "d")
            throw std::invalid_argument("option mode of sensor kind em61mk2 must be 4 or D");
        return m != "4";
    }
    std::vector<std::string> channels(const Config& config) const override {
        // Upper3 takes column 0 in this mode and moves the lower gates up by one, which respond()
        // counts on.
        if (modeD(config)) return {"Upper3", "Lower1", "Lower2", "Lower3"};
        return {"Lower1", "Lower2", "Lower3", "Lower4"};
    }
    void describe(const Config& config, std::map<std::string, std::string>& s) const override {
        s["SENSOR"] = modeD(config) ? "EM61MKII" : "EM61MKII_M4";
        s["COILSIZE"] = std::to_string(CoilSize(config, *this));
        std::string gates;
        for (const auto& g : kMK2Gates) gates += (gates.empty() ? "" : ",") + std::to_string(g.ms);
        s["GATES_MS"] = gates;
    }
    void respond(const Config& config, const Target& target, Line& line) const override {
        const auto coils = SingleSensorCoils();
        const auto& k = EM61Constants(CoilSize(config, *this), false);
        const bool d = modeD(config);
        double b[3];
        for (int g = 0; g < 4; ++g) {
            // Mode D has no column for the fourth gate: g + 1 would be 4, past its last channel.
            if (d && g == 3) break;
            DecayedPolarizabilities(target, kMK2Gates[g].ms, b);
            // The last two arguments are the columns of the upper and lower coil, -1 for the coil
            // left out. Gate index 2 goes to column 2 in mode 4 and column 3 in mode D, "Lower3"
            // both times.
            AddEM61Response(config, target, b, k, *coils, line, -1, d ? g + 1 : g);
        }
        if (d) {  // the upper coil at gate 3
            // The loop's last pass in mode D leaves the same b, but computing it again keeps this
            // call independent of where the loop ends.
            DecayedPolarizabilities(target, kMK2Gates[2].ms, b);
            AddEM61Response(config, target, b, k, *coils, line, 0, -1);
        }
    }
};

}  // namespace
}  // namespace vexo::sim

using vexo::sim::EM61MK2Kind;
VEXO_SIM_SENSOR_KIND(EM61MK2Kind)
