/*
 * Runs GMT modules inside the process to grid scattered readings, write grid files, trace contours
 * and filter grids with an FFT. These operations check their input, open one Session, exchange
 * data with GMT in memory and copy the results out before the session ends, because GMT's objects
 * belong to it. to_gmt and from_gmt turn the rows over, since Grid counts them from the south.
 * GMT's printed messages collect in the live Session and become the text of a GridError or the
 * warnings of grid_points. The lock is not recursive, so a thread holding a Session must not call
 * a function that opens another.
 */
#include "vexo/core/gmt_library.h"

#include "vexo/core/crs.h"
#include "vexo/core/point_index.h"
#include "vexo/core/temp_folder.h"

#include <gmt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vexo::grid {
namespace {

// usable() treats a coordinate or value exactly equal to this as missing.
constexpr double kDummy = -1.0e32;

// GMT is not thread-safe: one session at a time in the process, and its print callback (which has
// no user pointer) writes into the messages of that session.
std::mutex& gmt_lock() {
    static std::mutex m;
    return m;
}
// Null between sessions; set and cleared while gmt_lock is held.
std::vector<std::string>* g_messages = nullptr;

int on_gmt_print(FILE*, const char* message) {
    if (g_messages && message) {
        // Line ends are cut so that text() can join several messages on one line; a message that
        // is then empty is dropped.
        std::string m(message);
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
        if (!m.empty()) g_messages->push_back(std::move(m));
    }
    return 0;
}

unsigned flags(unsigned a, unsigned b) { return a | b; }

// Shortest text that reads back as the same double.
std::string num(double v) {
    // 64 characters are ample for the shortest form of a double, so the error code is not
    // examined. to_chars ignores the locale, so GMT's arguments get a decimal point whatever the
    // host has set.
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, p);
}

