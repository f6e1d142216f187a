// The host's grid and trend calls (host/img.h) over the grids, grid files, trends and the GMT
// wrapper of vexo/core.
#include "host/img.h"

#include "host/ap.h"
#include "host/vv.h"
#include "vexo/core/gmt_library.h"
#include "vexo/core/grid_file.h"
#include "vexo/core/trend.h"
#include "vexo/core/vector.h"

#include <memory>
#include <optional>
#include <string>

namespace vexo::grid {
namespace {

// What an h_img handle points to. `ap` is only borrowed, for reporting errors, and must outlive
// the image. `output` is set by hCreatOutFile_IMG alone, and saving, setting values and removing a
// trend into the image all require it. `changed` means the grid holds something not yet written to
// `file`.
struct Image {
    h_ap ap = nullptr;
    Grid grid;
    std::string file;
    bool output = false, changed = false;
};

// What an h_tr handle points to: the order is fixed at creation, and `fitted` stays empty until
// sTrend_IMU succeeds.
struct TrendObject {
    int order = 0;
    std::optional<Trend> fitted;
};

// A plain cast: a null handle stays null, which the callers test, but a handle of another kind
// isn't noticed.
Image* image_of(h_img i) { return reinterpret_cast<Image*>(i); }
TrendObject* trend_of(h_tr t) { return reinterpret_cast<TrendObject*>(t); }

void fail(h_ap ap, int32_t number, const std::string& p1, const std::string& p2,
          const char* function) {
    // Without an `ap` the message is dropped, and the caller's return value is the only sign of
    // failure.
    if (!ap) return;
    SetParmS_AP(ap, "%1", p1.c_str());
    SetParmS_AP(ap, "%2", p2.c_str());
    RegistErr_AP(ap, number, function);
}

// Copies a vector and turns host dummies into NaN, the mark for no value in the grid code;
// dummy_for_nan is the way back. A handle with no vector behind it gives an empty result.
std::vector<double> doubles_of(h_vv vv) {
    const auto* v = data::vector_of(vv);
    std::vector<double> out = v ? v->doubles() : std::vector<double>{};
    for (double& d : out)
        if (d == GS_R8DM) d = NAN;
    return out;
}

double dummy_for_nan(double v) { return std::isnan(v) ? GS_R8DM : v; }

// Grid::at does no bounds check of its own, so column and row numbers from callers must pass here
// first.
bool node_inside(const Grid& g, int32_t col, int32_t row) {
    return col >= 0 && row >= 0 && col < g.nx && row < g.ny;
}

}  // namespace
}  // namespace vexo::grid

using vexo::grid::GridError;
using vexo::grid::image_of;
using vexo::grid::trend_of;

h_img hCreatFile_IMG(h_ap ap, int32_t type, const char* file, int32_t mode) {
    const std::string name = file ? file : "";
    if ((type != GS_FLOAT && type != GS_DOUBLE) || mode != 0) {
        vexo::grid::fail(ap, 20104, name, "grids are read as GS_FLOAT or GS_DOUBLE values, mode 0",
                         "hCreatFile_IMG");
        return nullptr;
    }
    try {
        // Held by unique_ptr until release, so the image is freed when read_grd throws; afterwards
        // the caller owns it and ends it with Destr_IMG.
        auto img = std::make_unique<vexo::grid::Image>();
        img->ap = ap;
        img->grid = vexo::grid::read_grd(name);
        img->file = name;
        return reinterpret_cast<h_img>(img.release());
    } catch (const std::exception& e) {
        vexo::grid::fail(ap, 20104, name, e.what(), "hCreatFile_IMG");
        return nullptr;
    }
}

h_img hCreatOutFile_IMG(h_ap ap, int32_t type, const char* file, h_img like) {
    const std::string name = file ? file : "";
    const auto* model = image_of(like);
    if (!model || name.empty() || (type != GS_FLOAT && type != GS_DOUBLE)) {
        vexo::grid::fail(ap, 22003, name,
                         "no grid to take the nodes from, no file name or a type other than "
                         "GS_FLOAT or GS_DOUBLE",
                         "hCreatOutFile_IMG");
        return nullptr;
    }
    auto img = std::make_unique<vexo::grid::Image>();
    img->ap = ap;
    const auto& g = model->grid;
    // Takes only the node geometry, CRS and x/y units from `like`; the values start blank.
    // Everything is copied, so `like` may be destroyed before the new image.
    img->grid = vexo::grid::Grid(g.nx, g.ny, g.x0, g.y0, g.dx, g.dy);
    img->grid.crs = g.crs;
    img->grid.xy_units = g.xy_units;
    img->file = name;
    // Marked changed from the start, so an image that is never given a value is still written, all
    // blank, when destroyed.
    img->output = img->changed = true;
    return reinterpret_cast<h_img>(img.release());
}

