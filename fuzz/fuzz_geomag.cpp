// Field-model coefficient files (IAGA tables, WMM JSON) come from the data folders and from paths
// users give: the readers must refuse damaged files with an error, and a model they accept must
// answer every date of its validity.
#include "vexo/core/geomag.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void exercise(const vexo::geomag::Model& m) {
    for (double date : {m.valid_from, (m.valid_from + m.valid_to) / 2, m.valid_to}) {
        vexo::geomag::GaussSet c;
        try {
            c = m.at(date);
        } catch (const vexo::geomag::Error&) {
            std::abort();  // a date the model says it covers
        }
        for (double lat : {-90.0, 0.0, 45.0, 90.0}) vexo::geomag::synthesise(c, lat, 10.0, 0.0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool json : {false, true}) {
        try {
            exercise(json ? vexo::geomag::read_wmm_json(text, "fuzz.json")
                          : vexo::geomag::read_iaga(text, "fuzz.txt"));
        } catch (const vexo::geomag::Error&) {}
    }
    return 0;
}