class Session {
public:
    Session() : hold_(gmt_lock()) {
        // Set before the session is created, so that the messages of a failed start are caught as
        // well.
        g_messages = &messages_;
        api_ =
            GMT_Create_Session("vexo", 2, GMT_SESSION_NOEXIT | GMT_SESSION_NOHISTORY, on_gmt_print);
        if (!api_) {
            // A constructor that throws gets no destructor call, so the pointer is cleared by
            // hand; hold_ is already built and still unlocks.
            g_messages = nullptr;
            throw GridError("the GMT library could not start a session" + text(", "));
        }
    }
    ~Session() {
        // GMT may print while it shuts down, so the message list stays in place until the session
        // is gone.
        GMT_Destroy_Session(api_);
        g_messages = nullptr;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void* api() const { return api_; }

    // Runs a module; a non-zero result or an "[ERROR]" message is a failure with GMT's text.
    void call(const char* module, const std::string& args) {
        // Only messages from here on count, so an error line of an earlier call does not fail this
        // one.
        const size_t first = messages_.size();
        const int rc =
            GMT_Call_Module(api_, module, GMT_MODULE_CMD, const_cast<char*>(args.c_str()));
        // The code is added only when no error line explains the failure: code 72 without messages
        // gives "GMT surface failed (code 72)".
        if (rc != 0 || has_error(first))
            throw GridError(
                std::string("GMT ") + module + " failed" + text(": ", first) +
                (rc != 0 && !has_error(first) ? " (code " + std::to_string(rc) + ")" : ""));
    }
    // Throws when GMT reported an error since message `first`, or when `ok` is false.
    void check(bool ok, const std::string& what, size_t first = 0) {
        if (ok && !has_error(first)) return;
        throw GridError(what + text(": ", first));
    }
    // Take this before a GMT call and pass it to check() or text() to limit them to what the call
    // printed.
    size_t mark() const { return messages_.size(); }
    std::vector<std::string> warnings() const {
        std::vector<std::string> w;
        for (const auto& m : messages_)
            if (m.find("[WARNING]") != std::string::npos) w.push_back(m);
        return w;
    }
    // Messages from `first` on, joined, each once (GMT repeats its API error lines).
    std::string text(const char* lead, size_t first = 0) const {
        // For the messages A, A, B and the lead ": " the result is ": A; B"; without messages it
        // is empty, lead included.
        std::string t;
        std::vector<std::string> seen;
        for (size_t i = first; i < messages_.size(); ++i) {
            if (std::find(seen.begin(), seen.end(), messages_[i]) != seen.end()) continue;
            seen.push_back(messages_[i]);
            t += (t.empty() ? lead : "; ") + messages_[i];
        }
        return t;
    }
    void rename_in_messages(const std::string& from, const std::string& to) {
        // Replaces until no `from` is left in a message, so `to` must not contain `from`.
        for (auto& m : messages_)
            for (size_t p; (p = m.find(from)) != std::string::npos;) m.replace(p, from.size(), to);
    }

private:
    bool has_error(size_t first) const {
        for (size_t i = first; i < messages_.size(); ++i)
            if (is_error(messages_[i])) return true;
        return false;
    }
    // GMT marks module errors "[ERROR]"; its API functions report errors as "module (function):
    // text" without the mark (and may still return 0, e.g. for an -R and -I that do not fit).
    static bool is_error(const std::string& m) {
        if (m.find("[ERROR]") != std::string::npos) return true;
        // In "GMT_Put (gmtapi_x): bad" the bracket is found at 7, the seven characters before it
        // are letters or underscores, and "gmt" follows at 9, so it is an error. Ordinary prose
        // such as "grid file (gmt" fails on its space.
        const size_t open = m.find(" (");
        if (open == std::string::npos || open == 0) return false;
        for (size_t i = 0; i < open; ++i)
            if (!std::isalnum(static_cast<unsigned char>(m[i])) && m[i] != '_') return false;
        const size_t close = m.find("): ", open);
        return close != std::string::npos && m.compare(open + 2, 3, "gmt") == 0;
    }
    // Declared first, so it is released last: the messages are destroyed before another thread can
    // start a session.
    std::lock_guard<std::mutex> hold_;
    std::vector<std::string> messages_;
    void* api_ = nullptr;
};

// A virtual file of a session, closed when it goes out of scope.
class VirtualFile {
public:
    // Keeps a reference to the session, so declare it after the Session; reverse destruction then
    // closes the file while the session still exists.
    VirtualFile(Session& s, unsigned family, unsigned geometry, unsigned direction, void* data)
        : s_(s) {
        const size_t first = s.mark();
        const int rc = GMT_Open_VirtualFile(s.api(), family, geometry, direction, data, name_);
        s.check(rc == 0, "GMT could not open a virtual file", first);
        open_ = true;
    }
    ~VirtualFile() {
        if (open_) GMT_Close_VirtualFile(s_.api(), name_);
    }
    VirtualFile(const VirtualFile&) = delete;
    VirtualFile& operator=(const VirtualFile&) = delete;
    const char* name() const { return name_; }
    // The object written into an output virtual file; it belongs to the session.
    void* read() {
        const size_t first = s_.mark();
        void* obj = GMT_Read_VirtualFile(s_.api(), name_);
        s_.check(obj != nullptr, "GMT returned no result", first);
        return obj;
    }

private:
    Session& s_;
    char name_[GMT_VF_LEN] = {};
    bool open_ = false;
};

// "name [units]" of GMT's unit fields.
std::string name_with_units(const std::string& name, const std::string& units) {
    return units.empty() ? name : name + " [" + units + "]";
}
void split_units(const char* field, std::string& name, std::string& units) {
    std::string f(field);
    // The last " [" is taken, so a name may contain brackets itself. "mag [nT]" has it at 3 and
    // splits into "mag" and the 8 - 3 - 3 = 2 characters "nT"; without a closing bracket the whole
    // field is the name.
    const size_t open = f.rfind(" [");
    if (!f.empty() && f.back() == ']' && open != std::string::npos) {
        name = f.substr(0, open);
        units = f.substr(open + 2, f.size() - open - 3);
    } else {
        name = f;
        units.clear();
    }
}

void copy_field(char* dest, size_t size, const std::string& text) {
    std::memset(dest, 0, size);
    // At most size - 1 bytes are copied, which keeps the final zero; longer text is cut.
    std::memcpy(dest, text.data(), std::min(size - 1, text.size()));
}

// Our grid as a GMT grid of the session (node registration; GMT keeps rows from the north).
GMT_GRID* to_gmt(Session& s, const Grid& g) {
    double wesn[4] = {g.x0, g.x1(), g.y0, g.y1()};
    double inc[2] = {g.dx, g.dy};
    const size_t first = s.mark();
    auto* G = static_cast<GMT_GRID*>(GMT_Create_Data(s.api(), GMT_IS_GRID, GMT_IS_SURFACE,
                                                     GMT_CONTAINER_AND_DATA, nullptr, wesn, inc,
                                                     GMT_GRID_NODE_REG, GMT_NOTSET, nullptr));
    s.check(G != nullptr,
            "GMT could not make a grid of " + std::to_string(g.nx) + " x " + std::to_string(g.ny) +
                " nodes",
            first);
    GMT_GRID_HEADER* h = G->header;
    // GMT works out the size from the range and spacing. A different size must stop here, as the
    // loop below copies nx values into each of ny rows.
    if (h->n_columns != static_cast<unsigned>(g.nx) || h->n_rows != static_cast<unsigned>(g.ny))
        throw GridError("GMT changed the grid's size from " + std::to_string(g.nx) + " x " +
                        std::to_string(g.ny) + " nodes");
    // GMT_Get_Index allows for the padding GMT keeps around a grid, so rows are not contiguous and
    // each is placed by itself. With ny = 3, GMT row 0 takes grid row 2.
    for (int r = 0; r < g.ny; ++r) {
        gmt_grdfloat* row = G->data + GMT_Get_Index(s.api(), h, r, 0);
        const float* src = &g.z[static_cast<size_t>(g.ny - 1 - r) * g.nx];
        std::copy_n(src, g.nx, row);
    }
    // Modules (grdcontour) take the value range from the header, not from the values.
    const auto [lo, hi] = g.range();
    // A grid without any value has a NaN range; the header gets 0 instead.
    h->z_min = std::isnan(lo) ? 0 : lo;
    h->z_max = std::isnan(hi) ? 0 : hi;
    copy_field(h->z_units, sizeof h->z_units,
               name_with_units(g.name.empty() ? "z" : g.name, g.units));
    copy_field(h->x_units, sizeof h->x_units, name_with_units("x", g.xy_units));
    copy_field(h->y_units, sizeof h->y_units, name_with_units("y", g.xy_units));
    copy_field(h->title, sizeof h->title, g.name.empty() ? "vexo grid" : "vexo grid of " + g.name);
    copy_field(h->remark, sizeof h->remark, g.remark);
    copy_field(h->command, sizeof h->command, "vexo");
    return G;
}

// A copy of a GMT grid the session owns.
Grid from_gmt(Session& s, const GMT_GRID* G) {
    const GMT_GRID_HEADER* h = G->header;
    // xy_off is 0 for node registration and 0.5 for pixel registration, so a pixel grid from 0
    // with a spacing of 10 has its first node at 5.
    const double x0 = h->wesn[0] + h->xy_off * h->inc[0];
    const double y0 = h->wesn[2] + h->xy_off * h->inc[1];
    Grid g(static_cast<int>(h->n_columns), static_cast<int>(h->n_rows), x0, y0, h->inc[0],
           h->inc[1]);
    for (int r = 0; r < g.ny; ++r) {
        const gmt_grdfloat* row =
            G->data + GMT_Get_Index(s.api(), const_cast<GMT_GRID_HEADER*>(h), r, 0);
        std::copy_n(row, g.nx, &g.z[static_cast<size_t>(g.ny - 1 - r) * g.nx]);
    }
    std::string ignored;
    split_units(h->z_units, g.name, g.units);
    // to_gmt writes "z" for a grid without a name, so it is turned back into an empty one here.
    if (g.name == "z") g.name.clear();
    split_units(h->x_units, ignored, g.xy_units);
    g.remark = h->remark;
    // The WKT takes precedence over the EPSG number when the header has both.
    if (h->ProjRefWKT && *h->ProjRefWKT)
        g.crs = crs_label(h->ProjRefWKT);
    else if (h->ProjRefEPSG > 0)
        g.crs = "EPSG:" + std::to_string(h->ProjRefEPSG);
    return g;
}

bool usable(double v) { return std::isfinite(v) && v != kDummy; }

// A single -I number applies to both axes, so the cells are square.
std::string region_args(const Region& r, double cell) {
    return " -R" + num(r.x0) + "/" + num(r.x1) + "/" + num(r.y0) + "/" + num(r.y1) + " -I" +
           num(cell);
}

void check_options(const GriddingOptions& o) {
    // Written as a negation so that NaN is refused too. This test comes first because the later
    // ones divide by the cell.
    if (!(o.cell > 0) || !std::isfinite(o.cell))
        throw GridError("the cell size must be a positive number (given " + num(o.cell) + ")");
    if (!o.region.valid()) throw GridError("the gridding region is empty or not finite");
    // Counted in double, so a tiny cell cannot overflow an integer. A region of 100 x 50 with a
    // cell of 10 gives 11 x 6 = 66 nodes, as both edges carry nodes.
    const double nodes = (std::floor((o.region.x1 - o.region.x0) / o.cell) + 1) *
                         (std::floor((o.region.y1 - o.region.y0) / o.cell) + 1);
    if (nodes > kMaxGridNodes)
        throw GridError("a cell of " + num(o.cell) + " gives " + num(std::round(nodes)) +
                        " nodes over the region, more than the host grids; choose a larger cell");
    for (double span : {o.region.x1 - o.region.x0, o.region.y1 - o.region.y0}) {
        // A width of 100 with a cell of 30 is 3.33 cells, 0.33 from a whole number, and is
        // refused. The tolerance grows with the number of cells to allow for rounding.
        const double cells = span / o.cell;
        if (std::fabs(cells - std::round(cells)) > 1e-6 * std::max(1.0, cells))
            throw GridError("the region " + num(o.region.x0) + "/" + num(o.region.x1) + "/" +
                            num(o.region.y0) + "/" + num(o.region.y1) +
                            " is not a whole number of cells of " + num(o.cell) + " wide and high");
    }
    if (!(o.blank_radius >= 0) || !(o.tension >= 0 && o.tension < 1) || o.max_iterations < 0)
        throw GridError(
            "the blanking radius must be >= 0, the tension in [0, 1) and the "
            "iterations >= 0");
}

}  // namespace

