// Map functions seen by scripts: maps and views, groups and their drawing, aggregates, placing a
// view on its page and writing a map as a picture. Positions are in a view's units, sizes in the
// map's base units; statuses are 0 on success (failures are registered or the call refused).
#include "host/ext.h"
#include "host/map.h"
#include "vexo/script/lua_support.h"

#include <string>

namespace vexo::script {
namespace {

// Turns Lua calls into calls of the host's map API. A binding checks its arguments on the Lua
// stack, calls the host function, pushes the result and returns how many values it pushed; a wrong
// argument raises a Lua error before the host function is reached. Maps and views reach scripts as
// handles backed by resource records: push_owned makes them, check_handle turns them back into
// pointers and release_handle ends them. open_map_functions has to run on a state before its
// scripts can use these names and constants.
void destroy_map(void* o) { Destr_MAP(static_cast<h_map>(o)); }
// Has the `void (*)(void*)` shape that an OwnedRecord stores, so the cast must name the type that
// was given to push_owned together with this function.
void destroy_view(void* o) { Destr_MVIEW(static_cast<h_mview>(o)); }

int l_hCreat_MAP(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    // An absent or nil mode opens an existing map for writing; a script that wants a new map has
    // to pass MAP_NEW.
    lua_Integer mode = luaL_optinteger(L, 2, MAP_WRITE_OLD);
    // push_owned gives nil for a null object, so a script tests the result for nil to see whether
    // the map could be opened.
    push_owned(L, VXX_RES_MAP, hCreat_MAP(context(L).ap, name, static_cast<int32_t>(mode)),
               destroy_map);
    return 1;
}
int l_Destr_MAP(lua_State* L) {
    // Goes through the resource record instead of calling Destr_MAP directly, so that dependent
    // views are released first and the map is destroyed through its record.
    release_handle(L, 1, VXX_RES_MAP, "map");
    return 0;
}
int l_hCreat_MVIEW(lua_State* L) {
    // Kept in a local because the map is needed twice: as the host's parent for the new view and
    // as the owner in the view's record.
    auto map = static_cast<h_map>(check_handle(L, 1, VXX_RES_MAP, "map"));
    const char* name = luaL_checkstring(L, 2);
    lua_Integer mode = luaL_optinteger(L, 3, MVIEW_WRITE_OLD);
    // A view belongs to its map: releasing the map releases its views first.
    push_owned(L, VXX_RES_MVIEW, hCreat_MVIEW(map, name, static_cast<int32_t>(mode)), destroy_view,
               map);
    return 1;
}
int l_Destr_MVIEW(lua_State* L) {
    release_handle(L, 1, VXX_RES_MVIEW, "map view");
    return 0;
}
int l_sExist_LFMAPEXT(lua_State* L) {
    // The answer is pushed as a number, not a boolean. Lua treats 0 as true, so scripts must
    // compare the result with 0.
    lua_pushinteger(L, sExist_LFMAPEXT(static_cast<h_mview>(check_handle(L, 1, VXX_RES_MVIEW, "map view"))));
    return 1;
}

h_mview view_arg(lua_State* L, int a) {
    return static_cast<h_mview>(check_handle(L, a, VXX_RES_MVIEW, "map view"));
}
h_vv vv_arg(lua_State* L, int a) {
    return static_cast<h_vv>(check_handle(L, a, VXX_RES_VV, "vector"));
}
// Returns 1, the number of values pushed, so a binding can end with `return push_status(...)`.
int push_status(lua_State* L, int16_t status) {
    lua_pushinteger(L, status);
    return 1;
}

// sSetPlace_MVIEW(view, base x0, x1, y0, y1, data x0, x1, y0, y1)
int l_sSetPlace_MVIEW(lua_State* L) {
    double base[4], data[4];
    // Arguments 2 to 5 fill base and 6 to 9 fill data: k = 3 reads arguments 5 and 9. The numbers
    // are checked before the view handle, in the order 2, 6, 3, 7 and so on, which decides which
    // bad argument is named first.
    for (int k = 0; k < 4; ++k) {
        base[k] = luaL_checknumber(L, 2 + k);
        data[k] = luaL_checknumber(L, 6 + k);
    }
    return push_status(L, sSetPlace_MVIEW(view_arg(L, 1), base, data));
}
// sAggregate_MVIEW(view, group, grid [, table, zoning, brightness, shade, contour])
int l_sAggregate_MVIEW(lua_State* L) {
    // The last five arguments take their defaults when absent or nil, so a script can skip one in
    // the middle: `(view, group, grid, nil, 3)` keeps the default table and sets zoning to 3.
    return push_status(
        L, sAggregate_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2), luaL_checkstring(L, 3),
                            luaL_optstring(L, 4, ""), static_cast<int32_t>(luaL_optinteger(L, 5, 1)),
                            luaL_optnumber(L, 6, 0), static_cast<int32_t>(luaL_optinteger(L, 7, 0)),
                            luaL_optnumber(L, 8, 0)));
}
int l_sGroupStream_MVIEW(lua_State* L) {
    return push_status(L, sGroupStream_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2),
                                             static_cast<int32_t>(luaL_optinteger(L, 3, 0))));
}
int l_sDeleteGroup_MVIEW(lua_State* L) {
    return push_status(L, sDeleteGroup_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2)));
}
int l_lFindGroup_MVIEW(lua_State* L) {
    // The host's number is passed on unchanged, with no shift to Lua's counting from 1.
    lua_pushinteger(L, lFindGroup_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2)));
    return 1;
}
int l_lNumGroups_MVIEW(lua_State* L) {
    lua_pushinteger(L, lNumGroups_MVIEW(view_arg(L, 1)));
    return 1;
}
// sGetGroupName_MVIEW(view, index) -> the name, or nil
int l_sGetGroupName_MVIEW(lua_State* L) {
    char name[256] = "";
    // The index also goes to the host as given. A non-zero status becomes nil here, so the script
    // sees no status from this call.
    if (sGetGroupName_MVIEW(view_arg(L, 1), static_cast<int32_t>(luaL_checkinteger(L, 2)), name,
                            sizeof name) != 0)
        lua_pushnil(L);
    else
        lua_pushstring(L, name);
    return 1;
}
// sGetGroupExtent_MVIEW(view, group) -> status, x0, y0, x1, y1
int l_sGetGroupExtent_MVIEW(lua_State* L) {
    double e[4];
    // Pushed before the extent because Lua returns values in stack order; the four numbers follow
    // in the order of `e`, which makes the five results counted below.
    lua_pushinteger(L, sGetGroupExtent_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2), &e[0], &e[1],
                                             &e[2], &e[3]));
    for (double v : e) lua_pushnumber(L, v);
    return 5;
}
// sGenGroupName_MVIEW(prefix, kind, name) -> the group name
int l_sGenGroupName_MVIEW(lua_State* L) {
    char out[256] = "";
    // Needs no map or view, only the context's `ap`. lua_pushstring copies the text, so the local
    // buffer may end with the call.
    sGenGroupName_MVIEW(context(L).ap, luaL_checkstring(L, 1), luaL_checkstring(L, 2),
                        luaL_checkstring(L, 3), out, sizeof out);
    lua_pushstring(L, out);
    return 1;
}
int l_sSetLineStyle_MVIEW(lua_State* L) {
    return push_status(L, sSetLineStyle_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2),
                                              luaL_optnumber(L, 3, 1)));
}
int l_sSetFill_MVIEW(lua_State* L) {
    return push_status(L, sSetFill_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2)));
}
int l_sSetTextSize_MVIEW(lua_State* L) {
    return push_status(L, sSetTextSize_MVIEW(view_arg(L, 1), luaL_checknumber(L, 2)));
}
// sSymbols_MVIEW(view, x vector, y vector, shape, size)
int l_sSymbols_MVIEW(lua_State* L) {
    // Both vectors are checked as VXX_RES_VV handles; a plain Lua table of numbers is refused with
    // an error.
    return push_status(L, sSymbols_MVIEW(view_arg(L, 1), vv_arg(L, 2), vv_arg(L, 3),
                                         luaL_checkstring(L, 4), luaL_checknumber(L, 5)));
}
int l_sLine_MVIEW(lua_State* L) {
    return push_status(L, sLine_MVIEW(view_arg(L, 1), vv_arg(L, 2), vv_arg(L, 3)));
}
int l_sText_MVIEW(lua_State* L) {
    return push_status(L, sText_MVIEW(view_arg(L, 1), luaL_checkstring(L, 2),
                                      luaL_checknumber(L, 3), luaL_checknumber(L, 4)));
}
// sExportPNG_MAP(map, file, width, height)
int l_sExportPNG_MAP(lua_State* L) {
    // Takes a map handle, not a view handle: the kind is checked, so passing a view raises an
    // error.
    auto map = static_cast<h_map>(check_handle(L, 1, VXX_RES_MAP, "map"));
    return push_status(L, sExportPNG_MAP(map, luaL_checkstring(L, 2),
                                         static_cast<int32_t>(luaL_checkinteger(L, 3)),
                                         static_cast<int32_t>(luaL_checkinteger(L, 4)), nullptr));
}

