// Reading netCDF grids (classic and netCDF-4) with the netCDF library, by the conventions GMT,
// GDAL and QGIS write: the grid is the file's first variable of two dimensions z(y, x); its
// node positions are the coordinate variables x and y (any names, evenly spaced, either order);
// "scale_factor" and "add_offset" scale the stored values; "_FillValue", "missing_value" and NaN
// mark blank nodes; "long_name" and "units" name the values; the WKT of the CRS is the
// "spatial_ref" or "crs_wkt" attribute of the variable named by "grid_mapping".
//
// GMT's own reader is not used for files from outside: it takes the header's ranges on trust and
// a file whose ranges disagree with its dimensions corrupts its memory.
#include "vexo/core/crs.h"
#include "vexo/core/grid_file.h"
#include "vexo/core/netcdf_check.h"
#include "vexo/core/temp_folder.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vexo::grid {
namespace {

class NcFile {
public:
    NcFile(const std::string& path, const std::string& name) : name_(name) {
        check(nc_open(path.c_str(), NC_NOWRITE, &id_), "cannot be opened");
        open_ = true;
    }
    ~NcFile() {
        if (open_) nc_close(id_);
    }
    NcFile(const NcFile&) = delete;
    NcFile& operator=(const NcFile&) = delete;
    int id() const { return id_; }
    void check(int status, const std::string& what) const {
        if (status != NC_NOERR)
            throw GridError(name_ + ": " + what + " (" + nc_strerror(status) + ")");
    }
    [[noreturn]] void fail(const std::string& why) const { throw GridError(name_ + ": " + why); }

