// Host functions seen by the review scripts (odxdisplay.vx, odxpolygon.vx, ...): writing and
// deleting series and symbols, line names, gridding points, drawing maps and exporting them as
// pictures, polygon sets and their files, and the windows and questions of an interactive run.
#include "host/ap.h"
#include "host/db.h"
#include "host/gui.h"
#include "host/img.h"
#include "host/map.h"
#include "host/ply.h"
#include "host/sys.h"
#include "host/vv.h"
#include "vexo/guilib/map_window.h"
#include "vexo/script/lua_support.h"

#include <string>
#include <vector>

namespace vexo::script {
namespace {

// Gives Lua scripts the host calls for databases, gridding, map drawing, polygon sets, files and
// windows. Arguments are converted by typed helpers that raise a Lua error on a wrong kind or
// range, and most results go back as a host status through push_status. Polygon sets and digitized
// vectors are handed to the script as owned resource records. The window and question bindings
// look at the context's interactive flag before they open anything, so the same script can run
// unattended. open_review_functions publishes it all as globals.
h_map map_arg(lua_State* L, int a) {
    return static_cast<h_map>(check_handle(L, a, VXX_RES_MAP, "map"));
}
h_mview view_arg(lua_State* L, int a) {
    return static_cast<h_mview>(check_handle(L, a, VXX_RES_MVIEW, "map view"));
}
// The kind must stay the same as in l_hCreat_PLY and l_Destr_PLY, since that is what check_handle
// compares; the text only serves its error message.
h_ply ply_arg(lua_State* L, int a) {
    return static_cast<h_ply>(check_handle(L, a, VXX_RES_OBJ, "polygon set"));
}
int push_status(lua_State* L, int16_t status) {
    lua_pushinteger(L, status);
    return 1;
}
// Stored in the polygon set's record and called when that resource is released.
void destroy_ply(void* o) { Destr_PLY(static_cast<h_ply>(o)); }

// --- Databases ---------------------------------------------------------------------------------

// sWriteData_DB(db, line, chan, vv [, start, increment]) -> status
int l_sWriteData_DB(lua_State* L) {
    // The first four arguments are required; without the last two, the data is written with start
    // 0 and increment 1.
    return push_status(L,
                       sWriteData_DB(db_arg(L, 1), int32_arg(L, 2), int32_arg(L, 3), vv_arg(L, 4),
                                     luaL_optnumber(L, 5, 0.0), luaL_optnumber(L, 6, 1.0)));
}
int l_sDelSymb_DB(lua_State* L) {
    return push_status(L, sDelSymb_DB(db_arg(L, 1), int32_arg(L, 2)));
}
int l_sDiscard_DB(lua_State* L) { return push_status(L, sDiscard_DB(db_arg(L, 1))); }
int l_sUnLockAllSymb_DB(lua_State* L) { return push_status(L, sUnLockAllSymb_DB(db_arg(L, 1))); }
// sListSymb_DB(db, type) -> a table of the symbols' names, in creation order
int l_sListSymb_DB(lua_State* L) {
    // A temporary list that belongs to this call: it never gets a handle, so it is destroyed here
    // and not by a resource record.
    h_vv list = hCreat_VV(DB_SYMB_LST_TYPE, 0);
    // If the list could not be made, status becomes 1 and the host is not asked. A non-zero status
    // skips the loop, so the script still gets a table, but an empty one.
    const int16_t status = list ? sListSymb_DB(db_arg(L, 1), list, int16_t(int32_arg(L, 2))) : 1;
    lua_newtable(L);
    for (int32_t i = 0; status == 0 && i < Len_VV(list); ++i) {
        DB_SYMB_LST e{};
        GetE_VV(list, i, &e);
        // The name is a fixed-size array and lua_pushstring reads up to a terminator. Forcing one
        // into the last byte keeps the read inside the array, at the cost of the last character of
        // a name that fills it.
        e.name[sizeof e.name - 1] = '\0';
        lua_pushstring(L, e.name);
        // Lua sequences start at 1, so element 0 goes to index 1. The table is at -2 because the
        // name lies on top of it, and lua_rawseti pops the name.
        lua_rawseti(L, -2, i + 1);
    }
    // Can go now because Lua holds its own copies of the names.
    Destr_VV(list);
    return 1;
}
// sChanType_DB(db, chan) -> element type
int l_sChanType_DB(lua_State* L) {
    lua_pushinteger(L, sChanType_DB(db_arg(L, 1), int32_arg(L, 2)));
    return 1;
}
// SetLineName_DB(number text, type, version) -> the host's line name ("D12", "L12.1")
int l_SetLineName_DB(lua_State* L) {
    char name[64];
    // luaL_checkstring also accepts a Lua number and converts it to text, so a script may pass 12
    // or "12" as the first argument.
    SetLineNameS_DB(luaL_checkstring(L, 1), int32_arg(L, 2), int32_arg(L, 3), name, sizeof name);
    lua_pushstring(L, name);
    return 1;
}
// sAddComment_DB(db, comment, value) -> status
int l_sAddComment_DB(lua_State* L) {
    // The comment's value may be left out, but the last host argument is fixed at 0 and scripts
    // cannot set it.
    return push_status(
        L, sAddComment_DB(db_arg(L, 1), luaL_checkstring(L, 2), luaL_optstring(L, 3, ""), 0));
}

// --- Grids ---------------------------------------------------------------------------------------

// sGridPoints_IMU(x, y, z, cell, blank, file [, x0, x1, y0, y1]) -> status
int l_sGridPoints_IMU(lua_State* L) {
    double region[4];
    // Argument 7 alone decides whether a region was given. Once it is present, arguments 7 to 10
    // must all be numbers: k = 0 reads 7 and k = 3 reads 10, and a missing one raises an error.
    const bool given = !lua_isnoneornil(L, 7);
    for (int k = 0; given && k < 4; ++k) region[k] = luaL_checknumber(L, 7 + k);
    // The host's order differs from the script's: the region comes between the cell and the blank
    // value. Without a region the host gets null, and the unfilled array is not read.
    return push_status(L, sGridPoints_IMU(context(L).ap, vv_arg(L, 1), vv_arg(L, 2), vv_arg(L, 3),
                                          luaL_checknumber(L, 4), given ? region : nullptr,
                                          luaL_checknumber(L, 5), luaL_checkstring(L, 6)));
}

// --- Map drawing -------------------------------------------------------------------------------

int l_sGroupStream_MVIEW(lua_State* L) {
    // The mode is required here and must fit 32 bits; scripts pass MVIEW_GROUP_NEW or
    // MVIEW_GROUP_APPEND.
    return push_status(L,
                       sGroupStream_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2), int32_arg(L, 3)));
}
// sSetPlace_MVIEW(view, bx0, bx1, by0, by1, dx0, dx1, dy0, dy1) -> status
int l_sSetPlace_MVIEW(lua_State* L) {
    double base[4], data[4];
    // Separate loops check the arguments in the order the script wrote them, so if arguments 3 and
    // 6 are both wrong, the error names 3.
    for (int k = 0; k < 4; ++k) base[k] = luaL_checknumber(L, 2 + k);
    for (int k = 0; k < 4; ++k) data[k] = luaL_checknumber(L, 6 + k);
    return push_status(L, sSetPlace_MVIEW(view_arg(L, 1), base, data));
}
// sAggregate_MVIEW(view, group, grid, table [, zoning, brightness, shade, contour]) -> status
int l_sAggregate_MVIEW(lua_State* L) {
    // The colour table, argument 4, is required in this binding; only the four arguments after it
    // have defaults.
    return push_status(
        L, sAggregate_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2), luaL_checkstring(L, 3),
                            luaL_checkstring(L, 4), int32_t(luaL_optinteger(L, 5, 1)),
                            luaL_optnumber(L, 6, 0.0), int32_t(luaL_optinteger(L, 7, 0)),
                            luaL_optnumber(L, 8, 0.0)));
}
int l_sSetLineStyle_MVIEW(lua_State* L) {
    return push_status(
        L, sSetLineStyle_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2), luaL_optnumber(L, 3, 1.0)));
}
int l_sSetFill_MVIEW(lua_State* L) {
    return push_status(L, sSetFill_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2)));
}
int l_sSetTextSize_MVIEW(lua_State* L) {
    return push_status(L, sSetTextSize_MVIEW(view_arg(L, 1), luaL_checknumber(L, 2)));
}
int l_sSymbols_MVIEW(lua_State* L) {
    return push_status(L, sSymbols_MVIEW(view_arg(L, 1), vv_arg(L, 2), vv_arg(L, 3),
                                         luaL_checkstring(L, 4), luaL_checknumber(L, 5)));
}
int l_sLine_MVIEW(lua_State* L) {
    return push_status(L, sLine_MVIEW(view_arg(L, 1), vv_arg(L, 2), vv_arg(L, 3)));
}
int l_sPolygon_MVIEW(lua_State* L) {
    return push_status(L, sPolygon_MVIEW(view_arg(L, 1), vv_arg(L, 2), vv_arg(L, 3)));
}
int l_sText_MVIEW(lua_State* L) {
    return push_status(L, sText_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2),
                                      luaL_checknumber(L, 3), luaL_checknumber(L, 4)));
}
int l_sSave_MAP(lua_State* L) { return push_status(L, sSave_MAP(map_arg(L, 1))); }
// sExportPNG_MAP(map, file, width, height) -> status
int l_sExportPNG_MAP(lua_State* L) {
    // Width and height are range-checked by int32_arg, so a value beyond 32 bits raises an error
    // and is not cut down.
    return push_status(L, sExportPNG_MAP(map_arg(L, 1), luaL_checkstring(L, 2), int32_arg(L, 3),
                                         int32_arg(L, 4), nullptr));
}

