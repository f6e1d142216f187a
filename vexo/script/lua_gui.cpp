// Drawings and forms seen by scripts (vexo/guilib/script_gui.h): a drawing is a resource of the
// script; a form calls back into the script to redraw its picture.
#include "vexo/guilib/script_gui.h"
#include "vexo/script/lua_support.h"

#include <set>
#include <string>
#include <vector>

namespace vexo::script {
namespace {

using vexo::gui::Drawing;

// Gives scripts pictures to draw and a form that shows them. A new drawing is entered in the
// live() set and handed to the script as an integer handle, and the drawing calls turn that handle
// back into a pointer through check_drawing. The set is needed because VXX_RES_OBJ does not by
// itself say that an object is a Drawing. The form calls the script's function from inside
// edit_form and looks up the handle it returns in the same set. Destroying a drawing takes it out
// of the set.
std::set<const Drawing*>& live() {
    static std::set<const Drawing*> drawings;  // the script thread's
    return drawings;
}

void destroy_drawing(void* o) {
    live().erase(static_cast<Drawing*>(o));
    delete static_cast<Drawing*>(o);
}

// Raises a Lua argument error unless the handle is of the right kind and its object is in live(),
// so a caller can use the pointer without a null test.
Drawing* check_drawing(lua_State* L, int arg) {
    auto* d = static_cast<Drawing*>(check_handle(L, arg, VXX_RES_OBJ, "drawing"));
    if (!live().count(d)) luaL_argerror(L, arg, "not a drawing handle");
    return d;
}

std::string opt_text(lua_State* L, int arg) {
    const char* s = luaL_optstring(L, arg, "");
    return s ? s : "";
}

int l_hCreat_DRAW(lua_State* L) {
    const lua_Integer w = luaL_checkinteger(L, 1), h = luaL_checkinteger(L, 2);
    // The size is tested before anything is allocated, so a refused call leaves nothing to free.
    // 8192x1 passes, 8193x1 and 0x10 do not.
    if (w < 1 || h < 1 || w > 8192 || h > 8192)
        return luaL_error(L, "a drawing is 1 to 8192 pixels wide and high, not %dx%d", int(w),
                          int(h));
    auto* d = new Drawing(static_cast<int>(w), static_cast<int>(h));
    // Entered before push_owned, which runs destroy_drawing itself if no handle can be made; the
    // entry then goes with the object and the script gets nil.
    live().insert(d);
    push_owned(L, VXX_RES_OBJ, d, destroy_drawing);
    return 1;
}
int l_Destr_DRAW(lua_State* L) {
    check_drawing(L, 1);
    release_handle(L, 1, VXX_RES_OBJ, "drawing");
    return 0;
}
int l_SetWorld_DRAW(lua_State* L) {
    check_drawing(L, 1)->world(luaL_checknumber(L, 2), luaL_checknumber(L, 3),
                               luaL_checknumber(L, 4), luaL_checknumber(L, 5));
    return 0;
}
int l_Rect_DRAW(lua_State* L) {
    check_drawing(L, 1)->rect(luaL_checknumber(L, 2), luaL_checknumber(L, 3),
                              luaL_checknumber(L, 4), luaL_checknumber(L, 5), opt_text(L, 6),
                              opt_text(L, 7));
    return 0;
}
int l_Line_DRAW(lua_State* L) {
    check_drawing(L, 1)->line(luaL_checknumber(L, 2), luaL_checknumber(L, 3),
                              luaL_checknumber(L, 4), luaL_checknumber(L, 5), opt_text(L, 6),
                              luaL_optnumber(L, 7, 1));
    return 0;
}
int l_Text_DRAW(lua_State* L) {
    check_drawing(L, 1)->text(luaL_checknumber(L, 2), luaL_checknumber(L, 3),
                              luaL_checkstring(L, 4), opt_text(L, 5),
                              static_cast<int>(luaL_optinteger(L, 6, 12)), opt_text(L, 7));
    return 0;
}
int l_sSavePNG_DRAW(lua_State* L) {
    // save_png gives true on success, turned here into the host's status: 0 done, 1 failed.
    lua_pushinteger(L, check_drawing(L, 1)->save_png(luaL_checkstring(L, 2)) ? 0 : 1);
    return 1;
}

// sForm_GUI(title, {{label, value}, ...}, draw): 0 and the values typed after OK, 1 after
// Cancel, -1 when the form cannot be shown (a run that is not interactive, or no display).
// `draw` (optional) is called with the current values and returns a drawing (or nil).
int l_sForm_GUI(lua_State* L) {
    const std::string title = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    const bool drawn = !lua_isnoneornil(L, 3);
    if (drawn) luaL_checktype(L, 3, LUA_TFUNCTION);
    std::vector<vexo::gui::FormField> fields;
    // Reads the pairs at 1..n of the table. A label is required, while a nil value becomes an
    // empty text.
    for (lua_Integer i = 1, n = static_cast<lua_Integer>(lua_rawlen(L, 2)); i <= n; ++i) {
        lua_rawgeti(L, 2, i);
        luaL_checktype(L, -1, LUA_TTABLE);
        lua_rawgeti(L, -1, 1);
        // The pair has moved to -2 because its label now lies above it; after this line the label
        // is at -2 and the value at -1.
        lua_rawgeti(L, -2, 2);
        vexo::gui::FormField f{luaL_checkstring(L, -2), luaL_optstring(L, -1, "")};
        lua_pop(L, 3);
        fields.push_back(std::move(f));
    }
    // Comes after the argument checks, so a wrong call raises the same error in a batch run as in
    // an interactive one.
    if (!context(L).interactive) {
        lua_pushinteger(L, -1);
        return 1;
    }
    std::string failure;
    // After one failure the script's function is not called again: further redraws give no picture
    // until the form closes.
    auto draw = [&](const std::vector<std::string>& values) -> const Drawing* {
        if (!drawn || !failure.empty()) return nullptr;
        lua_pushvalue(L, 3);
        lua_createtable(L, static_cast<int>(values.size()), 0);
        for (size_t i = 0; i < values.size(); ++i) {
            lua_pushstring(L, values[i].c_str());
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
        // The picture is drawn inside the window system's callbacks: an error must not unwind
        // through them, so it is kept and raised once the form has closed.
        if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
            // An error value that is neither a string nor a number has no text, so lua_tostring
            // gives null and the fixed message stands in.
            failure = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error in the drawing function";
            lua_pop(L, 1);
            return nullptr;
        }
        const Drawing* d = nullptr;
        if (lua_isinteger(L, -1)) {
            void* o = GetResourceOfKind_VXX(
                context(L).handle(), static_cast<int32_t>(lua_tointeger(L, -1)), VXX_RES_OBJ);
            // Another object of the same kind, or a stale handle, leaves d null and the form
            // simply gets no picture.
            if (live().count(static_cast<const Drawing*>(o))) d = static_cast<const Drawing*>(o);
        }
        lua_pop(L, 1);
        return d;
    };
    const vexo::gui::FormResult r = vexo::gui::edit_form(title, fields, draw);
    // Raised before any result is pushed, so a failed drawing function wins even over OK and the
    // typed values are dropped.
    if (!failure.empty()) return luaL_error(L, "%s", failure.c_str());
    lua_pushinteger(L, r == vexo::gui::FormResult::Ok          ? 0
                       : r == vexo::gui::FormResult::Cancelled ? 1
                                                               : -1);
    // Only OK gives a second result; the values are read back from `fields`, which edit_form was
    // given to work on.
    if (r != vexo::gui::FormResult::Ok) return 1;
    lua_createtable(L, static_cast<int>(fields.size()), 0);
    for (size_t i = 0; i < fields.size(); ++i) {
        lua_pushstring(L, fields[i].value.c_str());
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 2;
}

int l_bHaveDisplay_GUI(lua_State* L) {
    lua_pushboolean(L, vexo::gui::have_display());
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"hCreat_DRAW", l_hCreat_DRAW},
    {"Destr_DRAW", l_Destr_DRAW},
    {"SetWorld_DRAW", l_SetWorld_DRAW},
    {"Rect_DRAW", l_Rect_DRAW},
    {"Line_DRAW", l_Line_DRAW},
    {"Text_DRAW", l_Text_DRAW},
    {"sSavePNG_DRAW", l_sSavePNG_DRAW},
    {"sForm_GUI", l_sForm_GUI},
    {"bHaveDisplay_GUI", l_bHaveDisplay_GUI},
};

}  // namespace

void open_gui_functions(lua_State* L) {
    for (const auto& f : kFunctions) {
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
}

}  // namespace vexo::script