void blank_far_nodes(Grid& g, const std::vector<double>& x, const std::vector<double>& y,
                     double radius) {
    // A radius of a few cells (the usual: about the line spacing): each point marks the nodes
    // within the radius, a few dozen, in one pass over the points. Wider: a query per node.
    const double reach_x = radius / g.dx, reach_y = radius / g.dy;
    // The product estimates the nodes marked per point: a radius of 4 cells gives 9 x 9 = 81 and
    // takes this path, 5 cells give 121 and take the index.
    if ((2 * reach_x + 1) * (2 * reach_y + 1) <= 100) {
        std::vector<uint8_t> near(g.size(), 0);
        const double r2 = radius * radius;
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
            const double u = (x[i] - g.x0) / g.dx, v = (y[i] - g.y0) / g.dy;
            // Points too far outside to reach a node are dropped here, which also keeps the
            // conversions to int below within range.
            if (u < -reach_x - 1 || u > g.nx + reach_x || v < -reach_y - 1 || v > g.ny + reach_y)
                continue;
            // The nodes that can be within the radius, with a margin for rounding.
            const double c0 = std::max(0.0, std::ceil(u - reach_x - 1e-6)),
                         c1 = std::min(g.nx - 1.0, std::floor(u + reach_x + 1e-6)),
                         r0 = std::max(0.0, std::ceil(v - reach_y - 1e-6)),
                         r1 = std::min(g.ny - 1.0, std::floor(v + reach_y + 1e-6));
            for (int r = static_cast<int>(r0); r <= r1; ++r)
                for (int c = static_cast<int>(c0); c <= c1; ++c) {
                    const double dx = x[i] - (g.x0 + c * g.dx), dy = y[i] - (g.y0 + r * g.dy);
                    // The box only narrows the search; the distance in map units decides, and a
                    // node exactly on the radius is kept.
                    if (dx * dx + dy * dy <= r2) near[static_cast<size_t>(r) * g.nx + c] = 1;
                }
        }
        // Blanking waits until all points have left their marks, because one point alone cannot
        // tell that a node is far from the others.
        for (size_t k = 0; k < g.size(); ++k)
            if (!near[k]) g.z[k] = NAN;
        return;
    }
    // The index is built for this same radius, the only one it is asked about.
    const PointIndex index(x, y, radius);
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c)
            if (!index.any_within(g.x0 + c * g.dx, g.y0 + r * g.dy, radius)) g.at(c, r) = NAN;
}