// --- Polygons ----------------------------------------------------------------------------------

int l_hCreat_PLY(lua_State* L) {
    // No owner is given, so the set depends on no other resource and lives until its own record is
    // released.
    push_owned(L, VXX_RES_OBJ, hCreat_PLY(), destroy_ply);
    return 1;
}
int l_Destr_PLY(lua_State* L) {
    release_handle(L, 1, VXX_RES_OBJ, "polygon set");
    return 0;
}
int l_sAddPolygon_PLY(lua_State* L) {
    return push_status(L, sAddPolygon_PLY(ply_arg(L, 1), vv_arg(L, 2), vv_arg(L, 3)));
}
int l_lNumPolys_PLY(lua_State* L) {
    lua_pushinteger(L, lNumPolys_PLY(ply_arg(L, 1)));
    return 1;
}
int l_sLoadTable_PLY(lua_State* L) {
    // Loads into a polygon set the script already has, so hCreat_PLY has to come first.
    return push_status(L, sLoadTable_PLY(context(L).ap, ply_arg(L, 1), luaL_checkstring(L, 2)));
}
int l_sSaveTable_PLY(lua_State* L) {
    return push_status(L, sSaveTable_PLY(context(L).ap, ply_arg(L, 1), luaL_checkstring(L, 2)));
}

