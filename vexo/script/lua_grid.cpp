// Grid functions seen by scripts: gridding a channel of a site database (all of it, or one line
// inside an area) into a grid file, a window of a grid file, what a grid file holds, the X/Y extent
// of a database and the target positions of a target database. Lengths are in the site's units.
// Each returns a status first (0 done, 1 failed with the reason registered).
#include "host/ap.h"
#include "host/db.h"
#include "host/du.h"
#include "host/img.h"
#include "vexo/core/grid_file.h"
#include "vexo/core/site_grid.h"
#include "vexo/map/map_items.h"
#include "vexo/map/map_targets.h"
#include "vexo/script/lua_support.h"

#include <cmath>
#include <string>

namespace vexo::script {
namespace {

h_db db_arg(lua_State* L, int a) {
    return static_cast<h_db>(check_handle(L, a, VXX_RES_DB, "database"));
}

void report(lua_State* L, const std::string& what, const std::string& why, const char* fn) {
    h_ap ap = context(L).ap;
    SetParmS_AP(ap, "%1", what.c_str());
    SetParmS_AP(ap, "%2", why.c_str());
    RegistErr_AP(ap, 10000, fn);
}

// sGridChannel_DB(db, channel, file [, cell [, blank [, x0, x1, y0, y1 [, line
//                 [, display cell]]]]]) -> status, cell, blank, readings
// The readings of `channel` ("NAME" or "NAME[k]") on the selected survey lines, or on `line`
// alone inside the area x0..x1, y0..y1, gridded by minimum curvature into `file` (.grd or .tif).
// A cell of nil or 0 or less is a quarter of the median line spacing; a blank of nil leaves the
// nodes farther than one median line spacing from every reading blank, 0 keeps them all. One line
// needs the cell and the blanking. A display cell finer than the cell samples the grid made at the
// cell bilinearly onto nodes that far apart (the cell returned is the grid's).
int l_sGridChannel_DB(lua_State* L) {
    h_db db = db_arg(L, 1);
    site::GridRequest r;
    r.channel = luaL_checkstring(L, 2);
    const std::string file = luaL_checkstring(L, 3);
    const double cell = luaL_optnumber(L, 4, 0);
    if (cell > 0) r.cell = cell;
    if (!lua_isnoneornil(L, 5)) r.blank = luaL_checknumber(L, 5);
    if (!lua_isnoneornil(L, 6)) {
        double e[4];
        for (int k = 0; k < 4; ++k) e[k] = luaL_checknumber(L, 6 + k);
        r.region = map::number_text(e[0]) + "/" + map::number_text(e[1]) + "/" +
                   map::number_text(e[2]) + "/" + map::number_text(e[3]);
    }
    r.line = luaL_optstring(L, 10, "");
    if (!lua_isnoneornil(L, 11)) r.display_cell = luaL_checknumber(L, 11);
    try {
        const site::GriddedSite g = site::grid_site(db, r);
        grid::write_grid_file(g.grid, file);
        lua_pushinteger(L, 0);
        lua_pushnumber(L, g.grid.dx);
        lua_pushnumber(L, std::isnan(r.blank) ? g.line_spacing : r.blank);
        lua_pushinteger(L, static_cast<lua_Integer>(g.data.samples()));
    } catch (const std::exception& e) {
        report(L, "Gridding " + r.channel + " into " + file, e.what(), "sGridChannel_DB");
        lua_pushinteger(L, 1);
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushinteger(L, 0);
    }
    return 4;
}

// sWindow_IMU(grid file, x0, x1, y0, y1, out file) -> status: the nodes of the grid inside the
// area written to another grid file.
int l_sWindow_IMU(lua_State* L) {
    h_img img = hCreatFile_IMG(context(L).ap, GS_FLOAT, luaL_checkstring(L, 1), 0);
    if (!img) {
        lua_pushinteger(L, 1);
        return 1;
    }
    const int16_t status =
        sWindow_IMU(img, luaL_checknumber(L, 2), luaL_checknumber(L, 3), luaL_checknumber(L, 4),
                    luaL_checknumber(L, 5), luaL_checkstring(L, 6));
    Destr_IMG(img);
    lua_pushinteger(L, status);
    return 1;
}

// sGridInfo_IMG(file) -> status, columns, rows, x0, y0, dx, dy, smallest, largest value
int l_sGridInfo_IMG(lua_State* L) {
    h_img img = hCreatFile_IMG(context(L).ap, GS_FLOAT, luaL_checkstring(L, 1), 0);
    if (!img) {
        lua_pushinteger(L, 1);
        return 1;
    }
    int32_t nx = 0, ny = 0;
    double x0 = 0, y0 = 0, dx = 0, dy = 0, lo = GS_R8DM, hi = GS_R8DM;
    sGetInfo_IMG(img, &nx, &ny, &x0, &y0, &dx, &dy);
    sRange_IMG(img, &lo, &hi);
    Destr_IMG(img);
    lua_pushinteger(L, 0);
    lua_pushinteger(L, nx);
    lua_pushinteger(L, ny);
    for (double v : {x0, y0, dx, dy, lo, hi}) lua_pushnumber(L, v);
    return 9;
}

// sRangeXY_DU(db) -> status, xmin, ymin, xmax, ymax
int l_sRangeXY_DU(lua_State* L) {
    double e[4] = {GS_R8DM, GS_R8DM, GS_R8DM, GS_R8DM};
    lua_pushinteger(L, sRangeXY_DU(db_arg(L, 1), &e[0], &e[1], &e[2], &e[3]));
    for (double v : e) lua_pushnumber(L, v);
    return 5;
}

// sTargetPositions_DB(target db [, group [, identifier channel]]) -> status, x, y, labels: the
// targets of the group line (every group line when none is named) as three arrays.
int l_sTargetPositions_DB(lua_State* L) {
    h_db db = db_arg(L, 1);
    try {
        const auto targets =
            map::target_positions(db, luaL_optstring(L, 2, ""), luaL_optstring(L, 3, ""));
        lua_pushinteger(L, 0);
        for (int k = 0; k < 3; ++k) {
            lua_createtable(L, static_cast<int>(targets.size()), 0);
            for (size_t i = 0; i < targets.size(); ++i) {
                if (k == 0) lua_pushnumber(L, targets[i].x);
                if (k == 1) lua_pushnumber(L, targets[i].y);
                if (k == 2) lua_pushstring(L, targets[i].label.c_str());
                lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
            }
        }
    } catch (const std::exception& e) {
        report(L, "Reading the targets of " + std::string(szGetName_DB(db, 0)), e.what(),
               "sTargetPositions_DB");
        lua_pushinteger(L, 1);
        for (int k = 0; k < 3; ++k) lua_newtable(L);
    }
    return 4;
}

// sClearErrTo_AP(keep): forgets the errors registered after the first `keep` (a script that
// recovered from what it tried).
int l_sClearErrTo_AP(lua_State* L) {
    const lua_Integer keep = luaL_checkinteger(L, 1);
    lua_pushinteger(L, sClearErrTo_AP(context(L).ap, static_cast<int16_t>(keep < 0 ? 0 : keep)));
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"sGridChannel_DB", l_sGridChannel_DB}, {"sClearErrTo_AP", l_sClearErrTo_AP},
    {"sWindow_IMU", l_sWindow_IMU},         {"sGridInfo_IMG", l_sGridInfo_IMG},
    {"sRangeXY_DU", l_sRangeXY_DU},         {"sTargetPositions_DB", l_sTargetPositions_DB},
};

}  // namespace

void open_grid_functions(lua_State* L) {
    for (const auto& f : kFunctions) {
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
}

}  // namespace vexo::script
