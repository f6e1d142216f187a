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

// Registers the host functions (vectors, arrays, databases, workspace, scripts, maps).
void open_host_functions(lua_State* L);
void open_map_functions(lua_State* L);
void open_fit_functions(lua_State* L);
// Drawings and forms (vexo/guilib/script_gui.h).
void open_gui_functions(lua_State* L);

}  // namespace vexo::script
