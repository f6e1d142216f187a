// Fuzz target of the survey reader: any bytes, read as CSV, as XYZ and with a line column, must
// give a survey or an InputError, never a crash or an unbounded allocation.
#include "vexo/core/survey_text.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (int mode = 0; mode < 3; ++mode) {
        vexo::survey::ReadOptions o;
        o.format = mode == 0 ? vexo::survey::Format::Auto : mode == 1 ? vexo::survey::Format::Csv : vexo::survey::Format::Xyz;
        if (mode == 1) o.line_column = "Line";
        std::istringstream in(text);
        try {
            vexo::survey::read_survey(in, "fuzz", o);
        } catch (const vexo::survey::InputError&) {
        }
    }
    return 0;
}