Region aligned_region(const Region& data, double cell) {
    // Edges move outwards to multiples of the cell: 12.3 to 47.1 with a cell of 5 becomes 10 to
    // 50. An edge already on a multiple stays.
    return {std::floor(data.x0 / cell) * cell, std::ceil(data.x1 / cell) * cell,
            std::floor(data.y0 / cell) * cell, std::ceil(data.y1 / cell) * cell};
}

Region whole_cells(const Region& r, double cell) {
    auto widen = [&](double a, double b) {
        // The lower edge stays and the upper one moves: 0 to 10.2 with a cell of 1 becomes 0 to
        // 11. Subtracting 1e-6 keeps 10.0000001 cells at 10, and a region of no width still gets
        // one cell.
        const double cells = std::max(1.0, std::ceil((b - a) / cell - 1e-6));
        return a + cells * cell;
    };
    return {r.x0, widen(r.x0, r.x1), r.y0, widen(r.y0, r.y1)};
}

Grid grid_points(const std::vector<double>& x, const std::vector<double>& y,
                 const std::vector<double>& z, const GriddingOptions& options,
                 std::vector<std::string>* warnings) {
    check_options(options);
    if (x.size() != y.size() || x.size() != z.size())
        throw GridError("the X, Y and value arrays differ in length");
    // The usable points inside the region, in arrays GMT only references.
    std::vector<double> px, py, pz;
    // Filtered points also serve the blanking at the end, so a reading without a value does not
    // keep the nodes around it.
    for (size_t i = 0; i < x.size(); ++i)
        if (usable(x[i]) && usable(y[i]) && usable(z[i]) && options.region.contains(x[i], y[i])) {
            px.push_back(x[i]);
            py.push_back(y[i]);
            pz.push_back(z[i]);
        }
    if (px.size() < 3)
        throw GridError("only " + std::to_string(px.size()) +
                        " readings with a position and a value lie inside the region; at least 3 "
                        "are needed to grid");
    // Opened after px, py and pz are filled, so those arrays outlive the session that refers to
    // them; they must not be resized from here on.
    Session s;
    uint64_t dim[4] = {3, px.size(), 0, 0};
    const size_t first = s.mark();
    // Container only: GMT allocates no columns, and the three GMT_Put_Vector calls attach ours.
    auto* V = static_cast<GMT_VECTOR*>(GMT_Create_Data(s.api(), GMT_IS_VECTOR, GMT_IS_POINT,
                                                       GMT_CONTAINER_ONLY, dim, nullptr, nullptr, 0,
                                                       0, nullptr));
    s.check(V != nullptr, "GMT could not take the points", first);
    s.check(GMT_Put_Vector(s.api(), V, 0, GMT_DOUBLE, px.data()) == 0 &&
                GMT_Put_Vector(s.api(), V, 1, GMT_DOUBLE, py.data()) == 0 &&
                GMT_Put_Vector(s.api(), V, 2, GMT_DOUBLE, pz.data()) == 0,
            "GMT could not take the points", first);
    const std::string region = region_args(options.region, options.cell);
    GMT_DATASET* means = nullptr;
    {
        // The block closes both virtual files before surface runs. `means` stays valid after it,
        // since the object belongs to the session.
        VirtualFile in(s, flags(GMT_IS_DATASET, GMT_VIA_VECTOR), GMT_IS_POINT,
                       flags(GMT_IN, GMT_IS_REFERENCE), V);
        VirtualFile out(s, GMT_IS_DATASET, GMT_IS_POINT, GMT_OUT, nullptr);
        // Averages the readings of each cell into one point, as surface wants no more than one
        // value per cell.
        s.call("blockmean", std::string(in.name()) + region + " ->" + out.name());
        means = static_cast<GMT_DATASET*>(out.read());
    }
    VirtualFile in(s, GMT_IS_DATASET, GMT_IS_POINT, flags(GMT_IN, GMT_IS_REFERENCE), means);
    VirtualFile out(s, GMT_IS_GRID, GMT_IS_SURFACE, GMT_OUT, nullptr);
    std::string args = std::string(in.name()) + region;
    // Zero for the tension or the iterations leaves the option out, so GMT's own default applies.
    if (options.tension > 0) args += " -T" + num(options.tension);
    if (options.max_iterations > 0) args += " -N" + std::to_string(options.max_iterations);
    s.call("surface", args + " -G" + out.name());
    Grid g = from_gmt(s, static_cast<GMT_GRID*>(out.read()));
    if (g.defined() == 0) throw GridError("GMT surface gave a grid without values" + s.text(": "));
    // Filled only on success; when a step fails, the messages travel in the exception instead.
    if (warnings) *warnings = s.warnings();
    // GMT fits the spacing to the region in floating point (0.0999999999998 for 0.1): keep the
    // spacing asked for when that is all the difference.
    if (std::fabs(g.dx - options.cell) < 1e-9 * options.cell) g.dx = options.cell;
    if (std::fabs(g.dy - options.cell) < 1e-9 * options.cell) g.dy = options.cell;
    if (options.blank_radius > 0) blank_far_nodes(g, px, py, options.blank_radius);
    g.remark = "blockmean and surface, cell " + num(options.cell) +
               (options.blank_radius > 0 ? ", blanked beyond " + num(options.blank_radius) : "");
    return g;
}

