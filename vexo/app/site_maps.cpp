#include "vexo/app/site_maps.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"
#include "vexo/core/bounded_text.h"
#include "vexo/core/survey_qc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vexo::app {
namespace {

std::string registered_errors(h_ap ap) {
    std::string all;
    char buf[2048];
    for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
        if (sGetErrorText_AP(ap, i, buf, sizeof buf) == 0)
            all += (all.empty() ? "" : "; ") + std::string(buf);
    return all;
}

// 1, 2, 2.5 or 5 times a power of ten, not above `v`.
double round_down_nicely(double v) {
    const double e = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {5.0, 2.5, 2.0, 1.0})
        if (m * e <= v * (1 + 1e-9)) return m * e;
    return e;
}

struct VvCloser {
    void operator()(vexo_vv_* v) const { Destr_VV(v); }
};

std::vector<double> read_doubles(h_db db, DB_SYMB line, DB_SYMB chan) {
    std::vector<double> out;
    if (chan == NULLSYMB) return out;
    std::unique_ptr<vexo_vv_, VvCloser> vv(hCreat_VV(GS_DOUBLE, 0));
    if (sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_INFINITY) != 0) return out;
    if (sReadData_DB(db, line, chan, vv.get(), nullptr, nullptr) == 0)
        for (int32_t i = 0; i < Len_VV(vv.get()); ++i) out.push_back(dGetE_VV(vv.get(), i));
    sUnLockSymb_DB(db, chan);
    return out;
}

std::vector<std::string> read_texts(h_db db, DB_SYMB line, DB_SYMB chan) {
    std::vector<std::string> out;
    if (chan == NULLSYMB || sChanType_DB(db, chan) >= 0) return out;
    const int32_t bytes = -sChanType_DB(db, chan);
    std::unique_ptr<vexo_vv_, VvCloser> vv(hCreat_VV(-bytes, 0));
    if (sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_INFINITY) != 0) return out;
    if (sReadData_DB(db, line, chan, vv.get(), nullptr, nullptr) == 0) {
        std::vector<char> buf(static_cast<size_t>(bytes) + 1, '\0');
        for (int32_t i = 0; i < Len_VV(vv.get()); ++i) {
            GetE_VV(vv.get(), i, buf.data());
            out.emplace_back(buf.data());
        }
    }
    sUnLockSymb_DB(db, chan);
    return out;
}

bool defined(double v) { return std::isfinite(v) && v != GS_R8DM; }

}  // namespace

ReadOnlyDb::ReadOnlyDb(const std::string& file, const std::string& user) {
    ap_ = hCreat_AP("vexo", "0.1");
    const char* pw = std::getenv("VEXO_DB_PASSWORD");
    db_ = hOpen_DB(ap_, file.c_str(), user.c_str(), pw ? pw : "", DB_OPEN_READONLY);
    if (!db_) {
        const std::string why = registered_errors(ap_);
        DestrEx_AP(ap_);
        throw std::runtime_error(why.empty() ? "cannot open " + file : why);
    }
}

ReadOnlyDb::~ReadOnlyDb() {
    Destr_DB(db_);
    DestrEx_AP(ap_);
}

GriddedSite grid_site(h_db db, const GridRequest& req) {
    GriddedSite out;
    out.data = site::read_site(db, {req.channel, "", false});
    // The line spacing sets the defaults of the cell and the blanking; not needed when both are given.
    if (std::isnan(req.cell) || std::isnan(req.blank)) out.line_spacing = site::median_line_spacing(out.data);
    std::vector<double> x, y, v;
    out.data.points(x, y, v);
    if (x.empty())
        throw std::runtime_error(
            out.data.file + ": the channel \"" + req.channel +
            "\" has no values at readings with positions on the selected lines");
    double cell = req.cell;
    if (std::isnan(cell)) {
        const double s = std::isnan(out.line_spacing) ? 1.0 : out.line_spacing;
        cell = round_down_nicely(s / 4);
        const grid::Region e = out.data.extent();
        while ((e.x1 - e.x0) / cell * (e.y1 - e.y0) / cell > 16e6) cell *= 2;
        out.notes.push_back("cell " + map::number_text(cell) + " (a quarter of the line spacing)");
    }
    grid::Region region;
    if (req.region.empty()) {
        region = grid::aligned_region(out.data.extent(), cell);
        if (!region.valid())
            region = grid::whole_cells({region.x0, region.x0, region.y0, region.y0}, cell);
    } else {
        const grid::Region asked = grid::parse_region(req.region);
        region = grid::whole_cells(asked, cell);
        if (region.x1 != asked.x1 || region.y1 != asked.y1)
            out.notes.push_back("region widened to whole cells: " + map::number_text(region.x0) +
                                "/" + map::number_text(region.x1) + "/" +
                                map::number_text(region.y0) + "/" + map::number_text(region.y1));
    }
    double blank = req.blank;
    if (std::isnan(blank)) {
        blank = std::isnan(out.line_spacing) ? 0 : out.line_spacing;
        if (blank > 0)
            out.notes.push_back("nodes farther than " + fixed(blank, blank / 100) +
                                " from a reading left blank");
    }
    out.grid = grid::grid_points(x, y, v, {cell, region, blank, req.tension}, &out.warnings);
    out.grid.name = req.channel;
    out.grid.units = out.data.units;
    out.grid.xy_units = out.data.xy_units;
    out.grid.crs = out.data.crs;
    return out;
}

