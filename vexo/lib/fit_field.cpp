// The field of a magnetometer analysis from the geomagnetic field model, at the configuration's
// place or the site's centre.
#include "vexo/lib/fit_field.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/du.h"
#include "vexo/core/crs.h"
#include "vexo/core/crs_transform.h"
#include "vexo/core/geomag.h"
#include "vexo/lib/host_handles.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace vexo::fit {
namespace {

// Names a setting with its source for messages, such as "DATE = ... (--set)".
std::string given(const Setting& s) { return s.key + " = " + s.text + " (" + s.origin + ")"; }

// The centre of the site's X/Y extent in longitude and latitude, from its CRS.
grid::LonLat site_centre(const std::string& site, const std::string& user,
                         const std::string& password, const Setting& date, std::string& place) {
    // Declared before db, so it is destroyed after it: the database handle is released while its
    // ap still exists.
    std::unique_ptr<vexo_ap_, void (*)(h_ap)> ap(hCreat_AP("vexo fit", "1.0"), DestrEx_AP);
    Db db(hOpen_DB(ap.get(), site.c_str(), user.c_str(), password.c_str(), DB_OPEN_READONLY));
    if (!db) throw InputError(site + ": " + errors_since(ap.get(), 0));
    // Starts empty, so a site without a recorded CRS reaches the message below that names the two
    // ways to give a place.
    char crs[grid::kCrsBytes] = "";
    sGetRegSymbSetting_DB(db.get(), NULLSYMB, grid::kCrsSetting, crs, sizeof crs);
    const std::string text(trim(crs));
    if (text.empty())
        throw InputError(given(date) +
                         " asks for the field model, but the site has no place: give "
                         "LATITUDE and LONGITUDE, or record the site's CRS (vexo import --crs)");
    double x0, y0, x1, y1;
    if (sRangeXY_DU(db.get(), &x0, &y0, &x1, &y1))
        throw InputError(site + ": the site's centre cannot be had: " + errors_since(ap.get(), 0));
    try {
        // The middle of the extent, not the mean of the points: x from 100 to 300 gives 200
        // however the data are spread.
        const grid::LonLat p = grid::LonLatTransform(text)((x0 + x1) / 2, (y0 + y1) / 2);
        char b[160];
        // place serves messages only, so a long CRS text may be cut at the buffer's size without
        // affecting the position.
        std::snprintf(b, sizeof b, "the centre of the site, (%.2f, %.2f) in %s", (x0 + x1) / 2,
                      (y0 + y1) / 2, text.c_str());
        place = b;
        return p;
    } catch (const std::exception& e) {
        throw InputError(site + ": the site's CRS: " + e.what());
    }
}

// Typed-in field values stand unless the date comes from a later layer than all of them: a
// configuration that gives the field and a date (a set-up page fills in today's) is fitted with
// its field; `--set DATE=...` over a file's field asks for the model.
bool model_asked(const AnalysisConfig& config, const Setting& date) {
    // One field value from "--set" is enough to keep the typed field, even when the date is from
    // "--set" too. With no field value at all, a date from either source asks for the model.
    bool typed = false, typed_on_command_line = false;
    for (const char* key : {"INCLINATION", "DECLINATION", "FIELDSTRENGTH"})
        if (const Setting* s = config.find(key)) {
            typed = true;
            typed_on_command_line = typed_on_command_line || s->origin == "--set";
        }
    return !typed || (date.origin == "--set" && !typed_on_command_line);
}

// Builds the setting directly instead of going through apply_override, so the table's range and
// kept checks are not applied. The key must be in the table, because check_config follows info
// without a null test.
void set_real(AnalysisConfig& config, const char* key, double value, const std::string& origin) {
    Setting s;
    s.group = "ORDILEX";
    s.key = key;
    s.info = find_key("ORDILEX", key);
    s.real = value;
    char b[32];
    // 17 significant digits let the text be read back to exactly the same double.
    std::snprintf(b, sizeof b, "%.17g", value);
    s.text = b;
    s.origin = origin;
    config.set(std::move(s));
}

// "50.00000 N, 10.00000 E (LATITUDE, LONGITUDE), 0 km".
std::string place_text(const ModelField& f) {
    char b[300];
    // The sign becomes the hemisphere letter: -33.5 prints as "33.50000 S". Zero counts as N or E.
    std::snprintf(b, sizeof b, "%.5f %s, %.5f %s (%s), %g km", std::fabs(f.latitude),
                  f.latitude < 0 ? "S" : "N", std::fabs(f.longitude), f.longitude < 0 ? "W" : "E",
                  f.place.c_str(), f.altitude_km);
    return b;
}

}  // namespace

