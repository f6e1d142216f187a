/*
 * Provides the input of the map commands: a site database opened for reading, target markers from
 * a CSV list or a database, and the picture size. read_targets picks the reader by the file's
 * ending and opens a database just for that call. Input that cannot be used is reported by
 * throwing a runtime_error whose text can be shown to the user as it stands.
 */
#include "vexo/app/site_maps.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"
#include "vexo/core/bounded_text.h"
#include "vexo/map/map_targets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vexo::app {
namespace {

// Joins the registered texts with "; " and skips one that cannot be read. The result is empty when
// nothing was registered, and the constructor below then uses its own message.
std::string registered_errors(h_ap ap) {
    std::string all;
    char buf[2048];
    for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
        if (sGetErrorText_AP(ap, i, buf, sizeof buf) == 0)
            all += (all.empty() ? "" : "; ") + std::string(buf);
    return all;
}

}  // namespace

ReadOnlyDb::ReadOnlyDb(const std::string& file, const std::string& user) {
    ap_ = hCreat_AP("vexo", "0.1");
    const char* pw = std::getenv("VEXO_DB_PASSWORD");
    db_ = hOpen_DB(ap_, file.c_str(), user.c_str(), pw ? pw : "", DB_OPEN_READONLY);
    if (!db_) {
        // The texts are copied out before the handle that holds them is destroyed. The destructor
        // does not run when a constructor throws, so ap_ has to be released here.
        const std::string why = registered_errors(ap_);
        DestrEx_AP(ap_);
        throw std::runtime_error(why.empty() ? "cannot open " + file : why);
    }
}

ReadOnlyDb::~ReadOnlyDb() {
    // The database goes first, because it was opened on ap_.
    Destr_DB(db_);
    DestrEx_AP(ap_);
}

// Targets of a CSV file: a header naming the columns (ID or Target_ID, X or Fit_X or Easting, Y or
// Fit_Y or Northing, any case), one target a row.
std::vector<map::MapTarget> read_target_csv(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot open the target list " + file);
    // Each comma ends a cell, and a comma at the end of a line adds no empty cell: "7,1.5," gives
    // two. Rows can thus be shorter than the header, so indices are checked against the row.
    auto split = [](const std::string& line) {
        std::vector<std::string> f;
        std::string cell;
        std::istringstream s(line);
        while (std::getline(s, cell, ',')) f.push_back(trim_blanks(cell));
        return f;
    };
    std::string line;
    std::getline(in, line);
    const auto header = split(line);
    // The order of the names decides, not that of the columns: X is taken even if FIT_X stands to
    // its left. The names must be in capitals, as the header cell is raised to capitals before
    // comparing.
    auto column = [&](std::initializer_list<const char*> names) -> long {
        for (const char* n : names)
            for (size_t i = 0; i < header.size(); ++i)
                if (upper_ascii(header[i]) == n) return static_cast<long>(i);
        return -1;
    };
    const long id = column({"ID", "TARGET_ID"}), cx = column({"X", "FIT_X", "EASTING"}),
               cy = column({"Y", "FIT_Y", "NORTHING"});
    if (cx < 0 || cy < 0) throw std::runtime_error(file + ": the header names no X and Y columns");
    std::vector<map::MapTarget> out;
    for (int n = 2; std::getline(in, line); ++n) {
        if (trim_blanks(line).empty()) continue;
        const auto f = split(line);
        map::MapTarget t;
        // The whole cell must be a number: 12.5 passes, 12.5m does not, because the parse stops
        // before its end. from_chars ignores the locale, so the decimal sign is a point.
        auto number = [&](long c, double& v) {
            if (c >= static_cast<long>(f.size())) return false;
            auto [p, ec] = std::from_chars(
                f[static_cast<size_t>(c)].data(),
                f[static_cast<size_t>(c)].data() + f[static_cast<size_t>(c)].size(), v);
            return ec == std::errc() &&
                   p == f[static_cast<size_t>(c)].data() + f[static_cast<size_t>(c)].size();
        };
        if (!number(cx, t.x) || !number(cy, t.y))
            throw std::runtime_error(file + ", line " + std::to_string(n) +
                                     ": X and Y must be numbers");
        // Without an ID cell the label is the target's place among those read, from 1, so blank
        // lines leave no gaps.
        t.label = id >= 0 && id < static_cast<long>(f.size()) ? f[static_cast<size_t>(id)]
                                                              : std::to_string(out.size() + 1);
        out.push_back(t);
    }
    return out;
}

std::vector<map::MapTarget> read_targets(const std::string& file) {
    // The length test keeps substr in range and leaves a file named just .csv to the database
    // reader.
    if (file.size() > 4 && upper_ascii(file.substr(file.size() - 4)) == ".CSV")
        return read_target_csv(file);
    ReadOnlyDb db(file);
    return map::target_positions(db.get(), "");
}

// Splits at the first x, so 800x600 gives 800 and 600, while 800x600x2 fails because "600x2" is
// not wholly a number. Values too large for an int fail in from_chars, and negative ones by the
// range.
std::pair<int, int> parse_size(const std::string& text) {
    const size_t x = text.find_first_of("xX");
    int w = 0, h = 0;
    auto num = [](const std::string& s, int& v) {
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && p == s.data() + s.size() && v >= 16 && v <= 16384;
    };
    if (x == std::string::npos || !num(text.substr(0, x), w) || !num(text.substr(x + 1), h))
        throw std::runtime_error("\"" + text + "\" is not a size WxH in pixels (16 to 16384 each)");
    return {w, h};
}

std::string fixed(double v, double step) { return site::fixed(v, step); }

}  // namespace vexo::app
