// Colour tables are text files users write and exchange: the parser must refuse broken ones with
// an error, and a table it accepts must give a colour for every zone fraction.
#include "vexo/map/colour_table.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const vexo::map::ColourTable t = vexo::map::ColourTable::parse(text, "fuzz.tbl");
        if (t.colours().size() < 2) std::abort();
        for (double f : {-1.0, 0.0, 0.37, 1.0, 2.0, std::nan("")}) t.at(f);
        if (!(t.at(0) == t.colours().front()) || !(t.at(1) == t.colours().back())) std::abort();
    } catch (const vexo::map::MapError&) {}
    return 0;
}
