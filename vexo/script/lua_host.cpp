// Host functions seen by scripts, under their host names.
#include "host/ap.h"
#include "host/db.h"
#include "host/gui.h"
#include "host/va.h"
#include "host/vv.h"
#include "vexo/script/lua_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace vexo::script {

// Gives scripts the host's vectors, arrays, databases, workspace parameters and error calls as
// global Lua functions. Scripts hold objects as integer handles: push_owned and push_borrowed wrap
// a pointer in a record and register it with the ScriptContext, check_handle turns a handle back
// into the pointer, and release_handle frees it together with what depends on it. The context is
// reached through a pointer kept in the Lua state's extra space, so set_context has to run before
// these functions are used.
ScriptContext& context(lua_State* L) { return **static_cast<ScriptContext**>(lua_getextraspace(L)); }
// Stores the pointer only; the context must outlive its use by the Lua state. Lua starts a new
// coroutine's extra space as a copy of the main thread's, so coroutines created after this call
// find the same context.
void set_context(lua_State* L, ScriptContext* ctx) {
    *static_cast<ScriptContext**>(lua_getextraspace(L)) = ctx;
}

// Release callback of an owned record: destroys the object, then the record. A null destroy_object
// leaves the object alone. Its address also serves as a tag, by which release_handle tells the two
// record types apart.
void destroy_owned(void* record) {
    auto* r = static_cast<OwnedRecord*>(record);
    if (r->destroy_object) r->destroy_object(r->object);
    delete r;
}
void destroy_borrowed(void* record) { delete static_cast<BorrowedRecord*>(record); }

// Takes over `object` in every case: either the script's handle owns it from here on, or it is
// destroyed at once and the script gets nil. Callers must not free it afterwards. A null object
// gives nil, so a failed open or create can be passed straight in.
void push_owned(lua_State* L, int32_t kind, void* object, void (*destroy_object)(void*),
                void* owner) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    auto* r = new OwnedRecord{object, destroy_object, owner};
    int32_t h = context(L).add_resource(r, kind, destroy_owned);
    if (!h) {
        destroy_owned(r);
        lua_pushnil(L);
        return;
    }
    lua_pushinteger(L, h);
}

// For an object that belongs to another one. Only the record is freed on release, and `owner` must
// be the pointer check_handle gives for the owning object, since release_handle compares the two.
void push_borrowed(lua_State* L, int32_t kind, void* object, void* owner) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    auto* r = new BorrowedRecord{object, owner};
    int32_t h = context(L).add_resource(r, kind, destroy_borrowed);
    if (!h) {
        delete r;
        lua_pushnil(L);
        return;
    }
    lua_pushinteger(L, h);
}

void* check_handle(lua_State* L, int arg, int32_t kind, const char* what) {
    lua_Integer h = luaL_checkinteger(L, arg);
    // The range is tested before the cast to 32 bits; otherwise 4294967297 would turn into 1 and
    // could name some other resource.
    void* o = h > 0 && h <= INT32_MAX
                  ? GetResourceOfKind_VXX(context(L).handle(), static_cast<int32_t>(h), kind)
                  : nullptr;
    if (!o) {
        std::string m = std::string("not a ") + what + " handle";
        luaL_argerror(L, arg, m.c_str());
    }
    return o;
}

// Checks the handle first, so a wrong one raises an error before anything is released. Resources
// that name this object as owner are released before it, so no handle to a vector inside an array
// is left once the array is destroyed.
void release_handle(lua_State* L, int arg, int32_t kind, const char* what) {
    void* o = check_handle(L, arg, kind, what);
    ScriptContext& ctx = context(L);
    // Resources that depend on this object go first, newest first.
    auto handles = ctx.handles();
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        const auto* r = ctx.resource(*it);
        if (!r) continue;
        // The record type is known only from its destroy callback. Any other resource gets a null
        // owner, which never equals `o`, as check_handle does not return null.
        void* owner = r->destroy == destroy_borrowed ? static_cast<BorrowedRecord*>(r->record)->owner
                      : r->destroy == destroy_owned  ? static_cast<OwnedRecord*>(r->record)->owner
                                                     : nullptr;
        if (owner == o) ctx.release(*it, true);
    }
    ctx.release(static_cast<int32_t>(lua_tointeger(L, arg)), true);
}