void write_grd(const Grid& g, const std::string& file) {
    if (g.nx < 2 || g.ny < 2)
        throw GridError(file + ": a grid file needs at least 2 x 2 nodes (the grid has " +
                        std::to_string(g.nx) + " x " + std::to_string(g.ny) + ")");
    // to_gmt reads nx values for each of ny rows from z, so a shorter array has to be refused
    // first.
    if (g.z.size() != static_cast<size_t>(g.nx) * g.ny)
        throw GridError(file + ": the grid's values do not match its size");
    TempFolder tmp;
    const std::string out = tmp.file("output.grd");
    {
        // The block ends the session, and with it the lock, before the finished file is installed.
        Session s;
        // Classic netCDF: read by every GMT, GDAL and QGIS version, and checkable before reading.
        s.check(GMT_Set_Default(s.api(), "IO_NC4_CHUNK_SIZE", "classic") == 0,
                "GMT refused the classic netCDF format");
        GMT_GRID* G = to_gmt(s, g);
        std::string wkt;
        if (!g.crs.empty()) {
            wkt = crs_wkt(g.crs);
            // The header gets a copy in GMT's own memory, because GMT frees it with the grid and
            // `wkt` is a local string.
            G->header->ProjRefWKT = GMT_Duplicate_String(s.api(), wkt.c_str());
        }
        const size_t first = s.mark();
        // The suffix "=nf" selects GMT's netCDF format with 32-bit floats; it is part of GMT's
        // argument, not of the file's name.
        const int rc = GMT_Write_Data(s.api(), GMT_IS_GRID, GMT_IS_FILE, GMT_IS_SURFACE,
                                      GMT_CONTAINER_AND_DATA, nullptr, (out + "=nf").c_str(), G);
        // Must come before check(), which builds the exception from the messages; the user then
        // reads the name asked for, not the temporary one.
        s.rename_in_messages(out, file);
        s.check(rc == 0, file + ": GMT could not write the grid", first);
    }
    install_file(out, file);
}