int16_t sSave_IMG(h_img h) {
    auto* img = image_of(h);
    if (!img || !img->output) return 1;
    try {
        vexo::grid::write_grid_file(img->grid, img->file);
        // Cleared only after the write succeeded, so that Destr_IMG tries again after a failed
        // save.
        img->changed = false;
        return 0;
    } catch (const std::exception& e) {
        vexo::grid::fail(img->ap, 22003, img->file, e.what(), "sSave_IMG");
        return 1;
    }
}

void Destr_IMG(h_img h) {
    auto* img = image_of(h);
    if (!img) return;
    // Writes pending changes before the memory goes; an image already saved and not touched since
    // isn't written twice. Nothing is returned here, so a caller that needs the outcome calls
    // sSave_IMG first.
    if (img->output && img->changed) sSave_IMG(h);
    delete img;
}

int16_t sGetInfo_IMG(h_img h, int32_t* nx, int32_t* ny, double* x0, double* y0, double* dx,
                     double* dy) {
    const auto* img = image_of(h);
    if (!img) return 1;
    const auto& g = img->grid;
    if (nx) *nx = g.nx;
    if (ny) *ny = g.ny;
    if (x0) *x0 = g.x0;
    if (y0) *y0 = g.y0;
    if (dx) *dx = g.dx;
    if (dy) *dy = g.dy;
    return 0;
}

double dGetValue_IMG(h_img h, int32_t col, int32_t row) {
    const auto* img = image_of(h);
    // A null handle, an index off the grid and a blank node all give the same dummy; sGetInfo_IMG
    // supplies the limits to tell them apart.
    if (!img || !vexo::grid::node_inside(img->grid, col, row)) return GS_R8DM;
    return vexo::grid::dummy_for_nan(img->grid.at(col, row));
}

int16_t sSetValue_IMG(h_img h, int32_t col, int32_t row, double value) {
    auto* img = image_of(h);
    if (!img || !img->output || !vexo::grid::node_inside(img->grid, col, row)) return 1;
    // The dummy blanks the node. Other values are narrowed to single precision, so 0.1 reads back
    // as about 0.1000000015.
    img->grid.at(col, row) = value == GS_R8DM ? NAN : static_cast<float>(value);
    img->changed = true;
    return 0;
}

int16_t sRange_IMG(h_img h, double* min, double* max) {
    const auto* img = image_of(h);
    // A missing image takes the same path as an all-blank grid: both limits become dummies and the
    // result is 1.
    const auto [lo, hi] = img ? img->grid.range() : std::pair<double, double>{NAN, NAN};
    if (min) *min = vexo::grid::dummy_for_nan(lo);
    if (max) *max = vexo::grid::dummy_for_nan(hi);
    return std::isnan(lo) ? 1 : 0;
}

h_tr hCreat_TR(int32_t order) {
    // An order outside 0 to 3 gives null with no error registered, as there is no `ap` to report
    // to.
    if (order < 0 || order > 3) return nullptr;
    auto* t = new vexo::grid::TrendObject;
    t->order = order;
    return reinterpret_cast<h_tr>(t);
}

void Destr_TR(h_tr tr) { delete trend_of(tr); }

double dValue_TR(h_tr tr, double x, double y) {
    const auto* t = trend_of(tr);
    // Gives the dummy until a fit has succeeded.
    return t && t->fitted ? t->fitted->value(x, y) : GS_R8DM;
}

int16_t sTrend_IMU(h_img h, h_tr tr) {
    auto* img = image_of(h);
    auto* t = trend_of(tr);
    if (!img || !t) return 1;
    try {
        // Assigned only once fit_trend has returned, so a failed fit leaves an earlier one in
        // place. A new fit replaces the old, and the trend keeps no link to the image.
        t->fitted = vexo::grid::fit_trend(img->grid, t->order);
        return 0;
    } catch (const std::exception& e) {
        vexo::grid::fail(img->ap, 10000, "Fitting a trend to " + img->file, e.what(), "sTrend_IMU");
        return 1;
    }
}