// Pairs the global name with its binding; a new binding is invisible to scripts until it is added
// here. There is no closing null entry because the table is walked by a range-for, so it can't be
// handed to luaL_setfuncs as it stands.
const luaL_Reg kFunctions[] = {
    {"hCreat_MAP", l_hCreat_MAP},
    {"Destr_MAP", l_Destr_MAP},
    {"hCreat_MVIEW", l_hCreat_MVIEW},
    {"Destr_MVIEW", l_Destr_MVIEW},
    {"sExist_LFMAPEXT", l_sExist_LFMAPEXT},
    {"sSetPlace_MVIEW", l_sSetPlace_MVIEW},
    {"sAggregate_MVIEW", l_sAggregate_MVIEW},
    {"sGroupStream_MVIEW", l_sGroupStream_MVIEW},
    {"sDeleteGroup_MVIEW", l_sDeleteGroup_MVIEW},
    {"lFindGroup_MVIEW", l_lFindGroup_MVIEW},
    {"lNumGroups_MVIEW", l_lNumGroups_MVIEW},
    {"sGetGroupName_MVIEW", l_sGetGroupName_MVIEW},
    {"sGetGroupExtent_MVIEW", l_sGetGroupExtent_MVIEW},
    {"sGenGroupName_MVIEW", l_sGenGroupName_MVIEW},
    {"sSetLineStyle_MVIEW", l_sSetLineStyle_MVIEW},
    {"sSetFill_MVIEW", l_sSetFill_MVIEW},
    {"sSetTextSize_MVIEW", l_sSetTextSize_MVIEW},
    {"sSymbols_MVIEW", l_sSymbols_MVIEW},
    {"sLine_MVIEW", l_sLine_MVIEW},
    {"sText_MVIEW", l_sText_MVIEW},
    {"sExportPNG_MAP", l_sExportPNG_MAP},
};

}  // namespace

void open_map_functions(lua_State* L) {
    // The functions become plain globals, not fields of a module table. lua_setglobal pops the
    // value just pushed, so the stack is level after each pass, and it replaces an earlier global
    // of the same name.
    for (const auto& f : kFunctions) {
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
    // Scripts get the host's own constants by name, so mode arguments need no literal numbers.
    struct { const char* name; lua_Integer v; } ints[] = {
        {"MAP_READ", MAP_READ}, {"MAP_NEW", MAP_NEW}, {"MAP_WRITE_OLD", MAP_WRITE_OLD},
        {"MVIEW_READ", MVIEW_READ}, {"MVIEW_WRITE_NEW", MVIEW_WRITE_NEW},
        {"MVIEW_WRITE_OLD", MVIEW_WRITE_OLD}, {"MVIEW_GROUP_APPEND", MVIEW_GROUP_APPEND},
        {"MVIEW_GROUP_NEW", MVIEW_GROUP_NEW},
    };
    for (auto& i : ints) {
        lua_pushinteger(L, i.v);
        lua_setglobal(L, i.name);
    }
}

}  // namespace vexo::script