std::vector<ContourLine> contour_lines(const Grid& g, double interval) {
    if (!(interval > 0) || !std::isfinite(interval))
        throw GridError("the contour interval must be a positive number");
    const auto [lo, hi] = g.range();
    // No node has a value, so there is nothing to contour, which is not an error.
    if (std::isnan(lo)) return {};
    // Values from 0 to 50000 pass with an interval of 5 (10000 levels) and are refused with 4
    // (12500).
    if ((hi - lo) / interval > 10000)
        throw GridError("a contour interval of " + num(interval) + " gives more than 10000 levels");
    if (g.nx < 2 || g.ny < 2) return {};
    Session s;
    GMT_GRID* G = to_gmt(s, g);
    VirtualFile in(s, GMT_IS_GRID, GMT_IS_SURFACE, flags(GMT_IN, GMT_IS_REFERENCE), G);
    VirtualFile out(s, GMT_IS_DATASET, GMT_IS_LINE, GMT_OUT, nullptr);
    s.call("grdcontour", std::string(in.name()) + " -C" + num(interval) + " -D" + out.name());
    const auto* D = static_cast<const GMT_DATASET*>(out.read());
    std::vector<ContourLine> lines;
    for (uint64_t t = 0; t < D->n_tables; ++t)
        for (uint64_t k = 0; k < D->table[t]->n_segments; ++k) {
            const GMT_DATASEGMENT* seg = D->table[t]->segment[k];
            // One point makes no line, and without a third column there is no level to read.
            if (seg->n_rows < 2 || D->n_columns < 3) continue;
            ContourLine c;
            // The level is the same all along a contour, so the first row's third column is
            // enough.
            c.level = seg->data[2][0];
            c.x.assign(seg->data[0], seg->data[0] + seg->n_rows);
            c.y.assign(seg->data[1], seg->data[1] + seg->n_rows);
            lines.push_back(std::move(c));
        }
    return lines;
}