int16_t sRemoveTR_IMU(h_img in, h_img out, h_tr tr) {
    auto* a = image_of(in);
    auto* b = image_of(out);
    const auto* t = trend_of(tr);
    if (!a || !b || !t) return 1;
    const auto& g = a->grid;
    const auto& o = b->grid;
    // Picks the first reason to refuse. Nodes are compared exactly, with no tolerance, which an
    // output created with `in` as its model meets.
    const char* why = !t->fitted   ? "the trend has not been fitted"
                      : !b->output ? "the grid to write is open for reading"
                      : (g.nx != o.nx || g.ny != o.ny || g.x0 != o.x0 || g.y0 != o.y0 ||
                         g.dx != o.dx || g.dy != o.dy)
                          ? "the two grids have different nodes"
                          : nullptr;
    if (why) {
        vexo::grid::fail(a->ap, 10000, "Removing a trend from " + a->file, why, "sRemoveTR_IMU");
        return 1;
    }
    // Built as a separate grid and then moved in, so `in` and `out` may be the same output image.
    // The move replaces the whole grid, hence the output's own CRS is carried over first.
    vexo::grid::Grid result = vexo::grid::remove_trend(g, *t->fitted);
    result.crs = o.crs;
    b->grid = std::move(result);
    b->changed = true;
    return 0;
}

int16_t sProfileVV_IMU(h_img h, h_vv x, h_vv y, h_vv out) {
    const auto* img = image_of(h);
    if (!img || !x || !y || !out) return 1;
    // x and y are copied before `out` is resized, so `out` may be one of them. It ends up as long
    // as the shorter of the two.
    const std::vector<double> s =
        vexo::grid::sample_points(img->grid, vexo::grid::doubles_of(x), vexo::grid::doubles_of(y));
    SetLn_VV(out, static_cast<int32_t>(s.size()));
    for (size_t i = 0; i < s.size(); ++i)
        SetDE_VV(out, static_cast<int32_t>(i), vexo::grid::dummy_for_nan(s[i]));
    return 0;
}

int16_t sGridPoints_IMU(h_ap ap, h_vv x, h_vv y, h_vv z, double cell, const double* region,
                        double blank, const char* file) {
    const std::string name = file ? file : "";
    try {
        if (!x || !y || !z || name.empty()) throw GridError("a vector or the file name is missing");
        const auto px = vexo::grid::doubles_of(x), py = vexo::grid::doubles_of(y),
                   pz = vexo::grid::doubles_of(z);
        vexo::grid::Region r;
        if (region) {
            // The four numbers are in the order x0, x1, y0, y1. West and south edges stay as
            // given; only the east and north ones may move.
            r = vexo::grid::whole_cells({region[0], region[1], region[2], region[3]}, cell);
        } else {
            // Starts inside out so that the first position sets all four edges. A point whose z is
            // missing still widens the region, since only x and y are tested.
            r = {INFINITY, -INFINITY, INFINITY, -INFINITY};
            for (size_t i = 0; i < px.size() && i < py.size(); ++i)
                if (!std::isnan(px[i]) && !std::isnan(py[i])) {
                    r = {std::min(r.x0, px[i]), std::max(r.x1, px[i]), std::min(r.y0, py[i]),
                         std::max(r.y1, py[i])};
                }
            // Still inside out when no point had both coordinates; a single point gives x1 == x0
            // and passes.
            if (!(r.x1 >= r.x0)) throw GridError("no point has a position");
            // With a cell of 10, points from x = 103 to 128 give a region from 100 to 130.
            r = vexo::grid::whole_cells(vexo::grid::aligned_region(r, cell), cell);
        }
        // The final 0 is the tension, pure minimum curvature; the iteration limit keeps its
        // default.
        const vexo::grid::Grid g = vexo::grid::grid_points(px, py, pz, {cell, r, blank, 0});
        vexo::grid::write_grid_file(g, name);
        return 0;
    } catch (const std::exception& e) {
        vexo::grid::fail(ap, 10000, "Gridding into " + name, e.what(), "sGridPoints_IMU");
        return 1;
    }
}

int16_t sWindow_IMU(h_img h, double x0, double x1, double y0, double y1, const char* file) {
    const auto* img = image_of(h);
    if (!img) return 1;
    const std::string name = file ? file : "";
    try {
        // Cuts from the grid in memory, so values set on an output image but not yet saved are
        // included; the image itself stays as it is.
        vexo::grid::write_grid_file(vexo::grid::window(img->grid, {x0, x1, y0, y1}), name);
        return 0;
    } catch (const std::exception& e) {
        vexo::grid::fail(img->ap, 10000, "Cutting a window of " + img->file + " into " + name,
                         e.what(), "sWindow_IMU");
        return 1;
    }
}
