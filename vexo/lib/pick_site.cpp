/*
 * Turns a site's readings or a grid file into a list of picks and passes that list on as CSV,
 * target database or in-memory pick list. A request is first resolved against the table of kinds,
 * then either the readings or the grid nodes are reduced to scattered points, and find_peaks
 * searches those points inside an optional polygon. For the analytic signal the readings are
 * gridded first and the grid's nodes, not the readings, become the points. The output functions
 * keep the order of the peaks, so a pick has the same number in each of them.
 */
#include "vexo/lib/pick_site.h"

#include "host/db.h"
#include "host/sys.h"
#include "vexo/core/gmt_library.h"
#include "vexo/core/grid_file.h"
#include "vexo/core/membrane_grid.h"
#include "vexo/core/polygon.h"
#include "vexo/core/site_data.h"
#include "vexo/core/survey_qc.h"
#include "vexo/lib/target_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vexo::pick {
namespace {

// Each row gives the kind's name, the channel read when the request names none, the response used
// when it sets none, and the sensor type. A request can override the channel and the response, but
// not the sensor type.
constexpr Kind kKinds[] = {
    {"mag", "Mag", Response::AnalyticSignal, 0}, {"em61", "Lower", Response::Value, 1},
    {"em61mk2", "Lower1", Response::Value, 12},  {"em61array", "Lower", Response::Value, 1},
    {"em63", "EM63", Response::Value, 3},
};
constexpr double kMaxNodes = 16e6;  // analytic-signal grids: the cell doubles beyond this
// Default thresholds, in background spreads. The analytic signal of noise, the length of a vector
// of three derivatives, has a longer upper tail than the noise itself: at 5 spreads a site of
// 2 million readings had about 40 peaks of noise alone, at 6 a few.
constexpr double kSigmas = 5, kAnalyticSigmas = 6;
constexpr double kMarginCells = 12;  // analytic-signal grids: cells beyond the readings

// Four significant digits, for the notes only: 1234.56 reads 1235.
std::string number(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.4g", v);
    return b;
}

// Strips spaces and tabs only, so a carriage return stays. For a blank string `a` is npos and `b`
// is not used.
std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// "A + B" gives {"A", "B"}, and a name without a plus gives itself. An empty part, as in "A+" or
// "A++B", throws, so the result has at least one name and none of them is empty.
std::vector<std::string> split_sum(const std::string& named) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t plus = named.find('+', start);
        // After the last plus, `plus` is npos and the length is huge; substr cuts it to the rest
        // of the string.
        parts.push_back(trimmed(named.substr(start, plus - start)));
        if (parts.back().empty())
            throw std::runtime_error("the channel \"" + named + "\" has an empty channel name");
        if (plus == std::string::npos) return parts;
        start = plus + 1;
    }
}

// The readings of the channel (or sum of channels) on the site's selected survey lines.
site::SiteData read_channels(h_db db, const std::string& named) {
    const std::vector<std::string> parts = split_sum(named);
    site::SiteData data = site::read_site(db, {parts[0], "", false, true});
    for (size_t k = 1; k < parts.size(); ++k) {
        const site::SiteData more = site::read_site(db, {parts[k], "", false, true});
        // Values are added by line index and reading index, so the reads must give the same lines
        // with the same number of readings. A NaN in one channel makes the sum NaN, so a reading
        // counts only when all the channels have it.
        for (size_t l = 0; l < data.lines.size(); ++l) {
            auto& to = data.lines[l].value;
            const auto& from = more.lines[l].value;
            for (size_t i = 0; i < to.size(); ++i) to[i] += from[i];
        }
        // A sum of channels in different units has no unit of its own, so it is left blank.
        if (more.units != data.units) data.units.clear();
    }
    data.channel = named;
    return data;
}

Points points_of(const site::SiteData& data) {
    Points p;
    data.points(p.x, p.y, p.v);
    return p;
}

