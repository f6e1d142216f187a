// The dig list of a fitted target database, ranked for the field team: the targets in the order
// of chosen channels, each with its fitted position (site coordinates and, with the site's CRS,
// WGS84 longitude and latitude), depth, size, fit quality and classifier scores, and the targets
// that were not fitted with the reason why. Written as CSV, as GeoJSON (RFC 7946) and as KML.
//
// Ranking is the order of the desktop's prioritisation of a target database: up to four channels,
// each ascending or descending; key 1 decides, each next key breaks the ties of those before it;
// the order is stable (rows with equal keys keep their target order); dummies and empty texts come
// after every value in either order; texts compare byte by byte. It is the host's sort
// (sSortIndex1_VV .. sSortIndex4_VV) over the channels as stored. The fitted targets come first,
// numbered 1, 2, ... in that order; the others follow in the same order with their reasons.
//
// Positions: a fitted target is placed at "Fit_X", "Fit_Y"; one that was not fitted at its pick
// (the target database's current X and Y), since a failed fit's values are not where it lies.
// Lengths are in the site's units; longitudes and latitudes are degrees on WGS84 (east and north
// positive), transformed by PROJ from the site's CRS.
#pragma once

#include "host/host_base.h"
#include "vexo/lib/fit_job.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vexo::dig {

// Channels whose names begin with one of these (any case) hold classifier results and are shown
// after the fit's columns: "Score_" for scores (a GLRT's log-likelihood ratio, an SVM's decision
// value), "Class_" for the class given.
inline constexpr const char* kScorePrefixes[] = {"Score_", "Class_"};
inline constexpr size_t kMostRankKeys = 4;

struct RankKey {
    std::string channel;
    bool descending = false;
};
// "CHANNEL", "CHANNEL:asc" or "CHANNEL:desc" (the order in any case; ascending by default).
// Throws fit::InputError naming the text.
VEXO_API RankKey parse_rank_key(const std::string& text);

struct Options {
    fit::TargetListPlan names;  // the target database, its group line, channels and access
    std::vector<RankKey> rank;  // at most kMostRankKeys; none: target order
    std::string crs;            // the site's CRS when given; empty: the one the databases record
};

// One column: its name and whether its values are numbers (the others are texts).
struct Column {
    std::string name;
    bool number = false;
};

struct Target {
    int64_t rank = 0;  // 1, 2, ... for fitted targets; 0 for the others
    size_t row = 0;    // row on the target group line (target order, from 0)
    bool fitted = false;
    bool located = false;             // has a position (fitted, or picked when not fitted)
    double lon = 0, lat = 0;          // of that position, when the list has a CRS
    std::vector<std::string> values;  // one text per column ("*" for a dummy, "" for no text)
};

struct DigList {
    std::string file;                   // the target database
    std::string crs;                    // the CRS the positions are transformed from, or empty
    std::string crs_origin;             // where it came from ("--crs", the target or site database)
    std::vector<Column> columns;        // see below
    std::vector<Target> targets;        // fitted in rank order, then the others in the same order
    std::vector<std::string> scores;    // the classifier channels shown (kScorePrefixes)
    std::vector<std::string> warnings;  // positions PROJ could not transform, each named
    size_t fitted = 0;
};

// Reads the group line of the target database (read-only) and ranks it. Columns: "Rank", the
// identifier, "Status" ("fitted" or why not), "Fit_X", "Fit_Y", with a CRS "Longitude",
// "Latitude" and "Position" ("fitted", "picked", "none" or "outside the CRS": which point they
// are of; a point PROJ cannot transform is left without them and named in `warnings`), "Fit_Depth",
// "Fit_Size", the fit quality ("Fit_Coh", "Fit_chi2" where the sensor type has it, "Fit_Error",
// "Fit_Iterations" where the batch wrote it), the rank channels not shown yet, the classifier
// channels, the picked X and Y (under the site's names), "Comments" and "Comments_2". Throws
// fit::InputError for a rank channel the database lacks (naming it and the channels there are),
// an array channel as a key, more than four keys or a CRS PROJ does not know; std::runtime_error
// for a database that cannot be read.
VEXO_API DigList read_dig_list(h_ap ap, const Options& options);

// Writers. Numbers are written as the dig list holds them (lengths at least to the millimetre),
// longitudes and latitudes to 1e-8 degrees (about a millimetre).
VEXO_API void write_csv(const DigList& list, std::ostream& out);
// A FeatureCollection of Point features ([longitude, latitude]; a target without a position has
// a null geometry), every column a property: numbers as numbers (null for a dummy), texts as
// strings. Needs the list's CRS: throws std::logic_error without one.
VEXO_API void write_geojson(const DigList& list, std::ostream& out);
// KML 2.2 for field tablets: a folder of the fitted targets in rank order (named "RANK. ID") and
// one of those not fitted, each placemark with its values as extended data and a description a
// tablet shows. Needs the list's CRS (std::logic_error without one).
VEXO_API void write_kml(const DigList& list, std::ostream& out);

}  // namespace vexo::dig
