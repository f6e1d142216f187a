// The geomagnetic main-field model: Gauss coefficients read from coefficient files, their value at
// a date, and the field they give at a geodetic place.
//
// Frames and units: latitude and longitude are geodetic degrees on the WGS84 ellipsoid (longitude
// east positive), altitude is in km above the ellipsoid, a date is a decimal year (the host's date
// value: 1 January 2024 is 2024.0). Field components are in nT in the local geodetic frame: X
// north, Y east, Z down. Inclination is in degrees, positive down; declination in degrees east of
// true north.
//
// Two kinds of source are read, both from the host's data folders:
// - IAGA-format IGRF files ("igrfNNcoeffs.txt"): main-field models every five years with linear
//   interpolation between them, and the secular variation of the last one to the end of the
//   file's validity (IGRF-14: 1900.0 to 2030.0);
// - World Magnetic Model releases as JSON ("wmm-*.json"): one main field and its secular variation
//   each, valid for five years from its epoch (WMM 2015, 2020 and 2025: 2015.0 to 2030.0).
// By default the newest IGRF answers every date it covers: it joins the definitive models of the
// past to the present without a step, and the wizard and the batch ask for the IGRF by name.
// A WMM answers when asked for, and by default only dates past the IGRF's end. A date that no
// source covers is an error, never a zero field.
#pragma once

#include "host/host_base.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexo::geomag {

// A refused coefficient file, place or date. what() names the file and line, or the value.
class VEXO_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Highest spherical-harmonic degree a coefficient file may hold.
constexpr int kMaxDegree = 100;

// Schmidt semi-normalised Gauss coefficients g(n, m), h(n, m) up to degree nmax (nT, or nT/year for
// a secular variation), stored at n (n + 1) / 2 + m; the n = 0 entry is unused and zero.
struct GaussSet {
    int nmax = 0;
    std::vector<double> g, h;

    static size_t index(int n, int m) { return static_cast<size_t>(n) * (n + 1) / 2 + m; }
    void resize(int degree);
    // Lowers nmax past the highest degree with a non-zero coefficient (faster synthesis).
    void trim();
};

// The field at one place: components (nT, geodetic frame), horizontal and total intensity (nT),
// inclination and declination (degrees).
struct Elements {
    double x = 0, y = 0, z = 0, h = 0, f = 0, inclination = 0, declination = 0;
};

// A dated model read from one file.
struct Model {
    std::string name;                     // "IGRF-14", "WMM-2025"
    std::string file;                     // the file it was read from
    std::vector<double> epochs;           // main-field epochs (decimal years), increasing
    std::vector<GaussSet> fields;         // the main field at each epoch
    GaussSet secular;                     // nT/year, applied after the last epoch
    double valid_from = 0, valid_to = 0;  // decimal years, both included
    double issued = 0;  // release date of a WMM file (decimal year), 0 when unknown

    bool covers(double date) const { return date >= valid_from && date <= valid_to; }
    // The coefficients at `date`: linear between epochs, the last epoch plus its secular variation
    // after it. A date outside the validity throws Error naming the model and its range.
    GaussSet at(double date) const;
    // "IGRF-14 (1900.0 to 2030.0)".
    std::string coverage() const;
};

enum class Kind { Igrf, Wmm };

// Readers. `file` is only used in messages ("file:line: ..."). Throw Error on a wrong header, a
// non-numeric or missing field, a truncated file, or a coefficient out of place.
VEXO_API Model read_iaga(const std::string& text, const std::string& file);
VEXO_API Model read_wmm_json(const std::string& text, const std::string& file);
// The generation of an IGRF file name: 14 for "igrf14coeffs.txt" (any case), -1 for other names.
VEXO_API int igrf_generation(const std::string& file_name);
// Reads a coefficient file from disk, IAGA or WMM JSON by its content. Throws Error.
VEXO_API Model load_model_file(const std::string& path);

// The field of `coefficients` at a geodetic place. Throws Error for a latitude outside +-90
// degrees, an altitude below -1 km or above 1000 km, or a value that is not finite.
VEXO_API Elements synthesise(const GaussSet& coefficients, double latitude, double longitude,
                             double altitude_km);

// Which source answers: the default choice described at the top, or one kind.
enum class Source { Default, Igrf, Wmm };
// Parses "igrf", "wmm" or "default"/"" (any case). Throws Error for anything else.
VEXO_API Source parse_source(const std::string& text);

// The model that answers `date` from the coefficient files in the host's data folders (read once
// per process). Throws Error when no file of the kind is installed, a file is damaged, or no
// model covers the date (naming the ranges there are).
VEXO_API std::shared_ptr<const Model> choose_model(double date, Source source = Source::Default);

// A model fixed at one date, for many places.
class VEXO_API FieldAtDate {
public:
    FieldAtDate(std::shared_ptr<const Model> model, double date);
    Elements at(double latitude, double longitude, double altitude_km) const {
        return synthesise(coefficients_, latitude, longitude, altitude_km);
    }
    const Model& model() const { return *model_; }
    double date() const { return date_; }

private:
    std::shared_ptr<const Model> model_;
    double date_;
    GaussSet coefficients_;
};

// The Earth's main field at a site and date: latitude and longitude (geodetic degrees), altitude
// (km above the ellipsoid), date (decimal year). Total field F, inclination I and declination D are
// in f, inclination and declination: the strength, inclination and declination a magnetometer fit
// takes. Throws Error for a place or date no installed model answers.
VEXO_API Elements field_at(double latitude, double longitude, double altitude_km, double date,
                           Source source = Source::Default);

// A date for messages: "2020.5", "2031".
VEXO_API std::string date_text(double date);

// A date text: a decimal year ("2020.5") or a calendar date "YYYY-MM-DD" (its day's start).
// Throws Error naming the text.
VEXO_API double parse_date(const std::string& text);

}  // namespace vexo::geomag