// Targets of a CSV file: a header naming the columns (ID or Target_ID, X or Fit_X or Easting, Y or
// Fit_Y or Northing, any case), one target a row.
std::vector<map::MapTarget> read_target_csv(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot open the target list " + file);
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
        t.label = id >= 0 && id < static_cast<long>(f.size()) ? f[static_cast<size_t>(id)]
                                                              : std::to_string(out.size() + 1);
        out.push_back(t);
    }
    return out;
}

std::vector<map::MapTarget> read_targets(const std::string& file) {
    if (file.size() > 4 && upper_ascii(file.substr(file.size() - 4)) == ".CSV")
        return read_target_csv(file);
    ReadOnlyDb db(file);
    h_db d = db.get();
    std::unique_ptr<vexo_vv_, VvCloser> list(hCreat_VV(DB_SYMB_LST_TYPE, 0));
    sListSymb_DB(d, list.get(), DB_SYMB_LINE);
    std::vector<DB_SYMB> groups, selected;
    for (int32_t i = 0; i < Len_VV(list.get()); ++i) {
        DB_SYMB_LST e;
        GetE_VV(list.get(), i, &e);
        char cls[64] = {};
        sGetInfoSymb_DB(d, e.symb, DB_INFO_LINE_CLASS, -64, cls);
        if (upper_ascii(cls) == "TARGETS") groups.push_back(e.symb);
        if (sIsLineSelected_DB(d, e.symb)) selected.push_back(e.symb);
    }
    if (groups.empty()) groups = selected;
    auto chan = [&](const char* name) { return hFindSymb_DB(d, name, DB_SYMB_CHAN); };
    const DB_SYMB fx = chan("Fit_X"), fy = chan("Fit_Y"), id = chan("Target_ID"),
                  mask = chan("Mask");
    const DB_SYMB cx = hGetXYZChan_DB(d, 0) != NULLSYMB ? hGetXYZChan_DB(d, 0) : chan("X");
    const DB_SYMB cy = hGetXYZChan_DB(d, 1) != NULLSYMB ? hGetXYZChan_DB(d, 1) : chan("Y");
    if ((fx == NULLSYMB || fy == NULLSYMB) && (cx == NULLSYMB || cy == NULLSYMB))
        throw std::runtime_error(file +
                                 ": a target database needs Fit_X and Fit_Y or X and Y channels");
    std::vector<map::MapTarget> out;
    for (DB_SYMB line : groups) {
        const auto x = read_doubles(d, line, cx), y = read_doubles(d, line, cy);
        const auto px = read_doubles(d, line, fx), py = read_doubles(d, line, fy);
        const auto m = read_doubles(d, line, mask);
        const auto ids = read_texts(d, line, id);
        const size_t n = std::max(x.size(), px.size());
        for (size_t i = 0; i < n; ++i) {
            if (i < m.size() && defined(m[i]) && m[i] <= 0) continue;
            map::MapTarget t;
            if (i < px.size() && i < py.size() && defined(px[i]) && defined(py[i]))
                t = {px[i], py[i], ""};
            else if (i < x.size() && i < y.size() && defined(x[i]) && defined(y[i]))
                t = {x[i], y[i], ""};
            else
                continue;
            t.label = i < ids.size() ? trim_blanks(ids[i]) : std::to_string(i + 1);
            out.push_back(t);
        }
    }
    return out;
}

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

std::string fixed(double v, double step) {
    int dec = 0;
    if (step > 0) dec = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dec, v);
    return buf;
}

}  // namespace vexo::app