// --- Files -------------------------------------------------------------------------------------

int l_Del_SYS(lua_State* L) {
    // Returns nothing to Lua, so a script that needs to know the outcome has to find out in
    // another way.
    Del_SYS(luaL_checkstring(L, 1));
    return 0;
}
int l_MakeDir_SYS(lua_State* L) {
    MakeDir_SYS(luaL_checkstring(L, 1));
    return 0;
}
int l_sGetWorkDir_SYS(lua_State* L) {
    char dir[1040] = "";
    sGetWorkDir_SYS(dir, sizeof dir);
    lua_pushstring(L, dir);
    return 1;
}

// --- Windows and questions -----------------------------------------------------------------------

// The answer of a question (interactive runs only; a run that is not interactive gets the answer
// that continues, Yes or OK, without a question).
int l_iAskUser_GUI(lua_State* L) {
    // Read before the branch because the unattended answer depends on it too.
    const int32_t kind = int32_t(luaL_optinteger(L, 3, GUI_ASK_YES_NO_CANCEL));
    // Returns before the title and message are read, so they are not checked in an unattended run.
    // Only GUI_ASK_OK_CANCEL gives OK; other kinds, and an absent one, give Yes.
    if (!context(L).interactive) {
        lua_pushinteger(L, kind == GUI_ASK_OK_CANCEL ? GUI_ANSWER_OK : GUI_ANSWER_YES);
        return 1;
    }
    lua_pushinteger(L, iAskUser_GUI(luaL_checkstring(L, 1), luaL_checkstring(L, 2), kind));
    return 1;
}
// sShowMap_GUI(map file, title [, width, height]) -> status: 0 shown; 1 not shown (no display or
// not interactive, nothing registered; or the map cannot be drawn, registered)
int l_sShowMap_GUI(lua_State* L) {
    // The interactive flag is tested first, so an unattended run does not even ask for a display.
    // The arguments are not checked on this path.
    if (!context(L).interactive || !gui::have_display()) return push_status(L, 1);
    std::string error;
    // The window is 1200 by 800 unless the script gives a size. `error` is filled for the failure
    // path below.
    if (gui::show_map_window(luaL_checkstring(L, 1), luaL_checkstring(L, 2),
                             int(luaL_optinteger(L, 3, 1200)), int(luaL_optinteger(L, 4, 800)),
                             &error))
        return push_status(L, 0);
    // Both parameters are set before RegistErr_AP, so that they are in place when error 10000 is
    // registered.
    SetParmS_AP(context(L).ap, "%1", "Showing a map");
    SetParmS_AP(context(L).ap, "%2", error.c_str());
    RegistErr_AP(context(L).ap, 10000, "sShowMap_GUI");
    return push_status(L, 1);
}
// CloseMaps_GUI([title prefix]) -> number of windows closed
int l_CloseMaps_GUI(lua_State* L) {
    lua_pushinteger(L, gui::close_map_windows(luaL_optstring(L, 1, "")));
    return 1;
}
// sDigitizePolygon_GUI(map file, view, title) -> status, x vector, y vector: 0 with the vertices
// drawn; 1 when cancelled, not interactive or without a display
int l_sDigitizePolygon_GUI(lua_State* L) {
    // Only the status is returned here. In `local s, x, y = ...` Lua sets x and y to nil, so
    // scripts must test s before using the vectors.
    if (!context(L).interactive || !gui::have_display()) return push_status(L, 1);
    std::vector<std::pair<double, double>> v;
    std::string error;
    if (!gui::digitize_polygon(luaL_checkstring(L, 1), luaL_checkstring(L, 2),
                               luaL_optstring(L, 3, "Draw a polygon"), v, &error))
        return push_status(L, 1);
    // Both vectors are created at their final length, one element per vertex, because the loop
    // writes by index and does not append.
    h_vv x = hCreat_VV(GS_DOUBLE, int32_t(v.size())), y = hCreat_VV(GS_DOUBLE, int32_t(v.size()));
    // Splits the pairs so that element i of x and element i of y are the same vertex: (1, 2), (3,
    // 4), (5, 6) gives x = 1, 3, 5 and y = 2, 4, 6.
    for (size_t i = 0; i < v.size(); ++i) {
        SetDE_VV(x, int32_t(i), v[i].first);
        SetDE_VV(y, int32_t(i), v[i].second);
    }
    // The status goes first because the results are returned in the order they were pushed:
    // status, x, y.
    lua_pushinteger(L, 0);
    // From here on the records own the vectors. Each has its own record and no owner, so releasing
    // one leaves the other alive. The lambda captures nothing, which is what lets it convert to
    // the plain function pointer that push_owned takes.
    push_owned(L, VXX_RES_VV, x, [](void* o) { Destr_VV(static_cast<h_vv>(o)); });
    push_owned(L, VXX_RES_VV, y, [](void* o) { Destr_VV(static_cast<h_vv>(o)); });
    return 3;
}
// sAskText_GUI(title, prompt, value) -> the text entered, nil when cancelled or not interactive
int l_sAskText_GUI(lua_State* L) {
    // Serves both ways: it holds the script's proposed text going in and the entered text coming
    // out.
    std::string value = luaL_optstring(L, 3, "");
    // The conditions are tried from left to right, so ask_text runs only in an interactive run
    // with a display. Any of the three failing gives nil, which a script can tell apart from an
    // empty answer.
    if (!context(L).interactive || !gui::have_display() ||
        !gui::ask_text(luaL_checkstring(L, 1), luaL_checkstring(L, 2), value)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushstring(L, value.c_str());
    return 1;
}

// Functions not listed here are not reachable from scripts. The range-for in open_review_functions
// knows the array's size, so no null entry ends it.
const luaL_Reg kFunctions[] = {
    {"sWriteData_DB", l_sWriteData_DB},
    {"sDelSymb_DB", l_sDelSymb_DB},
    {"sDiscard_DB", l_sDiscard_DB},
    {"sUnLockAllSymb_DB", l_sUnLockAllSymb_DB},
    {"sListSymb_DB", l_sListSymb_DB},
    {"sChanType_DB", l_sChanType_DB},
    {"SetLineName_DB", l_SetLineName_DB},
    {"sAddComment_DB", l_sAddComment_DB},
    {"sGridPoints_IMU", l_sGridPoints_IMU},
    {"sGroupStream_MVIEW", l_sGroupStream_MVIEW},
    {"sSetPlace_MVIEW", l_sSetPlace_MVIEW},
    {"sAggregate_MVIEW", l_sAggregate_MVIEW},
    {"sSetLineStyle_MVIEW", l_sSetLineStyle_MVIEW},
    {"sSetFill_MVIEW", l_sSetFill_MVIEW},
    {"sSetTextSize_MVIEW", l_sSetTextSize_MVIEW},
    {"sSymbols_MVIEW", l_sSymbols_MVIEW},
    {"sLine_MVIEW", l_sLine_MVIEW},
    {"sPolygon_MVIEW", l_sPolygon_MVIEW},
    {"sText_MVIEW", l_sText_MVIEW},
    {"sSave_MAP", l_sSave_MAP},
    {"sExportPNG_MAP", l_sExportPNG_MAP},
    {"hCreat_PLY", l_hCreat_PLY},
    {"Destr_PLY", l_Destr_PLY},
    {"sAddPolygon_PLY", l_sAddPolygon_PLY},
    {"lNumPolys_PLY", l_lNumPolys_PLY},
    {"sLoadTable_PLY", l_sLoadTable_PLY},
    {"sSaveTable_PLY", l_sSaveTable_PLY},
    {"Del_SYS", l_Del_SYS},
    {"MakeDir_SYS", l_MakeDir_SYS},
    {"sGetWorkDir_SYS", l_sGetWorkDir_SYS},
    {"iAskUser_GUI", l_iAskUser_GUI},
    {"sShowMap_GUI", l_sShowMap_GUI},
    {"CloseMaps_GUI", l_CloseMaps_GUI},
    {"sDigitizePolygon_GUI", l_sDigitizePolygon_GUI},
    {"sAskText_GUI", l_sAskText_GUI},
};

}  // namespace

