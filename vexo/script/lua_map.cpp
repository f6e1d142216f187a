// Map functions seen by scripts.
#include "host/ext.h"
#include "host/map.h"
#include "vexo/script/lua_support.h"

namespace vexo::script {
namespace {

void destroy_map(void* o) { Destr_MAP(static_cast<h_map>(o)); }
void destroy_view(void* o) { Destr_MVIEW(static_cast<h_mview>(o)); }

int l_hCreat_MAP(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_Integer mode = luaL_optinteger(L, 2, MAP_WRITE_OLD);
    push_owned(L, VXX_RES_MAP, hCreat_MAP(context(L).ap, name, static_cast<int32_t>(mode)),
               destroy_map);
    return 1;
}
int l_Destr_MAP(lua_State* L) {
    release_handle(L, 1, VXX_RES_MAP, "map");
    return 0;
}
int l_hCreat_MVIEW(lua_State* L) {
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
    lua_pushinteger(L, sExist_LFMAPEXT(static_cast<h_mview>(check_handle(L, 1, VXX_RES_MVIEW, "map view"))));
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"hCreat_MAP", l_hCreat_MAP},
    {"Destr_MAP", l_Destr_MAP},
    {"hCreat_MVIEW", l_hCreat_MVIEW},
    {"Destr_MVIEW", l_Destr_MVIEW},
    {"sExist_LFMAPEXT", l_sExist_LFMAPEXT},
};

}  // namespace

void open_map_functions(lua_State* L) {
    for (const auto& f : kFunctions) {
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
    struct { const char* name; lua_Integer v; } ints[] = {
        {"MAP_READ", MAP_READ}, {"MAP_NEW", MAP_NEW}, {"MAP_WRITE_OLD", MAP_WRITE_OLD},
        {"MVIEW_READ", MVIEW_READ}, {"MVIEW_WRITE_NEW", MVIEW_WRITE_NEW},
        {"MVIEW_WRITE_OLD", MVIEW_WRITE_OLD},
    };
    for (auto& i : ints) {
        lua_pushinteger(L, i.v);
        lua_setglobal(L, i.name);
    }
}

}  // namespace vexo::script