namespace {

// The least-squares plane a + b (col - cc) + c (row - rc) of a grid's values, in node units.
struct NodePlane {
    // cc and rc are the middle of the grid in node numbers, so `a` is the mean of the values.
    double cc = 0, rc = 0, a = 0, b = 0, c = 0;
    double at(int col, int row) const { return a + b * (col - cc) + c * (row - rc); }
};
NodePlane node_plane(const Grid& g) {
    NodePlane p;
    // Measuring from the middle makes the sums of x, y and x * y zero, which is what lets each
    // term be solved alone. A row of 10, 12, 14 has cc = 1, a = 12 and b = (-10 + 14) / 2 = 2, so
    // at() gives 14 for the last column.
    p.cc = (g.nx - 1) / 2.0, p.rc = (g.ny - 1) / 2.0;
    // On a full regular grid the three terms are orthogonal: each coefficient is a ratio of sums.
    double sv = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) {
            const double v = g.at(c, r), x = c - p.cc, y = r - p.rc;
            sv += v, sx += x * v, sy += y * v, sxx += x * x, syy += y * y;
        }
    p.a = sv / static_cast<double>(g.size());
    // A grid one column wide has sxx = 0; its slope is set to 0 rather than divided by zero.
    p.b = sxx > 0 ? sx / sxx : 0;
    p.c = syy > 0 ? sy / syy : 0;
    return p;
}