// Replaces the three field settings by the model's values and returns what was done, or returns
// nothing and leaves the configuration as it was. Only sensor type 0, the magnetometer, with a
// date qualifies; a missing SENSORTYPE does not count as 0.
std::optional<ModelField> apply_field_model(AnalysisConfig& config, const std::string& site,
                                            const std::string& user, const std::string& password) {
    const Setting* type = config.find("SENSORTYPE");
    const Setting* date = config.find("DATE");
    if (!type || type->integer != 0 || !date || !model_asked(config, *date)) return std::nullopt;
    const Setting* lat = config.find("LATITUDE");
    const Setting* lon = config.find("LONGITUDE");
    // Half a position is an error rather than a reason to fall back on the site's centre.
    if ((lat == nullptr) != (lon == nullptr))
        throw InputError(given(lat ? *lat : *lon) + " is given without " +
                         (lat ? "LONGITUDE" : "LATITUDE") + ": the field model needs both");
    ModelField f;
    f.date = date->real;
    if (lat) {
        f.latitude = lat->real;
        f.longitude = lon->real;
        f.place = "LATITUDE, LONGITUDE";
    } else {
        // The site is opened only on this path; with both coordinates given it is not needed.
        const grid::LonLat p = site_centre(site, user, password, *date, f.place);
        f.latitude = p.lat;
        f.longitude = p.lon;
    }
    if (const Setting* alt = config.find("ALTITUDE")) f.altitude_km = alt->real;
    try {
        // The date picks the model and is then the date at which that model is evaluated.
        const geomag::FieldAtDate model(geomag::choose_model(f.date), f.date);
        const geomag::Elements e = model.at(f.latitude, f.longitude, f.altitude_km);
        f.total = e.f;
        f.inclination = e.inclination;
        f.declination = e.declination;
        f.model = model.model().name;
    } catch (const geomag::Error& e) {
        throw InputError("the field model at " + place_text(f) + " on " + given(*date) + ": " +
                         e.what());
    }
    // Must run before set_real, which overwrites these settings and would leave the model's own
    // values to be reported as replaced.
    for (const char* key : {"INCLINATION", "DECLINATION", "FIELDSTRENGTH"})
        if (const Setting* s = config.find(key)) f.replaced.push_back(given(*s));
    const std::string origin = "field model " + f.model;
    // From here on date, lat and lon may dangle, since adding a setting can move the vector they
    // point into. The values written count as typed in a later call, which then recomputes them
    // only if the date came from "--set".
    set_real(config, "INCLINATION", f.inclination, origin);
    set_real(config, "DECLINATION", f.declination, origin);
    set_real(config, "FIELDSTRENGTH", f.total, origin);
    return f;
}

std::string describe(const ModelField& f) {
    char b[200];
    std::snprintf(b, sizeof b, " from %s: F = %.2f nT, I = %.4f deg, D = %.4f deg", f.model.c_str(),
                  f.total, f.inclination, f.declination);
    std::string s = "the field at " + place_text(f) + " on " + geomag::date_text(f.date) + b;
    // The first replaced setting follows "; in place of " and the rest follow commas; with none
    // replaced the sentence ends after the declination.
    for (size_t i = 0; i < f.replaced.size(); ++i)
        s += (i ? ", " : "; in place of ") + f.replaced[i];
    return s;
}

}  // namespace vexo::fit
