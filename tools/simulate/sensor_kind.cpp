/*
 * Keeps the one list of sensor kinds and looks up their options. Kinds enter through
 * RegisterSensorKind(), normally during static initialisation, and the list owns them from then
 * on; lookups hand out plain pointers that callers must not delete. Option values come from the
 * configuration, with the kind's own options() deciding which names exist and what their defaults
 * are.
 */
#include "tools/simulate/sensor_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace vexo::sim {
namespace {

std::vector<std::unique_ptr<SensorKind>>& registry() {
    // Built on the first call, so a kind can register from another file's static initialiser
    // whatever order those run in.
    static std::vector<std::unique_ptr<SensorKind>> kinds;
    return kinds;
}

bool same(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char p, char q) {
               return std::tolower(static_cast<unsigned char>(p)) == std::tolower(static_cast<unsigned char>(q));
           });
}

}  // namespace

bool RegisterSensorKind(std::unique_ptr<SensorKind> kind) {
    // Names clash regardless of case, so "EM61" is refused after "em61"; the refused kind is
    // destroyed on return.
    if (FindSensorKind(kind->name())) return false;
    registry().push_back(std::move(kind));
    return true;
}

const SensorKind* FindSensorKind(const std::string& name) {
    for (const auto& k : registry())
        if (same(k->name(), name)) return k.get();
    return nullptr;
}

std::vector<const SensorKind*> SensorKinds() {
    std::vector<const SensorKind*> list;
    for (const auto& k : registry()) list.push_back(k.get());
    // Registration order can vary with the link order; sorting makes the listing stable.
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
    return list;
}

std::string OptionText(const Config& config, const SensorKind& kind, const std::string& name) {
    for (const auto& o : kind.options()) {
        // A name the kind does not declare ends in the throw below, even if the configuration sets
        // it.
        if (o.name != name) continue;
        auto it = config.options.find(name);
        return it == config.options.end() ? o.defaultValue : it->second;
    }
    throw std::invalid_argument("sensor kind " + kind.name() + " has no option " + name);
}

double OptionNumber(const Config& config, const SensorKind& kind, const std::string& name) {
    const std::string text = OptionText(config, kind, name);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // "3x" stops strtod at the x. Empty text would leave end on the terminator and pass as 0,
    // hence its own test.
    if (text.empty() || *end != '\0')
        throw std::invalid_argument("option " + name + " of sensor kind " + kind.name() +
                                    ": \"" + text + "\" is not a number");
    return v;
}

}  // namespace vexo::sim