// Blank nodes are dropped here, which is how nodes blanked earlier stay out of the search.
Points points_of(const grid::Grid& g) {
    Points p;
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) {
            const float z = g.at(c, r);
            if (std::isnan(z)) continue;
            p.x.push_back(g.x0 + c * g.dx);
            p.y.push_back(g.y0 + r * g.dy);
            p.v.push_back(z);
        }
    return p;
}

// d/dx (axis 0) or d/dy (axis 1) at a node by central differences, one-sided at the edges.
double derivative(const grid::Grid& g, int c, int r, int axis) {
    const int n = axis == 0 ? g.nx : g.ny, at = axis == 0 ? c : r;
    // Clamping gives both cases: with 10 nodes, node 4 uses 3 and 5 and divides by two steps,
    // while node 0 uses 0 and 1 and divides by one. The axis needs at least two nodes, or the step
    // is zero.
    const int lo = std::max(0, at - 1), hi = std::min(n - 1, at + 1);
    const double a = axis == 0 ? g.at(lo, r) : g.at(c, lo),
                 b = axis == 0 ? g.at(hi, r) : g.at(c, hi);
    return (b - a) / ((hi - lo) * (axis == 0 ? g.dx : g.dy));
}

// The analytic-signal amplitude of a field given at every node, continued upward by `height`
// (0: as it is).
grid::Grid analytic_signal(const grid::Grid& raw, double height) {
    // The vertical derivative starts from the raw field and gets the height itself, while the
    // horizontal ones are differences of the continued field. Passing the already continued field
    // here would apply the height twice.
    const grid::Grid dz = grid::vertical_derivative(raw, height);
    const grid::Grid field = height > 0 ? grid::upward_continuation(raw, height) : raw;
    grid::Grid as = field;
    for (int r = 0; r < field.ny; ++r)
        for (int c = 0; c < field.nx; ++c) {
            const double gx = derivative(field, c, r, 0), gy = derivative(field, c, r, 1);
            const double gz = dz.at(c, r);
            as.at(c, r) = static_cast<float>(std::sqrt(gx * gx + gy * gy + gz * gz));
        }
    as.name = "analytic signal of " + (field.name.empty() ? std::string("the grid") : field.name);
    as.units = dz.units;
    return as;
}

// A grid file's blank nodes filled with the median of its values (for the FFT).
grid::Grid filled(const grid::Grid& g, std::vector<bool>& blank) {
    std::vector<float> values;
    blank.assign(g.size(), false);
    for (size_t i = 0; i < g.size(); ++i)
        if (std::isnan(g.z[i]))
            blank[i] = true;
        else
            values.push_back(g.z[i]);
    if (values.empty()) throw std::runtime_error("the grid has no values");
    // For an even count this is the upper of the two middle values: of 4 values, the third
    // smallest.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    grid::Grid f = g;
    for (size_t i = 0; i < f.size(); ++i)
        if (blank[i]) f.z[i] = values[values.size() / 2];
    return f;
}

struct Measured {
    Points points;
    std::string name, units;
};

// The value and absolute responses use the nodes as they are; the sign is dealt with later, in
// find_peaks. Only the analytic signal needs the blanks filled.
Measured from_grid_file(const SiteRequest& req, Response response, SiteResult& out) {
    grid::Grid g = grid::read_grd(req.grid_file);
    Measured m{{}, g.name.empty() ? req.grid_file : g.name, g.units};
    if (response == Response::AnalyticSignal) {
        std::vector<bool> blank;
        grid::Grid as = analytic_signal(filled(g, blank), 0);
        // The filled nodes hold invented values, and peaks there would mean nothing. They are
        // blanked before points_of runs, so they are not searched.
        for (size_t i = 0; i < as.size(); ++i)
            if (blank[i]) as.z[i] = NAN;
        m.name = "analytic signal of " + m.name;
        m.units = as.units;
        g = std::move(as);
    }
    out.notes.push_back("grid " + req.grid_file + ": " + std::to_string(g.nx) + " x " +
                        std::to_string(g.ny) + " nodes of " + number(g.dx));
    m.points = points_of(g);
    return m;
}

