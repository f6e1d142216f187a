// Towed EM61 array: `coils` EM61 coils side by side across the towing direction, all transmitting
// at once; every reading carries its coil number in the "Coil" channel.
#include <cmath>
#include <stdexcept>

#include "tools/simulate/em61_family.h"

namespace vexo::sim {
namespace {

class EM61ArrayKind : public SensorKind {
public:
    std::string name() const override { return "em61array"; }
    std::string description() const override {
        return "towed EM61 array: coils side by side, Upper and Lower coil, Coil channel";
    }
    std::vector<KindOption> options() const override {
        return {CoilSizeOption(), {"coils", "3", "number of coils (2-10)"},
                {"coilspacing", "1.0", "distance between coil centres across the tow, metres"}};
    }
    int count(const Config& config) const {
        const double n = OptionNumber(config, *this, "coils");
        if (n < 2 || n > 10 || n != std::floor(n))
            throw std::invalid_argument("option coils of sensor kind em61array must be 2 to 10");
        return int(n);
    }
    std::vector<std::string> channels(const Config&) const override { return {"Upper", "Lower"}; }
    std::vector<CoilOffset> coils(const Config& config) const override {
        const int n = count(config);
        const double spacing = OptionNumber(config, *this, "coilspacing");
        std::vector<CoilOffset> list;
        for (int c = 0; c < n; ++c) list.push_back({0.0, (c - (n - 1) / 2.0) * spacing, 0.0});
        return list;
    }
    void describe(const Config& config, std::map<std::string, std::string>& s) const override {
        s["SENSOR"] = "EM61";
        s["COILSIZE"] = std::to_string(CoilSize(config, *this));
        s["NCOILS"] = std::to_string(count(config));
        s["COILCHAN"] = "Coil";
        // Per coil: along-track, across-track (to the right), vertical offset from the array
        // centre, metres; the first, second and third coil offsets of an analysis instance.
        std::string text;
        for (const auto& c : coils(config))
            text += (text.empty() ? "" : ";") + std::to_string(c.along) + "," +
                    std::to_string(c.right) + "," + std::to_string(c.up);
        s["COIL_OFFSETS"] = text;
    }
    void respond(const Config& config, const Target& target, Line& line) const override {
        const auto list = coils(config);
        auto table = SingleSensorCoils();
        const int n = int(list.size());
        table->nCoils = n;
        // Entry (i, k): coil k seen from coil i, sensor frame (x along, y to the left, z up).
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k) {
                const size_t j = size_t(i * n + k);
                table->offsetX[j] = list[size_t(k)].along - list[size_t(i)].along;
                table->offsetY[j] = -(list[size_t(k)].right - list[size_t(i)].right);
                table->offsetZ[j] = list[size_t(k)].up - list[size_t(i)].up;
            }
        AddEM61Response(config, target, target.b, EM61Constants(CoilSize(config, *this), true),
                        *table, line, 0, 1);
    }
};

}  // namespace
}  // namespace vexo::sim

using vexo::sim::EM61ArrayKind;
VEXO_SIM_SENSOR_KIND(EM61ArrayKind)
