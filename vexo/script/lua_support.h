// Helpers shared by the Lua bindings: the context of a Lua state, resource records of objects a
// script made, typed handle arguments.
#pragma once

#include "host/vxx.h"
#include "vexo/core/context.h"

#include <lua.hpp>

namespace vexo::script {

// The context a Lua state runs in (kept in the state's extra space).
ScriptContext& context(lua_State* L);
void set_context(lua_State* L, ScriptContext* ctx);

// Record of an object made by a script: destroyed with its resource.
struct OwnedRecord {
    void* object;
    void (*destroy_object)(void*);
    void* owner;  // object this one depends on (released with it), or null
};
// Record of an object owned by another resource (the vector of an array): never destroyed here.
struct BorrowedRecord {
    void* object;
    void* owner;
};
void destroy_owned(void* record);
void destroy_borrowed(void* record);

// Registers `object` (destroyed by `destroy_object` with the resource) and pushes its handle.
// A null object pushes nil.
void push_owned(lua_State* L, int32_t kind, void* object, void (*destroy_object)(void*),
                void* owner = nullptr);
// Registers `object` owned by `owner` and pushes its handle.
void push_borrowed(lua_State* L, int32_t kind, void* object, void* owner);
// The object of handle argument `arg` of kind `kind`; a Lua error naming the argument otherwise.
void* check_handle(lua_State* L, int arg, int32_t kind, const char* what);
// Releases handle argument `arg` of kind `kind`, and first every resource depending on its object.
void release_handle(lua_State* L, int arg, int32_t kind, const char* what);

// Typed arguments: a database or vector handle, a 32-bit or 16-bit integer (a Lua error naming
// the argument otherwise).
inline h_db db_arg(lua_State* L, int a) {
    return static_cast<h_db>(check_handle(L, a, VXX_RES_DB, "database"));
}
inline h_vv vv_arg(lua_State* L, int a) {
    return static_cast<h_vv>(check_handle(L, a, VXX_RES_VV, "vector"));
}
inline int32_t int32_arg(lua_State* L, int a) {
    lua_Integer v = luaL_checkinteger(L, a);
    if (v < INT32_MIN || v > INT32_MAX) luaL_argerror(L, a, "not a 32-bit value");
    return static_cast<int32_t>(v);
}
inline int16_t int16_arg(lua_State* L, int a) {
    const int32_t v = int32_arg(L, a);
    if (v < INT16_MIN || v > INT16_MAX) luaL_argerror(L, a, "not a 16-bit value");
    return static_cast<int16_t>(v);
}

// Registers the host functions (vectors, arrays, databases, workspace, scripts, maps).
void open_host_functions(lua_State* L);
void open_map_functions(lua_State* L);
void open_grid_functions(lua_State* L);
void open_fit_functions(lua_State* L);
void open_review_functions(lua_State* L);
// Drawings and forms (vexo/guilib/script_gui.h).
void open_gui_functions(lua_State* L);

}  // namespace vexo::script
