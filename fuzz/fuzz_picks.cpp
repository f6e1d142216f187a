// Pick lists come from analysts' spreadsheets and pickers: the reader must refuse damaged text
// with an InputError and nothing else, and what it accepts must hold usable picks.
#include "vexo/lib/fit_picks.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    vexo::fit::PickList list;
    try {
        list = vexo::fit::read_picks(in, "fuzz.csv");
    } catch (const vexo::fit::InputError&) {
        return 0;
    }
    std::set<int32_t> numbers;
    for (const auto& p : list.picks) {
        if (p.id.empty() || p.id.size() > 63 || !std::isfinite(p.x) || !std::isfinite(p.y) ||
            p.x == GS_R8DM || p.y == GS_R8DM || !numbers.insert(p.number).second)
            std::abort();
    }
    return 0;
}