void open_review_functions(lua_State* L) {
    // Several names, such as sAggregate_MVIEW and sGroupStream_MVIEW, are also set by
    // open_map_functions. On a state where both run, the later one replaces the earlier, and with
    // it the rules on which arguments may be left out.
    for (const auto& f : kFunctions) {
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
    // Includes the answer codes, so a script can compare the result of iAskUser_GUI by name.
    const struct {
        const char* name;
        lua_Integer v;
    } ints[] = {
        {"GUI_ASK_YES_NO_CANCEL", GUI_ASK_YES_NO_CANCEL},
        {"GUI_ASK_OK_CANCEL", GUI_ASK_OK_CANCEL},
        {"GUI_ANSWER_CANCEL", GUI_ANSWER_CANCEL},
        {"GUI_ANSWER_YES", GUI_ANSWER_YES},
        {"GUI_ANSWER_NO", GUI_ANSWER_NO},
        {"GUI_ANSWER_OK", GUI_ANSWER_OK},
        {"MVIEW_GROUP_APPEND", MVIEW_GROUP_APPEND},
        {"MVIEW_GROUP_NEW", MVIEW_GROUP_NEW},
        {"DB_LINE_TYPE_GROUP", DB_LINE_TYPE_GROUP},
        {"DB_LINE_TYPE_NORMAL", DB_LINE_TYPE_NORMAL},
    };
    for (const auto& i : ints) {
        lua_pushinteger(L, i.v);
        lua_setglobal(L, i.name);
    }
    // Set apart from the table above, whose values are lua_Integer, because this one has to reach
    // Lua as a floating-point number.
    lua_pushnumber(L, GS_R8DM);
    lua_setglobal(L, "GS_R8DM");
}

}  // namespace vexo::script