Measured from_readings(h_db db, const SiteRequest& req, const Kind& kind, Response response,
                       SiteResult& out) {
    const std::string named = req.channel.empty() ? kind.channel : req.channel;
    const site::SiteData data = read_channels(db, named);
    Measured m{points_of(data), named, data.units};
    if (m.points.size() == 0)
        throw std::runtime_error(data.file + ": the channel \"" + named +
                                 "\" has no values at readings with positions on the selected "
                                 "lines");
    if (response != Response::AnalyticSignal) return m;
    const double spacing = site::median_line_spacing(data);
    double cell = req.cell;
    // NaN asks for a cell of half the line spacing. With a cell given, an unknown spacing is no
    // error: the height then becomes one cell and the blanking distance two.
    if (std::isnan(cell)) {
        if (std::isnan(spacing))
            throw std::runtime_error(data.file +
                                     ": the line spacing is unknown (fewer than two "
                                     "lines); give the grid cell (--cell)");
        cell = spacing / 2;
    }
    if (!(cell > 0) || !std::isfinite(cell))
        throw std::invalid_argument("the grid cell must be a positive length");
    // Each doubling cuts the node count to a quarter: 1000 x 1000 at a cell of 0.1 is 100 million
    // nodes, at 0.2 it is 25 million, and at 0.4 it is 6.25 million, which passes. The margin is
    // added after this test, so the final grid can be somewhat larger than the limit. The test
    // also comes after the check of the cell, because a zero cell would never get out of the loop.
    grid::Region extent = data.extent();
    while ((extent.x1 - extent.x0) / cell * (extent.y1 - extent.y0) / cell > kMaxNodes) cell *= 2;
    // A margin of cells beyond the readings takes the FFT's edge effects; it is left out later.
    const double margin = kMarginCells * cell;
    extent = {extent.x0 - margin, extent.x1 + margin, extent.y0 - margin, extent.y1 + margin};
    grid::Region region = grid::aligned_region(extent, cell);
    if (!region.valid())
        region = grid::whole_cells({region.x0, region.x0, region.y0, region.y0}, cell);
    grid::Grid field = grid::membrane_grid(m.points.x, m.points.y, m.points.v, {cell, region});
    field.name = named;
    field.units = data.units;
    field.xy_units = data.xy_units;
    // The height follows the line spacing and not the cell, so a finer or doubled cell leaves it
    // unchanged while the spacing is known.
    const double height = std::isnan(spacing) ? cell : spacing / 2;
    grid::Grid as = analytic_signal(field, height);
    const double blank = std::isnan(spacing) ? 2 * cell : spacing;
    // Must come before points_of, which drops the blanked nodes. This removes the outer margin and
    // the wide gaps between readings, where the gridded field is only extrapolation or guesswork.
    grid::blank_far_nodes(as, m.points.x, m.points.y, blank);
    out.notes.push_back("analytic signal " + number(height) + " above the readings, on a grid of " +
                        number(cell) + " (" + std::to_string(as.nx) + " x " +
                        std::to_string(as.ny) + " nodes; nodes farther than " + number(blank) +
                        " from a reading left out)");
    return {points_of(as), as.name, as.units};
}

// Fails on an unreadable, malformed or empty polygon file rather than returning null; in pick_site
// a null area means picking everywhere.
std::unique_ptr<geo::Region> load_polygon(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(file + ": the polygon file cannot be opened");
    std::stringstream text;
    text << in.rdbuf();
    geo::PolygonSet set;
    std::string error;
    if (!geo::parse_polygons(text.str(), set, error)) throw std::runtime_error(file + ": " + error);
    if (set.polygons.empty())
        throw std::runtime_error(file + ": the polygon file holds no polygon");
    return std::make_unique<geo::Region>(set);
}

}  // namespace