// A grid through grdfft with the given operations ("-D", "-C0.25"), on the same nodes. The
// plane of the values is taken off first (GMT's FFT tapers the extended grid to zero, which a
// level of 50000 nT or a regional gradient would turn into edges); `restore` adds it back.
Grid through_fft(const Grid& g, const std::string& operations, const char* what, bool restore) {
    if (g.nx < 2 || g.ny < 2 || g.z.size() != static_cast<size_t>(g.nx) * g.ny)
        throw GridError(std::string(what) + " needs a grid of at least 2 x 2 nodes");
    // Checked before the plane is fitted: one NaN would spoil its sums and, through the FFT, every
    // node of the result.
    for (float v : g.z)
        if (!std::isfinite(v))
            throw GridError(std::string(what) + " needs a value at every node of the grid");
    const NodePlane plane = node_plane(g);
    Grid flat = g;
    for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c)
            flat.at(c, r) = static_cast<float>(g.at(c, r) - plane.at(c, r));
    Session s;
    GMT_GRID* G = to_gmt(s, flat);
    VirtualFile in(s, GMT_IS_GRID, GMT_IS_SURFACE, flags(GMT_IN, GMT_IS_REFERENCE), G);
    VirtualFile out(s, GMT_IS_GRID, GMT_IS_SURFACE, GMT_OUT, nullptr);
    s.call("grdfft", std::string(in.name()) + " " + operations + " -G" + out.name());
    Grid d = from_gmt(s, static_cast<GMT_GRID*>(out.read()));
    // The loop below adds the plane node by node, so both grids must have the same nodes.
    if (d.nx != g.nx || d.ny != g.ny) throw GridError("GMT grdfft returned a grid of another size");
    d.x0 = g.x0, d.y0 = g.y0, d.dx = g.dx, d.dy = g.dy;  // as given, not as GMT rounds them
    // A plane is unchanged by upward continuation, so it can be added back as it was. Its vertical
    // derivative is zero, so a derivative goes without it.
    if (restore)
        for (int r = 0; r < g.ny; ++r)
            for (int c = 0; c < g.nx; ++c)
                d.at(c, r) = static_cast<float>(d.at(c, r) + plane.at(c, r));
    // `flat` carries no coordinate system through GMT, so this is taken from the input; the name
    // and units are left to the caller, since they depend on the operation.
    d.xy_units = g.xy_units;
    d.crs = g.crs;
    d.remark = std::string(what) + " (grdfft " + operations + ")";
    return d;
}
}  // namespace

Grid upward_continuation(const Grid& g, double height) {
    if (!(height >= 0) || !std::isfinite(height))
        throw GridError("the height of an upward continuation must be a length >= 0");
    // The height is in the grid's own X and Y units, as no conversion is made. The values keep
    // their meaning, so name and units carry over.
    Grid d = through_fft(g, "-C" + num(height), "an upward continuation", true);
    d.name = g.name;
    d.units = g.units;
    return d;
}

Grid vertical_derivative(const Grid& g, double height) {
    if (!(height >= 0) || !std::isfinite(height))
        throw GridError("the height of an upward continuation must be a length >= 0");
    // A height above 0 also continues the field upwards, which damps the short wavelengths that a
    // derivative amplifies; 0 leaves that step out.
    Grid d = through_fft(g, height > 0 ? "-D -C" + num(height) : std::string("-D"),
                         "a vertical derivative", false);
    d.name = g.name.empty() ? "dz" : "d" + g.name + "/dz";
    // "nT" over "m" gives "nT/m"; without a known length unit it is "nT/unit", and values without
    // units stay without.
    d.units = g.units.empty() ? "" : g.units + "/" + (g.xy_units.empty() ? "unit" : g.xy_units);
    return d;
}

std::string gmt_version() {
    // Asking for the version takes a full session too, so the call waits while another thread is
    // using GMT.
    Session s;
    unsigned major = 0, minor = 0, patch = 0;
    GMT_Get_Version(s.api(), &major, &minor, &patch);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace vexo::grid
