// The dig list as CSV, as GeoJSON (RFC 7946) and as KML 2.2.
#include "vexo/lib/dig_list.h"

#include "vexo/lib/fit_input.h"
#include "vexo/lib/fit_job.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace vexo::dig {
namespace {

using Json = nlohmann::ordered_json;  // properties in the order of the columns

void need_crs(const DigList& list, const char* what) {
    if (list.crs.empty()) throw std::logic_error(std::string(what) + " needs the dig list's CRS");
}

// A coordinate rounded to 1e-8 degrees, so that it is written with at most eight decimals.
double rounded(double degrees) { return std::round(degrees * 1e8) / 1e8; }

Json value_of(const Column& c, const std::string& text) {
    double v = 0;
    if (!c.number) return text;
    if (!fit::parse_number(text, v)) return nullptr;
    // Whole numbers (ranks, statuses, counts) as integers.
    if (std::fabs(v) < 9e15 && v == std::trunc(v)) return static_cast<int64_t>(v);
    return v;
}

Json feature(const DigList& list, const Target& t) {
    Json properties = Json::object();
    for (size_t k = 0; k < list.columns.size(); ++k)
        properties[list.columns[k].name] = value_of(list.columns[k], t.values[k]);
    Json f = {{"type", "Feature"}, {"id", t.values[1]}};
    f["geometry"] = t.located
                        ? Json{{"type", "Point"}, {"coordinates", {rounded(t.lon), rounded(t.lat)}}}
                        : Json(nullptr);
    f["properties"] = std::move(properties);
    return f;
}

std::string xml(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters other than tab and line breaks are not allowed in XML 1.0.
            out += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' ? ' '
                                                                                               : c;
        }
    }
    return out;
}

// The value of `name` in `t`, or "" when the list has no such column.
std::string value(const DigList& list, const Target& t, const char* name) {
    for (size_t k = 0; k < list.columns.size(); ++k)
        if (fit::same_name(list.columns[k].name, name)) return t.values[k];
    return "";
}

// What a tablet shows when a placemark is tapped: depth, size and status in one line.
std::string description(const DigList& list, const Target& t) {
    std::string d = "depth " + value(list, t, "Fit_Depth") + ", size " + value(list, t, "Fit_Size");
    for (const std::string& s : list.scores) d += ", " + s + " " + value(list, t, s.c_str());
    return d + "; " + value(list, t, "Status");
}

void placemark(const DigList& list, const Target& t, std::ostream& out) {
    const std::string id = t.values[1];
    out << "<Placemark><name>" << xml(t.fitted ? t.values[0] + ". " + id : id)
        << "</name><styleUrl>#" << (t.fitted ? "fitted" : "notfitted") << "</styleUrl>"
        << "<description>" << xml(description(list, t)) << "</description><ExtendedData>";
    for (size_t k = 0; k < list.columns.size(); ++k)
        out << "<Data name=\"" << xml(list.columns[k].name) << "\"><value>" << xml(t.values[k])
            << "</value></Data>";
    out << "</ExtendedData>";
    if (t.located) {
        char b[96];
        std::snprintf(b, sizeof b, "%.8f,%.8f,0", t.lon, t.lat);
        out << "<Point><coordinates>" << b << "</coordinates></Point>";
    }
    out << "</Placemark>\n";
}

}  // namespace

void write_csv(const DigList& list, std::ostream& out) {
    fit::DigList table;
    for (const Column& c : list.columns) table.header.push_back(c.name);
    for (const Target& t : list.targets) table.rows.push_back(t.values);
    fit::write_dig_list(table, out);
}

void write_geojson(const DigList& list, std::ostream& out) {
    need_crs(list, "GeoJSON");
    // One feature a line: the file stays readable and diffable for thousands of targets.
    out << "{\"type\":\"FeatureCollection\",\"features\":[";
    for (size_t i = 0; i < list.targets.size(); ++i)
        out << (i ? ",\n" : "\n")
            << feature(list, list.targets[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
    out << "\n]}\n";
}

void write_kml(const DigList& list, std::ostream& out) {
    need_crs(list, "KML");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n"
        << "<name>" << xml("Dig list of " + list.file)
        << "</name>\n"
        // Colours are aabbggrr: fitted targets yellow, those not fitted red.
        << "<Style id=\"fitted\"><IconStyle><color>ff00ffff</color></IconStyle></Style>\n"
        << "<Style id=\"notfitted\"><IconStyle><color>ff0000ff</color></IconStyle></Style>\n";
    const size_t others = list.targets.size() - list.fitted;
    out << "<Folder><name>" << list.fitted << " fitted targets, in dig order</name>\n";
    for (size_t i = 0; i < list.fitted; ++i) placemark(list, list.targets[i], out);
    out << "</Folder>\n<Folder><name>" << others << " targets not fitted</name>\n";
    for (size_t i = list.fitted; i < list.targets.size(); ++i)
        placemark(list, list.targets[i], out);
    out << "</Folder>\n</Document>\n</kml>\n";
}

}  // namespace vexo::dig