// The match is exact, case included. The pointer refers to the static table, so it stays valid and
// must not be freed; an unknown name gives nullptr.
const Kind* find_kind(const std::string& name) {
    for (const Kind& k : kKinds)
        if (name == k.name) return &k;
    return nullptr;
}

std::string kind_names() {
    std::string s;
    for (const Kind& k : kKinds) s += (s.empty() ? "" : ", ") + std::string(k.name);
    return s;
}

std::optional<Response> parse_response(const std::string& text) {
    if (text == "value") return Response::Value;
    if (text == "absolute") return Response::Absolute;
    if (text == "analytic") return Response::AnalyticSignal;
    return std::nullopt;
}

// The site is not read when a grid file is given, but the kind must still be a known one, since it
// supplies the default response.
SiteResult pick_site(h_db site, const SiteRequest& req) {
    const Kind* kind = find_kind(req.kind);
    if (!kind)
        throw std::runtime_error("unknown kind \"" + req.kind + "\" (kinds: " + kind_names() + ")");
    const Response response = req.response.value_or(kind->response);
    SiteResult out;
    Measured m = req.grid_file.empty() ? from_readings(site, req, *kind, response, out)
                                       : from_grid_file(req, response, out);
    // Works on a copy of the settings. `absolute` is overwritten from the response, whatever the
    // request holds, and NaN sigmas stand for the default of that response.
    Settings s = req.settings;
    s.absolute = response == Response::Absolute;
    if (std::isnan(s.sigmas))
        s.sigmas = response == Response::AnalyticSignal ? kAnalyticSigmas : kSigmas;
    out.notes.push_back("background window " + number(s.window) + ", threshold " +
                        number(s.sigmas) + " spreads" +
                        (s.floor > 0 ? " and at least " + number(s.floor) : std::string()) +
                        ", minimum separation " + number(s.min_separation));
    std::unique_ptr<geo::Region> area;
    if (!req.polygon.empty()) area = load_polygon(req.polygon);
    // The lambda refers to `area`, which therefore has to live until find_peaks returns. An empty
    // function means no limit on position.
    out.peaks = find_peaks(m.points, s,
                           area ? [&](double x, double y) { return area->contains(x, y); }
                                : std::function<bool(double, double)>());
    out.measured = m.name;
    out.units = m.units;
    // Counts the points searched: for the analytic signal these are grid nodes, not readings.
    out.points = m.points.size();
    return out;
}

// Only a kind with type 12 depends on the database: it becomes 2 when the SENSOR setting is
// exactly "EM61MKII". The other kinds keep the type from the table.
int32_t sensor_type(h_db site, const Kind& kind) {
    char sensor[64] = "";
    sGetRegSymbSetting_DB(site, NULLSYMB, "SENSOR", sensor, sizeof sensor);
    if (kind.sensor_type == 12 && std::string(sensor) == "EM61MKII") return 2;
    return kind.sensor_type;
}

fit::PickList as_pick_list(const std::vector<Peak>& peaks) {
    fit::PickList list;
    for (size_t i = 0; i < peaks.size(); ++i) {
        fit::Pick p;
        p.number = static_cast<int32_t>(i + 1);
        p.id = std::to_string(p.number);
        p.x = peaks[i].x;
        p.y = peaks[i].y;
        p.line = i + 2;
        list.picks.push_back(std::move(p));
    }
    return list;
}

// Peak is the response itself, not the amplitude, which is Peak less Background. The ID is the
// rank in the list, starting at 1.
void write_picks_csv(const std::vector<Peak>& peaks, std::ostream& out) {
    out << "ID,X,Y,Mask,Peak,Background\n";
    char row[160];
    for (size_t i = 0; i < peaks.size(); ++i) {
        const Peak& p = peaks[i];
        std::snprintf(row, sizeof row, "%zu,%.3f,%.3f,1,%.6g,%.6g\n", i + 1, p.x, p.y, p.value,
                      p.background);
        out << row;
    }
}

