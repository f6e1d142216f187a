// The Earth's field of a magnetometer analysis from the geomagnetic field model
// (vexo/core/geomag.h) in place of typed-in values: when the configuration gives the survey date
// (DATE, a decimal year) and the site's place, the field there on that date becomes the analysis's
// INCLINATION, DECLINATION and FIELDSTRENGTH. The place is LATITUDE and LONGITUDE (degrees north
// and east), or without them the centre of the site's X/Y extent transformed to longitude and
// latitude from the site's CRS (the site database's setting "CRS"). ALTITUDE is the survey's height
// above the WGS84 ellipsoid in km (0 when not given). A configuration without DATE keeps its
// typed-in values, and so does one that types them in beside the date, unless the date is given on
// the command line (--set) over a file's field values.
#pragma once

#include "host/host_base.h"
#include "vexo/lib/fit_config.h"

#include <optional>
#include <string>
#include <vector>

namespace vexo::fit {

struct ModelField {
    double latitude = 0, longitude = 0, altitude_km = 0, date = 0;  // degrees, km, decimal year
    std::string place;  // where the place came from: "LATITUDE, LONGITUDE" or the site's centre
    double total = 0, inclination = 0, declination = 0;  // nT; degrees down; degrees east
    std::string model;                                   // "IGRF-14"
    std::vector<std::string>
        replaced;  // typed-in values set aside: "INCLINATION = 65 (mag.ini:27)"
};

// For a magnetometer analysis (SENSORTYPE 0) whose configuration asks for the model as above:
// sets the three field keys from it and says what it did; nullopt otherwise. `site`
// is the site database (opened read-only with `user` and `password` only when its CRS is needed).
// Throws InputError naming the keys: a place missing (no LATITUDE and LONGITUDE and no CRS, or one
// of the two alone), a date or place no installed model answers.
VEXO_API std::optional<ModelField> apply_field_model(AnalysisConfig& config,
                                                     const std::string& site,
                                                     const std::string& user,
                                                     const std::string& password);

// "the field at 50.00000 N, 10.00000 E (LATITUDE, LONGITUDE), 0 km, on 2020.5 from IGRF-14:
// F = 48944.94 nT, I = 65.7667 deg, D = 3.2722 deg", then what it replaced.
VEXO_API std::string describe(const ModelField& field);

}  // namespace vexo::fit