    std::string text(int var, const char* att) const {
        nc_type type;
        size_t len = 0;
        if (nc_inq_att(id_, var, att, &type, &len) != NC_NOERR || type != NC_CHAR || len > 1 << 20)
            return "";
        std::string s(len, '\0');
        if (len && nc_get_att_text(id_, var, att, s.data()) != NC_NOERR) return "";
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    // The first value of a numeric attribute, NaN when there is none.
    double number(int var, const char* att) const {
        nc_type type;
        size_t len = 0;
        if (nc_inq_att(id_, var, att, &type, &len) != NC_NOERR || len < 1 || type == NC_CHAR ||
            type == NC_STRING)
            return NAN;
        std::vector<double> v(len);
        return nc_get_att_double(id_, var, att, v.data()) == NC_NOERR ? v[0] : NAN;
    }

private:
    std::string name_;
    int id_ = -1;
    bool open_ = false;
};

int grid_variable(const NcFile& f, int dims[2]) {
    int nvars = 0;
    f.check(nc_inq_nvars(f.id(), &nvars), "cannot be read");
    for (int v = 0; v < nvars; ++v) {
        int nd = 0;
        if (nc_inq_varndims(f.id(), v, &nd) != NC_NOERR || nd < 2) continue;
        if (nd > 2)
            f.fail("the grid variable has " + std::to_string(nd) +
                   " dimensions; only two-dimensional grids are read");
        f.check(nc_inq_vardimid(f.id(), v, dims), "cannot be read");
        return v;
    }
    f.fail("no variable has two dimensions: not a grid");
}

// Node positions along one dimension, from its coordinate variable.
std::vector<double> coordinates(const NcFile& f, int dim, size_t n) {
    char name[NC_MAX_NAME + 1] = {};
    f.check(nc_inq_dimname(f.id(), dim, name), "cannot be read");
    int var = -1, nd = 0;
    if (nc_inq_varid(f.id(), name, &var) != NC_NOERR ||
        nc_inq_varndims(f.id(), var, &nd) != NC_NOERR || nd != 1)
        f.fail("the dimension \"" + std::string(name) + "\" has no coordinate variable");
    std::vector<double> c(n);
    f.check(nc_get_var_double(f.id(), var, c.data()),
            "the coordinates of \"" + std::string(name) + "\" cannot be read");
    const double step = (c.back() - c.front()) / static_cast<double>(n - 1);
    if (!std::isfinite(step) || step == 0)
        f.fail("the coordinates of \"" + std::string(name) + "\" do not advance");
    // Coordinates kept in single precision are only as even as their rounding allows.
    nc_type type = NC_DOUBLE;
    nc_inq_vartype(f.id(), var, &type);
    const double largest = std::max(std::fabs(c.front()), std::fabs(c.back()));
    const double tolerance =
        std::max(1e-4 * std::fabs(step), type == NC_FLOAT ? 4 * 1.2e-7 * largest : 0.0);
    for (size_t i = 0; i < n; ++i)
        if (!(std::fabs(c[i] - (c.front() + static_cast<double>(i) * step)) <= tolerance))
            f.fail("the coordinates of \"" + std::string(name) + "\" are not evenly spaced");
    return c;
}

std::string crs_of(const NcFile& f, int var) {
    const std::string mapping = f.text(var, "grid_mapping");
    int m = -1;
    if (mapping.empty() || nc_inq_varid(f.id(), mapping.c_str(), &m) != NC_NOERR) return "";
    std::string wkt = f.text(m, "spatial_ref");
    if (wkt.empty()) wkt = f.text(m, "crs_wkt");
    return wkt.empty() ? "" : crs_label(wkt);
}

Grid read_netcdf(const std::string& path, const std::string& name) {
    NcFile f(path, name);
    int dims[2];
    const int var = grid_variable(f, dims);
    size_t ny = 0, nx = 0;
    f.check(nc_inq_dimlen(f.id(), dims[0], &ny), "cannot be read");
    f.check(nc_inq_dimlen(f.id(), dims[1], &nx), "cannot be read");
    if (nx < 2 || ny < 2)
        f.fail("the grid has " + std::to_string(nx) + " x " + std::to_string(ny) +
               " nodes; at least 2 x 2 are needed");
    if (static_cast<double>(nx) * static_cast<double>(ny) > kMaxGridNodes)
        f.fail("a grid of " + std::to_string(nx) + " x " + std::to_string(ny) +
               " nodes is larger than the host handles");
    const std::vector<double> xs = coordinates(f, dims[1], nx), ys = coordinates(f, dims[0], ny);
    std::vector<float> raw(nx * ny);
    f.check(nc_get_var_float(f.id(), var, raw.data()), "the grid's values cannot be read");
    const bool x_up = xs.back() > xs.front(), y_up = ys.back() > ys.front();
    Grid g(static_cast<int>(nx), static_cast<int>(ny), std::min(xs.front(), xs.back()),
           std::min(ys.front(), ys.back()),
           std::fabs(xs.back() - xs.front()) / static_cast<double>(nx - 1),
           std::fabs(ys.back() - ys.front()) / static_cast<double>(ny - 1));
    const double fill = f.number(var, "_FillValue"), missing = f.number(var, "missing_value");
    const double scale =
        std::isnan(f.number(var, "scale_factor")) ? 1 : f.number(var, "scale_factor");
    const double offset = std::isnan(f.number(var, "add_offset")) ? 0 : f.number(var, "add_offset");
    for (size_t r = 0; r < ny; ++r)
        for (size_t c = 0; c < nx; ++c) {
            const float v = raw[r * nx + c];
            const bool blank = std::isnan(v) || static_cast<double>(v) == fill ||
                               static_cast<double>(v) == missing ||
                               (!std::isnan(fill) && static_cast<float>(fill) == v);
            g.at(static_cast<int>(x_up ? c : nx - 1 - c), static_cast<int>(y_up ? r : ny - 1 - r)) =
                blank ? NAN : static_cast<float>(v * scale + offset);
        }
    g.name = f.text(var, "long_name");
    if (g.name == "z") g.name.clear();
    g.units = f.text(var, "units");
    int xvar = -1;
    char xname[NC_MAX_NAME + 1] = {};
    if (nc_inq_dimname(f.id(), dims[1], xname) == NC_NOERR &&
        nc_inq_varid(f.id(), xname, &xvar) == NC_NOERR)
        g.xy_units = f.text(xvar, "units");
    g.crs = crs_of(f, var);
    g.remark = f.text(NC_GLOBAL, "description");
    return g;
}

}  // namespace

Grid read_grd(const std::string& file) {
    check_netcdf_file(file);
    TempFolder tmp;
    return read_netcdf(link_input(tmp, file, "input.grd"), file);
}

}  // namespace vexo::grid