namespace {

// Refuses a value outside 32 bits instead of letting it wrap: 2147483648 is an argument error, not
// -2147483648.
int32_t check_int32(lua_State* L, int arg) {
    lua_Integer v = luaL_checkinteger(L, arg);
    if (v < INT32_MIN || v > INT32_MAX) luaL_argerror(L, arg, "not a 32-bit value");
    return static_cast<int32_t>(v);
}
// Only a missing or nil argument takes the default; a value of the wrong type still raises an
// error.
int32_t opt_int32(lua_State* L, int arg, int32_t def) {
    return lua_isnoneornil(L, arg) ? def : check_int32(L, arg);
}

// --- Vectors -----------------------------------------------------------------------------
void destroy_vv(void* o) { Destr_VV(static_cast<h_vv>(o)); }
void destroy_va(void* o) { Destr_VA(static_cast<h_va>(o)); }
void destroy_db(void* o) { Destr_DB(static_cast<h_db>(o)); }

h_vv vector_arg(lua_State* L, int a) { return static_cast<h_vv>(check_handle(L, a, VXX_RES_VV, "vector")); }
h_va array_arg(lua_State* L, int a) { return static_cast<h_va>(check_handle(L, a, VXX_RES_VA, "array")); }

int l_hCreat_VV(lua_State* L) {
    int32_t type = check_int32(L, 1);
    int32_t len = opt_int32(L, 2, 0);
    h_vv vv = hCreat_VV(type, len);
    if (!vv) return luaL_error(L, "hCreat_VV: cannot create a vector of type %d and length %d",
                               type, len);
    push_owned(L, VXX_RES_VV, vv, destroy_vv);
    return 1;
}
int l_Destr_VV(lua_State* L) {
    release_handle(L, 1, VXX_RES_VV, "vector");
    return 0;
}
int l_Len_VV(lua_State* L) {
    lua_pushinteger(L, Len_VV(vector_arg(L, 1)));
    return 1;
}
int l_SetLn_VV(lua_State* L) {
    h_vv vv = vector_arg(L, 1);
    int32_t n = check_int32(L, 2);
    // Refused here, so a negative length never reaches SetLn_VV.
    if (n < 0) return luaL_argerror(L, 2, "negative length");
    SetLn_VV(vv, n);
    return 0;
}
int l_GetE_VV(lua_State* L) {
    h_vv vv = vector_arg(L, 1);
    int32_t i = check_int32(L, 2);
    // Indices count from 0, unlike Lua tables: a vector of length 5 takes 0 to 4.
    if (i < 0 || i >= Len_VV(vv)) return luaL_argerror(L, 2, "index outside the vector");
    int32_t type = lGetType_VV(vv);
    // A negative type is a text type whose size is its absolute value. Type -16 gives a buffer of
    // 17 bytes, so there is a zero at the end even if all 16 are filled.
    if (type < 0) {
        std::vector<char> buf(static_cast<size_t>(-type) + 1, '\0');
        GetE_VV(vv, i, buf.data());
        lua_pushstring(L, buf.data());
    } else if (type == GS_DOUBLE || type == GS_FLOAT) {
        lua_pushnumber(L, dGetE_VV(vv, i));
    } else {
        double d = dGetE_VV(vv, i);
        // Integer elements are read as doubles, so a dummy arrives as GS_R8DM. It is turned into
        // an integer dummy, GS_S2DM for GS_SHORT and GS_S4DM for the other integer types, which
        // scripts can compare with the globals of those names.
        if (d == GS_R8DM) lua_pushinteger(L, type == GS_SHORT ? GS_S2DM : GS_S4DM);
        else lua_pushinteger(L, static_cast<lua_Integer>(d));
    }
    return 1;
}
int l_SetE_VV(lua_State* L) {
    h_vv vv = vector_arg(L, 1);
    int32_t i = check_int32(L, 2);
    if (i < 0) return luaL_argerror(L, 2, "negative index");
    int32_t type = lGetType_VV(vv);
    if (type < 0) {
        size_t n = 0;
        const char* s = luaL_checklstring(L, 3, &n);
        std::vector<char> buf(static_cast<size_t>(-type), '\0');
        // Longer text is cut to leave room for the closing zero: with type -16 the buffer has 16
        // bytes, so a text of 20 characters keeps its first 15.
        std::memcpy(buf.data(), s, std::min(n, buf.size() - 1));
        SetE_VV(vv, i, buf.data());
    } else {
        // Numbers of any element type go in as a double; a script can pass GS_R8DM for a dummy.
        SetDE_VV(vv, i, luaL_checknumber(L, 3));
    }
    return 0;
}

// --- Arrays ------------------------------------------------------------------------------
int l_hCreat_VA(lua_State* L) {
    int32_t type = check_int32(L, 1), rows = check_int32(L, 2), cols = check_int32(L, 3);
    h_va va = hCreat_VA(type, rows, cols);
    if (!va) return luaL_error(L, "hCreat_VA: cannot create a %d x %d array of type %d", rows,
                               cols, type);
    push_owned(L, VXX_RES_VA, va, destroy_va);
    return 1;
}
int l_Destr_VA(lua_State* L) {
    release_handle(L, 1, VXX_RES_VA, "array");
    return 0;
}
int l_lLen_VA(lua_State* L) {
    lua_pushinteger(L, lLen_VA(array_arg(L, 1)));
    return 1;
}
int l_lCol_VA(lua_State* L) {
    lua_pushinteger(L, lCol_VA(array_arg(L, 1)));
    return 1;
}
int l_hGetVV_VA(lua_State* L) {
    h_va va = array_arg(L, 1);
    // The vector belongs to the array, so it is pushed as borrowed with the array as owner.
    // Destr_VV on this handle gives up the handle but not the vector, and Destr_VA drops the
    // handle along with the array.
    push_borrowed(L, VXX_RES_VV, hGetVV_VA(va), va);
    return 1;
}

// --- Databases ---------------------------------------------------------------------------
int l_hOpen_DB(lua_State* L) {
    const char* file = luaL_checkstring(L, 1);
    const char* user = luaL_optstring(L, 2, "SUPER");
    const char* password = luaL_optstring(L, 3, "");
    int32_t mode = opt_int32(L, 4, DB_OPEN_READWRITE);
    h_db db = hOpen_DB(context(L).ap, file, user, password, static_cast<int16_t>(mode));
    push_owned(L, VXX_RES_DB, db, destroy_db);  // nil when it cannot be opened (registered)
    return 1;
}
int l_sCreat_DB(lua_State* L) {
    const char* file = luaL_checkstring(L, 1);
    const char* user = luaL_optstring(L, 2, "SUPER");
    const char* password = luaL_optstring(L, 3, "");
    // Gives a status, not a handle: the script still has to call hOpen_DB to use the new database.
    // The sizes are fixed here and cannot be chosen by the script.
    lua_pushinteger(L, sCreat_DB(context(L).ap, file, 100, 100, 300, 10, 0, user, password, 0, 0));
    return 1;
}
int l_Destr_DB(lua_State* L) {
    release_handle(L, 1, VXX_RES_DB, "database");
    return 0;
}
int l_sCommit_DB(lua_State* L) {
    lua_pushinteger(L, sCommit_DB(static_cast<h_db>(check_handle(L, 1, VXX_RES_DB, "database"))));
    return 1;
}

// --- Workspace parameters ----------------------------------------------------------------
int l_sGetStringINI_VXX(lua_State* L) {
    // Values are read through a buffer of 4096 bytes, closing zero included. A status other than 0
    // gives nil, so a script can tell a failed read from an empty text.
    char buf[4096] = "";
    if (sGetStringINI_VXX(context(L).handle(), luaL_checkstring(L, 1), luaL_checkstring(L, 2), buf,
                          sizeof buf) != 0)
        lua_pushnil(L);
    else
        lua_pushstring(L, buf);
    return 1;
}
int l_sGetLongINI_VXX(lua_State* L) {
    int32_t v = 0;
    // A nonzero status means failure and gives nil, which keeps a stored 0 apart from a value that
    // could not be read.
    if (sGetLongINI_VXX(context(L).handle(), luaL_checkstring(L, 1), luaL_checkstring(L, 2), &v))
        lua_pushnil(L);
    else
        lua_pushinteger(L, v);
    return 1;
}
int l_sGetDoubleINI_VXX(lua_State* L) {
    double v = 0;
    if (sGetDoubleINI_VXX(context(L).handle(), luaL_checkstring(L, 1), luaL_checkstring(L, 2), &v))
        lua_pushnil(L);
    else
        lua_pushnumber(L, v);
    return 1;
}
int l_sSetStringINI_VXX(lua_State* L) {
    lua_pushinteger(L, sSetStringINI_VXX(context(L).handle(), luaL_checkstring(L, 1),
                                         luaL_checkstring(L, 2), luaL_checkstring(L, 3)));
    return 1;
}
int l_sSetLongINI_VXX(lua_State* L) {
    lua_pushinteger(L, sSetLongINI_VXX(context(L).handle(), luaL_checkstring(L, 1),
                                       luaL_checkstring(L, 2), check_int32(L, 3)));
    return 1;
}
int l_sSetDoubleINI_VXX(lua_State* L) {
    lua_pushinteger(L, sSetDoubleINI_VXX(context(L).handle(), luaL_checkstring(L, 1),
                                         luaL_checkstring(L, 2), luaL_checknumber(L, 3)));
    return 1;
}

// --- Scripts, interaction, errors --------------------------------------------------------
int l_sRunVX_VXX(lua_State* L) {
    int32_t result = 0;
    // The two results are separate: the status of the call itself, then the value the called
    // program left in `result`, which stays 0 if nothing sets it.
    int16_t status = sRunVX_VXX(context(L).handle(), luaL_checkstring(L, 1), &result);
    lua_pushinteger(L, status);
    lua_pushinteger(L, result);
    return 2;
}
int l_sInteractive_VXX(lua_State* L) {
    lua_pushinteger(L, sInteractive_VXX(context(L).handle()));
    return 1;
}
int l_SetInteractive_VXX(lua_State* L) {
    SetInteractive_VXX(context(L).handle(), check_int32(L, 1));
    return 0;
}
int l_szVXName_VXX(lua_State* L) {
    lua_pushstring(L, szVXName_VXX(context(L).handle()));
    return 1;
}
// Commits and unlocks the databases the script holds; returns the status and their number.
int l_sReleaseDatabases_VXX(lua_State* L) {
    int32_t count = 0;
    lua_pushinteger(L, sReleaseDatabases_VXX(context(L).handle(), &count));
    lua_pushinteger(L, count);
    return 2;
}
int l_sNumErrors_AP(lua_State* L) {
    lua_pushinteger(L, sNumErrors_AP(context(L).ap));
    return 1;
}
int l_ErrorTool_GUI(lua_State* L) {
    ErrorTool_GUI(context(L).ap, nullptr);
    return 0;
}
// Ends the script call as a failed entry point would (registers "%1" as a message first).
int l_TerminateWrapper_VXX(lua_State* L) {
    ScriptContext& ctx = context(L);
    const char* message = luaL_optstring(L, 1, nullptr);
    if (message) {
        // The parameter is set before the error is registered, so that the message is there to
        // fill %1. Without an argument no error is registered here.
        SetParmS_AP(ctx.ap, "%1", message);
        RegistErr_AP(ctx.ap, 20324, ctx.script_name.c_str());
    }
    TerminateWrapper_VXX(ctx.handle(), 1, ctx.script_name.c_str());
    // luaL_error does not return: it unwinds the Lua call, so the statements after this call in
    // the script do not run.
    return luaL_error(L, "terminated by %s", ctx.script_name.c_str());
}

const luaL_Reg kFunctions[] = {
    {"hCreat_VV", l_hCreat_VV},
    {"Destr_VV", l_Destr_VV},
    {"Len_VV", l_Len_VV},
    {"SetLn_VV", l_SetLn_VV},
    {"GetE_VV", l_GetE_VV},
    {"SetE_VV", l_SetE_VV},
    {"hCreat_VA", l_hCreat_VA},
    {"Destr_VA", l_Destr_VA},
    {"lLen_VA", l_lLen_VA},
    {"lCol_VA", l_lCol_VA},
    {"hGetVV_VA", l_hGetVV_VA},
    {"hOpen_DB", l_hOpen_DB},
    {"sCreat_DB", l_sCreat_DB},
    {"Destr_DB", l_Destr_DB},
    {"sCommit_DB", l_sCommit_DB},
    {"sGetStringINI_VXX", l_sGetStringINI_VXX},
    {"sSetStringINI_VXX", l_sSetStringINI_VXX},
    {"sGetLongINI_VXX", l_sGetLongINI_VXX},
    {"sSetLongINI_VXX", l_sSetLongINI_VXX},
    {"sGetDoubleINI_VXX", l_sGetDoubleINI_VXX},
    {"sSetDoubleINI_VXX", l_sSetDoubleINI_VXX},
    {"sRunVX_VXX", l_sRunVX_VXX},
    {"sInteractive_VXX", l_sInteractive_VXX},
    {"SetInteractive_VXX", l_SetInteractive_VXX},
    {"szVXName_VXX", l_szVXName_VXX},
    {"sReleaseDatabases_VXX", l_sReleaseDatabases_VXX},
    {"sNumErrors_AP", l_sNumErrors_AP},
    {"ErrorTool_GUI", l_ErrorTool_GUI},
    {"TerminateWrapper_VXX", l_TerminateWrapper_VXX},
};

}  // namespace

// Sets plain globals, not a library table, so a global of the same name set earlier is replaced.
// Run it on a state before the script that uses these names.
void open_host_functions(lua_State* L) {
    for (const auto& f : kFunctions) {
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
    // Element types and dummies, as the host names them.
    struct { const char* name; lua_Integer v; } ints[] = {
        {"GS_BYTE", GS_BYTE}, {"GS_USHORT", GS_USHORT}, {"GS_SHORT", GS_SHORT},
        {"GS_LONG", GS_LONG}, {"GS_FLOAT", GS_FLOAT}, {"GS_DOUBLE", GS_DOUBLE},
        {"GS_UBYTE", GS_UBYTE}, {"GS_S4DM", GS_S4DM}, {"GS_S2DM", GS_S2DM},
        {"DB_OPEN_READONLY", DB_OPEN_READONLY}, {"DB_OPEN_READWRITE", DB_OPEN_READWRITE},
    };
    for (auto& i : ints) {
        lua_pushinteger(L, i.v);
        lua_setglobal(L, i.name);
    }
    // Set apart from the table above because it is a floating-point value and the table holds
    // lua_Integer.
    lua_pushnumber(L, GS_R8DM);
    lua_setglobal(L, "GS_R8DM");
}

}  // namespace vexo::script