// Writes to a temporary file beside the target and renames it when complete, so a failed write
// leaves an existing file of that name as it was.
void save_picks_csv(const std::vector<Peak>& peaks, const std::string& file) {
    const std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error(file + ": the pick list cannot be written");
        write_picks_csv(peaks, out);
        // Flushing here brings out late errors such as a full disk before the rename. The stream
        // is closed before the removal because some platforms refuse to delete an open file.
        if (!out.flush()) {
            out.close();
            std::remove(temporary.c_str());
            throw std::runtime_error(file + ": the pick list cannot be written");
        }
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error(file + ": the pick list cannot be put in place");
    }
}

void write_target_db(h_ap ap, const std::vector<Peak>& peaks, const std::string& units, h_db site,
                     const fit::TargetListPlan& plan) {
    // Has to come first, as the table below opens the file named in the plan. It stands outside
    // the try block, so a failed import deletes nothing here.
    fit::import_targets(ap, as_pick_list(peaks), site, plan);
    try {
        targets::TargetTable t(ap, plan.target_file, plan.group, true, plan.user, plan.password);
        std::vector<double> peak, background;
        // Both columns are in the order of `peaks`, the same order as the imported pick list,
        // which is what matches values to targets.
        for (const Peak& p : peaks) peak.push_back(p.value), background.push_back(p.background);
        t.write_numbers("Pick_Peak", peak, units, 3);
        t.write_numbers("Pick_Background", background, units, 3);
        t.commit();
    } catch (...) {
        // The table is local to the try block and so is already destroyed here. Deleting the file
        // keeps a target list without its pick columns from being left behind.
        Del_SYS(plan.target_file.c_str());
        throw;
    }
}

// The first line that is neither blank nor a # comment is the header; the columns may stand in any
// order among others. A bad row throws with its line number instead of being skipped, and a file
// with only a header gives empty positions.
Positions read_positions_csv(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error(file + ": cannot be opened");
    Positions out;
    int cx = -1, cy = -1;
    size_t line = 0;
    for (std::string text; std::getline(in, text);) {
        ++line;
        // Without this, the last cell of a file with Windows line ends could keep a carriage
        // return and be refused as a number.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (trimmed(text).empty() || text[0] == '#') continue;
        std::vector<std::string> cells;
        std::stringstream ss(text);
        for (std::string c; std::getline(ss, c, ',');) cells.push_back(trimmed(c));
        const std::string where = file + ":" + std::to_string(line) + ": ";
        // A negative `cx` also means that the header has not been read yet. Names match in either
        // case, and of repeated names the last one counts.
        if (cx < 0) {
            for (size_t k = 0; k < cells.size(); ++k) {
                std::string name = cells[k];
                for (char& ch : name)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (name == "x") cx = static_cast<int>(k);
                if (name == "y") cy = static_cast<int>(k);
            }
            if (cx < 0 || cy < 0)
                throw std::runtime_error(where + "the header names no X and Y columns");
            continue;
        }
        double v[2];
        const int at[2] = {cx, cy};
        for (int k = 0; k < 2; ++k) {
            const size_t c = static_cast<size_t>(at[k]);
            char* end = nullptr;
            v[k] = c < cells.size() ? std::strtod(cells[c].c_str(), &end) : NAN;
            // The order of the tests matters: in a short row `end` is still null, so the column
            // count is checked before `end` is read. An empty cell needs its own test because
            // strtod gives 0 for it with nothing left over. "12.5m" is refused because the m
            // remains.
            if (c >= cells.size() || cells[c].empty() || *end != '\0' || !std::isfinite(v[k]))
                throw std::runtime_error(where + "column " + std::to_string(c + 1) +
                                         (k ? " (Y)" : " (X)") + " is not a number");
        }
        out.x.push_back(v[0]);
        out.y.push_back(v[1]);
    }
    if (cx < 0) throw std::runtime_error(file + ": no header naming X and Y");
    return out;
}

}  // namespace vexo::pick
