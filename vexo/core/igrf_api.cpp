// The host's field-model calls (host/igrf.h) over vexo::geomag.
#include "host/ap.h"
#include "host/igrf.h"
#include "host/sys.h"
#include "vexo/core/geomag.h"
#include "vexo/core/host_dirs.h"

#include <memory>
#include <string>

namespace {

// h_igrf is a pointer to this struct; ap is kept so that a later sCalc_IGRF can report its errors.
struct IgrfModel {
    h_ap ap;
    vexo::geomag::FieldAtDate field;
};

// Without an ap the error is dropped, and the caller sees only the failing return value.
void report(h_ap ap, const char* function, const std::string& reason) {
    if (!ap) return;
    SetParmS_AP(ap, "%1", "The geomagnetic field model");
    SetParmS_AP(ap, "%2", reason.c_str());
    RegistErr_AP(ap, 10000, function);
}

// With no file name the model follows from the date. A bare file name is looked up in the data
// folders, while a name with a path is opened as given. Failures leave as exceptions for
// hCreat_IGRF to report.
std::shared_ptr<const vexo::geomag::Model> model_for(double date, const char* model_file) {
    using namespace vexo::geomag;
    if (!model_file || !*model_file) return choose_model(date, Source::Igrf);
    const std::string name = model_file;
    std::string path = vexo::is_bare_file_name(name) ? vexo::find_file(name, SYS_DIR_DATA) : name;
    if (path.empty()) throw Error(name + ": not found in the data folders");
    return std::make_shared<const Model>(load_model_file(path));
}

}  // namespace

h_igrf hCreat_IGRF(h_ap ap, double date, int32_t year, const char* model_file) {
    // A year stands for its middle, so 2020 becomes 2020.5; a date that was given wins over the
    // year.
    if (date == GS_R8DM && year != GS_S4DM) date = year + 0.5;
    try {
        if (date == GS_R8DM) throw vexo::geomag::Error("no date was given");
        auto m = std::make_unique<IgrfModel>(IgrfModel{ap, {model_for(date, model_file), date}});
        // The caller owns the model from here until Destr_IGRF.
        return reinterpret_cast<h_igrf>(m.release());
    } catch (const std::exception& e) {
        report(ap, "hCreat_IGRF", e.what());
        return nullptr;
    }
}

int16_t sCalc_IGRF(h_igrf model, double altitude, double longitude, double latitude,
                   IGRF_FIELD* field) {
    auto* m = reinterpret_cast<IgrfModel*>(model);
    if (!m || !field) return 1;
    try {
        // Dummies are refused before they can enter the computation as numbers; field keeps its
        // old contents on failure.
        if (altitude == GS_R8DM || longitude == GS_R8DM || latitude == GS_R8DM)
            throw vexo::geomag::Error("the altitude, longitude or latitude is missing (dummy)");
        // at() takes latitude first, unlike this function's own parameters.
        const vexo::geomag::Elements e = m->field.at(latitude, longitude, altitude);
        *field = {e.f, e.inclination, e.declination};
        return 0;
    } catch (const std::exception& e) {
        report(m->ap, "sCalc_IGRF", e.what());
        return 1;
    }
}

void Destr_IGRF(h_igrf model) { std::unique_ptr<IgrfModel>(reinterpret_cast<IgrfModel*>(model)); }
